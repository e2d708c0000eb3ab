#pragma once

// Sine generation and least-squares sine fitting for physical DSP tests:
// feed a sine, fit the output at the same frequency, read gain and phase delay.

#include <cmath>
#include <cstddef>
#include <vector>

namespace zel::test
{
inline std::vector<double> makeSine (size_t n, double frequency, double sampleRate, double amplitude = 1.0)
{
    std::vector<double> x (n);
    for (size_t i = 0; i < n; ++i)
        x[i] = amplitude * std::sin (2.0 * M_PI * frequency * static_cast<double> (i) / sampleRate);
    return x;
}

struct SineFit
{
    double amplitude = 0.0;
    /** Delay of the fitted sine behind sin(2 pi f i / rate), in samples, in [0, one period). */
    double delaySamples = 0.0;

    double gainDb (double inputAmplitude = 1.0) const { return 20.0 * std::log10 (amplitude / inputAmplitude); }
};

/** Fits y[i] = A sin(w i - phi) over y[from, to) (whole periods give the exact fit). */
inline SineFit fitSine (const std::vector<double>& y, double frequency, double sampleRate, size_t from, size_t to)
{
    const double w = 2.0 * M_PI * frequency / sampleRate;
    double s = 0.0, c = 0.0;
    for (size_t i = from; i < to; ++i)
    {
        s += y[i] * std::sin (w * static_cast<double> (i));
        c += y[i] * std::cos (w * static_cast<double> (i));
    }
    const double n = static_cast<double> (to - from);
    const double a = 2.0 * s / n, b = 2.0 * c / n; // y ~ a sin + b cos = A sin(w i + theta)
    SineFit fit;
    fit.amplitude = std::hypot (a, b);
    const double period = sampleRate / frequency;
    double delay = -std::atan2 (b, a) / w;
    delay = std::fmod (delay, period);
    if (delay < 0.0)
        delay += period;
    fit.delaySamples = delay;
    return fit;
}
} // namespace zel::test
