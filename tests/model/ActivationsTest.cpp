// Activation functions against scalar references, the configuration records that name
// them, and the shared registry.

#include "model/nam/activations.h"
#include "support/ModelTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace nam::activations;
using nlohmann::json;

namespace
{
using zel::test::what_of;

// Inputs from -12 to 12 in steps that hit 0, the knees at +-1 and +-3 exactly, and values between.
std::vector<float> test_inputs()
{
    // i/40 for i from -480 to 480 gives 961 points in steps of 0.025; i = 0, ±40 and ±120 land
    // exactly on 0, ±1 and ±3.
    std::vector<float> xs;
    for (int i = -480; i <= 480; ++i)
        xs.push_back (static_cast<float> (i) / 40.0f);
    // Far saturation values and two values just off zero on each side.
    for (float x : {-1e4f, -100.0f, 1e-6f, -1e-6f, 100.0f, 1e4f})
        xs.push_back (x);
    return xs;
}

// References in double precision, written from the formulas.
double sigmoid (double x)
{
    // At x = -1e4, exp(1e4) overflows to infinity in double and the quotient becomes 0, which is
    // the correct limit.
    return 1.0 / (1.0 + std::exp (-x));
}

struct Reference
{
    std::string name;
    std::function<double (double)> f;
    // Absolute near zero and relative for large outputs: SiLU at x = 12 gives about 12, so it may
    // miss by 5e-7 * 12 = 6e-6.
    double tolerance; // relative to max(1, |f(x)|)
};

// Takes xs by value, applies the activation in place over the copy and returns it, leaving the
// caller's inputs unchanged.
std::vector<float> applied (const Activation& activation, std::vector<float> xs)
{
    activation.apply (xs.data(), static_cast<int> (xs.size()));
    return xs;
}

// Runs the array form over a single element.
float applied_one (const Activation& activation, float x)
{
    activation.apply (&x, 1);
    return x;
}

} // namespace

// Each name is resolved through the name-to-type table, the registry and make_activation from a
// simple config, and both resulting instances are compared point by point with the double
// reference.
TEST (Activations, EveryRegisteredFunctionMatchesItsScalarReference)
{
    const std::vector<Reference> references{
        {"Tanh", [] (double x) { return std::tanh (x); }, 2e-7},
        {"Hardtanh", [] (double x) { return std::min (std::max (x, -1.0), 1.0); }, 0.0},
        {"Fasttanh", [] (double x) { return std::tanh (x); }, 1e-2}, // an approximation: its own values below
        {"ReLU", [] (double x) { return x > 0 ? x : 0.0; }, 0.0},
        {"LeakyReLU", [] (double x) { return x > 0 ? x : 0.01 * x; }, 1e-7},
        {"PReLU", [] (double x) { return x > 0 ? x : 0.01 * x; }, 1e-7},
        {"Sigmoid", sigmoid, 2e-7},
        {"SiLU", [] (double x) { return x * sigmoid (x); }, 5e-7},
        {"Hardswish", [] (double x) { return x * std::min (std::max (x + 3.0, 0.0), 6.0) / 6.0; }, 2e-7},
        {"LeakyHardtanh", [] (double x) { return x < -1  ? (x + 1) * 0.01 - 1
                                                 : x > 1 ? (x - 1) * 0.01 + 1
                                                         : x; }, 1e-7},
        {"Softsign", [] (double x) { return x / (1 + std::fabs (x)); }, 2e-7},
    };
    const auto xs = test_inputs();

    for (const auto& ref : references)
    {
        // ASSERT stops the test at the first name without a type, before it could be dereferenced.
        const auto type = activation_type_from_name (ref.name);
        ASSERT_TRUE (type.has_value()) << ref.name;
        const auto fromRegistry = ActivationRegistry::instance().get (ref.name);
        const auto made = make_activation (ActivationConfig::simple (*type));
        ASSERT_NE (fromRegistry, nullptr) << ref.name;
        ASSERT_NE (made, nullptr) << ref.name;

        for (const auto* activation : {fromRegistry.get(), made.get()})
        {
            const auto ys = applied (*activation, xs);
            for (size_t i = 0; i < xs.size(); ++i)
            {
                const double expected = ref.f (xs[i]);
                // Fasttanh's 1e-2 allowance covers its overshoot: at x = 1e4 it gives about
                // 1.00808 against tanh's 1.
                ASSERT_NEAR (ys[i], expected, ref.tolerance * std::max (1.0, std::fabs (expected)))
                    << ref.name << " at x = " << xs[i];
            }
        }
    }
}

