#include "dsp/ImpulseResponse.h"

#include "dsp/Convolution.h"

#include <unsupported/Eigen/FFT>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>

namespace dsp
{
namespace
{
bool rateIsUsable (double rate) noexcept
{
    return std::isfinite (rate) && rate >= ImpulseResponse::kMinSampleRate && rate <= ImpulseResponse::kMaxSampleRate;
}

/** Largest gain of the filter over frequency, read from its spectrum zero-padded fourfold
    (within 1 dB of the true peak), or, when that is at most `enough`, any value up to
    `enough`: the sum of the taps' magnitudes bounds the gain from above, which settles most
    responses without a transform. Infinite when the taps overflow. */
double peakGain (const std::vector<float>& taps, double enough)
{
    double sum = 0.0;
    for (const float t : taps)
        sum += std::abs (static_cast<double> (t));
    if (sum <= enough)
        return sum;
    if (!std::isfinite (sum))
        return sum;

    size_t n = 1;
    while (n < 4 * taps.size())
        n <<= 1;
    std::vector<double> padded (n, 0.0);
    std::copy (taps.begin(), taps.end(), padded.begin());
    std::vector<std::complex<double>> spectrum;
    Eigen::FFT<double> fft;
    fft.fwd (spectrum, padded);
    double peak = 0.0;
    for (const auto& bin : spectrum)
        peak = std::max (peak, std::abs (bin));
    return peak;
}
} // namespace

ImpulseResponse::ImpulseResponse (const char* path, double sampleRate, size_t maxBlockFrames) : mSampleRate (sampleRate)
{
    mWavState = WavReader::load (path, mRawAudio, mRawAudioSampleRate);
    if (mWavState == WavLoadStatus::Ok)
        build_taps();
    prepare (maxBlockFrames);
}

ImpulseResponse::ImpulseResponse (const IrData& data, double sampleRate, size_t maxBlockFrames)
    : mRawAudio (data.mRawAudio), mRawAudioSampleRate (data.mRawAudioSampleRate), mSampleRate (sampleRate)
{
    build_taps();
    prepare (maxBlockFrames);
}

IrData ImpulseResponse::get_data() const
{
    IrData data;
    data.mRawAudio = mRawAudio;
    data.mRawAudioSampleRate = mRawAudioSampleRate;
    return data;
}

float ImpulseResponse::gainForRate (double sampleRate) noexcept
{
    return static_cast<float> (std::pow (10.0, -0.9) * 48000.0 / sampleRate);
}

size_t ImpulseResponse::resample (const std::vector<float>& samples, double rawRate, double targetRate,
                                  std::vector<float>& output, size_t maxOutputs)
{
    output.clear();
    const size_t n = samples.size();
    if (n == 0)
        return 0;

    // Padded with one zero on each side: padded index i stands at time i / rawRate.
    const size_t last = n + 1;
    auto padded = [&] (size_t i) -> double { return i == 0 || i == last ? 0.0 : samples[i - 1]; };

    const double period = 1.0 / rawRate;
    const double step = 1.0 / targetRate;
    const double end = static_cast<double> (n + 1) * period;
    output.reserve (std::min (maxOutputs, static_cast<size_t> (std::ceil (n * targetRate / rawRate)) + 2));

    size_t count = 0;
    for (double t = period; t < end; t += step, ++count)
    {
        if (count >= maxOutputs)
            continue; // only counting from here on

        // Clamped, so rounding at either end never reads outside the padded samples.
        const double position = std::floor (t / period);
        const size_t k = std::min (static_cast<size_t> (std::max (position, 0.0)), last);
        const double f = (t - static_cast<double> (k) * period) / period;

        const double p0 = padded (k == 0 ? 0 : k - 1);
        const double p1 = padded (k);
        const double p2 = padded (std::min (k + 1, last));
        const double p3 = padded (std::min (k + 2, last));
        const double value =
            p1 + 0.5 * f * ((p2 - p0) + f * ((2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3) + f * (3.0 * (p1 - p2) + p3 - p0)));
        output.push_back (static_cast<float> (value));
    }
    return count;
}

void ImpulseResponse::build_taps()
{
    mResampled.clear();
    mResampledLength = 0;
    mWeight.clear();
    mSilentTaps = 0;
    mHistoryRequiredLength = 0;

    // Refused: rates no recording or host has (they would make the conversion
    // endless or enormous), and samples that are not numbers (they would turn
    // every output into NaN).
    if (!rateIsUsable (mRawAudioSampleRate) || !rateIsUsable (mSampleRate) || mRawAudio.empty())
        return;
    if (!std::all_of (mRawAudio.begin(), mRawAudio.end(), [] (float x) { return std::isfinite (x); }))
        return;

    if (mRawAudioSampleRate == mSampleRate)
    {
        mResampledLength = mRawAudio.size();
        mResampled.assign (mRawAudio.begin(),
                           mRawAudio.begin() + static_cast<std::ptrdiff_t> (std::min (mMaxLength, mRawAudio.size())));
    }
    else
    {
        mResampledLength = resample (mRawAudio, mRawAudioSampleRate, mSampleRate, mResampled, mMaxLength);
    }

    const size_t length = std::min (mMaxLength, mResampled.size());
    if (length == 0)
        return;

    const float gain = gainForRate (mSampleRate);
    mWeight.resize (length);
    for (size_t j = 0; j < length; ++j)
        mWeight[length - 1 - j] = gain * mResampled[j];

    // Refused like a damaged file: a response that raises some frequency far more than
    // any cabinet does. One merely louder than every cabinet plays at the cabinets' level.
    const double peak = peakGain (mWeight, kMaxCabinetGain);
    if (!(peak <= kMaxGain))
    {
        mWeight.clear();
        return;
    }
    if (peak > kMaxCabinetGain)
    {
        const auto scale = static_cast<float> (kMaxCabinetGain / peak);
        for (auto& w : mWeight)
            w *= scale;
    }
    mHistoryRequiredLength = length - 1;

    // A recorded response usually ends in exact zeros (the factory cabinets after 2048
    // samples); those taps come first once reversed and are skipped when filtering.
    mSilentTaps = 0;
    while (mSilentTaps + 1 < length && mWeight[mSilentTaps] == 0.0f)
        ++mSilentTaps;
}

void ImpulseResponse::prepare (size_t maxBlockFrames, size_t numChannels)
{
    if (maxBlockFrames == 0)
        return;
    prepare_buffers (std::max<size_t> (numChannels, 1), maxBlockFrames);
    if (hasTaps())
        prepare_history (maxBlockFrames);
}

void ImpulseResponse::reset() noexcept
{
    std::fill (mHistory.begin(), mHistory.end(), 0.0f);
    mHistoryIndex = mHistoryRequiredLength;
    for (auto& channel : mOutputs)
        std::fill (channel.begin(), channel.end(), 0.0);
}

double** ImpulseResponse::process (double** inputs, size_t numChannels, size_t numFrames) noexcept
{
    if (numChannels == 0)
        return nullptr;

    prepare_buffers (numChannels, numFrames);
    double* out = mOutputs[0].data();

    if (!hasTaps())
    {
        // No cabinet: the signal passes unchanged.
        std::memcpy (out, inputs[0], numFrames * sizeof (double));
    }
    else
    {
        if (mHistory.size() < 10 * std::max (numFrames, mHistoryRequiredLength))
            prepare_history (numFrames); // a block longer than prepared for (allocates)

        update_history (inputs[0], numFrames);
        const float* window = mHistory.data() + mHistoryIndex - mHistoryRequiredLength;
        convolve (mWeight.data() + mSilentTaps, mWeight.size() - mSilentTaps, window + mSilentTaps, out, numFrames);
        advance_history (numFrames);
    }

    for (size_t c = 1; c < numChannels; ++c)
        std::memcpy (mOutputs[c].data(), out, numFrames * sizeof (double));

    return updateOutputPointers();
}
} // namespace dsp
