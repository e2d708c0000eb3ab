#pragma once

#include "dsp/Resampler.h"
#include "processor/ZelNamDsp.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

/** The amplifier stage of the chain: the 38 model slots, the converters between the host
    rate and the models' 48 kHz, the choice of model from "is amp 1" and "amp gain", and
    the 0.2 s crossfade between two models.

    The audio thread picks the model itself, at the block where the parameters change, so
    a render with no message-loop turn follows automation exactly as a real-time one does.
    Every filled slot is prepared by `prepare`, so whatever the parameters reach is ready.

    A model that starts playing takes over from the running path as if it had been running
    all along: it is first run over the last `preRollFrames` model-rate input samples (so
    its recent history is the signal's, not what it held when it last played), and its
    converter continues exactly where the running one stands, holding the new model's
    outputs for those inputs. No converter or history of another selection is handed over.

    Lifecycle: slots filled on the message thread; `prepare` where the host prepares (no
    block runs meanwhile); `process` on the audio thread, never allocating or locking. */
class ModelStage
{
public:
    /** Two amplifier voices at nineteen gain steps. */
    static constexpr int numModels = 38;
    /** The most frames `process` takes in one call. */
    static constexpr int maxFrames = 8192;
    /** The most frames a model is handed in one call: longer runs are split, so the
        models' histories stay small at every host rate and block size. */
    static constexpr int maxModelCallFrames = 512;
    /** Model-rate samples of the recent input a model is run over before it starts playing
        (85 ms at 48 kHz): the part of its history that shapes the sound. */
    static constexpr int preRollFrames = 4096;
    static constexpr double modelSampleRate = 48000.0;

    /** What the stage reads from the parameters for one block. */
    struct Settings
    {
        float gain = 1.0f;    ///< "amp gain", 1..10
        bool isAmp1 = true;   ///< "is amp 1"
        bool smooth = false;  ///< "amp smooth": the host asks for a crossfade
    };

    ModelStage();
    ~ModelStage();

    /** [message thread] Loads the 38 embedded models; a model that fails leaves its slot empty. */
    void loadFactoryModels();
    /** [message thread] Loads one embedded model ("AMP<amp>GAIN<g>_<d>_wav_nam") into a slot. */
    void loadFactoryModel (int amp, double gain, int slot);

    /** Slot of a voice and gain: 19 x (voice - 1) + 2 x (gain - 1), truncated; -1 for a
        gain outside 1..10 (NaN included). */
    static int slotFor (bool isAmp1, float gain, int numSlots = numModels) noexcept;
    /** True when the gain sits on a model step (x.0 or x.5): a switch there crossfades. */
    static bool gainIsOnAStep (float gain) noexcept;
    /** A callable that runs the holder's model on the first channel of its arguments. */
    static std::function<void (double**, double**, int)> modelCall (std::shared_ptr<ZelNamDsp> holder);

    /** Prepares every filled slot and both converters for the host rate, models for at most
        maxModelCallFrames frames per call, and forgets what played: the next block starts
        the model the parameters select, with no crossfade. [the host's prepare thread; no
        block runs meanwhile] */
    void prepare (double hostRate, int maxBlockFrames);

    /** Runs the selected model on n <= maxFrames mono frames (input and output distinct).
        Before the first `prepare`, or with no model in reach, the input passes unchanged.
        [audio thread] */
    void process (const double* input, double* output, int n, const Settings& settings) noexcept;

    /** [message thread] True once after the audio thread has finished a crossfade that no
        newer knob request (`noteCrossfadeRequest`) has followed: "amp smooth" may be cleared. */
    bool takeFinishedCrossfade() noexcept;
    /** [message thread] The knob asked for a crossfade by setting "amp smooth". */
    void noteCrossfadeRequest() noexcept { latestRequest.fetch_add (1, std::memory_order_acq_rel); }

    /** [message thread] Writes the converters' shortfalls since the last call to standard error. */
    void reportShortfalls();

    /** The slots; tests and the loader fill them before `prepare`. [message thread] */
    std::vector<std::shared_ptr<ZelNamDsp>> models;
    /** [audio thread and the knob's selection write, editor reads] Slot of the current selection. */
    std::atomic<int> selectedSlot { 0 };

private:
    struct ModelRun;

    bool resampling() const noexcept { return hostSampleRate != modelSampleRate; }
    void remember (const double* modelRateInput, int n) noexcept;
    /** Makes `model` ready to play in converter `wrapper`, continuing from converter
        `reference` (the one that played up to now). [audio thread] */
    void startModel (ZelNamDsp* model, int wrapper, int reference) noexcept;
    void runModel (ZelNamDsp* model, int wrapper, bool record, const double* in, double* out, int n) noexcept;
    void switchTo (ZelNamDsp* model, bool crossfade) noexcept;
    void finishCrossfade() noexcept;

    // Prepared holders, one per slot, fixed by `prepare` [audio thread reads].
    std::array<std::shared_ptr<ZelNamDsp>, numModels> ready {};
    bool prepared = false;
    double hostSampleRate = modelSampleRate;

    // Two converters: the playing model's and the one a crossfade fades from.
    std::array<ResamplingModelWrapper, 2> wrappers { ResamplingModelWrapper (modelSampleRate),
                                                     ResamplingModelWrapper (modelSampleRate) };

    // [audio thread] What plays.
    ZelNamDsp* active = nullptr;
    ZelNamDsp* previous = nullptr;
    int activeWrapper = 0;
    bool previousRunning = false; // previous has played through the other converter up to now
    int lastSlot = -1;

    // [audio thread] The recent model-rate input, for the pre-roll.
    std::vector<double> history, preRollIn, preRollOut;
    int historyWrite = 0, historyFilled = 0;
    std::vector<double> previousOutput;

    // [audio thread] Crossfade.
    bool fading = false;
    unsigned crossfadePosition = 0, crossfadeLength = 0;
    float crossfadeB0 = 0, crossfadeB1 = 0, crossfadeA1 = 0, crossfadeX1 = 0, crossfadeY1 = 0;
    bool smoothSuppressed = false; // a finished crossfade waits for "amp smooth" to read false
    std::uint32_t requestOfFade = 0;

    std::atomic<std::uint32_t> latestRequest { 0 };   // [message thread writes]
    std::atomic<std::uint32_t> finishedRequest { 0 }; // [audio thread writes]
    std::atomic<bool> crossfadeFinished { false };    // [audio thread sets, message thread clears]
};
