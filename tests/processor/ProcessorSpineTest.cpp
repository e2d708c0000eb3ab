// The chain frame: buses, gain ramps, mono model path, fades, tuner mute, meters,
// bad host input, and the real-time rules on the audio thread.

#include "support/AudioThreadGuard.h"
#include "support/JuceEnvironment.h"
#include "support/ModelInputProbe.h"
#include "support/ProcessorHarness.h"
#include "support/ToneSignals.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace zel::test;

// A fresh processor starts two in, two out; the refused layouts checked are stereo to mono, 5.1 to
// stereo and stereo to quadraphonic.
TEST (ProcessorBuses, AcceptsMonoAndStereoLayoutsButNotStereoToMono)
{
    EqAudioProcessor p;
    EXPECT_EQ (p.getTotalNumInputChannels(), 2);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");

    for (auto l : { Layout::monoToMono, Layout::monoToStereo, Layout::stereoToStereo })
        EXPECT_TRUE (applyLayout (p, l)) << layoutName (l);

    // One layout object is reused, changing only the channel sets of its single input and output
    // bus for each check.
    juce::AudioProcessor::BusesLayout bad;
    bad.inputBuses.add (juce::AudioChannelSet::stereo());
    bad.outputBuses.add (juce::AudioChannelSet::mono());
    EXPECT_FALSE (p.checkBusesLayoutSupported (bad));
    bad.inputBuses.getReference (0) = juce::AudioChannelSet::create5point1();
    bad.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();
    EXPECT_FALSE (p.checkBusesLayoutSupported (bad));
    bad.inputBuses.getReference (0) = juce::AudioChannelSet::stereo();
    bad.outputBuses.getReference (0) = juce::AudioChannelSet::quadraphonic();
    EXPECT_FALSE (p.checkBusesLayoutSupported (bad));
}

// The processor reports one program at index 0 with an empty name, no MIDI either way and no tail.
TEST (ProcessorIdentity, DescribesAnEffectWithoutMidiTailOrPrograms)
{
    EqAudioProcessor p;
    EXPECT_EQ (p.getName(), "Zel Trune");
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "");
    EXPECT_TRUE (p.hasEditor());
}

namespace
{
// Applies the layout and the neutral settings before prepareToPlay, so the preparation sees both.
std::unique_ptr<EqAudioProcessor> makeNeutral (double rate, int block, Layout layout = Layout::stereoToStereo)
{
    auto p = std::make_unique<EqAudioProcessor>();
    applyLayout (*p, layout);
    neutralise (*p);
    p->prepareToPlay (rate, block);
    return p;
}
} // namespace

TEST (ProcessorGains, InputGainIsAppliedAsTheTenthPowerOfItsDecibels)
{
    // The models record what the amplifier gets, after the input gain. A 0.05 sine has an
    // RMS of 0.035355 (-29.031 dBFS); the gain multiplies it by 10^(dB / 10).
    struct Case
    {
        float db;
        double gain;
        double meterDb;
    };
    // Each expected level is -29.031 + 2 x dB: at 10 dB the RMS becomes 0.035355 x 10 = 0.35355,
    // which is -9.031 dBFS.
    const Case cases[] = {
        { 20.0f, 100.0, 10.969 }, { 10.0f, 10.0, -9.031 }, { 0.0f, 1.0, -29.031 }, { -20.0f, 0.01, -69.031 }
    };
    for (const auto& c : cases)
    {
        auto p = std::make_unique<EqAudioProcessor>();
        neutralise (*p);
        const auto amp = probeModelInput (*p);
        setParameter (*p, "input gain", c.db);
        p->prepareToPlay (48000.0, 480); // the ramp starts at the parameter's value
        // Clearing the probe drops whatever preparation fed it; the 4800 frames rendered next hold
        // exactly 100 periods of 1 kHz at 48 kHz, so their RMS is the sine's own.
        amp->clear();
        render (*p, 4800, 480, [] (int, int i) { return (float) (0.05 * std::sin (2.0 * pi * 1000.0 * i / 48000.0)); });
        EXPECT_NEAR (amp->rmsDb(), c.meterDb, 0.01) << c.db << " dB is x" << c.gain;
    }
}

