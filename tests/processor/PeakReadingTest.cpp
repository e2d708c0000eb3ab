// The peaks the clip lamps read: the largest sample magnitude since the editor last
// looked, of the input as the host gives it (every channel, before any processing) and of
// the output the host gets, in dBFS; 0 dBFS exactly when a sample reaches full scale. The
// bars read the RMS of the same signals: the louder input channel, the first output.

#include "support/JuceEnvironment.h"
#include "support/ProcessorHarness.h"
#include "support/ToneSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace zel::test;

namespace
{
float sineAt (double frequency, float amplitude, int i)
{
    return amplitude * (float) std::sin (twoPi * frequency * i / 48000.0);
}
} // namespace

TEST (PeakReading, TheInputLampAndBarReadTheHostsInputBeforeAnyProcessing)
{
    // Two inputs, as the standalone program opens them, through processBlock with the host's
    // parameters. Whatever the input gain, the compressor's make-up or the mix to mono do, the
    // lamp lights when a sample of either input reaches full scale and only then, and the bar
    // reads the louder input's RMS. 1 kHz fills each 480-frame block with whole periods.
    auto sine = [] (float amplitude) { return [amplitude] (int i) { return sineAt (1000.0, amplitude, i); }; };
    auto silent = [] (int) { return 0.0f; };
    const struct
    {
        const char* what;
        const char* parameter;
        float value;
        std::function<float (int)> left, right;
        bool lit;
        float rmsDb;
    } cases[] = {
        { "a 0.999-peak sine on both, the compressor at 78 %", "compressor", 0.78f, sine (0.999f), sine (0.999f), false, -3.019f },
        { "a 0.05 sine on both, the input gain at +40 dB", "input gain", 20.0f, sine (0.05f), sine (0.05f), false, -29.031f },
        { "full scale on input 1 only (the mix peaks at -6 dBFS)", nullptr, 0.0f, sine (1.0f), silent, true, -3.010f },
        { "full scale on input 2 only", nullptr, 0.0f, silent, sine (1.0f), true, -3.010f },
        { "full scale on input 1, input 2 its inversion (the mix is silent)", nullptr, 0.0f, sine (1.0f),
          [] (int i) { return -sineAt (1000.0, 1.0f, i); }, true, -3.010f },
        { "input 1 at -6 dBFS, input 2 at -12 dBFS", nullptr, 0.0f, sine (0.5f), sine (0.25f), false, -9.031f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EqAudioProcessor p;
        ASSERT_TRUE (applyLayout (p, Layout::stereoToStereo));
        neutralise (p);
        if (c.parameter != nullptr)
            setParameter (p, c.parameter, c.value);
        p.prepareToPlay (48000.0, 480);
        p.takeInputPeak();
        render (p, 9600, 480, [&] (int ch, int i) { return ch == 0 ? c.left (i) : c.right (i); });
        const float peak = p.takeInputPeak();
        EXPECT_EQ (peak >= 0.0f, c.lit) << "the lamp's peak: " << peak << " dBFS";
        EXPECT_NEAR (p.getInputLevel(), c.rmsDb, 0.01f) << "the bar";
    }

    // One input: its own samples.
    EqAudioProcessor mono;
    ASSERT_TRUE (applyLayout (mono, Layout::monoToStereo));
    neutralise (mono);
    setParameter (mono, "compressor", 0.78f);
    mono.prepareToPlay (44100.0, 441);
    mono.takeInputPeak();
    render (mono, 4410, 441, [] (int, int i) { return i == 1000 ? -1.0f : 0.5f * (float) std::sin (twoPi * 1000.0 * i / 44100.0); });
    EXPECT_GE (mono.takeInputPeak(), 0.0f) << "one full-scale sample in a tenth of a second";
}

TEST (PeakReading, TheInputPeakIsTheLoudestInputSampleSinceTheLastLook)
{
    const struct
    {
        const char* what;
        std::function<float (int, int)> input;
        float peakDb;
        float rmsDb;
    } cases[] = {
        { "a full-scale 1 kHz sine", [] (int, int i) { return sineAt (1000.0, 1.0f, i); }, 0.0f, -3.01f },
        { "a sine peaking at -0.1 dBFS", [] (int, int i) { return sineAt (1000.0, 0.98855f, i); }, -0.1f, -3.11f },
        { "one sample at 1.0 in a quiet block", [] (int, int i) { return i == 100 ? 1.0f : sineAt (220.0, 0.001f, i); },
          0.0f, -26.81f },
        { "one sample at -1.0 in a quiet block", [] (int, int i) { return i == 479 ? -1.0f : 0.0f; }, 0.0f, -26.81f },
        { "silence", [] (int, int) { return 0.0f; }, -100.0f, -100.0f },
    };
    for (const auto layout : { Layout::monoToMono, Layout::stereoToStereo })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (layoutName (layout)) + ", " + c.what);
            EqAudioProcessor p;
            ASSERT_TRUE (applyLayout (p, layout));
            neutralise (p);
            p.prepareToPlay (48000.0, 480);
            p.takeInputPeak();
            render (p, 480, 480, c.input);
            EXPECT_NEAR (p.getInputLevel(), c.rmsDb, 0.01f) << "the bar's RMS";
            const float peak = p.takeInputPeak();
            EXPECT_NEAR (peak, c.peakDb, 0.005f);
            EXPECT_EQ (peak >= 0.0f, c.peakDb >= 0.0f) << "full scale reached or not: " << peak << " dBFS";
        }
}

