#include "dsp/Convolution.h"

namespace dsp
{
namespace
{
using Kernel = void (*) (const float*, size_t, const float*, double*, size_t) noexcept;

bool cpuHasAvx2Fma() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
#else
    return false;
#endif
}

bool cpuHasAvx512() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    return cpuHasAvx2Fma() && __builtin_cpu_supports ("avx512f");
#else
    return false;
#endif
}

// Chosen once, before the first block needs it (a function-local static is
// initialised thread-safely; afterwards the read is a plain load).
Kernel selectedKernel() noexcept
{
    static const Kernel kernel = cpuHasAvx512() ? &avx512::convolve : cpuHasAvx2Fma() ? &avx2::convolve : &generic::convolve;
    return kernel;
}
} // namespace

void convolve (const float* taps, size_t numTaps, const float* signal, double* output, size_t numFrames) noexcept
{
    selectedKernel() (taps, numTaps, signal, output, numFrames);
}

const char* convolutionKernelName() noexcept
{
    const Kernel kernel = selectedKernel();
    return kernel == &avx512::convolve ? "avx512" : kernel == &avx2::convolve ? "avx2" : "generic";
}
} // namespace dsp
