#include "dsp/Convolution.h"
#include "dsp/CpuFeatures.h"

namespace dsp
{
namespace
{
using Kernel = void (*) (const float*, size_t, const float*, double*, size_t) noexcept;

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
