// The cabinet stage as a host and a person meet it: "ir selection" automated at the block
// with no message loop, cabinet switches that sound as a cabinet that ran all along after
// a fade of a few milliseconds, prepare from a host thread, and what a custom folder and
// its files may cost.

#include "support/AudioThreadGuard.h"
#include "support/CabinetHarness.h"
#include "support/Gate.h"
#include "support/HostAutomation.h"
#include "support/JuceEnvironment.h"
#include "support/MessageLoop.h"
#include "support/ProcessorHarness.h"
#include "support/ToneSignals.h"
#include "support/WavFileBuilder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

using namespace zel::test;

namespace
{
/** A host's automation lane for "ir selection": (second, value) points. */
using Lane = std::vector<std::pair<double, int>>;

/** Plays mono `input` in blocks; before each block the host applies the lane's points that
    are due and `beforeBlock` (block index) runs. Returns channel 0. With `counts`, what the
    processBlock calls do on the audio thread is added up there. */
std::vector<float> play (EqAudioProcessor& p, const std::vector<float>& input, int block, double rate,
                         const Lane& lane = {}, const std::function<void (int)>& beforeBlock = {},
                         AudioThreadCounts* counts = nullptr)
{
    std::vector<float> out (input.size());
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    size_t next = 0;
    for (int start = 0, index = 0; start < (int) input.size(); start += block, ++index)
    {
        while (next < lane.size() && (int) std::lround (lane[next].first * rate) <= start)
            setParameter (p, "ir selection", (float) lane[next++].second);
        if (beforeBlock)
            beforeBlock (index);
        const int n = std::min (block, (int) input.size() - start);
        buffer.setSize (2, n, false, false, true);
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, input.data() + start, n);
        processCounting (p, buffer, midi, counts);
        std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + n, out.begin() + start);
    }
    return out;
}

/** Largest deviation over [from, to) relative to the peak of `expected` there. */
double deviation (const std::vector<float>& got, const std::vector<float>& expected, size_t from, size_t to)
{
    double worst = 0.0, top = 0.0;
    for (size_t i = from; i < to; ++i)
    {
        worst = std::max (worst, (double) std::abs (got[i] - expected[i]));
        top = std::max (top, (double) std::abs (expected[i]));
    }
    return top > 0.0 ? worst / top : 1.0;
}

juce::MemoryBlock stateOf (EqAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

/** A guitar phrase with a loud chord at the start: plucked notes over the open strings. */
std::vector<float> material (double rate, double seconds)
{
    auto phrase = guitarPhrase (rate, 0.3f);
    phrase.resize ((size_t) (seconds * rate));
    for (const double f : { 82.41, 123.47, 164.81 })
    {
        const auto note = pluck (f, rate, (int) (0.4 * rate), 0.3f, 0.6);
        for (size_t i = 0; i < note.size() && i < phrase.size(); ++i)
            phrase[i] += note[i];
    }
    return phrase;
}
} // namespace

//==============================================================================
TEST (CabinetSwitch, FromTheSwitchOnTheOutputIsThatOfTheNewCabinetRunAllAlong)
{
    struct Case
    {
        const char* what;
        Lane lane;
        int cabinetAfter;
        double switchAt;
        bool byTheBox = false; // the editor's factory box picks each cabinet (and sets the parameter)
    };
    const Case cases[] = {
        { "cabinet 1 to cabinet 9", { { 0.0, 0 }, { 0.9, 8 } }, 8, 0.9 },
        { "back to cabinet 1 after a loud chord it played earlier", { { 0.0, 0 }, { 0.45, 8 }, { 0.9, 0 } }, 0, 0.9 },
        { "back to cabinet 1, picked in the box", { { 0.0, 0 }, { 0.45, 8 }, { 0.9, 0 } }, 0, 0.9, true },
        { "from Off to cabinet 5", { { 0.0, 18 }, { 0.9, 4 } }, 4, 0.9 },
        { "from cabinet 18 to Off", { { 0.0, 17 }, { 0.9, 18 } }, 18, 0.9 },
    };
    for (const double rate : { 44100.0, 96000.0 })
    {
        const int block = rate == 44100.0 ? 100 : 256;
        const auto input = material (rate, 1.5);
        for (const auto& c : cases)
        {
            // The host sets the parameter between blocks; no message loop turns.
            auto p = preparedWithCabinet (rate, block, c.lane.front().second);
            size_t next = 0;
            const auto got = c.byTheBox ? play (*p, input, block, rate, {}, [&] (int index)
            {
                for (; next < c.lane.size() && (int) std::lround (c.lane[next].first * rate) <= index * block; ++next)
                {
                    p->postImpulseResponse (p->factoryIrs[(size_t) c.lane[next].second]);
                    setParameter (*p, "ir selection", (float) c.lane[next].second);
                }
            })
                                        : play (*p, input, block, rate, c.lane);
            auto reference = preparedWithCabinet (rate, block, c.cabinetAfter);
            const auto expected = play (*reference, input, block, rate);

            // After the switch's fade (5 ms) and 10 ms more for the voicing filter after the
            // cabinet, whose resonances still ring with the fade (under 1 % by then).
            const auto switchedAt = (size_t) std::ceil (c.switchAt * rate / block) * (size_t) block;
            const auto from = switchedAt + (size_t) ((0.005 + 0.01) * rate);
            EXPECT_LT (deviation (got, expected, from, input.size()), 0.017) << c.what << " at " << rate << " Hz";
        }
    }
}

