// Every block of the chain fed silence, full-scale noise, DC, a full-scale Nyquist
// square and denormal-range input, at host rates from 22.05 to 192 kHz and across
// sudden rate changes: outputs stay finite and bounded, and a reset clears every
// state so silence in gives silence out.

#include "dsp/ChorusEffect.h"
#include "dsp/CompressorStage.h"
#include "dsp/Equaliser.h"
#include "dsp/FeedbackDelay.h"
#include "dsp/SchroederReverb.h"
#include "dsp/TunerPitchDetector.h"
#include "support/ToneSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

namespace
{
using Ramp = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

/** One block as the chain drives it, on a stereo pair in place. */
struct BlockUnderTest
{
    virtual ~BlockUnderTest() = default;
    virtual void prepare (double rate) = 0;
    virtual void reset() = 0;
    virtual void process (float* left, float* right, int n) = 0;
    /** Largest output peak that full-scale input may give. */
    virtual float bound() const = 0;
    /** Extra checks of the block's own state (the tuner's reading). */
    virtual void checkState (const char*) {}
    /** Largest difference the way a signal is cut into blocks may make;
        negative: the block's output is not compared across block sizes. */
    virtual float blockSizeTolerance() const { return 1.0e-5f; }
};

struct TunerBlock final : BlockUnderTest
{
    TunerPitchDetector tuner;
    void prepare (double rate) override { tuner.prepare (rate, 512); }
    void reset() override { tuner.reset(); }
    void process (float* l, float* r, int n) override
    {
        float* channels[] = {l, r};
        tuner.process (juce::AudioBuffer<float> (channels, 2, n));
    }
    float bound() const override { return 1.0f; }
    // The tuner never writes the audio: its reading is compared across block sizes below.
    float blockSizeTolerance() const override { return -1.0f; }
    void checkState (const char* what) override
    {
        const auto reading = tuner.getReading();
        EXPECT_TRUE (std::isfinite (reading.level) && reading.level <= 1.01f) << what;
        EXPECT_TRUE (std::isfinite (reading.cents) && std::abs (reading.cents) <= 50.0f) << what;
        EXPECT_TRUE (std::isfinite (reading.frequency) && reading.frequency >= 0.0f) << what;
        EXPECT_TRUE (reading.note >= -1 && reading.note <= 127) << what;
    }
};

struct CompressorBlock final : BlockUnderTest
{
    CompressorStage stage;
    void prepare (double rate) override
    {
        stage.prepare (rate, 2);
        stage.setAmount (1.0f);
    }
    void reset() override { stage.reset(); }
    void process (float* l, float* r, int n) override
    {
        float* channels[] = {l, r};
        juce::AudioBuffer<float> view (channels, 2, n);
        stage.process (view);
    }
    float bound() const override { return 4.0f; } // make-up gain of at most 4 on a soft-clipped signal
};

struct EqualiserBlock final : BlockUnderTest
{
    Equaliser eq;
    Ramp eq1, eq2;
    void prepare (double rate) override
    {
        eq.prepare (rate);
        eq1.reset ((int)(0.2 * rate));
        eq2.reset ((int)(0.2 * rate));
        eq1.setCurrentAndTargetValue (6.0f);
        eq2.setCurrentAndTargetValue (6.0f);
    }
    void reset() override { eq.reset(); }
    void process (float* l, float* r, int n) override
    {
        float* channels[] = {l, r};
        eq.processToneControls (channels, 2, n, eq1, eq2);
        eq.processVoicing (channels, 2, n);
    }
    float bound() const override { return 8.0f; }
};

struct ChorusBlock final : BlockUnderTest
{
    std::unique_ptr<ChorusEffect> chorus;
    Ramp wet;
    void prepare (double rate) override
    {
        if (chorus == nullptr)
        {
            chorus = std::make_unique<ChorusEffect>();
            chorus->setAmount (0.25f);
        }
        chorus->prepare (rate);
        wet.reset ((int)(0.2 * rate));
        wet.setCurrentAndTargetValue (0.0f);
    }
    void reset() override
    {
        chorus->markForReset();
        wet.setCurrentAndTargetValue (0.0f);
    }
    void process (float* l, float* r, int n) override { chorus->processStage (1.0f, wet, l, r, n); }
    float bound() const override { return 2.0f; }
};

struct DelayBlock final : BlockUnderTest
{
    FeedbackDelay line0{48000.0}, line1{48000.0};
    TempoDelaySettings settings;
    void prepare (double rate) override
    {
        line0.prepare (rate);
        line1.prepare (rate);
    }
    void reset() override
    {
        line0.reset();
        line1.reset();
    }
    void process (float* l, float* r, int n) override
    {
        processTempoDelay (line0, line1, l, r, n, 1.0f, 200.0, settings);
    }
    float bound() const override { return 4.0f; } // feedback 0.75 through unity-gain filters
};

struct ReverbBlock final : BlockUnderTest
{
    std::unique_ptr<SchroederReverb> reverb = SchroederReverb::create (1.0f, 0.0f, 0.55f, 0.9f);
    std::vector<float> returnLeft = std::vector<float> (SchroederReverb::returnRingSize, 0.0f);
    std::vector<float> returnRight = returnLeft;
    int readIndex = 0, writeIndex = 0;
    void prepare (double rate) override
    {
        readIndex = 0;
        writeIndex = reverbWriteOffsetFor (rate);
    }
    void reset() override
    {
        reverb->reset();
        std::fill (returnLeft.begin(), returnLeft.end(), 0.0f);
        std::fill (returnRight.begin(), returnRight.end(), 0.0f);
    }
    void process (float* l, float* r, int n) override
    {
        processReverbStage (*reverb, 1.0f, l, r, n, 2, returnLeft.data(), returnRight.data(), readIndex, writeIndex);
    }
    float bound() const override { return 12.0f; }
};

using Factory = std::function<std::unique_ptr<BlockUnderTest>()>;
struct NamedBlock
{
    const char* name;
    Factory make;
};

const NamedBlock blocks[] = {
    {"tuner", [] { return std::make_unique<TunerBlock>(); }},
    {"compressor", [] { return std::make_unique<CompressorBlock>(); }},
    {"equaliser", [] { return std::make_unique<EqualiserBlock>(); }},
    {"chorus", [] { return std::make_unique<ChorusBlock>(); }},
    {"delay", [] { return std::make_unique<DelayBlock>(); }},
    {"reverb", [] { return std::make_unique<ReverbBlock>(); }},
};

struct Signal
{
    const char* name;
    std::function<float (int, std::mt19937&)> sample;
};

const Signal signals[] = {
    {"silence", [] (int, std::mt19937&) { return 0.0f; }},
    {"full-scale noise",
     [] (int, std::mt19937& rng) { return std::uniform_real_distribution<float> (-1.0f, 1.0f) (rng); }},
    {"DC", [] (int, std::mt19937&) { return 1.0f; }},
    {"Nyquist square", [] (int i, std::mt19937&) { return (i & 1) ? -1.0f : 1.0f; }},
    {"denormal range",
     [] (int, std::mt19937& rng) { return std::uniform_real_distribution<float> (-1.0e-38f, 1.0e-38f) (rng); }},
};

/** Runs seconds of a signal in blocks; returns the output peak, failing on any non-finite sample. */
float runSignal (BlockUnderTest& block, const Signal& signal, double rate, double seconds, const std::string& what)
{
    std::mt19937 rng (42);
    const int blockSize = 512;
    std::vector<float> left (blockSize), right (blockSize);
    float worst = 0.0f;
    const int total = (int)(seconds * rate);
    for (int start = 0; start < total; start += blockSize)
    {
        const int n = std::min (blockSize, total - start);
        for (int i = 0; i < n; ++i)
        {
            left[(size_t)i] = signal.sample (start + i, rng);
            right[(size_t)i] = signal.sample (start + i, rng);
        }
        block.process (left.data(), right.data(), n);
        if (!zel::test::allFinite (left.data(), n) || !zel::test::allFinite (right.data(), n))
        {
            ADD_FAILURE() << what << ": non-finite output near sample " << start;
            return INFINITY;
        }
        worst = std::max ({worst, zel::test::peak (left.data(), n), zel::test::peak (right.data(), n)});
    }
    block.checkState (what.c_str());
    return worst;
}

void expectSilenceAfterReset (BlockUnderTest& block, double rate, const std::string& what)
{
    block.reset();
    const float worst = runSignal (block, signals[0], rate, 0.25, what + ", after reset");
    EXPECT_EQ (worst, 0.0f) << what << ": reset left state behind";
}
} // namespace

