#pragma once

// The noise gate in two blocks: the trigger watches a detector signal and computes
// a gain reduction per frame; the gain applies the reduction a trigger hands it.
// The processor decides on the clean input and silences the amplified signal.

#include "dsp/DSP.h"

#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

namespace dsp
{
namespace noise_gate
{
class Gain;

/** Per-channel state of the trigger. */
enum TriggerState : int
{
    Moving = 0,  ///< following the target reduction
    Holding = 1, ///< fully open (reduction 0), waiting for the level to stay below the threshold
};

/** Computes, frame by frame, a gain reduction in dB from the smoothed power of its
    input, and hands every block of reductions to its listeners. Transparent to
    audio: its outputs are a copy of its inputs.

    The owner sets the six parameters and `sampleRate` directly before each block.
    [audio thread] for `process`; `prepare` and the listener calls on the message
    thread before audio starts. */
class Trigger : public DSP
{
public:
    /** Lower bound of every level estimate (10^-12, -120 dB). */
    static const double kMinimumLevel;

    Trigger() = default;
    ~Trigger() override = default;

    /** Sizes every buffer (its own and its listeners') for numChannels channels of up
        to maxFrames frames, so later blocks of that shape allocate nothing. The gate
        starts closed. [message thread] */
    void prepare (size_t numChannels, size_t maxFrames);

    /** Closes the gate on every channel: states `Moving`, levels at the minimum,
        reductions at the deepest value, hold timers 0. */
    void reset() noexcept;

    double** process (double** inputs, size_t numChannels, size_t numFrames) noexcept override;
    void prepare_buffers (size_t numChannels, size_t numFrames) override;

    /** The trigger never owns its listeners. [message thread, before audio starts] */
    void addListener (Gain* gain);
    void removeListener (Gain* gain);

    /** Deepest reduction in dB: -ratio x (-120 - threshold)^2 when threshold > -120, else 0. */
    double getMaxReduction() const noexcept;

    /** Reductions in dB of the last block, channels x frames. */
    const std::vector<std::vector<double>>& getGainReductions() const noexcept { return gainReductions; }
    double getCurrentReduction (size_t channel) const noexcept { return currentReductions[channel]; }
    int getState (size_t channel) const noexcept { return states[channel]; }
    double getLevel (size_t channel) const noexcept { return levels[channel]; }

    double time = 0.05;       ///< s, half-life of the level estimate
    double threshold = -60.0; ///< dB, level below which the gate closes
    double ratio = 1.5;       ///< steepness of the reduction below the threshold (dB per dB^2)
    double openTime = 0.002;  ///< s, shortest time to open fully from the deepest reduction
    double holdTime = 0.05;   ///< s, time below the threshold before the gate starts closing
    double closeTime = 0.05;  ///< s, shortest time to close fully
    double sampleRate = 48000.0;

private:
    std::vector<int> states;
    std::vector<double> levels;
    std::vector<std::vector<double>> gainReductions;
    std::vector<double> currentReductions;
    std::vector<double> holdTimers;
    std::unordered_set<Gain*> listeners;
};

/** The chain's gate: a 10 ms level half-life, ratio 0.1, 5 ms to open, no hold and 10 ms
    to close, at the "noise gate" threshold in dB and the host rate in Hz. [audio thread] */
void useChainSettings (Trigger& trigger, double thresholdDb, double sampleRate) noexcept;

/** Applies the reductions a trigger hands it: output = 10^(reduction / 10) x input.

    A block whose shape differs from the reductions held is a caller error: it is
    passed through unchanged and counted (the audio thread never throws);
    `describeShapeMismatch` gives the text of the error. */
class Gain : public DSP
{
public:
    Gain() = default;
    ~Gain() override = default;

    /** Sizes the output buffers for numChannels channels of up to maxFrames frames. [message thread] */
    void prepare (size_t numChannels, size_t maxFrames);

    /** Opens the gate (reductions 0) until the trigger hands over the next block. */
    void reset() noexcept;

    double** process (double** inputs, size_t numChannels, size_t numFrames) noexcept override;

    /** True when a block of this shape matches the reductions held. */
    bool shapeMatches (size_t numChannels, size_t numFrames) const noexcept;

    /** The error text for a block of this shape, or an empty string when it matches.
        Allocates: [message thread]. */
    std::string describeShapeMismatch (size_t numChannels, size_t numFrames) const;

    /** Blocks passed through because their shape did not match. */
    int getShapeMismatchCount() const noexcept { return shapeMismatches; }

    /** Written by the trigger: channels x frames, dB. */
    std::vector<std::vector<double>> gainReductions;

private:
    int shapeMismatches = 0;
};
} // namespace noise_gate
} // namespace dsp
