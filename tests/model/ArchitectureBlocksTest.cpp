// Every architecture gives the same output whatever the block lengths it is handed, and
// none allocates, frees or locks in process.

#include "model/nam/convnet.h"
#include "model/nam/model_file.h"
#include "support/AudioThreadGuard.h"
#include "support/ModelFiles.h"
#include "support/ModelTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
using json = nlohmann::json;
namespace mf = zel::test::model_files;

// One row of the table: the label that SCOPED_TRACE prints when a check fails, and the model file
// that create_dsp_from_json builds the model from.
struct Architecture
{
    const char* name;
    json file;
};

std::vector<Architecture> architectures()
{
    // The same 3000-tap linear model is built twice, with "implementation" forced to "fft" and
    // then to "direct". This way both code paths must pass the same block-length check.
    auto linearFft = mf::linear (3000, true);
    linearFft["config"]["implementation"] = "fft";
    auto linearDirect = mf::linear (3000, true);
    linearDirect["config"]["implementation"] = "direct";
    // A two-input ConvNet with two groups and batch norm. Changing "groups" and "in_channels"
    // changes how many weights the file must hold, so the weights are rebuilt below from
    // weight_count (in 2, out 1, channels 4, these dilations, batch norm, groups 2).
    auto convnetGroups = mf::convnet (4, {1, 2, 4, 8}, true, "ReLU");
    convnetGroups["config"]["groups"] = 2;
    convnetGroups["config"]["in_channels"] = 2;
    // Positive weights: the batch norms' variances must be positive.
    auto groupWeights =
        mf::ramp_weights (static_cast<size_t> (nam::convnet::ConvNet::weight_count (2, 1, 4, {1, 2, 4, 8}, true, 2)));
    for (auto& w : groupWeights)
        w = std::abs (w);
    // The new list replaces the weights that mf::convnet wrote for the ungrouped one-input shape.
    convnetGroups["weights"] = groupWeights;
    return {
        {"Linear, direct", linearDirect},
        {"Linear, partitioned", linearFft},
        {"Linear, 257 taps", mf::linear (257, false)},
        {"LSTM, 1 x 16", mf::lstm (1, 1, 16)},
        {"LSTM, 2 x 24", mf::lstm (2, 1, 24)},
        {"ConvNet", mf::convnet (8, {1, 2, 4, 8, 16, 32, 64, 128, 256, 512})},
        {"ConvNet, batch norm and groups", convnetGroups},
        {"WaveNet", mf::wavenet_small()},
        {"WaveNet conditioned by a container",
         []
         {
             auto doc = mf::wavenet_small();
             // Nests a container inside a WaveNet's condition_dsp, so a container is also run as a
             // conditioning model and not only at the top level.
             doc["config"]["condition_dsp"] = mf::container ({{0.5, mf::linear()}, {1.0, mf::wavenet_small()}});
             return doc;
         }()},
        {"container", mf::container ({{0.25, mf::lstm()}, {0.5, mf::convnet()}, {1.0, mf::linear (300, true)}})},
    };
}
} // namespace

TEST (EveryArchitecture, BlocksOf1_7_128And4096GiveTheSameOutputWithoutAllocating)
{
    // 3 x 4096 + 500 = 12788 samples is not a multiple of 7, 128 or 4096, so every run ends with a
    // short block; blocks of 4096, for example, give three full blocks and then 500.
    const auto x = zel::test::random_values<double> (3 * 4096 + 500, 77u);
    for (const auto& a : architectures())
    {
        SCOPED_TRACE (a.name);
        std::vector<std::vector<double>> outputs;
        for (const int block : {1, 7, 128, 4096})
        {
            // A fresh model for each block length, so state left by one run cannot reach the next.
            auto model = nam::create_dsp_from_json (a.file);
            // 4096 is the largest block passed to process below.
            model->reset (48000.0, 4096);
            std::vector<double> y (x.size());
            ASSERT_EQ (model->num_output_channels(), 1);
            std::vector<double*> in (static_cast<size_t> (model->num_input_channels())); // the same signal on each
            {
                zel::test::ScopedAudioThread guard;
                for (size_t start = 0; start < x.size(); start += static_cast<size_t> (block))
                {
                    // Every input channel points at the same slice of x; process takes non-const
                    // pointers, hence the cast.
                    std::fill (in.begin(), in.end(), const_cast<double*> (x.data()) + start);
                    double* out = y.data() + start;
                    model->process (
                        in.data(), &out,
                        static_cast<int> (std::min<size_t> (static_cast<size_t> (block), x.size() - start)));
                }
                // (The guard counts nothing in sanitizer builds, whose allocator it cannot replace.)
                EXPECT_EQ (guard.counts().total(), 0)
                    << "blocks of " << block << ": allocations " << guard.counts().allocations << ", frees "
                    << guard.counts().frees << ", locks " << guard.counts().locks;
            }
            outputs.push_back (std::move (y));
        }
        // scale is the peak absolute output of the one-sample run. The allowed difference is 1e-5
        // times that peak, but never less than 1e-5 absolute.
        double scale = 0.0;
        for (const double v : outputs[0])
            scale = std::max (scale, std::fabs (v));
        EXPECT_GT (scale, 0.0) << "the model produces something";
        for (size_t k = 1; k < outputs.size(); ++k)
        {
            double worst = 0.0;
            for (size_t t = 0; t < x.size(); ++t)
                worst = std::max (worst, std::fabs (outputs[k][t] - outputs[0][t]));
            // outputs follow the order 1, 7, 128, 4096, so k = 1, 2, 3 names the block length
            // being compared with the one-sample run.
            EXPECT_LE (worst, 1e-5 * std::max (1.0, scale)) << "blocks of " << (k == 1 ? 7 : k == 2 ? 128 : 4096);
        }
    }
}
