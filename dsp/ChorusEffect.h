#pragma once

#include "dsp/BiquadSection.h"

#include <vector>

/** Stereo chorus for "chorus mix" (0..1): one value picks LFO rate, depth and the
    band-limits of the wet path from a five-row table, and the chain derives the wet
    level from it. Each channel has its own modulated delay line of 30 ms; the two
    are modulated in opposite phase.

    Lifecycle: prepare (allocates), then per block setAmount and process on the
    audio thread (no allocation). A chorus switched off is marked with
    markForReset and starts from empty lines, with a warm-up, when it comes back. */
class ChorusEffect
{
public:
    /** One row of the character table. */
    struct Settings
    {
        float rateHz, depthMs, highPassHz, lowPassHz;
    };

    /** Every field zero and no warm-up pending; prepare before use. */
    ChorusEffect() = default;

    /** Rate in Hz (> 0; anything else is ignored): sizes both lines to ceil(0.03 x rate) + 1
        samples and clears them, restarts the LFO and the write position, clears the
        filters and snaps the smoothed settings to their targets: the chorus is as newly
        created, with no reset or warm-up pending. */
    void prepare (double sampleRate);

    /** Table settings for an amount (clamped to 0..1), interpolated between rows. */
    void setAmount (float amount) noexcept;

    /** Table row interpolation as a pure function. */
    static Settings settingsFor (float amount) noexcept;

    /** Wet level the chain aims for at a "chorus mix" value: 0.8 c up to 0.5, then 0.4 c + 0.2. */
    static float wetTargetFor (float chorusMix) noexcept;

    /** Clear lines and snap settings before the next block (the chain calls this when
        the chorus is switched off). */
    void markForReset() noexcept { needsReset = true; }

    /** The smoothed values take their targets and the filters follow. */
    void snap() noexcept;

    /** One block in place; right may be null (mono). wetLevel is the wet level at the
        end of the block (0..1): the level moves linearly from the last block's. [audio thread] */
    void process (float* left, float* right, int numSamples, float wetLevel) noexcept;

    /** One block in place with the wet level of every sample given (0..1). [audio thread] */
    void processWithWetLevels (float* left, float* right, int numSamples, const float* wetLevels) noexcept;

    /** The chain's chorus stage for one block: "chorus mix" value c (clamped to 0..1)
        and the chain's 0.2 s wet ramp, followed sample by sample, so the sound does not
        depend on how the host cuts the blocks. At c <= 0.001 the wet share first ramps
        down to 0; from the sample it reaches 0 on, the audio is untouched and the chorus
        is marked for reset. [audio thread] */
    template <typename Ramp>
    void processStage (float chorusMix, Ramp& chorusWet, float* left, float* right, int numSamples) noexcept
    {
        const float c = chorusMix >= 0.0f ? (chorusMix <= 1.0f ? chorusMix : 1.0f) : 0.0f; // NaN -> 0
        setAmount (c);
        const bool on = c > 0.001f;
        if (!on && !(chorusWet.getCurrentValue() > 0.0f))
        {
            chorusWet.setCurrentAndTargetValue (0.0f);
            markForReset();
            return;
        }
        // Turned off while still wet: the wet share fades out on the ramp first, so the
        // chorus stops without a click.
        chorusWet.setTargetValue (on ? wetTargetFor (c) : 0.0f);

        float wets[wetChunk];
        for (int start = 0; start < numSamples; start += wetChunk)
        {
            const int count = numSamples - start < wetChunk ? numSamples - start : wetChunk;
            int used = 0;
            for (; used < count; ++used)
            {
                const float w = chorusWet.getNextValue();
                if (!on && !(w > 0.0f))
                    break; // faded out: the rest stays dry
                wets[used] = w < 1.0f ? w : 1.0f;
            }
            processWithWetLevels (left + start, right != nullptr ? right + start : nullptr, used, wets);
            if (used < count)
            {
                chorusWet.setCurrentAndTargetValue (0.0f);
                markForReset();
                return;
            }
        }
    }

    double getSampleRate() const noexcept { return sampleRate; }
    int getLineLength() const noexcept { return (int)delayLeft.size(); }
    float getRateHz() const noexcept { return rateHz; }
    float getDepthMs() const noexcept { return depthMs; }
    float getBaseDelayMs() const noexcept { return baseDelayMs; }
    float getHighPassHz() const noexcept { return highPassHz; }
    float getLowPassHz() const noexcept { return lowPassHz; }
    double getSmoothedHighPassHz() const noexcept { return smoothedHighPassHz; }
    double getSmoothedLowPassHz() const noexcept { return smoothedLowPassHz; }
    float getMix() const noexcept { return mix; }

    static constexpr int noWarmup = 1073741823;
    /** The wet-path corners move on a grid of this many samples (counted since the last
        reset, whatever the block lengths): 0.7 ms at 48 kHz. */
    static constexpr int cornerUpdateInterval = 32;

private:
    /** One wet-path filter: coefficients and its direct form I state. */
    struct Biquad
    {
        BiquadCoefficients coeffs{0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
        BiquadState state;

        float process (float x) noexcept { return state.process (x, coeffs); }
    };

    static void makeHighPass (Biquad& filter, float frequency, float sampleRate) noexcept;
    static void makeLowPass (Biquad& filter, float frequency, float sampleRate) noexcept;
    void updateFilters() noexcept;
    void clearFilters() noexcept;

    /** Samples whose wet levels processStage takes from the ramp at a time (a stack buffer). */
    static constexpr int wetChunk = 64;
    /** One block with the wet level of sample i from wetAt (i). */
    template <typename WetAt>
    void run (float* left, float* right, int numSamples, WetAt wetAt) noexcept;

    std::vector<float> delayLeft, delayRight;
    int writeIndex = 0;
    double sampleRate = 0.0;
    float rateHz = 0.0f;
    float depthMs = 0.0f;
    float baseDelayMs = 0.0f;
    float highPassHz = 0.0f;
    float lowPassHz = 0.0f;
    float phase = 0.0f;
    double smoothedDepthMs = 0.0, smoothedHighPassHz = 0.0, smoothedLowPassHz = 0.0;
    float mix = 0.0f;
    bool needsReset = false;
    int warmupCount = noWarmup;
    int cornerCountdown = 0; // samples until the corners next move
    Biquad highPassLeft, lowPassLeft, highPassRight, lowPassRight;
};
