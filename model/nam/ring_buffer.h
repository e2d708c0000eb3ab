#pragma once

// History of past input frames for one dilated convolution layer.

#include <Eigen/Dense>

namespace nam
{
/** A matrix of past frames (rows = channels, one column per frame) with room for one
    block of up to max_buffer_size frames plus 2 x max_lookback spare columns.

    Per block: write (input, n), then any number of read (n, lookback), then advance (n).
    When a write would run past the end, the last max_lookback frames move to the front
    first (rewind): one copy of max_lookback columns about once per
    max_buffer_size + max_lookback frames. Nothing here allocates except reset. */
class FrameRingBuffer
{
public:
    /** Sizes the storage to channels x (max_buffer_size + 2 x max_lookback) zeros and puts
        the write position at max_lookback. Set max_lookback first. Throws
        std::invalid_argument for negative sizes. */
    void reset (int channels, int max_buffer_size);

    /** [audio thread] Copies the first num_frames columns of input (same rows as the
        storage) to the write position, rewinding first when they would not fit. */
    void write (const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames) noexcept;

    /** [audio thread] The num_frames frames written last, delayed by lookback frames
        (0 <= lookback <= max_lookback): a view, no copy. */
    auto read (int num_frames, int lookback) const noexcept
    {
        return storage.middleCols (write_pos - lookback, num_frames);
    }

    /** [audio thread] Moves the write position past the block just written. */
    void advance (int num_frames) noexcept { write_pos += num_frames; }

    /** [audio thread] Keeps the last max_lookback frames: copies them to the start of the
        storage and puts the write position right behind them (column 0 without lookback). */
    void rewind() noexcept;

    /** True when a block of num_frames would not fit behind the write position. */
    bool needs_rewind (int num_frames) const noexcept
    {
        return storage.cols() < static_cast<Eigen::Index> (write_pos) + num_frames;
    }

    void set_max_lookback (int lookback) noexcept { max_lookback = lookback; }
    int get_max_lookback() const noexcept { return max_lookback; }
    int get_max_buffer_size() const noexcept { return max_buffer_size; }
    int get_write_pos() const noexcept { return write_pos; }
    int get_channels() const noexcept { return static_cast<int> (storage.rows()); }
    const Eigen::MatrixXf& get_storage() const noexcept { return storage; }

private:
    Eigen::MatrixXf storage;
    int write_pos = 0;
    int max_lookback = 0;
    int max_buffer_size = 0;
};
} // namespace nam
