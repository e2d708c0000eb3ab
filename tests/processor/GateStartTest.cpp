// A new instance must not swallow the start of a take: with the noise gate on, a loud
// note played from the very first block is heard within 10 ms, at any threshold.

#include "support/JuceEnvironment.h"
#include "support/ProcessorHarness.h"
#include "support/StateFiles.h"
#include "support/ToneSignals.h"

#include <gtest/gtest.h>

#include <functional>

using namespace zel::test;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 256;
constexpr int tenMs = 480;

struct GateStartCase
{
    const char* what;
    /** Applied before prepareToPlay. */
    std::function<void (EqAudioProcessor&)> beforePrepare;
    /** Applied after prepareToPlay, before the first block. */
    std::function<void (EqAudioProcessor&)> afterPrepare;
};

/** Restores the instance's own state with the gate threshold changed, as a host restores a project. */
void restoreGate (EqAudioProcessor& p, float thresholdDb)
{
    namespace sf = state_files;
    sf::restore (p, sf::withValue (sf::savedTree (p), "noise gate", thresholdDb));
}

/** Output of a fresh instance (first factory preset) for a loud note that starts with the
    first block; `gateOff` renders the same instance with the gate switched off. */
std::vector<float> render (const GateStartCase& c, bool gateOff)
{
    auto p = std::make_unique<EqAudioProcessor>();
    if (c.beforePrepare)
        c.beforePrepare (*p);
    p->prepareToPlay (rate, blockSize);
    if (c.afterPrepare)
        c.afterPrepare (*p);
    if (gateOff)
        setParameter (*p, "noise gate", -100.0f);
    const auto note = sine (196.0, rate, 12 * tenMs, 0.5f);
    return zel::test::render (*p, (int) note.size(), blockSize, [&] (int, int i) { return note[(size_t) i]; })[0];
}
} // namespace

TEST (GateStart, ALoudNoteFromTheFirstBlockPassesWithinTenMilliseconds)
{
    {
        EqAudioProcessor p;
        ASSERT_GE (p.apvts.getRawParameterValue ("noise gate")->load(), -99.9f) << "the first preset has the gate on";
    }

    const GateStartCase cases[] = {
        { "the first preset's threshold", {}, {} },
        { "the lowest threshold that is on, -99.9 dB", [] (EqAudioProcessor& p) { setParameter (p, "noise gate", -99.9f); }, {} },
        { "the highest threshold, 0 dB, with +20 dB input gain",
          [] (EqAudioProcessor& p)
          {
              setParameter (p, "noise gate", 0.0f);
              setParameter (p, "input gain", 20.0f);
          },
          {} },
        { "-99.9 dB restored from a state after prepareToPlay", {}, [] (EqAudioProcessor& p) { restoreGate (p, -99.9f); } },
        { "0 dB restored from a state after prepareToPlay, +20 dB input gain", {},
          [] (EqAudioProcessor& p)
          {
              setParameter (p, "input gain", 20.0f);
              restoreGate (p, 0.0f);
          } },
    };

    for (const auto& c : cases)
    {
        const auto gated = render (c, false);
        const auto open = render (c, true);
        // From 10 ms on the gate is open: the level matches the ungated instance. The
        // first few milliseconds the gate took to open still ring in the cabinet and
        // reverb, hence the small allowance.
        const double gatedDb = toDb (rms (gated, tenMs, 3 * tenMs));
        const double openDb = toDb (rms (open, tenMs, 3 * tenMs));
        EXPECT_GT (openDb, -40.0) << c.what << ": the note is heard without the gate";
        EXPECT_NEAR (gatedDb, openDb, 1.0) << c.what;
        // Later the two are the same signal.
        EXPECT_NEAR (toDb (rms (gated, 8 * tenMs, 4 * tenMs)), toDb (rms (open, 8 * tenMs, 4 * tenMs)), 0.1) << c.what;
    }
}