TEST (CabinetSwitch, AHostPresetChangeFadesTheCabinetInsteadOfJumping)
{
    for (const double rate : { 44100.0, 96000.0 })
    {
        const int block = 64;
        // A steady low chord: its own steps between samples are small, a cut to another
        // cabinet's output is not.
        auto input = pluck (110.0, rate, (int) (0.6 * rate), 0.3f, 0.0);
        const auto fifth = pluck (164.8, rate, (int) (0.6 * rate), 0.2f, 0.0);
        for (size_t i = 0; i < input.size(); ++i)
            input[i] += fifth[i];

        for (const auto& [from, to] : { std::pair<int, int> { 17, 18 }, { 18, 2 }, { 2, 11 } })
        {
            auto p = preparedWithCabinet (rate, block, to);
            const auto target = stateOf (*p);
            p = preparedWithCabinet (rate, block, from);
            const int switchBlock = (int) (0.3 * rate) / block;
            const auto got = play (*p, input, block, rate, {}, [&] (int index)
            {
                if (index == switchBlock)
                    p->setStateInformation (target.getData(), (int) target.getSize());
            });

            auto largestStep = [&] (const std::vector<float>& x, size_t a, size_t b)
            {
                double step = 0.0;
                for (size_t i = a + 1; i < b; ++i)
                    step = std::max (step, (double) std::abs (x[i] - x[i - 1]));
                return step;
            };
            const auto a = play (*preparedWithCabinet (rate, block, from), input, block, rate);
            const auto b = play (*preparedWithCabinet (rate, block, to), input, block, rate);
            const size_t settled = (size_t) (0.1 * rate), end = input.size();
            const double steady = std::max (largestStep (a, settled, end), largestStep (b, settled, end));
            const auto at = (size_t) (switchBlock * block);
            const double atSwitch = largestStep (got, at - 2, at + (size_t) (0.01 * rate));
            EXPECT_LT (atSwitch, 1.3 * steady) << "cabinet " << from << " to " << to << " at " << rate << " Hz: a step of "
                                               << atSwitch << " against " << steady << " in steady state";
        }
    }
}

TEST (CabinetSwitch, AnAutomatedRenderWithNoMessageLoopIsTheSameEveryTimeAndWithTheLoopTurning)
{
    const double rate = 44100.0;
    const int block = 64;
    const auto input = material (rate, 1.5);
    const Lane lane = { { 0.0, 3 }, { 0.1, 18 }, { 0.25, 11 }, { 0.4, 0 }, { 0.41, 17 }, { 0.7, 3 }, { 1.0, 7 } };

    auto render = [&] (bool pumped, const Lane& l)
    {
        auto p = preparedWithCabinet (rate, block, l.front().second);
        return play (*p, input, block, rate, l, [&] (int) { if (pumped) pumpMessages (1); });
    };
    const auto first = render (false, lane);
    const auto second = render (false, lane);
    const auto pumped = render (true, lane);
    const auto unautomated = render (false, { { 0.0, 3 } });

    ASSERT_EQ (first.size(), second.size());
    EXPECT_EQ (std::memcmp (first.data(), second.data(), first.size() * sizeof (float)), 0) << "run to run";
    EXPECT_EQ (std::memcmp (first.data(), pumped.data(), first.size() * sizeof (float)), 0) << "with the loop pumped";
    const auto change = (size_t) (0.1 * rate) + 2 * block;
    EXPECT_GT (deviation (first, unautomated, change, change + (size_t) (0.1 * rate)), 0.1)
        << "the render follows the automation";
}

