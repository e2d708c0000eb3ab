#include "dsp/CompressorStage.h"
#include "dsp/SameBits.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
/** 10^(dB / 20), taken as silence at -100 dB and below. */
float gainFromDb (float db) noexcept
{
    return db <= -100.0f ? 0.0f : std::pow (10.0f, db * 0.05f);
}

/** Soft-knee reduction in dB; the one formula behind gainReductionDb and the block loop. */
inline float kneeReduction (float levelDb, float thresholdDb, float kneeDb, float slope) noexcept
{
    const float over = levelDb - thresholdDb;
    const float halfKnee = kneeDb * 0.5f;
    const float inKnee = slope * (over + halfKnee) * (over + halfKnee) / (2.0f * kneeDb);
    const float above = slope * over;
    const bool below = over <= -halfKnee, inside = over < halfKnee;
    return below ? 0.0f : (inside ? inKnee : above);
}

// Branch-free approximations for the block loop, so the compiler can vectorise it. Each is
// within a few float roundings of the library function it stands for, over the range used.

inline std::uint32_t bitsOf (float x) noexcept
{
    std::uint32_t b;
    std::memcpy (&b, &x, sizeof b);
    return b;
}

inline float floatOf (std::uint32_t b) noexcept
{
    float x;
    std::memcpy (&x, &b, sizeof x);
    return x;
}

/** log10 (x) for x > 0, normal or +infinity (which gives about 38.5), worked out in double so
    that, rounded to float, it nearly always equals the correctly rounded value. The mantissa m
    is taken into [sqrt 0.5, sqrt 2), and ln m = 2 atanh ((m - 1) / (m + 1)) by its series. */
inline float log10Of (float x) noexcept
{
    const std::uint32_t bits = bitsOf (x);
    float exponent = (float)((int)(bits >> 23) - 127);
    float m = floatOf ((bits & 0x007fffffu) | 0x3f800000u);
    // Every value and every comparison is worked out before a select picks one: selects of
    // ready values are what the vectoriser accepts.
    const bool high = m > 1.41421356f;
    const float halved = m * 0.5f, raised = exponent + 1.0f;
    m = high ? halved : m;
    exponent = high ? raised : exponent;
    const double t = ((double)m - 1.0) / ((double)m + 1.0);
    const double t2 = t * t;
    const double lnM =
        2.0 * t *
        (1.0 + t2 * (1.0 / 3.0 +
                     t2 * (1.0 / 5.0 +
                           t2 * (1.0 / 7.0 +
                                 t2 * (1.0 / 9.0 + t2 * (1.0 / 11.0 + t2 * (1.0 / 13.0 + t2 * (1.0 / 15.0))))))));
    return (float)((double)exponent * 0.30102999566398120 + lnM * 0.43429448190325182); // log10 (2), log10 (e)
}

/** 2^y for y in -100..100, float: 2^k times the Taylor series of 2^f, f = y - k in [-0.5, 0.5). */
inline float exp2Of (float y) noexcept
{
    const int k = (int)(y + 128.5f) - 128;
    const float f = y - (float)k;
    const float p =
        1.0f +
        f * (0.693147181f +
             f * (0.240226507f +
                  f * (0.0555041087f +
                       f * (0.00961812911f + f * (0.00133335581f + f * (1.54035304e-4f + f * 1.52527338e-5f))))));
    return p * floatOf ((std::uint32_t)(k + 127) << 23);
}

/** 10^y for y in -30..30 (the gain uses -5..0), worked out in double and rounded to float. */
inline float exp10Of (float y) noexcept
{
    const double z = (double)y * 3.3219280948873623; // log2 (10)
    const int k = (int)((float)z + 128.5f) - 128;
    const double f = z - (double)k;
    double p = 1.0 / 3628800.0;
    const double ln2 = 0.69314718055994531;
    // Horner over ln2^j / j!, j = 10 down to 0
    const double c[] = {1.0, 1.0, 1.0 / 2.0, 1.0 / 6.0, 1.0 / 24.0, 1.0 / 120.0, 1.0 / 720.0, 1.0 / 5040.0,
                        1.0 / 40320.0, 1.0 / 362880.0};
    const double g = f * ln2;
    for (int j = 9; j >= 0; --j)
        p = p * g + c[j];
    return (float)(p * (double)floatOf ((std::uint32_t)(k + 127) << 23));
}

/** tanh (u); a NaN stays a NaN. Near zero its odd series, elsewhere 1 - 2 / (e^2|u| + 1). */
inline float tanhOf (float u) noexcept
{
    const float a = std::abs (u);
    const float u2 = u * u;
    const float series =
        u * (1.0f +
             u2 * (-1.0f / 3.0f +
                   u2 * (2.0f / 15.0f +
                         u2 * (-17.0f / 315.0f + u2 * (62.0f / 2835.0f + u2 * (-1382.0f / 155925.0f))))));
    const float clipped = a < 9.0f ? a : 9.0f; // tanh (9) is 1 in float
    const float far = 1.0f - 2.0f / (exp2Of (clipped * 2.88539008f) + 1.0f); // 2 / ln (2)
    const float negativeFar = -far;
    const bool near = a < 0.25f, negative = u < 0.0f;
    const float r = near ? series : (negative ? negativeFar : far);
    return u == u ? r : u;
}

/** The drive shaper: drive, a second-order term on the magnitude (so both polarities grow
    alike), a third-order bend, tanh, and back by the drive. */
