/*
 * Converts audio between a host rate and a model rate with a 24-tap windowed-sinc kernel read from
 * a mirrored ring of input samples. Each converter tracks its input and output positions as
 * integer phase counters in units of the reduced rate ratio, and takes its coefficients either
 * from a per-converter phase table (few phases) or from shared interpolated kernel tables.
 * ResamplingModelWrapper chains two converters around a model callback: host audio goes in, is
 * resampled to the model rate, handed to the model, and resampled back. prepare must succeed
 * before processing; it sizes the buffers, builds both converters and primes them with zeros so
 * the first block already has output. Shortfalls are counted with atomics so another thread can
 * collect them.
 */
#include "dsp/Resampler.h"

#include "dsp/CpuFeatures.h"
#include "dsp/ResamplerKernel.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <vector>

//==============================================================================
GrowableHeapBuffer::~GrowableHeapBuffer()
{
    std::free (data);
}

void* GrowableHeapBuffer::resize (int newSize, bool allowShrink)
{
    // Negative sizes count as 0; the 64-bit width keeps the headroom arithmetic below from
    // overflowing int.
    const std::int64_t n = std::max (newSize, 0);
    if (n == size)
        return size == 0 ? nullptr : data;

    // With shrinking allowed, a much smaller size gives memory back.
    std::int64_t lowerBound = 0;
    // Without shrinking allowed, lowerBound stays 0 and only growth reallocates; with it, a size
    // below roughly half the capacity triggers a smaller block.
    if (allowShrink && n < size)
    {
        lowerBound = std::min<std::int64_t> (capacity / 2, static_cast<std::int64_t> (capacity) - 4 * granularity);
        if (lowerBound <= 0)
            lowerBound = 1;
    }

    if (capacity < n || n < lowerBound)
    {
        std::int64_t newCapacity = 0;
        if (n > 0)
        {
            // Headroom is half the request but at least the granularity, e.g. n = 100 with
            // granularity 16 gives capacity 150.
            std::int64_t headroom = std::max<std::int64_t> (n / 2, granularity);
            if (granularity >= 4096)
            {
                // Page-sized growth: e.g. n = 10000 gives headroom 4096 and ((10000 + 96 + 4096) &
                // ~4095) - 96 = 12192, a capacity that ends 96 bytes short of a 4096 boundary.
                headroom = std::clamp<std::int64_t> (headroom & ~std::int64_t (4095), 4096, 4194304);
                newCapacity = ((n + 96 + headroom) & ~std::int64_t (4095)) - 96;
            }
            else
            {
                newCapacity = n + headroom;
            }
        }

        // A capacity that int cannot hold leaves data, capacity and size unchanged, so callers
        // detect failure by checking getSize.
        if (newCapacity > std::numeric_limits<int>::max())
            return data; // cannot be represented: stays as it was

        if (newCapacity != capacity)
        {
            // Only n == 0 gets here with a zero capacity: the block is freed and the buffer is
            // fully empty.
            if (newCapacity <= 0)
            {
                std::free (data);
                data = nullptr;
                capacity = 0;
                size = 0;
                return nullptr;
            }

            // If realloc fails the old block is still valid, so a fresh malloc plus copy of the
            // bytes that survive is tried before giving up.
            void* grown = std::realloc (data, static_cast<size_t> (newCapacity));
            if (grown == nullptr)
            {
                grown = std::malloc (static_cast<size_t> (newCapacity));
                if (grown == nullptr)
                    return data; // out of memory: the buffer stays as it was
                if (data != nullptr)
                    std::memcpy (grown, data, static_cast<size_t> (std::min<std::int64_t> (n, size)));
                std::free (data);
            }
            data = grown;
            capacity = static_cast<int> (newCapacity);
        }
    }

    // Set only after the storage holds n bytes; the failure returns above leave the previous size.
    size = static_cast<int> (n);
    return size == 0 ? nullptr : data;
}

//==============================================================================
namespace
{
constexpr double kPiSquared = 9.869604401089358;
constexpr int kRowLength = LanczosRingResampler::kTaps;
// One row more than the phase count, so a position at the very end of a sample interval still has
// a row.
constexpr int kRows = LanczosRingResampler::kPhaseRows + 1;

// Holds the shared kernel and difference tables, filled in the constructor so the function-local
// static below is ready on first use.
struct KernelTableStore
{
    std::vector<double> kernel;
    std::vector<double> delta;

