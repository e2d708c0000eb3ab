/*
 * Checks the 18 embedded factory cabinet impulse responses against measurable properties, loading
 * each float response once into a static fixture member that every test reads by index n - 1. The
 * helpers support the tests. One takes an FFT power spectrum and averages it over bands or along
 * log-spaced smoothed curves. A biquad with high-pass, low-pass and peaking designs shapes a
 * seeded pink-noise programme. A K-weighted meter and a direct convolution over the first 2048
 * taps measure loudness. The tests cover the binary layout, the decay, the spectral shape, how far
 * the cabinets differ from each other, loudness against the cabinet stage's gain, and whether the
 * WAV copies match the float data.
 */
#include "processor/EmbeddedResources.h"

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

// Measurable properties of the 18 embedded factory cabinets: the layout, the
// loudspeaker character of the response, the decay, the loudness match and the
// level that the cabinet stage's fixed -18 dB gain expects.

namespace
{
constexpr double rate = 48000.0;
constexpr int samplesPerIr = 24000;
// Only the first 2048 samples may be non-zero (checked below), which lets convolve stop at 2048
// taps.
constexpr int activeLength = 2048;
constexpr int fftOrder = 15;
// 2^15 = 32768 points, so each bin spans 48000 / 32768, about 1.465 Hz.
constexpr int fftSize = 1 << fftOrder;

// Expects an 8-byte header plus 24000 floats (96008 bytes). It returns an empty vector if the
// resource is missing or has another size, so the tests ASSERT non-empty before using an entry.
std::vector<float> factoryIr (int n)
{
    const auto name = "Zel_" + std::to_string (n) + "_bin";
    int size = 0;
    const char* data = EmbeddedResources::lookupResource (name.c_str(), size);
    if (data == nullptr || size != 8 + 4 * samplesPerIr)
        return {};
    std::vector<float> samples ((size_t)samplesPerIr);
    // The header is skipped and the raw bytes are copied, so the floats are read in the host's
    // byte order.
    std::memcpy (samples.data(), data + 8, (size_t)samplesPerIr * 4);
    return samples;
}

/** Power spectrum |H(k)|^2 on fftSize points. */
std::vector<double> powerSpectrum (const std::vector<float>& ir)
{
    // The frequency-only transform needs a buffer twice the FFT size. The response is zero-padded
    // or truncated to 32768 samples, and its magnitudes come back in the first half.
    juce::dsp::FFT fft (fftOrder);
    std::vector<float> buffer ((size_t)fftSize * 2, 0.0f);
    std::copy (ir.begin(), ir.begin() + std::min ((int)ir.size(), fftSize), buffer.begin());
    fft.performFrequencyOnlyForwardTransform (buffer.data());
    // Bins 0..16384 are kept, from DC to Nyquist, with bin k at k * binHz() Hz.
    std::vector<double> power ((size_t)fftSize / 2 + 1);
    for (size_t k = 0; k < power.size(); ++k)
        power[k] = (double)buffer[k] * buffer[k];
    return power;
}

double binHz()
{
    return rate / fftSize;
}

/** Level in dB of the power averaged over a band of `octaves` width around f. */
double smoothedDb (const std::vector<double>& power, double f, double octaves)
{
    // Band edges are f * 2^(+-octaves/2). For f = 100 Hz at 1/6 octave the edges are 94.4 and
    // 105.9 Hz, giving bins 64..73. The lowest bin is at least 1 so DC is skipped, and hi is never
    // below lo, so at least one bin is averaged.
    const int lo = std::max (1, (int)std::floor (f * std::pow (2.0, -octaves / 2) / binHz()));
    const int hi = std::max (lo, (int)std::ceil (f * std::pow (2.0, octaves / 2) / binHz()));
    double sum = 0;
    for (int k = lo; k <= hi; ++k)
        sum += power[(size_t)k];
    return 10.0 * std::log10 (sum / (hi - lo + 1) + 1e-30);
}

double bandDb (const std::vector<double>& power, double lo, double hi)
{
    double sum = 0;
    int count = 0;
    // ceil and floor keep only bins inside the band. For 500..3000 Hz that gives bins 342..2048,
    // 1707 bins in all.
    for (int k = (int)std::ceil (lo / binHz()); k <= (int)std::floor (hi / binHz()); ++k, ++count)
        sum += power[(size_t)k];
    return 10.0 * std::log10 (sum / count + 1e-30);
}

/** Log-spaced smoothed response between lo and hi, `perOctave` points per octave. */
std::vector<double> curve (const std::vector<double>& power, double lo, double hi, int perOctave, double width)
{
    std::vector<double> db;
    // Points step geometrically from lo and stop at the last one not above hi. For 100..6000 Hz at
    // 6 per octave that gives 36 points, the last near 5702 Hz.
    for (double f = lo; f <= hi; f *= std::pow (2.0, 1.0 / perOctave))
        db.push_back (smoothedDb (power, f, width));
    return db;
}

// Transposed direct form II with a0 normalised to 1. z1 and z2 carry the state between calls and
// start at zero.
struct Biquad
{
    double b0, b1, b2, a1, a2, z1 = 0, z2 = 0;
    float process (double x)
    {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return (float)y;
    }
};

// 'h' gives a high-pass, 'l' a low-pass and any other letter a peaking filter using gainDb. Every
// coefficient is divided by a0 because Biquad assumes a0 = 1.
Biquad rbj (char kind, double f0, double q, double gainDb = 0)
{
    const double w = 2 * juce::MathConstants<double>::pi * f0 / rate, alpha = std::sin (w) / (2 * q), c = std::cos (w);
    double b0, b1, b2, a0, a1, a2;
    if (kind == 'h')
    {
        b0 = (1 + c) / 2, b1 = -(1 + c), b2 = (1 + c) / 2;
        a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
    }
    else if (kind == 'l')
    {
        b0 = (1 - c) / 2, b1 = 1 - c, b2 = (1 - c) / 2;
        a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
    }
    else
    {
        // Amplitude factor 10^(gainDb/40). For +3 dB this is about 1.189.
        const double a = std::pow (10.0, gainDb / 40);
        b0 = 1 + alpha * a, b1 = -2 * c, b2 = 1 - alpha * a;
        a0 = 1 + alpha / a, a1 = -2 * c, a2 = 1 - alpha / a;
    }
    return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

/** A guitar-amp programme: pink noise through a typical amplifier response. */
std::vector<float> ampProgramme (int length)
{
    // A fixed seed makes the programme, and so the measured loudness gains, repeat from run to
    // run.
    std::mt19937 rng (7);
    std::normal_distribution<double> white (0.0, 1.0);
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    Biquad hp = rbj ('h', 80, 0.707), mid = rbj ('p', 700, 0.8, 3.0), lp = rbj ('l', 7000, 0.707);
    std::vector<float> out ((size_t)length);
    for (auto& s : out)
    {
        // Paul Kellet's pink-noise filter.
        const double w = white (rng);
        b0 = 0.99886 * b0 + w * 0.0555179;
        b1 = 0.99332 * b1 + w * 0.0750759;
        b2 = 0.96900 * b2 + w * 0.1538520;
        b3 = 0.86650 * b3 + w * 0.3104856;
        b4 = 0.55000 * b4 + w * 0.5329522;
        b5 = -0.7616 * b5 - w * 0.0168980;
        // b6 is added before it is updated, so it contributes the previous frame's white sample.
        const double pink = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
        b6 = w * 0.115926;
        // The pink noise is scaled by 0.1, then high-passed at 80 Hz, given a 3 dB bump at 700 Hz
        // and low-passed at 7 kHz.
        s = lp.process (mid.process (hp.process (pink * 0.1)));
    }
    return out;
}

/** K-weighted RMS in dB (the two ITU-R BS.1770 sections at 48 kHz), skipping `skip` samples. */
double kWeightedDb (const std::vector<float>& x, size_t skip)
{
    Biquad shelf{1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585};
    Biquad rlb{1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621};
    double sum = 0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double y = rlb.process (shelf.process (x[i]));
        // Filtering runs over every sample so the filter states settle, but only samples from
        // index skip onward are summed. The mean divides by x.size() - skip, so skip must be
        // smaller than the input length.
        if (i >= skip)
            sum += y * y;
    }
    // With no absolute calibration offset, the result is a relative level and is only compared as
    // a difference between two measurements.
    return 10.0 * std::log10 (sum / (double)(x.size() - skip));
}

std::vector<float> convolve (const std::vector<float>& x, const std::vector<float>& ir)
{
    std::vector<float> y (x.size(), 0.0f);
    for (size_t n = 0; n < x.size(); ++n)
    {
        double acc = 0;
        // Capping taps at n + 1 treats the input as zero before its start. The first 2048 outputs
        // therefore use fewer taps, and the loudness test skips them.
        const size_t taps = std::min ((size_t)activeLength, n + 1);
        for (size_t k = 0; k < taps; ++k)
            acc += (double)ir[k] * x[n - k];
        y[n] = (float)acc;
    }
    return y;
}

class FactoryCabinetData : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Clearing first keeps the 18 entries from piling up if the suite setup runs again.
        irs.clear();
        for (int n = 1; n <= 18; ++n)
            irs.push_back (factoryIr (n));
    }
    static std::vector<std::vector<float>> irs;
};

