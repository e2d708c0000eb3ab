#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** The one-knob "compressor": an amount from 0 to 1 sets threshold, knee, release,
    dry/wet mix, a soft drive and a small treble trim together, and a slow
    feed-forward auto gain keeps the loudness about where it was.

    Lifecycle: prepare (allocates, message thread or before playback), reset and
    setAmount and process (audio thread, no allocation). */
class CompressorStage
{
public:
    CompressorStage() = default;

    /** Rate in Hz (> 0; anything else is ignored) and the most channels processed (at least 1). */
    void prepare (double sampleRate, int numChannels);

    /** Clears envelopes, tone filter and loudness estimates; the auto gain returns to 1. */
    void reset() noexcept;

    /** Derives every setting from the amount (clamped to 0..1); the state is untouched. */
    void setAmount (float amount) noexcept;

    /** Processes min(numChannels, buffer channels) channels in place. */
    void process (juce::AudioBuffer<float>& buffer) noexcept;

    /** The chain's compressor stage for one block: with a = "compressor" clamped to 0..1,
        the stage runs when a > 0.001 (reset first when it did not run in the previous
        block, as recorded in `active`); otherwise the audio is untouched and `active`
        is cleared. [audio thread] */
    void processStage (float compressorValue, bool& active, juce::AudioBuffer<float>& buffer) noexcept;

    /** The drive shaper alone, for the present amount (no compression gain). */
    float saturate (float x) const noexcept;

    /** Gain reduction in dB (>= 0) of the soft-knee curve for an envelope level in dBFS. */
    float gainReductionDb (float levelDb) const noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    int getNumChannels() const noexcept { return numChannels; }
    float getAmount() const noexcept { return amount; }
    float getThresholdDb() const noexcept { return thresholdDb; }
    float getRatio() const noexcept { return ratio; }
    float getAttackMs() const noexcept { return attackMs; }
    float getReleaseMs() const noexcept { return releaseMs; }
    float getKneeDb() const noexcept { return kneeDb; }
    float getMix() const noexcept { return mix; }
    float getHighTrimDb() const noexcept { return highTrimDb; }
    float getToneCoeff() const noexcept { return toneCoeff; }
    float getAttackCoeff() const noexcept { return attackCoeff; }
    float getReleaseCoeff() const noexcept { return releaseCoeff; }
    /** Drive into the shaper: 1.015 at amount 0 up to 1.22 at amount 1. */
    float getDrive() const noexcept { return 1.015f + 0.205f * juce::jlimit (0.0f, 1.0f, amount); }
    float getAutoGain() const noexcept { return autoGain; }

private:
    double sampleRate = 48000.0;
    int numChannels = 2;
    float amount = 0.0f;
    float thresholdDb = -18.0f;
    float ratio = 3.0f;
    float attackMs = 25.0f; // informational: the attack coefficient always uses 25 ms
    float releaseMs = 90.0f;
    float kneeDb = 4.0f;
    float mix = 0.55f;
    float attackCoeff = 0.0f;
    float releaseCoeff = 0.0f;
    std::vector<float> envelopes;
    std::vector<float> toneStates;
    float highTrimDb = 0.0f;
    float toneCoeff = 0.0f;
    float inputPower = 0.0f;
    float outputPower = 0.0f;
    float autoGain = 1.0f;
    float powerCoeff = 0.0f;
    float autoGainCoeff = 0.0f;
};