    KernelTableStore() : kernel (kRows * kRowLength), delta (kRows * kRowLength)
    {
        LanczosRingResampler::buildKernelTables (kernel.data(), delta.data());
    }
};

// Euclid's algorithm, e.g. 48000 and 44100 give 300; with b = 0 it returns a.
std::int64_t greatestCommonDivisor (std::int64_t a, std::int64_t b) noexcept
{
    while (b != 0)
    {
        const auto r = a % b;
        a = b;
        b = r;
    }
    return a;
}

std::int64_t truncatedRate (float rate, std::ostream& messages)
{
    const auto value = static_cast<double> (rate);
    // Fractions are reported but only the whole part is used, e.g. 44100.5 becomes 44100; a NaN
    // also prints the message before becoming 0.
    if (value != std::trunc (value))
        messages << LanczosRingResampler::fractionalRateMessage (rate) << std::endl;
    // Rates no converter can use (negative, not a number, absurdly high) count as 0.
    if (!std::isfinite (value) || value < 0.0 || value > 1.0e9)
        return 0;
    return static_cast<std::int64_t> (value);
}
} // namespace

double LanczosRingResampler::kernelValue (double x) noexcept
{
    if (std::abs (x) < 1.0e-7)
        return 1.0;
    const double pi = 3.141592653589793;
    // Lanczos kernel with a = kHalfTaps: a sin(pi x) sin(pi x / a) / (pi^2 x^2); the branch above
    // returns its limit 1 where the formula would divide by zero.
    return kHalfTaps * std::sin (pi * x) * std::sin (pi * x / kHalfTaps) / (kPiSquared * x * x);
}

double LanczosRingResampler::kernelAt (int row, int tap) noexcept
{
    // Row h shifts every tap by h / kPhaseRows of a sample, so row 0 and row kPhaseRows are one
    // whole sample apart.
    return kernelValue (tap + static_cast<double> (row) / kPhaseRows - kHalfTaps);
}

void LanczosRingResampler::buildKernelTables (double* kernelOut, double* deltaOut) noexcept
{
    // Row h, tap i sits at x = i + h / 8192 - 12 (exact in double), and row 8192 - h,
    // tap 23 - i at exactly -x. The kernel is even to the last bit (the sine is odd and
    // both sines flip together), so half the rows are mirror copies: half the sines.
    for (int h = 0; h <= kPhaseRows / 2; ++h)
        for (int i = 0; i < kRowLength; ++i)
        {
            const double value = kernelAt (h, i);
            kernelOut[h * kRowLength + i] = value;
            kernelOut[(kPhaseRows - h) * kRowLength + (kRowLength - 1 - i)] = value;
        }

    // Each difference row is the next row minus this one, so kernel + w x delta interpolates
    // linearly between neighbouring phases.
    for (int h = 0; h < kRows - 1; ++h)
        for (int i = 0; i < kRowLength; ++i)
            deltaOut[h * kRowLength + i] = kernelOut[(h + 1) * kRowLength + i] - kernelOut[h * kRowLength + i];
    // The last row has no successor; its difference reuses row 0's, matching interpolatedRow.
    std::copy (deltaOut, deltaOut + kRowLength, deltaOut + (kRows - 1) * kRowLength);
}

LanczosRingResampler::KernelTables LanczosRingResampler::sharedKernelTables()
{
    // Built once per process, by the first converter that reads without a phase
    // table (thread-safe static initialisation), read-only afterwards.
    static const KernelTableStore store;
    return { store.kernel.data(), store.delta.data() };
}

std::string LanczosRingResampler::fractionalRateMessage (float rate)
{
    std::ostringstream text;
    text << "Expected long-like sample rate; got " << rate << " instead! Truncating...";
    return text.str();
}

LanczosRingResampler::LanczosRingResampler (float inputRateToUse, float outputRateToUse, int positions)
    : LanczosRingResampler (inputRateToUse, outputRateToUse, std::cerr, positions)
{
}

