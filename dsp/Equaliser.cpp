/*
 * Implements the tone and voicing filters: an all-pass based peaking band, a biquad high shelf and
 * a first- or second-order high-pass. Each keeps state for two channels and rebuilds its
 * coefficients lazily, on the next process call after its gain, Q, frequency or rate changed.
 * Equaliser chains them in two fixed orders, per sample or per block in runs of 16. prepare sets
 * the sample rate and applyToneControls maps two knob values onto the bands. Gains and the
 * high-pass frequency are atomics read with relaxed order.
 */
#include "dsp/Equaliser.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr double pi = juce::MathConstants<double>::pi;

/** A frequency as used for coefficients: inside minCornerHz .. maxCornerRatio x rate. */
double usableHz (float hz, float sampleRate) noexcept
{
    // Clamped to minCornerHz at the bottom and maxCornerRatio times the rate at the top. NaN or
    // infinity maps to the top, and std::max keeps the upper bound from falling below the lower
    // one at very low rates.
    const double top = (double)maxCornerRatio * (double)sampleRate;
    if (!std::isfinite (hz))
        return top;
    return juce::jlimit ((double)minCornerHz, std::max ((double)minCornerHz, top), (double)hz);
}

bool isName (const char* name, const char* wanted) noexcept
{
    return name != nullptr && std::strcmp (name, wanted) == 0;
}

int channelIndex (int channel) noexcept
{
    // Any channel other than 1, including 2 or a negative index, uses the state of channel 0.
    return channel == 1 ? 1 : 0;
}

float usableRate (float rate) noexcept
{
    // Non-finite, zero or negative rates fall back to 48000 Hz, so no coefficient divides by zero.
    return std::isfinite (rate) && rate > 0.0f ? rate : 48000.0f;
}
} // namespace

//==============================================================================
EqBand::EqBand (float rate, float centreHz)
    : sampleRate (usableRate (rate)), bandwidth (defaultBandwidth (centreHz)), centre (centreHz)
{
    updateRateTerms();
}

float EqBand::defaultBandwidth (float centreHz) noexcept
{
    struct Row
    {
        float centre, bandwidth;
    };
    // Matched by exact float equality; an unmatched centre gets the 30 Hz default below. A later
    // "q" replaces the result with centre / q.
    static constexpr Row rows[] = {{140.0f, 84.84849f},  {800.0f, 484.84848f}, {5750.0f, 3443.1138f}, {5200.0f, 764.7f},
                                   {120.0f, 56.074768f}, {200.0f, 108.10811f}, {116.0f, 63.387978f}};
    for (const auto& row : rows)
        if (row.centre == centreHz)
            return row.bandwidth;
    return 30.0f;
}

void EqBand::updateRateTerms() noexcept
{
    // Only these two terms depend on the rate. Clearing valid makes the next updateCoefficients
    // rebuild the gain-dependent coefficient from the new tanTerm. Example: a centre of 12 kHz at
    // 48 kHz gives minusCos = -cos(pi/2) = 0.
    minusCos = (float)-std::cos (2.0 * pi * usableHz (centre, sampleRate) / sampleRate);
    tanTerm = std::tan (pi * usableHz (bandwidth, sampleRate) / sampleRate);
    valid = false;
}

void EqBand::set (float value, const char* name) noexcept
{
    if (!std::isfinite (value))
        return;
    if (isName (name, "g"))
    {
        // Only the atomic gain is stored; the coefficient follows on the next process call.
        gainDb.store (value, std::memory_order_relaxed);
    }
    else if (isName (name, "q") && value > 0.0f)
    {
        // Example: centre 800 Hz with q 0.943 gives a bandwidth of about 848 Hz. A q of zero or
        // below, or an unknown name, changes nothing.
        bandwidth = centre / value;
        updateRateTerms();
    }
}

void EqBand::setSampleRate (float rate) noexcept
{
    sampleRate = usableRate (rate);
    updateRateTerms();
}

void EqBand::updateCoefficients() noexcept
{
    const float g = gainDb.load (std::memory_order_relaxed);
    if (!valid || g != lastGainDb)
    {
        linearGain = std::pow (10.0f, g / 20.0f);
        const auto t = (float)tanTerm;
        // A cut puts linearGain where a boost uses 1. Example: g = -6 gives linearGain of about
        // 0.501 and a coefficient of (t - 0.501) / (t + 0.501).
        allpassCoeff = g >= 0.0f ? (t - 1.0f) / (t + 1.0f) : (t - linearGain) / (t + linearGain);
        lastGainDb = g;
        valid = true;
    }
}

