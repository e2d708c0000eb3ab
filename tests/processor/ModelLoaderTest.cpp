// The processor's reader of embedded model files: it reads the long weight lists
// straight into numbers, and must build exactly the model the engine's own reader
// builds from the same text, refuse what the engine refuses, and never let a weight
// that is not a finite float through.

#include "model/nam/model_file.h"
#include "processor/ModelLoader.h"
#include "support/ModelFiles.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace mf = zel::test::model_files;

namespace
{
const std::string& referenceModelText()
{
    static const std::string text = zel::test::readFile (std::string (ZEL_TEST_DATA_DIR) + "/modelstage/reference_model.nam");
    return text;
}

std::vector<double> signal (int n)
{
    std::vector<double> x ((size_t) n);
    for (int i = 0; i < n; ++i)
        x[(size_t) i] = 0.6 * std::sin (0.013 * i) * std::sin (0.0007 * i) + (i == 3 ? 0.5 : 0.0);
    return x;
}

std::vector<double> run (nam::DSP& model, int n)
{
    model.reset (48000.0, 256);
    auto x = signal (n);
    std::vector<double> y ((size_t) n);
    for (int start = 0; start < n; start += 256)
    {
        double* in = x.data() + start;
        double* out = y.data() + start;
        model.process (&in, &out, std::min (256, n - start));
    }
    return y;
}

/** The engine's own reader on the same text: the independent reference. */
std::unique_ptr<nam::DSP> engineModel (const std::string& text)
{
    return nam::create_dsp_from_json (nlohmann::json::parse (text));
}

/** A small WaveNet model file (41 weights) with its weight list written out as given and
    `extra` (ending in a comma) before "weights". */
std::string wavenetText (const std::string& weights, const std::string& extra = {})
{
    return R"({"version":"0.5.4","architecture":"WaveNet","config":)" + mf::wavenet_small()["config"].dump() + ","
           + extra + R"("weights":[)" + weights + "]}";
}

/** The 41 weights of the small WaveNet, each spelled in one of several JSON ways:
    integers, negative zero, exponents in both cases, trailing zeros. */
std::string oddlySpelledWeights()
{
    // Beside the plain forms: as many significant digits as a double holds exactly (15) and
    // more, powers of ten up to 22 and beyond, and leading and trailing zeros.
    static const char* const spellings[] = { "1", "-0", "2.5E-1", "-3e-1", "0.000125e3", "0.0700", "-1e-2", "0",
                                             "-0.0", "0.123456789012345", "-0.1234567890123456",
                                             "0.30000000000000004", "123456789012345e-15", "1234567890123456e-16",
                                             "0.1000000014901161193847656250", "1e-22", "-7e-23", "0.000000000000000000000123",
                                             "4.5e+0", "0.00754223391", "-0.80205822", "100000000000000000000e-20",
                                             "0.99999997", "1.00000006", "0.0000001e5" };
    constexpr int count = (int) (sizeof (spellings) / sizeof (spellings[0]));
    std::string list;
    for (int i = 0; i < 41; ++i)
        list += std::string (i > 0 ? "," : "") + spellings[(i * 7) % count];
    return list;
}

std::string messageOf (const std::string& text)
{
    try
    {
        ModelLoader::buildModelFromText (text.data(), text.size());
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "(no failure)";
}
} // namespace

TEST (ModelLoader, BuildsTheSameModelAsTheEnginesReaderForEveryWayOfWritingTheFile)
{
    const auto& reference = referenceModelText();
    auto spaced = reference;
    for (size_t at = spaced.find (','); at != std::string::npos; at = spaced.find (',', at + 3))
        spaced.replace (at, 1, " ,\t\r\n");

    const struct
    {
        const char* what;
        std::string text;
    } cases[] = {
        { "the reference container model as stored", reference },
        { "the same, compact", nlohmann::json::parse (reference).dump() },
        { "the same, with odd white space", spaced },
        { "a small WaveNet", mf::wavenet_small().dump() },
        { "integers, negative zero and exponents", wavenetText (oddlySpelledWeights()) },
        { "an escaped key elsewhere in the file", wavenetText (oddlySpelledWeights(), R"("metadata":{"na\u006de":"x"},)") },
        { "a repeated weights key (the last one counts)",
          wavenetText (oddlySpelledWeights(), "\"weights\":[9,9],") },
        { "a container of two small WaveNets", mf::container ({ { 0.5, mf::wavenet_small() }, { 1.0, mf::wavenet_small() } }).dump() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto fast = ModelLoader::buildModelFromText (c.text.data(), c.text.size());
        auto engine = engineModel (c.text);
        ASSERT_NE (fast, nullptr);
        EXPECT_EQ (fast->get_expected_sample_rate(), engine->get_expected_sample_rate());
        const auto a = run (*fast, 3000);
        const auto b = run (*engine, 3000);
        double energy = 0.0;
        for (size_t i = 0; i < a.size(); ++i)
        {
            ASSERT_EQ (a[i], b[i]) << "frame " << i;
            energy += b[i] * b[i];
        }
        EXPECT_GT (energy, 1e-6) << "the model produces a signal";
    }
}

TEST (ModelLoader, TheExpectedSampleRateIsTheFilesOrMinusOneWhenNotGiven)
{
    const auto given = mf::wavenet_small().dump(); // "sample_rate": 48000
    const auto absent = wavenetText (oddlySpelledWeights());
    EXPECT_EQ (ModelLoader::buildModelFromText (given.data(), given.size())->get_expected_sample_rate(), 48000.0);
    EXPECT_EQ (ModelLoader::buildModelFromText (absent.data(), absent.size())->get_expected_sample_rate(), -1.0);
}

TEST (ModelLoader, AWeightThatIsNotAFiniteFloatFailsWithTheEnginesMessage)
{
    auto withWeight = [] (size_t index, const char* value)
    {
        std::string list;
        for (size_t i = 0; i < 41; ++i)
            list += std::string (i > 0 ? "," : "") + (i == index ? value : "0.01");
        return list;
    };
    auto nested = mf::wavenet_small();
    nested["weights"][1] = 3.5e38;
    const struct
    {
        std::string text;
        const char* message;
    } cases[] = {
        { wavenetText (withWeight (1, "1e39")), "Corrupted model file: weight 1 is not a finite float (1e+39)." },
        { wavenetText (withWeight (0, "-4e38")), "Corrupted model file: weight 0 is not a finite float (-4e+38)." },
        // Nested in a container: the engine's reader checks the submodel's list.
        { mf::container ({ { 1.0, nested } }).dump(), "Corrupted model file: weight 1 is not a finite float (3.5e+38)." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text.substr (0, 120));
        EXPECT_EQ (messageOf (c.text), c.message);
        EXPECT_EQ (ModelLoader::loadModelText (c.text.data(), c.text.size()), nullptr) << "the slot stays empty";
    }
}

TEST (ModelLoader, RefusesWhatIsNotAModelWithoutThrowing)
{
    const auto& reference = referenceModelText();
    const std::string cases[] = {
        "[1, 2, 3]",                                    // not an object
        reference.substr (0, reference.size() / 2),     // cut short inside the weights
        reference.substr (0, reference.size() - 3),     // cut short at the end
        wavenetText (oddlySpelledWeights() + ",\"x\""),
        wavenetText (oddlySpelledWeights() + ",01"),
        wavenetText (oddlySpelledWeights() + ","),
        wavenetText (oddlySpelledWeights() + ",.5"),
        wavenetText (oddlySpelledWeights() + ",1"), // one weight too many
        "",
    };
    for (const auto& text : cases)
    {
        SCOPED_TRACE (text.substr (0, 80));
        EXPECT_EQ (ModelLoader::loadModelText (text.data(), text.size()), nullptr);
    }
}

TEST (ModelLoader, TheEngineTakesPackedWeightsAsTheFloatsTheyHoldAndRefusesAPackThatIsNotFiniteFloats)
{
    const auto pack = [] (const std::vector<float>& values)
    {
        std::vector<std::uint8_t> bytes (values.size() * sizeof (float));
        if (! values.empty())
            std::memcpy (bytes.data(), values.data(), bytes.size());
        return nlohmann::json::binary (std::move (bytes));
    };
    const std::vector<float> values { 0.25f, -1.5f, 3.0e38f, -0.0f, 1.0e-40f };
    const auto read = nam::read_weights (pack (values));
    ASSERT_EQ (read.size(), values.size());
    EXPECT_EQ (std::memcmp (read.data(), values.data(), values.size() * sizeof (float)), 0) << "bit for bit";
    EXPECT_TRUE (nam::read_weights (pack ({})).empty());

    const struct
    {
        nlohmann::json list;
        const char* message;
    } refused[] = {
        { pack ({ 0.5f, std::numeric_limits<float>::quiet_NaN() }), "Corrupted model file: weight 1 is not a finite float" },
        { pack ({ -std::numeric_limits<float>::infinity() }), "Corrupted model file: weight 0 is not a finite float" },
        { nlohmann::json::binary ({ 0, 0, 128, 63, 0, 0, 128 }), "Corrupted model file: packed weights of 7 bytes." },
    };
    for (const auto& c : refused)
    {
        try
        {
            nam::read_weights (c.list);
            ADD_FAILURE() << "accepted: " << c.message;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ (std::string (e.what()).rfind (c.message, 0), 0u) << e.what();
        }
    }

    // A nested model whose list arrives packed is the model the same numbers make as text.
    auto document = mf::wavenet_small();
    std::vector<float> weights;
    for (const auto& w : document["weights"])
        weights.push_back (w.get<float>());
    auto packed = document;
    packed["weights"] = pack (weights);
    auto fromText = nam::create_dsp_from_json (document);
    auto fromPack = nam::create_dsp_from_json (packed);
    EXPECT_EQ (run (*fromPack, 2000), run (*fromText, 2000));
}
