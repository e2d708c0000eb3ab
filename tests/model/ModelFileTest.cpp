// Model files: the version check, the document reader, metadata, and the parser registry.

#include "TestArchitectures.h"
#include "model/nam/json_util.h"
#include "model/nam/model_file.h"
#include "support/ModelFiles.h"
#include "support/ModelTestUtil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

using nlohmann::json;
namespace mf = zel::test::model_files;

namespace
{
using zel::test::what_of;

// Builds a minimal TestGain document with an empty config. The default version 0.5.4 is fully
// supported. The single weight of 0.5 is what the empty config needs: the test at the end of
// BuildHandsWeightsAndRateToTheArchitecture shows that two weights are refused with "expected 1
// weights, got 2".
json gain_file (const std::string& version = "0.5.4", std::vector<double> weights = {0.5})
{
    return mf::model_file ("TestGain", json::object(), weights, version);
}

// SetUp runs before every test of this fixture, so register_test_architectures is called many
// times in one process, and the TestGain parser is in place before any document names it.
class ModelFiles : public ::testing::Test
{
protected:
    void SetUp() override { zel::test::register_test_architectures(); }
};
} // namespace

// ---- version check ------------------------------------------------------------------------------

TEST_F (ModelFiles, VersionTableDecidesFullPartialOrNoSupport)
{
    // full means no exception and nothing on stderr. partial means no exception but one warning
    // line per check. unsupported means an exception whose message names the version. out_of_range
    // means std::out_of_range for a component too large to convert.
    enum Outcome
    {
        full,
        partial,
        unsupported,
        out_of_range
    };
    // Leading zeros are read as numbers, so "00.006.000" is 0.6.0 and fully supported. Only 0.7.x
    // above 0.7.0 is partial. Strings with a wrong piece count, whitespace, a prefix, an empty or
    // negative piece, or a non-ASCII digit all report "unsupported" rather than a parse message.
    // Only the eleven-digit patch overflows.
    const std::pair<std::string, Outcome> table[] = {
        {"0.5.0", full},
        {"0.6.9", full},
        {"0.7.0", full},
        {"00.006.000", full},
        {"0.7.1", partial},
        {"0.7.12", partial},
        {"0.4.9", unsupported},
        {"0.8.0", unsupported},
        {"1.0.0", unsupported},
        {"0.5", unsupported},
        {"0.5.0.1", unsupported},
        {" 0.5.0", unsupported},
        {"v0.5.0", unsupported},
        {"0.5.0\n", unsupported},
        {"", unsupported},
        {"0.-1.0", unsupported},
        {"0.5.", unsupported},
        {"0..5", unsupported},
        {".0.5", unsupported},
        {"0.6.0 ", unsupported},
        {"0.٦.0", unsupported}, // a digit, but not a decimal ASCII one
        {"0.5.99999999999", out_of_range},
    };

    for (const auto& [version, outcome] : table)
    {
        // Each version is tried alone through verify_config_version and again through a whole
        // create_dsp_from_json load, so both paths must agree on the outcome and the message.
        for (const bool throughLoad : {false, true})
        {
            // Capture starts before the call and ends after the try block, so a warning printed on
            // either path is collected even when the call throws.
            testing::internal::CaptureStderr();
            std::string error;
            bool outOfRangeType = false;
            try
            {
                if (throughLoad)
                    ASSERT_NE (nam::create_dsp_from_json (gain_file (version)), nullptr);
                else
                    nam::verify_config_version (version);
            }
            catch (const std::out_of_range& e)
            {
                // std::out_of_range derives from std::exception, so this handler must come before
                // the general one for the flag to be set.
                error = e.what();
                outOfRangeType = true;
            }
            catch (const std::exception& e)
            {
                error = e.what();
            }
            const std::string log = testing::internal::GetCapturedStderr();
            // Names the case in every failure message, since one loop covers 44 checks.
            const std::string where = "version '" + version + (throughLoad ? "' through a load" : "' checked alone");

            switch (outcome)
            {
            case full:
                EXPECT_EQ (error, "") << where;
                EXPECT_EQ (log, "") << where;
                break;
            case partial:
            {
                EXPECT_EQ (error, "") << where << ": the load continues";
                const std::string line =
                    "Model config is a partially-supported version " + version + ". Continuing with partial support.\n";
                // A load checks the version when reading and again when building.
                EXPECT_EQ (log, throughLoad ? line + line : line) << where;
                break;
            }
            case unsupported:
                EXPECT_EQ (error, "Model config is an unsupported version " + version + ".") << where;
                EXPECT_EQ (log, "") << where;
                break;
            // The log is not compared here; only the exception type and the exact message are
            // checked.
            case out_of_range:
                EXPECT_TRUE (outOfRangeType) << where;
                EXPECT_EQ (error, "Version string out of range: " + version) << where;
                break;
            }
        }
    }
}