namespace
{
/** One sample of the all-pass band; s1 and s2 are the channel's state. */
inline float allpassBand (float x, float c, float d, float gain, float& s1, float& s2) noexcept
{
    // Two-sample recursion: s1 holds the last internal value and s2 the one before, shifted after
    // each sample.
    const float v = x - d * (1.0f - c) * s1 + c * s2;
    const float allpass = d * (1.0f - c) * s1 - c * v + s2;
    s2 = s1;
    s1 = v;
    // Mixes the input with its all-pass difference. At 0 dB, gain - 1 is 0 and the input passes
    // unchanged.
    return x + (gain - 1.0f) * 0.5f * (x - allpass);
}
} // namespace

float EqBand::process (float x, int channel) noexcept
{
    updateCoefficients();
    const int ch = channelIndex (channel);
    return allpassBand (x, allpassCoeff, minusCos, linearGain, state1[ch], state2[ch]);
}

void EqBand::processBlock (float* const* channels, int numChannels, int n) noexcept
{
    updateCoefficients();
    // The coefficients are read once per block, so a gain change made during a block applies from
    // the next block.
    const float c = allpassCoeff, d = minusCos, gain = linearGain;
    // Only channels 0 and 1 are filtered and any further channels are left as they are. Zero or
    // fewer channels touch nothing.
    if (numChannels >= 2)
    {
        // Both channels in one loop: two independent recursions keep the core busy.
        float* x = channels[0];
        float* y = channels[1];
        // The state is held in locals for the loop and stored back afterwards, so the next block
        // continues the same recursion.
        float a1 = state1[0], a2 = state2[0], b1 = state1[1], b2 = state2[1];
        for (int i = 0; i < n; ++i)
        {
            x[i] = allpassBand (x[i], c, d, gain, a1, a2);
            y[i] = allpassBand (y[i], c, d, gain, b1, b2);
        }
        state1[0] = a1;
        state2[0] = a2;
        state1[1] = b1;
        state2[1] = b2;
    }
    else if (numChannels == 1)
    {
        float* x = channels[0];
        float s1 = state1[0], s2 = state2[0];
        for (int i = 0; i < n; ++i)
            x[i] = allpassBand (x[i], c, d, gain, s1, s2);
        state1[0] = s1;
        state2[0] = s2;
    }
}

void EqBand::reset() noexcept
{
    // Clears only the recursion state; gain, bandwidth and coefficients stay.
    state1[0] = state1[1] = state2[0] = state2[1] = 0.0f;
}

//==============================================================================
HighShelfFilter::HighShelfFilter (float rate, float frequencyHz)
    : sampleRate (usableRate (rate)), frequency (frequencyHz)
{
    updateRateTerms();
}

void HighShelfFilter::updateRateTerms() noexcept
{
    // Only the rate and frequency terms are set here; the shelf coefficients are rebuilt in
    // updateCoefficients.
    omega = (float)(2.0 * pi * usableHz (frequency, sampleRate) / sampleRate);
    cosOmega = std::cos (omega);
    sinOmega = std::sin (omega);
    valid = false;
}

void HighShelfFilter::set (float value, const char* name) noexcept
{
    if (!std::isfinite (value))
        return;
    if (isName (name, "g"))
    {
        gainDb.store (value, std::memory_order_relaxed);
    }
    else if (isName (name, "q"))
    {
        // A Q of zero or below is ignored, because beta divides by it.
        if (value > 0.0f)
            q = value;
    }
    else if (isName (name, "f") && value != frequency)
    {
        // Reached only for a new value, so an unchanged frequency keeps the coefficients valid.
        frequency = value;
        updateRateTerms();
    }
}

void HighShelfFilter::setSampleRate (float rate) noexcept
{
    sampleRate = usableRate (rate);
    updateRateTerms();
}

