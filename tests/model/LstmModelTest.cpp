// The "LSTM" model against a long short-term memory network written out here in double
// precision from its equations, reading the weights in the model file's order.

#include "model/nam/lstm.h"
#include "model/nam/model_file.h"
#include "support/AudioThreadGuard.h"
#include "support/ModelFiles.h"
#include "support/ModelTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
using json = nlohmann::json;
using zel::test::what_of;
namespace mf = zel::test::model_files;

struct Shape
{
    // layers is the number of LSTM layers, input_size the width of the first layer's input, hidden
    // the units per layer, and in and out the model's channel counts.
    int layers, input_size, hidden, in, out;
};

// rate is written as sample_rate only when positive. The default of -1 leaves the key out of the
// file.
json lstm_file (const Shape& s, const std::vector<double>& weights, double rate = -1.0)
{
    json config{{"num_layers", s.layers},
                {"input_size", s.input_size},
                {"hidden_size", s.hidden},
                {"in_channels", s.in},
                {"out_channels", s.out}};
    auto file = mf::model_file ("LSTM", config, weights);
    if (rate > 0.0)
        file["sample_rate"] = rate;
    return file;
}

/** The network of the equations: per layer W [x; h] + b in gate order i, f, g, o, then
    c = s(i) tanh(g) + s(f) c and h = s(o) tanh(c); a linear head on the last h. */
class ReferenceLstm
{
public:
    // The weights are read in file order. For each layer come the 4H x (inputs + H) matrix row by
    // row, 4H biases, then H start hidden values and H start cell values; after the layers come
    // the out x H head row by row and out head biases. w.at throws if the vector is short, and
    // values past the head are never read. For example, 1 layer, input 1, hidden 2 and 1 output
    // use 24 + 8 + 2 + 2 + 2 + 1 = 39 values.
    ReferenceLstm (const Shape& s, const std::vector<double>& w) : shape (s)
    {
        size_t at = 0;
        const auto next = [&] { return w.at (at++); };
        for (int l = 0; l < s.layers; ++l)
        {
            Layer layer;
            // Only the first layer takes input_size inputs; every later layer reads the hidden
            // state of the one before it.
            layer.inputs = l == 0 ? s.input_size : s.hidden;
            const int width = layer.inputs + s.hidden;
            layer.w.assign (static_cast<size_t> (4 * s.hidden), std::vector<double> (static_cast<size_t> (width)));
            for (auto& row : layer.w)
                for (auto& v : row)
                    v = next();
            layer.b.resize (static_cast<size_t> (4 * s.hidden));
            for (auto& v : layer.b)
                v = next();
            layer.h.resize (static_cast<size_t> (s.hidden));
            for (auto& v : layer.h)
                v = next();
            layer.c.resize (static_cast<size_t> (s.hidden));
            for (auto& v : layer.c)
                v = next();
            layers.push_back (layer);
        }
        head.assign (static_cast<size_t> (s.out), std::vector<double> (static_cast<size_t> (s.hidden)));
        for (auto& row : head)
            for (auto& v : row)
                v = next();
        headBias.resize (static_cast<size_t> (s.out));
        for (auto& v : headBias)
            v = next();
    }

