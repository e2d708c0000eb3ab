#include "dsp/ChorusEffect.h"
#include "dsp/SameBits.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double twoPi = 6.283185307179586;

constexpr ChorusEffect::Settings table[5] = {
    {0.8f, 2.0f, 80.0f, 10000.0f},  // 0
    {1.2f, 4.0f, 200.0f, 12000.0f}, // 0.25
    {0.3f, 3.5f, 150.0f, 8000.0f},  // 0.5
    {0.2f, 10.0f, 100.0f, 5000.0f}, // 0.75
    {0.05f, 20.0f, 50.0f, 3000.0f}, // 1
};

/** Corners stay below 0.45 x rate so the wet-path filters remain stable at low host rates. */
float usableCorner (float hz, float sampleRate) noexcept
{
    return std::min (std::max (hz, 1.0f), 0.45f * sampleRate);
}
} // namespace

ChorusEffect::Settings ChorusEffect::settingsFor (float amount) noexcept
{
    const float a = amount >= 0.0f ? std::min (amount, 1.0f) : 0.0f;
    const float p = a * 4.0f;
    const int i = std::min ((int)p, 4);
    const float f = i == 4 ? 0.0f : p - (float)i;
    const auto& lo = table[i];
    const auto& hi = table[std::min (i + 1, 4)];
    return {lo.rateHz + (hi.rateHz - lo.rateHz) * f, lo.depthMs + (hi.depthMs - lo.depthMs) * f,
            lo.highPassHz + (hi.highPassHz - lo.highPassHz) * f, lo.lowPassHz + (hi.lowPassHz - lo.lowPassHz) * f};
}

float ChorusEffect::wetTargetFor (float c) noexcept
{
    return c <= 0.5f ? 0.8f * c : 0.4f * c + 0.2f;
}

void ChorusEffect::setAmount (float amount) noexcept
{
    const auto s = settingsFor (amount);
    rateHz = s.rateHz;
    depthMs = s.depthMs;
    highPassHz = s.highPassHz;
    lowPassHz = s.lowPassHz;
    baseDelayMs = 5.0f;
}

void ChorusEffect::prepare (double newSampleRate)
{
    if (!std::isfinite (newSampleRate) || newSampleRate <= 0.0)
        return;
    sampleRate = newSampleRate;
    writeIndex = 0;
    phase = 0.0f;
    const auto length = (size_t)std::ceil (0.03 * sampleRate) + 1;
    delayLeft.assign (length, 0.0f);
    delayRight.assign (length, 0.0f);
    cornerCountdown = 0;
    clearFilters();
    snap();
    // As after creation: the lines are empty already, so no reset or warm-up is pending.
    mix = 0.0f;
    needsReset = false;
    warmupCount = noWarmup;
}

void ChorusEffect::makeHighPass (Biquad& filter, float frequency, float rate) noexcept
{
    filter.coeffs = BiquadCoefficients::cookbookPass (true, twoPi * usableCorner (frequency, rate) / rate, 1.414f);
}

void ChorusEffect::makeLowPass (Biquad& filter, float frequency, float rate) noexcept
{
    filter.coeffs = BiquadCoefficients::cookbookPass (false, twoPi * usableCorner (frequency, rate) / rate, 1.414f);
}

void ChorusEffect::updateFilters() noexcept
{
    if (sampleRate <= 0.0)
        return;
    const auto rate = (float)sampleRate;
    makeHighPass (highPassLeft, (float)smoothedHighPassHz, rate);
    makeHighPass (highPassRight, (float)smoothedHighPassHz, rate);
    makeLowPass (lowPassLeft, (float)smoothedLowPassHz, rate);
    makeLowPass (lowPassRight, (float)smoothedLowPassHz, rate);
}

void ChorusEffect::clearFilters() noexcept
{
    highPassLeft.state.clear();
    lowPassLeft.state.clear();
    highPassRight.state.clear();
    lowPassRight.state.clear();
}

void ChorusEffect::snap() noexcept
{
    smoothedDepthMs = depthMs;
    smoothedHighPassHz = highPassHz;
    smoothedLowPassHz = lowPassHz;
    updateFilters();
}

void ChorusEffect::process (float* left, float* right, int n, float wetLevel) noexcept
{
    if (n <= 0)
        return;
    // The wet level moves linearly from the last block's end value to this one's.
    const float start = mix;
    const float step = (wetLevel - start) / (float)n;
    run (left, right, n, [start, step, n, wetLevel] (int i) noexcept
         { return i + 1 == n ? wetLevel : start + step * (float)(i + 1); });
}

void ChorusEffect::processWithWetLevels (float* left, float* right, int n, const float* wetLevels) noexcept
{
    if (n <= 0 || wetLevels == nullptr)
        return;
    run (left, right, n, [wetLevels] (int i) noexcept { return wetLevels[i]; });
}