void HighShelfFilter::updateCoefficients() noexcept
{
    const float g = gainDb.load (std::memory_order_relaxed);
    if (!valid || g != lastGainDb || q != lastQ)
    {
        // Worked case g = 0: A = 1, so each numerator equals its denominator term. That gives b0 =
        // 1, b1 = a1 and b2 = a2, and the shelf passes the signal unchanged.
        const float A = std::pow (10.0f, g / 40.0f);
        const float beta = std::sqrt (A) / q * sinOmega;
        const float a0 = (A + 1.0f) - (A - 1.0f) * cosOmega + beta;
        coeffs.b0 = A * ((A + 1.0f) + (A - 1.0f) * cosOmega + beta) / a0;
        coeffs.b1 = -2.0f * A * ((A - 1.0f) + (A + 1.0f) * cosOmega) / a0;
        coeffs.b2 = A * ((A + 1.0f) + (A - 1.0f) * cosOmega - beta) / a0;
        coeffs.a1 = 2.0f * ((A - 1.0f) - (A + 1.0f) * cosOmega) / a0;
        coeffs.a2 = ((A + 1.0f) - (A - 1.0f) * cosOmega - beta) / a0;
        lastGainDb = g;
        lastQ = q;
        valid = true;
    }
}

namespace
{
/** A biquad over a block with the state held in registers; the same arithmetic as BiquadState::process. */
/** Channels 0 and 1 (as many as given, at most 2) through one section, both in one loop. */
void biquadBlock (BiquadState* states, const BiquadCoefficients& c, float* const* channels, int numChannels,
                  int n) noexcept
{
    if (numChannels >= 2)
    {
        BiquadState a = states[0], b = states[1];
        float* x = channels[0];
        float* y = channels[1];
        for (int i = 0; i < n; ++i)
        {
            x[i] = a.process (x[i], c);
            y[i] = b.process (y[i], c);
        }
        states[0] = a;
        states[1] = b;
    }
    else if (numChannels == 1)
    {
        BiquadState a = states[0];
        float* x = channels[0];
        for (int i = 0; i < n; ++i)
            x[i] = a.process (x[i], c);
        states[0] = a;
    }
}
} // namespace

float HighShelfFilter::process (float x, int channel) noexcept
{
    updateCoefficients();
    return state[channelIndex (channel)].process (x, coeffs);
}

void HighShelfFilter::processBlock (float* const* channels, int numChannels, int n) noexcept
{
    updateCoefficients();
    biquadBlock (state, coeffs, channels, numChannels, n);
}

void HighShelfFilter::reset() noexcept
{
    state[0].clear();
    state[1].clear();
}

//==============================================================================
HighPassFilter::HighPassFilter (float rate, int filterOrder, float frequencyHz)
    : sampleRate (usableRate (rate)), order (filterOrder == 1 ? 1 : 2), frequency (frequencyHz)
{
}

void HighPassFilter::setSampleRate (float rate) noexcept
{
    sampleRate = usableRate (rate);
    // Only invalidates; the coefficients are rebuilt from the stored frequency on the next process
    // call.
    valid = false;
}

void HighPassFilter::updateCoefficients() noexcept
{
    const float f = frequency.load (std::memory_order_relaxed);
    if (!valid || f != lastFrequency)
    {
        // Clamped like the other filters' corners, so an out-of-range frequency still yields a
        // usable filter.
        const double corner = usableHz (f, sampleRate);
        if (order == 2)
        {
            // Butterworth: Q = 1 / sqrt 2
            coeffs = BiquadCoefficients::cookbookPass (true, 2.0 * pi * corner / sampleRate, 1.4142135f);
        }
        else
        {
            // First-order bilinear high-pass. Example: 40 Hz at 48 kHz gives K ≈ 0.002618, b0 ≈
            // 0.99739 and a1 ≈ -0.99478. Because b0 + b1 = 0, the response at DC is zero.
            const auto K = (float)std::tan (pi * corner / sampleRate);
            coeffs.b0 = 1.0f / (1.0f + K);
            coeffs.b1 = -coeffs.b0;
            coeffs.b2 = 0.0f;
            coeffs.a1 = (K - 1.0f) / (K + 1.0f);
            coeffs.a2 = 0.0f;
        }
        lastFrequency = f;
        valid = true;
    }
}

float HighPassFilter::process (float x, int channel) noexcept
{
    updateCoefficients();
    return state[channelIndex (channel)].process (x, coeffs);
}

void HighPassFilter::processBlock (float* const* channels, int numChannels, int n) noexcept
{
    updateCoefficients();
    biquadBlock (state, coeffs, channels, numChannels, n);
}

void HighPassFilter::reset() noexcept
{
    state[0].clear();
    state[1].clear();
}

