#pragma once

#include <cmath>

/** Coefficients of one second-order section, normalised so that a0 = 1. */
struct BiquadCoefficients
{
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;

    /** Audio-cookbook second-order high-pass (or low-pass) at w radians per sample,
        with alpha = sin w / alphaDivisor (the divisor is 2 Q). */
    static BiquadCoefficients cookbookPass (bool highPass, double w, float alphaDivisor) noexcept
    {
        const auto cosW = (float)std::cos (w);
        const float alpha = (float)std::sin (w) / alphaDivisor;
        const float n = 1.0f + alpha;
        BiquadCoefficients c;
        c.b0 = (highPass ? 1.0f + cosW : 1.0f - cosW) / (2.0f * n);
        c.b1 = highPass ? -(1.0f + cosW) / n : (1.0f - cosW) / n;
        c.b2 = c.b0;
        c.a1 = -2.0f * cosW / n;
        c.a2 = (1.0f - alpha) / n;
        return c;
    }
};

/** Direct form I state of one second-order section, for one channel. */
struct BiquadState
{
    float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;

    float process (float x, const BiquadCoefficients& c) noexcept
    {
        const float y = c.b0 * x + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    void clear() noexcept { x1 = x2 = y1 = y2 = 0.0f; }
};