    /** One frame: the first min(in, input_size) inputs are used, the rest of x stays 0. */
    std::vector<double> step (const std::vector<double>& frame)
    {
        // Input channels beyond input_size are dropped, missing ones stay 0, and each value is
        // passed through float like the model's stored values.
        std::vector<double> x (static_cast<size_t> (shape.input_size), 0.0);
        for (int j = 0; j < std::min (shape.in, shape.input_size); ++j)
            x[static_cast<size_t> (j)] = static_cast<float> (frame[static_cast<size_t> (j)]);
        // With no layers there is no head either. The first min(in, out, input_size) channels pass
        // through, and the rest of y stays 0.
        if (layers.empty())
        {
            std::vector<double> y (static_cast<size_t> (shape.out), 0.0);
            for (int j = 0; j < std::min ({shape.in, shape.out, shape.input_size}); ++j)
                y[static_cast<size_t> (j)] = x[static_cast<size_t> (j)];
            return y;
        }
        const auto sigma = [] (double z) { return 1.0 / (1.0 + std::exp (-z)); };
        const size_t H = static_cast<size_t> (shape.hidden);
        for (auto& layer : layers)
        {
            // Input first, then the previous hidden state: this is the column order the matrix was
            // read in.
            std::vector<double> xh = x;
            xh.insert (xh.end(), layer.h.begin(), layer.h.end());
            std::vector<double> z (4 * H);
            for (size_t r = 0; r < 4 * H; ++r)
            {
                z[r] = layer.b[r];
                for (size_t k = 0; k < xh.size(); ++k)
                    z[r] += layer.w[r][k] * xh[k];
            }
            for (size_t j = 0; j < H; ++j)
            {
                // Gate rows come in blocks of H: i at 0, f at H, g at 2H, o at 3H. c must be
                // updated before h, which uses the new cell state.
                layer.c[j] = sigma (z[j]) * std::tanh (z[2 * H + j]) + sigma (z[H + j]) * layer.c[j];
                layer.h[j] = sigma (z[3 * H + j]) * std::tanh (layer.c[j]);
            }
            // Each layer's new hidden state becomes the next layer's input; the last one feeds the
            // head.
            x = layer.h;
        }
        std::vector<double> y (static_cast<size_t> (shape.out));
        for (size_t o = 0; o < y.size(); ++o)
        {
            y[o] = headBias[o];
            for (size_t j = 0; j < H; ++j)
                y[o] += head[o][j] * x[j];
        }
        return y;
    }

private:
    struct Layer
    {
        int inputs = 0;
        std::vector<std::vector<double>> w;
        std::vector<double> b, h, c;
    };
    Shape shape;
    std::vector<Layer> layers;
    std::vector<std::vector<double>> head;
    std::vector<double> headBias;
};

std::vector<double> scaled_random (size_t n, unsigned seed, double scale)
{
    auto v = zel::test::random_values<double> (n, seed);
    for (auto& x : v)
        x = static_cast<float> (x * scale); // the values the model stores
    return v;
}
} // namespace

TEST (LstmModel, WorkedExamplesOfItsWeightCountAndWarmUp)
{
    // One layer, input 1, hidden 2, one output: 4*2*3 + 6*2 + 1*3 = 39 weights.
    EXPECT_EQ (nam::lstm::LSTM::weight_count (1, 1, 1, 2), 39);
    // The test builders' weight count must agree with the model's for the same network; its
    // arguments are ordered differently.
    EXPECT_EQ (mf::lstm_weight_count (1, 1, 2), 39u);
    // weight_count takes (out, layers, input_size, hidden). Two layers of 3 units give layer 1 =
    // 48 + 12 + 6 = 66 and layer 2 = 72 + 18 = 90, plus a head of 4, which is 160 in all.
    EXPECT_EQ (nam::lstm::LSTM::weight_count (1, 2, 1, 3), 4 * 3 * 4 + 18 + 4 * 3 * 6 + 18 + 4);
    EXPECT_EQ (nam::lstm::LSTM::weight_count (2, 0, 1, 3), 8) << "no layers: the head alone";

    const Shape s{1, 1, 2, 1, 1};
    EXPECT_EQ (what_of ([&] { nam::create_dsp_from_json (lstm_file (s, std::vector<double> (39, 0.1))); }),
               "(nothing thrown)");
    // One spare value is accepted, while one missing value is refused with the given and needed
    // counts.
    EXPECT_EQ (what_of ([&] { nam::create_dsp_from_json (lstm_file (s, std::vector<double> (40, 0.1))); }),
               "(nothing thrown)")
        << "values after the head are ignored";
    EXPECT_EQ (what_of ([&] { nam::create_dsp_from_json (lstm_file (s, std::vector<double> (38, 0.1))); }),
               "LSTM: the weights end before the network does (38 given, 39 needed)");

    struct WarmUp
    {
        double rate;
        int samples;
    };
    // Half the file's rate, rounded down: 48000 gives 24000 and 8001 gives 4000. A missing, zero,
    // negative or 1.0 rate gives 1 sample, and an enormous rate stops at 262144.
    for (const auto& c : {WarmUp{48000.0, 24000}, WarmUp{44100.0, 22050}, WarmUp{-1.0, 1}, WarmUp{1.0, 1},
                          WarmUp{0.0, 1}, WarmUp{-48000.0, 1}, WarmUp{8001.0, 4000}, WarmUp{1e300, 262144}})
    {
        auto file = lstm_file (s, std::vector<double> (39, 0.1));
        file["sample_rate"] = c.rate;
        // -1.0 stands for a file without the key.
        if (c.rate == -1.0)
            file.erase ("sample_rate");
        EXPECT_EQ (nam::create_dsp_from_json (file)->warm_up_samples(), c.samples) << "rate " << c.rate;
    }
}