TEST (PeakReading, APeakIsHeldUntilItIsTakenAndEachTakeStartsAgain)
{
    // The editor looks every 10 ms; blocks of 64 frames come faster: a clip between two
    // looks must still be seen, once.
    EqAudioProcessor p;
    neutralise (p);
    p.prepareToPlay (48000.0, 64);
    p.takeInputPeak();
    p.takeOutputPeak();
    render (p, 64, 64, [] (int, int i) { return i == 10 ? 1.0f : 0.0f; });
    render (p, 640, 64, [] (int, int i) { return sineAt (220.0, 0.01f, i); });
    EXPECT_FLOAT_EQ (p.takeInputPeak(), 0.0f) << "the clip ten blocks ago";
    render (p, 64, 64, [] (int, int) { return 0.0f; });
    EXPECT_FLOAT_EQ (p.takeInputPeak(), -100.0f) << "taken once, then silence";
}

TEST (PeakReading, TheOutputPeakWatchesEveryChannelTheHostGets)
{
    // A phrase through the whole chain with a full reverb, whose right channel comes out
    // louder than the left: at +14 dB only the right one reaches full scale, and the
    // output's peak must say so.
    const auto phrase = guitarPhrase (48000.0, 0.3f);
    for (const auto layout : { Layout::monoToMono, Layout::monoToStereo, Layout::stereoToStereo })
        for (const float gainDb : { -6.0f, 14.0f })
        {
            SCOPED_TRACE (std::string (layoutName (layout)) + ", output gain " + std::to_string (gainDb));
            EqAudioProcessor p;
            ASSERT_TRUE (applyLayout (p, layout));
            neutralise (p);
            setParameter (p, "chorus mix", 0.3f);
            setParameter (p, "reverb", 1.0f);
            setParameter (p, "output gain", gainDb);
            p.prepareToPlay (48000.0, 256);
            p.takeOutputPeak();

            const auto out = render (p, 96000, 256, [&] (int, int i) { return phrase[(size_t) i]; });
            float channelPeak[2] = {};
            for (size_t c = 0; c < (size_t) p.getTotalNumOutputChannels(); ++c)
                for (float x : out[c])
                    channelPeak[c] = std::max (channelPeak[c], std::abs (x));
            const float loudest = std::max (channelPeak[0], channelPeak[1]);
            if (p.getTotalNumOutputChannels() == 2)
            {
                ASSERT_GT (channelPeak[1], channelPeak[0] * 1.2f) << "the right channel is the louder";
            }
            const float peak = p.takeOutputPeak();
            EXPECT_NEAR (peak, 20.0f * std::log10 (loudest), 1.0e-3f);
            EXPECT_EQ (peak >= 0.0f, loudest >= 1.0f) << "left " << channelPeak[0] << ", right " << channelPeak[1];
            if (gainDb > 0.0f && p.getTotalNumOutputChannels() == 2)
            {
                EXPECT_GE (peak, 0.0f) << "the right channel reached full scale";
            }
        }
}
