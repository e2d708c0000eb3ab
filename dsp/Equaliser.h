#pragma once

#include "dsp/BiquadSection.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

/** Every corner, centre and bandwidth used for coefficients stays at or below this
    share of the sample rate, so no filter turns unstable at low host rates. The
    stored frequency is kept, so a later higher rate gets it back unchanged. */
constexpr float maxCornerRatio = 0.45f;

/** Lowest corner or bandwidth used for coefficients, in Hz. */
constexpr float minCornerHz = 1.0f;

/** A peaking band made from a second-order all-pass: gain in dB at `centre`,
    width `bandwidth` in Hz. Two channels of state. */
class EqBand
{
public:
    EqBand (float sampleRate, float centre);

    /** "g": gain in dB [any thread]; "q": bandwidth = centre / q (q > 0). Other names are ignored. */
    void set (float value, const char* name) noexcept;

    /** New rate in Hz: recomputes the rate-dependent terms and the coefficients on the next sample. */
    void setSampleRate (float sampleRate) noexcept;

    /** One sample of channel 0 or 1. [audio thread] */
    float process (float sample, int channel) noexcept;

    /** numSamples samples of channels 0 .. numChannels - 1 (at most 2) in place, as process
        does one by one. [audio thread] */
    void processBlock (float* const* channels, int numChannels, int numSamples) noexcept;

    /** Clears both channels' state. */
    void reset() noexcept;

    float getCentre() const noexcept { return centre; }
    float getBandwidth() const noexcept { return bandwidth; }
    float getGainDb() const noexcept { return gainDb.load (std::memory_order_relaxed); }

    /** Width in Hz a band gets before its Q is set, by centre frequency. */
    static float defaultBandwidth (float centre) noexcept;

private:
    void updateRateTerms() noexcept;
    void updateCoefficients() noexcept;

    float sampleRate;
    float minusCos = 0.0f;
    /** Band gain in dB. [any thread writes, audio thread reads] */
    std::atomic<float> gainDb{0.0f};
    float state1[2] = {};
    float state2[2] = {};
    float bandwidth;
    float centre;
    double tanTerm = 0.0;
    float lastGainDb = 0.0f;
    float linearGain = 1.0f;
    float allpassCoeff = 0.0f;
    bool valid = false;
};

/** The audio-cookbook high shelf: gain in dB above `frequency`, slope set by `q`. */
class HighShelfFilter
{
public:
    HighShelfFilter (float sampleRate, float frequency);

    /** "g": gain in dB [any thread]; "q": shelf Q; "f": corner in Hz. Other names are ignored. */
    void set (float value, const char* name) noexcept;

    void setSampleRate (float sampleRate) noexcept;

    /** One sample of channel 0 or 1. [audio thread] */
    float process (float sample, int channel) noexcept;

    /** numSamples samples of channels 0 .. numChannels - 1 (at most 2) in place, as process
        does one by one. [audio thread] */
    void processBlock (float* const* channels, int numChannels, int numSamples) noexcept;

    void reset() noexcept;

    float getFrequency() const noexcept { return frequency; }

private:
    void updateRateTerms() noexcept;
    void updateCoefficients() noexcept;

    float sampleRate;
    float omega = 0.0f;
    /** Shelf gain in dB. [any thread writes, audio thread reads] */
    std::atomic<float> gainDb{0.0f};
    BiquadState state[2];
    float q = 5.0f;
    float frequency;
    float cosOmega = 0.0f, sinOmega = 0.0f;
    float lastGainDb = 0.0f, lastQ = 0.0f;
    BiquadCoefficients coeffs{0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    bool valid = false;
};

/** First-order or second-order Butterworth high-pass with a movable corner. */
class HighPassFilter
{
public:
    HighPassFilter (float sampleRate, int order, float frequency);

    /** Corner in Hz. [any thread] */
    void setFrequency (float hz) noexcept { frequency.store (hz, std::memory_order_relaxed); }
    float getFrequency() const noexcept { return frequency.load (std::memory_order_relaxed); }

