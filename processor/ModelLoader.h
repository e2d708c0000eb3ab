#pragma once

#include "model/nam/dsp.h"

#include <cstddef>
#include <memory>

/** Reading one embedded amplifier model (a model-file document) into a model object.
    [message thread] */
namespace ModelLoader
{
/** Builds the model a model-file document describes. Returns null when the text is not a
    JSON object or when the engine refuses the model (no message, nothing thrown). The
    model comes back not yet reset. */
std::unique_ptr<nam::DSP> loadModelText (const char* text, size_t size) noexcept;
} // namespace ModelLoader
