/*
 * Sets up, fills and rewinds a FrameRingBuffer. reset lays out zeroed storage with max_lookback
 * history columns in front of the first write. write copies a block in, rewinding first when it
 * would run past the end. rewind slides the newest max_lookback frames back to the front, so reads
 * keep their history.
 */
#include "model/nam/ring_buffer.h"

#include <cassert>
#include <limits>
#include <stdexcept>
#include <string>

namespace nam
{
void FrameRingBuffer::reset (int channels, int max_buffer_size_)
{
    if (channels < 0 || max_buffer_size_ < 0 || max_lookback < 0)
        throw std::invalid_argument ("FrameRingBuffer: channels, block size and lookback must not be negative");
    // Summed in long long so that a large block size plus twice the lookback is caught here rather
    // than overflowing int; for example 512 + 2 x 100 = 712 columns.
    const long long columns = static_cast<long long> (max_buffer_size_) + 2LL * max_lookback;
    if (columns > std::numeric_limits<int>::max())
        throw std::length_error ("FrameRingBuffer: " + std::to_string (columns) + " frames of history are too many");

    max_buffer_size = max_buffer_size_;
    storage.setZero (channels, static_cast<Eigen::Index> (columns));
    // Starting behind max_lookback zeroed columns means any read with a lookback up to
    // max_lookback sees silence before the first frames, never memory before column 0.
    write_pos = max_lookback;
}

void FrameRingBuffer::write (const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames) noexcept
{
    if (needs_rewind (num_frames))
        rewind();
    assert (input.rows() == storage.rows() && input.cols() >= num_frames && !needs_rewind (num_frames));
    storage.middleCols (write_pos, num_frames) = input.leftCols (num_frames);
}

void FrameRingBuffer::rewind() noexcept
{
    // With no lookback there is no history to keep, so the next block simply starts over at column
    // 0.
    if (max_lookback == 0)
    {
        write_pos = 0;
        return;
    }
    // The source lies at least max_lookback columns further right whenever a block of at
    // most max_buffer_size frames needs the rewind, so the two ranges never overlap.
    if (write_pos > max_lookback)
        storage.leftCols (max_lookback) = storage.middleCols (write_pos - max_lookback, max_lookback);
    write_pos = max_lookback;
}
} // namespace nam