TEST (DspStability, EveryBlockStaysFiniteAndBoundedForHarshInputAtEveryRate)
{
    for (const auto& named : blocks)
        for (const double rate : {22050.0, 44100.0, 48000.0, 96000.0, 192000.0})
        {
            auto block = named.make();
            block->prepare (rate);
            for (const auto& signal : signals)
            {
                const std::string what =
                    std::string (named.name) + " at " + std::to_string ((int)rate) + " Hz, " + signal.name;
                const float worst = runSignal (*block, signal, rate, 0.75, what);
                EXPECT_LE (worst, block->bound()) << what;
                expectSilenceAfterReset (*block, rate, what);
            }
        }
}

TEST (DspStability, SuddenRateChangesMidStreamKeepEveryBlockHealthy)
{
    const double sequence[] = {48000.0, 192000.0, 22050.0, 96000.0, 44100.0};
    for (const auto& named : blocks)
    {
        auto block = named.make();
        for (const double rate : sequence)
        {
            block->prepare (rate); // without a reset, mid-stream, as a host may do
            const std::string what = std::string (named.name) + " switched to " + std::to_string ((int)rate) + " Hz";
            EXPECT_LE (runSignal (*block, signals[1], rate, 0.3, what), block->bound()) << what;
            EXPECT_LE (runSignal (*block, signals[2], rate, 0.1, what + " (DC)"), block->bound()) << what;
        }
        expectSilenceAfterReset (*block, 44100.0, named.name);
    }
}