//==============================================================================
TEST (CabinetPrepare, FromAHostThreadTheFirstBlockPlaysTheCabinetAtTheNewRateAndNothingAllocates)
{
    const double rate = 96000.0;
    const int block = 2048; // larger than the first preparation's
    const auto input = material (rate, 0.5);
    for (const int cabinet : { 3, 16 })
    {
        auto p = preparedWithCabinet (48000.0, 256, cabinet);
        play (*p, material (48000.0, 0.2), 256, 48000.0);

        std::vector<float> got;
        AudioThreadCounts counts;
        std::thread host ([&]
        {
            // The host's audio thread follows at once: no message loop in between.
            p->prepareToPlay (rate, block);
            got = play (*p, input, block, rate, {}, {}, &counts);
        });
        host.join();

        const auto expected = play (*preparedWithCabinet (rate, block, cabinet), input, block, rate);
        EXPECT_LT (deviation (got, expected, 0, (size_t) (0.1 * rate)), 0.017) << "cabinet " << cabinet + 1 << ", first 100 ms";
        EXPECT_LT (deviation (got, expected, 0, got.size()), 0.017) << "cabinet " << cabinet + 1;
        if (audioThreadGuardIsLinked())
        {
            EXPECT_EQ (counts.total(), 0) << "allocations " << counts.allocations << ", locks " << counts.locks;
        }
        EXPECT_EQ (p->getIrListCallsOffMessageThread(), 0);
    }
}

TEST (CabinetPrepare, ACabinetChosenBeforeItsConversionIsReadyWaitsWhileTheOneConvertedAtPrepareGoesOn)
{
    // "ir selection" automated to Zel 10 from the first block after a prepare at a new
    // rate. In real time the other cabinets are converted on the worker thread after
    // prepare: until Zel 10 is ready the cabinet prepare converted (Zel 4) goes on, at the
    // new rate, then the stage fades to Zel 10. An offline render converts them all at
    // prepare and follows the automation from its first block.
    struct Case
    {
        double rate;
        bool converts; // 48 kHz is the factory cabinets' own rate: nothing to convert
    };
    for (const auto& c : { Case { 44100.0, true }, Case { 48000.0, false }, Case { 96000.0, true } })
    {
        const int block = 128;
        const auto input = material (c.rate, 1.0);
        const auto zel4 = play (*preparedWithCabinet (c.rate, block, 3), input, block, c.rate);
        const auto zel10 = play (*preparedWithCabinet (c.rate, block, 9), input, block, c.rate);
        const Lane lane = { { 0.0, 9 } };

        // Real time, the worker's conversion held for 0.4 s of blocks.
        auto p = std::make_unique<EqAudioProcessor>();
        neutralise (*p);
        setParameter (*p, "ir selection", 3.0f);
        Gate gate;
        std::atomic<int> conversions { 0 };
        p->cabinet.beforeConversion = [&]
        {
            ++conversions;
            gate.pass();
        };
        p->prepareToPlay (c.rate, block);
        const int heldBlocks = (int) (0.4 * c.rate) / block;
        AudioThreadCounts counts;
        const auto got = play (*p, input, block, c.rate, lane, [&] (int index)
        {
            if (index == heldBlocks)
            {
                gate.open();
                EXPECT_TRUE (p->cabinet.waitForBackgroundWork());
            }
        }, &counts);
        const auto landed = (size_t) (heldBlocks * block);
        if (c.converts)
        {
            EXPECT_EQ (conversions.load(), 1) << c.rate;
            EXPECT_LT (deviation (got, zel4, 0, landed), 1.0e-5) << "until Zel 10 is ready, Zel 4 at " << c.rate << " Hz";
        }
        else
        {
            EXPECT_EQ (conversions.load(), 0) << c.rate;
            EXPECT_LT (deviation (got, zel10, 0, landed), 1.0e-5) << "Zel 10 from the first block at " << c.rate << " Hz";
        }
        // After the fade (5 ms) and 10 ms of the voicing filter ringing with it.
        EXPECT_LT (deviation (got, zel10, landed + (size_t) (0.015 * c.rate), got.size()), 0.017)
            << "then Zel 10 at " << c.rate << " Hz";
        if (audioThreadGuardIsLinked())
        {
            EXPECT_EQ (counts.total(), 0) << "allocations " << counts.allocations << ", locks " << counts.locks;
        }

        // Offline: the host says so before it prepares; no message loop, no waiting.
        auto offline = std::make_unique<EqAudioProcessor>();
        neutralise (*offline);
        setParameter (*offline, "ir selection", 3.0f);
        offline->cabinet.beforeConversion = [&] { ++conversions; };
        offline->setNonRealtime (true);
        offline->prepareToPlay (c.rate, block);
        const auto bounced = play (*offline, input, block, c.rate, lane);
        EXPECT_LT (deviation (bounced, zel10, 0, bounced.size()), 1.0e-5) << "offline at " << c.rate << " Hz";
        EXPECT_EQ (conversions.load(), c.converts ? 1 : 0) << "nothing is left to the worker offline";
    }
}