    void setSampleRate (float sampleRate) noexcept;

    /** One sample of channel 0 or 1. [audio thread] */
    float process (float sample, int channel) noexcept;

    /** numSamples samples of channels 0 .. numChannels - 1 (at most 2) in place, as process
        does one by one. [audio thread] */
    void processBlock (float* const* channels, int numChannels, int numSamples) noexcept;

    void reset() noexcept;

private:
    void updateCoefficients() noexcept;

    float sampleRate;
    int order;
    /** Corner in Hz. [any thread writes, audio thread reads] */
    std::atomic<float> frequency;
    BiquadState state[2];
    float lastFrequency = 0.0f;
    BiquadCoefficients coeffs;
    bool valid = false;
};

/** The chain's two filter groups: the tone controls "eq1" (low end) and "eq2"
    (upper mids and treble), each moving several bands at once, and the fixed
    voicing filter after the cabinet. Built for 48000 Hz; prepare re-tunes it. */
class Equaliser
{
public:
    Equaliser();

    /** New host rate in Hz (> 0; anything else is ignored), then the fixed shapes again.
        Every filter state is cleared. */
    void prepare (double sampleRate) noexcept;

    /** Q of every band and the fixed gains of the voicing filter. */
    void setupFixedEqShapes() noexcept;

    /** Sets the bands, the high-pass corner and the shelf corner for "eq1" and "eq2"
        in dB (-6..6). Nothing is recomputed while the values stay the same. [audio thread] */
    void applyToneControls (float eq1Db, float eq2Db) noexcept;

    /** One sample through the tone-control filters, for the present controls. [audio thread] */
    float processToneControls (float sample, int channel) noexcept;

    /** One sample through the fixed voicing filter. [audio thread] */
    float processVoicing (float sample, int channel) noexcept;

    /** The chain's tone-control stage: per sample frame both ramps take one step,
        the controls follow them and every channel (at most 2) is filtered. While both
        ramps stand still the block goes through one filter after the other, with the
        same arithmetic per sample. [audio thread] */
    template <typename Ramp>
    void processToneControls (float* const* channels, int numChannels, int numSamples, Ramp& eq1Ramp,
                              Ramp& eq2Ramp) noexcept
    {
        numChannels = juce::jlimit (0, 2, numChannels);
        if (! eq1Ramp.isSmoothing() && ! eq2Ramp.isSmoothing())
        {
            applyToneControls (eq1Ramp.getTargetValue(), eq2Ramp.getTargetValue());
            processToneControlsBlock (channels, numChannels, numSamples);
            recoverFromNonFinite (channels, numChannels, numSamples);
            return;
        }
        for (int i = 0; i < numSamples; ++i)
        {
            const float e1 = eq1Ramp.getNextValue();
            const float e2 = eq2Ramp.getNextValue();
            applyToneControls (e1, e2);
            for (int c = 0; c < numChannels; ++c)
                channels[c][i] = processToneControls (channels[c][i], c);
        }
        recoverFromNonFinite (channels, numChannels, numSamples);
    }

    /** The chain's voicing stage on every channel (at most 2). [audio thread] */
    void processVoicing (float* const* channels, int numChannels, int numSamples) noexcept;

    /** Clears the state of every filter. */
    void reset() noexcept;

    EqBand eqBands[8];
    HighPassFilter voicingHighPass;
    HighShelfFilter eqShelf;
    HighPassFilter postHighPass;
    EqBand postBands[3];
    HighShelfFilter postShelf;

private:
    /** The tone-control filters over a block of channels 0 .. numChannels - 1 (at most 2),
        for the present controls. */
    void processToneControlsBlock (float* const* channels, int numChannels, int numSamples) noexcept;

    /** Clears every filter when a block ended on a non-finite sample. */
    void recoverFromNonFinite (float* const* channels, int numChannels, int numSamples) noexcept;

    float appliedEq1 = 0.0f, appliedEq2 = 0.0f;
    bool toneControlsApplied = false;
};
