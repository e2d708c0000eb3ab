#pragma once

#include "dsp/Resampler.h"
#include "processor/ZelNamDsp.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

/** The amplifier stage of the chain: the 38 model slots, the converters between the host
    rate and the models' 48 kHz, the choice of model from "is amp 1" and "amp gain", and
    the 0.2 s crossfade between two models.

    The audio thread picks the model itself from the parameters, so a render with no
    message-loop turn follows automation exactly as a real-time one does. `prepare` sizes
    every filled slot once, so whatever the parameters reach can run without allocating.

    A model that starts playing first catches up: while the playing model goes on, it is
    run over the recent model-rate input (as much as its output depends on, at most
    `maxCatchUpFrames`), two blocks' worth per block (`catchUpShare`), and on the input
    that arrives meanwhile; once it has heard everything, the switch happens at a block
    boundary, about 43 ms after the change at any rate and block size. From then on it
    sounds as a model that ran all along; its converter continues exactly where the
    running one stands, holding the new model's outputs for those inputs. One catch-up is
    in flight at a time: a newer selection waits for it, then starts its own; a return to
    the playing model drops it. A catch-up never runs beside a crossfade's two models: a
    selection made while one runs finishes it within 10 ms, then catches up, so no block
    runs more than three blocks' worth of model work and the switch lands within about
    55 ms of the change.

    The first block after `prepare` plays a model from its state after silence, with no
    settle of its own: the one the parameters select at `prepare` is settled there, one a
    host selects before the first block (a restore after activating) is settled on the
    host's thread, and one the first block's automation selects catches up beside the one
    settled at `prepare`, as any switch.

    Lifecycle: slots filled on the message thread; `prepare` where the host prepares (no
    block runs meanwhile); `process` on the audio thread, never allocating or locking. */
class ModelStage
{
public:
    /** Two amplifier voices at nineteen gain steps. */
    static constexpr int numModels = 38;
    /** The most frames `process` takes in one call. */
    static constexpr int maxFrames = 8192;
    /** The most frames the stage hands a model holder in one call: longer runs are split,
        so every model is sized once (modelSizedFrames) and its storage stays small at every
        host rate and block size. */
    static constexpr int maxModelCallFrames = 128;
    /** The frames each model is sized for: a longer call runs in pieces of this many
        (ZelNamDsp::process), every frame computed as in one call. A model's history rings
        grow with it: at 64 the 38 sized models hold 18 MB, at 128 they would hold 21.6 MB,
        for the same cost per sample. */
    static constexpr int modelSizedFrames = 64;
    /** The most model-rate samples of recent input a model catches up on before it plays
        (43 ms at 48 kHz): the part of its history that shapes the sound. Older input adds
        less to a switch than what the filters after the model still ring of the old one. */
    static constexpr int maxCatchUpFrames = 2048;
    /** Model-rate samples a catch-up runs per block, in blocks' worth of input: besides the
        playing model a block runs this many blocks of model work more, so a catch-up gains
        one block's worth per block and the switch lands about maxCatchUpFrames model-rate
        samples (43 ms) after the change. */
    static constexpr int catchUpShare = 2;
    /** The most samples of silence a model is run over to settle it (1 s at 48 kHz). */
    static constexpr int maxSettleFrames = 48000;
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

    /** Prepares both converters for the host rate and forgets what played: the next block
        starts the model the parameters select, with no crossfade, as after silence. Sizes
        every filled slot not yet sized (once in its life: models always run at 48 kHz, at
        most modelSizedFrames frames per call) and settles the model `playing` selects
        when it has run since it was last settled; no other model runs.
        [the host's prepare thread; no block runs meanwhile] */
    void prepare (double hostRate, int maxBlockFrames, const Settings& playing);

    /** Before the first block after `prepare` (a host restoring a project after activating
        it), settles the model `selection` selects, so that block plays it at once from its
        state after silence; the audio thread never touches that model meanwhile. Once a
        block has run, or while another call settles, it does nothing: the audio thread then
        brings the model in as any switch, playing the settled one meanwhile.
        [any thread but the audio thread] */
    void settleBeforeFirstBlock (const Settings& selection);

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

    /** A model hearing the recent input before it plays. */
    struct CatchUp
    {
        ZelNamDsp* model = nullptr; ///< none in flight when null
        bool fadeFrom = false;      ///< it is the model played before, to fade from into the playing one
        bool crossfade = false;     ///< the change that asked for it asked for a crossfade
        int length = 0;             ///< recorded samples it hears, at most
        int blocks = 0;             ///< blocks it has run in
        bool waited = false;        ///< it heard all, and waits a block to land with a crossfade
        std::int64_t position = 0;  ///< index of the next recorded input it hears
    };