//==============================================================================
namespace
{
size_t samplesHeld (const EqAudioProcessor& p)
{
    size_t n = 0;
    for (const auto& ir : p.customIrSources)
        n += ir->get_data().mRawAudio.size();
    return n;
}
} // namespace

TEST (CustomCabinetFolder, IsReadOncePerChangeAndOnlyAsFarAsTheTapsReach)
{
    if (! audioThreadGuardIsLinked())
        GTEST_SKIP() << "file opens are counted by the audio-thread guard, which sanitizer builds leave out";

    TempFolder folder;
    const auto picked = folder.write ("a.wav", WavFileBuilder::monoPcm16 (cabinetLikeResponse (1, 3000)));
    folder.write ("b.wav", WavFileBuilder::monoFloat32 (cabinetLikeResponse (2, 12000), 44100));
    // A two-minute take: only the start that 8192 taps can reach is read.
    const auto take = folder.write ("take.wav", WavFileBuilder::monoPcm16 (pluck (98.0, 48000.0, 120 * 48000, 0.4f, 2.0)));
    const auto state = customCabinetState (picked, false, 5, neutralise);

    EqAudioProcessor p;
    auto opens = [&] (const std::function<void()>& f)
    {
        ScopedAudioThread counting; // counts the file opens made on this thread
        f();
        return counting.counts().fileCalls;
    };
    const auto first = opens ([&]
    {
        p.setStateInformation (state.getData(), (int) state.getSize());
        // The picked file is read on the cabinet's worker thread, then the folder on the
        // message thread: its two other files are opened here.
        EXPECT_TRUE (p.cabinet.waitForBackgroundWork());
        pumpUntilPostedWorkIsDone();
    });
    EXPECT_GE (first, 2) << "the first restore reads the folder";
    // (A restore posts its folder work to the message loop, whose wake-up is a write the
    // count would take for a file call: the cabinet's own file work is counted there.)
    std::atomic<int> fileWork { 0 };
    p.cabinet.beforeFileWork = [&] (const juce::File&) { ++fileWork; };
    for (int k = 0; k < 3; ++k)
        p.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_TRUE (p.cabinet.waitForBackgroundWork());
    pumpUntilPostedWorkIsDone();
    EXPECT_EQ (fileWork.load(), 0) << "restores neither list the folder nor read a file again";
    const auto again = opens ([&]
    {
        p.prepareToPlay (44100.0, 256);
        p.prepareToPlay (48000.0, 512);
        p.prepareToPlay (96000.0, 512);
        p.updateIrSelection();
    });
    EXPECT_EQ (again, 0) << "prepares and a preset's selection read no file again";
    EXPECT_EQ (fileWork.load(), 0);
    p.cabinet.beforeFileWork = nullptr;

    ASSERT_EQ (p.customIrs.size(), 3u);
    EXPECT_LE (p.customIrSources[2]->get_data().mRawAudio.size(), (size_t) (8192 * 48000 / 44100 + 8))
        << "of the two-minute take only what the taps use is kept";

    // What was read makes the very taps the whole file makes, at every usual rate.
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        // Prepare converts only the cabinet that plays; the list follows when asked.
        p.prepareToPlay (rate, 256);
        p.rebuildCustomIrs (rate);
        for (size_t i = 0; i < 3; ++i)
        {
            const dsp::ImpulseResponse whole (p.customIrFiles[i].toRawUTF8(), rate, 0);
            EXPECT_EQ (p.customIrs[i]->getTaps(), whole.getTaps()) << p.customIrFiles[i] << " at " << rate;
        }
    }

    // A file that changes is read again.
    folder.write ("a.wav", WavFileBuilder::monoPcm16 (cabinetLikeResponse (4, 3100)));
    std::filesystem::last_write_time (picked, std::filesystem::file_time_type::clock::now() + std::chrono::seconds (5));
    EXPECT_GE (opens ([&] { p.updateIrSelection(); }), 1);
    const dsp::ImpulseResponse changed (picked.c_str(), p.getHostSampleRate(), 0);
    EXPECT_EQ (p.customIrs[0]->getTaps(), changed.getTaps());
}

