// What the costliest file a bound lets through costs: for every family of files that ask for
// more as k grows (the families the bounds test checks), the largest k whose file (of at most
// 64 KB, or the family's own size) still loads, with each kind of weights (ordinary random
// values, zeros, values near 1e-20), timed from the text to the end of the first block:
// parse, load, reset for 4096-frame blocks at 48 kHz with warm-up, one block. Processor time
// of the process, one iteration a repetition (a run takes up to about a second); "charged_MB"
// is the memory the load charged, "k" the family's edge.
//
//   build/bench/model_bench --benchmark_filter=ModelBoundEdge --benchmark_repetitions=3

#include "tests/support/ModelBoundFiles.h"

#include <benchmark/benchmark.h>

#include <exception>
#include <string>
#include <vector>

namespace
{
namespace mb = zel::test::model_bounds;

/** The edge of each family, found on first use (the search loads dozens of files). */
int edge (size_t index)
{
    static std::vector<int> ks (mb::families().size(), -1);
    if (ks[index] < 0)
        ks[index] = mb::largest_loading (mb::families()[index]);
    return ks[index];
}

void BM_ModelBoundEdge (benchmark::State& state, size_t index, mb::Weights kind)
{
    const int k = edge (index);
    const auto text = mb::edge_text (mb::families()[index], k, kind);
    long long charged = 0;
    for (auto _ : state)
    {
        try
        {
            auto model = mb::load_reset_and_run_one_block (text, &charged);
            benchmark::DoNotOptimize (model.get());
        }
        catch (const std::exception& e)
        {
            state.SkipWithError ((std::string ("the edge file is refused: ") + e.what()).c_str());
            break;
        }
    }
    state.counters["k"] = k;
    state.counters["bytes"] = (double)text.size();
    state.counters["charged_MB"] = (double)charged / 1e6;
}

[[maybe_unused]] const bool registered = []
{
    const auto families = mb::families();
    for (size_t i = 0; i < families.size(); ++i)
        for (const auto kind : mb::weightKinds)
            benchmark::RegisterBenchmark (
                (std::string ("BM_ModelBoundEdge/") + families[i].what + ", " + mb::name (kind)).c_str(),
                BM_ModelBoundEdge, i, kind)
                ->Iterations (1)
                ->MeasureProcessCPUTime()
                ->Unit (benchmark::kMillisecond);
    return true;
}();
} // namespace
