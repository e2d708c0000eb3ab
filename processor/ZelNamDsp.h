#pragma once

#include "model/nam/dsp.h"

#include <algorithm>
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
    }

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
    /** The processor's preparation this holder was last prepared for (0: none yet).
        [guarded by the processor's model preparation lock] */
    std::uint64_t preparation = 0;
};
