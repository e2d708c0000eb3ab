#pragma once

// Element-wise activation functions applied in place to the models' float signals,
// the process-wide registry of the shared parameterless instances, and the record a
// model configuration names an activation with (a JSON string or object).

#include <Eigen/Dense>
#include <nlohmann/json.hpp>

#include <cmath>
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

    /** Any other view with contiguous columns (a block of rows, a block of a block, ...);
        a view that is not contiguous is transformed column by column, so nothing outside
        it is touched. */
    virtual void apply (Eigen::Ref<Eigen::MatrixXf, 0, Eigen::OuterStride<>> view) const noexcept;

    /** A whole matrix. */
    virtual void apply (Eigen::MatrixXf& matrix) const noexcept;
};

/** Base of the activations that map each element on its own: Derived provides
    `float value (float x) const noexcept`, the function for one element (also usable
    directly, e.g. in fixed-shape kernels). */
template <typename Derived> class ElementwiseActivation : public Activation
{
public:
    using Activation::apply;
    void apply (float* data, int count) const noexcept override
    {
        const auto& self = static_cast<const Derived&> (*this);
        for (int i = 0; i < count; ++i)
            data[i] = self.value (data[i]);
    }
};

class ActivationTanh : public ElementwiseActivation<ActivationTanh>
{
public:
    float value (float x) const noexcept { return std::tanh (x); }
};

/** x clamped to [-1, 1]. */
class ActivationHardTanh : public ElementwiseActivation<ActivationHardTanh>
{
public:
    float value (float x) const noexcept { return x < -1.0f ? -1.0f : x > 1.0f ? 1.0f : x; }
};

/** A rational approximation of tanh; not clamped (it tends to about 1.00808 for large x). */
class ActivationFastTanh : public ElementwiseActivation<ActivationFastTanh>
{
public:
    float value (float x) const noexcept { return fast_tanh (x); }

    static float fast_tanh (float x) noexcept
    {
        constexpr float k1 = 2.45550752f, k2 = 0.893229842f, k3 = 0.821226656f, k4 = 2.44506645f, k5 = 0.814642727f;
        const float ax = x < 0.0f ? -x : x;
        const float x2 = x * x;
        const float inner = x + k5 * x * ax;
        return x * (k1 + k1 * ax + (k2 + k3 * ax) * x2) / (k4 + (k4 + x2) * (inner < 0.0f ? -inner : inner));
    }
};

/** x when x > 0, else 0 (an input of exactly 0 stays 0). */
class ActivationReLU : public ElementwiseActivation<ActivationReLU>
{
public:
    float value (float x) const noexcept { return x > 0.0f ? x : 0.0f; }
};

class ActivationLeakyReLU : public ElementwiseActivation<ActivationLeakyReLU>
{
public:
    explicit ActivationLeakyReLU (float negative_slope_) : negative_slope (negative_slope_) {}
    float value (float x) const noexcept { return x > 0.0f ? x : x * negative_slope; }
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
    /** Shares the list (it must not be empty or null: std::invalid_argument). */
    explicit ActivationPReLU (std::shared_ptr<const std::vector<float>> negative_slopes);
    explicit ActivationPReLU (float negative_slope) : ActivationPReLU (std::vector<float>{negative_slope}) {}

    using Activation::apply;
    void apply (float* data, int count) const noexcept override;
    void apply (Eigen::MatrixXf& matrix) const noexcept override;
    const std::vector<float>& get_negative_slopes() const noexcept { return *negative_slopes; }

private:
    std::shared_ptr<const std::vector<float>> negative_slopes;
};

class ActivationSigmoid : public ElementwiseActivation<ActivationSigmoid>
{
public:
    float value (float x) const noexcept { return 1.0f / (1.0f + std::exp (-x)); }
};

/** SiLU: x times the sigmoid of x. */
class ActivationSwish : public ElementwiseActivation<ActivationSwish>
{
public:
    float value (float x) const noexcept { return x * (1.0f / (1.0f + std::exp (-x))); }
};

/** x * min(max(x + 3, 0), 6) times the float nearest 1/6 (not a division by 6). */
class ActivationHardSwish : public ElementwiseActivation<ActivationHardSwish>
{
public:
    float value (float x) const noexcept
    {
        const float clamped = x + 3.0f < 0.0f ? 0.0f : x + 3.0f > 6.0f ? 6.0f : x + 3.0f;
        return x * clamped * 0.166666672f;
    }
};

/** Identity between min_val and max_val, straight lines of min_slope and max_slope outside. */
class ActivationLeakyHardTanh : public ElementwiseActivation<ActivationLeakyHardTanh>
{
public:
    ActivationLeakyHardTanh (float min_val_, float max_val_, float min_slope_, float max_slope_)
        : min_val (min_val_), max_val (max_val_), min_slope (min_slope_), max_slope (max_slope_)
    {
    }
    float value (float x) const noexcept
    {
        if (x < min_val)
            return (x - min_val) * min_slope + min_val;
        if (x > max_val)
            return (x - max_val) * max_slope + max_val;
        return x;
    }

private:
    float min_val, max_val, min_slope, max_slope;
};

/** x / (1 + |x|). */
class ActivationSoftsign : public ElementwiseActivation<ActivationSoftsign>
{
public:
    float value (float x) const noexcept { return x / (1.0f + std::fabs (x)); }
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
    /** Shared, not copied, by every layer whose record is a copy of this one. */
    std::shared_ptr<const std::vector<float>> negative_slopes;
    std::optional<float> min_val;
    std::optional<float> max_val;
    std::optional<float> min_slope;
    std::optional<float> max_slope;

    static ActivationConfig simple (ActivationType type);

    /** From a name ("ReLU") or an object ({"type": "LeakyReLU", "negative_slope": 0.2}).
        Throws std::runtime_error "Unknown activation type: <name>" for a name not in the
        table (names are case-sensitive; "LeakyHardTanh" is the one alias), and
        "Invalid activation config: expected string or object" for any other JSON value. A
        "negative_slopes" list longer than limits::max_channels is refused before it is read;
        its memory is charged to the load in progress (the model using it refuses a list longer
        than the channels it applies to: see check_slopes). */
    static ActivationConfig from_json (const nlohmann::json& value);
};

/** Operations the model-file bounds charge for one value of this activation, as it costs on
    real values (a tanh of a value that is not near zero costs about as much as 80
    multiply-adds; a comparison and a multiply, with its mispredicted branch, about 15;
    an exponential about 16). */
long long work_per_value (ActivationType type) noexcept;

/** The name table: the type for an exact name, or nothing. */
std::optional<ActivationType> activation_type_from_name (const std::string& name);

/** Throws std::runtime_error "Model file: a PReLU slope count of <n> is too large (the limit
    is <channels>)." when the record's slope list is longer than the channels it applies to. */
void check_slopes (const ActivationConfig& config, long long channels);

/** The activation a record describes: the registry's shared instance for the
    parameterless kinds, a new instance for the parameterised ones (LeakyReLU only when a
    slope is given). Throws std::invalid_argument for a PReLU with an empty slope list. */
std::shared_ptr<Activation> make_activation (const ActivationConfig& config);
} // namespace nam::activations
