#pragma once

#include "processor/ParameterIds.h"
#include "processor/StateKeys.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

/** The host-facing processor of every deliverable: buses, the 34 parameters and
    the state tree, and the block-processing chain. Constructed, restored and
    edited on the message thread; `processBlock` runs on the audio thread. */
class EqAudioProcessor : public juce::AudioProcessor
{
public:
    /** The most frames any stage of the chain handles in one go: the mono work
        buffers hold this many, and longer host blocks are processed in slices. */
    static constexpr int maxSliceFrames = 8192;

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

    /** [message thread] Stores the FX mode and mirrors it into "currentFxMode". */
    void setFxMode (int mode);

    /** [any thread] Current meter levels in dBFS (-100 when silent), published by the audio thread. */
    float getInputLevel() const noexcept { return publishedInputLevel.load (std::memory_order_relaxed); }
    float getOutputLevel() const noexcept { return publishedOutputLevel.load (std::memory_order_relaxed); }

    //==============================================================================
    // Public members the editor works on [message thread].
    juce::AudioProcessorValueTreeState apvts;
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
    /** [message thread sets, audio thread clears] A preset was loaded: fade the output in over 0.5 s. */
    std::atomic<bool> fadeInRequested { false };

private:
    using Ramp = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    static BusesProperties makeBuses();

    /** Runs the chain on at most maxSliceFrames frames. [audio thread] */
    void processSlice (float* const* channels, int numIns, int numOuts, int numFrames) noexcept;
    static void updateMeter (Ramp& meter, std::atomic<float>& published, float levelDb, int numFrames) noexcept;
    static float rmsToDb (double sumOfSquares, int numFrames) noexcept;

    // Raw parameter values (lock-free reads on the audio thread).
    std::atomic<float>* inputGainValue = nullptr;
    std::atomic<float>* outputGainValue = nullptr;

    // Mono work buffers of the model path.
    std::array<double, maxSliceFrames> modelInput {};
    std::array<double, maxSliceFrames> modelOutput {};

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

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EqAudioProcessor)
};
