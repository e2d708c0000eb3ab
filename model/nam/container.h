#pragma once

// "SlimmableContainer": several complete models of one amplifier, each with an upper
// bound "max_value" on the slimming value; exactly one runs at a time. Every embedded
// amplifier model is one (a 3-channel and an 8-channel fixed-shape WaveNet, max values
// 0.5 and 1.0), and as nothing changes the slimming value, the last submodel runs.
//
// "config": {"submodels": [{"max_value": <number>, "model": <complete model file>}, ...]}
// in ascending order of "max_value"; the container's own "weights" are not used.

#include "model/nam/dsp.h"
#include "model/nam/model_config.h"
#include "model/nam/slimmable.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace nam::container
{
struct Submodel
{
    double max_value = 0.0; ///< largest slimming value (exclusive, except for the last) that chooses this model
    std::unique_ptr<DSP> model;
};

class ContainerModel : public DSP, public SlimmableModel
{
public:
    /** Checks, each a std::runtime_error: at least one submodel; max values strictly
        ascending; the last at least 1.0; no submodel whose expected sample rate differs
        from expected_sample_rate (-1 on either side matches anything); every submodel one
        input and one output channel. The last submodel becomes active. */
    ContainerModel (std::vector<Submodel> submodels, double expected_sample_rate);
    ~ContainerModel() override;

    /** [message thread] Warms up the active submodel. */
    void warm_up() override;
    /** [audio thread] Runs the active submodel. */
    void process (double** input, double** output, int num_frames) noexcept override;
    int warm_up_samples() const override;
    /** [message thread] Records the rate and block size and resets the active submodel only. */
    void reset (double sample_rate, int max_buffer_size) override;
    /** Stores the flag here and on every submodel. */
    void set_warm_up_on_reset (bool should_warm_up) override;
    /** Stores the size and sizes the active submodel for it, so a container serves as a
        condition model that its parent prepares. */
    void set_max_buffer_size (int max_buffer_size) override;

    /** [message thread] Chooses the first submodel whose max_value exceeds value (the last
        when none does, NaN included); a newly chosen submodel is reset with the container's
        rate and block size before it becomes active. Must not run during process. */
    void set_slim_value (double value) override;
    /** Every max_value but the last. */
    std::vector<double> get_slim_points() const override;

    /** [audio thread] Index of the submodel that runs. */
    size_t get_active_index() const noexcept { return active_index.load (std::memory_order_acquire); }
    size_t get_num_submodels() const noexcept { return submodels.size(); }
    /** The submodel at index (for inspection; the container keeps ownership). */
    DSP& get_submodel (size_t index) const { return *submodels.at (index).model; }

private:
    size_t index_for (double value) const noexcept;

    std::vector<Submodel> submodels;
    std::atomic<size_t> active_index{0};
    std::mutex switch_mutex;
};

class ContainerConfig : public ModelConfig
{
public:
    /** Refers to config, which must outlive create: the loader keeps the document alive
        until the model is built, so the nested model files are read in place, never copied. */
    explicit ContainerConfig (const nlohmann::json& config_) : config (&config_) {}

    /** Builds every submodel from its nested model file, then the container. Throws
        std::runtime_error "SlimmableContainer: 'submodels' must be a non-empty array", the
        container's checks, and whatever loading a submodel throws. The weights are unused. */
    std::unique_ptr<DSP> create (std::vector<float> weights, double expected_sample_rate) override;

    const nlohmann::json* config;
};

/** The parser registered under "SlimmableContainer": refers to the configuration (see
    ContainerConfig); all checks run in create. */
std::unique_ptr<ModelConfig> parse_container_config (const nlohmann::json& config, double sample_rate);
} // namespace nam::container
