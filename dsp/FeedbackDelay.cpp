/*
 * A tempo-synced feedback echo. mapDelayMix turns one "delay mix" value and the tempo into a note
 * length, mix, feedback and delay time, and processTempoDelay applies them to one or two
 * FeedbackDelay lines. Each line reads its ring, filters the repeat through a one-pole high-pass
 * and then a low-pass, mixes it into the output and writes input plus feedback back. prepare,
 * which the constructor runs, must size the buffer and set the coefficients before process.
 */
#include "dsp/FeedbackDelay.h"

#include <algorithm>
#include <cmath>

namespace
{
bool usableRate (double rate) noexcept
{
    return std::isfinite (rate) && rate > 0.0;
}

int lineLengthFor (double rate) noexcept
{
    // Three seconds of samples, capped at 1e9 so the int conversion stays in range, and at least
    // 1; 48000 Hz gives 144000.
    return std::max (1, (int)std::min (3.0 * rate, 1.0e9));
}
} // namespace

FeedbackDelay::FeedbackDelay (double rate)
{
    // An unusable rate falls back to 48000 Hz, so the line always has a buffer.
    prepare (usableRate (rate) ? rate : 48000.0);
}

void FeedbackDelay::prepare (double rate)
{
    if (!usableRate (rate))
        return;
    sampleRate = rate;
    length = lineLengthFor (rate);
    buffer.assign ((size_t)length, 0.0f);
    setCoefficients();
    reset();
}

void FeedbackDelay::setCoefficients() noexcept
{
    // High-pass y = c·(x - x1) + c·y1; at 48000 Hz c ≈ 0.9806.
    const auto c = (float)std::exp (-942.47784 / sampleRate);
    hpB0 = c;
    hpB1 = -c;
    hpA1 = -c;
    // Low-pass y = (1 - p)·x + p·y1; at 48000 Hz p ≈ 0.520.
    const auto p = (float)std::exp (-31415.928 / sampleRate);
    lpB0 = 1.0f - p;
    lpB1 = 0.0f;
    lpA1 = -p;
}

void FeedbackDelay::reset() noexcept
{
    // The buffer is not cleared; resetting filled makes every stale position read as silence.
    readIndex = writeIndex = 0;
    filled = 0;
    hpX1 = hpY1 = lpX1 = lpY1 = 0.0f;
}

void FeedbackDelay::process (float* samples, int numSamples, int delaySamples, float mix) noexcept
{
    if (samples == nullptr || numSamples <= 0 || length <= 0)
        return;

    // The line acts as a ring of exactly delaySamples samples inside the buffer.
    const int ringLength = std::clamp (delaySamples, 1, length);
    // A delay shortened between blocks would leave the indices past the ring; a read index of 900
    // with a ring of 480 becomes 420.
    readIndex %= ringLength;
    writeIndex %= ringLength;
    const float dryGain = 1.0f - mix;
    const float wetGain = level * mix;
    bool overflow = false;

    for (int i = 0; i < numSamples; ++i)
    {
        const float x = samples[i];
        // Both indices move together and the read comes before the write at the same position, so
        // the echo is exactly ringLength samples late.
        const float r = readIndex < filled ? buffer[(size_t)readIndex] : 0.0f;
        const float h = hpB0 * r + hpB1 * hpX1 - hpA1 * hpY1;
        hpX1 = r;
        hpY1 = h;
        const float e = lpB0 * h + lpB1 * lpX1 - lpA1 * lpY1;
        lpX1 = h;
        lpY1 = e;
        samples[i] = e * wetGain + x * dryGain;
        const float written = e * feedback + x;
        buffer[(size_t)writeIndex] = written;
        filled = writeIndex == filled ? filled + 1 : filled;
        // Written as a negated comparison so NaN also counts as overflow.
        overflow = overflow || !(std::abs (written) <= maxMagnitude);
        readIndex = readIndex + 1 == ringLength ? 0 : readIndex + 1;
        writeIndex = writeIndex + 1 == ringLength ? 0 : writeIndex + 1;
    }

    // A sample beyond any playing level, or one that is not a number, would circulate in
    // the line for as long as the feedback lets it: the line starts again empty.
    if (overflow || !std::isfinite (hpY1) || !std::isfinite (lpY1))
        reset();
}

double tempoForDelay (bool isStandalone, bool hostHasTempo, double hostBpm) noexcept
{
    if (isStandalone)
        return 80.0;
    return hostHasTempo ? hostBpm : 120.0;
}

bool mapDelayMix (float delayMix, double tempoBpm, double sampleRate, int maxDelaySamples,
                  TempoDelaySettings& settings) noexcept
{
    // The negated comparison also rejects a NaN delayMix.
    if (!(delayMix > 0.001f) || !std::isfinite (tempoBpm) || tempoBpm <= 0.0 || !usableRate (sampleRate))
        return false;

    const float d = std::min (delayMix, 1.0f);
    const double beat = 60.0 / tempoBpm * sampleRate;

    // d = 0.5 gives half a beat, mix 0.3 and feedback 0.4; at 120 BPM and 48000 Hz a beat is 24000
    // samples, so the delay is 12000.
    settings.noteBeats = d <= 0.2f ? 0.125 : d <= 0.4f ? 0.25 : d <= 0.6f ? 0.5 : d <= 0.8f ? 0.75 : 1.5;
    settings.mix = d <= 0.2f ? 0.9f * d : d <= 0.5f ? 0.4f * d + 0.1f : 0.2f * d + 0.2f;
    settings.feedback = d <= 0.25f  ? 0.8f * d
                        : d <= 0.6f ? 0.5714286f * d + 0.057142857f
                        : d <= 0.8f ? d - 0.2f
                                    : 0.75f * d;

    // Very slow tempos would ask for more than the line holds.
    const double samples = std::floor (beat * settings.noteBeats);
    const double top = (double)std::max (1, maxDelaySamples);
    settings.delaySamples = (int)std::clamp (samples, 1.0, top);
    return true;
}

bool processTempoDelay (FeedbackDelay& line0, FeedbackDelay& line1, float* channel0, float* channel1, int numSamples,
                        float delayMix, double tempoBpm, TempoDelaySettings& settings) noexcept
{
    if (!mapDelayMix (delayMix, tempoBpm, line0.getSampleRate(), line0.getLength(), settings))
        return false;

    line0.feedback = settings.feedback;
    line0.process (channel0, numSamples, settings.delaySamples, settings.mix);
    if (channel1 != nullptr)
    {
        line1.feedback = line0.feedback;
        line1.process (channel1, numSamples, settings.delaySamples, settings.mix);
    }
    return true;
}