TEST (LstmModel, ZeroWeightsAndStatesGiveTheHeadBias)
{
    const Shape s{2, 1, 3, 1, 2};
    auto w = std::vector<double> (nam::lstm::LSTM::weight_count (2, 2, 1, 3), 0.0);
    w[w.size() - 2] = 0.375;
    w[w.size() - 1] = -0.5;
    auto model = nam::create_dsp_from_json (lstm_file (s, w));
    // With warm-up off, the first frame starts from the start states read from the weights.
    model->set_warm_up_on_reset (false);
    model->reset (48000.0, 8);
    const auto y = zel::test::run_channels_in_blocks (*model, {std::vector<double> (8, 0.9)}, {8});
    for (int t = 0; t < 8; ++t)
    {
        EXPECT_FLOAT_EQ (y[0][static_cast<size_t> (t)], 0.375);
        EXPECT_FLOAT_EQ (y[1][static_cast<size_t> (t)], -0.5);
    }
}

TEST (LstmModel, GatesAreInputForgetCellOutputAndTheStartStateComesFromTheWeights)
{
    // One unit with no weights on [x; h]: only the biases b = (i, f, g, o) and the start
    // cell state 0.5 decide the first frame; the start hidden state 0.7 reaches nothing.
    const double bi = 1.0, bf = -1.0, bg = 0.5, bo = 2.0;
    // The 8 zeros are the 4 x 2 matrix, followed by the biases i, f, g, o, then h0 = 0.7 and c0 =
    // 0.5, head weight 1 and head bias 0. c1 = s(1) tanh(0.5) + s(-1) 0.5 ≈ 0.338 + 0.134 = 0.472,
    // so y0 ≈ s(2) tanh(0.472) ≈ 0.881 × 0.440 ≈ 0.388.
    const std::vector<double> w{0, 0, 0, 0, 0, 0, 0, 0, bi, bf, bg, bo, 0.7, 0.5, 1.0, 0.0};
    auto model = nam::create_dsp_from_json (lstm_file ({1, 1, 1, 1, 1}, w));
    model->set_warm_up_on_reset (false);
    model->reset (48000.0, 2);
    const auto y = zel::test::run_channels_in_blocks (*model, {{0.3, 0.3}}, {2});

    const auto s = [] (double z) { return 1.0 / (1.0 + std::exp (-z)); };
    const double c1 = s (bi) * std::tanh (bg) + s (bf) * 0.5;
    const double c2 = s (bi) * std::tanh (bg) + s (bf) * c1;
    EXPECT_NEAR (y[0][0], s (bo) * std::tanh (c1), 1e-6);
    EXPECT_NEAR (y[0][1], s (bo) * std::tanh (c2), 1e-6);
}