std::vector<std::vector<float>> FactoryCabinetData::irs;
} // namespace

TEST_F (FactoryCabinetData, EachEntryIsAHalfSecondAt48kHzInTheFactoryLayout)
{
    for (int n = 1; n <= 18; ++n)
    {
        const auto name = "Zel_" + std::to_string (n) + "_bin";
        int size = 0;
        const char* data = EmbeddedResources::lookupResource (name.c_str(), size);
        ASSERT_NE (data, nullptr) << name;
        // 96008 = 8-byte header + 24000 * 4 bytes of float samples.
        ASSERT_EQ (size, 96008) << name;
        double header = 0;
        // The header is a double holding the sample rate, copied out with memcpy because the
        // resource bytes may not be aligned for a double.
        std::memcpy (&header, data, 8);
        EXPECT_EQ (header, 48000.0) << name;
        const auto& ir = irs[(size_t)n - 1];
        ASSERT_EQ (ir.size(), (size_t)samplesPerIr);
        EXPECT_TRUE (std::all_of (ir.begin(), ir.end(), [] (float s) { return std::isfinite (s); })) << name;
    }
}

TEST_F (FactoryCabinetData, EnergyLiesInTheFirst40msAndTheTailIsSilent)
{
    for (int n = 1; n <= 18; ++n)
    {
        SCOPED_TRACE ("Zel " + std::to_string (n));
        const auto& ir = irs[(size_t)n - 1];
        ASSERT_FALSE (ir.empty());
        double peak = 0, total = 0, first40ms = 0;
        for (size_t i = 0; i < ir.size(); ++i)
        {
            peak = std::max (peak, (double)std::abs (ir[i]));
            total += (double)ir[i] * ir[i];
            // 0.040 * 48000 = 1920 samples; at least 99.9 % of the energy must fall inside them.
            if (i < (size_t)(0.040 * rate))
                first40ms += (double)ir[i] * ir[i];
        }
        ASSERT_GT (peak, 0.0);
        EXPECT_GE (first40ms / total, 0.999);
        // The strongest arrival comes at once: no silence in front of the cabinet.
        const auto peakAt =
            std::max_element (ir.begin(), ir.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); }) -
            ir.begin();
        // 48 samples is 1 ms at 48 kHz.
        EXPECT_LT (peakAt, 48) << "peak at sample " << peakAt;
        double lastBlock = 0;
        // Takes the peak over samples 1792..2047, the last 256 before the zero tail, which must
        // sit more than 60 dB under the overall peak.
        for (int i = activeLength - 256; i < activeLength; ++i)
            lastBlock = std::max (lastBlock, (double)std::abs (ir[(size_t)i]));
        EXPECT_LT (20 * std::log10 (lastBlock / peak + 1e-30), -60.0) << "not under -60 dB by sample 2048";
        EXPECT_TRUE (std::all_of (ir.begin() + activeLength, ir.end(), [] (float s) { return s == 0.0f; }))
            << "samples after 2048 must be exactly zero";
    }
}

