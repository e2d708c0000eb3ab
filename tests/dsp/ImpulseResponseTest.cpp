/*
 * Tests the cabinet impulse response and the convolution kernels it uses. Raw samples with their
 * source rate, held as IrData, are converted to the host rate, capped at a tap count, scaled by a
 * rate-dependent stage gain and stored reversed. process then convolves the first input channel
 * with those taps. The checks cover tap counts, the gain, cubic conversion, agreement with a
 * direct convolution and across block splits, refused inputs that fall back to pass-through, file
 * loading, agreement between the vector kernels, and level bounds measured against the embedded
 * factory cabinets.
 */
#include "dsp/ImpulseResponse.h"
#include "dsp/Convolution.h"

#include "processor/EmbeddedResources.h"
#include "support/ToneSignals.h"
#include "support/WavFileBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using dsp::ImpulseResponse;

namespace
{
// Only the raw samples and their rate are set; every other IrData field keeps its default.
IrData makeIr (std::vector<float> samples, double rate)
{
    IrData data;
    data.mRawAudio = std::move (samples);
    data.mRawAudioSampleRate = rate;
    return data;
}

/** A cabinet-like decaying noise burst, seeded. */
std::vector<float> decayingNoise (size_t n, unsigned seed = 7)
{
    // A fixed seed gives the same samples on each run; the envelope falls by a factor of e every
    // 2000 samples, so by sample 24000 it is near e^-12.
    std::mt19937 rng (seed);
    std::normal_distribution<float> noise (0.0f, 1.0f);
    std::vector<float> x (n);
    for (size_t i = 0; i < n; ++i)
        x[i] = noise (rng) * std::exp (-static_cast<float> (i) / 2000.0f);
    return x;
}

// Uniform in [-1, 1) and seeded, so the direct reference and the processed run see the same input.
std::vector<double> whiteNoise (size_t n, unsigned seed = 11)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> u (-1.0, 1.0);
    std::vector<double> x (n);
    for (auto& v : x)
        v = u (rng);
    return x;
}

/** Runs a signal through the impulse response in blocks of the given sizes (cycled). */
std::vector<double> runBlocks (ImpulseResponse& ir, std::vector<double> signal, const std::vector<size_t>& sizes)
{
    std::vector<double> out;
    size_t start = 0;
    for (size_t b = 0; start < signal.size(); ++b)
    {
        // Sizes repeat in order and the last block is clipped to what is left: 3000 samples in
        // blocks of 256 give eleven full blocks and one of 184.
        const size_t n = std::min (sizes[b % sizes.size()], signal.size() - start);
        double* in[1] = {signal.data() + start};
        double** y = ir.process (in, 1, n);
        // Only the first output channel is kept, and it is copied before the next call to process.
        out.insert (out.end(), y[0], y[0] + n);
        start += n;
    }
    return out;
}

/** Direct convolution in double with the taps in impulse-response order. */
std::vector<double> reference (const std::vector<float>& taps, const std::vector<double>& x)
{
    const size_t L = taps.size();
    std::vector<double> y (x.size(), 0.0);
    for (size_t k = 0; k < x.size(); ++k)
        for (size_t j = 0; j < L && j <= k; ++j)
            y[k] += static_cast<double> (taps[L - 1 - j]) * static_cast<double> (static_cast<float> (x[k - j]));
    return y;
}
} // namespace

