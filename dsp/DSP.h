#pragma once

// The small block framework of the cabinet and gate stages: every block works in
// double precision on arrays of channel pointers and owns its output buffers.
// Pure C++17 (no JUCE), so the WAV fuzzer and the convolver build without it.

#include <cstddef>
#include <memory>
#include <vector>

namespace dsp
{
/** Abstract base of the blocks. A block owns one output buffer per channel and
    hands out an array of pointers to them from `process`.

    Lifecycle: size the buffers once for the largest block on the message thread
    (`prepare_buffers` with the maximum frame count); after that, `process` with
    the same channel count and at most that many frames allocates nothing. */
class DSP
{
public:
    DSP() = default;
    virtual ~DSP() = default;

    DSP (const DSP&) = delete;
    DSP& operator= (const DSP&) = delete;

    /** Processes numFrames frames of numChannels input channels and returns the
        output channel pointers, valid until the next call. [audio thread] */
    virtual double** process (double** inputs, size_t numChannels, size_t numFrames) noexcept = 0;

    /** Sizes the output buffers: one per channel, numFrames values each (new values
        zero). Shrinking keeps the memory, so a later block up to the largest size
        seen reuses it without allocating. */
    virtual void prepare_buffers (size_t numChannels, size_t numFrames);

    /** Channel count of the output buffers. */
    size_t getNumOutputChannels() const noexcept { return mOutputs.size(); }

    /** Frame count of the output buffers (that of channel 0; 0 without channels). */
    size_t getNumOutputFrames() const noexcept { return mOutputs.empty() ? 0 : mOutputs[0].size(); }

protected:
    /** Points the handed-out array at the channel buffers and returns it. */
    double** updateOutputPointers() noexcept;

    std::vector<std::vector<double>> mOutputs;
    std::unique_ptr<double*[]> mOutputPointers;
    size_t mOutputPointersLength = 0;
};

/** A block that needs past input samples (mono, single precision). The history
    holds the required samples before the current block followed by the block;
    it is ten times as long as the larger of the two, so the rewind (a copy of
    the required samples back to the start) happens about once every nine blocks. */
class History : public DSP
{
public:
    History() = default;

protected:
    /** Makes sure the history can take blocks of maxFrames frames without growing:
        when it is shorter than 10 x max(maxFrames, required length) it is
        reallocated, zeroed and the write position set to the required length.
        Allocates: call off the audio thread for the largest block. */
    void prepare_history (size_t maxFrames);

    /** Writes one block of channel 0 into the history (rewinding first when the
        block would not fit). The history must have been prepared for numFrames. */
    void update_history (const double* input, size_t numFrames) noexcept;

    /** Moves the write position past the block written by `update_history`. */
    void advance_history (size_t numFrames) noexcept { mHistoryIndex += numFrames; }

    std::vector<float> mHistory;
    /** How many samples before the current one a computation needs; 0 means none. */
    size_t mHistoryRequiredLength = 0;
    /** Index in the history of the first sample of the current block; at or above
        the required length. */
    size_t mHistoryIndex = 0;
};
} // namespace dsp
