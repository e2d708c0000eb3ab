/*
 * Turns a per-frame gain decision into audio gain in two steps: Trigger follows the smoothed power
 * of its input and writes one reduction in dB per frame and channel, then Gain multiplies a signal
 * by those reductions. Trigger keeps per-channel level, state, hold timer and current reduction
 * across blocks, so the gate's motion carries over block boundaries. After each block, Trigger
 * copies its whole reduction matrix into every registered Gain. A Gain must therefore process a
 * block of the same shape after the Trigger has processed its block, or it passes the audio
 * through untouched.
 */
#include "dsp/NoiseGate.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace dsp
{
namespace noise_gate
{
// Equals kFloorDb in power terms: 10 x log10(1e-12) = -120 dB, so a silent input reads exactly at
// the floor.
const double Trigger::kMinimumLevel = 1.0e-12;

namespace
{
// Caps the power estimate, so levelDb never exceeds 10 x log10(1000) = 30 dB, however loud the
// input.
constexpr double kMaximumLevel = 1000.0;
constexpr double kFloorDb = -120.0;
constexpr double kOpenEnoughDb = 1.0e-9;

// Copies outputs.size() channels, not the caller's count: the output rows must already hold
// numFrames frames, which prepare_buffers arranges before this is called.
void copyChannels (double** inputs, std::vector<std::vector<double>>& outputs, size_t numFrames) noexcept
{
    for (size_t c = 0; c < outputs.size(); ++c)
        std::memcpy (outputs[c].data(), inputs[c], numFrames * sizeof (double));
}
} // namespace

double Trigger::getMaxReduction() const noexcept
{
    // Quadratic in the distance from the floor, e.g. threshold -60 and ratio 1.5 give -1.5 x 60 x
    // 60 = -5400 dB; a threshold at or below -120 gives 0, a gate that never reduces.
    return threshold > kFloorDb ? -ratio * (kFloorDb - threshold) * (kFloorDb - threshold) : 0.0;
}

void Trigger::prepare_buffers (size_t numChannels, size_t numFrames)
{
    // Read before the base call, which resizes the outputs, so the old shape can still be
    // compared.
    const size_t oldChannels = getNumOutputChannels();
    const size_t oldFrames = getNumOutputFrames();
    DSP::prepare_buffers (numChannels, numFrames);
    // An unchanged shape keeps every row and all per-channel state as they are.
    if (numChannels == oldChannels && numFrames == oldFrames)
        return;

    const double maxReduction = getMaxReduction();
    // Only a channel-count change resets the gate state; a change in frame count alone refills the
    // rows but keeps levels, states and timers.
    if (numChannels != oldChannels)
    {
        gainReductions.resize (numChannels);
        // A new channel layout starts with the gate closed.
        currentReductions.assign (numChannels, maxReduction);
        states.assign (numChannels, Moving);
        levels.assign (numChannels, kMinimumLevel);
        holdTimers.assign (numChannels, 0.0);
    }
    // assign refills every row with the deepest reduction, and reuses its memory when numFrames is
    // within the capacity set by prepare.
    for (auto& row : gainReductions)
        row.assign (numFrames, maxReduction);
}

void Trigger::prepare (size_t numChannels, size_t maxFrames)
{
    prepare_buffers (numChannels, maxFrames);
    // The listeners' rows take their largest size here, not on the audio thread.
    for (auto* gain : listeners)
        gain->gainReductions = gainReductions;
}

void Trigger::reset() noexcept
{
    const double maxReduction = getMaxReduction();
    std::fill (currentReductions.begin(), currentReductions.end(), maxReduction);
    std::fill (states.begin(), states.end(), Moving);
    std::fill (levels.begin(), levels.end(), kMinimumLevel);
    std::fill (holdTimers.begin(), holdTimers.end(), 0.0);
}

void Trigger::addListener (Gain* gain)
{
    if (gain != nullptr)
        listeners.insert (gain);
}

void Trigger::removeListener (Gain* gain)
{
    listeners.erase (gain);
}

double** Trigger::process (double** inputs, size_t numChannels, size_t numFrames) noexcept
{
    prepare_buffers (numChannels, numFrames);

    // Per-sample decay with a half-life of sampleRate x time samples, e.g. 48000 x 0.05 = 2400
    // samples until an old power value weighs half.
    const double alpha = std::pow (0.5, 1.0 / (sampleRate * time));
    const double dt = 1.0 / sampleRate;
    const double maxReduction = getMaxReduction();
    // Largest upward step per sample in dB, so the full range takes at least openTime, e.g. 5400 /
    // 0.002 / 48000 = 56.25 dB per sample; maxCloseStep is the same idea, negative.
    const double maxOpenStep = -maxReduction / openTime * dt;
    const double maxCloseStep = maxReduction / closeTime * dt;

    for (size_t c = 0; c < numChannels; ++c)
    {
        const double* x = inputs[c];
        double* row = gainReductions[c].data();
        double level = levels[c];
        // Never deeper than the deepest reduction of the present settings: a gate
        // closed under an earlier threshold opens as fast as the present one allows.
        double current = std::max (currentReductions[c], maxReduction);
        int state = states[c];
        double holdTimer = holdTimers[c];

        for (size_t i = 0; i < numFrames; ++i)
        {
            // One-pole smoothing of the squared sample; the clamp keeps log10 finite on silence
            // and bounds levelDb to -120 .. 30 dB.
            level = std::clamp (x[i] * x[i] * (1.0 - alpha) + alpha * level, kMinimumLevel, kMaximumLevel);
            const double levelDb = 10.0 * std::log10 (level);

            // While holding, the gate stays fully open; the timer counts only consecutive time
            // below the threshold, and any frame at or above it restarts the count.
            if (state == Holding)
            {
                current = 0.0;
                if (levelDb < threshold)
                {
                    holdTimer += dt;
                    // With holdTime 0, the first frame below the threshold already ends the hold,
                    // since dt >= 0.
                    if (holdTime <= holdTimer)
                        state = Moving;
                }
                else
                {
                    holdTimer = 0.0;
                }
            }
            else
            {
                const double below = levelDb - threshold;
                // Same curve as getMaxReduction, e.g. level -70 dB, threshold -60, ratio 1.5 gives
                // -150 dB; at or above the threshold the target is fully open.
                const double target = levelDb < threshold ? -ratio * below * below : 0.0;
                const double half = 0.5 * (target - current);
                // Moves half the distance to the target per frame, but never more than
                // maxOpenStep, so opening is both smooth and rate-limited.
                if (target > current)
                {
                    current += std::min (half, maxOpenStep);
                    // Halving steps only come within a hair of 0 (and would creep
                    // through denormals forever): that close counts as open.
                    if (current >= -kOpenEnoughDb)
                    {
                        current = 0.0;
                        state = Holding;
                        holdTimer = 0.0;
                    }
                }
                else if (target < current)
                {
                    // half and maxCloseStep are both negative here, so max picks the smaller move;
                    // the second max stops below-floor overshoot.
                    current += std::max (half, maxCloseStep);
                    current = std::max (current, maxReduction);
                }
            }
            // Written every frame, including the ones spent holding.
            row[i] = current;
        }

        // Carried into the next block, so the smoothing, ramp and hold continue without a restart.
        levels[c] = level;
        currentReductions[c] = current;
        states[c] = state;
        holdTimers[c] = holdTimer;
    }

    // Equal shapes: the copies reuse the listeners' memory.
    for (auto* gain : listeners)
        gain->gainReductions = gainReductions;

    // The trigger never alters its audio: outputs are the inputs copied into its own buffers.
    copyChannels (inputs, mOutputs, numFrames);
    return updateOutputPointers();
}

void Gain::prepare (size_t numChannels, size_t maxFrames)
{
    // Gain's own rows are only reserved here, not sized: their sizes come from the Trigger's copy,
    // and until then shapeMatches fails for any block with frames.
    prepare_buffers (numChannels, maxFrames);
    gainReductions.resize (numChannels);
    for (auto& row : gainReductions)
        row.reserve (maxFrames);
}

void Gain::reset() noexcept
{
    for (auto& row : gainReductions)
        std::fill (row.begin(), row.end(), 0.0);
}

bool Gain::shapeMatches (size_t numChannels, size_t numFrames) const noexcept
{
    // A block matches only when it has as many channels as there are rows and every row holds
    // exactly numFrames values; with no rows, only a zero-frame block matches.
    if (numChannels != gainReductions.size())
        return false;
    if (gainReductions.empty())
        return numFrames == 0;
    return std::all_of (gainReductions.begin(), gainReductions.end(),
                        [numFrames] (const std::vector<double>& row) { return row.size() == numFrames; });
}

std::string Gain::describeShapeMismatch (size_t numChannels, size_t numFrames) const
{
    // Checks in the same order as shapeMatches and reports the first difference found, so an empty
    // result means the shape matches.
    if (numChannels != gainReductions.size())
        return "Gain module expected to operate on " + std::to_string (gainReductions.size()) + "channels, but " +
               std::to_string (numChannels) + " were provided.";
    if (gainReductions.empty() && numFrames > 0)
        return "No channels expected by gain module, yet " + std::to_string (numFrames) + " were provided?";
    for (const auto& row : gainReductions)
        if (row.size() != numFrames)
            return "Gain module expected to operate on " + std::to_string (row.size()) + "frames, but " +
                   std::to_string (numFrames) + " were provided.";
    return {};
}

double** Gain::process (double** inputs, size_t numChannels, size_t numFrames) noexcept
{
    // Base sizing only; Gain never resizes its reductions, which only the Trigger writes.
    DSP::prepare_buffers (numChannels, numFrames);

    if (!shapeMatches (numChannels, numFrames))
    {
        // The count lets the message thread notice a wiring or ordering error without the audio
        // thread allocating text.
        ++shapeMismatches;
        copyChannels (inputs, mOutputs, numFrames);
        return updateOutputPointers();
    }

    for (size_t c = 0; c < numChannels; ++c)
    {
        const double* x = inputs[c];
        const double* reduction = gainReductions[c].data();
        double* y = mOutputs[c].data();
        // Converts dB to a factor with a divisor of 10, e.g. -30 dB gives 10^-3 = 0.001 times the
        // input and 0 dB gives the input unchanged.
        for (size_t i = 0; i < numFrames; ++i)
            y[i] = std::pow (10.0, reduction[i] / 10.0) * x[i];
    }
    return updateOutputPointers();
}

void useChainSettings (Trigger& trigger, double thresholdDb, double sampleRate) noexcept
{
    // Sets all six gate parameters and the rate at once; holdTime 0 means the gate leaves Holding
    // on its first frame below the threshold.
    trigger.time = 0.01;
    trigger.threshold = thresholdDb;
    trigger.ratio = 0.1;
    trigger.openTime = 0.005;
    trigger.holdTime = 0.0;
    trigger.closeTime = 0.01;
    trigger.sampleRate = sampleRate;
}
} // namespace noise_gate
} // namespace dsp