TEST (ImpulseResponse, TapCountsAfterConversionPerHostRate)
{
    // A factory impulse response: 24,000 samples at 48 kHz.
    const auto source = makeIr (decayingNoise (24000), 48000.0);
    struct Case
    {
        double rate;
        size_t resampled;
    };
    // The converted length is 24000 times rate over 48000, so 22050 Hz gives 11025. Every case,
    // the lowest included, exceeds 8192, so the tap count is the cap each time.
    for (const auto c : {Case{22050.0, 11025}, Case{44100.0, 22050}, Case{48000.0, 24000}, Case{88200.0, 44100},
                         Case{96000.0, 48000}, Case{176400.0, 88200}, Case{192000.0, 96000}})
    {
        ImpulseResponse ir (source, c.rate, 0);
        EXPECT_EQ (ir.getResampledLength(), c.resampled) << c.rate << " Hz";
        EXPECT_EQ (ir.getNumTaps(), 8192u) << c.rate << " Hz: the tap limit";
    }

    // Short enough to stay under the limit: every converted sample becomes a tap.
    ImpulseResponse shortIr (makeIr (decayingNoise (4000), 48000.0), 44100.0, 0);
    // 4000 × 44100 / 48000 = 3675, and the length may be off by one sample.
    EXPECT_NEAR (static_cast<double> (shortIr.getResampledLength()), 4000 * 44100.0 / 48000.0, 1.0);
    EXPECT_EQ (shortIr.getNumTaps(), shortIr.getResampledLength());
}

TEST (ImpulseResponse, StageGainIsMinus18DbScaledByTheRate)
{
    // The values fall as 48000 over the rate: 0.125893 × 48000 / 44100 ≈ 0.137026, and doubling
    // the rate to 96 kHz halves it to 0.062946.
    EXPECT_NEAR (ImpulseResponse::gainForRate (48000.0), 0.125893f, 1e-6f);
    EXPECT_NEAR (ImpulseResponse::gainForRate (44100.0), 0.137026f, 1e-6f);
    EXPECT_NEAR (ImpulseResponse::gainForRate (96000.0), 0.062946f, 1e-6f);
}

TEST (ImpulseResponse, AtItsOwnRateTheTapsAreTheSamplesReversedTimesTheGain)
{
    const std::vector<float> samples{1.0f, 0.5f, -0.25f, 0.125f};
    ImpulseResponse ir (makeIr (samples, 48000.0), 48000.0);
    const auto& taps = ir.getTaps();
    ASSERT_EQ (taps.size(), 4u);
    for (size_t j = 0; j < 4; ++j)
        EXPECT_FLOAT_EQ (taps[3 - j], samples[j] * ImpulseResponse::gainForRate (48000.0));
}

TEST (ImpulseResponse, OneSampleImpulseGivesTheStageGainWithNoDelay)
{
    // Up to the source rate the single sample stays a single tap (above it, the
    // interpolation towards the zero padding adds a second one).
    for (const double rate : {22050.0, 44100.0, 48000.0})
    {
        ImpulseResponse ir (makeIr ({1.0f}, 48000.0), rate);
        ASSERT_EQ (ir.getNumTaps(), 1u) << rate;
        const auto x = whiteNoise (512);
        const auto y = runBlocks (ir, x, {512});
        const double gain = ImpulseResponse::gainForRate (rate);
        for (size_t i = 0; i < x.size(); ++i)
            ASSERT_NEAR (y[i], gain * static_cast<float> (x[i]), 1e-6) << rate << " Hz, sample " << i;
    }
}

TEST (ImpulseResponse, CubicConversionKeepsSamplesAndStraightLines)
{
    // Doubling the rate: even outputs fall on the raw samples, odd ones between them;
    // Catmull-Rom reproduces a straight line exactly away from the zero padding.
    std::vector<float> ramp (64);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = 0.01f * static_cast<float> (i);
    std::vector<float> converted;
    // 1000 sits where the factory test passes kMaxTaps, and it lies above the 128 outputs expected
    // here.
    const auto count = ImpulseResponse::resample (ramp, 48000.0, 96000.0, converted, 1000);
    // 128 outputs by the ratio; the repeated addition may land one more on the closing zero.
    ASSERT_NEAR (static_cast<double> (count), 128.0, 1.0);
    // The ramp rises 0.01 per raw sample, which is 0.005 per output at twice the rate. Starting at
    // 2 and stopping four short of 128 keeps the interpolation neighbours off the padding at both
    // ends.
    for (size_t i = 2; i + 4 < 128; ++i)
        EXPECT_NEAR (converted[i], 0.005 * static_cast<double> (i), 1e-5) << "output " << i;
    for (size_t i = 0; i < 64; ++i)
        EXPECT_NEAR (converted[2 * i], ramp[i], 1e-6) << "output " << 2 * i << " falls on raw sample " << i;
}