// "00.006.012" parses to 0, 6 and 12. Each kind of bad input gets its own outcome: a non-digit
// piece gives "Invalid version string", a leading minus gives "Negative version component", an
// eleven-digit piece gives std::out_of_range, and two pieces give std::invalid_argument.
TEST (VersionParsing, SplitsThreeNumbersAndNamesBadPieces)
{
    const auto v = nam::parse_version ("00.006.012");
    EXPECT_EQ (v.major, 0);
    EXPECT_EQ (v.minor, 6);
    EXPECT_EQ (v.patch, 12);
    EXPECT_EQ (what_of ([] { nam::parse_version ("0.x.1"); }), "Invalid version string: 0.x.1");
    EXPECT_EQ (what_of ([] { nam::parse_version ("0.-1.1"); }), "Negative version component: 0.-1.1");
    EXPECT_THROW (nam::parse_version ("0.1.99999999999"), std::out_of_range);
    EXPECT_THROW (nam::parse_version ("0.1"), std::invalid_argument);
}

TEST (VersionCheck, AFailingCheckReleasesItsLockSoLaterLoadsGoOn)
{
    // Three throwing calls come first, so any lock a throw left behind would still be held when
    // the later checks run.
    for (int i = 0; i < 3; ++i)
        EXPECT_THROW (nam::verify_config_version ("0.5.99999999999"), std::out_of_range);

    // A lock left held would block the next check forever (on this or any other thread).
    auto done = std::make_shared<std::promise<void>>();
    // The promise is shared with the thread through a shared_ptr. If the thread blocked, the
    // detached thread would still own a live promise after the test returned. wait_for then fails
    // after 20 s instead of hanging the run.
    auto future = done->get_future();
    std::thread (
        [done]
        {
            nam::verify_config_version ("0.6.0");
            done->set_value();
        })
        .detach();
    ASSERT_EQ (future.wait_for (std::chrono::seconds (20)), std::future_status::ready) << "version check deadlocked";
    // A last check on the main thread shows the lock can also be taken again where the throws
    // happened.
    EXPECT_NO_THROW (nam::verify_config_version ("0.5.0"));
}

// ---- reading documents ----------------------------------------------------------------------------

TEST_F (ModelFiles, ReadFillsEveryFieldOfTheRecord)
{
    // read_model_data only reads: it does not ask TestGain whether two weights fit, so any count
    // is accepted here.
    auto doc = mf::with (gain_file ("0.6.1", {0.25, -0.5}), "sample_rate", 44100);
    doc["config"] = {{"channels", 2}};
    doc["metadata"] = {{"loudness", -20.0}};
    // Keys the reader does not know are passed over without error.
    doc["ignored"] = "anything";

    nam::ModelData data;
    nam::read_model_data (doc, data);
    EXPECT_EQ (data.version, "0.6.1");
    EXPECT_EQ (data.architecture, "TestGain");
    EXPECT_EQ (data.config, (json{{"channels", 2}}));
    EXPECT_EQ (data.metadata, (json{{"loudness", -20.0}}));
    // The JSON doubles are narrowed to float. 0.25 and -0.5 are exact in float, so the comparison
    // can be exact.
    EXPECT_EQ (data.weights, (std::vector<float>{0.25f, -0.5f}));
    EXPECT_EQ (data.expected_sample_rate, 44100.0);

    // When metadata is absent it stays a null JSON value, and when sample_rate is absent the rate
    // is -1.0.
    nam::ModelData bare;
    nam::read_model_data (gain_file(), bare);
    EXPECT_TRUE (bare.metadata.is_null());
    EXPECT_EQ (bare.expected_sample_rate, -1.0);
}

