#pragma once

#include "model/nam/dsp.h"

#include <cstddef>
#include <memory>

/** Reading one embedded amplifier model (a model-file document) into a model object.
    [message thread] */
namespace ModelLoader
{
/** Builds the model a model-file document describes; the model comes back not yet reset.
    Returns null for empty text or a document that is not a JSON object. Throws what the
    JSON library or the engine throws for a document they refuse, and std::runtime_error
    "Corrupted model file: weight <i> is not a finite float (<value>)." for a top-level
    weight that is not a finite float. The long weight lists are read straight into
    numbers, without a JSON tree node per value. */
std::unique_ptr<nam::DSP> buildModelFromText (const char* text, size_t size);

/** buildModelFromText, with null for every failure (no message, nothing thrown). */
std::unique_ptr<nam::DSP> loadModelText (const char* text, size_t size) noexcept;
} // namespace ModelLoader