TEST_F (FactoryCabinetData, ResponsesHaveALoudspeakerCharacter)
{
    for (int n = 1; n <= 18; ++n)
    {
        SCOPED_TRACE ("Zel " + std::to_string (n));
        ASSERT_FALSE (irs[(size_t)n - 1].empty());
        const auto power = powerSpectrum (irs[(size_t)n - 1]);

        // Low resonance: the strongest point between 40 and 300 Hz sits at 70..130 Hz,
        // with the response falling away below it.
        double bestF = 0, best = -1e9;
        // Scans 40..300 Hz in 1/48-octave steps. The strict comparison keeps the first frequency
        // on a tie.
        for (double f = 40; f <= 300; f *= std::pow (2.0, 1.0 / 48))
            if (const double db = smoothedDb (power, f, 1.0 / 6); db > best)
                best = db, bestF = f;
        EXPECT_GE (bestF, 70.0);
        EXPECT_LE (bestF, 130.0);
        EXPECT_GE (best - smoothedDb (power, 40, 1.0 / 6), 6.0) << "no bass roll-off under the resonance";

        // Steep top: 8..10 kHz at least 15 dB and 14..18 kHz at least 30 dB under the mids.
        const double mids = bandDb (power, 500, 3000);
        EXPECT_LE (bandDb (power, 8000, 10000) - mids, -15.0);
        EXPECT_LE (bandDb (power, 14000, 18000) - mids, -30.0);

        // Presence: between 1 and 5 kHz at least one peak and one notch that stand
        // out by 1.5 dB from their surroundings (1/12-octave smoothing).
        const auto fine = curve (power, 700, 7000, 48, 1.0 / 12);
        // Point i of fine lies at 700 * 2^(i/48) Hz, so 1 kHz rounds to index 25 and 5 kHz to
        // index 136.
        const int lo = (int)std::round (48 * std::log2 (1000.0 / 700)),
                  hi = (int)std::round (48 * std::log2 (5000.0 / 700));
        const int reach = 16; // a third of an octave either side
        bool peak = false, notch = false;
        for (int i = lo; i <= hi; ++i)
        {
            // The window is clipped at both ends of the curve so indices near its edges stay in
            // range.
            const auto first = fine.begin() + std::max (0, i - reach),
                       last = fine.begin() + std::min ((int)fine.size(), i + reach + 1);
            const double v = fine[(size_t)i];
            const double leftMin = *std::min_element (first, fine.begin() + i + 1),
                         rightMin = *std::min_element (fine.begin() + i, last);
            const double leftMax = *std::max_element (first, fine.begin() + i + 1),
                         rightMax = *std::max_element (fine.begin() + i, last);
            // A peak must be the window's maximum and rise at least 1.5 dB above the lowest point
            // on each side. Each side range includes i itself, so its minimum is never above v.
            if (v == *std::max_element (first, last) && v - leftMin >= 1.5 && v - rightMin >= 1.5)
                peak = true;
            // A notch mirrors this: it must be the window's minimum and lie at least 1.5 dB below
            // the highest point on each side.
            if (v == *std::min_element (first, last) && leftMax - v >= 1.5 && rightMax - v >= 1.5)
                notch = true;
        }
        EXPECT_TRUE (peak) << "no presence peak between 1 and 5 kHz";
        EXPECT_TRUE (notch) << "no notch between 1 and 5 kHz";
    }
}

