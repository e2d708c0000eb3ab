#pragma once

// Sample-rate conversion around the amplifier models, which all run at 48 kHz:
// host-rate input goes through one Lanczos ring resampler to the model rate, the
// model runs through a callable, and a second resampler brings the result back.
// Pure C++17 (no JUCE).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <type_traits>

/** A heap block that grows (and, when asked, shrinks) by a capacity policy with
    headroom, so repeated small size changes do not reallocate. Sizes in bytes. */
class GrowableHeapBuffer
{
public:
    explicit GrowableHeapBuffer (int granularityInBytes = 4096) noexcept : granularity (granularityInBytes) {}
    ~GrowableHeapBuffer();

    GrowableHeapBuffer (const GrowableHeapBuffer&) = delete;
    GrowableHeapBuffer& operator= (const GrowableHeapBuffer&) = delete;

    /** Sets the size in use to newSize bytes (a negative size counts as 0), keeping
        the content up to the smaller of the two sizes. Returns the data, or null
        when the new size is 0. When memory runs out the buffer stays as it was and
        its current data is returned. Allocates: [message thread]. */
    void* resize (int newSize, bool allowShrink);

    void* getData() const noexcept { return data; }
    int getCapacity() const noexcept { return capacity; }
    int getSize() const noexcept { return size; }
    int getGranularity() const noexcept { return granularity; }

    template <typename T> T* as() const noexcept { return static_cast<T*> (data); }

private:
    void* data = nullptr;
    int capacity = 0;
    int size = 0;
    int granularity;
};

/** One direction of conversion: a mirrored ring buffer of input samples and a
    24-tap windowed-sinc (Lanczos, a = 12) interpolator on the integer ratio of
    the two rates (truncated to whole numbers). Channel 0 only.

    The ring holds as many positions as its owner's largest write between two reads
    needs (see ringPositionsFor), at most kRingSize.

    Constructed on the message thread (it allocates its ring); `write`, `read` and
    `inputsNeeded` are allocation-free. [audio thread] */
class LanczosRingResampler
{
public:
    static constexpr int kRingSize = 131072; ///< the most positions a ring has; each sample is stored twice
    static constexpr int kHalfTaps = 12;
    static constexpr int kTaps = 2 * kHalfTaps;
    static constexpr int kPhaseRows = 8192;
    /** Phase units up to this size get their own table of interpolated kernel rows. */
    static constexpr int kMaxTabledPhaseUnit = 4096;

    /** Input samples a read may still leave unread beyond its read position (the
        13 it needs ahead, plus the inputs one output step spans, up to 48 at the
        lowest host rate), plus the 12 taps it reads behind that position, with room
        to spare. Whatever writes between two reads comes on top of this. */
    static constexpr int kReadLag = 256;

    /** Ring positions for a converter whose owner writes at most `largestWrite`
        samples between two reads that drain it: the smallest power of two holding
        largestWrite + kReadLag, so that no sample a read still needs has been
        overwritten. At least 64, at most kRingSize. */
    static constexpr int ringPositionsFor (int largestWrite) noexcept
    {
        int positions = 64;
        while (positions < kRingSize && positions < largestWrite + kReadLag)
            positions *= 2;
        return positions;
    }

    /** Reports a rate that is not a whole number on standard error, then truncates it.
        `ringPositions` is rounded up to a power of two (64 .. kRingSize). [message thread] */
    LanczosRingResampler (float inputRate, float outputRate, int ringPositions = kRingSize);
    /** The same, with the warnings written to `messages`. */
    LanczosRingResampler (float inputRate, float outputRate, std::ostream& messages, int ringPositions = kRingSize);
    ~LanczosRingResampler();

    LanczosRingResampler (const LanczosRingResampler&) = delete;
    LanczosRingResampler& operator= (const LanczosRingResampler&) = delete;

    /** Appends `count` samples of channel 0. */
    void write (double** input, size_t count) noexcept;

    /** Produces up to `count` samples into channel 0 and returns how many it produced. */
    size_t read (double** output, size_t count) noexcept;

    /** Input samples still missing before `outputs` further samples can be produced (0: ready). */
    size_t inputsNeeded (size_t outputs) const noexcept;

    /** Zeroes the ring; the write position and the phases keep their values. */
    void clear() noexcept;

    /** Moves both phases down by the output phase, so they never overflow. */
    void rebase() noexcept;

    /** Takes over another converter of the same two rates where it stands: its write
        position, its phases and the last `recentSamples` samples it was given (the
        interpolator reads no further back than kTaps + 2 samples behind the write
        position). The result reads exactly as the other converter would. */
    void continueFrom (const LanczosRingResampler& other, int recentSamples) noexcept;

    /** Replaces the last `count` samples written (at most the ring's positions) with `samples`,
        as though those had been written instead. */
    void overwriteRecent (const double* samples, int count) noexcept;