LanczosRingResampler::LanczosRingResampler (float inputRateToUse, float outputRateToUse, std::ostream& messages,
                                            int positions)
    : ringPositions (ringPositionsFor (std::clamp (positions, 0, kRingSize) - kReadLag)),
      inputRate (inputRateToUse), outputRate (outputRateToUse)
{
    // Twice the ring length: every sample is stored at its index and again ringPositions later, so
    // a 24-tap window never wraps.
    ring.reset (new double[2 * static_cast<size_t> (ringPositions)]);

    const auto in = truncatedRate (inputRate, messages);
    const auto out = truncatedRate (outputRate, messages);
    // With the rates reduced by their divisor, e.g. 48000 to 44100, phaseUnit and phaseInStep
    // become 147 and phaseOutStep 160: one input advances phaseIn by 147, one output advances
    // phaseOut by 160.
    const auto g = out == 0 ? in : greatestCommonDivisor (in, out);
    if (g > 0 && in > 0 && out > 0 && in / g <= std::numeric_limits<int>::max() &&
        out / g <= std::numeric_limits<int>::max())
    {
        phaseInStep = phaseUnit = static_cast<int> (out / g);
        phaseOutStep = static_cast<int> (in / g);
    }
    // Otherwise (a rate below 1 Hz) the steps stay 1: the owner refuses such rates before it gets here.

    clear();

    // Many phases would make a table too large, so such converters interpolate the shared tables
    // per output instead.
    if (phaseUnit > kMaxTabledPhaseUnit)
    {
        const auto tables = sharedKernelTables();
        kernel = tables.kernel;
        kernelDelta = tables.delta;
    }
    else
    {
        // One row of kTaps coefficients per possible remainder of the phase difference, indexed
        // directly by readTabled.
        phaseTable.reset (new double[static_cast<size_t> (phaseUnit) * kTaps]);
        for (int remainder = 0; remainder < phaseUnit; ++remainder)
        {
            // The fraction of the read position past its input sample, as `read` finds it.
            const double frac =
                remainder == 0 ? 0.0 : static_cast<double> (phaseUnit - remainder) / static_cast<double> (phaseUnit);
            double* c = phaseTable.get() + static_cast<size_t> (remainder) * kTaps;
            interpolatedRow (frac, c);
        }
    }
}

void LanczosRingResampler::interpolatedRow (double frac, double* coefficients) noexcept
{
    // The shared tables' row and difference, computed for this one row: a converter
    // with few phases never needs the whole table.
    const double t = (1.0 - frac) * kPhaseRows;
    // frac = 0 gives t = kPhaseRows, the last row, with w = 0; e.g. frac = 0.25 gives row 6144
    // with w = 0.
    const int row = std::min (static_cast<int> (t), kPhaseRows);
    const double w = t - row;
    for (int i = 0; i < kTaps; ++i)
    {
        const double kr = kernelAt (row, i);
        // The last difference row copies the first.
        const double dr = row < kPhaseRows ? kernelAt (row + 1, i) - kr : kernelAt (1, i) - kernelAt (0, i);
        coefficients[i] = kr + w * dr;
    }
}

LanczosRingResampler::~LanczosRingResampler() = default;

// Zeros the samples only; the phase counters and write index are left as they are.
void LanczosRingResampler::clear() noexcept
{
    std::fill (ring.get(), ring.get() + 2 * static_cast<size_t> (ringPositions), 0.0);
}

void LanczosRingResampler::rebase() noexcept
{
    // Subtracting the same amount from both counters keeps their difference, which is all reads
    // depend on, while keeping the counters small.
    phaseIn -= phaseOut;
    phaseOut = 0;
}

void LanczosRingResampler::continueFrom (const LanczosRingResampler& other, int recentSamples) noexcept
{
    if (&other != this)
    {
        // Copies no more samples than either ring holds; the samples keep their distance behind
        // the write index.
        const int n = std::clamp (recentSamples, 0, std::min (ringPositions, other.ringPositions));
        const double* src = other.ring.get();
        double* dst = ring.get();
        // All ring indexing masks with ringPositions - 1, which works as a modulo only when
        // ringPositions is a power of two.
        writeIndex = other.writeIndex & (ringPositions - 1);
        for (int k = 1; k <= n; ++k)
        {
            const int at = (writeIndex - k) & (ringPositions - 1);
            dst[at] = dst[at + ringPositions] = src[(other.writeIndex - k) & (other.ringPositions - 1)];
        }
        phaseIn = other.phaseIn;
        phaseOut = other.phaseOut;
    }
}