// The checks run in the order version, weights, architecture. A document without weights and with
// the unknown architecture "Foo" still reports the missing weights, while a bad version 0.9.0 is
// reported before them.
TEST_F (ModelFiles, MissingWeightsAreReportedAfterTheVersionAndBeforeTheArchitecture)
{
    nam::ModelData data;
    auto noWeights = mf::without (gain_file(), "weights");
    EXPECT_EQ (what_of ([&] { nam::read_model_data (noWeights, data); }), "Corrupted model file is missing weights.");

    auto unknownArchitecture = mf::with (noWeights, "architecture", "Foo");
    EXPECT_EQ (what_of ([&] { nam::create_dsp_from_json (unknownArchitecture); }),
               "Corrupted model file is missing weights.");

    auto badVersion = mf::with (noWeights, "version", "0.9.0");
    EXPECT_EQ (what_of ([&] { nam::read_model_data (badVersion, data); }),
               "Model config is an unsupported version 0.9.0.");
}

// Each case fails inside the JSON library, with its exception type, instead of a message of the
// loader's own. The cases are a non-object document, a missing required key, or a value of the
// wrong type. The string "48000" is not converted to a number, and a null sample_rate is an error,
// not an absent rate.
TEST_F (ModelFiles, MalformedDocumentsFailWithTheJsonLibrarysErrors)
{
    nam::ModelData data;
    const json cases[] = {
        json::array ({1, 2}),
        json ("0.5.0"),
        json (nullptr),
        mf::without (gain_file(), "version"),
        mf::without (gain_file(), "config"),
        mf::without (gain_file(), "architecture"),
        mf::with (gain_file(), "version", 5),
        mf::with (gain_file(), "architecture", json::array()),
        mf::with (gain_file(), "weights", 0.5),
        mf::with (gain_file(), "weights", {0.5, "0.5"}),
        mf::with (gain_file(), "weights", {true}),
        mf::with (gain_file(), "weights", {nullptr}),
        mf::with (gain_file(), "sample_rate", "48000"),
        mf::with (gain_file(), "sample_rate", nullptr),
    };
    for (const auto& doc : cases)
        EXPECT_THROW (nam::read_model_data (doc, data), json::exception) << doc.dump();
}

TEST_F (ModelFiles, WeightsThatAreNotFiniteFloatsFailTheLoad)
{
    nam::ModelData data;
    const double maxFloat = std::numeric_limits<float>::max();
    // maxFloat * 1.0000001 lies just above the largest float. Every value in this list overflows
    // float, and the weight at index 1 is the one named, since index 0 holds 0.5.
    for (const double bad : {1e39, -1e39, 1e300, maxFloat * 1.0000001})
    {
        const auto doc = gain_file ("0.5.4", {0.5, bad});
        const auto message = what_of ([&] { nam::read_model_data (doc, data); });
        // Only the prefix is compared, through rfind at position 0. The text in parentheses after
        // it is left unchecked.
        EXPECT_EQ (message.rfind ("Corrupted model file: weight 1 is not a finite float (", 0), 0u) << message;
    }

    // Infinity cannot come from a document: the JSON parser refuses the overflowing literal.
    EXPECT_THROW (json::parse (R"({"weights": [1e400]})"), json::out_of_range);

    // The extremes of the float range are fine.
    nam::read_model_data (gain_file ("0.5.4", {maxFloat, -maxFloat, 1e-45}), data);
    // 1e-45 rounds to the smallest denormal float, which is finite, so it passes too.
    EXPECT_EQ (data.weights[0], std::numeric_limits<float>::max());
    EXPECT_EQ (data.weights[1], -std::numeric_limits<float>::max());
}