    std::int64_t getPhaseIn() const noexcept { return phaseIn; }
    std::int64_t getPhaseOut() const noexcept { return phaseOut; }
    int getPhaseInStep() const noexcept { return phaseInStep; }
    int getPhaseOutStep() const noexcept { return phaseOutStep; }
    int getPhaseUnit() const noexcept { return phaseUnit; }
    int getWriteIndex() const noexcept { return writeIndex; }
    /** Positions of the ring (a power of two); each is stored twice. */
    int getRingPositions() const noexcept { return ringPositions; }
    /** The interpolated kernel rows by phase remainder (phaseUnit x kTaps), or null
        when the phase unit is too large to table. */
    const double* getPhaseTable() const noexcept { return phaseTable.get(); }

    /** The warning for a rate that is not a whole number. */
    static std::string fractionalRateMessage (float rate);

    /** Lanczos kernel with a = 12 at x (1 at 0). */
    static double kernelValue (double x) noexcept;

    /** The kernel at phase row h (0 .. kPhaseRows), tap i: kernelValue (i + h / kPhaseRows - kHalfTaps). */
    static double kernelAt (int row, int tap) noexcept;

    /** The shared tables the converters whose phases are not tabled read: kernel rows
        0 .. kPhaseRows of kTaps values, and their differences (row h + 1 minus row h;
        the last row a copy of the first). Built on first use, read-only afterwards. */
    struct KernelTables
    {
        const double* kernel;
        const double* delta;
    };
    static KernelTables sharedKernelTables();

    /** Fills kernel and delta, (kPhaseRows + 1) x kTaps values each, as sharedKernelTables holds them. */
    static void buildKernelTables (double* kernel, double* delta) noexcept;

private:
    std::unique_ptr<double[]> ring; // 2 x ringPositions
    int ringPositions = kRingSize;
    int writeIndex = 0;
    float inputRate, outputRate;
    // Phases are 64-bit: with any rate up to 1 MHz they stay far from overflow
    // even when a caller writes without reading.
    std::int64_t phaseIn = 0;
    std::int64_t phaseOut = 0;
    int phaseInStep = 1;
    int phaseOutStep = 1;
    int phaseUnit = 1;
    const double* kernel = nullptr;      // (kPhaseRows + 1) x kTaps, shared; only without a phase table
    const double* kernelDelta = nullptr; // row h + 1 minus row h; the last row is a copy of row 0
    // The phase between two inputs takes only phaseUnit values: when there are few enough,
    // row r holds the kernel interpolated for the phase whose remainder (phaseIn -
    // phaseOut) mod phaseUnit is r, so an output is one dot product. Null otherwise.
    std::unique_ptr<double[]> phaseTable; // phaseUnit x kTaps

    /** The 24 kernel values for a read position `frac` (0 <= frac < 1) past its input sample,
        computed from the kernel itself: the same values `read` interpolates from the tables. */
    static void interpolatedRow (double frac, double* coefficients) noexcept;
    size_t readTabled (double* y, size_t count) noexcept;
};

/** A non-owning reference to a callable void (double** in, double** out, int frames).
    Two pointers, copied freely, never allocates: the callable must outlive the call
    it is passed to. */
class ModelCallback
{
public:
    using Function = void (*) (double**, double**, int);

    ModelCallback() noexcept = default;
    ModelCallback (std::nullptr_t) noexcept {}
    ModelCallback (Function functionToCall) noexcept : function (functionToCall) {}

    template <typename Callable, typename = std::enable_if_t<!std::is_same_v<std::decay_t<Callable>, ModelCallback> &&
                                                             !std::is_function_v<Callable>>>
    ModelCallback (Callable& callable) noexcept
        : object (const_cast<void*> (static_cast<const void*> (&callable))),
          invoker ([] (void* o, double** in, double** out, int n) { (*static_cast<Callable*> (o)) (in, out, n); })
    {
    }

    explicit operator bool() const noexcept { return function != nullptr || invoker != nullptr; }

    void operator() (double** in, double** out, int numFrames) const
    {
        if (invoker != nullptr)
            invoker (object, in, out, numFrames);
        else if (function != nullptr)
            function (in, out, numFrames);
    }

private:
    void* object = nullptr;
    void (*invoker) (void*, double**, double**, int) = nullptr;
    Function function = nullptr;
};

/** Runs a model at its own rate inside a host-rate block: host to model rate, the
    model, model rate back to host rate. Latency is fixed by the priming in `prepare`.

    Lifecycle: construct and `prepare` on the message thread (where the host calls
    prepareToPlay), `process` on the audio thread; the host never runs them at once.
    `process` never allocates, throws or writes to a stream. A block whose output
    falls short is padded with its last sample and counted in an atomic; the
    message thread reads the count (`takeShortfallReport`) and reports it. */
class ResamplingModelWrapper
{
public:
    using ModelFunction = std::function<void (double**, double**, int)>;

    /** Largest host block handed to the model path in one piece. */
    static constexpr int kMaxHostBlock = 8192;
    /** Host rates outside this range are refused by `prepare`. */
    static constexpr double kMinHostRate = 1000.0;
    static constexpr double kMaxHostRate = 1000000.0;

    explicit ResamplingModelWrapper (double modelRate);
    ~ResamplingModelWrapper();

