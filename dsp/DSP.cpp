/*
 * Keeps each block's per-channel output buffers and their pointer array in step, and keeps a mono
 * float history for blocks that read past input: prepare_history sizes it once, then
 * update_history writes each block there, rewinding when the block would not fit.
 */
#include "dsp/DSP.h"

#include <algorithm>
#include <cstring>

namespace dsp
{
void DSP::prepare_buffers (size_t numChannels, size_t numFrames)
{
    // Matching channel and frame counts return at once, so repeat calls allocate nothing.
    if (numChannels == mOutputs.size() && (numChannels == 0 || mOutputs[0].size() == numFrames))
        return;

    if (numChannels != mOutputs.size())
    {
        mOutputs.resize (numChannels);
        if (mOutputPointersLength != numChannels)
        {
            mOutputPointers = numChannels > 0 ? std::make_unique<double*[]> (numChannels) : nullptr;
            mOutputPointersLength = numChannels;
        }
    }

    for (auto& channel : mOutputs)
        channel.resize (numFrames, 0.0);

    // Resizing can move a channel's data, so the pointers are refreshed after every change.
    updateOutputPointers();
}

double** DSP::updateOutputPointers() noexcept
{
    for (size_t c = 0; c < mOutputPointersLength; ++c)
        mOutputPointers[c] = mOutputs[c].data();
    return mOutputPointers.get();
}

void History::prepare_history (size_t maxFrames)
{
    const auto reach = std::max (maxFrames, mHistoryRequiredLength);
    if (mHistory.size() >= 10 * reach)
        return;

    // Example: maxFrames 512 and a required length of 256 give 5120 zeroed floats with writing at
    // 256, so the first block's past reads as silence.
    mHistory.assign (10 * reach, 0.0f);
    mHistoryIndex = mHistoryRequiredLength;
}

void History::update_history (const double* input, size_t numFrames) noexcept
{
    // Rewind: keep the required past samples, moved to the start.
    if (mHistoryIndex + numFrames >= mHistory.size())
    {
        // With 512-frame blocks, the tenth block (index 4864) rewinds: samples 4608..4863 move to
        // 0..255.
        std::memmove (mHistory.data(), mHistory.data() + mHistoryIndex - mHistoryRequiredLength,
                      mHistoryRequiredLength * sizeof (float));
        mHistoryIndex = mHistoryRequiredLength;
    }

    auto* destination = mHistory.data() + mHistoryIndex;
    for (size_t i = 0; i < numFrames; ++i)
        destination[i] = static_cast<float> (input[i]);
}
} // namespace dsp