void LanczosRingResampler::overwriteRecent (const double* samples, int count) noexcept
{
    // Only the newest n values of samples are used, e.g. count 10 with an 8-position ring writes
    // samples[2..9].
    const int n = std::clamp (count, 0, ringPositions);
    double* r = ring.get();
    for (int k = 0; k < n; ++k)
    {
        // Overwrites the last n positions already written, ending just behind writeIndex; phases
        // and writeIndex do not move.
        const int at = (writeIndex - n + k) & (ringPositions - 1);
        r[at] = r[at + ringPositions] = samples[count - n + k];
    }
}

void LanczosRingResampler::write (double** input, size_t count) noexcept
{
    const double* x = input[0];
    double* r = ring.get();
    // Only channel 0 is read: the converter is mono.
    const int mask = ringPositions - 1;
    for (size_t i = 0; i < count; ++i)
    {
        r[writeIndex] = x[i];
        r[writeIndex + ringPositions] = x[i];
        writeIndex = (writeIndex + 1) & mask;
        // phaseIn grows by one input step per sample; reads consume the difference phaseIn -
        // phaseOut.
        phaseIn += phaseInStep;
    }
}

namespace
{
/** sum over the taps of (kr[i] + w dr[i]) x[i], in four interleaved partial sums (two SSE2
    pairs) rather than one long chain of dependent additions; the order changes the result
    by double rounding only. */
inline double interpolate (const double* kr, const double* dr, double w, const double* x) noexcept
{
    static_assert (LanczosRingResampler::kTaps % 4 == 0, "whole groups of four taps");
#if defined(__SSE2__)
    const __m128d weight = _mm_set1_pd (w);
    __m128d a = _mm_setzero_pd(), b = _mm_setzero_pd();
    for (int i = 0; i < LanczosRingResampler::kTaps; i += 4)
    {
        const __m128d t0 = _mm_add_pd (_mm_loadu_pd (kr + i), _mm_mul_pd (weight, _mm_loadu_pd (dr + i)));
        const __m128d t1 = _mm_add_pd (_mm_loadu_pd (kr + i + 2), _mm_mul_pd (weight, _mm_loadu_pd (dr + i + 2)));
        a = _mm_add_pd (a, _mm_mul_pd (t0, _mm_loadu_pd (x + i)));
        b = _mm_add_pd (b, _mm_mul_pd (t1, _mm_loadu_pd (x + i + 2)));
    }
    // a holds taps 0 and 1 modulo 4, b taps 2 and 3; a + b then gives the pairs (0+2, 1+3), summed
    // last, the same grouping as the scalar branch, so both paths round alike.
    const __m128d s = _mm_add_pd (a, b);
    return _mm_cvtsd_f64 (_mm_add_sd (s, _mm_unpackhi_pd (s, s)));
#else
    double s[4] = {};
    for (int i = 0; i < LanczosRingResampler::kTaps; ++i)
        s[i % 4] += (kr[i] + w * dr[i]) * x[i];
    return (s[0] + s[2]) + (s[1] + s[3]);
#endif
}
} // namespace

namespace
{
static_assert (dsp::kLanczosTaps == LanczosRingResampler::kTaps, "the dot-product kernel has the converter's taps");

dsp::LanczosDotProducts selectedDotProducts() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    // Chosen once (thread-safe static initialisation); afterwards a plain load.
    static const dsp::LanczosDotProducts kernel =
        dsp::cpuHasAvx2Fma() ? &dsp::avx2::lanczosDotProducts : &dsp::generic::lanczosDotProducts;
    // The AVX2/FMA kernel is used only when the CPU reports it; other x86 CPUs and other platforms
    // use the generic one.
    return kernel;
#else
    return &dsp::generic::lanczosDotProducts;
#endif
}
} // namespace

