// The equaliser's block path (one filter after the other over a block while the tone
// controls stand still, and always for the fixed voicing) must give exactly what the
// sample-by-sample path gives: same filters, same arithmetic, only another loop order.

#include "dsp/Equaliser.h"
#include "support/ToneSignals.h"

#include <gtest/gtest.h>

using namespace zel::test;

namespace
{
using Ramp = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

/** The sample-by-sample reference: the ramps step per frame, every filter per sample. */
void referenceBlock (Equaliser& eq, float* const* ch, int numChannels, int n, Ramp& r1, Ramp& r2)
{
    for (int i = 0; i < n; ++i)
    {
        eq.applyToneControls (r1.getNextValue(), r2.getNextValue());
        for (int c = 0; c < numChannels; ++c)
            ch[c][i] = eq.processToneControls (ch[c][i], c);
    }
}

void referenceVoicing (Equaliser& eq, float* const* ch, int numChannels, int n)
{
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < n; ++i)
            ch[c][i] = eq.processVoicing (ch[c][i], c);
}
} // namespace

TEST (EqualiserBlockPath, GivesExactlyTheSampleBySampleOutputWithSteadyAndMovingControls)
{
    const struct
    {
        double rate;
        int block;
        float eq1, eq2; // targets set after the first second
    } cases[] = { { 48000.0, 128, 4.0f, -3.0f }, { 44100.0, 37, -6.0f, 6.0f }, { 8000.0, 1024, 2.5f, 0.0f },
                  { 192000.0, 1, 0.0f, -5.5f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.rate) + " Hz, blocks of " + std::to_string (c.block));
        Equaliser blockEq, sampleEq;
        blockEq.prepare (c.rate);
        sampleEq.prepare (c.rate);
        Ramp a1, a2, b1, b2;
        for (auto* r : { &a1, &a2, &b1, &b2 })
        {
            r->reset ((int) (0.2 * c.rate));
            r->setCurrentAndTargetValue (1.0f);
        }

        const int total = (int) (2.0 * c.rate);
        auto left = pluck (110.0, c.rate, total, 0.5f), right = pluck (165.0, c.rate, total, 0.4f);
        auto refLeft = left, refRight = right;
        for (int start = 0; start < total; start += c.block)
        {
            const int n = std::min (c.block, total - start);
            if (start >= (int) c.rate && start - c.block < (int) c.rate) // a move in the middle
                for (auto* r : { &a1, &b1 })
                    r->setTargetValue (c.eq1);
            if (start >= (int) c.rate && start - c.block < (int) c.rate)
                for (auto* r : { &a2, &b2 })
                    r->setTargetValue (c.eq2);

            float* blockCh[2] = { left.data() + start, right.data() + start };
            float* refCh[2] = { refLeft.data() + start, refRight.data() + start };
            blockEq.processToneControls (blockCh, 2, n, a1, a2);
            blockEq.processVoicing (blockCh, 2, n);
            referenceBlock (sampleEq, refCh, 2, n, b1, b2);
            referenceVoicing (sampleEq, refCh, 2, n);
        }

        double energy = 0.0;
        for (int i = 0; i < total; ++i)
        {
            ASSERT_EQ (left[(size_t) i], refLeft[(size_t) i]) << "left, frame " << i;
            ASSERT_EQ (right[(size_t) i], refRight[(size_t) i]) << "right, frame " << i;
            energy += (double) left[(size_t) i] * left[(size_t) i];
        }
        EXPECT_GT (energy, 1.0) << "the signal passes";
    }
}
