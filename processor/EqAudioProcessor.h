#pragma once

#include "dsp/ChorusEffect.h"
#include "dsp/CompressorStage.h"
#include "dsp/Equaliser.h"
#include "dsp/FeedbackDelay.h"
#include "dsp/ImpulseResponse.h"
#include "dsp/SchroederReverb.h"
#include "dsp/TunerPitchDetector.h"
#include "dsp/NoiseGate.h"
#include "dsp/Resampler.h"
#include "processor/EditorNotifier.h"
#include "processor/Mailbox.h"
#include "processor/ParameterIds.h"
#include "processor/PresetManager.h"
#include "processor/StateKeys.h"
#include "processor/ZelNamDsp.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

/** The host-facing processor of every deliverable: buses, the 34 parameters and
    the state tree, and the block-processing chain. Constructed, restored and
    edited on the message thread; `processBlock` runs on the audio thread. Its change
    messages (message thread) tell the editor to re-read what it shows. */
class EqAudioProcessor : public juce::AudioProcessor,
                         public juce::ChangeBroadcaster,
                         private juce::Timer
{
public:
    /** Two amplifier voices at nineteen gain steps. */
    static constexpr int numAmpModels = 38;
    static constexpr int numFactoryIrs = 18;

    /** The most frames any stage of the chain handles in one go: the mono work
        buffers hold this many, and longer host blocks are processed in slices. */
    static constexpr int maxSliceFrames = 8192;

    /** The most frames a model is handed in one call: longer runs are split, so the
        models' histories stay small at every host rate and block size. */
    static constexpr int maxModelCallFrames = 512;

    EqAudioProcessor();
    ~EqAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** [message thread] Writes factory preset `index` (1-based) into the preset folder. */
    bool installFactoryPreset (int index);

    /** [message thread] Stores the FX mode and mirrors it into "currentFxMode". */
    void setFxMode (int mode);

    //==============================================================================
    // Amplifier models [message thread unless noted].

    /** Registers the model parsers that are missing and fills the 38 model slots from the embedded models. */
    void registerModelArchitectures();
    /** Loads one embedded model ("AMP<amp>GAIN<g>_<d>_wav_nam") into a slot; a failure leaves the slot empty. */
    void loadFactoryModel (int amp, double gain, int slot);
    /** Picks the slot from "is amp 1" and "amp gain", hands it to the audio thread and asks for a
        crossfade when the gain sits on a model step. Also safe from the host's prepare or restore thread. */
    void selectAmpModel();
    /** Slot of a voice and gain: 19 x (voice - 1) + 2 x (gain - 1), truncated; -1 outside 1..38. */
    static int modelSlotFor (bool isAmp1, float gain, int numSlots = numAmpModels) noexcept;
    /** A callable that runs the holder's model on the first channel of its arguments. */
    static std::function<void (double**, double**, int)> setResamplingModelProcess (std::shared_ptr<ZelNamDsp> holder);

    std::vector<std::shared_ptr<ZelNamDsp>> ampModels;
    /** [message thread writes, editor reads] Slot of the last selection. */
    std::atomic<int> ampModelIndex { 0 };

    //==============================================================================
    // Cabinet impulse responses [message thread].

    void loadFactoryIrs();
    void loadFactoryIr (int index, double sampleRate);
    void fillFactoryIrList();
    void rebuildFactoryIrs (double sampleRate);
    void rebuildCustomIrs (double sampleRate);
    /** Loads every WAV file (".wav" in any letter case) of the folder of `path` as the custom
        set; returns the item texts (names, then "Off"), or nothing when the path names no file. */
    juce::StringArray loadCustomIrFolder (const juce::String& path);
    /** Re-establishes the impulse-response choice from the state and hands it to the audio thread. */
    void updateIrSelection();
    int indexOfCustomIrFile (const juce::String& path) const;
    static bool compareIrFileNames (const juce::File& a, const juce::File& b);
    /** Hands an impulse response to the audio thread (null: drop the active one); one without
        taps is never run, the cabinet stage is switched off instead. */
    void postImpulseResponse (std::shared_ptr<dsp::ImpulseResponse> ir);

    std::vector<std::shared_ptr<dsp::ImpulseResponse>> factoryIrs, factoryIrSources;
    std::vector<std::shared_ptr<dsp::ImpulseResponse>> customIrs, customIrSources;
    std::vector<juce::String> customIrFiles;
    juce::ComboBox factoryIrBox, customIrBox;
    juce::ComboBox* lastTouchedIrBox = &factoryIrBox;
    /** [message thread writes, audio thread reads] The cabinet stage runs only while set. */
    std::atomic<bool> irEnabled { false };

    /** [any thread] How often the impulse-response lists or boxes were touched on a thread
        other than the message thread (always 0 unless something is wrong; debug builds
        also assert). Hosts call prepareToPlay and setStateInformation on their own
        threads: the list work is sent to the message thread from there. */
    int getIrListCallsOffMessageThread() const noexcept { return irListCallsOffMessageThread.load(); }

    /** [message thread] The rate the last prepareToPlay gave (48000 before the first). */
    double getHostSampleRate() const noexcept { return hostSampleRate; }

    /** [any thread] Current meter levels in dBFS (-100 when silent), published by the audio thread. */
    float getInputLevel() const noexcept { return publishedInputLevel.load (std::memory_order_relaxed); }
    float getOutputLevel() const noexcept { return publishedOutputLevel.load (std::memory_order_relaxed); }

    //==============================================================================
    // Public members the editor works on [message thread].
    juce::AudioProcessorValueTreeState apvts;
    std::unique_ptr<Service::PresetManager> presetManager;
    std::array<juce::String, 5> quickSlotNames;
    int fxMode = 2;
    double scale = 0.75;
    int lastPresetButton = 0;
    int lastBottomButton = 0;
    bool presetVisibility = false;
    juce::String knobParameterId { ParameterIds::ampGain };
    juce::String selectedSection { "gain" };
    bool presetJustLoaded = false;
    bool editorRestoring = false;
    bool firstPresetPress = true;

    /** [message thread writes, audio thread reads] Tuner switches, set together when the tuner opens or closes. */
    std::atomic<bool> tunerEnabled { false };
    std::atomic<bool> tunerMute { false };
    /** [message thread writes, audio thread reads] A4 reference pitch of the tuner, Hz. */
    std::atomic<float> referencePitch { 440.0f };
    /** Pitch analysis of the raw input; the editor reads `tuner.getReading()` from any thread. */
    TunerPitchDetector tuner;

    /** [message thread sets, audio thread clears] A preset was loaded: fade the output in over 0.5 s. */
    std::atomic<bool> fadeInRequested { false };

private:
    using Ramp = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    /** What travels with a model to the audio thread: whether the selection asked for a
        crossfade, and the number of that request. */
    struct ModelRequest
    {
        bool crossfade = false;
        std::uint32_t request = 0;
    };
    using ModelLetter = Mailbox<ZelNamDsp, ModelRequest>::Letter;
    using IrLetter = Mailbox<dsp::ImpulseResponse>::Letter;

    /** Message-thread duties the audio thread cannot do: clearing "amp smooth" after a
        crossfade, following host automation of the model parameters, reporting resampler
        shortfalls, retiring handed-over objects. */
    void timerCallback() override;

    /** Runs box updates on the message thread (now when already there). */
    void onMessageThread (std::function<void()> fn);
    /** After a state restore: a restore is no preset load, and the editor is told. */
    void refreshEditorAfterRestore();

    /** Model stage [audio thread]. */
    void runModelStage (int numFrames) noexcept;
    void runModel (ZelNamDsp* model, ResamplingModelWrapper& resampler, double* in, double* out, int n) noexcept;
    /** Cabinet stage on the mono signal, in place [audio thread]. */
    void runCabinetStage (float* mono, int numFrames) noexcept;
    /** Delay stage with the host's tempo [audio thread]. */
    void runDelayStage (float* left, float* right, int numFrames) noexcept;
    /** Gate [audio thread]. */
    bool gateIsOn() const noexcept;
    /** The trigger's settings for the current "noise gate" and host rate; before every
        block, and before the trigger is prepared, so it starts at its real deepest
        reduction. */
    void configureGate() noexcept;

    /** Counts (and asserts) a call of the impulse-response list code off the message thread. */
    void expectMessageThread() noexcept;
    std::atomic<int> irListCallsOffMessageThread { 0 };
    /** [message thread] Re-applies a custom cabinet choice (a file item, "Off", or nothing
        for an id outside the list) to the audio thread, with or without an editor. */
    void applyCustomIrChoice (int itemId);

    /** Set while setStateInformation runs: the selection it makes leaves the restored
        "amp smooth" as saved, and the timer leaves the selection to it. */
    std::atomic<bool> restoringState { false };

    static BusesProperties makeBuses();

    /** Runs the chain on at most maxSliceFrames frames. [audio thread] */
    void processSlice (float* const* channels, int numIns, int numOuts, int numFrames) noexcept;
    static void updateMeter (Ramp& meter, std::atomic<float>& published, float levelDb, int numFrames) noexcept;
    static float rmsToDb (double sumOfSquares, int numFrames) noexcept;

    // Raw parameter values (lock-free reads on the audio thread).
    std::atomic<float>* inputGainValue = nullptr;
    std::atomic<float>* outputGainValue = nullptr;
    std::atomic<float>* noiseGateValue = nullptr;
    std::atomic<float>* ampSmoothValue = nullptr;
    std::atomic<float>* ampGainValue = nullptr;
    std::atomic<float>* isAmp1Value = nullptr;
    std::atomic<float>* irSelectionValue = nullptr;

    // Mono work buffers of the model path.
    std::array<double, maxSliceFrames> gateDetectorInput {};
    std::array<double, maxSliceFrames> modelInput {};
    std::array<double, maxSliceFrames> modelOutput {};
    std::array<double, maxSliceFrames> previousModelOutput {};
    std::vector<double> irInput;

    // Model handoff and crossfade. The letters are the audio thread's; the objects in
    // them stay owned by the mailbox until the audio thread has moved past them.
    Mailbox<ZelNamDsp, ModelRequest> pendingModel;
    const ModelLetter* activeModel = nullptr;   // [audio thread]
    const ModelLetter* previousModel = nullptr; // [audio thread]
    std::shared_ptr<ZelNamDsp> constructionModel; // first pick of the constructor, until selection runs
    ResamplingModelWrapper activeModelResampler { 48000.0 }, previousModelResampler { 48000.0 };
    ResamplingModelWrapper* activeResampler = &activeModelResampler;     // [audio thread]
    ResamplingModelWrapper* previousResampler = &previousModelResampler; // [audio thread]
    unsigned crossfadePosition = 0, crossfadeLength = 0;
    float crossfadeB0 = 0, crossfadeB1 = 0, crossfadeA1 = 0, crossfadeX1 = 0, crossfadeY1 = 0;
    bool ampSmoothSuppressed = false; // [audio thread] a finished crossfade waits for the clear
    std::uint32_t lastSeenRequest = 0; // [audio thread]
    std::atomic<std::uint32_t> latestRequest { 0 };      // [message thread writes]
    std::atomic<std::uint32_t> clearRequestFor { 0 };    // [audio thread writes]
    std::atomic<bool> ampSmoothClearPending { false };   // [audio thread sets, timer clears]
    // What the last selection saw; written by selectAmpModel (message thread or a host's
    // prepare/restore thread), compared by the timer.
    std::atomic<float> lastSelectedGain { -1.0f }, lastSelectedIsAmp1 { -1.0f };
    int modelBlockFrames = maxSliceFrames;

    /** Prepares a holder for the current rate and block size unless it already is (nothing
        to do before the first prepareToPlay); false when the model could not be prepared. Models are prepared when they can run (the active and
        previous ones in prepareToPlay, a newly selected one before it is handed over), never
        on the audio thread. [message thread, or the host's prepare/restore thread] */
    bool prepareModel (ZelNamDsp* holder);
    std::mutex modelPreparationLock;
    std::uint64_t modelPreparation = 0; // guarded by modelPreparationLock; 0 until prepareToPlay
    double modelPreparationRate = 48000.0; // guarded by modelPreparationLock
    int modelPreparationBlock = maxModelCallFrames; // guarded by modelPreparationLock

    // Cabinet handoff.
    Mailbox<dsp::ImpulseResponse> pendingIr;
    const IrLetter* activeIr = nullptr; // [audio thread]

    // Noise gate.
    dsp::noise_gate::Trigger gateTrigger;
    dsp::noise_gate::Gain gateGain;

    // Tone, dynamics and effects.
    Equaliser equaliser;
    std::unique_ptr<SchroederReverb> reverb;
    std::unique_ptr<ChorusEffect> chorus;
    std::vector<std::unique_ptr<FeedbackDelay>> delayLines;
    std::unique_ptr<CompressorStage> compressor;
    bool compressorActive = false;
    bool tunerResetDone = false;
    std::atomic<float>* eq1Value = nullptr;
    std::atomic<float>* eq2Value = nullptr;
    std::atomic<float>* compressorValue = nullptr;
    std::atomic<float>* chorusMixValue = nullptr;
    std::atomic<float>* delayMixValue = nullptr;
    std::atomic<float>* reverbValue = nullptr;
    Ramp eq1Ramp, eq2Ramp, chorusWet;
    std::vector<float> reverbReturnLeft, reverbReturnRight;
    int reverbReadIndex = 0, reverbWriteIndex = 0;
    double delayNoteBeats = 1.0;
    float delayMix = 0.0f;

    std::shared_ptr<bool> aliveToken = std::make_shared<bool> (true);

    // Gain ramps and fades [audio thread].
    Ramp inputGain { 1.0f }, outputGain { 1.0f };
    Ramp muteGain { 1.0f }, startupFade { 1.0f };
    std::array<unsigned, 2> fadeInPosition {};
    unsigned fadeInLength = 0;

    // Meters: ramps on the audio thread, the current values published for the editor.
    Ramp inputLevel, outputLevel;
    std::atomic<float> publishedInputLevel { -100.0f }, publishedOutputLevel { -100.0f };

    double hostSampleRate = 48000.0;
    const double modelSampleRate = 48000.0;
    int sliceFrames = maxSliceFrames;
    bool prepared = false;

    /** Sends the change messages; after apvts, whose parameters and tree it watches. */
    EditorNotifier editorNotifier { *this, apvts };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EqAudioProcessor)
};
