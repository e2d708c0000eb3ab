// The chain frame: buses, gain ramps, mono model path, fades, tuner mute, meters,
// bad host input, and the real-time rules on the audio thread.

#include "support/AudioThreadGuard.h"
#include "support/JuceEnvironment.h"
#include "support/ProcessorHarness.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace zel::test;

namespace
{
float constantInput (int, int) { return 0.01f; }
} // namespace

TEST (ProcessorBuses, AcceptsMonoAndStereoLayoutsButNotStereoToMono)
{
    EqAudioProcessor p;
    EXPECT_EQ (p.getTotalNumInputChannels(), 2);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");

    for (auto l : { Layout::monoToMono, Layout::monoToStereo, Layout::stereoToStereo })
        EXPECT_TRUE (applyLayout (p, l)) << layoutName (l);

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

TEST (ProcessorGains, InputGainIsTenthPowerAndOutputGainTwentiethPowerOfTheirDecibels)
{
    const struct
    {
        float inputDb, outputDb;
        double expectedGain;
    } cases[] = {
        { 20.0f, 0.0f, 100.0 },
        { -20.0f, 0.0f, 0.01 },
        { 0.0f, 24.0f, std::pow (10.0, 24.0 / 20.0) },
        { 10.0f, -6.0f, 10.0 * std::pow (10.0, -6.0 / 20.0) },
    };

    for (const auto& c : cases)
    {
        EqAudioProcessor p;
        setParameter (p, "input gain", c.inputDb);
        setParameter (p, "output gain", c.outputDb);
        p.prepareToPlay (48000.0, 256); // ramps jump to their targets here
        const auto out = render (p, 4096, 256, constantInput);
        EXPECT_NEAR (out[0].back() / 0.01, c.expectedGain, c.expectedGain * 1.0e-4)
            << "input " << c.inputDb << " dB, output " << c.outputDb << " dB";
    }
}

TEST (ProcessorGains, AChangeOfInputGainRampsLinearlyOverTwoTenthsOfASecondOnBothChannels)
{
    EqAudioProcessor p;
    p.prepareToPlay (48000.0, 480);
    setParameter (p, "input gain", 10.0f); // x10, reached after 9600 frames
    const auto out = render (p, 12000, 480, constantInput);

    EXPECT_NEAR (out[0][4799] / 0.01, 1.0 + 9.0 * 4800.0 / 9600.0, 0.01) << "halfway";
    EXPECT_NEAR (out[0][9599] / 0.01, 10.0, 1.0e-3) << "end of the ramp";
    EXPECT_NEAR (out[0][11999] / 0.01, 10.0, 1.0e-4) << "after the ramp";
    for (size_t i = 0; i < out[0].size(); ++i)
        ASSERT_EQ (out[0][i], out[1][i]) << "channels differ at frame " << i;
}

TEST (ProcessorModelPath, StereoInputIsSummedToMonoAndCopiedToBothOutputs)
{
    EqAudioProcessor p;
    p.prepareToPlay (48000.0, 64);
    const auto out = render (p, 256, 64, [] (int c, int i) { return c == 0 ? 0.2f : (i % 2 ? 0.1f : -0.1f); });
    for (int i = 0; i < 256; ++i)
    {
        const float expected = 0.5f * (0.2f + (i % 2 ? 0.1f : -0.1f));
        ASSERT_FLOAT_EQ (out[0][(size_t) i], expected) << i;
        ASSERT_FLOAT_EQ (out[1][(size_t) i], expected) << i;
    }
}

TEST (ProcessorModelPath, MonoInputWithStereoOutputFeedsChannelOneTheSameSignal)
{
    EqAudioProcessor p;
    ASSERT_TRUE (applyLayout (p, Layout::monoToStereo));
    p.prepareToPlay (44100.0, 128);
    const auto input = sine (440.0, 44100.0, 1024);
    // The host leaves garbage in the second channel of a mono input; it must not leak.
    juce::AudioBuffer<float> buffer (2, 1024);
    for (int i = 0; i < 1024; ++i)
    {
        buffer.setSample (0, i, input[(size_t) i]);
        buffer.setSample (1, i, 0.9f);
    }
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
    for (int i = 0; i < 1024; ++i)
    {
        ASSERT_FLOAT_EQ (buffer.getSample (0, i), input[(size_t) i]);
        ASSERT_FLOAT_EQ (buffer.getSample (1, i), input[(size_t) i]);
    }
}

TEST (ProcessorFades, APresetLoadFadesTheOutputInFromSilenceOverHalfASecond)
{
    EqAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    p.fadeInRequested = true;
    const auto out = render (p, 36000, 512, constantInput);

    EXPECT_FLOAT_EQ (out[0][0], 0.0f);
    EXPECT_NEAR (out[0][12000] / 0.01, 0.5, 1.0e-3);
    EXPECT_NEAR (out[1][12000] / 0.01, 0.5, 1.0e-3);
    EXPECT_NEAR (out[0][23999] / 0.01, 23999.0 / 24000.0, 1.0e-3);
    EXPECT_FLOAT_EQ (out[0][24000], 0.01f) << "full level once the fade has run";
    EXPECT_FLOAT_EQ (out[1][30000], 0.01f);
    EXPECT_FALSE (p.fadeInRequested.load());

    // A second request starts from silence again on both channels.
    p.fadeInRequested = true;
    const auto again = render (p, 1024, 512, constantInput);
    EXPECT_FLOAT_EQ (again[0][0], 0.0f);
    EXPECT_FLOAT_EQ (again[1][0], 0.0f);
}

TEST (ProcessorFades, OpeningTheTunerSilencesTheOutputWithinThirtyMilliseconds)
{
    EqAudioProcessor p;
    p.prepareToPlay (48000.0, 240);
    p.tunerEnabled = true;
    p.tunerMute = true;
    const auto muted = render (p, 4800, 240, constantInput);
    EXPECT_GT (muted[0][100], 0.0f) << "the mute ramps rather than cuts";
    EXPECT_NEAR (muted[0][1440], 0.0f, 1.0e-7f) << "silent after 30 ms";
    EXPECT_FLOAT_EQ (muted[1][4799], 0.0f);

    p.tunerEnabled = false;
    p.tunerMute = false;
    const auto open = render (p, 4800, 240, constantInput);
    EXPECT_FLOAT_EQ (open[0][4799], 0.01f);
}

TEST (ProcessorMeters, InputMeterRisesAtOnceAndFallsOverHalfASecond)
{
    EqAudioProcessor p;
    p.prepareToPlay (48000.0, 480);
    EXPECT_FLOAT_EQ (p.getInputLevel(), -100.0f);
    EXPECT_FLOAT_EQ (p.getOutputLevel(), -100.0f);

    render (p, 480, 480, [] (int, int i) { return i % 2 ? 0.5f : -0.5f; });
    EXPECT_NEAR (p.getInputLevel(), 20.0 * std::log10 (0.5), 1.0e-3);
    EXPECT_NEAR (p.getOutputLevel(), 20.0 * std::log10 (0.5), 1.0e-3);

    // Silence: the meter falls linearly from -6 dB towards -100 over 0.5 s.
    render (p, 480, 480, [] (int, int) { return 0.0f; });
    const float afterOneBlock = p.getInputLevel();
    render (p, 480 * 24, 480, [] (int, int) { return 0.0f; });
    const float halfway = p.getInputLevel();
    EXPECT_GT (afterOneBlock, -7.0f);
    EXPECT_NEAR (halfway, -6.02f + (-100.0f + 6.02f) * 0.5f, 2.5f);
    render (p, 48000, 480, [] (int, int) { return 0.0f; });
    EXPECT_FLOAT_EQ (p.getInputLevel(), -100.0f);
}

TEST (ProcessorBadInput, NonFiniteInputIsReplacedAndLeavesNoTrace)
{
    EqAudioProcessor p;
    p.prepareToPlay (48000.0, 64);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const auto out = render (p, 640, 64, [&] (int c, int i) { return i < 128 ? (i % 3 == 0 ? nan : (c ? -inf : inf)) : 0.01f; });
    for (int c = 0; c < 2; ++c)
        for (size_t i = 0; i < out[(size_t) c].size(); ++i)
            ASSERT_TRUE (std::isfinite (out[(size_t) c][i])) << "channel " << c << " frame " << i;
    EXPECT_FLOAT_EQ (out[0].back(), 0.01f);
    EXPECT_TRUE (std::isfinite (p.getInputLevel()));
}

TEST (ProcessorBadInput, EmptyBlocksNonsenseRatesAndOversizedBlocksDoNoHarm)
{
    EqAudioProcessor p;
    juce::MidiBuffer midi;

    // Before any prepare: silence, no crash.
    juce::AudioBuffer<float> early (2, 32);
    early.clear();
    early.setSample (0, 0, 1.0f);
    p.processBlock (early, midi);
    EXPECT_EQ (early.getSample (0, 0), 0.0f);

    p.prepareToPlay (48000.0, 64);
    for (double rate : { 0.0, -44100.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
        p.prepareToPlay (rate, 64); // ignored: the previous preparation stays

    juce::AudioBuffer<float> empty (2, 0);
    p.processBlock (empty, midi);

    // 20000 frames at once, far beyond the 64 announced and the 8192 of the work buffers.
    const auto out = render (p, 20000, 20000, constantInput);
    for (float y : out[1])
        ASSERT_FLOAT_EQ (y, 0.01f);
}

TEST (ProcessorRealTime, ProcessBlockNeitherAllocatesNorLocksAcrossRatesBlocksAndLayouts)
{
    if (! audioThreadGuardIsLinked())
        GTEST_SKIP() << "the audio-thread guard is off in sanitizer builds";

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
                const auto noise = whiteNoise (block, 0.3);

                auto counts = [&]
                {
                    ScopedAudioThread audio;
                    for (int b = 0; b < 8; ++b)
                    {
                        for (int c = 0; c < chans; ++c)
                            buffer.copyFrom (c, 0, noise.data(), block);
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
                    return audio.counts();
                }();

                EXPECT_EQ (counts.allocations, 0) << layoutName (layout) << ", " << rate << " Hz, " << block;
                EXPECT_EQ (counts.frees, 0) << layoutName (layout) << ", " << rate << " Hz, " << block;
                EXPECT_EQ (counts.locks, 0) << layoutName (layout) << ", " << rate << " Hz, " << block;
                EXPECT_EQ (counts.fileCalls, 0) << layoutName (layout) << ", " << rate << " Hz, " << block;
            }
}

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
