/*
 * Implements the shared matrix forms of the activations, the per-channel PReLU, the registry of
 * shared default instances, and the path from a configuration's JSON to an activation object.
 * from_json reads a name or an object into an ActivationConfig through the name table.
 * check_slopes bounds a PReLU slope list by the channels it applies to. make_activation then
 * builds a new object for a parameterised record, or fetches the registry instance whose key is
 * the type's first name in the table. The matrix forms all end in the virtual float-array apply.
 */
#include "model/nam/activations.h"

#include "model/nam/json_util.h"
#include "model/nam/limits.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace nam::activations
{
// ---- matrix forms -----------------------------------------------------------------------------

void Activation::apply (Eigen::Block<Eigen::MatrixXf, Eigen::Dynamic, Eigen::Dynamic, true> block) const noexcept
{
    // A block whose last template argument is true spans whole columns, so its rows*cols floats
    // sit in one run starting at data().
    apply (block.data(), static_cast<int> (block.rows() * block.cols()));
}

void Activation::apply (Eigen::Ref<Eigen::MatrixXf, 0, Eigen::OuterStride<>> view) const noexcept
{
    // When the outer stride equals the row count, the columns abut and the view is one run. For
    // example, a 4x3 view of a 4-row matrix becomes a single call of 12 floats.
    if (view.outerStride() == view.rows())
    {
        apply (view.data(), static_cast<int> (view.rows() * view.cols()));
        return;
    }
    // Otherwise, for example rows 1..2 of a 4-row matrix (stride 4, 2 rows), each column is passed
    // as its own 2-float run, so the rows outside the view are skipped.
    for (Eigen::Index c = 0; c < view.cols(); ++c)
        apply (view.col (c).data(), static_cast<int> (view.rows()));
}

void Activation::apply (Eigen::MatrixXf& matrix) const noexcept
{
    apply (matrix.data(), static_cast<int> (matrix.size()));
}

// ---- PReLU -------------------------------------------------------------------------------------

ActivationPReLU::ActivationPReLU (std::vector<float> negative_slopes_)
    : ActivationPReLU (std::make_shared<const std::vector<float>> (std::move (negative_slopes_)))
{
}

ActivationPReLU::ActivationPReLU (std::shared_ptr<const std::vector<float>> negative_slopes_)
    : negative_slopes (std::move (negative_slopes_))
{
    // Both apply forms take a slope index modulo the list size, so a non-empty list is required;
    // the float and vector constructors also end here.
    if (negative_slopes == nullptr || negative_slopes->empty())
        throw std::invalid_argument ("ActivationPReLU: negative_slopes must not be empty");
}

// Element i takes slope i mod n. With n = 3, element 4 takes slope 1; with n = 1, every element
// takes the one slope. The negated test also sends 0 and NaN to the multiply, which leaves 0 at 0
// and NaN at NaN.
void ActivationPReLU::apply (float* data, int count) const noexcept
{
    const auto& slopes = *negative_slopes;
    const size_t n = slopes.size();
    for (int i = 0; i < count; ++i)
        if (!(data[i] > 0.0f))
            data[i] *= slopes[static_cast<size_t> (i) % n];
}

// Rows index channels here, so row r takes slope r mod n. The inner loop runs over rows, walking
// the column-major storage in order.
void ActivationPReLU::apply (Eigen::MatrixXf& matrix) const noexcept
{
    const auto& slopes = *negative_slopes;
    const size_t n = slopes.size();
    for (Eigen::Index c = 0; c < matrix.cols(); ++c)
        for (Eigen::Index r = 0; r < matrix.rows(); ++r)
        {
            float& x = matrix (r, c);
            if (!(x > 0.0f))
                x *= slopes[static_cast<size_t> (r) % n];
        }
}

// ---- registry ---------------------------------------------------------------------------------

namespace
{
// The shared instances live for the whole program; the registry's pointers do not own them.
template <typename T, typename... Args> std::shared_ptr<Activation> make_singleton_ptr (Args&&... args)
{
    // There is one static object per instantiation. Only the first call's arguments build it; each
    // template argument list is used once below.
    static T instance (std::forward<Args> (args)...);
    // The deleter does nothing, so no shared_ptr copy ever deletes the static object.
    return std::shared_ptr<Activation> (&instance, [] (Activation*) {});
}

// Fills the registry during static initialisation, before main runs.
[[maybe_unused]] const ActivationRegistry& registryAtStartup = ActivationRegistry::instance();
} // namespace

// The keys must match the first spelling of each type in activationNames, because make_activation
// looks instances up by that name.
ActivationRegistry::ActivationRegistry()
{
    activations.emplace ("Tanh", make_singleton_ptr<ActivationTanh>());
    activations.emplace ("Hardtanh", make_singleton_ptr<ActivationHardTanh>());
    activations.emplace ("Fasttanh", make_singleton_ptr<ActivationFastTanh>());
    activations.emplace ("ReLU", make_singleton_ptr<ActivationReLU>());
    activations.emplace ("LeakyReLU", make_singleton_ptr<ActivationLeakyReLU> (0.01f));
    activations.emplace ("Sigmoid", make_singleton_ptr<ActivationSigmoid>());
    activations.emplace ("SiLU", make_singleton_ptr<ActivationSwish>());
    activations.emplace ("Hardswish", make_singleton_ptr<ActivationHardSwish>());
    activations.emplace ("LeakyHardtanh", make_singleton_ptr<ActivationLeakyHardTanh> (-1.0f, 1.0f, 0.01f, 0.01f));
    activations.emplace ("PReLU", make_singleton_ptr<ActivationPReLU> (0.01f));
    activations.emplace ("Softsign", make_singleton_ptr<ActivationSoftsign>());
}

const ActivationRegistry& ActivationRegistry::instance()
{
    // A function-local static is built once, on the first call, and its initialisation is
    // thread-safe.
    static const ActivationRegistry registry;
    return registry;
}

std::shared_ptr<Activation> ActivationRegistry::get (const std::string& name) const
{
    const auto it = activations.find (name);
    return it == activations.end() ? nullptr : it->second;
}

// ---- configuration records --------------------------------------------------------------------

namespace
{
// Every name a configuration may use; the first name of a type is its registry name.
struct NamedType
{
    const char* name;
    ActivationType type;
};
// Both lookups stop at the first match, so the alias "LeakyHardTanh" is placed after
// "LeakyHardtanh" and registry_name returns the registry key.
constexpr NamedType activationNames[] = {
    {"Tanh", ActivationType::Tanh},
    {"Hardtanh", ActivationType::Hardtanh},
    {"Fasttanh", ActivationType::Fasttanh},
    {"ReLU", ActivationType::ReLU},
    {"LeakyReLU", ActivationType::LeakyReLU},
    {"PReLU", ActivationType::PReLU},
    {"Sigmoid", ActivationType::Sigmoid},
    {"SiLU", ActivationType::SiLU},
    {"Hardswish", ActivationType::Hardswish},
    {"LeakyHardtanh", ActivationType::LeakyHardtanh},
    {"LeakyHardTanh", ActivationType::LeakyHardtanh},
    {"Softsign", ActivationType::Softsign},
};

const char* registry_name (ActivationType type)
{
    for (const auto& entry : activationNames)
        if (entry.type == type)
            return entry.name;
    return "";
}
} // namespace

// A linear, exact, case-sensitive comparison: "relu" finds nothing.
std::optional<ActivationType> activation_type_from_name (const std::string& name)
{
    for (const auto& entry : activationNames)
        if (name == entry.name)
            return entry.type;
    return std::nullopt;
}

namespace
{
ActivationType typeFromName (const std::string& name)
{
    if (const auto type = activation_type_from_name (name))
        return *type;
    throw std::runtime_error ("Unknown activation type: " + name);
}

// A missing key yields the fallback; a present key is always converted through json_float.
float floatOr (const nlohmann::json& object, const char* key, float fallback)
{
    return object.contains (key) ? json_float (object.at (key)) : fallback;
}
} // namespace

ActivationConfig ActivationConfig::simple (ActivationType type)
{
    ActivationConfig config;
    config.type = type;
    return config;
}

ActivationConfig ActivationConfig::from_json (const nlohmann::json& value)
{
    // The string form sets no parameters, so make_activation returns the shared default instance
    // for it.
    if (value.is_string())
        return simple (typeFromName (value.get<std::string>()));
    if (!value.is_object())
        throw std::runtime_error ("Invalid activation config: expected string or object");

    // at throws nlohmann's out_of_range when "type" is absent, and get throws type_error when it
    // is not a string.
    auto config = simple (typeFromName (value.at ("type").get<std::string>()));
    // Only these three kinds read parameters; keys given for any other kind are ignored.
    switch (config.type)
    {
    case ActivationType::LeakyReLU:
        // The object form always sets this slope, so an object-form LeakyReLU always gets its own
        // instance.
        config.negative_slope = floatOr (value, "negative_slope", 0.01f);
        break;
    case ActivationType::PReLU:
        // When both keys are present, "negative_slope" wins. When neither is, both stay empty and
        // make_activation builds a single slope of 0.01.
        if (value.contains ("negative_slope"))
            config.negative_slope = json_float (value.at ("negative_slope"));
        else if (value.contains ("negative_slopes"))
        {
            const auto& list = json_array (value.at ("negative_slopes"));
            // Bounded before it is read; each model checks it against its own channels.
            limits::check ("a PReLU slope count", static_cast<long long> (list.size()), limits::max_channels);
            // The charge is four bytes per slope: 16 slopes charge 64 bytes.
            limits::charge_memory (static_cast<long long> (list.size() * sizeof (float)), "PReLU slopes");
            std::vector<float> slopes;
            slopes.reserve (list.size());
            for (const auto& slope : list)
                slopes.push_back (json_float (slope));
            // The list is held as a shared const vector, so copies of this record point at one
            // list.
            config.negative_slopes = std::make_shared<const std::vector<float>> (std::move (slopes));
        }
        break;
    case ActivationType::LeakyHardtanh:
        // Each bound and slope falls back on its own, so {"type": "LeakyHardtanh", "max_val": 2}
        // yields -1, 2, 0.01, 0.01.
        config.min_val = floatOr (value, "min_val", -1.0f);
        config.max_val = floatOr (value, "max_val", 1.0f);
        config.min_slope = floatOr (value, "min_slope", 0.01f);
        config.max_slope = floatOr (value, "max_slope", 0.01f);
        break;
    default:
        break;
    }
    return config;
}

long long work_per_value (ActivationType type) noexcept
{
    // For example, a Tanh over 10 values charges 960 and a ReLU charges 80.
    switch (type)
    {
    case ActivationType::Tanh:
        return 96;
    case ActivationType::Sigmoid:
    case ActivationType::SiLU:
    case ActivationType::LeakyReLU:
    case ActivationType::PReLU:
    case ActivationType::LeakyHardtanh:
        return 32;
    case ActivationType::Hardtanh:
    case ActivationType::Fasttanh:
    case ActivationType::ReLU:
    case ActivationType::Hardswish:
    case ActivationType::Softsign:
        return 8;
    }
    // Reached only for a value outside the listed enumerators; it charges the highest cost.
    return 96;
}

void check_slopes (const ActivationConfig& config, long long channels)
{
    // A single slope, or a type other than PReLU, has nothing to check.
    if (config.type == ActivationType::PReLU && config.negative_slopes != nullptr)
        limits::check ("a PReLU slope count", static_cast<long long> (config.negative_slopes->size()), channels);
}

std::shared_ptr<Activation> make_activation (const ActivationConfig& config)
{
    switch (config.type)
    {
    case ActivationType::LeakyReLU:
        // An empty slope falls through to the registry's instance, which has slope 0.01.
        if (config.negative_slope)
            return std::make_shared<ActivationLeakyReLU> (*config.negative_slope);
        break;
    case ActivationType::PReLU:
        // The list is shared, not copied. An empty list makes the constructor throw
        // std::invalid_argument.
        if (config.negative_slopes)
            return std::make_shared<ActivationPReLU> (config.negative_slopes);
        return std::make_shared<ActivationPReLU> (config.negative_slope.value_or (0.01f));
    case ActivationType::LeakyHardtanh:
        // Always a new instance, even when every field is empty and the values equal the
        // registry's.
        return std::make_shared<ActivationLeakyHardTanh> (
            config.min_val.value_or (-1.0f), config.max_val.value_or (1.0f), config.min_slope.value_or (0.01f),
            config.max_slope.value_or (0.01f));
    default:
        break;
    }
    // The parameterless kinds, and LeakyReLU with its default slope: the shared instance.
    return ActivationRegistry::instance().get (registry_name (config.type));
}
} // namespace nam::activations
