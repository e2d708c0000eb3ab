/*
 * Makes float test signals (sines with a chosen amplitude and phase, and uniform noise that
 * repeats exactly for the same seed) and measures them: RMS over a pointer or over any container
 * with data() and size(), summed in double, and a gain in decibels.
 */
#pragma once

// Shared test-signal generators and measurements.

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace zel::test
{
inline constexpr double pi = 3.14159265358979323846;

// Sample i is amplitude * sin(2 pi f i / rate + phase); 1 kHz at 48 kHz, say, repeats every 48
// samples.
inline std::vector<float> sine (double frequency, double sampleRate, int frames, double amplitude = 0.5, double phase = 0.0)
{
    std::vector<float> out ((size_t) frames);
    for (int i = 0; i < frames; ++i)
        out[(size_t) i] = (float) (amplitude * std::sin (2.0 * pi * frequency * i / sampleRate + phase));
    return out;
}

inline std::vector<float> whiteNoise (int frames, double amplitude, std::uint32_t seed = 1)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> out ((size_t) frames);
    for (auto& x : out)
        x = (float) amplitude * dist (rng);
    return out;
}

template <typename T>
double rms (const T* data, int frames)
{
    // Zero or negative frame counts give 0 instead of dividing by zero.
    if (frames <= 0)
        return 0.0;
    double sum = 0.0;
    for (int i = 0; i < frames; ++i)
        sum += (double) data[i] * (double) data[i];
    return std::sqrt (sum / frames);
}

template <typename Container>
double rms (const Container& c)
{
    return rms (c.data(), (int) c.size());
}

// A gain of 0.5 gives about -6.02 dB; a gain of 0 gives minus infinity.
inline double toDb (double gain) { return 20.0 * std::log10 (gain); }
} // namespace zel::test