template <typename WetAt>
void ChorusEffect::run (float* left, float* right, int n, WetAt wetAt) noexcept
{
    const int L = (int)delayLeft.size();
    if (n <= 0 || left == nullptr || L < 2 || sampleRate <= 0.0)
        return;

    if (needsReset)
    {
        std::fill (delayLeft.begin(), delayLeft.end(), 0.0f);
        std::fill (delayRight.begin(), delayRight.end(), 0.0f);
        clearFilters();
        snap();
        mix = 0.0f;
        warmupCount = 0;
        cornerCountdown = 0;
        needsReset = false;
    }

    // The corners glide towards their targets (0.1 s time constant) in steps on a fixed
    // grid of samples, so where a block ends never changes the filters.
    const double g = 1.0 - std::exp (-(double)cornerUpdateInterval / (sampleRate * 0.1));
    auto glide = [g] (double& value, float target) noexcept
    {
        if (value == (double)target)
            return false;
        value += g * ((double)target - value);
        if (std::abs ((double)target - value) < 0.001)
            value = target;
        return true;
    };

    const double k = 1.0 - std::exp (-1.0 / (sampleRate * 0.1));
    const auto phaseStep = (float)(twoPi * rateHz / sampleRate);
    const int warmupLength = (int)(sampleRate * 0.02);
    const double samplesPerMs = sampleRate / 1000.0;
    const double longestDelay = (double)L - 2.0; // keeps both taps inside the line

    auto readTap = [L] (const std::vector<float>& line, int writePos, double delay) noexcept
    {
        double position = (double)writePos - delay;
        while (position < 0.0)
            position += L;
        int i0 = (int)position; // 0 .. L (L only when a tiny negative position rounded up)
        if (i0 >= L)
            i0 -= L;
        const int i1 = i0 + 1 < L ? i0 + 1 : 0;
        const auto t = (float)(position - std::floor (position));
        return (1.0f - t) * line[(size_t)i0] + t * line[(size_t)i1];
    };

    // Both channels holding the same samples and the same filter states (a mono chain copied
    // to both outputs) filter to the same wet signal: the right one takes the left one's.
    const bool twins = right != nullptr && dsp::sameBits (left, right, (size_t)n) &&
                       dsp::sameBits (&highPassLeft, &highPassRight) && dsp::sameBits (&lowPassLeft, &lowPassRight);

    float m = mix;
    for (int i = 0; i < n; ++i)
    {
        if (--cornerCountdown < 0)
        {
            cornerCountdown = cornerUpdateInterval - 1;
            const bool highPassMoved = glide (smoothedHighPassHz, highPassHz);
            if (glide (smoothedLowPassHz, lowPassHz) || highPassMoved)
                updateFilters();
        }

        const float xl = left[i];
        const float xr = right != nullptr ? right[i] : xl;

        // Band-limited wet path
        const float fl = lowPassLeft.process (highPassLeft.process (xl));
        const float fr = twins ? fl : lowPassRight.process (highPassRight.process (xr));

        smoothedDepthMs += k * ((double)depthMs - smoothedDepthMs);
        if (std::abs ((double)depthMs - smoothedDepthMs) < 1.0e-6)
            smoothedDepthMs = depthMs;
        const double D = smoothedDepthMs;
        m = wetAt (i);

        // Opposite-phase delays between 5 and 5 + D ms (the right line's sine, half a turn
        // later, is the left one's negated).
        const double sine = std::sin ((double)phase);
        const double delayL = std::min (longestDelay, (D * (1.0 + sine) * 0.5 + baseDelayMs) * samplesPerMs);
        const double delayR = std::min (longestDelay, (0.5 * (1.0 - sine) * D + baseDelayMs) * samplesPerMs);

        const float tapLeft = readTap (delayLeft, writeIndex, delayL);
        const float tapRight = readTap (delayRight, writeIndex, delayR);

        delayLeft[(size_t)writeIndex] = fl;
        delayRight[(size_t)writeIndex] = fr;
        writeIndex = writeIndex + 1 < L ? writeIndex + 1 : 0;

        // Warm-up: silent for one line length after a reset, then a 20 ms fade-in.
        float u = 1.0f;
        if (warmupCount < warmupLength + L)
        {
            u = warmupLength > 0 ? std::clamp ((float)(warmupCount - L) / (float)warmupLength, 0.0f, 1.0f)
                                 : (warmupCount >= L ? 1.0f : 0.0f);
            ++warmupCount;
        }

        const float w = u * m;
        left[i] = w * tapLeft + xl * (1.0f - w);
        if (right != nullptr)
            right[i] = xr * (1.0f - w) + w * tapRight;

        phase += phaseStep;
        if (phase > (float)twoPi)
            phase -= (float)twoPi;
    }

    mix = m;
    if (twins)
    {
        highPassRight.state = highPassLeft.state;
        lowPassRight.state = lowPassLeft.state;
    }

    // A non-finite input must not circulate in the wet filters forever.
    if (!std::isfinite (lowPassLeft.state.y1) || !std::isfinite (lowPassRight.state.y1) ||
        !std::isfinite (highPassLeft.state.y1) || !std::isfinite (highPassRight.state.y1))
        clearFilters();
}