TEST (ImpulseResponse, ConvolutionMatchesADirectReference)
{
    const auto taps = decayingNoise (1000, 3);
    ImpulseResponse ir (makeIr (taps, 48000.0), 48000.0);
    const auto x = whiteNoise (3000);
    const auto y = runBlocks (ir, x, {256});

    std::vector<float> scaled (taps.size());
    // The stored taps already carry the stage gain and the reversed order, so the reference needs
    // no further scaling. At 48 kHz the 1000 samples stay 1000 taps, under the cap.
    for (size_t j = 0; j < taps.size(); ++j)
        scaled[j] = ir.getTaps()[j];
    const auto expected = reference (scaled, x);
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR (y[i], expected[i], 2e-5) << "sample " << i;
}

TEST (ImpulseResponse, SplitBlocksGiveTheSameOutputAsOneBlock)
{
    // A short response rewinds its history often; a full-length one once in this run.
    for (const size_t length : {300, 8192})
    {
        const auto source = makeIr (decayingNoise (length), 48000.0);
        const auto x = whiteNoise (128 * 800);

        // All three are built with the same third argument of 128 and differ only in how process
        // is called.
        ImpulseResponse whole (source, 48000.0, 128);
        ImpulseResponse halves (source, 48000.0, 128);
        ImpulseResponse ragged (source, 48000.0, 128);
        const auto a = runBlocks (whole, x, {128});
        const auto b = runBlocks (halves, x, {64});
        // The ragged sizes are cycled, which puts block edges at many positions, including single
        // frames.
        const auto c = runBlocks (ragged, x, {1, 127, 37, 91, 128, 5});
        ASSERT_EQ (a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i)
        {
            // Equality is exact: splitting a block must not change even the rounding.
            ASSERT_EQ (a[i], b[i]) << length << " taps, sample " << i << ": two 64-frame blocks differ from one 128";
            ASSERT_EQ (a[i], c[i]) << length << " taps, sample " << i << ": ragged blocks differ";
        }
    }
}

TEST (ImpulseResponse, EveryOutputChannelCarriesTheFilteredFirstInput)
{
    ImpulseResponse ir (makeIr (decayingNoise (500), 48000.0), 48000.0);
    // prepare sets two channels of up to 256 frames, so one call covers the whole input.
    ir.prepare (256, 2);
    auto x0 = whiteNoise (256, 1);
    auto x1 = whiteNoise (256, 2);
    double* in[2] = {x0.data(), x1.data()};
    double** out = ir.process (in, 2, 256);

    ImpulseResponse mono (makeIr (decayingNoise (500), 48000.0), 48000.0);
    const auto expected = runBlocks (mono, x0, {256});
    for (size_t i = 0; i < 256; ++i)
    {
        // The first output must equal a mono run of x0 alone, so x1 has no effect.
        ASSERT_EQ (out[0][i], expected[i]) << "channel 1 of the input must be ignored";
        // The second output channel carries the same filtered signal.
        ASSERT_EQ (out[1][i], out[0][i]);
    }
}

TEST (ImpulseResponse, ZeroChannelsDoNothing)
{
    ImpulseResponse ir (makeIr ({1.0f, 0.5f}, 48000.0), 48000.0);
    // With no channels, process returns a null pointer instead of output buffers.
    EXPECT_EQ (ir.process (nullptr, 0, 64), nullptr);
}

