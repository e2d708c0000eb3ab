#pragma once

#include "model/nam/dsp.h"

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
    }

    /** Runs the model on one channel of numFrames <= maxBlockSize frames; with no model
        the output is left as it was. [audio thread] */
    void process (double* input, double* output, int numFrames) noexcept
    {
        if (model != nullptr)
            model->process (&input, &output, numFrames);
    }

    std::unique_ptr<nam::DSP> model;
    double sampleRate = 44100.0;
    int maxBlockSize = 2048;
};