TEST (DspStability, NonFiniteInputDoesNotLeaveABlockStuck)
{
    // One bad sample (not a number, infinite, or finite far beyond any playing level, as a
    // wild impulse response makes them) must not poison a block forever: after two seconds
    // of silence every block is back to silence, without a reset. Denormals are off, as in
    // every block of the chain.
    juce::ScopedNoDenormals noDenormals;
    for (const float badValue : {NAN, INFINITY, 1.0e30f, -3.4e38f})
        for (const auto& named : blocks)
        {
            const std::string what = std::string (named.name) + ", one sample of " + std::to_string (badValue);
            auto block = named.make();
            block->prepare (48000.0);
            std::vector<float> left (512, 0.0f), right (512, 0.0f);
            left[100] = right[100] = badValue;
            block->process (left.data(), right.data(), 512);
            // Let any delay line play out (the 200 BPM dotted quarter is 0.45 s; the reverb ring 8192 samples).
            for (int second = 0; second < 2; ++second)
            {
                std::vector<float> l (48000, 0.0f), r (48000, 0.0f);
                block->process (l.data(), r.data(), 48000);
            }
            // A filter takes a 1e30 down some 1300 dB in two seconds, not quite to 0.
            const float after = runSignal (*block, signals[0], 48000.0, 0.25, what);
            if (std::isfinite (badValue))
                EXPECT_LE (after, 1.0e-20f) << what;
            else
                EXPECT_EQ (after, 0.0f) << what;
        }
}