TEST (ProcessorGains, OutputGainScalesTheWholeChainByTheTwentiethPowerOfItsDecibels)
{
    // 10^(dB / 20), written out.
    const std::pair<float, double> cases[] = { { 24.0f, 15.848932 }, { 6.0f, 1.995262 }, { -12.0f, 0.251189 } };
    for (const auto& [db, expected] : cases)
    {
        auto reference = makeNeutral (48000.0, 256);
        auto p = std::make_unique<EqAudioProcessor>();
        neutralise (*p);
        setParameter (*p, "output gain", db);
        p->prepareToPlay (48000.0, 256);

        // Both chains render the same tone in 256-frame blocks, so any difference comes from the
        // output gain.
        const auto ref = render (*reference, 9600, 256, guitarLikeTone);
        const auto out = render (*p, 9600, 256, guitarLikeTone);
        // Compares from frame 4800 on, every 37th frame, with 1e-5 absolute plus 1e-4 relative
        // slack: at 24 dB a reference sample of 0.1 must give 1.58489 within about 1.7e-4.
        for (size_t i = 4800; i < 9600; i += 37)
            ASSERT_NEAR (out[0][i], ref[0][i] * expected, 1.0e-5 + std::abs (ref[0][i] * expected) * 1.0e-4) << db << " dB, frame " << i;
    }
}

TEST (ProcessorGains, AChangeOfInputGainRampsLinearlyOverTwoTenthsOfASecondOnBothChannels)
{
    auto p = std::make_unique<EqAudioProcessor>();
    neutralise (*p);
    const auto amp = probeModelInput (*p);
    p->prepareToPlay (48000.0, 480);
    setParameter (*p, "input gain", 10.0f); // x1 to x10, reached after 9600 frames
    // The alternating +0.01 and -0.01 input has an RMS of exactly 0.01, so each block's level is
    // 20 log10 of 0.01 times the gain.
    const double inputRms = 0.01;
    std::vector<double> levels;
    for (int b = 0; b < 25; ++b)
    {
        amp->clear();
        render (*p, 480, 480, [] (int, int i) { return i % 2 ? 0.01f : -0.01f; });
        levels.push_back (amp->rmsDb()); // what the amplifier got
    }
    // Block b covers frames 480b .. 480b+479; its RMS is the gain around the block's middle.
    for (int b : { 4, 9, 14 })
    {
        // For block 4 the middle frame is 2160, so g = 1 + 9 x 2160 / 9600 = 3.025 and the
        // expected level is about -30.39 dB.
        const double g = 1.0 + 9.0 * (480.0 * b + 240.0) / 9600.0;
        EXPECT_NEAR (levels[(size_t) b], 20.0 * std::log10 (inputRms * g), 0.1) << "block " << b;
    }
    // The last block, 24, covers frames 11520 to 11999, past the 9600-frame ramp, so the gain is
    // the full x10 and the level -20 dB.
    EXPECT_NEAR (levels.back(), 20.0 * std::log10 (inputRms * 10.0), 0.01) << "after the ramp";
}

TEST (ProcessorModelPath, StereoInputIsSummedToMonoAndCopiedToBothOutputs)
{
    auto stereo = makeNeutral (48000.0, 64);
    auto mono = makeNeutral (48000.0, 64, Layout::monoToStereo);
    auto left = [] (int i) { return (float) (0.2 * std::sin (2.0 * pi * 300.0 * i / 48000.0)); };
    auto right = [] (int i) { return (float) (0.1 * std::sin (2.0 * pi * 710.0 * i / 48000.0)); };

    const auto s = render (*stereo, 2048, 64, [&] (int c, int i) { return c == 0 ? left (i) : right (i); });
    // The mono chain gets the average of the two channels; matching it within 1e-6 shows the
    // stereo input reaches the model as (left + right) / 2.
    const auto m = render (*mono, 2048, 64, [&] (int, int i) { return 0.5f * (left (i) + right (i)); });
    for (size_t i = 0; i < 2048; ++i)
    {
        ASSERT_NEAR (s[0][i], m[0][i], 1.0e-6f) << i;
        // Exact equality, not a tolerance: the two output channels are sample for sample the same.
        ASSERT_EQ (s[0][i], s[1][i]) << i;
    }
    // Guards against both chains being silent, which would make them match trivially.
    EXPECT_GT (rms (s[0]), 0.01);
}