TEST (LstmModel, OneAndTwoLayersOfSeveralSizesFollowTheEquations)
{
    // The shapes include an input_size that differs from the channel count in both directions,
    // more channels than inputs, and a network with no layers.
    const Shape shapes[] = {
        {1, 1, 1, 1, 1},  {1, 1, 2, 1, 1}, {1, 1, 8, 1, 1}, {1, 1, 16, 1, 1}, {2, 1, 3, 1, 1}, {2, 1, 16, 1, 1},
        {2, 1, 24, 1, 1}, {1, 2, 4, 2, 1}, {2, 2, 5, 2, 2}, {1, 3, 4, 2, 1},  {1, 1, 4, 3, 3}, {0, 1, 4, 1, 1},
    };
    for (const auto& s : shapes)
    {
        const std::string what = std::to_string (s.layers) + " layers, input " + std::to_string (s.input_size) +
                                 ", hidden " + std::to_string (s.hidden) + ", " + std::to_string (s.in) + " in, " +
                                 std::to_string (s.out) + " out";
        SCOPED_TRACE (what);
        const auto count =
            static_cast<size_t> (nam::lstm::LSTM::weight_count (s.out, s.layers, s.input_size, s.hidden));
        const auto w = scaled_random (count, 11u + static_cast<unsigned> (count), 0.8);
        auto model = nam::create_dsp_from_json (lstm_file (s, w));
        model->set_warm_up_on_reset (false);
        model->reset (48000.0, 64);

        std::vector<std::vector<double>> x;
        for (int c = 0; c < s.in; ++c)
            x.push_back (zel::test::random_values<double> (700, 20u + static_cast<unsigned> (c)));
        // Blocks of 64, 1 and 13 frames make the recurrent state carry across uneven block edges.
        const auto got = zel::test::run_channels_in_blocks (*model, x, {64, 1, 13});

        // The reference steps frame by frame from the same start states. Warm-up is off, so the
        // model does the same.
        ReferenceLstm reference (s, w);
        double worst = 0.0;
        for (size_t t = 0; t < 700; ++t)
        {
            std::vector<double> frame;
            for (const auto& channel : x)
                frame.push_back (channel[t]);
            const auto want = reference.step (frame);
            for (size_t o = 0; o < want.size(); ++o)
                worst = std::max (worst, std::fabs (got[o][t] - want[o]));
        }
        EXPECT_LT (worst, 2e-5);
    }
}

TEST (LstmModel, AResetWarmsUpWithHalfASecondOfSilenceAtTheModelsOwnRate)
{
    // Rate 2000: 1000 samples of silence before the first frame, whatever the host's rate.
    const Shape s{2, 1, 4, 1, 1};
    const auto w = scaled_random (static_cast<size_t> (nam::lstm::LSTM::weight_count (1, 2, 1, 4)), 5u, 1.0);
    auto model = nam::create_dsp_from_json (lstm_file (s, w, 2000.0));
    // 1000 is half of the file's rate of 2000 Hz.
    EXPECT_EQ (model->warm_up_samples(), 1000);
    // The host rate of 96000 does not change the warm-up length, which follows the file's rate.
    model->reset (96000.0, 64);
    const auto x = zel::test::random_values<double> (200, 6u);
    const auto got = zel::test::run_channels_in_blocks (*model, {x}, {64});

    // warm_up runs whole blocks: 16 blocks of 64 = 1024 frames of silence.
    ReferenceLstm reference (s, w);
    // 1000 warm-up samples rounded up to whole blocks of the reset's 64 frames: 16 × 64 = 1024.
    for (int t = 0; t < 1024; ++t)
        reference.step ({0.0});
    for (size_t t = 0; t < x.size(); ++t)
        EXPECT_NEAR (got[0][t], reference.step ({x[t]})[0], 2e-5) << "frame " << t;
}

TEST (LstmModel, NoLayersPassTheFirstInputStraightThrough)
{
    // The head's weights are still read (and ignored).
    auto model = nam::create_dsp_from_json (lstm_file ({0, 1, 2, 1, 1}, {0.5, 0.5, 0.5}));
    // With 0 layers, hidden 2 and 1 output, the head needs 2 + 1 = 3 values, even though they have
    // no effect.
    model->reset (48000.0, 4);
    const std::vector<double> x{0.25, -0.5, 1.0, 0.125};
    EXPECT_EQ (zel::test::run_channels_in_blocks (*model, {x}, {4})[0], x);
    EXPECT_EQ (what_of (
                   [&] {
                       // Two values are one short of those three, so the file is refused.
                       nam::create_dsp_from_json (lstm_file ({0, 1, 2, 1, 1}, {0.5, 0.5}));
                   }),
               "LSTM: the weights end before the network does (2 given, 3 needed)");
}