inline float shape (float x, float drive, float square, float cube) noexcept
{
    float y = drive * x;
    y += (y >= 0.0f ? 1.0f : -1.0f) * square * y * y;
    return tanhOf (y - cube * y * y * y) / drive;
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
    return kneeReduction (levelDb, thresholdDb, kneeDb, 1.0f - 1.0f / ratio);
}

float CompressorStage::saturate (float x) const noexcept
{
    const float k = juce::jlimit (0.0f, 1.0f, amount);
    return shape (x, 1.015f + 0.205f * k, 0.0015f + 0.0125f * k, 0.00015f + 0.00465f * k);
}

void CompressorStage::process (juce::AudioBuffer<float>& buffer) noexcept
{
    const int n = buffer.getNumSamples();
    const int m = std::min ({numChannels, buffer.getNumChannels(), (int)envelopes.size(), (int)toneStates.size()});
    if (n <= 0 || m <= 0)
        return;

    const float trimGain = gainFromDb (highTrimDb);
    const float inverseChannels = 1.0f / (float)m;
    const float slope = 1.0f - 1.0f / ratio;
    const float k = juce::jlimit (0.0f, 1.0f, amount);
    const float drive = 1.015f + 0.205f * k;
    const float square = 0.0015f + 0.0125f * k;
    const float cube = 0.00015f + 0.00465f * k;
    const float thr = thresholdDb, knee = kneeDb, wetMix = mix;
    float* const* channels = buffer.getArrayOfWritePointers();

    // Chunks of frames through separate passes: the recursions (envelope, tone low-pass,
    // loudness, auto gain) run serially in the same order as sample by sample, while the gain
    // curve and the drive shaper, which hold no state, run as plain loops over the chunk.
    constexpr int chunk = 64;
    float envelope[chunk], driven[chunk], sumIn[chunk], sumOut[chunk], gains[chunk];

    for (int start = 0; start < n; start += chunk)
    {
        const int len = std::min (chunk, n - start);
        std::fill (sumIn, sumIn + len, 0.0f);
        std::fill (sumOut, sumOut + len, 0.0f);

        // Two channels holding the same samples and states (a mono source on a stereo input)
        // come out the same: the second takes the first one's result, and its terms of the
        // loudness sums, added to the first one's, double them exactly as its own would.
        const bool twins = m == 2 && dsp::sameBits (channels[0] + start, channels[1] + start, (size_t)len) &&
                           dsp::sameBits (&envelopes[0], &envelopes[1]) && dsp::sameBits (&toneStates[0], &toneStates[1]);

        for (int c = 0; c < m; ++c)
        {
            float* const x = channels[c] + start;
            if (c == 1 && twins)
            {
                std::copy (channels[0] + start, channels[0] + start + len, x);
                envelopes[1] = envelopes[0];
                toneStates[1] = toneStates[0];
                for (int i = 0; i < len; ++i)
                {
                    sumIn[i] += sumIn[i];
                    sumOut[i] += sumOut[i];
                }
                continue;
            }

            // Peak envelope
            float e = envelopes[(size_t)c];
            for (int i = 0; i < len; ++i)
            {
                const float magnitude = std::abs (x[i]);
                const float coeff = magnitude > e ? attackCoeff : releaseCoeff;
                e = magnitude * (1.0f - coeff) + coeff * e;
                envelope[i] = e;
            }
            envelopes[(size_t)c] = e;

            // Soft-knee gain on the envelope level, drive, back to the compressed level, dry/wet
            for (int i = 0; i < len; ++i)
            {
                const float biased = envelope[i] + 1.0e-9f;
                const float db = 20.0f * log10Of (biased);
                const bool positive = biased > 0.0f, aboveFloor = db > -100.0f;
                const float levelDb = positive ? (aboveFloor ? db : -100.0f) : -100.0f;
                const float reduction = kneeReduction (levelDb, thr, knee, slope);
                const bool reducing = reduction > 0.0f, audible = reduction < 100.0f;
                const float scaled = -reduction * 0.05f;
                const float reduced = exp10Of (audible ? scaled : -5.0f);
                const float g = reducing ? (audible ? reduced : 0.0f) : 1.0f;
                const float wet = shape (g * x[i], drive, square, cube);
                driven[i] = x[i] + (wet - x[i]) * wetMix;
            }

            // Treble trim: the band above the tone low-pass is scaled by trimGain
            float tone = toneStates[(size_t)c];
            for (int i = 0; i < len; ++i)
            {
                const float z = driven[i];
                tone = z * (1.0f - toneCoeff) + toneCoeff * tone;
                const float out = tone + (z - tone) * trimGain;
                sumIn[i] += x[i] * x[i];
                sumOut[i] += out * out;
                x[i] = out;
            }
            toneStates[(size_t)c] = tone;
        }

        // Loudness match, measured before it is applied
        for (int i = 0; i < len; ++i)
        {
            inputPower = sumIn[i] * inverseChannels * (1.0f - powerCoeff) + powerCoeff * inputPower;
            outputPower = sumOut[i] * inverseChannels * (1.0f - powerCoeff) + powerCoeff * outputPower;
            if (inputPower > 1.0e-6f && outputPower > 1.0e-12f)
            {
                const float r = juce::jlimit (0.5f, 4.0f, std::sqrt (inputPower / outputPower));
                autoGain = autoGainCoeff * autoGain + r * (1.0f - autoGainCoeff);
            }
            gains[i] = autoGain;
        }
        for (int c = 0; c < m; ++c)
        {
            float* const x = channels[c] + start;
            for (int i = 0; i < len; ++i)
                x[i] *= gains[i];
        }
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
