// The gate's reduction is never deeper than the deepest reduction of its present
// settings: a gate prepared or closed under other settings opens within the open time
// of the present ones.

#include "dsp/NoiseGate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using dsp::noise_gate::Gain;
using dsp::noise_gate::Trigger;

namespace
{
constexpr double rate = 48000.0;

void gateSettings (Trigger& t, double thresholdDb)
{
    dsp::noise_gate::useChainSettings (t, thresholdDb, rate);
}

/** Frames until the reduction reaches 0 for a constant input far above every threshold
    (its power, +30 dB, is at the level estimate's ceiling at once), or -1 within a second. */
long framesToOpen (Trigger& t)
{
    std::vector<double> loud (256, 40.0);
    for (long start = 0; start < 48000; start += 256)
    {
        double* in[1] = { loud.data() };
        t.process (in, 1, loud.size());
        const auto& row = t.getGainReductions()[0];
        for (size_t i = 0; i < row.size(); ++i)
            if (row[i] == 0.0)
                return start + (long) i;
    }
    return -1;
}
} // namespace

TEST (GateThresholdChange, AGateClosedUnderOtherSettingsOpensWithinTheOpenTimeOfThePresentOnes)
{
    struct Case
    {
        const char* what;
        double closedUnder; // threshold the gate was prepared and closed with; NAN: the trigger's defaults
        double now;
    };
    const Case cases[] = {
        { "prepared with the trigger's defaults, now -72.4 dB", NAN, -72.4 },
        { "prepared with the trigger's defaults, now -99.9 dB", NAN, -99.9 },
        { "prepared with the trigger's defaults, now 0 dB", NAN, 0.0 },
        { "closed at 0 dB, now -99.9 dB", 0.0, -99.9 },
        { "closed at -20 dB, now -72.4 dB", -20.0, -72.4 },
    };
    // The open time (5 ms) plus the few halving steps at the end.
    const long limit = (long) (0.005 * rate) + 60;

    for (const auto& c : cases)
    {
        Trigger t;
        Gain g;
        t.addListener (&g);
        if (! std::isnan (c.closedUnder))
            gateSettings (t, c.closedUnder);
        t.prepare (1, 8192);
        if (! std::isnan (c.closedUnder))
        {
            std::vector<double> silence (4800, 0.0);
            double* in[1] = { silence.data() };
            t.process (in, 1, silence.size());
            ASSERT_DOUBLE_EQ (t.getCurrentReduction (0), t.getMaxReduction()) << c.what << ": closed";
        }

        gateSettings (t, c.now);
        const long frames = framesToOpen (t);
        EXPECT_GE (frames, 0) << c.what << ": never opened";
        EXPECT_LE (frames, limit) << c.what;
    }
}