TEST (Activations, FastTanhKeepsItsKnownValuesAndIsNotClamped)
{
    const auto f = [] (float x) { return ActivationFastTanh::fast_tanh (x); };
    // f(1) = 0.76184 differs from tanh(1) = 0.76159, so these pin the approximation itself.
    EXPECT_EQ (f (0.0f), 0.0f);
    EXPECT_NEAR (f (1.0f), 0.76184, 1e-5);
    EXPECT_NEAR (f (10.0f), 1.0003, 1e-4);
    // Values of the rational approximation worked out apart, where it differs from tanh.
    const std::pair<float, double> known[] = {{0.1f, 0.1000088}, {0.5f, 0.4617346},  {1.5f, 0.9053136},
                                              {2.0f, 0.9637175}, {3.0f, 0.9951085},  {5.0f, 0.9999529},
                                              {100.0f, 1.0067438}, {-2.0f, -0.9637175}};
    for (const auto& [x, y] : known)
        EXPECT_NEAR (f (x), y, 2e-6) << x;
    EXPECT_GT (f (10.0f), 1.0f) << "not clamped";
    // For large x the rational function tends to the ratio of its two constants, about 1.00808.
    EXPECT_NEAR (f (1e4f), 0.821226656 / 0.814642727, 1e-4) << "tends to K3 / K5";
    // Exact equality over every input, so the approximation is exactly odd in float.
    for (float x : test_inputs())
        ASSERT_EQ (f (-x), -f (x)) << "odd at " << x;
    // Close to tanh where it matters for audio.
    for (float x = -3.0f; x <= 3.0f; x += 0.01f)
        ASSERT_NEAR (f (x), std::tanh (x), 5e-4) << x;
}

TEST (Activations, KnownValuesOfTheExactFormulas)
{
    const auto& reg = ActivationRegistry::instance();
    // Hardswish traced: x = -3 gives clamp(0, 0, 6) = 0; x = 3 gives 3 * 6 / 6 = 3; x = 1 gives 1
    // * 4 times the factor.
    EXPECT_EQ (applied_one (*reg.get ("Hardswish"), -3.0f), 0.0f);
    EXPECT_EQ (applied_one (*reg.get ("Hardswish"), 3.0f), 3.0f);
    EXPECT_EQ (applied_one (*reg.get ("Hardswish"), 1.0f), 4.0f * 0.166666672f) << "times the float nearest 1/6";
    EXPECT_EQ (applied_one (*reg.get ("ReLU"), 0.0f), 0.0f);
    EXPECT_EQ (applied_one (*reg.get ("LeakyReLU"), 0.0f), 0.0f);
    // With default knees at ±1 and slope 0.01: (3 - 1) * 0.01 + 1 = 1.02.
    EXPECT_FLOAT_EQ (applied_one (*reg.get ("LeakyHardtanh"), 3.0f), 1.02f);
    EXPECT_FLOAT_EQ (applied_one (*reg.get ("LeakyHardtanh"), -3.0f), -1.02f);
    EXPECT_EQ (applied_one (*reg.get ("Hardtanh"), -7.0f), -1.0f);
}

// A count of zero must leave the pointed-to value untouched.
TEST (Activations, ApplyWithCountZeroChangesNothing)
{
    float x = -5.0f;
    ActivationRegistry::instance().get ("Tanh")->apply (&x, 0);
    EXPECT_EQ (x, -5.0f);
}