// ---- building models -----------------------------------------------------------------------------

TEST_F (ModelFiles, BuildHandsWeightsAndRateToTheArchitecture)
{
    // With "channels" 2, TestGain accepts two weights and keeps them as its gains, while the empty
    // config of gain_file allows one.
    auto doc = mf::with (gain_file ("0.5.4", {2.0, -3.0}), "sample_rate", 44100);
    doc["config"] = {{"channels", 2}};
    auto model = nam::create_dsp_from_json (doc);
    auto* gain = dynamic_cast<zel::test::TestGainModel*> (model.get());
    ASSERT_NE (gain, nullptr);
    EXPECT_EQ (gain->gains, (std::vector<float>{2.0f, -3.0f}));
    EXPECT_EQ (model->get_expected_sample_rate(), 44100.0);
    // Building does not reset the model: the buffer size stays 0 and no host rate is set until
    // reset is called.
    EXPECT_EQ (model->get_max_buffer_size(), 0) << "not reset";
    EXPECT_FALSE (model->has_host_sample_rate());

    auto noRate = nam::create_dsp_from_json (gain_file());
    EXPECT_EQ (noRate->get_expected_sample_rate(), -1.0);

    // The architecture's own errors pass through.
    EXPECT_EQ (what_of (
                   [&] {
                       nam::create_dsp_from_json (gain_file ("0.5.4", {1.0, 2.0}));
                   }),
               "TestGain: expected 1 weights, got 2");
}

// Each case pairs a metadata value with the three flags it should set. A key that is present and
// null sets nothing, and keys other than the three are ignored.
TEST_F (ModelFiles, MetadataSetsLoudnessAndLevelsThatArePresentAndNotNull)
{
    struct Case
    {
        json metadata;
        bool loudness, input, output;
    };
    const Case cases[] = {
        {{{"loudness", nullptr}, {"input_level_dbu", 12.5}}, false, true, false},
        {{{"loudness", -18}, {"output_level_dbu", 3.25}, {"other", "x"}}, true, false, true},
        {json::object(), false, false, false},
        {json (5), false, false, false}, // not an object: nothing is read
    };
    for (const auto& c : cases)
    {
        auto model = nam::create_dsp_from_json (mf::with (gain_file(), "metadata", c.metadata));
        EXPECT_EQ (model->has_loudness_value(), c.loudness) << c.metadata.dump();
        EXPECT_EQ (model->has_input_level_value(), c.input) << c.metadata.dump();
        EXPECT_EQ (model->has_output_level_value(), c.output) << c.metadata.dump();
    }
    auto model = nam::create_dsp_from_json (mf::with (gain_file(), "metadata", cases[0].metadata));
    // input_level_dbu 12.5 comes back as the float 12.5f, and loudness -18 (a JSON integer) comes
    // back as -18.0.
    EXPECT_EQ (model->get_input_level(), 12.5f);
    auto second = nam::create_dsp_from_json (mf::with (gain_file(), "metadata", cases[1].metadata));
    EXPECT_EQ (second->get_loudness(), -18.0);
    EXPECT_EQ (second->get_output_level(), 3.25f);

    auto none = nam::create_dsp_from_json (gain_file());
    EXPECT_FALSE (none->has_loudness_value() || none->has_input_level_value() || none->has_output_level_value());

    // A present value of the wrong type throws json::type_error, unlike null, which is skipped.
    for (const json& bad : {json{{"loudness", "loud"}}, json{{"input_level_dbu", true}}})
        EXPECT_THROW (nam::create_dsp_from_json (mf::with (gain_file(), "metadata", bad)), json::type_error)
            << bad.dump();
}