//==============================================================================
Equaliser::Equaliser()
    : eqBands{{48000.0f, 142.0f}, {48000.0f, 240.0f},  {48000.0f, 715.0f},  {48000.0f, 420.0f},
              {48000.0f, 800.0f}, {48000.0f, 2130.0f}, {48000.0f, 5620.0f}, {48000.0f, 800.0f}},
      voicingHighPass (48000.0f, 2, 20.0f), eqShelf (48000.0f, 20000.0f),
      postHighPass (48000.0f, 1, 40.0f), postBands{{48000.0f, 145.0f}, {48000.0f, 400.0f}, {48000.0f, 650.0f}},
      postShelf (48000.0f, 12500.0f)
{
    // The filters run at 48 kHz until prepare supplies the real rate. This call gives them their
    // fixed Q and gain shapes.
    setupFixedEqShapes();
}

void Equaliser::prepare (double sampleRate) noexcept
{
    // An invalid rate leaves every filter as it was, state included.
    if (!std::isfinite (sampleRate) || sampleRate <= 0.0)
        return;
    const auto rate = (float)sampleRate;

    // Playback starts afresh: no filter carries a state from the last one (at another rate
    // that state would meet new coefficients in a transient of many times full scale).
    reset();

    for (auto& band : eqBands)
        band.setSampleRate (rate);
    for (auto& band : postBands)
        band.setSampleRate (rate);
    eqShelf.setSampleRate (rate);
    postShelf.setSampleRate (rate);
    voicingHighPass.setSampleRate (rate);
    postHighPass.setSampleRate (rate);
    // Applied again after the rate change, with the same Qs, so the bandwidths come out as before.
    setupFixedEqShapes();
}

void Equaliser::setupFixedEqShapes() noexcept
{
    // The tone bands get only their Q here; their gains come from applyToneControls.
    static constexpr float toneQs[8] = {1.414f, 2.3f, 0.607f, 0.752f, 0.943f, 0.937f, 1.311f, 1.707f};
    for (int i = 0; i < 8; ++i)
        eqBands[i].set (toneQs[i], "q");
    eqShelf.set (0.707f, "q");
    eqShelf.set (-6.0f, "g");

    static constexpr float postQs[3] = {0.607f, 1.414f, 2.411f};
    static constexpr float postGains[3] = {1.07f, 1.45f, -1.78f};
    for (int i = 0; i < 3; ++i)
    {
        postBands[i].set (postQs[i], "q");
        postBands[i].set (postGains[i], "g");
    }
    postShelf.set (0.707f, "q");
    postShelf.set (0.68f, "g");
}

void Equaliser::applyToneControls (float e1, float e2) noexcept
{
    e1 = std::isfinite (e1) ? e1 : 0.0f;
    e2 = std::isfinite (e2) ? e2 : 0.0f;
    // Unchanged knobs skip all the setter work; the first call always applies.
    if (toneControlsApplied && e1 == appliedEq1 && e2 == appliedEq2)
        return;
    toneControlsApplied = true;

    // Each knob splits into a boost part and a cut part, each 0..1 over 0..6 and not clamped
    // beyond. Example: e1 = 6 gives up1 = 1, so bands 0, 1 and 2 get +6, -3.4 and -0.84 dB and
    // band 3 gets 0 dB. With e1 = -6, band 3 gets +6 dB and the other three get 0 dB.
    const float up1 = std::max (e1, 0.0f) / 6.0f, down1 = std::max (-e1, 0.0f) / 6.0f;
    const float up2 = std::max (e2, 0.0f) / 6.0f, down2 = std::max (-e2, 0.0f) / 6.0f;

    eqBands[0].set (6.0f * up1, "g");
    eqBands[1].set (-3.4f * up1, "g");
    eqBands[2].set (-0.84f * up1, "g");
    eqBands[3].set (6.0f * down1, "g");
    eqBands[4].set (-6.0f * up2, "g");
    eqBands[5].set (2.17f * up2, "g");
    eqBands[6].set (3.66f * up2, "g");
    eqBands[7].set (3.75f * down2, "g");

    // Geometric moves of the two corners: 20 Hz .. 130 Hz and 20 kHz .. 2.5 kHz.
    voicingHighPass.setFrequency (20.0f * std::pow (6.5f, down1));
    // Example: down2 = 0.5 puts the shelf at 20000 x sqrt 0.125, about 7.07 kHz, just as down1 =
    // 0.5 puts the high-pass above at 20 x sqrt 6.5, about 51 Hz.
    eqShelf.set (20000.0f * std::pow (0.125f, down2), "f");

    appliedEq1 = e1;
    appliedEq2 = e2;
}

