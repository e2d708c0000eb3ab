/*
 * Keeps per-thread totals of layers, bytes and operations per sample for the model file being
 * loaded, and refuses a request that passes a bound with std::runtime_error. A LoadScope opens a
 * nesting level: the outermost level zeros the counters, and each level records the work total at
 * its start so work_of_level can report what it and its nested models charged. The charge
 * functions store totals only while the depth is above zero. Outside a load, each request is
 * checked on its own.
 */
#include "model/nam/limits.h"

#include <algorithm>
#include <stdexcept>

namespace nam::limits
{
namespace
{
struct LoadCounters
{
    // Zero means no load is in progress on this thread.
    int depth = 0;
    long long layers = 0;
    long long bytes = 0;
    long long work = 0;
};

// One load runs on one thread; loads on other threads count for themselves.
thread_local LoadCounters counters;

[[noreturn]] void refuse (const std::string& what, long long value, long long limit)
{
    throw std::runtime_error ("Model file: " + what + " of " + std::to_string (value) + " is too large (the limit is " +
                              std::to_string (limit) + ").");
}
} // namespace

void check (const char* what, long long value, long long limit)
{
    if (value > limit)
        refuse (what, value, limit);
}

void charge_layers (long long count)
{
    // Negative requests count as zero, so a charge can never lower a total.
    if (count < 0)
        count = 0;
    const long long total = counters.depth > 0 ? counters.layers + count : count;
    if (total > max_total_layers)
        refuse ("a total layer count", total, max_total_layers);
    if (counters.depth > 0)
        counters.layers = total;
}

void charge_memory (long long bytes, const char* what)
{
    if (bytes < 0)
        bytes = 0;
    const long long total = counters.depth > 0 ? counters.bytes + bytes : bytes;
    if (total > max_model_memory_bytes)
        refuse (std::string ("memory in bytes (") + what + ")", total, max_model_memory_bytes);
    if (counters.depth > 0)
        counters.bytes = total;
}

void charge_work (long long operations, const char* what)
{
    if (operations < 0)
        operations = 0;
    // The per-sample total is compared with max_block_work / reference_block_size, which is
    // 131072, and reported scaled back up to a block.
    const long long total = counters.depth > 0 ? counters.work + operations : operations;
    // Per-sample counts stay far below the overflow of the product: each is bounded by the
    // memory bound long before.
    if (total > max_block_work / reference_block_size)
        refuse (std::string ("work per block in operations (") + what + ")", total * reference_block_size,
                max_block_work);
    if (counters.depth > 0)
        counters.work = total;
}

void check_reset_work (long long warm_up_samples, long long operations)
{
    // The warm-up is rounded up to whole blocks, plus one block. A warm-up of 5000 gives 9095 /
    // 4096 = 2, plus 1, so 3 blocks and 3 × 4096 × operations. A warm-up of 0 still costs one
    // block.
    const long long blocks = std::max (0LL, warm_up_samples + reference_block_size - 1) / reference_block_size + 1;
    const long long work = blocks * reference_block_size * std::max (operations, 0LL);
    check ("work of a reset in operations", work, max_reset_work);
}

void rewind_work (long long total) noexcept
{
    // Only a value not above the current total is accepted, so this can lower the work but never
    // raise it.
    if (counters.depth > 0 && total >= 0 && total <= counters.work)
        counters.work = total;
}

long long charged_memory() noexcept
{
    return counters.bytes;
}

long long charged_work() noexcept
{
    return counters.work;
}

LoadScope::LoadScope()
{
    if (counters.depth >= max_nesting_depth)
        throw std::runtime_error ("Model file: models nested more than " + std::to_string (max_nesting_depth) +
                                  " deep are refused.");
    // Nested levels keep adding to the outer file's totals rather than starting afresh.
    if (counters.depth == 0)
        counters = LoadCounters{};
    ++counters.depth;
    work_at_start = counters.work;
}

LoadScope::~LoadScope()
{
    // The counters stay as they are when the depth returns to zero, so charged_memory and
    // charged_work still report the finished load.
    --counters.depth;
}

int LoadScope::depth() noexcept
{
    return counters.depth;
}

long long LoadScope::work_of_level() const noexcept
{
    return counters.work - work_at_start;
}
} // namespace nam::limits
