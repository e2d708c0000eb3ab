#include "dsp/CompressorStage.h"

#include <algorithm>
#include <cmath>

namespace
{
/** 10^(dB / 20), taken as silence at -100 dB and below. */
float gainFromDb (float db) noexcept
{
    return db <= -100.0f ? 0.0f : std::pow (10.0f, db * 0.05f);
}
} // namespace

void CompressorStage::prepare (double newSampleRate, int channels)
{
    if (std::isfinite (newSampleRate) && newSampleRate > 0.0)
        sampleRate = newSampleRate;
    numChannels = std::max (1, channels);
    envelopes.assign ((size_t)numChannels, 0.0f);
    toneStates.assign ((size_t)numChannels, 0.0f);
    reset();
    setAmount (amount);
}

void CompressorStage::reset() noexcept
{
    // Storage is sized by prepare only, so a reset on the audio thread never allocates.
    std::fill (envelopes.begin(), envelopes.end(), 0.0f);
    std::fill (toneStates.begin(), toneStates.end(), 0.0f);
    inputPower = outputPower = 0.0f;
    autoGain = 1.0f;
}

void CompressorStage::setAmount (float newAmount) noexcept
{
    const float a = std::isfinite (newAmount) ? juce::jlimit (0.0f, 1.0f, newAmount) : 0.0f;
    ratio = 3.0f;
    attackMs = 25.0f;
    amount = a;
    releaseMs = 90.0f + 130.0f * a;
    mix = 0.55f + 0.27f * a;
    kneeDb = 4.0f + 8.0f * a;
    thresholdDb = -10.0f - 18.0f * a;

    attackCoeff = (float)std::exp (-1.0 / (sampleRate * 0.025));
    releaseCoeff = (float)std::exp (-1.0 / ((double)releaseMs * 0.001 * sampleRate));

    if (a < 0.25f)
        highTrimDb = -0.8f * a;
    else if (a < 0.5f)
        highTrimDb = -0.2f - 1.2f * (a - 0.25f);
    else if (a < 0.75f)
        highTrimDb = -0.5f - 1.2f * (a - 0.5f);
    else
        highTrimDb = -0.8f - 1.6f * (a - 0.75f);

    toneCoeff = juce::jlimit (0.0f, 0.9999f, (float)std::exp (-32672.564 / sampleRate));
    powerCoeff = (float)std::exp (-1.0 / (sampleRate * 0.3));
    autoGainCoeff = (float)std::exp (-1.0 / (sampleRate * 0.15));
}

void CompressorStage::processStage (float compressorValue, bool& active, juce::AudioBuffer<float>& buffer) noexcept
{
    const float a = compressorValue >= 0.0f ? std::min (compressorValue, 1.0f) : 0.0f; // NaN -> off
    if (a > 0.001f)
    {
        if (!active)
            reset();
        active = true;
        setAmount (a);
        process (buffer);
    }
    else
    {
        active = false;
    }
}

float CompressorStage::gainReductionDb (float levelDb) const noexcept
{
    const float over = levelDb - thresholdDb;
    const float halfKnee = kneeDb * 0.5f;
    if (over <= -halfKnee)
        return 0.0f;
    const float slope = 1.0f - 1.0f / ratio;
    if (over < halfKnee)
        return slope * (over + halfKnee) * (over + halfKnee) / (2.0f * kneeDb);
    return slope * over;
}

float CompressorStage::saturate (float x) const noexcept
{
    const float k = juce::jlimit (0.0f, 1.0f, amount);
    const float drive = 1.015f + 0.205f * k;
    float y = drive * x;
    // Second-order term on the magnitude, so both polarities grow alike.
    y += (y >= 0.0f ? 1.0f : -1.0f) * (0.0015f + 0.0125f * k) * y * y;
    y = std::tanh (y - (0.00015f + 0.00465f * k) * y * y * y);
    return y / drive;
}

void CompressorStage::process (juce::AudioBuffer<float>& buffer) noexcept
{
    const int n = buffer.getNumSamples();
    const int m = std::min ({numChannels, buffer.getNumChannels(), (int)envelopes.size(), (int)toneStates.size()});
    if (n <= 0 || m <= 0)
        return;

    const float trimGain = gainFromDb (highTrimDb);
    const float inverseChannels = 1.0f / (float)m;
    float* const* channels = buffer.getArrayOfWritePointers();

    for (int i = 0; i < n; ++i)
    {
        float sumIn = 0.0f, sumOut = 0.0f;

        for (int c = 0; c < m; ++c)
        {
            const float x = channels[c][i];
            const float magnitude = std::abs (x);

            // Peak envelope
            float e = envelopes[(size_t)c];
            const float coeff = magnitude > e ? attackCoeff : releaseCoeff;
            e = magnitude * (1.0f - coeff) + coeff * e;
            envelopes[(size_t)c] = e;

            // Soft-knee gain on the envelope level
            const float biased = e + 1.0e-9f;
            const float levelDb = biased > 0.0f ? std::max (-100.0f, 20.0f * std::log10 (biased)) : -100.0f;
            const float reduction = gainReductionDb (levelDb);
            const float g = reduction > 0.0f ? gainFromDb (-reduction) : 1.0f;

            // Drive, then back to the compressed level, then dry/wet
            const float wet = saturate (g * x);
            const float z = x + (wet - x) * mix;

            // Treble trim: the band above the tone low-pass is scaled by trimGain
            float& tone = toneStates[(size_t)c];
            tone = z * (1.0f - toneCoeff) + toneCoeff * tone;
            const float out = tone + (z - tone) * trimGain;

            channels[c][i] = out;
            sumIn += x * x;
            sumOut += out * out;
        }

        // Loudness match, measured before it is applied
        inputPower = sumIn * inverseChannels * (1.0f - powerCoeff) + powerCoeff * inputPower;
        outputPower = sumOut * inverseChannels * (1.0f - powerCoeff) + powerCoeff * outputPower;
        if (inputPower > 1.0e-6f && outputPower > 1.0e-12f)
        {
            const float r = juce::jlimit (0.5f, 4.0f, std::sqrt (inputPower / outputPower));
            autoGain = autoGainCoeff * autoGain + r * (1.0f - autoGainCoeff);
        }

        for (int c = 0; c < m; ++c)
            channels[c][i] *= autoGain;
    }

    // A non-finite input must not leave the stage stuck until the next reset.
    for (int c = 0; c < m; ++c)
        if (!std::isfinite (envelopes[(size_t)c]) || !std::isfinite (toneStates[(size_t)c]))
            envelopes[(size_t)c] = toneStates[(size_t)c] = 0.0f;
    if (!std::isfinite (inputPower) || !std::isfinite (outputPower) || !std::isfinite (autoGain))
    {
        inputPower = outputPower = 0.0f;
        autoGain = 1.0f;
    }
}
