#pragma once

// Header-only test signals and measurements for the signal-processing blocks:
// sines, guitar-like plucks, seeded noise, and level and gain read-outs.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace zel::test
{
constexpr double twoPi = 6.283185307179586476925286766559;
constexpr double pi = twoPi / 2.0;

inline std::vector<float> sine (double frequency, double sampleRate, int numSamples, float amplitude = 1.0f,
                                double phase = 0.0)
{
    std::vector<float> out ((size_t)numSamples);
    for (int i = 0; i < numSamples; ++i)
        out[(size_t)i] = amplitude * (float)std::sin (twoPi * frequency * i / sampleRate + phase);
    return out;
}

/** A guitar-like note: six harmonics falling in level (1/k), each decaying
    exponentially (higher ones faster), with a short attack. decaySeconds = 0 gives
    a steady tone of the same timbre. */
inline std::vector<float> pluck (double frequency, double sampleRate, int numSamples, float amplitude = 0.5f,
                                 double decaySeconds = 1.5)
{
    std::vector<float> out ((size_t)numSamples, 0.0f);
    const int attack = (int)(0.002 * sampleRate);
    for (int k = 1; k <= 6; ++k)
    {
        const double f = frequency * k;
        if (f >= 0.45 * sampleRate)
            break;
        const double tau = decaySeconds > 0.0 ? decaySeconds / (0.6 + 0.4 * k) : 0.0;
        for (int i = 0; i < numSamples; ++i)
        {
            const double t = i / sampleRate;
            const double env = tau > 0.0 ? std::exp (-t / tau) : 1.0;
            const double rise = i < attack ? (double)i / attack : 1.0;
            out[(size_t)i] += (float)(amplitude / k * env * rise * std::sin (twoPi * f * t + 0.3 * k));
        }
    }
    return out;
}

/** A short guitar phrase, mono: eight plucked notes of 0.5 s each over the open-string
    range (E2 A2 D3 G3 B3 E4 G3 A2), each note at `amplitude`, decaying over 0.8 s.
    With peakLinear > 0 the whole phrase is scaled so that its peak is exactly peakLinear. */
inline std::vector<float> guitarPhrase (double sampleRate, float amplitude, float peakLinear = 0.0f)
{
    const double notes[] = { 82.41, 110.0, 146.83, 196.0, 246.94, 329.63, 196.0, 110.0 };
    const int noteLength = (int) (0.5 * sampleRate);
    std::vector<float> phrase;
    for (double f : notes)
    {
        const auto note = pluck (f, sampleRate, noteLength, amplitude, 0.8);
        phrase.insert (phrase.end(), note.begin(), note.end());
    }
    if (peakLinear > 0.0f)
    {
        float p = 0.0f;
        for (float x : phrase)
            p = std::max (p, std::abs (x));
        for (auto& x : phrase)
            x *= peakLinear / p;
    }
    return phrase;
}

/** Uniform white noise in -amplitude..amplitude, seeded. */
inline std::vector<float> noise (int numSamples, float amplitude = 1.0f, std::uint32_t seed = 1)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    std::vector<float> out ((size_t)numSamples);
    for (auto& x : out)
        x = dist (rng);
    return out;
}

inline double rms (const float* x, int numSamples)
{
    double sum = 0.0;
    for (int i = 0; i < numSamples; ++i)
        sum += (double)x[i] * x[i];
    return numSamples > 0 ? std::sqrt (sum / numSamples) : 0.0;
}

inline double rms (const std::vector<float>& x, int start = 0, int count = -1)
{
    if (count < 0)
        count = (int)x.size() - start;
    return rms (x.data() + start, count);
}

inline double rms (const std::vector<double>& x)
{
    double sum = 0.0;
    for (double v : x)
        sum += v * v;
    return x.empty() ? 0.0 : std::sqrt (sum / (double) x.size());
}

inline double toDb (double linear)
{
    return 20.0 * std::log10 (std::max (linear, 1.0e-30));
}

/** Gain in dB of a per-sample process at one frequency: a sine runs for settleSeconds,
    then the output's component at that frequency is measured over whole periods. */
inline double gainAtDb (const std::function<float (float)>& process, double frequency, double sampleRate,
                        double settleSeconds = 0.5)
{
    const int settle = (int)(settleSeconds * sampleRate);
    const int periods = std::max (20, (int)std::ceil (0.25 * frequency));
    const int measure = (int)std::lround (periods * sampleRate / frequency);
    double c = 0.0, s = 0.0;
    const double amplitude = 0.25;
    for (int i = 0; i < settle + measure; ++i)
    {
        const double w = twoPi * frequency * i / sampleRate;
        const float y = process ((float)(amplitude * std::sin (w)));
        if (i >= settle)
        {
            c += y * std::cos (w);
            s += y * std::sin (w);
        }
    }
    const double measured = 2.0 / measure * std::sqrt (c * c + s * s);
    return toDb (measured / amplitude);
}

/** Index of the first sample at or after `from` whose magnitude exceeds threshold, or -1. */
inline int firstAbove (const std::vector<float>& x, float threshold, int from = 1)
{
    for (int i = from; i < (int)x.size(); ++i)
        if (std::abs (x[(size_t)i]) > threshold)
            return i;
    return -1;
}

inline bool allFinite (const float* x, int numSamples)
{
    for (int i = 0; i < numSamples; ++i)
        if (!std::isfinite (x[i]))
            return false;
    return true;
}

inline float peak (const float* x, int numSamples)
{
    float p = 0.0f;
    for (int i = 0; i < numSamples; ++i)
        p = std::max (p, std::abs (x[i]));
    return p;
}
/** Two plucked notes ringing over each other (110 Hz and, 0.3 s later in each second,
    330 Hz), one second long and repeating, louder than a normal guitar so models drive. */
inline std::function<float (int, int)> ringingPluckPhrase (double sampleRate)
{
    auto notes = std::make_shared<std::vector<float>> (pluck (110.0, sampleRate, (int) sampleRate, 0.6f, 0.8));
    auto high = pluck (330.0, sampleRate, (int) sampleRate, 0.4f, 0.5);
    for (size_t i = 0; i < notes->size(); ++i)
        (*notes)[i] += high[(i + (size_t) (0.3 * sampleRate)) % high.size()];
    return [notes] (int, int i) { return (*notes)[(size_t) i % notes->size()]; };
}
} // namespace zel::test