TEST (CustomCabinetFolder, WhatOneFolderMayCostIsBoundedBeforeReading)
{
    // A thousand half-second responses: every one is listed, and what is held stays
    // within the folder's sample budget.
    {
        TempFolder folder;
        std::string picked;
        const auto bytes = WavFileBuilder::monoPcm16 (cabinetLikeResponse (3, 24000));
        for (int i = 0; i < 1000; ++i)
            picked = folder.write ("ir" + std::to_string (1000 + i) + ".wav", bytes);
        EqAudioProcessor p;
        const auto start = std::chrono::steady_clock::now();
        const auto items = p.loadCustomIrFolder (picked);
        const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ (items.size(), 1001);
        // The picked file is read outside the budget: 8192 taps at 44.1 kHz at most.
        EXPECT_LE ((std::int64_t) samplesHeld (p), p.cabinet.limits.maxSamples + 8192 * 48000 / 44100 + 8);
        int playable = 0;
        for (const auto& ir : p.customIrs)
            playable += ir->hasTaps() ? 1 : 0;
        EXPECT_GT (playable, 200) << "the files within the budget play";
        EXPECT_EQ (p.cabinet.getFilesOverLimit(), 1000 - playable);
        std::cout << "1000 half-second responses: " << playable << " read, " << samplesHeld (p) << " samples held, "
                  << seconds << " s" << std::endl;
    }

    // One 200 MB WAV (a sparse file): its header and the start its taps use are read.
    {
        TempFolder folder;
        const std::uint32_t dataBytes = 200u * 1024u * 1024u;
        auto bytes = WavFileBuilder()
                         .format (WavFormat::pcm (48000, 16))
                         .chunkWithSize ("data", (std::int32_t) dataBytes, WavFileBuilder::pcm16 (cabinetLikeResponse (5, 4000)))
                         .build();
        const auto picked = folder.write ("huge.wav", bytes);
        std::filesystem::resize_file (picked, bytes.size() + dataBytes - 8000);
        EqAudioProcessor p;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ (p.loadCustomIrFolder (picked).size(), 2);
        const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        ASSERT_EQ (p.customIrs.size(), 1u);
        EXPECT_TRUE (p.customIrs[0]->hasTaps());
        EXPECT_LE (samplesHeld (p), (size_t) 8930);
        std::cout << "one 200 MB WAV: " << samplesHeld (p) << " samples held, " << seconds << " s" << std::endl;
    }

    // More files than the folder may list, and a format chunk no WAV needs.
    {
        TempFolder folder;
        std::string picked;
        for (int i = 0; i < 8; ++i)
            picked = folder.write ("f" + std::to_string (i) + ".wav", WavFileBuilder::monoPcm16 (cabinetLikeResponse (i, 500)));
        auto wide = WavFormat::pcm (48000, 16);
        wide.extension.assign (4096, 0);
        folder.write ("f0.wav", WavFileBuilder().format (wide).data (WavFileBuilder::pcm16 (cabinetLikeResponse (1, 500))).build());
        EqAudioProcessor p;
        p.cabinet.limits.maxFiles = 5;
        EXPECT_EQ (p.loadCustomIrFolder (picked), juce::StringArray ({ "f0", "f1", "f2", "f3", "f4", "f7", "Off" }))
            << "the picked file is listed past the limit";
        EXPECT_FALSE (p.customIrs[0]->hasTaps()) << "a 4 kB format chunk is not read";
        EXPECT_TRUE (p.customIrs[1]->hasTaps());
        EXPECT_TRUE (p.customIrs[5]->hasTaps());
        EXPECT_EQ (p.cabinet.getFilesOverLimit(), 2);
    }
}