TEST_F (FactoryCabinetData, EighteenDifferentCabinets)
{
    std::vector<std::vector<double>> curves;
    for (const auto& ir : irs)
    {
        ASSERT_FALSE (ir.empty());
        auto c = curve (powerSpectrum (ir), 100, 6000, 6, 1.0 / 3);
        // Removing each curve's mean leaves only its shape, so a pure level difference does not
        // count as a different cabinet.
        const double mean = std::accumulate (c.begin(), c.end(), 0.0) / (double)c.size();
        for (auto& v : c)
            v -= mean;
        curves.push_back (c);
    }
    for (size_t a = 0; a < curves.size(); ++a)
        for (size_t b = a + 1; b < curves.size(); ++b)
        {
            double sum = 0;
            for (size_t i = 0; i < curves[a].size(); ++i)
                sum += (curves[a][i] - curves[b][i]) * (curves[a][i] - curves[b][i]);
            // RMS shape difference over the 36 points, at least 1 dB for each of the 153 pairs.
            // Entry a is printed as Zel a + 1 because irs[0] holds Zel 1.
            EXPECT_GE (std::sqrt (sum / (double)curves[a].size()), 1.0)
                << "Zel " << a + 1 << " and Zel " << b + 1 << " sound nearly alike";
        }
}

