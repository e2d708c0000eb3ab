// The cabinet convolver at its 8192-tap limit: cost per output sample.
// Items per second are output samples per second on one core; "x realtime"
// divides that by the host rate.

#include "dsp/Convolution.h"
#include "dsp/ImpulseResponse.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
// Builds a 24000-sample, 0.5 s impulse response at 48 kHz, longer than the 8192-tap limit; the
// fixed seed gives every run the same response.
IrData fullLengthIr()
{
    std::mt19937 rng (1);
    std::normal_distribution<float> noise (0.0f, 1.0f);
    IrData data;
    data.mRawAudioSampleRate = 48000.0;
    data.mRawAudio.resize (24000);
    for (size_t i = 0; i < data.mRawAudio.size(); ++i)
        data.mRawAudio[i] = noise (rng) * std::exp (-static_cast<float> (i) / 3000.0f);
    return data;
}

void BM_ImpulseResponse8192Taps (benchmark::State& state)
{
    const double rate = 48000.0;
    // The block size comes from the registered args: 64, 512 or 8192.
    const auto blockSize = static_cast<size_t> (state.range (0));
    dsp::ImpulseResponse ir (fullLengthIr(), rate, blockSize);
    std::vector<double> x (blockSize);
    std::mt19937 rng (2);
    std::uniform_real_distribution<double> u (-1.0, 1.0);
    for (auto& v : x)
        v = u (rng);
    double* in[1] = {x.data()};

    for (auto _ : state)
    {
        // The same random input block is convolved on every iteration.
        double** y = ir.process (in, 1, blockSize);
        benchmark::DoNotOptimize (y[0][blockSize - 1]);
    }
    // Output samples are iterations times block size; for example, 1000 iterations of 512 give
    // 512000 samples, which is 10.7 s of audio at 48 kHz.
    const auto samples = static_cast<double> (state.iterations()) * static_cast<double> (blockSize);
    state.SetItemsProcessed (static_cast<int64_t> (samples));
    state.counters["x realtime"] = benchmark::Counter (samples / rate, benchmark::Counter::kIsRate);
    state.counters["taps"] = static_cast<double> (ir.getNumTaps());
    state.SetLabel (dsp::convolutionKernelName());
}

void BM_Convolve8192TapsGeneric (benchmark::State& state)
{
    const size_t taps = 8192, frames = 512;
    // Constant inputs keep the kernel's timing independent of the data.
    std::vector<float> h (taps, 0.001f), x (taps + frames, 0.5f);
    std::vector<double> y (frames);
    for (auto _ : state)
    {
        dsp::generic::convolve (h.data(), taps, x.data(), y.data(), frames);
        benchmark::DoNotOptimize (y[frames - 1]);
    }
    state.SetItemsProcessed (static_cast<int64_t> (state.iterations() * frames));
}
} // namespace

BENCHMARK (BM_ImpulseResponse8192Taps)->Arg (64)->Arg (512)->Arg (8192);
BENCHMARK (BM_Convolve8192TapsGeneric);