TEST (DspStability, EveryBlockSoundsTheSameWhateverTheBlockSizes)
{
    // Regular 512-frame blocks against ragged ones, from one frame to blocks longer than
    // every work buffer, at two rates.
    const int ragged[] = {1, 7, 64, 333, 4096, 20000, 2000, 129};
    for (const auto& named : blocks)
        for (const double rate : {48000.0, 192000.0})
        {
            auto regular = named.make(), cut = named.make();
            if (regular->blockSizeTolerance() < 0.0f)
                continue;
            regular->prepare (rate);
            cut->prepare (rate);
            const int total = (int)(2.0 * rate);
            auto left = zel::test::noise (total, 0.5f, 8), right = zel::test::noise (total, 0.5f, 9);
            auto left2 = left, right2 = right;
            for (int start = 0; start < total; start += 512)
                regular->process (left.data() + start, right.data() + start, std::min (512, total - start));
            for (int start = 0, b = 0; start < total; ++b)
            {
                const int n = std::min (ragged[b % 8], total - start);
                cut->process (left2.data() + start, right2.data() + start, n);
                start += n;
            }
            for (size_t i = 0; i < (size_t)total; ++i)
            {
                ASSERT_NEAR (left[i], left2[i], regular->blockSizeTolerance()) << named.name << " at " << rate << " Hz, frame " << i;
                ASSERT_NEAR (right[i], right2[i], regular->blockSizeTolerance()) << named.name << " at " << rate << " Hz, frame " << i;
            }
        }
}

TEST (DspStability, TheTunersReadingIsTheSameWhateverTheBlockSizes)
{
    // A plucked low E, then an A a little sharp, read at the same moments through regular
    // 512-frame blocks and through ragged ones.
    const int ragged[] = {1, 7, 64, 333, 4096, 20000, 2000, 129};
    for (const double rate : {44100.0, 48000.0, 96000.0})
    {
        const int total = (int)(2.0 * rate);
        std::vector<float> signal ((size_t)total);
        for (int i = 0; i < total; ++i)
        {
            const bool second = i >= total / 2;
            const double t = (double)(second ? i - total / 2 : i) / rate;
            const double f = second ? 110.0 * std::pow (2.0, 20.0 / 1200.0) : 82.41;
            double x = 0.0;
            for (int h = 1; h <= 6; ++h)
                x += std::sin (zel::test::twoPi * f * h * t) / h;
            signal[(size_t)i] = (float)(0.3 * std::exp (-1.5 * t) * x);
        }

        TunerBlock regular, cut;
        regular.prepare (rate);
        cut.prepare (rate);
        auto left = signal, right = signal, left2 = signal, right2 = signal;
        int doneRegular = 0, doneCut = 0, b = 0, readings = 0;
        for (int checkpoint = (int)(0.25 * rate); checkpoint <= total; checkpoint += (int)(0.25 * rate))
        {
            while (doneRegular < checkpoint)
            {
                const int n = std::min (512, checkpoint - doneRegular);
                regular.process (left.data() + doneRegular, right.data() + doneRegular, n);
                doneRegular += n;
            }
            while (doneCut < checkpoint)
            {
                const int n = std::min (ragged[b++ % 8], checkpoint - doneCut);
                cut.process (left2.data() + doneCut, right2.data() + doneCut, n);
                doneCut += n;
            }
            const auto a = regular.tuner.getReading(), c = cut.tuner.getReading();
            SCOPED_TRACE (testing::Message() << rate << " Hz, " << checkpoint / rate << " s");
            // The tuner starts an analysis at the end of a block, so the cut moves the frequency
            // by a fraction of a cent: never the note, nor the level.
            EXPECT_EQ (a.hasNote, c.hasNote);
            EXPECT_EQ (a.note, c.note);
            EXPECT_EQ (a.signalPresent, c.signalPresent);
            EXPECT_NEAR (a.frequency, c.frequency, 1.0e-3 * a.frequency); // under 2 cents
            EXPECT_NEAR (a.cents, c.cents, 1.0f);
            EXPECT_NEAR (a.level, c.level, 1.0e-4f * a.level);
            readings += a.hasNote ? 1 : 0;
        }
        EXPECT_GE (readings, 4) << rate << " Hz: both notes are read";
    }
}