TEST (ImpulseResponse, WithoutTapsItIsAValidNoCabinetThatPassesAudioThrough)
{
    zel::test::TempFolder folder;
    const auto stereo = folder.write ("stereo.wav", zel::test::WavFileBuilder()
                                                        .format (zel::test::WavFormat::pcm (48000, 16, 2))
                                                        .data (zel::test::WavFileBuilder::pcm16 ({0.5f, 0.5f}))
                                                        .build());

    // The stereo file is refused with a message on stderr, which is captured here and dropped to
    // keep the test output quiet.
    testing::internal::CaptureStderr();
    ImpulseResponse refused (stereo.c_str(), 48000.0);
    testing::internal::GetCapturedStderr();

    std::vector<std::unique_ptr<ImpulseResponse>> noCabinets;
    // An empty sample list still loads with status Ok, yet it gives no taps.
    noCabinets.push_back (std::make_unique<ImpulseResponse> (makeIr ({}, 48000.0), 48000.0));
    // Rates outside 1 kHz .. 1 MHz, as source or target, are refused.
    noCabinets.push_back (std::make_unique<ImpulseResponse> (makeIr ({1.0f, 0.5f}, 500.0), 48000.0));
    noCabinets.push_back (std::make_unique<ImpulseResponse> (makeIr ({1.0f, 0.5f}, 2.0e6), 48000.0));
    // A zero source rate here and a zero host rate on the next line fall outside the range too.
    noCabinets.push_back (std::make_unique<ImpulseResponse> (makeIr ({1.0f, 0.5f}, 0.0), 48000.0));
    noCabinets.push_back (std::make_unique<ImpulseResponse> (makeIr ({1.0f, 0.5f}, 48000.0), 0.0));
    noCabinets.push_back (
        std::make_unique<ImpulseResponse> (makeIr ({1.0f, 0.5f}, std::numeric_limits<double>::quiet_NaN()), 48000.0));
    // Samples that are not numbers would make every output NaN.
    noCabinets.push_back (
        std::make_unique<ImpulseResponse> (makeIr ({1.0f, std::numeric_limits<float>::infinity()}, 48000.0), 48000.0));

    EXPECT_EQ (refused.getWavLoadStatus(), WavLoadStatus::NotMono);
    // The empty list reports Ok while the stereo file reports NotMono; having no taps is not in
    // itself a load failure.
    EXPECT_EQ (noCabinets[0]->getWavLoadStatus(), WavLoadStatus::Ok);

    auto x = whiteNoise (300);
    double* in[1] = {x.data()};
    for (auto* ir : {&refused, noCabinets[0].get(), noCabinets[1].get(), noCabinets[2].get(), noCabinets[3].get(),
                     noCabinets[4].get(), noCabinets[5].get(), noCabinets[6].get()})
    {
        // Each instance, refused or empty, has no taps and passes the input through bit for bit.
        EXPECT_FALSE (ir->hasTaps());
        EXPECT_EQ (ir->getNumTaps(), 0u);
        double** y = ir->process (in, 1, x.size());
        for (size_t i = 0; i < x.size(); ++i)
            ASSERT_EQ (y[0][i], x[i]);
    }
}

TEST (ImpulseResponse, LoadsAWavFileAndRebuildsFromItsData)
{
    const std::vector<float> samples{0.5f, -0.25f, 0.125f, 0.0625f};
    zel::test::TempFolder folder;
    const auto path = folder.write ("cab.wav", zel::test::WavFileBuilder::monoFloat32 (samples, 44100));

    ImpulseResponse fromFile (path.c_str(), 44100.0);
    // The file rate and host rate match, so the four samples become four taps, with the first
    // sample last.
    EXPECT_EQ (fromFile.getWavLoadStatus(), WavLoadStatus::Ok);
    ASSERT_EQ (fromFile.getNumTaps(), 4u);
    EXPECT_FLOAT_EQ (fromFile.getTaps()[3], 0.5f * ImpulseResponse::gainForRate (44100.0));

    // get_data hands back the raw samples and their rate rather than the converted taps, so the
    // response can be rebuilt for any other host rate.
    const auto data = fromFile.get_data();
    EXPECT_EQ (data.mRawAudio, samples);
    EXPECT_DOUBLE_EQ (data.mRawAudioSampleRate, 44100.0);

    // The same response for another host rate, from the data alone.
    ImpulseResponse rebuilt (data, 96000.0);
    ImpulseResponse direct (makeIr (samples, 44100.0), 96000.0);
    EXPECT_EQ (rebuilt.getTaps(), direct.getTaps());
    // Four samples at 44.1 kHz convert to far fewer than the cap, so every converted sample
    // becomes a tap.
    EXPECT_EQ (rebuilt.getNumTaps(), direct.getResampledLength());
}