// The record is changed after it was read, so only the check inside build_dsp_from_model_data can
// catch version 0.4.0.
TEST_F (ModelFiles, BuildFromARecordChecksItsVersionToo)
{
    nam::ModelData data;
    nam::read_model_data (gain_file(), data);
    data.version = "0.4.0";
    EXPECT_EQ (what_of ([&] { nam::build_dsp_from_model_data (data); }),
               "Model config is an unsupported version 0.4.0.");
}

// ---- parser registry ------------------------------------------------------------------------------

TEST_F (ModelFiles, RegistryRefusesASecondParserAndKeepsTheFirst)
{
    // instance() returns one registry for the whole process, so registrations made here persist
    // into later tests.
    auto& registry = nam::ConfigParserRegistry::instance();
    // This parser throws if it ever runs, so the successful load after the refused registration
    // shows that the first parser is still the one in use.
    const auto other = [] (const json&, double) -> std::unique_ptr<nam::ModelConfig>
    { throw std::logic_error ("second parser ran"); };
    EXPECT_EQ (what_of ([&] { registry.register_parser ("TestGain", other); }),
               "Config parser already registered for: TestGain");
    EXPECT_NE (nam::create_dsp_from_json (gain_file()), nullptr) << "the first parser stays in place";

    // A default-constructed ConfigParser is refused with std::invalid_argument, and no entry is
    // left under the name.
    EXPECT_THROW (registry.register_parser ("TestEmptyParser", nam::ConfigParser{}), std::invalid_argument);
    EXPECT_FALSE (registry.has_parser ("TestEmptyParser"));
}

TEST_F (ModelFiles, UnknownArchitecturesFailWithoutBeingRegistered)
{
    auto& registry = nam::ConfigParserRegistry::instance();
    // "testgain" shows that lookup is case-sensitive. The empty name is covered too. has_parser
    // stays false after both a load and a direct parse, so neither lookup adds an entry.
    for (const char* name : {"Foo", "testgain", ""})
    {
        EXPECT_EQ (what_of ([&] { nam::create_dsp_from_json (mf::with (gain_file(), "architecture", name)); }),
                   std::string ("No config parser registered for architecture: ") + name);
        EXPECT_FALSE (registry.has_parser (name)) << "a failed lookup must not add '" << name << "'";
        EXPECT_THROW (registry.parse (name, json::object(), -1.0), std::runtime_error);
        EXPECT_FALSE (registry.has_parser (name));
    }
}

TEST_F (ModelFiles, ArchitecturesThatReturnNothingFailInsteadOfCrashing)
{
    auto& registry = nam::ConfigParserRegistry::instance();
    // The registry outlives the test and refuses duplicates, so the parser is registered only when
    // absent; the test can then run again in the same process.
    if (!registry.has_parser ("TestNullConfig"))
        registry.register_parser ("TestNullConfig",
                                  [] (const json&, double) { return std::unique_ptr<nam::ModelConfig>(); });
    EXPECT_EQ (what_of ([] { nam::create_dsp_from_json (mf::with (gain_file(), "architecture", "TestNullConfig")); }),
               "The config parser for TestNullConfig returned no configuration");

    // A configuration whose create gives no model.
    struct NoModel : nam::ModelConfig
    {
        // The parser for TestNullModel succeeds, but its create returns nullptr. The loader has to
        // check both steps, and each gets its own message.
        std::unique_ptr<nam::DSP> create (std::vector<float>, double) override { return nullptr; }
    };
    if (!registry.has_parser ("TestNullModel"))
        registry.register_parser ("TestNullModel",
                                  [] (const json&, double) -> std::unique_ptr<nam::ModelConfig> { return std::make_unique<NoModel>(); });
    EXPECT_EQ (what_of ([] { nam::create_dsp_from_json (mf::with (gain_file(), "architecture", "TestNullModel")); }),
               "The TestNullModel configuration built no model");
}