size_t LanczosRingResampler::readTabled (double* y, size_t count) noexcept
{
    const double* r = ring.get();
    // Reading needs more than kHalfTaps + 1 whole input samples past the read position, measured
    // in phase units.
    const std::int64_t readyAbove = static_cast<std::int64_t> (kHalfTaps + 1) * phaseUnit;
    if (count == 0 || phaseIn - phaseOut <= readyAbove)
        return 0;

    // d = phaseIn - phaseOut = whole x phaseUnit + remainder, followed as phaseOut steps.
    const std::int64_t d0 = phaseIn - phaseOut;
    std::int64_t whole = d0 / phaseUnit;
    int remainder = static_cast<int> (d0 % phaseUnit);
    // Splits one output step into whole samples and a remainder, e.g. 160 over 147 gives 1 and 13;
    // a remainder that goes negative borrows one whole sample.
    const std::int64_t stepWhole = phaseOutStep / phaseUnit;
    const int stepRemainder = phaseOutStep % phaseUnit;
    const auto dotProducts = selectedDotProducts();

    constexpr int kChunk = 64;
    int rows[kChunk];
    const double* windows[kChunk];
    size_t produced = 0;
    bool ready = true;
    while (ready && produced < count)
    {
        const int chunk = static_cast<int> (std::min<size_t> (kChunk, count - produced));
        int m = 0;
        for (; m < chunk; ++m)
        {
            if (phaseIn - phaseOut <= readyAbove)
            {
                ready = false; // no more than 13 input samples beyond the read position
                break;
            }
            // The read position writeIndex - d / phaseUnit lies past input sample `base`.
            const std::int64_t base = writeIndex - whole - (remainder != 0 ? 1 : 0);
            const int k = static_cast<int> (base & (ringPositions - 1));
            // Indices near the start use the upper mirror copy, so the window start - 12 .. start
            // + 11 stays inside the doubled ring.
            const int start = k <= kHalfTaps ? k + ringPositions : k;
            windows[m] = r + start - kHalfTaps;
            // The remainder picks the phase-table row, matching the frac each row was built for in
            // the constructor.
            rows[m] = remainder;

            phaseOut += phaseOutStep;
            whole -= stepWhole;
            remainder -= stepRemainder;
            if (remainder < 0)
            {
                remainder += phaseUnit;
                --whole;
            }
        }
        // Up to 64 outputs are gathered first, then computed in one call to the selected
        // dot-product kernel.
        if (m > 0)
            dotProducts (phaseTable.get(), rows, windows, y + produced, m);
        produced += static_cast<size_t> (m);
    }
    return produced;
}

size_t LanczosRingResampler::read (double** output, size_t count) noexcept
{
    double* y = output[0];
    if (phaseTable != nullptr)
        return readTabled (y, count);

    const double* r = ring.get();
    const std::int64_t readyAbove = static_cast<std::int64_t> (kHalfTaps + 1) * phaseUnit;

    size_t produced = 0;
    for (; produced < count; ++produced)
    {
        const std::int64_t d = phaseIn - phaseOut;
        if (d <= readyAbove)
            break; // no more than 13 input samples beyond the read position

        // Same read position as readTabled, but in floating point, because the shared tables are
        // indexed by fraction rather than remainder.
        const double position = writeIndex - static_cast<double> (d) / phaseUnit;
        const double floorPosition = std::floor (position);
        const auto base = static_cast<std::int64_t> (floorPosition);
        const double frac = position - floorPosition;

        const double t = (1.0 - frac) * kPhaseRows;
        const int row = std::min (static_cast<int> (t), kPhaseRows);
        const double w = t - row;

        // The mirrored ring keeps start - 12 .. start + 11 inside without a wrap test.
        const int k = static_cast<int> (base & (ringPositions - 1));
        const int start = k <= kHalfTaps ? k + ringPositions : k;
        const double* x = r + start - kHalfTaps;
        const double* kr = kernel + row * kTaps;
        const double* dr = kernelDelta + row * kTaps;

        y[produced] = interpolate (kr, dr, w, x);

        phaseOut += phaseOutStep;
    }
    return produced;
}

