// The factory and custom cabinet lists, the choice from "ir selection" and the state,
// and the handoff of the chosen impulse response to the cabinet stage.

#include "support/AudioThreadGuard.h"
#include "support/JuceEnvironment.h"
#include "support/MessageLoop.h"
#include "support/ProcessorHarness.h"
#include "support/ToneSignals.h"
#include "support/WavFileBuilder.h"

#include <gtest/gtest.h>

using namespace zel::test;

namespace
{
// Tests how the processor chooses a cabinet: the eighteen factory responses and their combo box,
// how "ir selection" and the "lastTouchedDropdown" state property pick between the factory and
// custom lists, how a folder of WAV files fills the custom list, and how a response handed over
// with postImpulseResponse reaches the cabinet stage. The rendering tests build a fresh
// EqAudioProcessor, neutralise it and prepare it at 48 kHz before selecting a cabinet, so the
// choice is taken up by the first rendered block. A 500 Hz tone is the input throughout. The last
// test runs processBlock inside ScopedAudioThread after each switch and expects the audio-thread
// guard to count nothing.
std::vector<juce::String> itemsOf (const juce::ComboBox& box)
{
    std::vector<juce::String> items;
    // Each item becomes text#id, so one comparison checks both the label and the id the box
    // reports, for example "Zel 1#1".
    for (int i = 0; i < box.getNumItems(); ++i)
        items.push_back (box.getItemText (i) + "#" + juce::String (box.getItemId (i)));
    return items;
}

/** A host sets "ir selection": the factory list follows it at the next block. */
void selectFactory (EqAudioProcessor& p, int sel) { setParameter (p, "ir selection", (float) sel); }

/** The editor's pick in the factory box: the factory list is in use again. */
void pickFactoryList (EqAudioProcessor& p, int sel)
{
    // True marks the factory box as the last one touched; the missing-file test below sets it
    // false, together with "customIR", to put the custom list in use.
    p.apvts.state.setProperty ("lastTouchedDropdown", true, nullptr);
    // jmin keeps the index inside the eighteen responses: a selection of 18 (Off) posts index 17,
    // Zel 18's response, while "ir selection" itself is set to 18.
    p.postImpulseResponse (p.factoryIrs[(size_t) juce::jmin (sel, 17)]);
    selectFactory (p, sel);
}

// A 500 Hz sine at amplitude 0.1 for a 48 kHz rate; only the frame index is used, the channel
// argument is ignored.
float tone (int, int i) { return (float) (0.1 * std::sin (2.0 * pi * 500.0 * i / 48000.0)); }
} // namespace

TEST (FactoryCabinets, EighteenResponsesAndTheFactoryListAfterConstruction)
{
    EqAudioProcessor p;
    // The eighteen responses exist right after construction, at 48 kHz, before any prepareToPlay.
    ASSERT_EQ (p.factoryIrs.size(), 18u);
    for (size_t i = 0; i < 18; ++i)
    {
        ASSERT_NE (p.factoryIrs[i], nullptr) << i;
        EXPECT_TRUE (p.factoryIrs[i]->hasTaps()) << i;
        EXPECT_EQ (p.factoryIrs[i]->getSampleRate(), 48000.0);
    }
    const auto items = itemsOf (p.factoryIrBox);
    // Nineteen items: ids 1 to 18 are Zel 1 to Zel 18 and id 19 is Off, so a box id is the
    // selection plus one.
    ASSERT_EQ (items.size(), 19u);
    EXPECT_EQ (items.front(), "Zel 1#1");
    EXPECT_EQ (items[17], "Zel 18#18");
    EXPECT_EQ (items.back(), "Off#19");
    EXPECT_EQ (p.customIrBox.getNumItems(), 0);
}

TEST (FactoryCabinets, IrSelectionPicksTheCabinetAndEighteenSwitchesItOff)
{
    // A restored state (or a loaded preset) shows its "ir selection" in the factory box.
    auto stateWith = [] (int sel)
    {
        EqAudioProcessor source;
        // The source marks the factory list as in use, so its saved state carries the factory
        // choice.
        source.apvts.state.setProperty ("lastTouchedDropdown", true, nullptr);
        selectFactory (source, sel);
        juce::MemoryBlock block;
        source.getStateInformation (block);
        return block;
    };
    EqAudioProcessor p;
    const auto three = stateWith (3), off = stateWith (18);
    p.setStateInformation (three.getData(), (int) three.getSize());
    // Selection 3 shows as id 4, "Zel 4", because ids are the selection plus one.
    EXPECT_EQ (p.factoryIrBox.getSelectedId(), 4);
    EXPECT_EQ (p.factoryIrBox.getText(), "Zel 4");
    EXPECT_TRUE (p.irEnabled.load());

    // Selection 18 shows Off and clears irEnabled.
    p.setStateInformation (off.getData(), (int) off.getSize());
    EXPECT_EQ (p.factoryIrBox.getText(), "Off");
    EXPECT_FALSE (p.irEnabled.load());
}