TEST (ProcessorModelPath, MonoInputWithStereoOutputFeedsChannelOneTheSameSignal)
{
    auto p = makeNeutral (44100.0, 1024, Layout::monoToStereo);
    const auto input = sine (440.0, 44100.0, 1024, 0.1);
    // The host leaves garbage in the second channel of a mono input; it must not leak.
    juce::AudioBuffer<float> buffer (2, 1024);
    // Channel 1 holds a constant 0.9 before the call; afterwards it must equal channel 0 and be
    // non-silent, so the processor overwrites it.
    for (int i = 0; i < 1024; ++i)
    {
        buffer.setSample (0, i, input[(size_t) i]);
        buffer.setSample (1, i, 0.9f);
    }
    juce::MidiBuffer midi;
    p->processBlock (buffer, midi);
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ (buffer.getSample (0, i), buffer.getSample (1, i)) << i;
    EXPECT_GT (buffer.getRMSLevel (1, 0, 1024), 0.001f);
}

TEST (ProcessorFades, APresetLoadFadesTheOutputInFromSilenceOverHalfASecond)
{
    auto reference = makeNeutral (48000.0, 512);
    auto p = makeNeutral (48000.0, 512);
    // Half a second at 48 kHz is 24000 frames; the output is the reference scaled by i / 24000, so
    // frame 0 is silent and frame 12000 at half level.
    p->fadeInRequested = true;
    const auto ref = render (*reference, 36000, 512, guitarLikeTone);
    const auto out = render (*p, 36000, 512, guitarLikeTone);

    for (size_t i : { (size_t) 0, (size_t) 5000, (size_t) 12000, (size_t) 23000 })
        for (size_t c = 0; c < 2; ++c)
            EXPECT_NEAR (out[c][i], ref[c][i] * (float) i / 24000.0f, 1.0e-6f) << "channel " << c << ", frame " << i;
    for (size_t i = 24000; i < 36000; i += 101)
        ASSERT_EQ (out[1][i], ref[1][i]) << "full level once the fade has run, frame " << i;
    // After the fade has run the request reads false again, so a later request is seen as new.
    EXPECT_FALSE (p->fadeInRequested.load());

    // A second request starts from silence again on both channels.
    p->fadeInRequested = true;
    const auto again = render (*p, 1024, 512, guitarLikeTone);
    EXPECT_EQ (again[0][0], 0.0f);
    EXPECT_EQ (again[1][0], 0.0f);
}

TEST (ProcessorFades, OpeningTheTunerSilencesTheOutputWithinThirtyMilliseconds)
{
    auto reference = makeNeutral (48000.0, 240);
    auto p = makeNeutral (48000.0, 240);
    p->tunerEnabled = true;
    p->tunerMute = true;
    const auto ref = render (*reference, 4800, 240, guitarLikeTone);
    const auto muted = render (*p, 4800, 240, guitarLikeTone);
    // The mute gain at frame i is 1 - (i + 1) / 1440, 1440 frames being 30 ms at 48 kHz: at frame
    // 720 that is about 0.4993.
    EXPECT_NEAR (muted[0][720], ref[0][720] * (1.0f - 721.0f / 1440.0f), 1.0e-6f) << "the mute ramps rather than cuts";
    for (size_t i = 1440; i < 4800; ++i)
        ASSERT_EQ (muted[0][i], 0.0f) << "silent after 30 ms, frame " << i;

    p->tunerEnabled = false;
    p->tunerMute = false;
    // The reference never muted; its flag is cleared anyway so both chains run with the same
    // settings for the last-sample comparison.
    reference->tunerMute = false;
    const auto refOpen = render (*reference, 4800, 240, guitarLikeTone);
    const auto open = render (*p, 4800, 240, guitarLikeTone);
    EXPECT_NEAR (open[0][4799], refOpen[0][4799], 1.0e-4f) << "back to full level";
}