//==============================================================================
namespace
{
/** The saved state's custom cabinet from another folder where nothing else lies: what the
    file plays when nothing stands in its way. */
std::vector<float> playedAlone (const Bytes& file, const std::vector<float>& input, int block, double rate)
{
    TempFolder alone;
    const auto state = customCabinetState (alone.write ("alone.wav", file), false, 5, neutralise);
    EqAudioProcessor p;
    p.setStateInformation (state.getData(), (int) state.getSize());
    p.prepareToPlay (rate, block);
    EXPECT_TRUE (p.cabinet.waitForBackgroundWork()); // the file is read
    return play (p, input, block, rate);
}

juce::ValueTree savedTreeOf (EqAudioProcessor& p)
{
    const auto block = stateOf (p);
    return juce::ValueTree::fromXml (*juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize()));
}
} // namespace

TEST (CustomCabinetRestore, ACustomFileThatCannotPlayLeavesTheStatesFactoryCabinetPlayingAndIsReported)
{
    // A project reloaded where its cabinet file is refused or gone: the state's "ir
    // selection" (5: Zel 6) plays, in a fresh instance and in one that played another
    // cabinet (Zel 2), and the state keeps the path.
    const std::vector<float> ir = cabinetLikeResponse (2, 2000);
    struct Case
    {
        const char* what;
        Bytes bytes;     // empty: no file is written
        bool noFolder;   // the file's folder is gone too
    };
    const Case cases[] = {
        { "stereo", WavFileBuilder().format (WavFormat::pcm (48000, 16, 2)).data (WavFileBuilder::pcm16 (ir)).build(), false },
        { "8-bit", WavFileBuilder().format (WavFormat::pcm (48000, 8)).data (WavFileBuilder::pcm8 (ir)).build(), false },
        { "24-bit extensible", WavFileBuilder().format (WavFormat::withTag (65534, 48000, 24)).data (WavFileBuilder::pcm24 (ir)).build(), false },
        { "broken header", Bytes { 'R', 'I', 'F', 'F', 1, 2 }, false },
        { "missing file", {}, false },
        { "missing folder", {}, true },
    };
    const double rate = 44100.0;
    const int block = 128;
    const auto input = material (rate, 0.8);
    const auto stateCabinet = play (*preparedWithCabinet (rate, block, 5), input, block, rate);

    for (const auto& c : cases)
    {
        TempFolder folder;
        const auto picked = c.noFolder ? (std::filesystem::path (folder.write ("x", {})).parent_path() / "gone" / "cab.wav").string()
                                       : folder.write ("cab.wav", c.bytes);
        if (c.bytes.empty() && ! c.noFolder)
            std::filesystem::remove (picked);
        folder.write ("other.wav", WavFileBuilder::monoPcm16 (cabinetLikeResponse (7, 1500))); // plays, not chosen
        const auto state = customCabinetState (picked, false, 5, neutralise);

        // A fresh instance, as a project load makes it.
        {
            EqAudioProcessor fresh;
            fresh.setStateInformation (state.getData(), (int) state.getSize());
            fresh.prepareToPlay (rate, block);
            ASSERT_TRUE (fresh.cabinet.waitForBackgroundWork()); // the file's read has landed
            const auto got = play (fresh, input, block, rate);
            EXPECT_LT (deviation (got, stateCabinet, 0, got.size()), 1.0e-5) << c.what << ": the state's Zel 6 plays";
            EXPECT_EQ (fresh.cabinet.getRefusedCabinet(), juce::String (picked)) << c.what;
            const auto saved = savedTreeOf (fresh);
            EXPECT_EQ (saved.getProperty ("customIR").toString(), juce::String (picked)) << c.what << ": the path stays";
            EXPECT_FALSE ((bool) saved.getProperty ("lastTouchedDropdown", true)) << c.what;
        }

        // An instance that plays Zel 2 when the host restores, between two blocks.
        auto p = preparedWithCabinet (rate, block, 1);
        const int restoreBlock = (int) (0.2 * rate) / block;
        const auto got = play (*p, input, block, rate, {}, [&] (int index)
        {
            if (index == restoreBlock)
                p->setStateInformation (state.getData(), (int) state.getSize());
        });
        const auto from = (size_t) ((restoreBlock * block) + (0.005 + 0.01) * rate);
        EXPECT_LT (deviation (got, stateCabinet, from, got.size()), 0.017) << c.what << ": the state's Zel 6 plays";
    }
}

