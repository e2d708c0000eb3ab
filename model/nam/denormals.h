#pragma once

// Denormal (subnormal) floats cost the processor tens to hundreds of times a normal
// operation. A model file with tiny weights (1e-20 and the like) makes nearly every product
// of a network subnormal, so the engine flushes them to zero itself in every entry point
// that computes (reset, warm-up, process), whoever calls it, and gives the caller its own
// floating-point mode back afterwards.

#if defined(__SSE__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 1)
#include <xmmintrin.h>
#define NAM_HAS_MXCSR 1
#else
#define NAM_HAS_MXCSR 0
#endif

namespace nam
{
/** For its lifetime, subnormal results are flushed to zero and subnormal inputs read as zero
    (x86: MXCSR's FTZ and DAZ bits); the previous mode comes back when it ends. Nests freely:
    when the mode is already set it changes nothing. Cheap enough for every block (one read of
    the control register). Elsewhere it does nothing. */
class FlushDenormals
{
public:
#if NAM_HAS_MXCSR
    FlushDenormals() noexcept : saved (_mm_getcsr())
    {
        if ((saved & flushBits) != flushBits)
            _mm_setcsr (saved | flushBits);
    }
    ~FlushDenormals()
    {
        if ((saved & flushBits) != flushBits)
            _mm_setcsr (saved);
    }
#else
    FlushDenormals() noexcept = default;
#endif
    FlushDenormals (const FlushDenormals&) = delete;
    FlushDenormals& operator= (const FlushDenormals&) = delete;

private:
#if NAM_HAS_MXCSR
    static constexpr unsigned int flushBits = 0x8040u; // FTZ (bit 15) | DAZ (bit 6)
    unsigned int saved;
#endif
};
} // namespace nam
