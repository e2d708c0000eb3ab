/*
 * Builds a stereo Schroeder-style reverb (eight combs and four all-passes per side, the right side
 * longer by 23 samples) and runs it block by block with a sample-by-sample wet/dry fade. Its wet
 * output goes into caller-owned return rings, and processReverbStage adds ring samples read a
 * fixed distance behind the write position back into the dry channels, which delays the wet
 * signal. Use create, then prepareSwitch, then processReverbStage for each block. The caller keeps
 * readIndex and writeIndex across blocks.
 */
#include "dsp/SchroederReverb.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

namespace
{
// Comb delay lengths per side; the right side adds stereoSpread, so 1116 becomes 1139.
constexpr std::uint16_t combLengths[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr std::uint16_t allPassLengths[4] = {556, 441, 341, 225};
constexpr std::uint16_t stereoSpread = 23;

/** Keeps the slices of processReverbStage at least this long, whatever the rate. */
constexpr int shortestSlice = 512;

void report (const char* message) noexcept
{
    std::fputs (message, stdout);
    std::fputc ('\n', stdout);
    std::fflush (stdout);
}

// Zero-fills the buffer to length. Only bad_alloc is caught: it is reported and false is returned.
bool allocate (std::vector<float>& buffer, std::uint16_t length, const char* failure) noexcept
{
    try
    {
        buffer.assign (length, 0.0f);
        return true;
    }
    catch (const std::bad_alloc&)
    {
        report (failure);
        return false;
    }
}
} // namespace

void CombFilter::clear() noexcept
{
    std::fill (buffer.begin(), buffer.end(), 0.0f);
    index = 0;
    filterStore = 0.0f;
}

void AllPassFilter::clear() noexcept
{
    std::fill (buffer.begin(), buffer.end(), 0.0f);
    index = 0;
}

// Returns null when any allocation fails, and the unique_ptr then frees the partly built reverb.
// wet is stored tripled: width 1 and wet 0.5 give wet 1.5, wet1 1.5 and wet2 0.
std::unique_ptr<SchroederReverb> SchroederReverb::create (float width, float wet, float damping, float roomSize)
{
    std::unique_ptr<SchroederReverb> reverb (new (std::nothrow) SchroederReverb());
    if (reverb == nullptr)
    {
        report ("Schroeder reverb allocation failed!");
        return nullptr;
    }

    reverb->wet = 3.0f * wet;
    reverb->width = width;
    reverb->roomSize = roomSize;
    reverb->wet1 = (width + 1.0f) * (reverb->wet / 2.0f);
    reverb->wet2 = (1.0f - width) * (reverb->wet / 2.0f);

    for (int side = 0; side < 2; ++side)
    {
        // Side 0 uses combs 0-7 and all-passes 0-3. Side 1 uses combs 8-15 and all-passes 4-7,
        // each longer by 23.
        const auto spread = (std::uint16_t) (side * stereoSpread);
        for (int i = 0; i < 8; ++i)
        {
            auto& comb = reverb->combs[side * 8 + i];
            comb.length = (std::uint16_t) (combLengths[i] + spread);
            comb.damping = damping * 0.4f;
            // roomSize 1 gives feedback 0.98. process recomputes this value from roomSize on every
            // call.
            comb.feedback = roomSize * 0.28f + 0.7f;
            if (!allocate (comb.buffer, comb.length, "Comb filter buffer allocation failed!"))
                return nullptr;
        }
        for (int i = 0; i < 4; ++i)
        {
            auto& stage = reverb->allPasses[side * 4 + i];
            stage.length = (std::uint16_t) (allPassLengths[i] + spread);
            if (!allocate (stage.buffer, stage.length, "All-pass filter buffer allocation failed!"))
                return nullptr;
        }
    }

    // 100 Hz Butterworth high-pass, designed for 44100 Hz at every host rate.
    const double Q = 0.70710677;
    const double K = std::tan (0.0071237928652829775);
    // The coefficients are divided by e. b0 + b1 + b2 is Q/e - 2Q/e + Q/e = 0, so the gain at DC
    // is zero.
    const double e = K + K * K * Q + Q;
    auto& hp = reverb->highPass;
    hp.b0 = hp.b2 = (float)(Q / e);
    hp.b1 = (float)(-2.0 * Q / e);
    hp.a1 = (float)(2.0 * Q * (K * K - 1.0) / e);
    hp.a2 = (float)((K * K * Q - K + Q) / e);
    return reverb;
}

// Clears only the signal memory; the wet level and the fade state stay as they are.
void SchroederReverb::reset() noexcept
{
    for (auto& comb : combs)
        comb.clear();
    for (auto& stage : allPasses)
        stage.clear();
    highPassState[0].clear();
    highPassState[1].clear();
}

// The fade is 5 ms of the rate, e.g. 240 samples at 48000 Hz. A rate that is invalid keeps the
// previous length. Clearing switchStarted makes the next setWetTarget jump straight to its target
// without a fade. An amount of 1 maps to a wet of about 1.8.
void SchroederReverb::prepareSwitch (double sampleRate, float reverbAmount) noexcept
{
    if (std::isfinite (sampleRate) && sampleRate > 0.0)
        fadeLength = std::max (1, (int)std::lround (std::min (0.005 * sampleRate, 1.0e6)));
    const float r = reverbAmount >= 0.0f ? std::min (reverbAmount, 1.0f) : 0.0f; // NaN -> off
    switchStarted = false;
    setWetTarget (r > 0.001f ? r * 3.0f / 1.6666666f : 0.0f);
}

// A target that is negative or NaN counts as off. Later calls ramp linearly over fadeLength: 0 to
// 1.8 over 240 samples steps by 0.0075.
void SchroederReverb::setWetTarget (float target) noexcept
{
    if (!(target > 0.0f))
        target = 0.0f;
    if (!switchStarted)
    {
        switchStarted = true;
        wet = wetTarget = target;
        fadeRemaining = 0;
        silentFrames = target > 0.0f ? 0 : 1 << 30;
        return;
    }
    if (target == wetTarget)
        return;
    wetTarget = target;
    fadeRemaining = fadeLength;
    wetStep = (target - wet) / (float)fadeLength;
    if (target > 0.0f)
        silentFrames = 0;
}

// Returns a very large value while the target is on. Otherwise it returns the fade still to run
// plus the tail not yet counted as silent: with fadeLength 240, silentFrames 0 and 100 pending
// frames, 0 + 100 + 960 = 1060.
int SchroederReverb::framesUntilSilent (int pendingFrames) const noexcept
{
    if (wetTarget > 0.0f)
        return 1 << 30;
    // The output high-pass rings on for a few milliseconds after its input stops: four
    // fade lengths (20 ms) take it 60 dB down.
    return fadeRemaining + std::max (0, pendingFrames + 4 * fadeLength - silentFrames);
}

void SchroederReverb::process (float* left, float* right, float* returnLeft, float* returnRight, int& writeIndex,
                               int numSamples, int numChannels) noexcept
{
    // Without a right channel, the left one is read twice and only left is scaled.
    if (left == nullptr || returnLeft == nullptr || returnRight == nullptr || numSamples <= 0)
        return;
    if (right == nullptr || numChannels < 2)
    {
        right = left;
        numChannels = 1;
    }
    writeIndex = std::clamp (writeIndex, 0, returnRingSize - 1);

    // dry is 1 - wet/3, so a wet of 1.8 leaves a dry of 0.4.
    auto dry = (float)(1.0 - (double)wet / 3.0);
    const float roomFeedback = roomSize * 0.28f + 0.7f;
    bool overflow = false;

    for (int i = 0; i < numSamples; ++i)
    {
        // The switch fade: the wet gain, and with it the dry one, move sample by sample.
        if (fadeRemaining > 0)
        {
            // The last step lands exactly on wetTarget, so added steps leave no rounding error.
            wet = --fadeRemaining == 0 ? wetTarget : wet + wetStep;
            dry = (float)(1.0 - (double)wet / 3.0);
        }
        // Counts frames with the reverb fully off, stopping at 1 << 30.
        if (wet == 0.0f && wetTarget == 0.0f && silentFrames < (1 << 30))
            ++silentFrames;

        // Written with negation so a NaN, whose comparisons are all false, also sets the flag.
        overflow = overflow || !(std::abs (left[i]) <= maxInputMagnitude) || !(std::abs (right[i]) <= maxInputMagnitude);
        // Both sides' combs take the same scaled sum of the two inputs.
        const float in = (left[i] + right[i]) * 0.015f;

        float combL = 0.0f, combR = 0.0f;
        for (int c = 0; c < 8; ++c)
        {
            combL += combs[c].process (in, roomFeedback);
            combR += combs[8 + c].process (in, roomFeedback);
        }

        float outL = combL, outR = combR;
        for (int s = 0; s < 4; ++s)
        {
            outL = allPasses[s].process (outL);
            outR = allPasses[4 + s].process (outR);
        }

        // Recomputed per sample because wet changes during a fade.
        wet1 = (1.0f + width) * (wet / 2.0f);
        wet2 = (1.0f - width) * (wet / 2.0f);

        left[i] *= dry;
        if (numChannels > 1)
            right[i] *= dry;

        const float wetL = highPassState[0].process ((outL * wet1 + outR * wet2) * wet, highPass);
        const float wetR = highPassState[1].process ((outR * wet1 + outL * wet2) * wet, highPass);
        returnLeft[writeIndex] = wetL;
        returnRight[writeIndex] = wetR;
        // In mono, the left return holds the mean of the two wet sides.
        if (numChannels == 1)
            returnLeft[writeIndex] = (float)(0.5 * (double)wetL + 0.5 * (double)wetR);

        writeIndex = writeIndex + 1 == returnRingSize ? 0 : writeIndex + 1;
    }

    // A sample no playing reaches, or one that is not a number, must not ring on in the
    // room, nor wait in the rings for its pre-delay.
    if (overflow || !std::isfinite (highPassState[0].y1) || !std::isfinite (highPassState[1].y1) ||
        !std::isfinite (combs[0].filterStore) || !std::isfinite (combs[8].filterStore))
    {
        // Clears the whole of both rings, not only the part this block wrote.
        reset();
        std::fill (returnLeft, returnLeft + returnRingSize, 0.0f);
        std::fill (returnRight, returnRight + returnRingSize, 0.0f);
    }
}

// The pre-delay is 35 ms of the rate, e.g. 1680 samples at 48000 Hz. It is capped so that a slice
// is never shorter than shortestSlice. A rate that is invalid gives 0.
int reverbWriteOffsetFor (double sampleRate) noexcept
{
    if (!std::isfinite (sampleRate) || sampleRate <= 0.0)
        return 0;
    const double offset = std::floor (0.035 * sampleRate);
    return (int)std::min (offset, (double)(SchroederReverb::returnRingSize - shortestSlice));
}

int reverbSliceLengthFor (int writeOffset) noexcept
{
    // Offset 0 gives the whole ring as one slice. An offset of 1680 leaves returnRingSize - 1680.
    return SchroederReverb::returnRingSize - std::clamp (writeOffset, 0, SchroederReverb::returnRingSize - 1);
}

bool processReverbStage (SchroederReverb& reverb, float reverbAmount, float* left, float* right, int numSamples,
                         int numChannels, float* returnLeft, float* returnRight, int& readIndex,
                         int& writeIndex) noexcept
{
    const float r = reverbAmount >= 0.0f ? std::min (reverbAmount, 1.0f) : 0.0f; // NaN -> off
    // The target is set even when the block is empty, so the fade follows the amount. Returns
    // false when nothing was processed.
    reverb.setWetTarget (r > 0.001f ? r * 3.0f / 1.6666666f : 0.0f);
    if (left == nullptr || numSamples <= 0)
        return false;

    const bool stereo = numChannels >= 2 && right != nullptr;
    constexpr int ring = SchroederReverb::returnRingSize;
    readIndex = std::clamp (readIndex, 0, ring - 1);
    writeIndex = std::clamp (writeIndex, 0, ring - 1);

    // Each slice is written and read back before the writer can come round to
    // samples the reader has not taken yet, so any block length is safe.
    const int offset = (writeIndex - readIndex + ring) % ring;
    const int slice = reverbSliceLengthFor (offset);
    // Stops once the tail is silent. Samples past frames are left as they came in.
    const int frames = std::min (numSamples, reverb.framesUntilSilent (offset));
    if (frames <= 0)
        return false;

    for (int start = 0; start < frames; start += slice)
    {
        const int count = std::min (slice, frames - start);
        float* l = left + start;
        float* rr = stereo ? right + start : l;
        reverb.process (l, rr, returnLeft, returnRight, writeIndex, count, stereo ? 2 : 1);

        for (int i = 0; i < count; ++i)
        {
            // readIndex trails writeIndex by offset, so this adds the wet signal written offset
            // samples earlier.
            l[i] += returnLeft[readIndex];
            if (stereo)
                rr[i] += returnRight[readIndex];
            readIndex = readIndex + 1 == ring ? 0 : readIndex + 1;
        }
    }
    return true;
}
