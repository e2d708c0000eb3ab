/*
 * Holds several complete submodels sorted by max_value and forwards processing to one of them,
 * chosen by a slimming value. ContainerConfig::create builds each submodel from its nested model
 * JSON and charges only the largest one's work. The constructor then validates the list and
 * activates the last submodel. process reads the atomic active_index without locking.
 * set_slim_value, reset and set_max_buffer_size run under switch_mutex, and a newly chosen
 * submodel is reset before its index is published with release ordering, so process sees a
 * prepared model.
 */
#include "model/nam/container.h"

#include "model/nam/denormals.h"
#include "model/nam/json_util.h"
#include "model/nam/limits.h"
#include "model/nam/model_file.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

namespace nam::container
{
namespace
{
// Uses stream formatting, so 48000 prints as "48000" and 44100.5 as "44100.5".
std::string rate_text (double rate)
{
    std::ostringstream text;
    text << rate;
    return text.str();
}
} // namespace

ContainerModel::ContainerModel (std::vector<Submodel> submodels_, double expected_sample_rate_)
    : DSP (1, 1, expected_sample_rate_), submodels (std::move (submodels_))
{
    if (submodels.empty())
        throw std::runtime_error ("ContainerModel: no submodels provided");
    // The comparison is strict, so two equal max values (0.5, 0.5) are refused; the negated test
    // also refuses NaN.
    for (size_t i = 1; i < submodels.size(); ++i)
        if (!(submodels[i - 1].max_value < submodels[i].max_value))
            throw std::runtime_error ("ContainerModel: submodels must be sorted by ascending max_value");
    // Written negated so a NaN max value is refused too.
    if (!(submodels.back().max_value >= 1.0))
        throw std::runtime_error ("ContainerModel: last submodel max_value must be >= 1.0");

    for (size_t i = 0; i < submodels.size(); ++i)
        if (submodels[i].model == nullptr)
            throw std::runtime_error ("ContainerModel: submodel " + std::to_string (i) + " holds no model");

    for (const auto& entry : submodels)
    {
        const double rate = entry.model->get_expected_sample_rate();
        // A rate of -1 on either side is taken as unknown and matches any rate.
        if (expected_sample_rate != -1.0 && rate != -1.0 && rate != expected_sample_rate)
            throw std::runtime_error ("ContainerModel: submodel sample rate mismatch (expected " +
                                      rate_text (expected_sample_rate) + ", got " + rate_text (rate) + ")");
    }

    // The container hands its own one-channel buffers to whichever submodel runs.
    for (size_t i = 0; i < submodels.size(); ++i)
    {
        const auto& model = *submodels[i].model;
        if (model.num_input_channels() != 1 || model.num_output_channels() != 1)
            throw std::runtime_error ("ContainerModel: submodel " + std::to_string (i) +
                                      " must have one input and one output channel (has " +
                                      std::to_string (model.num_input_channels()) + " in, " +
                                      std::to_string (model.num_output_channels()) + " out)");
    }

    active_index.store (submodels.size() - 1, std::memory_order_release);
}

ContainerModel::~ContainerModel()
{
    // Releases each submodel in index order before the vector itself is destroyed.
    for (auto& entry : submodels)
        entry.model.reset();
}

void ContainerModel::warm_up()
{
    const FlushDenormals flush;
    submodels[get_active_index()].model->warm_up();
}

// Takes no lock: the index is read with acquire ordering, and the chosen submodel was reset before
// that index was stored.
void ContainerModel::process (double** input, double** output, int num_frames) noexcept
{
    const FlushDenormals flush;
    submodels[get_active_index()].model->process (input, output, num_frames);
}

int ContainerModel::warm_up_samples() const
{
    return submodels[get_active_index()].model->warm_up_samples();
}

// The stored rate is what set_slim_value later resets a newly chosen submodel with. Inactive
// submodels are not touched here.
void ContainerModel::reset (double sample_rate_, int max_buffer_size_)
{
    const FlushDenormals flush;
    const std::lock_guard<std::mutex> lock (switch_mutex);
    sample_rate = sample_rate_;
    has_sample_rate = true;
    DSP::set_max_buffer_size (max_buffer_size_);
    submodels[active_index.load (std::memory_order_relaxed)].model->reset (sample_rate_, max_buffer_size_);
}

void ContainerModel::set_warm_up_on_reset (bool should_warm_up)
{
    DSP::set_warm_up_on_reset (should_warm_up);
    // Every submodel receives the flag, so whichever one becomes active later resets with it.
    for (auto& entry : submodels)
        entry.model->set_warm_up_on_reset (should_warm_up);
}

void ContainerModel::set_max_buffer_size (int max_buffer_size_)
{
    const std::lock_guard<std::mutex> lock (switch_mutex);
    DSP::set_max_buffer_size (max_buffer_size_);
    submodels[active_index.load (std::memory_order_relaxed)].model->set_max_buffer_size (max_buffer_size_);
}

size_t ContainerModel::index_for (double value) const noexcept
{
    // With max values 0.5 and 1.0: 0.3 picks 0; 0.5 picks 1, since each bound is exclusive; 1.0
    // passes every bound and falls to the last. NaN fails every comparison and also picks the
    // last.
    for (size_t i = 0; i < submodels.size(); ++i)
        if (value < submodels[i].max_value)
            return i;
    return submodels.size() - 1;
}

void ContainerModel::set_slim_value (double value)
{
    const size_t index = index_for (value);
    // The unlocked check skips the mutex when nothing changes; the check under the lock covers a
    // switch made by another caller in between.
    if (index == get_active_index())
        return;

    const std::lock_guard<std::mutex> lock (switch_mutex);
    if (index == active_index.load (std::memory_order_relaxed))
        return;
    // Before any reset, the expected rate is used, which may be -1.
    const double rate = has_sample_rate ? sample_rate : expected_sample_rate;
    submodels[index].model->reset (rate, max_buffer_size);
    active_index.store (index, std::memory_order_release);
}

std::vector<double> ContainerModel::get_slim_points() const
{
    std::vector<double> points;
    // For max values 0.5 and 1.0 the result is {0.5}; a single submodel yields an empty list.
    for (size_t i = 0; i + 1 < submodels.size(); ++i)
        points.push_back (submodels[i].max_value);
    return points;
}

std::unique_ptr<DSP> ContainerConfig::create (std::vector<float> /*weights*/, double expected_sample_rate)
{
    const auto list = config->find ("submodels");
    if (list == config->end() || !list->is_array() || list->empty())
        throw std::runtime_error ("SlimmableContainer: 'submodels' must be a non-empty array");

    limits::charge_layers (static_cast<long long> (list->size()));
    std::vector<Submodel> entries;
    entries.reserve (list->size());
    // Every submodel is held (memory adds up), but one runs at a time: the container's work
    // per sample is its largest submodel's.
    const long long workBefore = limits::charged_work();
    long long largest = 0;
    for (const auto& element : *list)
    {
        Submodel entry;
        // at throws nlohmann's out_of_range when an entry lacks "max_value" or "model".
        entry.max_value = json_number (element.at ("max_value"));
        entry.model = create_dsp_from_json (element.at ("model"));
        entries.push_back (std::move (entry));
        largest = std::max (largest, limits::charged_work() - workBefore);
        limits::rewind_work (workBefore);
    }
    limits::charge_work (largest, "the largest submodel");
    return std::make_unique<ContainerModel> (std::move (entries), expected_sample_rate);
}

std::unique_ptr<ModelConfig> parse_container_config (const nlohmann::json& config, double /*sample_rate*/)
{
    return std::make_unique<ContainerConfig> (config);
}
} // namespace nam::container
