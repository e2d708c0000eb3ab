// Speed of the Linear, LSTM and ConvNet models on one core: samples per second (items),
// times real time at 48 kHz and fraction of the FMA peak (BM_FmaPeak, same run). The
// multiply-add counts per sample are the models' own arithmetic:
//   LSTM 1 x 16:  4 x 16 x 17 + 16 = 1,104;  LSTM 2 x 24: 4 x 24 x 25 + 4 x 24 x 48 + 24 = 7,032
//   ConvNet of 8 channels, dilations 1 .. 512: 8 x 2 + 9 x 8 x 8 x 2 + 8 = 1,176
//   Linear of n taps: n (the direct form's count; the partitioned form does the same
//   filtering with fewer, so its fraction is the direct-equivalent rate).
// BM_LinearCrossover runs both Linear methods over a range of lengths, to show where the
// partitioned method overtakes the direct one (the "auto" method switches above 256 taps).
// BM_RefuseHostileFile times the refusal of the hostile model files, with and without parsing.
//
//   build/bench/model_bench --benchmark_filter='Lstm|ConvNet|Linear|Hostile|FmaPeak'

#include "bench/model/ModelBench.h"
#include "model/nam/convnet.h"
#include "model/nam/linear.h"
#include "model/nam/lstm.h"
#include "model/nam/model_file.h"
#include "tests/support/ModelFiles.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr int block = 128;

void BM_Lstm (benchmark::State& state)
{
    const int layers = static_cast<int> (state.range (0));
    const int hidden = static_cast<int> (state.range (1));
    const auto weights = zel::bench::randomWeights ((size_t)nam::lstm::LSTM::weight_count (1, layers, 1, hidden));
    nam::lstm::LSTM model (1, 1, layers, 1, hidden, weights, 48000.0);
    model.reset (48000.0, block);
    zel::bench::runBlocks (state, model, block);
    double macs = hidden; // the head
    for (int l = 0; l < layers; ++l)
        macs += 4.0 * hidden * ((l == 0 ? 1 : hidden) + hidden);
    zel::bench::reportSpeed (state, block, macs);
}
BENCHMARK (BM_Lstm)->Args ({1, 16})->Args ({2, 24});

void BM_ConvNet (benchmark::State& state)
{
    const int channels = static_cast<int> (state.range (0));
    std::vector<int> dilations;
    for (int d = 1; static_cast<int> (dilations.size()) < state.range (1); d *= 2)
        dilations.push_back (d);
    const auto weights =
        zel::bench::randomWeights ((size_t)nam::convnet::ConvNet::weight_count (1, 1, channels, dilations, false, 1));
    nam::convnet::ConvNet model (1, 1, channels, dilations, false,
                                 nam::activations::ActivationConfig::simple (nam::activations::ActivationType::Tanh),
                                 weights, 48000.0);
    model.reset (48000.0, block);
    zel::bench::runBlocks (state, model, block);
    const double macs = channels * 2.0 + (double)(dilations.size() - 1) * channels * channels * 2.0 + channels;
    zel::bench::reportSpeed (state, block, macs);
}
BENCHMARK (BM_ConvNet)->Args ({8, 10});

void run_linear (benchmark::State& state, nam::LinearImplementation method, int taps, int frames)
{
    const auto weights = zel::bench::randomWeights ((size_t)taps + 1);
    nam::Linear model (1, 1, taps, true, method, weights, 48000.0);
    model.reset (48000.0, frames);
    zel::bench::runBlocks (state, model, frames);
    zel::bench::reportSpeed (state, frames, taps);
    state.SetLabel (method == nam::LinearImplementation::Direct ? "direct" : "partitioned");
}

// Args: taps, partitioned (1) or direct (0).
void BM_Linear (benchmark::State& state)
{
    run_linear (state,
                state.range (1) != 0 ? nam::LinearImplementation::PartitionedFft : nam::LinearImplementation::Direct,
                static_cast<int> (state.range (0)), block);
}
BENCHMARK (BM_Linear)->Args ({8192, 0})->Args ({8192, 1});

void BM_LinearCrossover (benchmark::State& state)
{
    BM_Linear (state);
}
BENCHMARK (BM_LinearCrossover)
    ->ArgsProduct ({{16, 32, 64, 96, 128, 192, 256, 384, 512, 1024, 2048, 4096, 16384}, {0, 1}})
    ->MinTime (0.2);

// ---- refusing hostile files ---------------------------------------------------------------------

namespace mf = zel::test::model_files;

/** The text of depth copies of outer, each holding the next where outer holds the string
    "@" (the JSON library's dump recurses, so a deep document is written out here). */
std::string nested_text (const nlohmann::json& outer, const nlohmann::json& inner, int depth)
{
    const std::string text = outer.dump();
    const auto at = text.find ("\"@\"");
    const std::string prefix = text.substr (0, at), suffix = text.substr (at + 3);
    std::string result;
    for (int i = 0; i < depth; ++i)
        result += prefix;
    result += inner.dump();
    for (int i = 0; i < depth; ++i)
        result += suffix;
    return result;
}

// Arg: which hostile file (the builders the tests and the fuzzer's seeds use).
void BM_RefuseHostileFile (benchmark::State& state)
{
    std::string text;
    switch (state.range (0))
    {
    case 0:
        text = nested_text (mf::container ({{1.0, "@"}}), mf::linear(), 20000);
        state.SetLabel ("containers nested 20000 deep");
        break;
    case 1:
        text = nested_text (mf::with (mf::wavenet_small(), "config",
                                      mf::with (mf::wavenet_small().at ("config"), "condition_dsp", "@")),
                            mf::wavenet_small(), 20000);
        state.SetLabel ("condition models nested 20000 deep");
        break;
    case 2:
        text = mf::wavenet_far_dilation (536870911).dump();
        state.SetLabel ("dilation 536870911");
        break;
    case 3:
        text = mf::slimmable_default_widths (2147483647).dump();
        state.SetLabel ("slimmable, 2^31 - 1 channels");
        break;
    default:
        text = mf::wavenet_many_layers (200000).dump();
        state.SetLabel ("200000 layers");
        break;
    }
    // Second arg 1: the text is parsed in the loop too (as a user's file would be); 0: the
    // loader alone, on the parsed document.
    const bool parse = state.range (1) != 0;
    const auto parsed = parse ? nlohmann::json() : nlohmann::json::parse (text);
    for (auto _ : state)
    {
        bool refused = false;
        try
        {
            if (parse)
                nam::create_dsp_from_json (nlohmann::json::parse (text));
            else
                nam::create_dsp_from_json (parsed);
        }
        catch (const std::exception&)
        {
            refused = true;
        }
        if (!refused)
            state.SkipWithError ("the file loaded");
    }
    state.counters["bytes"] = (double)text.size();
}
BENCHMARK (BM_RefuseHostileFile)->ArgsProduct ({{0, 1, 2, 3, 4}, {0, 1}})->Unit (benchmark::kMillisecond);
} // namespace