// Eigen matrices are column-major: leftCols is one contiguous run, while topRows skips an element
// in every column.
TEST (Activations, MatrixFormsTouchOnlyTheirView)
{
    const auto tanh = ActivationRegistry::instance().get ("Hardtanh");
    Eigen::MatrixXf m = Eigen::MatrixXf::Constant (3, 4, 5.0f);

    tanh->apply (m.leftCols (2)); // whole columns: contiguous
    EXPECT_TRUE (m.leftCols (2).isApproxToConstant (1.0f));
    EXPECT_TRUE (m.rightCols (2).isApproxToConstant (5.0f));

    Eigen::MatrixXf n = Eigen::MatrixXf::Constant (3, 4, 5.0f);
    tanh->apply (n.topRows (2)); // not contiguous: the third row must stay
    EXPECT_TRUE (n.topRows (2).isApproxToConstant (1.0f));
    EXPECT_TRUE (n.row (2).isApproxToConstant (5.0f)) << n;

    Eigen::MatrixXf nested = Eigen::MatrixXf::Constant (4, 6, 5.0f);
    tanh->apply (nested.topRows (2).leftCols (3)); // a block of a block
    EXPECT_TRUE (nested.block (0, 0, 2, 3).isApproxToConstant (1.0f));
    // Exactly the 2 by 3 block, 6 elements, may change.
    EXPECT_EQ ((nested.array() == 1.0f).count(), 6) << nested;

    Eigen::MatrixXf whole = Eigen::MatrixXf::Constant (2, 2, -5.0f);
    tanh->apply (whole);
    EXPECT_TRUE (whole.isApproxToConstant (-1.0f));
}

// Slopes are indexed by row: row 0 takes 0.2 and row 1 takes 0.3, so -1 becomes -0.2 and -0.3 in
// each of the 3 columns.
TEST (Activations, PReLUGivesEachChannelItsSlopeInBothForms)
{
    const auto prelu =
        make_activation (ActivationConfig::from_json ({{"type", "PReLU"}, {"negative_slopes", {0.2, 0.3}}}));
    Eigen::MatrixXf whole = Eigen::MatrixXf::Constant (2, 3, -1.0f);
    prelu->apply (whole);
    Eigen::MatrixXf columns = Eigen::MatrixXf::Constant (2, 3, -1.0f);
    prelu->apply (columns.leftCols (3)); // the array form over the column-major elements

    for (const auto* m : {&whole, &columns})
    {
        EXPECT_TRUE (m->row (0).isApproxToConstant (-0.2f)) << *m;
        EXPECT_TRUE (m->row (1).isApproxToConstant (-0.3f)) << *m;
    }

    // Positive values pass; with one slope both forms behave like LeakyReLU.
    Eigen::MatrixXf mixed (2, 2);
    mixed << 2.0f, -2.0f, -4.0f, 0.0f;
    // The comma initializer fills rows first, so -2 sits at (0,1) and becomes -1, and -4 at (1,0)
    // becomes -2.
    ActivationPReLU (0.5f).apply (mixed);
    EXPECT_EQ (mixed (0, 0), 2.0f);
    EXPECT_EQ (mixed (0, 1), -1.0f);
    EXPECT_EQ (mixed (1, 0), -2.0f);
    EXPECT_EQ (mixed (1, 1), 0.0f);
}

TEST (Activations, PReLUWithoutSlopesIsRefusedAtConstruction)
{
    // An empty slope list is refused when built directly and when built through a config.
    EXPECT_THROW (ActivationPReLU (std::vector<float>{}), std::invalid_argument);
    const auto config = ActivationConfig::from_json ({{"type", "PReLU"}, {"negative_slopes", json::array()}});
    EXPECT_THROW (make_activation (config), std::invalid_argument);
}

