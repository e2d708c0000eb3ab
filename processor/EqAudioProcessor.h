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
#include "processor/FiniteParameterValue.h"
#include "processor/CabinetStage.h"
#include "processor/EditorNotifier.h"
#include "processor/Mailbox.h"
#include "processor/ModelStage.h"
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
    static constexpr int numAmpModels = ModelStage::numModels;
    static constexpr int numFactoryIrs = 18;

    /** The most frames any stage of the chain handles in one go: the mono work
        buffers hold this many, and longer host blocks are processed in slices. */
    static constexpr int maxSliceFrames = 8192;

    /** The most frames a model is handed in one call: longer runs are split, so the
        models' histories stay small at every host rate and block size. */
    static constexpr int maxModelCallFrames = ModelStage::maxModelCallFrames;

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
    /** The knob's selection: shows the slot of "is amp 1" and "amp gain" and asks for a crossfade
        ("amp smooth") when the gain sits on a model step. The audio thread picks the model from
        the parameters itself, at the block where they change. Also safe from the host's restore thread. */
    void selectAmpModel();
    /** Slot of a voice and gain: 19 x (voice - 1) + 2 x (gain - 1), truncated; -1 outside 1..38. */
    static int modelSlotFor (bool isAmp1, float gain, int numSlots = numAmpModels) noexcept;
    /** A callable that runs the holder's model on the first channel of its arguments. */
    static std::function<void (double**, double**, int)> setResamplingModelProcess (std::shared_ptr<ZelNamDsp> holder);

    /** The model stage: slots, converters, selection and crossfade. */
    ModelStage modelStage;
    /** The model slots (the stage's); filled at construction. */
    std::vector<std::shared_ptr<ZelNamDsp>>& ampModels = modelStage.models;
    /** [audio thread and selectAmpModel write, editor reads] Slot of the current selection. */
    std::atomic<int>& ampModelIndex = modelStage.selectedSlot;

    //==============================================================================
    // Cabinet impulse responses: the stage's lists, boxes and selection under the names
    // the editor uses [message thread].

    void rebuildFactoryIrs (double sampleRate) { cabinet.rebuildFactoryIrs (sampleRate); }
    void rebuildCustomIrs (double sampleRate) { cabinet.rebuildCustomIrs (sampleRate); }
    juce::StringArray loadCustomIrFolder (const juce::String& path) { return cabinet.loadCustomIrFolder (path); }
    void updateIrSelection() { cabinet.updateIrSelection(); }
    int indexOfCustomIrFile (const juce::String& path) const { return cabinet.indexOfCustomIrFile (path); }
    void postImpulseResponse (std::shared_ptr<dsp::ImpulseResponse> ir) { cabinet.postImpulseResponse (std::move (ir)); }
    /** [any thread] List calls off the message thread (always 0 unless something is wrong). */
    int getIrListCallsOffMessageThread() const noexcept { return cabinet.getIrListCallsOffMessageThread(); }

    /** [message thread] The rate the last prepareToPlay gave (48000 before the first). */
    double getHostSampleRate() const noexcept { return hostSampleRate; }

    /** [any thread] Current meter levels in dBFS (-100 when silent), published by the audio
        thread: the RMS of the louder input channel as the host gives it, before any
        processing, and of the first output channel. */
    float getInputLevel() const noexcept { return publishedInputLevel.load (std::memory_order_relaxed); }
    float getOutputLevel() const noexcept { return publishedOutputLevel.load (std::memory_order_relaxed); }
    /** [any thread] The largest sample magnitude since the last call, in dBFS (-100 when
        silent): of every input channel as the host gives it (the signal the input meter
        measures), and of every output channel. 0 dBFS or more means a sample reached full
        scale. The editor's clip lamps take them; each call starts watching again. */
    float takeInputPeak() noexcept { return takePeakDb (publishedInputPeak); }
    float takeOutputPeak() noexcept { return takePeakDb (publishedOutputPeak); }

    //==============================================================================
    // Public members the editor works on [message thread].
    juce::AudioProcessorValueTreeState apvts;
    /** The cabinet stage: lists, boxes, selection, handoff and convolution. Its message-thread
        work (folder reads included) reads no state tree and takes no state lock, so a host's
        save or restore never waits for it. */
    CabinetStage cabinet { apvts, maxSliceFrames, [this] (std::function<void()> fn) { onMessageThread (std::move (fn)); } };
    std::vector<std::shared_ptr<dsp::ImpulseResponse>>& factoryIrs = cabinet.factoryIrs;
    std::vector<std::shared_ptr<dsp::ImpulseResponse>>& factoryIrSources = cabinet.factoryIrSources;
    std::vector<std::shared_ptr<dsp::ImpulseResponse>>& customIrs = cabinet.customIrs;
    std::vector<std::shared_ptr<dsp::ImpulseResponse>>& customIrSources = cabinet.customIrSources;
    std::vector<juce::String>& customIrFiles = cabinet.customIrFiles;
    juce::ComboBox& factoryIrBox = cabinet.factoryIrBox;
    juce::ComboBox& customIrBox = cabinet.customIrBox;
    juce::ComboBox*& lastTouchedIrBox = cabinet.lastTouchedIrBox;
    std::atomic<bool>& irEnabled = cabinet.irEnabled;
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


    /** Message-thread duties the audio thread cannot do: clearing "amp smooth" after a
        crossfade, reporting resampler shortfalls, retiring handed-over objects. None of
        them changes what the audio thread renders. */
    void timerCallback() override;

    /** Runs box updates on the message thread (now when already there). */
    void onMessageThread (std::function<void()> fn);
    /** After a state restore: a restore is no preset load, and the editor is told. */
    void refreshEditorAfterRestore();

    /** Delay stage with the host's tempo [audio thread]. */
    void runDelayStage (float* left, float* right, int numFrames) noexcept;
    /** Gate [audio thread]. */
    bool gateIsOn() const noexcept;
    /** The trigger's settings for the current "noise gate" and host rate; before every
        block, and before the trigger is prepared, so it starts at its real deepest
        reduction. */
    void configureGate() noexcept;

    /** Set while setStateInformation runs: the selection it makes leaves the restored
        "amp smooth" as saved. */
    std::atomic<bool> restoringState { false };
    /** Held by a state restore, a state save and the message-thread work that reads or
        writes the state tree (the timer's clear of "amp smooth"), so a host's thread and
        the message thread never touch the tree at once; never held while a file is read
        (a restore reads no cabinet file: the cabinet's worker does). Recursive: on the message thread that
        work may run inside the restore. Never taken on the audio thread. */
    std::recursive_mutex stateLock;

    static BusesProperties makeBuses();

    /** Runs the chain on at most maxSliceFrames frames. [audio thread] */
    void processSlice (float* const* channels, int numIns, int numOuts, int numFrames) noexcept;
    static void updateMeter (Ramp& meter, std::atomic<float>& published, float levelDb, int numFrames) noexcept;
    static float rmsToDb (double sumOfSquares, int numFrames) noexcept;
    /** Keeps the larger of the held peak and `peak` (linear). [audio thread] */
    static void holdPeak (std::atomic<float>& held, float peak) noexcept;
    /** The held peak in dBFS (at least -100), which starts again from silence. */
    static float takePeakDb (std::atomic<float>& held) noexcept;

    // Parameter values (lock-free reads on the audio thread; a non-finite host value is ignored).
    FiniteParameterValue inputGainValue;
    FiniteParameterValue outputGainValue;
    FiniteParameterValue noiseGateValue;
    FiniteParameterValue ampSmoothValue;
    FiniteParameterValue ampGainValue;
    FiniteParameterValue isAmp1Value;
    FiniteParameterValue irSelectionValue;

    // Mono work buffers of the model path.
    std::array<double, maxSliceFrames> gateDetectorInput {};
    std::array<double, maxSliceFrames> modelInput {};
    std::array<double, maxSliceFrames> modelOutput {};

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
    FiniteParameterValue eq1Value;
    FiniteParameterValue eq2Value;
    FiniteParameterValue compressorValue;
    FiniteParameterValue chorusMixValue;
    FiniteParameterValue delayMixValue;
    FiniteParameterValue reverbValue;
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
    /** Largest sample magnitudes since the editor last took them (linear). */
    std::atomic<float> publishedInputPeak { 0.0f }, publishedOutputPeak { 0.0f };

    double hostSampleRate = 48000.0;
    int sliceFrames = maxSliceFrames;
    bool prepared = false;

    /** Sends the change messages; after apvts, whose parameters and tree it watches. */
    EditorNotifier editorNotifier { *this, apvts };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EqAudioProcessor)
};
