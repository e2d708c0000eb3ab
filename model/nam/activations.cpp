#include "model/nam/activations.h"

#include "model/nam/json_util.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace nam::activations
{
// ---- matrix forms -----------------------------------------------------------------------------

void Activation::apply (Eigen::Block<Eigen::MatrixXf, Eigen::Dynamic, Eigen::Dynamic, true> block) const noexcept
{
    apply (block.data(), static_cast<int> (block.rows() * block.cols()));
}

void Activation::apply (Eigen::Block<Eigen::MatrixXf> block) const noexcept
{
    if (block.outerStride() == block.rows())
    {
        apply (block.data(), static_cast<int> (block.rows() * block.cols()));
        return;
    }
    for (Eigen::Index c = 0; c < block.cols(); ++c)
        apply (block.col (c).data(), static_cast<int> (block.rows()));
}

void Activation::apply (Eigen::MatrixXf& matrix) const noexcept
{
    apply (matrix.data(), static_cast<int> (matrix.size()));
}

// ---- the eleven functions ---------------------------------------------------------------------

void ActivationTanh::apply (float* data, int count) const noexcept
{
    for (int i = 0; i < count; ++i)
        data[i] = std::tanh (data[i]);
}

void ActivationHardTanh::apply (float* data, int count) const noexcept
{
    for (int i = 0; i < count; ++i)
        data[i] = std::min (std::max (data[i], -1.0f), 1.0f);
}

void ActivationFastTanh::apply (float* data, int count) const noexcept
{
    for (int i = 0; i < count; ++i)
        data[i] = fast_tanh (data[i]);
}

void ActivationReLU::apply (float* data, int count) const noexcept
{
    for (int i = 0; i < count; ++i)
        data[i] = data[i] > 0.0f ? data[i] : 0.0f;
}

void ActivationLeakyReLU::apply (float* data, int count) const noexcept
{
    for (int i = 0; i < count; ++i)
        data[i] = data[i] > 0.0f ? data[i] : data[i] * negative_slope;
}

ActivationPReLU::ActivationPReLU (std::vector<float> negative_slopes_) : negative_slopes (std::move (negative_slopes_))
{
    if (negative_slopes.empty())
        throw std::invalid_argument ("ActivationPReLU: negative_slopes must not be empty");
}

void ActivationPReLU::apply (float* data, int count) const noexcept
{
    const size_t n = negative_slopes.size();
    for (int i = 0; i < count; ++i)
        if (! (data[i] > 0.0f))
            data[i] *= negative_slopes[static_cast<size_t> (i) % n];
}

void ActivationPReLU::apply (Eigen::MatrixXf& matrix) const noexcept
{
    const size_t n = negative_slopes.size();
    for (Eigen::Index c = 0; c < matrix.cols(); ++c)
        for (Eigen::Index r = 0; r < matrix.rows(); ++r)
        {
            float& x = matrix (r, c);
            if (! (x > 0.0f))
                x *= negative_slopes[static_cast<size_t> (r) % n];
        }
}

void ActivationSigmoid::apply (float* data, int count) const noexcept
{
    for (int i = 0; i < count; ++i)
        data[i] = 1.0f / (1.0f + std::exp (-data[i]));
}

void ActivationSwish::apply (float* data, int count) const noexcept
{
    for (int i = 0; i < count; ++i)
        data[i] = data[i] * (1.0f / (1.0f + std::exp (-data[i])));
}

void ActivationHardSwish::apply (float* data, int count) const noexcept
{
    for (int i = 0; i < count; ++i)
    {
        const float x = data[i];
        data[i] = x * std::min (std::max (x + 3.0f, 0.0f), 6.0f) * 0.166666672f;
    }
}

void ActivationLeakyHardTanh::apply (float* data, int count) const noexcept
{
    for (int i = 0; i < count; ++i)
    {
        const float x = data[i];
        if (x < min_val)
            data[i] = (x - min_val) * min_slope + min_val;
        else if (x > max_val)
            data[i] = (x - max_val) * max_slope + max_val;
    }
}

void ActivationSoftsign::apply (float* data, int count) const noexcept
{
    for (int i = 0; i < count; ++i)
        data[i] = data[i] / (1.0f + std::fabs (data[i]));
}

// ---- registry ---------------------------------------------------------------------------------

namespace
{
// The shared instances live for the whole program; the registry's pointers do not own them.
template <typename T, typename... Args>
std::shared_ptr<Activation> make_singleton_ptr (Args&&... args)
{
    static T instance (std::forward<Args> (args)...);
    return std::shared_ptr<Activation> (&instance, [] (Activation*) {});
}

// Fills the registry during static initialisation, before main runs.
[[maybe_unused]] const ActivationRegistry& registryAtStartup = ActivationRegistry::instance();
} // namespace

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
    static const ActivationRegistry registry;
    return registry;
}

