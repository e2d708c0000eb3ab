#pragma once

#include "model/nam/dsp.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>

/** The holder of one amplifier model and the rate and block size it was prepared
    for. Always shared (`std::make_shared`): the model slots, the handoff to the
    audio thread and the resampler's model call all refer to the same holder. */
class ZelNamDsp
{
public:
    explicit ZelNamDsp (std::unique_ptr<nam::DSP> modelToHold) : model (std::move (modelToHold)) {}

    /** Stores the rate and block size and resets the held model for them (which
        also warms it up). [message thread, or the host's prepare thread] */
    void prepare (double newSampleRate, int newMaxBlockSize)
    {
        sampleRate = newSampleRate;
        maxBlockSize = newMaxBlockSize;
        if (model != nullptr)
            model->reset (newSampleRate, newMaxBlockSize);
        sized = true;
        settled.store (model == nullptr || model->get_warm_up_on_reset(), std::memory_order_relaxed);
    }

    /** Like `prepare`, without the warm-up: sizes the model's storage (allocating, and
        clearing what it held) and runs nothing. [message thread, or the host's prepare thread] */
    void size (double newSampleRate, int newMaxBlockSize)
    {
        sampleRate = newSampleRate;
        maxBlockSize = newMaxBlockSize;
        if (model != nullptr)
        {
            const bool warmUp = model->get_warm_up_on_reset();
            model->set_warm_up_on_reset (false);
            model->reset (newSampleRate, newMaxBlockSize);
            model->set_warm_up_on_reset (warmUp);
        }
        sized = true;
        settled.store (model == nullptr, std::memory_order_relaxed);
    }

    /** True when `size` or `prepare` has run for this rate and block size. */
    bool isSizedFor (double rate, int block) const noexcept { return sized && sampleRate == rate && maxBlockSize == block; }

    /** Brings the model to its state after silence (its warm-up). [message thread, or the host's prepare thread] */
    void settle()
    {
        if (model != nullptr)
            model->warm_up();
        settled.store (true, std::memory_order_relaxed);
    }

    /** Input samples the model's output depends on (its warm-up length; 0 without a model). */
    int historyLength() const { return model != nullptr ? model->warm_up_samples() : 0; }

    /** Runs the model on one channel of numFrames frames, handing it at most maxBlockSize
        frames per call, so a model prepared for short runs serves any block; with no
        model the output is left as it was. [audio thread] */
    void process (double* input, double* output, int numFrames) noexcept
    {
        if (model == nullptr)
            return;
        const int chunk = maxBlockSize > 0 ? maxBlockSize : numFrames;
        for (int done = 0; done < numFrames; done += chunk)
        {
            double* in = input + done;
            double* out = output + done;
            model->process (&in, &out, std::min (chunk, numFrames - done));
        }
    }

    std::unique_ptr<nam::DSP> model;
    double sampleRate = 44100.0;
    int maxBlockSize = 2048;
    /** True while the model holds its state after silence: settled (or prepared with its
        warm-up) and run on nothing since. The model stage clears it when it runs the model.
        [audio thread writes, the prepare thread reads; the host never runs both at once] */
    std::atomic<bool> settled { false };

private:
    bool sized = false;
};
