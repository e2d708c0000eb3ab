// Every block the audio thread runs, driven as the chain drives it once prepared: no
// allocation, free or lock on the audio thread. Each row builds its block on the calling
// thread and hands back the work the audio thread does.

#include "dsp/ChorusEffect.h"
#include "dsp/CompressorStage.h"
#include "dsp/Equaliser.h"
#include "dsp/FeedbackDelay.h"
#include "dsp/ImpulseResponse.h"
#include "dsp/NoiseGate.h"
#include "dsp/SchroederReverb.h"
#include "model/nam/activations.h"
#include "support/AudioThreadGuard.h"
#include "support/ToneSignals.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>

namespace
{
using Ramp = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;
using Work = std::function<void()>;

// Each factory builds its block on the calling thread. Every object sits behind a shared_ptr so
// the returned lambda can be copied, as std::function requires, while all copies share the same
// state.
Work chorus()
{
    auto c = std::make_shared<ChorusEffect>();
    c->setAmount (0.25f);
    c->prepare (48000.0);
    auto ramp = std::make_shared<Ramp>();
    ramp->reset (9600);
    ramp->setCurrentAndTargetValue (0.0f);
    // right is a copy of the same shared_ptr, so both channel pointers address one vector.
    auto left = std::make_shared<std::vector<float>> (zel::test::noise (256, 0.5f, 1)), right = left;
    // Within each run of 50 blocks the amount climbs 0, 0.02, ... 0.96.
    return [=]
    {
        // Switching off every 50 blocks marks a reset, which the next block carries out.
        for (int i = 0; i < 200; ++i)
            c->processStage (i % 50 == 49 ? 0.0f : (float) (i % 50) / 50.0f, *ramp, left->data(), right->data(), 256);
    };
}

Work reverb()
{
    std::shared_ptr<SchroederReverb> r (SchroederReverb::create (1.0f, 0.0f, 0.55f, 0.9f));
    auto rings = std::make_shared<std::vector<float>> (2 * 8192, 0.0f);
    // The read and write indices start apart by reverbWriteOffsetFor at 48 kHz. They are kept in
    // one shared pair, so every call uses the same two ints.
    auto indices = std::make_shared<std::pair<int, int>> (0, reverbWriteOffsetFor (48000.0));
    auto signal = std::make_shared<std::vector<float>> (zel::test::noise (8192, 0.5f, 1));
    auto right = std::make_shared<std::vector<float>> (*signal);
    return [=]
    {
        // Block lengths run 64, 464, ... up to 7664, which stays within the 8192-sample signal.
        // The amount cycles through 0, 0.25, 0.5, 0.75 and 1.
        for (int i = 0; i < 20; ++i)
            processReverbStage (*r, (float) (i % 5) / 4.0f, signal->data(), right->data(), 64 + i * 400, 2, rings->data(),
                                rings->data() + 8192, indices->first, indices->second);
        // reset runs inside the guarded work, so it is held to the same rule.
        r->reset();
    };
}

Work delay()
{
    auto lines = std::make_shared<std::pair<FeedbackDelay, FeedbackDelay>> (FeedbackDelay (48000.0), FeedbackDelay (48000.0));
    auto left = std::make_shared<std::vector<float>> (zel::test::noise (256, 0.5f, 1)), right = left;
    return [=]
    {
        TempoDelaySettings s;
        // The amount cycles from 0 to 0.9 in tenths while the tempo rises one BPM per block, from
        // 80 to 279.
        for (int i = 0; i < 200; ++i)
            processTempoDelay (lines->first, lines->second, left->data(), right->data(), 256, (float) (i % 10) / 10.0f,
                               80.0 + i, s);
    };
}

Work equaliser()
{
    auto eq = std::make_shared<Equaliser>();
    eq->prepare (48000.0);
    eq->applyToneControls (0.0f, 0.0f);
    auto ramps = std::make_shared<std::pair<Ramp, Ramp>>();
    // Each ramp takes 9600 samples, and 50 blocks of 256 give 12800. The work therefore covers
    // both the ramping stretch and the settled stretch after it.
    ramps->first.reset (9600);
    ramps->second.reset (9600);
    ramps->first.setTargetValue (-4.0f);
    ramps->second.setTargetValue (5.0f);
    auto buffer = std::make_shared<juce::AudioBuffer<float>> (2, 256);
    buffer->clear();
    return [=]
    {
        for (int i = 0; i < 50; ++i)
        {
            eq->processToneControls (buffer->getArrayOfWritePointers(), 2, 256, ramps->first, ramps->second);
            eq->processVoicing (buffer->getArrayOfWritePointers(), 2, 256);
        }
    };
}

Work compressor()
{
    auto stage = std::make_shared<CompressorStage>();
    stage->prepare (48000.0, 2);
    stage->setAmount (0.5f);
    auto block = std::make_shared<juce::AudioBuffer<float>> (2, 256);
    auto tone = std::make_shared<std::vector<float>> (zel::test::pluck (82.41, 48000.0, 256, 0.8f));
    return [=]
    {
        stage->reset();
        for (int i = 0; i < 50; ++i)
        {
            // The tone is copied in again each block because process writes in place.
            block->copyFrom (0, 0, tone->data(), 256);
            block->copyFrom (1, 0, tone->data(), 256);
            // A new amount every block (0 to 0.98) means every setting is derived again on the
            // audio thread.
            stage->setAmount ((float) i / 50.0f);
            stage->process (*block);
        }
    };
}

Work impulseResponse()
{
    std::mt19937 rng (7);
    std::normal_distribution<float> gauss (0.0f, 1.0f);
    IrData data;
    data.mRawAudioSampleRate = 48000.0;
    for (int i = 0; i < 24000; ++i)
        data.mRawAudio.push_back (gauss (rng) * std::exp (-(float) i / 2000.0f));
    // The response is recorded at 48 kHz and processed at 44.1 kHz.
    auto ir = std::make_shared<dsp::ImpulseResponse> (data, 44100.0);
    // An impulse response with no samples, run alongside the real one.
    auto none = std::make_shared<dsp::ImpulseResponse> (IrData { {}, 48000.0 }, 44100.0);
    auto x = std::make_shared<std::vector<double>> (8192);
    std::uniform_real_distribution<double> u (-1.0, 1.0);
    for (auto& v : *x)
        v = u (rng);
    return [=]
    {
        // The very first call included: the history was sized when the object was built.
        double* in[1] = { x->data() };
        for (const size_t n : { 8192, 1, 64, 128, 8192, 333, 8192, 2048 })
        {
            ir->process (in, 1, n);
            none->process (in, 1, n);
        }
    };
}

Work noiseGate()
{
    struct Gate
    {
        dsp::noise_gate::Trigger trigger;
        dsp::noise_gate::Gain gain;
    };
    auto g = std::make_shared<Gate>();
    // Each block goes first to the trigger and then to the gain that listens to it.
    g->trigger.addListener (&g->gain);
    dsp::noise_gate::useChainSettings (g->trigger, -60.0, 48000.0);
    // Both are prepared for one channel and up to 8192 frames, the largest size in the work.
    g->trigger.prepare (1, 8192);
    g->gain.prepare (1, 8192);
    auto signal = std::make_shared<std::vector<double>> (8192);
    for (size_t i = 0; i < signal->size(); ++i)
        (*signal)[i] = 0.3 * std::sin (zel::test::twoPi * 220.0 * (double) i / 48000.0);
    return [=]
    {
        double* in[1] = { signal->data() };
        for (const size_t n : { 1, 7, 128, 8192, 512, 33, 8192, 4096, 1 })
        {
            g->trigger.process (in, 1, n);
            g->gain.process (in, 1, n);
        }
    };
}

Work activations()
{
    using namespace nam::activations;
    auto all = std::make_shared<std::vector<std::shared_ptr<Activation>>>();
    // The registry lookups happen here, outside the guard; the work only applies the results.
    for (const char* name : { "Tanh", "Hardtanh", "Fasttanh", "ReLU", "LeakyReLU", "PReLU", "Sigmoid", "SiLU", "Hardswish",
                              "LeakyHardtanh", "Softsign" })
        all->push_back (ActivationRegistry::instance().get (name));
    all->push_back (std::make_shared<ActivationPReLU> (std::vector<float> { 0.1f, 0.2f, 0.3f }));
    // Eigen's Random fills the 8 x 256 matrix with values in [-1, 1].
    auto m = std::make_shared<Eigen::MatrixXf> (Eigen::MatrixXf::Random (8, 256));
    return [=]
    {
        for (const auto& a : *all)
        {
            // Each activation is applied to the whole matrix and then to views of it: the first
            // 100 columns, the top 3 rows, and a nested 4 x 50 block starting at row 1, column 2.
            a->apply (*m);
            a->apply (m->leftCols (100));
            a->apply (m->topRows (3));
            a->apply (m->block (1, 2, 4, 100).leftCols (50));
        }
    };
}

struct RealTimeCase
{
    const char* name;
    std::function<Work()> prepare;
};

const RealTimeCase cases[] = {
    { "chorus", chorus },
    { "reverb", reverb },
    { "delay", delay },
    { "equaliser", equaliser },
    { "compressor", compressor },
    { "impulse response", impulseResponse },
    { "noise gate", noiseGate },
    { "activations", activations },
};
} // namespace

TEST (DspRealTime, EveryBlockProcessesWithoutAllocatingFreeingOrLocking)
{
    if (! zel::test::audioThreadGuardIsLinked())
        GTEST_SKIP() << "the audio-thread guard is off under sanitizers";
    for (const auto& c : cases)
    {
        // Preparation happens before the guard exists, so its allocations are not counted.
        const auto work = c.prepare();
        zel::test::AudioThreadCounts counts;
        {
            zel::test::ScopedAudioThread guard;
            work();
            // The counts are read while the guard is alive. work and the state it shares are
            // released at the end of the iteration, outside the guard.
            counts = guard.counts();
        }
        EXPECT_EQ (counts.total(), 0) << c.name << ": " << counts.allocations << " allocations, " << counts.frees << " frees";
    }
}