    ResamplingModelWrapper (const ResamplingModelWrapper&) = delete;
    ResamplingModelWrapper& operator= (const ResamplingModelWrapper&) = delete;

    /** Builds both converters and the buffers for the host rate and primes them with
        zeros; the same rate again only clears the signal memory. Returns false, and
        leaves the wrapper as it was, for a rate that is not finite or outside
        kMinHostRate .. kMaxHostRate. Throws std::runtime_error when priming fails.
        [message thread] */
    bool prepare (double hostRate);

    /** Zeroes the scratch buffers and both rings; positions and phases stay. */
    void reset() noexcept;

    /** Samples of each converter's recent input that `continueFrom` carries over: more
        than the interpolator ever reads behind a write position between two blocks. */
    static constexpr int kContinuationSamples = 64;

    /** Takes over the place of another wrapper prepared for the same rates, between two
        blocks, for a model that starts here: the host-to-model side continues exactly
        where the other stands, and the model-to-host side as though the last `count`
        model-rate outputs it was given had been `recentModelOutput` (the new model's
        outputs for those same inputs). With `other` this wrapper itself only the outputs
        are replaced. Nothing happens unless both are prepared for the same rate.
        [audio thread] */
    void continueFrom (const ResamplingModelWrapper& other, const double* recentModelOutput, int count) noexcept;

    /** One host block of numFrames frames (any number; larger blocks are handled in
        slices) through the model. Only channel 0 of each array is used. An empty
        callable leaves the model-rate output as it was. Before `prepare` the output
        is silence and the block counts as a shortfall.

        The callable is taken by value, as a std::function: pass one that was built
        off the audio thread and whose target fits its small-object buffer (a lambda
        capturing one raw pointer does), so copying it allocates nothing. Lambdas and
        other callables go to the template overload below, which never copies them.
        [audio thread] */
    void process (double** input, double** output, int numFrames, ModelFunction model) noexcept;

    /** The same for any callable, referenced for the duration of the call (no copy, no allocation). */
    template <typename Callable>
    void process (double** input, double** output, int numFrames, Callable&& model) noexcept
    {
        processWith (input, output, numFrames, ModelCallback (model));
    }

    /** The allocation-free core every overload goes through. [audio thread] */
    void processWith (double** input, double** output, int numFrames, ModelCallback model) noexcept;

    /** Shortfalls counted since the last `takeShortfallReport`. [any thread] */
    struct ShortfallReport
    {
        int blocks = 0;       ///< blocks that fell short
        int lastProduced = 0; ///< samples the last short block produced
        int lastExpected = 0; ///< samples it should have produced
    };

    /** Blocks that fell short since the last report was taken. [any thread] */
    int getShortfallCount() const noexcept { return shortfallCount.load (std::memory_order_relaxed); }

    /** Returns the shortfalls since the last call and starts counting afresh. [message thread] */
    ShortfallReport takeShortfallReport() noexcept;

    /** The warning line for a block that produced `produced` of `expected` samples. */
    static std::string shortfallMessage (int produced, int expected);

    /** The text of the exception `prepare` throws when priming fails. */
    static const char* primingFailureMessage() noexcept;

    double getHostRate() const noexcept { return hostRate; }
    double getModelRate() const noexcept { return modelRate; }
    double getHostToModelRatio() const noexcept { return hostToModelRatio; }
    bool isPrepared() const noexcept { return toModel != nullptr; }
    int getMaxHostBlock() const noexcept { return maxHostBlock; }
    /** Largest frame count a single model call receives: prepare the model for it. */
    int getMaxModelBlock() const noexcept { return maxModelBlock; }
    /** Host frames handed through the model path in one piece (kMaxHostBlock above 6 kHz). */
    int getHostSliceFrames() const noexcept { return hostSliceFrames; }
    /** Inputs the priming wrote into the host-to-model converter, and the model-rate
        samples it then read and passed on (both 0 before `prepare`). */
    int getPrimingHostSamples() const noexcept { return primingHostSamples; }
    int getPrimingModelSamples() const noexcept { return primingModelSamples; }

    const LanczosRingResampler* getToModel() const noexcept { return toModel.get(); }
    const LanczosRingResampler* getFromModel() const noexcept { return fromModel.get(); }

private:
    void processSlice (const double* input, double* output, int numFrames, ModelCallback model) noexcept;
    void noteShortfall (int produced, int expected) noexcept;

    GrowableHeapBuffer hostScratch, hostScratchPtrs;
    GrowableHeapBuffer modelRateInput, modelRateInputPtrs;
    GrowableHeapBuffer modelRateOutput, modelRateOutputPtrs;
    double hostToModelRatio = 1.0;
    double hostRate = 0.0;
    int maxHostBlock = 0;
    int maxModelBlock = 0;
    int hostSliceFrames = 0;
    int primingHostSamples = 0;
    int primingModelSamples = 0;
    double modelRate;
    std::unique_ptr<LanczosRingResampler> toModel, fromModel;

    /** [audio thread] writes, [message thread] reads and clears. */
    std::atomic<int> shortfallCount{0};
    std::atomic<int> lastShortfallProduced{0};
    std::atomic<int> lastShortfallExpected{0};
};
