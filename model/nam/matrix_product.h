#pragma once

// Dense products on the audio thread without heap allocation.
//
// Eigen packs the operands of a matrix product into buffers that it takes from the stack
// up to 128 KiB and from the heap beyond. Weight matrices up to 64 x 64 stay within that
// at any block length; larger ones are multiplied tile by tile so they do too.

#include <Eigen/Dense>

#include <algorithm>

namespace nam
{
/** out = weight x input (accumulate false) or out += weight x input (accumulate true).
    out and input are blocks or matrices with weight.rows() and weight.cols() rows and the
    same number of columns; out must not alias input. weight may be a block of a matrix (one
    group of a grouped convolution). Allocates nothing. */
template <typename Out, typename Weight, typename In>
void multiply_into (Out&& out, const Weight& weight, const In& input, bool accumulate) noexcept
{
    constexpr Eigen::Index tile = 64;
    const Eigen::Index rows = weight.rows(), depth = weight.cols();
    if (rows <= tile && depth <= tile)
    {
        if (accumulate)
            out.noalias() += weight * input;
        else
            out.noalias() = weight * input;
        return;
    }
    if (!accumulate)
        out.setZero();
    for (Eigen::Index r = 0; r < rows; r += tile)
        for (Eigen::Index c = 0; c < depth; c += tile)
        {
            const Eigen::Index nr = std::min (tile, rows - r), nc = std::min (tile, depth - c);
            out.middleRows (r, nr).noalias() += weight.block (r, c, nr, nc) * input.middleRows (c, nc);
        }
}
} // namespace nam