TEST (FactoryCabinets, AStateWithoutTheDropdownPropertyGainsItAsTrue)
{
    EqAudioProcessor p;
    p.apvts.state.removeProperty ("lastTouchedDropdown", nullptr);
    // updateIrSelection adds a missing property as true, so such a state falls back to the factory
    // box.
    p.updateIrSelection();
    EXPECT_TRUE (p.apvts.state.hasProperty ("lastTouchedDropdown"));
    EXPECT_TRUE ((bool) p.apvts.state.getProperty ("lastTouchedDropdown"));
    EXPECT_EQ (p.lastTouchedIrBox, &p.factoryIrBox);
}

TEST (FactoryCabinets, TheCabinetStageFollowsIrSelectionAtTheBlockBoundary)
{
    auto renderWith = [] (int sel)
    {
        auto p = std::make_unique<EqAudioProcessor>();
        neutralise (*p);
        p->prepareToPlay (48000.0, 256);
        selectFactory (*p, sel);
        return render (*p, 9600, 256, tone)[0];
    };
    const auto off = renderWith (18);
    const auto cab1 = renderWith (0);
    const auto cab9 = renderWith (8);

    // Everything around the cabinet is linear and the same in both renders, so the chain
    // with a cabinet must give the chain without one convolved with the cabinet's response
    // (its samples at 48 kHz, scaled by the stage gain of -18 dB), computed here directly.
    EqAudioProcessor source;
    for (const auto& [sel, withCabinet] : { std::pair<int, const std::vector<float>*> { 0, &cab1 }, { 8, &cab9 } })
    {
        // The raw samples are read at their stored 48 kHz rate, matching the render rate, so no
        // resampling enters the expected output.
        const auto data = source.factoryIrs[(size_t) sel]->get_data();
        ASSERT_EQ (data.mRawAudioSampleRate, 48000.0);
        // At most 8192 taps take part, the same tap limit the 96 kHz test shows.
        const size_t taps = std::min<size_t> (data.mRawAudio.size(), 8192);
        const double gain = 0.12589254117941673; // 10^(-18/20)
        double errorSum = 0.0, levelSum = 0.0;
        // Frames 4800 to 9599, the second 100 ms, are compared; each expected sample is the direct
        // convolution over up to 8192 earlier frames of the cabinet-free render.
        for (size_t i = 4800; i < 9600; ++i)
        {
            double y = 0.0;
            for (size_t k = 0; k < taps && k <= i; ++k)
                y += gain * data.mRawAudio[k] * off[i - k];
            errorSum += (y - (*withCabinet)[i]) * (y - (*withCabinet)[i]);
            levelSum += y * y;
        }
        ASSERT_GT (levelSum, 0.0);
        // The error is relative: the root of error energy over output energy must stay below 1e-4,
        // about -80 dB.
        EXPECT_LT (std::sqrt (errorSum / levelSum), 1.0e-4) << "cabinet " << sel + 1 << " is a convolution with its response";
    }
    double diff = 0.0;
    for (size_t i = 4800; i < 9600; ++i)
        diff += std::abs (cab1[i] - cab9[i]);
    // The mean absolute difference per frame over the 4800 compared frames must exceed 1e-4.
    EXPECT_GT (diff / 4800.0, 1.0e-4) << "two cabinets sound different";

    // Rebuilding the factory set for a rate of 0 changes nothing.
    EqAudioProcessor p;
    const auto* before = p.factoryIrs[0].get();
    // A rate of 0 is ignored: the same response object stays in place, compared by pointer.
    p.rebuildFactoryIrs (0.0);
    EXPECT_EQ (p.factoryIrs[0].get(), before);
}