TEST (ProcessorMeters, InputMeterRisesAtOnceAndFallsOverHalfASecond)
{
    auto p = makeNeutral (48000.0, 480);
    // Both meters start at the -100 dB floor before any block is processed.
    EXPECT_FLOAT_EQ (p->getInputLevel(), -100.0f);
    EXPECT_FLOAT_EQ (p->getOutputLevel(), -100.0f);

    const auto out = render (*p, 480, 480, [] (int, int i) { return i % 2 ? 0.5f : -0.5f; });
    // The square of plus and minus 0.5 has an RMS of 0.5, -6.0206 dB, and the input meter shows it
    // after this single block.
    EXPECT_NEAR (p->getInputLevel(), 20.0 * std::log10 (0.5), 1.0e-3);
    EXPECT_NEAR (p->getOutputLevel(), 20.0 * std::log10 (rms (out[0])), 1.0e-2);

    // Silence: the meter falls linearly from -6.02 dB towards -100 over 0.5 s (24000 frames).
    // The first silent block only sets the new target; the 24 blocks after it move the
    // meter 11520 frames down the ramp: -6.0206 - 93.9794 x 0.48.
    render (*p, 480, 480, [] (int, int) { return 0.0f; });
    const float afterOneBlock = p->getInputLevel();
    render (*p, 480 * 24, 480, [] (int, int) { return 0.0f; });
    const float partWay = p->getInputLevel();
    EXPECT_NEAR (afterOneBlock, -6.0206f, 1.0e-3f);
    EXPECT_NEAR (partWay, -51.1307f, 0.01f);
    // 48000 more frames is twice the fall time, so the meter must sit exactly on the floor.
    render (*p, 48000, 480, [] (int, int) { return 0.0f; });
    EXPECT_FLOAT_EQ (p->getInputLevel(), -100.0f);
}

TEST (ProcessorBadInput, NonFiniteInputIsReplacedAndLeavesNoTrace)
{
    auto reference = makeNeutral (48000.0, 64);
    auto p = makeNeutral (48000.0, 64);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // For the first 128 frames every third sample is NaN and the rest are plus infinity on the
    // left, minus infinity on the right; the reference gets zeros there instead.
    auto burst = [&] (int c, int i) { return i < 128 ? (i % 3 == 0 ? nan : (c ? -inf : inf)) : guitarLikeTone (c, i); };
    auto zeroed = [&] (int c, int i) { return i < 128 ? 0.0f : guitarLikeTone (c, i); };
    const auto out = render (*p, 4800, 64, burst);
    const auto ref = render (*reference, 4800, 64, zeroed);
    for (int c = 0; c < 2; ++c)
        for (size_t i = 0; i < out[(size_t) c].size(); ++i)
        {
            ASSERT_TRUE (std::isfinite (out[(size_t) c][i])) << "channel " << c << " frame " << i;
            // Exact equality long after the burst shows no NaN or infinity entered any state
            // carried from block to block.
            ASSERT_EQ (out[(size_t) c][i], ref[(size_t) c][i]) << "a burst is silence to the chain, frame " << i;
        }
    EXPECT_TRUE (std::isfinite (p->getInputLevel()));
}

