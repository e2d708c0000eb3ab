#include "dsp/ImpulseResponse.h"

#include "dsp/Convolution.h"

#include <unsupported/Eigen/FFT>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <string>

namespace dsp
{
namespace
{
bool rateIsUsable (double rate) noexcept
{
    return std::isfinite (rate) && rate >= ImpulseResponse::kMinSampleRate && rate <= ImpulseResponse::kMaxSampleRate;
}

/** The power a guitar puts at frequency f, relative: equal power per octave (1 / f)
    between second-order edges at 100 Hz and 3.5 kHz. */
double guitarWeight (double f) noexcept
{
    if (!(f > 0.0))
        return 0.0;
    const double l = (f / 100.0) * (f / 100.0), h = (f / 3500.0) * (f / 3500.0);
    return l * l / ((1.0 + l * l) * (1.0 + h * h) * f);
}

/** The filter's power spectrum (bins 0 .. n / 2 of an n-point transform), zero-padded to
    at least fourfold, which reads the peak within 1 dB, and to at least 16384 points, which
    resolves the guitar spectrum's 100 Hz edge at every rate up to 192 kHz. */
std::vector<double> powerSpectrum (const std::vector<float>& taps)
{
    size_t n = 16384;
    while (n < 4 * taps.size())
        n <<= 1;
    std::vector<double> padded (n, 0.0);
    std::copy (taps.begin(), taps.end(), padded.begin());
    std::vector<std::complex<double>> spectrum;
    Eigen::FFT<double> fft;
    fft.SetFlag (Eigen::FFT<double>::HalfSpectrum); // real taps: bins 0 .. n / 2 are all there is
    fft.fwd (spectrum, padded);
    std::vector<double> power (n / 2 + 1);
    for (size_t k = 0; k < power.size(); ++k)
        power[k] = std::norm (spectrum[k]);
    return power;
}

double weightedLevel (const std::vector<double>& power, double sampleRate)
{
    const size_t n = 2 * (power.size() - 1);
    double sum = 0.0, weights = 0.0;
    for (size_t k = 1; k < power.size(); ++k)
    {
        const double w = guitarWeight ((double) k * sampleRate / (double) n);
        sum += power[k] * w;
        weights += w;
    }
    return weights > 0.0 ? std::sqrt (sum / weights) : 0.0;
}

/** A number of hertz as the person reads it in their file's header. The reader takes the
    rate field as signed; a writer meant it unsigned, so a negative whole rate is shown as
    the header's 32 bits read unsigned (a "4 GHz" file reads as -294967296). */
std::string hertz (double rate)
{
    if (std::isnan (rate))
        return "not a number";
    if (rate < 0.0 && rate >= -2147483648.0 && rate == std::floor (rate))
        rate += 4294967296.0;
    char text[64];
    if (std::abs (rate) < 1.0e15 && rate == std::floor (rate))
        std::snprintf (text, sizeof text, "%.0f Hz", rate);
    else
        std::snprintf (text, sizeof text, "%g Hz", rate);
    return text;
}

const std::string damaged = "; the file is damaged: save it again from the program that made it";
} // namespace

ImpulseResponse::ImpulseResponse (const char* path, double sampleRate, size_t maxBlockFrames) : mSampleRate (sampleRate)
{
    mWavState = WavReader::load (path, mRawAudio, mRawAudioSampleRate, &mRefusal);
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

double ImpulseResponse::broadbandGain (const std::vector<float>& taps, double sampleRate)
{
    return taps.empty() ? 0.0 : weightedLevel (powerSpectrum (taps), sampleRate);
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
    mRefusal.clear();

    // Refused: rates no recording or host has (they would make the conversion
    // endless or enormous), and samples that are not numbers (they would turn
    // every output into NaN).
    if (!rateIsUsable (mRawAudioSampleRate))
    {
        mRefusal = "its sample rate of " + hertz (mRawAudioSampleRate) +
                   " is outside 1 kHz to 1 MHz; the file is damaged or was saved wrongly: save it again at the "
                   "rate it was recorded in (44.1 or 48 kHz)";
        return;
    }
    if (!rateIsUsable (mSampleRate))
    {
        mRefusal = "the host's sample rate of " + hertz (mSampleRate) + " is outside 1 kHz to 1 MHz; set another rate";
        return;
    }
    if (mRawAudio.empty())
    {
        mRefusal = "it holds no samples; save the cabinet again";
        return;
    }
    if (!std::all_of (mRawAudio.begin(), mRawAudio.end(), [] (float x) { return std::isfinite (x); }))
    {
        mRefusal = "some of its samples are not numbers (NaN or infinite)" + damaged;
        return;
    }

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
    {
        mRefusal = "it holds no samples; save the cabinet again";
        return;
    }

    const float gain = gainForRate (mSampleRate);
    mWeight.resize (length);
    for (size_t j = 0; j < length; ++j)
        mWeight[length - 1 - j] = gain * mResampled[j];

    // Refused like a damaged file: a response that raises some frequency far more than
    // any cabinet does. One merely louder than every cabinet plays at the cabinets' level:
    // at their peak over frequency and at their level on a guitar. The sum of the taps'
    // magnitudes bounds both from above, which settles most responses without a transform.
    double sum = 0.0;
    for (const float t : mWeight)
        sum += std::abs (static_cast<double> (t));
    if (sum > kMaxBroadbandGain)
    {
        // Taps that overflow (huge samples built for a low rate) have no spectrum to read.
        std::vector<double> power;
        double peak = sum;
        if (std::isfinite (sum))
        {
            power = powerSpectrum (mWeight);
            peak = std::sqrt (*std::max_element (power.begin(), power.end()));
        }
        if (!(peak <= kMaxGain))
        {
            mWeight.clear();
            std::string above;
            if (peak < kMaxCabinetGain * 1.0e5) // within 100 dB a figure still tells something
            {
                char text[64];
                std::snprintf (text, sizeof text, " (%.0f dB above the loudest)", 20.0 * std::log10 (peak / kMaxCabinetGain));
                above = text;
            }
            mRefusal = "it is louder than any cabinet could be" + above +
                       "; the file is damaged, or it is not an impulse response: pick a cabinet impulse response";
            return;
        }
        const double level = weightedLevel (power, mSampleRate);
        const double scale = std::min ({ 1.0, kMaxCabinetGain / peak, level > 0.0 ? kMaxBroadbandGain / level : 1.0 });
        if (scale < 1.0)
            for (auto& w : mWeight)
                w *= static_cast<float> (scale);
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