size_t LanczosRingResampler::inputsNeeded (size_t outputs) const noexcept
{
    // How many input samples would remain past the read position after producing outputs more
    // outputs.
    const double ahead =
        static_cast<double> (phaseIn - static_cast<std::int64_t> (outputs) * phaseOutStep - phaseOut) / phaseUnit;
    // Fractions are truncated; e.g. equal rates on a fresh converter and one output give 12 + 1 +
    // 1 + 1 = 15 inputs, and 0 means no more input is needed.
    const double needed = kHalfTaps + 1 - ahead + 1;
    return needed > 0.0 ? static_cast<size_t> (needed) : 0;
}

//==============================================================================
namespace
{
// Largest model-rate run handed through in one slice: far inside the ring of the
// model-to-host converter, which must hold it until the block is read out.
constexpr int kMaxModelSliceFrames = 65536;

// A slice's model-rate outputs can exceed its model block by one: the ring of the
// model-to-host converter holds the largest block, that one more and the read lag.
constexpr int kModelSliceOvershoot = 2;
// Compile-time proof that the largest model-rate run, plus its possible extra output and the read
// lag, fits the largest ring.
static_assert (kMaxModelSliceFrames + kModelSliceOvershoot + LanczosRingResampler::kReadLag <=
                   LanczosRingResampler::kRingSize,
               "the largest model slice fits the largest ring");
static_assert (ResamplingModelWrapper::kMaxHostBlock + LanczosRingResampler::kReadLag <= LanczosRingResampler::kRingSize,
               "the largest host block fits the largest ring");

double* pointerToDoubles (GrowableHeapBuffer& buffer) noexcept
{
    return buffer.as<double>();
}

/** Empties a pointer list and extends it by one entry pointing at `target`. */
void setSinglePointer (GrowableHeapBuffer& list, double* target)
{
    // Emptying first makes the next resize reallocate only as needed, and the pointer is written
    // only if storage was obtained.
    list.resize (0, false);
    if (auto* entries = static_cast<double**> (list.resize (static_cast<int> (sizeof (double*)), false)))
        entries[0] = target;
}

void zeroDoubles (GrowableHeapBuffer& buffer, int count) noexcept
{
    if (auto* d = buffer.as<double>())
        std::fill (d, d + count, 0.0);
}
} // namespace

ResamplingModelWrapper::ResamplingModelWrapper (double modelRateToUse)
    : hostScratch (4096), hostScratchPtrs (4096), modelRateInput (4096), modelRateInputPtrs (4096),
      modelRateOutput (4096), modelRateOutputPtrs (4096), modelRate (modelRateToUse)
{
}

ResamplingModelWrapper::~ResamplingModelWrapper() = default;

const char* ResamplingModelWrapper::primingFailureMessage() noexcept
{
    return "Didn't get enough samples required for pre-population!";
}

std::string ResamplingModelWrapper::shortfallMessage (int produced, int expected)
{
    return "Did not yield enough samples (" + std::to_string (produced) +
           ") to provide the required output buffer (expected" + std::to_string (expected) +
           ")! Filling with last sample...";
}