TEST_F (FactoryCabinetData, LoudnessIsMatchedAndFitsTheCabinetStageGain)
{
    // 65536 samples of programme, about 1.37 s at 48 kHz.
    const auto programme = ampProgramme (1 << 16);
    // Skipping 2048 samples here and below measures input and output over the same span, after the
    // convolution has all taps in use.
    const double inputDb = kWeightedDb (programme, activeLength);
    // 20 * log10(10^-0.9) = -18 dB.
    const double stageGainDb = 20 * std::log10 (std::pow (10.0, -0.9)); // the cabinet stage's -18 dB
    std::vector<double> gains;
    for (const auto& ir : irs)
    {
        ASSERT_FALSE (ir.empty());
        gains.push_back (kWeightedDb (convolve (programme, ir), activeLength) - inputDb);
    }
    const auto [lo, hi] = std::minmax_element (gains.begin(), gains.end());
    EXPECT_LE (*hi - *lo, 1.5) << "loudness spread " << *hi - *lo << " dB";
    for (size_t i = 0; i < gains.size(); ++i)
        EXPECT_NEAR (gains[i] + stageGainDb, 0.0, 2.0)
            << "Zel " << i + 1 << ": the chain's output would move by " << gains[i] + stageGainDb << " dB";
}

TEST_F (FactoryCabinetData, WavRecordingsHoldTheSameResponses)
{
    for (int n = 1; n <= 18; ++n)
    {
        SCOPED_TRACE ("Zel " + std::to_string (n));
        const auto name = "Zel_" + std::to_string (n) + "_wav";
        int size = 0;
        const char* data = EmbeddedResources::lookupResource (name.c_str(), size);
        ASSERT_NE (data, nullptr);
        ASSERT_EQ (size, 73984);
        ASSERT_EQ (0, std::memcmp (data, "RIFF", 4));
        ASSERT_EQ (0, std::memcmp (data + 8, "WAVE", 4));
        // Little-endian readers over the resource bytes, as the RIFF format stores its integers.
        auto u16 = [data] (int at) { return (int)(unsigned char)data[at] | ((int)(unsigned char)data[at + 1] << 8); };
        auto u32 = [&u16] (int at) { return (std::uint32_t)u16 (at) | ((std::uint32_t)u16 (at + 2) << 16); };

        std::vector<std::string> ids;
        int dataAt = -1, dataSize = 0;
        // Walks the chunks after the 12-byte RIFF/WAVE header. Each chunk is checked to lie inside
        // the resource before its fields are read.
        for (int at = 12; at + 8 <= size;)
        {
            const std::string id (data + at, 4);
            const int chunkSize = (int)u32 (at + 4);
            ASSERT_LE (at + 8 + chunkSize, size) << id;
            ids.push_back (id);
            if (id == "fmt ")
            {
                // Offsets into the fmt chunk body: format tag at +8, channel count at +10, sample
                // rate at +12 and bits per sample at +22.
                EXPECT_EQ (u16 (at + 8), 1) << "integer PCM";
                EXPECT_EQ (u16 (at + 10), 1) << "mono";
                EXPECT_EQ (u32 (at + 12), 48000u);
                EXPECT_EQ (u16 (at + 22), 24);
            }
            if (id == "data")
                dataAt = at + 8, dataSize = chunkSize;
            // Chunks with an odd size are followed by one pad byte.
            at += 8 + chunkSize + (chunkSize & 1);
        }
        EXPECT_EQ (ids, (std::vector<std::string>{"fmt ", "bext", "data", "LIST"}))
            << "broadcast-wave metadata around the samples";
        // 24-bit mono, so 3 bytes per sample: 72000 bytes.
        ASSERT_EQ (dataSize, 3 * samplesPerIr);

        // The recordings sit 12 dB (a factor of 4) under the float data.
        const auto& ir = irs[(size_t)n - 1];
        double worst = 0;
        for (int i = 0; i < samplesPerIr; ++i)
        {
            const auto* b = reinterpret_cast<const unsigned char*> (data + dataAt + 3 * i);
            std::int32_t v = (std::int32_t) (b[0] | (b[1] << 8) | (b[2] << 16));
            // Sign-extends the 24-bit value: with bit 23 set, 2^24 is subtracted, so bytes FF FF
            // FF become -1.
            if (v & 0x800000)
                v -= 0x1000000;
            // Dividing by 2^23 maps full scale to 1.0, and the factor 4 undoes the 12 dB offset
            // before comparing with the float sample.
            worst = std::max (worst, std::abs (v / 8388608.0 * 4.0 - ir[(size_t)i]));
        }
        // The error must stay below one 24-bit step once scaled by 4.
        EXPECT_LT (worst, 4.0 / 8388608.0);
    }
}