TEST (FactoryCabinets, PreparingAtAnotherRateRebuildsEveryCabinetForIt)
{
    EqAudioProcessor p;
    p.prepareToPlay (96000.0, 512);
    // The one that plays at once, the others from the cabinet's worker thread; the list
    // follows on the message thread.
    ASSERT_TRUE (p.cabinet.waitForBackgroundWork());
    ASSERT_TRUE (zel::test::pumpUntilPostedWorkIsDone());
    for (const auto& ir : p.factoryIrs)
    {
        EXPECT_EQ (ir->getSampleRate(), 96000.0);
        EXPECT_EQ (ir->getNumTaps(), 8192u) << "half a second at 96 kHz is cut to the 8192-tap limit";
    }
}

TEST (CustomCabinets, AFolderIsListedInNameOrderIgnoringLetterCaseWithOffLast)
{
    TempFolder folder;
    folder.write ("b.wav", WavFileBuilder::monoPcm16 (cabinetLikeResponse (1)));
    // In case-insensitive name order A comes before b before c; the upper-case .WAV extension is
    // still listed, notes.txt is skipped, and Off takes the id after the last file.
    const auto picked = folder.write ("A.wav", WavFileBuilder::monoPcm16 (cabinetLikeResponse (2)));
    folder.write ("c.WAV", WavFileBuilder::monoFloat32 (cabinetLikeResponse (3)));
    folder.write ("notes.txt", { 'h', 'i' });

    EqAudioProcessor p;
    const auto items = p.loadCustomIrFolder (picked);
    EXPECT_EQ (items, juce::StringArray ({ "A", "b", "c", "Off" }));
    EXPECT_EQ (itemsOf (p.customIrBox), (std::vector<juce::String> { "A#1", "b#2", "c#3", "Off#4" }));
    ASSERT_EQ (p.customIrs.size(), 3u);
    for (const auto& ir : p.customIrs)
        EXPECT_TRUE (ir->hasTaps());
    // indexOfCustomIrFile matches the full path of a listed file; a relative path matches none and
    // gives -1.
    EXPECT_EQ (p.indexOfCustomIrFile (picked), 0);
    EXPECT_EQ (p.indexOfCustomIrFile ("relative/A.wav"), -1);
}

TEST (CustomCabinets, AFileAtItsOwnRateIsRebuiltForTheHostRate)
{
    TempFolder folder;
    const auto picked = folder.write ("room.wav", WavFileBuilder::monoPcm16 (cabinetLikeResponse (4), 44100));
    EqAudioProcessor p;
    p.loadCustomIrFolder (picked);
    ASSERT_EQ (p.customIrs.size(), 1u);
    EXPECT_EQ (p.customIrs[0]->getSampleRate(), 44100.0);
    // The playing copies follow the host rate, while customIrSources keep each file at its own
    // 44.1 kHz.
    p.rebuildCustomIrs (96000.0);
    EXPECT_EQ (p.customIrs[0]->getSampleRate(), 96000.0);
    EXPECT_EQ (p.customIrSources[0]->getSampleRate(), 44100.0);
}

TEST (CustomCabinets, AFolderWithoutWavFilesChangesNothingAndAMissingFileLeavesTheFactoryCabinet)
{
    TempFolder withWav, withoutWav;
    const auto picked = withWav.write ("one.wav", WavFileBuilder::monoPcm16 (cabinetLikeResponse (5)));
    const auto text = withoutWav.write ("readme.txt", { 'x' });

    auto p = std::make_unique<EqAudioProcessor>();
    neutralise (*p);
    p->prepareToPlay (48000.0, 256);
    // One WAV file plus Off gives two items.
    ASSERT_EQ (p->loadCustomIrFolder (picked).size(), 2);
    // A folder without WAV files returns an empty list.
    EXPECT_TRUE (p->loadCustomIrFolder (text).isEmpty());
    EXPECT_EQ (p->customIrs.size(), 1u) << "the previous custom set stays";

    // "customIR" names a file that is gone while the custom list is in use (a project
    // opened elsewhere): the factory cabinet of "ir selection" plays, not the bare amplifier.
    selectFactory (*p, 2);
    // With the file deleted and the custom list marked in use, updateIrSelection finds nothing to
    // load, records the path as the refused cabinet and leaves "customIR" unchanged.
    std::filesystem::remove (picked);
    p->apvts.state.setProperty ("customIR", juce::String (picked), nullptr);
    p->apvts.state.setProperty ("lastTouchedDropdown", false, nullptr);
    p->updateIrSelection();
    EXPECT_TRUE (p->loadCustomIrFolder (picked).isEmpty());
    EXPECT_EQ (p->cabinet.getRefusedCabinet(), juce::String (picked));
    EXPECT_EQ (p->apvts.state.getProperty ("customIR").toString(), juce::String (picked)) << "the path stays";

    auto withFactory = std::make_unique<EqAudioProcessor>();
    auto bare = std::make_unique<EqAudioProcessor>();
    for (auto* r : { withFactory.get(), bare.get() })
    {
        neutralise (*r);
        r->prepareToPlay (48000.0, 256);
    }
    selectFactory (*withFactory, 2);
    selectFactory (*bare, 18);
    // Each chain renders 4800 frames first, so the compared renders begin from the same running
    // state in all three.
    for (auto* r : { p.get(), withFactory.get(), bare.get() })
        render (*r, 4800, 256, tone);
    const auto played = render (*p, 4800, 256, tone)[0];
    const auto factory = render (*withFactory, 4800, 256, tone)[0];
    const auto plain = render (*bare, 4800, 256, tone)[0];
    // Every 53rd frame is checked against the chain that plays Zel 3 from the factory list.
    for (size_t i = 0; i < played.size(); i += 53)
        ASSERT_NEAR (played[i], factory[i], 1.0e-5f) << "Zel 3 plays, frame " << i;
    // The cabinet is audible: the level differs from the chain with selection 18, the cabinet off.
    EXPECT_GT (std::abs (rms (played) - rms (plain)), 1.0e-4);
}