TEST (ProcessorBadInput, EmptyBlocksNonsenseRatesAndOversizedBlocksDoNoHarm)
{
    auto p = std::make_unique<EqAudioProcessor>();
    neutralise (*p);
    juce::MidiBuffer midi;

    // Before any prepare: silence, no crash.
    juce::AudioBuffer<float> early (2, 32);
    early.clear();
    early.setSample (0, 0, 1.0f);
    p->processBlock (early, midi);
    // The 1.0 in the first sample comes out as 0: an unprepared processor outputs silence.
    EXPECT_EQ (early.getSample (0, 0), 0.0f);

    // Prepared once with valid values, so the nonsense rates below have a preparation to leave in
    // place.
    p->prepareToPlay (48000.0, 64);
    for (double rate : { 0.0, -44100.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
        p->prepareToPlay (rate, 64); // ignored: the previous preparation stays

    // A zero-length buffer after preparation must not register as silence on the meters.
    juce::AudioBuffer<float> empty (2, 0);
    p->processBlock (empty, midi);
    EXPECT_EQ (p->getInputLevel(), -100.0f) << "an empty block is no measurement";
    EXPECT_EQ (p->getOutputLevel(), -100.0f);

    // 20000 frames at once, far beyond the 64 announced and the 8192 of the work buffers,
    // give what blocks of 64 give.
    auto reference = makeNeutral (48000.0, 64);
    const auto out = render (*p, 20000, 20000, guitarLikeTone);
    const auto ref = render (*reference, 20000, 64, guitarLikeTone);
    for (size_t i = 0; i < 20000; ++i)
        ASSERT_NEAR (out[1][i], ref[1][i], 1.0e-5f) << i;
    EXPECT_GT (rms (out[0]), 0.001);

    // An empty block between two real ones leaves the meters standing where they were:
    // it neither measures silence nor moves a falling meter on.
    auto metered = makeNeutral (48000.0, 64);
    render (*metered, 64, 64, [] (int, int i) { return i % 2 ? 0.5f : -0.5f; });
    render (*metered, 64, 64, [] (int, int) { return 0.0f; }); // the fall begins
    const float inputBefore = metered->getInputLevel(), outputBefore = metered->getOutputLevel();
    // Ten empty blocks in a row must leave both meters exactly where they were.
    for (int k = 0; k < 10; ++k)
        metered->processBlock (empty, midi);
    EXPECT_EQ (metered->getInputLevel(), inputBefore);
    EXPECT_EQ (metered->getOutputLevel(), outputBefore);
}

TEST (ProcessorRealTime, ProcessBlockNeitherAllocatesNorLocksAcrossRatesBlocksAndLayouts)
{
    if (! audioThreadGuardIsLinked())
        GTEST_SKIP() << "the audio-thread guard is off in sanitizer builds";

    // Three layouts, three rates and four block sizes: 36 processors, each prepared outside the
    // guarded scope.
    for (auto layout : { Layout::monoToMono, Layout::monoToStereo, Layout::stereoToStereo })
        for (double rate : { 44100.0, 48000.0, 96000.0 })
            for (int block : { 1, 64, 512, 4096 })
            {
                EqAudioProcessor p;
                ASSERT_TRUE (applyLayout (p, layout));
                p.prepareToPlay (rate, block);
                const int chans = bufferChannels (p);
                juce::AudioBuffer<float> buffer (chans, block);
                juce::MidiBuffer midi;
                // Buffer, MIDI buffer and noise are made before the guard starts, so their
                // allocations are not counted.
                const auto input = noise (block, 0.3f);

                auto counts = [&]
                {
                    ScopedAudioThread audio;
                    for (int b = 0; b < 8; ++b)
                    {
                        for (int c = 0; c < chans; ++c)
                            buffer.copyFrom (c, 0, input.data(), block);
                        // Block 3 asks for a fade-in and turns the tuner mute on, block 6 releases
                        // the mute, so the fade and mute ramps also run inside the guarded calls.
                        if (b == 3)
                        {
                            p.fadeInRequested = true;
                            p.tunerEnabled = true;
                            p.tunerMute = true;
                        }
                        if (b == 6)
                            p.tunerMute = false;
                        p.processBlock (buffer, midi);
                    }
                    // The counts are read while the guard is still in scope.
                    return audio.counts();
                }();

                EXPECT_EQ (counts.allocations, 0) << layoutName (layout) << ", " << rate << " Hz, " << block;
                EXPECT_EQ (counts.frees, 0) << layoutName (layout) << ", " << rate << " Hz, " << block;
                EXPECT_EQ (counts.locks, 0) << layoutName (layout) << ", " << rate << " Hz, " << block;
                EXPECT_EQ (counts.fileCalls, 0) << layoutName (layout) << ", " << rate << " Hz, " << block;
            }
}

// Checks the guard itself, so a zero in the previous test means something: new and delete of a
// vector of 100 ints give at least two allocations and two frees, and the mutex at least one lock.
TEST (AudioThreadGuard, SeesAllocationsAndLocksOnTheMarkedThread)
{
    if (! audioThreadGuardIsLinked())
        GTEST_SKIP() << "the audio-thread guard is off in sanitizer builds";

    std::mutex m;
    AudioThreadCounts counts;
    {
        ScopedAudioThread audio;
        auto* v = new std::vector<int> (100);
        delete v;
        {
            std::lock_guard<std::mutex> lock (m);
        }
        counts = audio.counts();
    }
    EXPECT_GE (counts.allocations, 2);
    EXPECT_GE (counts.frees, 2);
    EXPECT_GE (counts.locks, 1);
}