TEST (CustomCabinetRestore, AMissingFileThatIsBackPlaysAgain)
{
    TempFolder folder;
    const auto [picked, file] = writeCabinetFolder (folder);
    const auto state = customCabinetState (picked, false, 5, neutralise);
    std::filesystem::rename (picked, picked + ".away");

    const double rate = 48000.0;
    const int block = 256;
    const auto input = material (rate, 0.5);
    EqAudioProcessor p;
    p.setStateInformation (state.getData(), (int) state.getSize());
    p.prepareToPlay (rate, block);
    ASSERT_TRUE (p.cabinet.waitForBackgroundWork());
    EXPECT_LT (deviation (play (p, input, block, rate), play (*preparedWithCabinet (rate, block, 5), input, block, rate), 0, input.size()),
               1.0e-5)
        << "while it is away, Zel 6 plays";

    // The project is saved meanwhile, and loaded again once the file is back.
    const auto saved = stateOf (p);
    std::filesystem::rename (picked + ".away", picked);
    EqAudioProcessor again;
    again.setStateInformation (saved.getData(), (int) saved.getSize());
    again.prepareToPlay (rate, block);
    ASSERT_TRUE (again.cabinet.waitForBackgroundWork()); // the file's read has landed
    EXPECT_LT (deviation (play (again, input, block, rate), playedAlone (file, input, block, rate), 0, input.size()), 1.0e-5)
        << "the file plays again";
}

TEST (CustomCabinetFolder, ThePickedFileIsReadWhateverTheFolderHolds)
{
    // The state's file lies where the folder's limits no longer reach: past the sample
    // budget in a pack of half-second responses, and past the first 1,024 files.
    struct Case
    {
        const char* what;
        int files;
        int samplesEach;
        int pickedIndex;
    };
    const Case cases[] = {
        { "file 900 of 1,000 half-second responses", 1000, 24000, 900 },
        { "file 1,030 of 1,030", 1030, 200, 1029 },
    };
    const double rate = 48000.0;
    const int block = 256;
    const auto input = material (rate, 0.5);
    for (const auto& c : cases)
    {
        TempFolder folder;
        std::string picked;
        Bytes pickedBytes;
        for (int i = 0; i < c.files; ++i)
        {
            const auto bytes = WavFileBuilder::monoPcm16 (cabinetLikeResponse (i % 13, c.samplesEach));
            const auto path = folder.write ("ir" + std::to_string (10000 + i) + ".wav", bytes);
            if (i == c.pickedIndex)
            {
                picked = path;
                pickedBytes = bytes;
            }
        }
        const auto state = customCabinetState (picked, false, 5, neutralise);
        EqAudioProcessor p;
        p.setStateInformation (state.getData(), (int) state.getSize());
        p.prepareToPlay (rate, block);
        ASSERT_TRUE (p.cabinet.waitForBackgroundWork()); // the file's read has landed
        const auto got = play (p, input, block, rate);
        EXPECT_LT (deviation (got, playedAlone (pickedBytes, input, block, rate), 0, got.size()), 1.0e-5) << c.what;
        EXPECT_EQ (p.cabinet.getRefusedCabinet(), juce::String()) << c.what;

        // The folder's list (for the browser) holds it, playable.
        ASSERT_TRUE (pumpUntilPostedWorkIsDone (60000));
        const int index = p.indexOfCustomIrFile (picked);
        ASSERT_GE (index, 0) << c.what;
        EXPECT_TRUE (p.customIrs[(size_t) index]->hasTaps()) << c.what;
        EXPECT_EQ (p.customIrBox.getSelectedId(), index + 1) << c.what;
    }
}