std::shared_ptr<Activation> ActivationRegistry::get (const std::string& name) const
{
    const auto it = activations.find (name);
    return it == activations.end() ? nullptr : it->second;
}

// ---- configuration records --------------------------------------------------------------------

std::optional<ActivationType> activation_type_from_name (const std::string& name)
{
    static const std::unordered_map<std::string, ActivationType> names {
        { "Tanh", ActivationType::Tanh },
        { "Hardtanh", ActivationType::Hardtanh },
        { "Fasttanh", ActivationType::Fasttanh },
        { "ReLU", ActivationType::ReLU },
        { "LeakyReLU", ActivationType::LeakyReLU },
        { "PReLU", ActivationType::PReLU },
        { "Sigmoid", ActivationType::Sigmoid },
        { "SiLU", ActivationType::SiLU },
        { "Hardswish", ActivationType::Hardswish },
        { "LeakyHardtanh", ActivationType::LeakyHardtanh },
        { "LeakyHardTanh", ActivationType::LeakyHardtanh },
        { "Softsign", ActivationType::Softsign },
    };
    const auto it = names.find (name);
    if (it == names.end())
        return std::nullopt;
    return it->second;
}

namespace
{
ActivationType typeFromName (const std::string& name)
{
    if (const auto type = activation_type_from_name (name))
        return *type;
    throw std::runtime_error ("Unknown activation type: " + name);
}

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
    if (value.is_string())
        return simple (typeFromName (value.get<std::string>()));
    if (! value.is_object())
        throw std::runtime_error ("Invalid activation config: expected string or object");

    auto config = simple (typeFromName (value.at ("type").get<std::string>()));
    switch (config.type)
    {
        case ActivationType::LeakyReLU:
            config.negative_slope = floatOr (value, "negative_slope", 0.01f);
            break;
        case ActivationType::PReLU:
            if (value.contains ("negative_slope"))
                config.negative_slope = json_float (value.at ("negative_slope"));
            else if (value.contains ("negative_slopes"))
            {
                std::vector<float> slopes;
                for (const auto& slope : json_array (value.at ("negative_slopes")))
                    slopes.push_back (json_float (slope));
                config.negative_slopes = std::move (slopes);
            }
            break;
        case ActivationType::LeakyHardtanh:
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

std::shared_ptr<Activation> make_activation (const ActivationConfig& config)
{
    const auto& registry = ActivationRegistry::instance();
    switch (config.type)
    {
        case ActivationType::Tanh:
            return registry.get ("Tanh");
        case ActivationType::Hardtanh:
            return registry.get ("Hardtanh");
        case ActivationType::Fasttanh:
            return registry.get ("Fasttanh");
        case ActivationType::ReLU:
            return registry.get ("ReLU");
        case ActivationType::Sigmoid:
            return registry.get ("Sigmoid");
        case ActivationType::SiLU:
            return registry.get ("SiLU");
        case ActivationType::Hardswish:
            return registry.get ("Hardswish");
        case ActivationType::Softsign:
            return registry.get ("Softsign");
        case ActivationType::LeakyReLU:
            if (config.negative_slope)
                return std::make_shared<ActivationLeakyReLU> (*config.negative_slope);
            return registry.get ("LeakyReLU");
        case ActivationType::PReLU:
            if (config.negative_slopes)
                return std::make_shared<ActivationPReLU> (*config.negative_slopes);
            return std::make_shared<ActivationPReLU> (config.negative_slope.value_or (0.01f));
        case ActivationType::LeakyHardtanh:
            return std::make_shared<ActivationLeakyHardTanh> (config.min_val.value_or (-1.0f), config.max_val.value_or (1.0f),
                                                              config.min_slope.value_or (0.01f),
                                                              config.max_slope.value_or (0.01f));
    }
    return nullptr;
}
} // namespace nam::activations
