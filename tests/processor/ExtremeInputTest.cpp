// Whatever finite or non-finite samples a host hands in, the output stays finite, in
// the same block and afterwards (no stage keeps a poisoned state).

#include "support/JuceEnvironment.h"
#include "support/ProcessorHarness.h"
#include "support/ToneSignals.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>

using namespace zel::test;

namespace
{
// One hostile input: a label for failure messages and the sample function handed to render, taking
// a channel index and a frame index.
struct InputCase
{
    const char* what;
    std::function<float (int channel, int frame)> sample;
};

// One processor configuration: a label and a function run on the processor after its layout is
// applied and before prepareToPlay.
struct SettingsCase
{
    const char* what;
    std::function<void (EqAudioProcessor&)> apply;
};

// Sets input and output gain, both EQ bands and every listed effect amount to the values given,
// and the gate threshold to -99.9.
void everythingAtTheTop (EqAudioProcessor& p)
{
    setParameter (p, "input gain", 20.0f);
    setParameter (p, "output gain", 24.0f);
    setParameter (p, "compressor", 1.0f);
    setParameter (p, "chorus mix", 1.0f);
    setParameter (p, "delay mix", 1.0f);
    setParameter (p, "reverb", 1.0f);
    setParameter (p, "eq1", 6.0f);
    setParameter (p, "eq2", 6.0f);
    setParameter (p, "noise gate", -99.9f);
}
} // namespace

TEST (ExtremeInput, HugeAndNonFiniteSamplesGiveFiniteOutputInTheSameBlockAndAfter)
{
    const InputCase inputs[] = {
        { "+FLT_MAX", [] (int, int) { return FLT_MAX; } },
        { "-FLT_MAX", [] (int, int) { return -FLT_MAX; } },
        { "alternating +-FLT_MAX", [] (int, int i) { return i % 2 == 0 ? FLT_MAX : -FLT_MAX; } },
        { "alternating +-1e30", [] (int, int i) { return i % 2 == 0 ? 1.0e30f : -1.0e30f; } },
        { "one +FLT_MAX spike per block in a quiet tone",
          [] (int, int i) { return i % 256 == 17 ? FLT_MAX : 0.01f * (float) std::sin (0.05 * i); } },
        { "channels of opposite sign, 1e20", [] (int c, int) { return c == 0 ? 1.0e20f : -1.0e20f; } },
        { "NaN and infinity mixed with 1e38",
          [] (int, int i)
          {
              // The frame index cycles through the three values, so frames 0, 1 and 2 get NaN,
              // infinity and 1e38, and frame 3 starts over with NaN.
              switch (i % 3)
              {
                  case 0: return std::numeric_limits<float>::quiet_NaN();
                  case 1: return std::numeric_limits<float>::infinity();
                  default: return 1.0e38f;
              }
          } },
    };
    const SettingsCase settings[] = {
        { "the first factory preset", [] (EqAudioProcessor&) {} },
        { "every gain and effect at the top", everythingAtTheTop },
        { "no cabinet, gate off", [] (EqAudioProcessor& p)
          {
              neutralise (p);
              setParameter (p, "input gain", 20.0f);
              setParameter (p, "output gain", 24.0f);
          } },
    };
    // Serves as the maximum block size given to prepareToPlay and as the block length render uses,
    // so no rendered block exceeds what the processor was prepared for.
    constexpr int blockSize = 256;

    // One instance per setting and layout meets every input in turn, as a host's would.
    for (const auto& s : settings)
        for (const auto layout : { Layout::stereoToStereo, Layout::monoToMono })
        {
            // A new instance for each setting and layout keeps combinations apart, while the
            // inputs within one combination share all processor state.
            EqAudioProcessor p;
            ASSERT_TRUE (applyLayout (p, layout));
            s.apply (p);
            p.prepareToPlay (48000.0, blockSize);

            for (const auto& in : inputs)
            {
                // Four blocks of the hostile input, then a normal note.
                const auto hostile = render (p, 4 * blockSize, blockSize, in.sample);
                // Recovery signal: 40 blocks (10240 frames, about 0.21 s at 48 kHz) of a
                // 0.2-amplitude sine advancing 0.03 rad per frame, which is about 229 Hz.
                const auto after = render (p, 40 * blockSize, blockSize,
                                           [] (int, int i) { return 0.2f * (float) std::sin (0.03 * i); });
                const auto where = std::string (in.what) + ", " + s.what + ", " + layoutName (layout);
                // Both renders come from the same processor and layout, so one channel index
                // serves both results.
                for (size_t c = 0; c < hostile.size(); ++c)
                {
                    EXPECT_TRUE (allFinite (hostile[c].data(), (int) hostile[c].size())) << where << ", channel " << c;
                    EXPECT_TRUE (allFinite (after[c].data(), (int) after[c].size())) << "after " << where << ", channel " << c;
                }
            }
        }
}
