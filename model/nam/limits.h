#pragma once

// Bounds on what a model file may ask for. A model file is untrusted input: a few hundred
// bytes could otherwise ask for gigabytes of history, minutes of warm-up or a recursion
// deep enough to overflow the stack. Every bound is checked while the file is read, before
// the part that would be large is allocated, and a file beyond one is refused with a
// std::runtime_error that names the bound ("Model file: <what> of <n> is too large (the
// limit is <limit>).").
//
// The bounds are generous: every sensible amplifier or cabinet model stays far inside them
// (the embedded models use 23 layers, 8 channels, dilations up to 512 and a few thousand
// samples of receptive field).
//
// Counters that add up over a whole file (layers, memory) run while a load is in progress
// on the calling thread (LoadScope, opened by the model-file entry points); nested models
// count towards the file that holds them. Outside a load (a model built directly in code)
// each single request is still checked against the bound.

#include <string>

namespace nam::limits
{
/** Models inside models (container submodels, condition models), the outermost being 1. */
constexpr int max_nesting_depth = 16;
/** Layers of all the models of one file together (WaveNet layers and head convolutions,
    ConvNet and LSTM layers, container submodels). */
constexpr long long max_total_layers = 1024;
/** Any channel count, hidden size, bottleneck or head size. */
constexpr long long max_channels = 1024;
/** Dilation of any one convolution. */
constexpr long long max_dilation = 65536;
/** Input history one model may look back on (a receptive field, a Linear model's taps, a
    warm-up length): 2^18 samples, about 5.5 s at 48 kHz. */
constexpr long long max_history_length = 1LL << 18;
/** Memory a file's models may take for histories, weights and block buffers, counted for
    blocks of reference_block_size frames: 256 MiB. A host that prepares for longer blocks
    gets buffers that grow in proportion. */
constexpr long long max_model_memory_bytes = 256LL << 20;
/** The block length the memory and work bounds are counted for. */
constexpr int reference_block_size = 4096;
/** Work of one block of reference_block_size frames through all the models of a file, in
    operations: multiply-adds, with activations, transforms and per-step overheads counted
    as the multiply-adds they cost on real (not zero) values (see the costs below and
    activations::work_per_value). 2^29 operations is 131072 per
    sample: 6.3 billion multiply-adds a second at 48 kHz, beyond what one processor core
    sustains in real time. */
constexpr long long max_block_work = 1LL << 29;
/** Work of one reset: the warm-up, rounded up to whole reference blocks, plus one block,
    times the operations per sample of the model and of the models it runs: 2^31, about
    half a second of one core. */
constexpr long long max_reset_work = 1LL << 31;

/** Operations charged per frame for one dense product of `rows` outputs from `depth` inputs
    (one tap of a convolution, or one group of a grouped one). A product of few rows costs
    per multiply-add about what one of eight rows costs: its inputs are read (from memory,
    for a wide block) and packed all the same. Every product also costs per output and per
    frame. */
constexpr long long product_work (long long rows, long long depth)
{
    return (rows < 8 ? 8 : rows) * depth + 4 * rows + 8;
}
/** Operations charged per frame for the fixed cost of running a grouped product group by
    group, per output. */
constexpr long long group_step_cost = 16;
/** Operations charged per layer and sample for the fixed cost of running a layer. */
constexpr long long layer_step_cost = 4;
/** Operations charged per LSTM cell and sample: it runs one sample at a time, so the fixed
    cost of each step is paid per sample. */
constexpr long long lstm_step_cost = 128;

/** Throws std::runtime_error "Model file: <what> of <value> is too large (the limit is
    <limit>)." when value is above limit. */
void check (const char* what, long long value, long long limit);

/** Counts layers towards the file being loaded; throws when the total passes
    max_total_layers. */
void charge_layers (long long count);

/** Counts bytes towards the file being loaded; throws when the total passes
    max_model_memory_bytes. Call it before the allocation it stands for. */
void charge_memory (long long bytes, const char* what);

/** Counts operations per sample towards the file being loaded; throws "Model file: work
    per block in operations (<what>) of <n> is too large ..." when the file's total, times
    reference_block_size, passes max_block_work. Call it before the part it stands for is built. */
void charge_work (long long operations_per_sample, const char* what);

/** Throws "Model file: work of a reset in operations of <n> is too large ..." when
    warm_up_samples (rounded up to whole reference blocks, plus one block) times the
    operations_per_sample (those of the model and of the models it runs: see
    LoadScope::work_of_level) passes max_reset_work. */
void check_reset_work (long long warm_up_samples, long long operations_per_sample);

/** Sets the operations per sample of the load in progress back to total (a value
    charged_work() gave earlier): a container runs one submodel at a time, so after each
    submodel it keeps only the largest one's work. Nothing outside a load. */
void rewind_work (long long total) noexcept;

/** Memory in bytes and operations per sample charged so far by the load in progress on this
    thread, or by the last one that ended. */
long long charged_memory() noexcept;
long long charged_work() noexcept;

/** What the allocator takes beyond a large allocation: it maps whole pages and puts its
    header in front, so a history of a power-of-two size costs one page more than it asks. */
constexpr long long large_allocation_overhead_bytes = 4096;

/** Floats of one block buffer of `rows` channels at the reference block size, in bytes. */
inline long long block_bytes (long long rows)
{
    return rows * reference_block_size * static_cast<long long> (sizeof (float));
}

/** Opens one level of model nesting on this thread for its lifetime; the outermost level
    starts the file's counters from zero. Throws "Model file: models nested more than 16
    deep are refused." beyond max_nesting_depth, before anything of the level is read. */
class LoadScope
{
public:
    LoadScope();
    ~LoadScope();
    LoadScope (const LoadScope&) = delete;
    LoadScope& operator= (const LoadScope&) = delete;

    /** Nesting depth on this thread: 0 outside a load. */
    static int depth() noexcept;

    /** Operations per sample charged since this level began (its own and its nested models'). */
    long long work_of_level() const noexcept;

private:
    long long work_at_start;
};
} // namespace nam::limits