TEST (ImpulseResponse, ExtremeRatiosConvertWithinTheSamples)
{
    // The widest conversions allowed, both ways: every value finite, the length as the ratio says.
    const auto samples = decayingNoise (2000);
    ImpulseResponse up (makeIr (samples, 1000.0), 1.0e6, 0);
    ImpulseResponse down (makeIr (samples, 1.0e6), 1000.0, 0);
    // A ratio of 1000 turns 2000 samples into about 2e6, and the reverse ratio turns them into
    // about 2. Only the converted lengths are checked against the ratio; the taps are checked for
    // being finite.
    EXPECT_NEAR (static_cast<double> (up.getResampledLength()), 2.0e6, 2.0);
    EXPECT_NEAR (static_cast<double> (down.getResampledLength()), 2.0, 1.0);
    for (float t : up.getTaps())
        ASSERT_TRUE (std::isfinite (t));
    for (float t : down.getTaps())
        ASSERT_TRUE (std::isfinite (t));
}

TEST (Convolution, BothKernelsAgree)
{
    const auto taps = decayingNoise (1001);
    std::vector<float> signal (1001 + 77);
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] = std::sin (0.01f * static_cast<float> (i * i % 1000));
    std::vector<double> generic (77), avx2 (77);
    dsp::generic::convolve (taps.data(), taps.size(), signal.data(), generic.data(), 77);
    // The generic result is computed before the check, so it runs on every CPU even when the
    // comparison is skipped.
    if (!(__builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma")))
        GTEST_SKIP() << "no AVX2/FMA on this CPU";
    dsp::avx2::convolve (taps.data(), taps.size(), signal.data(), avx2.data(), 77);
    for (size_t k = 0; k < 77; ++k)
        EXPECT_NEAR (generic[k], avx2[k], 1e-4) << "output " << k;
}

TEST (Convolution, WidestKernelGivesTheAvx2KernelsOutputExactly)
{
    if (!__builtin_cpu_supports ("avx512f"))
        GTEST_SKIP() << "no AVX-512 on this CPU";
    // Tap counts around whole steps of 16 and frame counts around groups of 8 and 4.
    for (const size_t numTaps : { 15, 16, 17, 100, 1001, 2047, 2048 })
        for (const size_t frames : { 1, 7, 8, 13, 128 })
        {
            const auto taps = decayingNoise (numTaps);
            std::vector<float> signal (numTaps + frames);
            for (size_t i = 0; i < signal.size(); ++i)
                signal[i] = std::sin (0.01f * static_cast<float> (i * i % 1000));
            std::vector<double> avx2 (frames), wide (frames);
            dsp::avx2::convolve (taps.data(), taps.size(), signal.data(), avx2.data(), frames);
            dsp::avx512::convolve (taps.data(), taps.size(), signal.data(), wide.data(), frames);
            for (size_t k = 0; k < frames; ++k)
                ASSERT_EQ (wide[k], avx2[k]) << numTaps << " taps, output " << k << " of " << frames;
        }
}

namespace
{
/** Factory cabinet `index` (1 .. 18) as the embedded data holds it, at 48 kHz. */
IrData factoryCabinet (int index)
{
    int size = 0;
    // A missing resource leaves data null. The first 8 bytes are skipped and the rest are read as
    // whole floats, so a resource of 8 bytes or fewer yields an empty list, which builds a
    // pass-through response.
    const char* data = EmbeddedResources::lookupResource (("Zel_" + std::to_string (index) + "_bin").c_str(), size);
    IrData ir;
    ir.mRawAudioSampleRate = 48000.0;
    if (data != nullptr && size > 8)
    {
        ir.mRawAudio.resize ((size_t) (size - 8) / sizeof (float));
        std::memcpy (ir.mRawAudio.data(), data + 8, ir.mRawAudio.size() * sizeof (float));
    }
    return ir;
}

/** RMS of a signal through a cabinet built from `data` for `rate`, in one pass. */
double levelThrough (const IrData& data, double rate, const std::vector<float>& signal)
{
    // Passing the signal length as the third argument lets the whole phrase go through in one
    // process call.
    ImpulseResponse ir (data, rate, signal.size());
    std::vector<double> x (signal.begin(), signal.end());
    double* in[1] = { x.data() };
    double** y = ir.process (in, 1, x.size());
    double sum = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
        sum += y[0][i] * y[0][i];
    // Root mean square of the first output channel over the phrase.
    return std::sqrt (sum / (double) x.size());
}
} // namespace

TEST (ImpulseResponse, NoUserCabinetPlaysAGuitarMoreThan3dBAboveTheLoudestFactoryCabinet)
{
    // Responses a user may load, each loud: flat ones of one tap (a level the peak over
    // frequency would let through at +13 dB), bright and dark ones and cabinet-like ones.
    // On realistic DI playing at 48 and 44.1 kHz none plays more than 3 dB above the
    // loudest of the factory cabinets on the same playing.
    std::vector<float> bright { 12.0f, -11.0f }, dark (1200), cabinetLike (3000), chirpy (4096);
    for (size_t i = 0; i < dark.size(); ++i)
        dark[i] = (float) (0.6 * std::exp (-(double) i / 120.0));
    for (size_t i = 0; i < cabinetLike.size(); ++i)
        cabinetLike[i] = (float) (3.0 * std::exp (-(double) i / 200.0) * std::cos (0.05 * (double) i)
                                  + 2.0 * std::exp (-(double) i / 40.0) * std::cos (0.4 * (double) i));
    for (size_t i = 0; i < chirpy.size(); ++i)
        chirpy[i] = (float) (0.4 * std::exp (-(double) i / 900.0) * std::sin (1.0e-4 * (double) i * (double) i));
    auto zel16Louder = factoryCabinet (16);
    for (auto& x : zel16Louder.mRawAudio)
        x *= 4.0f; // 12 dB louder than the loudest factory cabinet
    struct UserCabinet
    {
        const char* name;
        IrData data;
    };
    const UserCabinet users[] = {
        { "flat 4.0", makeIr ({ 4.0f }, 48000.0) },
        { "flat 30", makeIr ({ 30.0f }, 48000.0) },
        { "flat 250", makeIr ({ 250.0f }, 48000.0) },
        { "flat 250 at 44.1 kHz", makeIr ({ 250.0f }, 44100.0) },
        { "bright", makeIr (bright, 48000.0) },
        { "dark", makeIr (dark, 48000.0) },
        { "cabinet-like", makeIr (cabinetLike, 48000.0) },
        { "a sweep", makeIr (chirpy, 96000.0) },
        { "Zel 16, 12 dB louder", zel16Louder },
    };

    // Starting at -1000 dB lets the first measured value replace each entry.
    std::vector<double> worstDb (std::size (users), -1000.0);
    for (const double rate : { 48000.0, 44100.0 })
        for (const auto playing : { zel::test::Playing::chords, zel::test::Playing::mutes, zel::test::Playing::singleNotes })
        {
            SCOPED_TRACE (std::string (zel::test::playingName (playing)) + " at " + std::to_string ((int) rate) + " Hz");
            const auto phrase = zel::test::stringPhrase (playing, rate, 0.25f);
            double loudestFactory = 0.0;
            // The reference is recomputed for each rate and playing style, as the loudest of the
            // 18 factory cabinets on that phrase.
            for (int i = 1; i <= 18; ++i)
                loudestFactory = std::max (loudestFactory, levelThrough (factoryCabinet (i), rate, phrase));
            ASSERT_GT (loudestFactory, 0.0);
            for (size_t u = 0; u < std::size (users); ++u)
            {
                const auto& user = users[u];
                // The level ratio in dB must stay at or below +3 and above -20, so loud cabinets
                // are bounded without silencing any of them.
                const double aboveDb = zel::test::toDb (levelThrough (user.data, rate, phrase) / loudestFactory);
                worstDb[u] = std::max (worstDb[u], aboveDb);
                EXPECT_LE (aboveDb, 3.0) << user.name << " above the loudest factory cabinet";
                EXPECT_GT (aboveDb, -20.0) << user.name << " still plays";
            }
        }
    for (size_t u = 0; u < std::size (users); ++u)
        std::printf ("  %-22s at most %+.2f dB above the loudest factory cabinet\n", users[u].name, worstDb[u]);
}

TEST (ImpulseResponse, AFactoryCabinetLoadedAsAUserFileIsNotChanged)
{
    // Every factory cabinet built from its samples at 48 kHz gives the samples reversed
    // times the stage gain, and at 44.1 kHz the converted samples times the gain: neither
    // level bound touches a cabinet of the factory set.
    for (int i = 1; i <= 18; ++i)
    {
        SCOPED_TRACE ("Zel " + std::to_string (i));
        const auto data = factoryCabinet (i);
        // Every factory cabinet holds 24000 samples, which is above the cap at both rates, so only
        // the first kMaxTaps converted samples are compared.
        ASSERT_EQ (data.mRawAudio.size(), 24000u);
        for (const double rate : { 48000.0, 44100.0 })
        {
            const ImpulseResponse ir (data, rate, 0);
            std::vector<float> converted;
            if (rate == 48000.0)
                converted = data.mRawAudio;
            else
                ImpulseResponse::resample (data.mRawAudio, 48000.0, rate, converted, ImpulseResponse::kMaxTaps);
            const auto& taps = ir.getTaps();
            ASSERT_EQ (taps.size(), ImpulseResponse::kMaxTaps);
            const float gain = ImpulseResponse::gainForRate (rate);
            size_t differing = 0;
            for (size_t j = 0; j < taps.size(); ++j)
                differing += taps[taps.size() - 1 - j] != gain * converted[j] ? 1 : 0;
            EXPECT_EQ (differing, 0u) << rate << " Hz";
        }
    }
}

TEST (ImpulseResponse, TheLevelReferenceIsTheLoudestFactoryCabinetsLevelOnAGuitar)
{
    // The constant the generator made (tools/resources/cabinet_level.py) against the factory
    // data as embedded: the loudest cabinet's level on the guitar spectrum, "Zel 16" at +1.84 dB.
    double loudest = 0.0;
    int loudestIndex = 0;
    for (int i = 1; i <= 18; ++i)
    {
        const ImpulseResponse ir (factoryCabinet (i), 48000.0, 0);
        // The stored taps are put back into sample order before broadbandGain measures them; they
        // still carry the stage gain.
        std::vector<float> taps (ir.getTaps().rbegin(), ir.getTaps().rend());
        const double level = ImpulseResponse::broadbandGain (taps, 48000.0);
        if (level > loudest)
        {
            loudest = level;
            loudestIndex = i;
        }
    }
    // Cabinet 16 must be the loudest, and its level must match kLoudestFactoryBroadbandGain to
    // within 1e-6.
    EXPECT_EQ (loudestIndex, 16);
    EXPECT_NEAR (loudest, ImpulseResponse::kLoudestFactoryBroadbandGain, 1.0e-6);
    EXPECT_NEAR (zel::test::toDb (ImpulseResponse::kLoudestFactoryBroadbandGain), 1.84, 0.01);

    // A flat response's level is its gain, whatever the rate.
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        EXPECT_NEAR (ImpulseResponse::broadbandGain ({ 0.5f }, rate), 0.5, 1.0e-9) << rate;
}