bool ResamplingModelWrapper::prepare (double newHostRate)
{
    // Both rates must be finite and inside the supported host range; the model rate is checked the
    // same way.
    const auto usable = [] (double rate)
    { return std::isfinite (rate) && rate >= kMinHostRate && rate <= kMaxHostRate; };
    if (!usable (newHostRate) || !usable (modelRate))
        return false;

    // Already prepared for this rate: the buffers and converters are kept and only cleared.
    if (newHostRate == hostRate && maxHostBlock == kMaxHostBlock)
    {
        reset();
        return true;
    }

    const double ratio = newHostRate / modelRate;
    // A slice of host frames corresponds to at most kMaxModelSliceFrames model frames, and never
    // more than the largest host block or fewer than 1.
    const int sliceFrames = static_cast<int> (
        std::clamp (std::floor (kMaxModelSliceFrames * ratio), 1.0, static_cast<double> (kMaxHostBlock)));
    // Rounding up covers the model frames one host slice can yield.
    const int modelBlock = static_cast<int> (std::ceil (sliceFrames / ratio));

    // Between two of its reads, the host-to-model converter is given one slice (or the
    // priming, which is shorter), and the model-to-host one the slice's model-rate
    // outputs: each ring holds that and what a read leaves behind, no more.
    const int hostRing = LanczosRingResampler::ringPositionsFor (sliceFrames);
    const int modelRing = LanczosRingResampler::ringPositionsFor (modelBlock + kModelSliceOvershoot);
    auto newToModel = std::make_unique<LanczosRingResampler> (static_cast<float> (newHostRate),
                                                              static_cast<float> (modelRate), hostRing);
    auto newFromModel = std::make_unique<LanczosRingResampler> (static_cast<float> (modelRate),
                                                                static_cast<float> (newHostRate), modelRing);

    // The priming counts fix the latency; the buffers must hold them too.
    const auto modelPriming = newFromModel->inputsNeeded (1);
    const auto hostPriming = newToModel->inputsNeeded (modelPriming);
    if (static_cast<int> (hostPriming) > sliceFrames || static_cast<int> (modelPriming) > modelBlock)
        throw std::runtime_error (primingFailureMessage()); // cannot happen between 1 kHz and 1 MHz
    const int hostBuffer = std::max (kMaxHostBlock, static_cast<int> (hostPriming));
    const int modelBuffer = std::max (modelBlock, static_cast<int> (modelPriming));

    // Shrinking is allowed here so a change to a lower rate can give memory back.
    hostScratch.resize (hostBuffer * static_cast<int> (sizeof (double)), true);
    modelRateInput.resize (modelBuffer * static_cast<int> (sizeof (double)), true);
    modelRateOutput.resize (modelBuffer * static_cast<int> (sizeof (double)), true);
    // resize leaves a buffer as it was when allocation fails, so a size check is the only way to
    // notice and refuse a half-sized buffer.
    if (hostScratch.getSize() != hostBuffer * static_cast<int> (sizeof (double)) ||
        modelRateInput.getSize() != modelBuffer * static_cast<int> (sizeof (double)) ||
        modelRateOutput.getSize() != modelBuffer * static_cast<int> (sizeof (double)))
        throw std::bad_alloc();
    // The pointer lists are rebuilt after the resizes, since a reallocation may have moved the
    // data.
    setSinglePointer (hostScratchPtrs, pointerToDoubles (hostScratch));
    setSinglePointer (modelRateInputPtrs, pointerToDoubles (modelRateInput));
    setSinglePointer (modelRateOutputPtrs, pointerToDoubles (modelRateOutput));

    // Rates and converters are replaced only after every allocation above has succeeded.
    hostRate = newHostRate;
    hostToModelRatio = ratio;
    maxHostBlock = kMaxHostBlock;
    hostSliceFrames = sliceFrames;
    maxModelBlock = modelBuffer;
    toModel = std::move (newToModel);
    fromModel = std::move (newFromModel);

    // The priming input is silence: the host scratch is zeroed over its full new length.
    std::fill (hostScratch.as<double>(), hostScratch.as<double>() + hostBuffer, 0.0);
    reset();

    // Prime both converters with zeros, so the first block finds them ready.
    primingHostSamples = static_cast<int> (hostPriming);
    primingModelSamples = static_cast<int> (modelPriming);
    // Priming passes zeros through without the model: the host-rate zeros become model-rate zeros
    // and are copied to the model-side converter as they are.
    toModel->write (hostScratchPtrs.as<double*>(), hostPriming);
    const auto primed = toModel->read (modelRateInputPtrs.as<double*>(), modelPriming);
    if (primed < modelPriming)
        throw std::runtime_error (primingFailureMessage());
    std::copy (modelRateInput.as<double>(), modelRateInput.as<double>() + primed, modelRateOutput.as<double>());
    fromModel->write (modelRateOutputPtrs.as<double*>(), primed);
    return true;
}

void ResamplingModelWrapper::reset() noexcept
{
    // Buffer contents and rings are zeroed, but the converters' phase counters are kept.
    zeroDoubles (hostScratch, hostScratch.getSize() / static_cast<int> (sizeof (double)));
    zeroDoubles (modelRateInput, modelRateInput.getSize() / static_cast<int> (sizeof (double)));
    zeroDoubles (modelRateOutput, modelRateOutput.getSize() / static_cast<int> (sizeof (double)));
    if (toModel != nullptr)
        toModel->clear();
    if (fromModel != nullptr)
        fromModel->clear();
}

