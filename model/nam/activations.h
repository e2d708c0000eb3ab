#pragma once

// Element-wise activation functions applied in place to the models' float signals,
// the process-wide registry of the shared parameterless instances, and the record a
// model configuration names an activation with (a JSON string or object).

#include <Eigen/Dense>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace nam::activations
{
enum class ActivationType
{
    Tanh = 0,
    Hardtanh = 1,
    Fasttanh = 2,
    ReLU = 3,
    LeakyReLU = 4,
    PReLU = 5,
    Sigmoid = 6,
    SiLU = 7,
    Hardswish = 8,
    LeakyHardtanh = 9,
    Softsign = 10,
};

/** Base of every activation. Immutable once built, so one instance can serve any number
    of models and threads. Every form works in place and allocates nothing. */
class Activation
{
public:
    virtual ~Activation() = default;

    /** Transforms count consecutive floats. */
    virtual void apply (float* data, int count) const noexcept = 0;

    /** A block of whole columns (contiguous in column-major storage). */
    virtual void apply (Eigen::Block<Eigen::MatrixXf, Eigen::Dynamic, Eigen::Dynamic, true> block) const noexcept;

    /** Any other block; a block that is not contiguous is transformed column by column,
        so nothing outside it is touched. */
    virtual void apply (Eigen::Block<Eigen::MatrixXf> block) const noexcept;

    /** A whole matrix. */
    virtual void apply (Eigen::MatrixXf& matrix) const noexcept;
};

class ActivationTanh : public Activation
{
public:
    using Activation::apply;
    void apply (float* data, int count) const noexcept override;
};

/** x clamped to [-1, 1]. */
class ActivationHardTanh : public Activation
{
public:
    using Activation::apply;
    void apply (float* data, int count) const noexcept override;
};

/** A rational approximation of tanh; not clamped (it tends to about 1.00808 for large x). */
class ActivationFastTanh : public Activation
{
public:
    using Activation::apply;
    void apply (float* data, int count) const noexcept override;

    static float fast_tanh (float x) noexcept
    {
        constexpr float k1 = 2.45550752f, k2 = 0.893229842f, k3 = 0.821226656f, k4 = 2.44506645f,
                        k5 = 0.814642727f;
        const float ax = x < 0.0f ? -x : x;
        const float x2 = x * x;
        const float inner = x + k5 * x * ax;
        return x * (k1 + k1 * ax + (k2 + k3 * ax) * x2) / (k4 + (k4 + x2) * (inner < 0.0f ? -inner : inner));
    }
};

class ActivationReLU : public Activation
{
public:
    using Activation::apply;
    void apply (float* data, int count) const noexcept override;
};

class ActivationLeakyReLU : public Activation
{
public:
    explicit ActivationLeakyReLU (float negative_slope_) : negative_slope (negative_slope_) {}
    using Activation::apply;
    void apply (float* data, int count) const noexcept override;
    float get_negative_slope() const noexcept { return negative_slope; }

private:
    float negative_slope;
};

/** Leaky ReLU with one slope per channel. The array form takes slope i mod n for element
    i; the whole-matrix form takes slope r mod n for row r. On a channels x frames matrix
    with one slope per channel both give the per-channel result. */
class ActivationPReLU : public Activation
{
public:
    /** Throws std::invalid_argument when negative_slopes is empty. */
    explicit ActivationPReLU (std::vector<float> negative_slopes);
    explicit ActivationPReLU (float negative_slope) : ActivationPReLU (std::vector<float> { negative_slope }) {}

    using Activation::apply;
    void apply (float* data, int count) const noexcept override;
    void apply (Eigen::MatrixXf& matrix) const noexcept override;
    const std::vector<float>& get_negative_slopes() const noexcept { return negative_slopes; }

private:
    std::vector<float> negative_slopes;
};

class ActivationSigmoid : public Activation
{
public:
    using Activation::apply;
    void apply (float* data, int count) const noexcept override;
};

/** SiLU: x times the sigmoid of x. */
class ActivationSwish : public Activation
{
public:
    using Activation::apply;
    void apply (float* data, int count) const noexcept override;
};

class ActivationHardSwish : public Activation
{
public:
    using Activation::apply;
    void apply (float* data, int count) const noexcept override;
};

/** Identity between min_val and max_val, straight lines of min_slope and max_slope outside. */
class ActivationLeakyHardTanh : public Activation
{
public:
    ActivationLeakyHardTanh (float min_val_, float max_val_, float min_slope_, float max_slope_)
        : min_val (min_val_), max_val (max_val_), min_slope (min_slope_), max_slope (max_slope_)
    {
    }
    using Activation::apply;
    void apply (float* data, int count) const noexcept override;

private:
    float min_val, max_val, min_slope, max_slope;
};

/** x / (1 + |x|). */
class ActivationSoftsign : public Activation
{
public:
    using Activation::apply;
    void apply (float* data, int count) const noexcept override;
};

/** The eleven shared parameterless (or default-parameter) instances, by name: "Tanh",
    "Hardtanh", "Fasttanh", "ReLU", "LeakyReLU" (slope 0.01), "Sigmoid", "SiLU",
    "Hardswish", "LeakyHardtanh" (-1, 1, 0.01, 0.01), "PReLU" (one slope 0.01), "Softsign".
    Filled once, before main runs; read-only afterwards. */
class ActivationRegistry
{
public:
    static const ActivationRegistry& instance();

    /** The shared instance of that name, or an empty pointer; a lookup never adds an entry. */
    std::shared_ptr<Activation> get (const std::string& name) const;

private:
    ActivationRegistry();
    std::unordered_map<std::string, std::shared_ptr<Activation>> activations;
};

/** How a model configuration names an activation. */
struct ActivationConfig
{
    ActivationType type = ActivationType::Tanh;
    std::optional<float> negative_slope;
    std::optional<std::vector<float>> negative_slopes;
    std::optional<float> min_val;
    std::optional<float> max_val;
    std::optional<float> min_slope;
    std::optional<float> max_slope;

    static ActivationConfig simple (ActivationType type);

    /** From a name ("ReLU") or an object ({"type": "LeakyReLU", "negative_slope": 0.2}).
        Throws std::runtime_error "Unknown activation type: <name>" for a name not in the
        table (names are case-sensitive; "LeakyHardTanh" is the one alias), and
        "Invalid activation config: expected string or object" for any other JSON value. */
    static ActivationConfig from_json (const nlohmann::json& value);
};

/** The name table: the type for an exact name, or nothing. */
std::optional<ActivationType> activation_type_from_name (const std::string& name);

/** The activation a record describes: the registry's shared instance for the
    parameterless kinds, a new instance for the parameterised ones (LeakyReLU only when a
    slope is given). Throws std::invalid_argument for a PReLU with an empty slope list. */
std::shared_ptr<Activation> make_activation (const ActivationConfig& config);
} // namespace nam::activations