TEST (CustomCabinets, ARefusedFileIsListedButNeverPlays)
{
    TempFolder folder;
    std::vector<float> stereo (4000, 0.1f);
    const auto picked = folder.write ("stereo.wav",
                                      WavFileBuilder().format (WavFormat::pcm (48000, 16, 2)).data (WavFileBuilder::pcm16 (stereo)).build());
    EqAudioProcessor p;
    EXPECT_EQ (p.loadCustomIrFolder (picked), juce::StringArray ({ "stereo", "Off" }));
    ASSERT_EQ (p.customIrs.size(), 1u);
    // A stereo file is listed by name but holds no taps.
    EXPECT_FALSE (p.customIrs[0]->hasTaps());
    p.irEnabled = true;
    p.postImpulseResponse (p.customIrs[0]);
    EXPECT_FALSE (p.irEnabled.load()) << "a response without taps switches the cabinet off";
}

TEST (CabinetHandoff, SwitchingDroppingAndReloadingNeitherAllocatesNorLocksOnTheAudioThread)
{
    if (! audioThreadGuardIsLinked())
        GTEST_SKIP() << "the audio-thread guard is off in sanitizer builds";

    TempFolder folder;
    const auto picked = folder.write ("a.wav", WavFileBuilder::monoPcm16 (cabinetLikeResponse (6)));
    folder.write ("b.wav", WavFileBuilder::monoPcm16 (cabinetLikeResponse (7)));

    // Block sizes from 1 to 4096 frames, each with a fresh processor.
    for (int block : { 1, 64, 512, 4096 })
    {
        EqAudioProcessor p;
        p.prepareToPlay (48000.0, block);
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        const auto input = noise (block, 0.2f);

        // Each transition runs outside the guarded scope; only the four blocks that follow it run
        // inside ScopedAudioThread, where the guard counts what the audio thread does.
        const std::function<void()> transitions[] = {
            [&] { selectFactory (p, 5); },
            [&] { selectFactory (p, 18); },
            [&] { selectFactory (p, 7); },
            [&] { p.postImpulseResponse (nullptr); },
            [&] { p.loadCustomIrFolder (picked); p.postImpulseResponse (p.customIrs[1]); p.irEnabled = true; },
            [&] { p.loadCustomIrFolder (picked); p.postImpulseResponse (p.customIrs[0]); },
            [&] { p.irEnabled = false; },
            [&] { pickFactoryList (p, 0); },
            [&] { selectFactory (p, 12); },
        };
        for (const auto& t : transitions)
        {
            t();
            AudioThreadCounts counts;
            {
                ScopedAudioThread audio;
                for (int b = 0; b < 4; ++b)
                {
                    // The buffer is refilled before each block because processBlock writes its
                    // output into it in place.
                    for (int c = 0; c < 2; ++c)
                        buffer.copyFrom (c, 0, input.data(), block);
                    p.processBlock (buffer, midi);
                }
                counts = audio.counts();
            }
            // Any count other than zero after a transition fails, naming the block size.
            EXPECT_EQ (counts.total(), 0) << "block " << block;
        }
    }
}