void ResamplingModelWrapper::continueFrom (const ResamplingModelWrapper& other, const double* recentModelOutput,
                                           int count) noexcept
{
    if (! isPrepared() || ! other.isPrepared() || other.hostRate != hostRate)
        return;
    // Only the newest kContinuationSamples of each ring are carried over; both wrappers must be
    // prepared at the same host rate.
    toModel->continueFrom (*other.toModel, kContinuationSamples);
    fromModel->continueFrom (*other.fromModel, kContinuationSamples);
    // The model's newest output replaces what the other wrapper's model left in the ring.
    fromModel->overwriteRecent (recentModelOutput, count);
}

void ResamplingModelWrapper::process (double** input, double** output, int numFrames, ModelFunction model) noexcept
{
    // An empty std::function is a callable holding no model, never a call that throws.
    processWith (input, output, numFrames, model ? ModelCallback (model) : ModelCallback());
}

void ResamplingModelWrapper::processWith (double** input, double** output, int numFrames, ModelCallback model) noexcept
{
    if (numFrames <= 0)
        return;

    double* y = output[0];
    // Before a successful prepare, the block is silence and counts as a shortfall of all its
    // frames.
    if (!isPrepared())
    {
        std::fill (y, y + numFrames, 0.0);
        noteShortfall (0, numFrames);
        return;
    }

    const double* x = input[0];
    // Long blocks are split into slices no larger than hostSliceFrames, the size the rings were
    // built for.
    for (int offset = 0; offset < numFrames; offset += hostSliceFrames)
        processSlice (x + offset, y + offset, std::min (hostSliceFrames, numFrames - offset), model);
}

void ResamplingModelWrapper::processSlice (const double* x, double* y, int numFrames, ModelCallback model) noexcept
{
    double* in[1] = {const_cast<double*> (x)};
    double* out[1] = {y};
    auto** modelIn = modelRateInputPtrs.as<double*>();
    auto** modelOut = modelRateOutputPtrs.as<double*>();

    toModel->write (in, static_cast<size_t> (numFrames));

    // Caps each model read at the model frames this slice can account for, e.g. 512 host frames at
    // ratio 0.5 give 1024.
    const auto limit = static_cast<size_t> (std::ceil (numFrames / hostToModelRatio));
    // Reads model-rate samples while at least one more output is ready, hands each batch to the
    // model, and feeds its output to the model-side converter.
    while (toModel->inputsNeeded (1) == 0)
    {
        const auto k = toModel->read (modelIn, limit);
        if (k == 0)
            break;
        // With no model, modelOut is written to the model-side converter without the model being
        // called.
        if (model)
            model (modelIn, modelOut, static_cast<int> (k));
        fromModel->write (modelOut, k);
    }

    // Asks for exactly one host output per host input of the slice.
    const auto produced = static_cast<int> (fromModel->read (out, static_cast<size_t> (numFrames)));
    if (produced < numFrames)
    {
        noteShortfall (produced, numFrames);
        // Missing frames repeat the last produced sample, or are silence if none was produced.
        std::fill (y + produced, y + numFrames, produced > 0 ? y[produced - 1] : 0.0);
    }

    // Rebasing after each slice keeps the phase counters from growing with running time.
    toModel->rebase();
    fromModel->rebase();
}

void ResamplingModelWrapper::noteShortfall (int produced, int expected) noexcept
{
    lastShortfallProduced.store (produced, std::memory_order_relaxed);
    lastShortfallExpected.store (expected, std::memory_order_relaxed);
    // The release increment pairs with the acquire exchange in takeShortfallReport, so a reader
    // that sees the count also sees the stores before it.
    shortfallCount.fetch_add (1, std::memory_order_release);
}

ResamplingModelWrapper::ShortfallReport ResamplingModelWrapper::takeShortfallReport() noexcept
{
    ShortfallReport report;
    // Exchanging with 0 both reads and clears the count, so each shortfall is reported once.
    report.blocks = shortfallCount.exchange (0, std::memory_order_acquire);
    report.lastProduced = lastShortfallProduced.load (std::memory_order_relaxed);
    report.lastExpected = lastShortfallExpected.load (std::memory_order_relaxed);
    return report;
}