TEST (BuiltinArchitectures, EveryRegisteredOneLoadsItsSeedFile)
{
    // Architectures not built into the engine yet are simply not registered; those that
    // are must load the small files the seed corpus holds for them.
    const std::pair<const char*, json> files[] = {
        {"Linear", mf::linear()},
        {"LSTM", mf::lstm()},
        {"ConvNet", mf::convnet()},
        {"WaveNet", mf::wavenet_small()},
        {"WaveNet", mf::wavenet_gated()},
        {"SlimmableContainer", mf::container ({{0.5, mf::linear()}, {1.0, mf::linear (6, false)}})},
    };
    // An architecture without a parser must fail with the unregistered message and is then
    // skipped.
    auto& registry = nam::ConfigParserRegistry::instance();
    for (const auto& [architecture, doc] : files)
    {
        if (!registry.has_parser (architecture))
        {
            EXPECT_EQ (what_of ([&] { nam::create_dsp_from_json (doc); }),
                       std::string ("No config parser registered for architecture: ") + architecture);
            continue;
        }
        // The container document holds Linear submodels, so it can only load when Linear is
        // registered as well.
        if (std::string (architecture) == "SlimmableContainer" && !registry.has_parser ("Linear"))
            continue;
        // Loads may print warnings. The capture keeps them off the test output and is read back
        // only to end it.
        testing::internal::CaptureStderr();
        std::unique_ptr<nam::DSP> model;
        std::string error;
        try
        {
            model = nam::create_dsp_from_json (doc);
        }
        catch (const std::exception& e)
        {
            error = e.what();
        }
        testing::internal::GetCapturedStderr();
        // Until the general WaveNet is built in, "WaveNet" runs only the fixed A2 shape.
        if (error.find ("is not built in") != std::string::npos)
            continue;
        EXPECT_EQ (error, "") << architecture;
        EXPECT_NE (model, nullptr) << architecture;
    }
}

// ---- numbers from model files -------------------------------------------------------------------

TEST (ModelFileNumbers, IntegersOutsideTheIntRangeAreRefusedNotWrapped)
{
    // json_int truncates toward zero like the library, so 2.9 gives 2. INT_MAX passes. 2^31,
    // -2^31-1, 2^64-1 and the doubles 1e10 and -1e300 lie outside int and throw std::out_of_range
    // rather than wrapping. A string stays a json::type_error.
    EXPECT_EQ (nam::json_int (json (7)), 7);
    EXPECT_EQ (nam::json_int (json (-7)), -7);
    EXPECT_EQ (nam::json_int (json (2.9)), 2) << "truncated like the JSON library does";
    EXPECT_EQ (nam::json_int (json (2147483647)), 2147483647);
    for (const json& bad :
         {json (2147483648LL), json (-2147483649LL), json (18446744073709551615ULL), json (1e10), json (-1e300)})
        EXPECT_THROW (nam::json_int (bad), std::out_of_range) << bad.dump();
    EXPECT_THROW (nam::json_int (json ("3")), json::type_error);
}

TEST (ModelFileNumbers, FloatsNarrowWithoutUndefinedBehaviour)
{
    // json_float maps doubles beyond float range to plus or minus infinity. is_finite_float draws
    // the line at the largest float, about 3.4028e38: 3.4e38 is below it and 3.5e38 above.
    EXPECT_EQ (nam::json_float (json (0.5)), 0.5f);
    EXPECT_EQ (nam::json_float (json (1e300)), std::numeric_limits<float>::infinity());
    EXPECT_EQ (nam::json_float (json (-1e300)), -std::numeric_limits<float>::infinity());
    EXPECT_THROW (nam::json_float (json (true)), json::type_error);
    EXPECT_THROW (nam::json_number (json (nullptr)), json::type_error);
    EXPECT_TRUE (nam::is_finite_float (3.4e38));
    EXPECT_FALSE (nam::is_finite_float (3.5e38));
}