TEST (ActivationConfigs, ReadNamesObjectsAndTheirParameters)
{
    struct Case
    {
        json config;
        float input, expected;
    };
    // LeakyHardtanh traced: max_slope 0.5 at 3 gives (3 - 1) * 0.5 + 1 = 2; min_val -2 with
    // min_slope 0.5 at -3 gives (-3 + 2) * 0.5 - 2 = -2.5.
    const Case cases[] = {
        {"LeakyReLU", -1.0f, -0.01f},
        {{{"type", "LeakyReLU"}}, -1.0f, -0.01f},
        {{{"type", "LeakyReLU"}, {"negative_slope", 0.2}}, -1.0f, -0.2f},
        {{{"type", "PReLU"}, {"negative_slope", 0.1}, {"negative_slopes", {0.2, 0.3}}}, -1.0f, -0.1f},
        {{{"type", "PReLU"}}, -1.0f, -0.01f},
        {"LeakyHardTanh", 3.0f, 1.02f},
        {{{"type", "LeakyHardtanh"}, {"min_val", -2.0}, {"max_slope", 0.5}}, 3.0f, 2.0f},
        {{{"type", "LeakyHardtanh"}, {"min_val", -2.0}, {"min_slope", 0.5}}, -3.0f, -2.5f},
        {{{"type", "Tanh"}, {"negative_slope", 7}}, 0.0f, 0.0f}, // further keys ignored
    };
    for (const auto& c : cases)
    {
        const auto activation = make_activation (ActivationConfig::from_json (c.config));
        ASSERT_NE (activation, nullptr) << c.config.dump();
        EXPECT_FLOAT_EQ (applied_one (*activation, c.input), c.expected) << c.config.dump();
    }

    const auto prelu =
        ActivationConfig::from_json ({{"type", "PReLU"}, {"negative_slope", 0.1}, {"negative_slopes", {0.2}}});
    // When both keys are present, the single negative_slope is kept and the per-channel list is
    // dropped.
    EXPECT_EQ (prelu.negative_slopes, nullptr) << "a single slope wins";
    // Both spellings read to the same type.
    EXPECT_EQ (ActivationConfig::from_json ("LeakyHardTanh").type, ActivationType::LeakyHardtanh);
    EXPECT_EQ (ActivationConfig::from_json ("LeakyHardtanh").type, ActivationType::LeakyHardtanh);
}

// Equality here compares pointers, so a string config yields the registry's own shared instance.
TEST (ActivationConfigs, ParameterlessKindsShareTheRegistryInstance)
{
    const auto& reg = ActivationRegistry::instance();
    for (const char* name : {"Tanh", "Hardtanh", "Fasttanh", "ReLU", "Sigmoid", "SiLU", "Hardswish", "Softsign"})
        EXPECT_EQ (make_activation (ActivationConfig::from_json (name)), reg.get (name)) << name;
    // A simple LeakyReLU config carries the default slope and also shares the registry instance.
    EXPECT_EQ (make_activation (ActivationConfig::simple (ActivationType::LeakyReLU)), reg.get ("LeakyReLU"));
    EXPECT_NE (make_activation (ActivationConfig::from_json ({{"type", "LeakyReLU"}})), reg.get ("LeakyReLU"))
        << "an object config carries its slope, so it gets its own instance";
}

// Names are case-sensitive: "relu" and "tanh" are refused, and the message ends with the name as
// given.
TEST (ActivationConfigs, RefuseUnknownNamesAndOtherJsonValues)
{
    for (const char* name : {"relu", "GELU", "tanh", ""})
    {
        EXPECT_EQ (what_of ([&] { ActivationConfig::from_json (name); }),
                   std::string ("Unknown activation type: ") + name);
        EXPECT_EQ (what_of (
                       [&] {
                           ActivationConfig::from_json ({{"type", name}});
                       }),
                   std::string ("Unknown activation type: ") + name);
    }
    // Values that are neither strings nor objects get one fixed message.
    for (const json& value : {json (3), json::array ({"Tanh"}), json (nullptr), json (true)})
        EXPECT_EQ (what_of ([&] { ActivationConfig::from_json (value); }),
                   "Invalid activation config: expected string or object")
            << value.dump();

    // The JSON library's own errors: no "type", or parameters of the wrong type.
    EXPECT_THROW (ActivationConfig::from_json (json::object()), json::out_of_range);
    EXPECT_THROW (ActivationConfig::from_json ({{"type", 3}}), json::type_error);
    EXPECT_THROW (ActivationConfig::from_json ({{"type", "LeakyReLU"}, {"negative_slope", "x"}}), json::type_error);
    EXPECT_THROW (ActivationConfig::from_json ({{"type", "PReLU"}, {"negative_slopes", 0.2}}), json::type_error);
}

// Looking up the same unknown name twice shows that a failed lookup does not insert an entry.
TEST (ActivationRegistry, UnknownNamesAreNotFoundAndNotAdded)
{
    const auto& reg = ActivationRegistry::instance();
    EXPECT_EQ (reg.get ("GELU"), nullptr);
    EXPECT_EQ (reg.get ("GELU"), nullptr);
    EXPECT_EQ (reg.get ("tanh"), nullptr) << "case-sensitive";
    EXPECT_EQ (reg.get ("LeakyHardTanh"), nullptr) << "the alias is a config name, not a registry entry";
}