float Equaliser::processToneControls (float x, int ch) noexcept
{
    // The high-pass sits between bands 2 and 3. The block path keeps this order and uses the same
    // filter states.
    x = eqBands[0].process (x, ch);
    x = eqBands[1].process (x, ch);
    x = eqBands[2].process (x, ch);
    x = voicingHighPass.process (x, ch);
    for (int i = 3; i < 8; ++i)
        x = eqBands[i].process (x, ch);
    return eqShelf.process (x, ch);
}

float Equaliser::processVoicing (float x, int ch) noexcept
{
    // Fixed chain: a first-order high-pass, the three post bands, then the shelf.
    x = postHighPass.process (x, ch);
    for (auto& band : postBands)
        x = band.process (x, ch);
    return postShelf.process (x, ch);
}

namespace
{
/** Calls stages (channels, numChannels, length) on runs of 16 samples. Every filter of a
    chain is a recursion that waits on its previous sample; over short runs the core works
    on several filters of the chain at once (a filter's run needs only the previous filter's
    same run), where over a whole block each filter would wait for the one before it.
    Each sample sees the same arithmetic either way. */
template <typename Stages> void inShortRuns (float* const* channels, int numChannels, int numSamples, Stages&& stages)
{
    // Example: 40 samples go through as runs of 16, 16 and 8.
    constexpr int run = 16;
    if (numChannels <= 0)
        return;
    for (int offset = 0; offset < numSamples; offset += run)
    {
        // In mono the second pointer is null, but the count passed is 1, so no stage reads it.
        float* const part[2] = {channels[0] + offset, numChannels > 1 ? channels[1] + offset : nullptr};
        stages (part, std::min (numChannels, 2), std::min (run, numSamples - offset));
    }
}
} // namespace

void Equaliser::processToneControlsBlock (float* const* channels, int numChannels, int numSamples) noexcept
{
    inShortRuns (channels, numChannels, numSamples,
                 [this] (float* const* x, int c, int n)
                 {
                     // The order of processToneControls (float, int).
                     eqBands[0].processBlock (x, c, n);
                     eqBands[1].processBlock (x, c, n);
                     eqBands[2].processBlock (x, c, n);
                     voicingHighPass.processBlock (x, c, n);
                     for (int i = 3; i < 8; ++i)
                         eqBands[i].processBlock (x, c, n);
                     eqShelf.processBlock (x, c, n);
                 });
}

void Equaliser::processVoicing (float* const* channels, int numChannels, int numSamples) noexcept
{
    // The voicing's controls are fixed: one filter after the other over the block, with
    // the arithmetic of processVoicing (float, int).
    numChannels = juce::jlimit (0, 2, numChannels);
    // numChannels was clamped to 0..2 above, so the non-finite check below reads at most two
    // channels.
    inShortRuns (channels, numChannels, numSamples,
                 [this] (float* const* x, int c, int n)
                 {
                     postHighPass.processBlock (x, c, n);
                     for (auto& band : postBands)
                         band.processBlock (x, c, n);
                     postShelf.processBlock (x, c, n);
                 });
    // Runs after the whole block, so the block's samples stay as written; only the filter states
    // are cleared for the next block.
    recoverFromNonFinite (channels, numChannels, numSamples);
}

void Equaliser::recoverFromNonFinite (float* const* channels, int numChannels, int numSamples) noexcept
{
    // A non-finite sample would circulate in the recursive filters forever.
    if (numSamples <= 0)
        return;
    // Only the last sample of each channel is tested.
    for (int c = 0; c < numChannels; ++c)
        if (!std::isfinite (channels[c][numSamples - 1]))
        {
            // Clears every filter of both chains, the tone controls included.
            reset();
            return;
        }
}

void Equaliser::reset() noexcept
{
    // Zeroes each filter's recursion state; gains, Qs, frequencies and coefficients are kept.
    for (auto& band : eqBands)
        band.reset();
    for (auto& band : postBands)
        band.reset();
    voicingHighPass.reset();
    eqShelf.reset();
    postHighPass.reset();
    postShelf.reset();
}