    bool resampling() const noexcept { return hostSampleRate != modelSampleRate; }
    void remember (const double* modelRateInput, int n) noexcept;
    int historyOf (const ZelNamDsp* model) const noexcept;
    /** Runs a model over silence as its warm-up does. [audio thread, before anything is recorded] */
    void settleOnSilence (ZelNamDsp* model) noexcept;
    /** The first block after `prepare`: from now on the audio thread owns every model but the
        one a host thread may be settling. [audio thread] */
    void start() noexcept;
    /** The model the first block plays: the one selected, when it is settled, else the one
        `prepare` settled (the selected one then catches up). [audio thread] */
    ZelNamDsp* firstModel() noexcept;
    void startCatchUp (ZelNamDsp* model, bool fadeFrom, bool crossfade) noexcept;
    /** Runs the catch-up over at most `budget` recorded samples; true once it has heard all. */
    bool runCatchUp (std::int64_t budget) noexcept;
    /** Converter `wrapper` goes on from `reference` (the one that played up to now),
        holding the caught-up model's outputs for the last inputs. */
    void continueConverter (int wrapper, int reference) noexcept;
    void runModel (ZelNamDsp* model, int wrapper, bool record, const double* in, double* out, int n) noexcept;
    void switchTo (ZelNamDsp* model, bool crossfade) noexcept;
    /** A newer model waits: the running crossfade ends within quickFadeLength samples. */
    void hurryFade() noexcept;
    void startFade() noexcept;
    void finishCrossfade() noexcept;

    // Prepared holders, one per slot, fixed by `prepare` [audio thread reads].
    std::array<std::shared_ptr<ZelNamDsp>, numModels> ready {};
    std::array<int, numModels> modelHistory {}; // input samples each model's output depends on
    bool prepared = false;
    double hostSampleRate = modelSampleRate;

    // Settling before the first block. `startGate` holds `startedBit` once the audio thread
    // has run a block since `prepare`, and in its low bits the slot + 1 a host thread is
    // settling (0: none); a host thread settles only while no block has run. [atomic]
    static constexpr int startedBit = 1 << 8, settlingMask = startedBit - 1;
    std::atomic<int> startGate { 0 };
    std::mutex settleLock;             // `prepare` and the host threads' settles [never the audio thread]
    ZelNamDsp* settledAtPrepare = nullptr; // what the parameters selected at `prepare`, settled there
    bool started = false;              // [audio thread] a block has run since `prepare`
    ZelNamDsp* beingSettled = nullptr; // [audio thread] a host thread settles it: not to be run

    // Two converters: the playing model's and the one a crossfade fades from.
    std::array<ResamplingModelWrapper, 2> wrappers { ResamplingModelWrapper (modelSampleRate),
                                                     ResamplingModelWrapper (modelSampleRate) };

    // [audio thread] What plays.
    ZelNamDsp* active = nullptr;
    ZelNamDsp* previous = nullptr;
    ZelNamDsp* wanted = nullptr;  // what the parameters select last
    bool wantedCrossfade = false; // the change to it asked for a crossfade
    int activeWrapper = 0;
    bool previousRunning = false; // previous has played through the other converter up to now
    int lastSlot = -1;
    double lastOutput = 0.0;

    // [audio thread] The model-rate input since `prepare` (silence before it), and the catch-up.
    std::vector<double> history;
    std::int64_t recorded = 0; // samples written to `history` so far, the silence included
    CatchUp catchUp;
    std::vector<double> catchUpOutput;
    std::array<double, ResamplingModelWrapper::kContinuationSamples> recentOutput {}; // by recorded index
    std::vector<double> previousOutput;

    // [audio thread] Crossfade.
    bool fading = false;
    unsigned crossfadePosition = 0, crossfadeLength = 0; // the running fade's
    unsigned fullFadeLength = 0, quickFadeLength = 1;      // 0.2 s, and 10 ms for the rest of a hurried one
    float crossfadeB0 = 0, crossfadeB1 = 0, crossfadeA1 = 0, crossfadeX1 = 0, crossfadeY1 = 0;
    bool smoothSuppressed = false; // a finished crossfade waits for "amp smooth" to read false
    std::uint32_t requestOfFade = 0;

    std::atomic<std::uint32_t> latestRequest { 0 };   // [message thread writes]
    std::atomic<std::uint32_t> finishedRequest { 0 }; // [audio thread writes]
    std::atomic<bool> crossfadeFinished { false };    // [audio thread sets, message thread clears]
};
