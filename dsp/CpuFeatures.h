#pragma once

// What the processor this runs on offers, for the kernels picked at run time.
// Callers keep the answer in a function-local static: asked once, then a plain load.

namespace dsp
{
/** AVX2 with fused multiply-add: the kernels built for "avx2" may run. */
inline bool cpuHasAvx2Fma() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
#else
    return false;
#endif
}

/** AVX-512F as well: the kernels built for "avx512" may run. */
inline bool cpuHasAvx512() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    return cpuHasAvx2Fma() && __builtin_cpu_supports ("avx512f");
#else
    return false;
#endif
}
} // namespace dsp
