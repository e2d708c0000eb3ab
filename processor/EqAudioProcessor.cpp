#include "processor/EqAudioProcessor.h"

#include "dsp/WavReader.h"
#include "gui/EqAudioProcessorEditor.h"
#include "model/nam/model_file.h"
#include "model/nam/registry.h"
#include "processor/EmbeddedResources.h"
#include "processor/ModelLoader.h"
#include "processor/ParameterValues.h"
#include "processor/StoredXml.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>

namespace
{
constexpr float silentDb = -100.0f;

// Input samples are limited to +-1000 (+60 dBFS) on entry: far above any real signal,
// and low enough that the largest gains of the chain cannot overflow a float.
constexpr float maxInputMagnitude = 1000.0f;

// "input gain" is applied as 10^(dB/10): its -20..20 dB range spans x0.01..x100.
float inputGainFromDb (float db) noexcept { return std::pow (10.0f, db / 10.0f); }
float outputGainFromDb (float db) noexcept { return std::pow (10.0f, db / 20.0f); }

/** The state envelope as juce::AudioProcessor::getXmlFromBinary reads it, except that
    text which is not valid UTF-8 is refused before the XML parser sees it: the parser
    steps past the end of a broken multi-byte sequence. */
std::unique_ptr<juce::XmlElement> xmlFromStateBlob (const void* data, int size)
{
    if (data == nullptr || size <= 8)
        return nullptr;
    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != 0x21324356)
        return nullptr;
    const auto length = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (length <= 0)
        return nullptr;
    const int n = juce::jmin (length, size - 8);
    if (! isStrictUtf8 (bytes + 8, (size_t) n))
        return nullptr;
    return parseStoredXml (juce::String::fromUTF8 (bytes + 8, n));
}

bool isMonoOrStereo (const juce::AudioChannelSet& set)
{
    return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo();
}
} // namespace

juce::AudioProcessor::BusesProperties EqAudioProcessor::makeBuses()
{
    return BusesProperties()
        .withInput ("Input", juce::AudioChannelSet::stereo(), true)
        .withOutput ("Output", juce::AudioChannelSet::stereo(), true);
}

EqAudioProcessor::EqAudioProcessor()
    : juce::AudioProcessor (makeBuses()),
      apvts (*this, nullptr, StateKeys::stateType, ParameterIds::createParameterLayout())
{
    inputGainValue = apvts.getRawParameterValue (ParameterIds::inputGain);
    outputGainValue = apvts.getRawParameterValue (ParameterIds::outputGain);
    noiseGateValue = apvts.getRawParameterValue (ParameterIds::noiseGate);
    ampSmoothValue = apvts.getRawParameterValue (ParameterIds::ampSmooth);
    ampGainValue = apvts.getRawParameterValue (ParameterIds::ampGain);
    isAmp1Value = apvts.getRawParameterValue (ParameterIds::isAmp1);
    irSelectionValue = apvts.getRawParameterValue (ParameterIds::irSelection);
    eq1Value = apvts.getRawParameterValue (ParameterIds::eq1);
    eq2Value = apvts.getRawParameterValue (ParameterIds::eq2);
    compressorValue = apvts.getRawParameterValue (ParameterIds::compressor);
    chorusMixValue = apvts.getRawParameterValue (ParameterIds::chorusMix);
    delayMixValue = apvts.getRawParameterValue (ParameterIds::delayMix);
    reverbValue = apvts.getRawParameterValue (ParameterIds::reverb);

    for (size_t i = 0; i < quickSlotNames.size(); ++i)
        quickSlotNames[i] = (int) i < Service::FactoryPresetNames.size() ? Service::FactoryPresetNames[(int) i] : juce::String();

    auto state = apvts.state;
    state.setProperty (StateKeys::presetName, juce::String(), nullptr);
    state.setProperty (StateKeys::version, StateKeys::versionText, nullptr);
    state.setProperty (StateKeys::presetPath, juce::String(), nullptr);
    if (! state.hasProperty (StateKeys::currentFxMode))
        state.setProperty (StateKeys::currentFxMode, 2, nullptr);
    presetManager = std::make_unique<Service::PresetManager> (apvts);
    compressor = std::make_unique<CompressorStage>();
    reverb = SchroederReverb::create (1.0f, 0.0f, 0.55f, 0.9f);

    registerModelArchitectures();
    loadFactoryIrs();

    // First pick, before the real selection below: the slot of the raw gain alone.
    {
        const int i = (int) ((ampGainValue->load() - 1.0f) * 2.0f);
        if (i >= 0 && i < (int) ampModels.size() && ampModels[(size_t) i] != nullptr)
            constructionModel = ampModels[(size_t) i];
        else if (! ampModels.empty() && ampModels[0] != nullptr)
            constructionModel = ampModels[0];
        if (constructionModel != nullptr)
            pendingModel.post (constructionModel);
    }

    irInput.assign ((size_t) maxSliceFrames, 0.0);
    gateTrigger.addListener (&gateGain);
    configureGate();
    gateTrigger.prepare (1, (size_t) maxSliceFrames);
    gateGain.prepare (1, (size_t) maxSliceFrames);

    customIrBox.setTextWhenNothingSelected ("Custom IRs");
    factoryIrBox.setTextWhenNothingSelected ("Factory IRs");
    fillFactoryIrList();

    // Every instance rewrites the factory presets and starts with the first of them.
    for (int i = 1; i <= Service::FactoryPresetNames.size(); ++i)
        installFactoryPreset (i);
    presetManager->loadPreset (Service::FactoryPresetNames.isEmpty() ? juce::String() : Service::FactoryPresetNames[0]);

    state = apvts.state;
    state.setProperty (StateKeys::version, StateKeys::versionText, nullptr);
    state.setProperty (StateKeys::presetPath, juce::String(), nullptr);
    if (state.hasProperty (StateKeys::currentFxMode))
    {
        fxMode = (int) state.getProperty (StateKeys::currentFxMode);
        if (fxMode == 3)
            setFxMode (2);
    }

    selectAmpModel();
    updateIrSelection();

    reverbReturnLeft.assign ((size_t) maxSliceFrames, 0.0f);
    reverbReturnRight.assign ((size_t) maxSliceFrames, 0.0f);
    reverbReadIndex = 0;

    // Two delay lines always exist, whatever the layout: mono hosts may switch to stereo.
    delayLines.clear();
    for (int k = 0; k < 2; ++k)
        delayLines.push_back (std::make_unique<FeedbackDelay> (48000.0));

    updateIrSelection();

    startTimerHz (30);
}

EqAudioProcessor::~EqAudioProcessor()
{
    stopTimer();
    aliveToken.reset();
}

//==============================================================================
const juce::String EqAudioProcessor::getName() const { return "Zel Trune"; }
double EqAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool EqAudioProcessor::acceptsMidi() const { return false; }
bool EqAudioProcessor::producesMidi() const { return false; }
bool EqAudioProcessor::isMidiEffect() const { return false; }
int EqAudioProcessor::getNumPrograms() { return 1; }
int EqAudioProcessor::getCurrentProgram() { return 0; }
void EqAudioProcessor::setCurrentProgram (int) {}
const juce::String EqAudioProcessor::getProgramName (int) { return {}; }
void EqAudioProcessor::changeProgramName (int, const juce::String&) {}
void EqAudioProcessor::releaseResources() {}
bool EqAudioProcessor::hasEditor() const { return true; }

bool EqAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto& in = layouts.getMainInputChannelSet();
    const auto& out = layouts.getMainOutputChannelSet();
    if (! isMonoOrStereo (in) || ! isMonoOrStereo (out))
        return false;
    return ! (in == juce::AudioChannelSet::stereo() && out == juce::AudioChannelSet::mono());
}

juce::AudioProcessorEditor* EqAudioProcessor::createEditor()
{
    if (wrapperType == wrapperType_Standalone && juce::TopLevelWindow::getNumTopLevelWindows() == 1)
        if (auto* window = juce::TopLevelWindow::getTopLevelWindow (0))
            window->setUsingNativeTitleBar (true);

    return new EqAudioProcessorEditor (*this, apvts);
}

void EqAudioProcessor::refreshEditorAfterRestore()
{
    // The editor keeps a loaded preset's name in its caption until the knob moves; a host
    // restore loads no preset, so the caption names the restored section again.
    onMessageThread ([this]
    {
        presetJustLoaded = false;
        editorNotifier.request();
    });
}

bool EqAudioProcessor::installFactoryPreset (int index)
{
    int size = 0;
    const char* data = EmbeddedResources::lookupResource (Service::factoryPresetResourceName (index).toRawUTF8(), size);
    return Service::installFactoryPreset (*presetManager, index, data, size);
}

void EqAudioProcessor::setFxMode (int mode)
{
    fxMode = mode;
    apvts.state.setProperty (StateKeys::currentFxMode, mode, nullptr);
}

//==============================================================================
void EqAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // A host may announce a nonsense rate; keep the previous preparation rather than
    // deriving ramps and filters from it.
    if (! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        return;

    const auto fs = sampleRate;
    sliceFrames = maximumExpectedSamplesPerBlock > 0 ? juce::jmin (maximumExpectedSamplesPerBlock, maxSliceFrames)
                                                     : maxSliceFrames;

    equaliser.prepare (fs);
    if (compressor != nullptr)
        compressor->prepare (fs, juce::jmax (1, getTotalNumOutputChannels()));

    // Gain ramps start at the parameters' current values, so playback never opens
    // with a ramp from a stale gain.
    const int rampSteps = (int) std::floor (0.2 * fs);
    inputGain.reset (rampSteps);
    inputGain.setCurrentAndTargetValue (inputGainFromDb (inputGainValue->load()));
    outputGain.reset (rampSteps);
    outputGain.setCurrentAndTargetValue (outputGainFromDb (outputGainValue->load()));

    eq1Ramp.reset (rampSteps);
    eq1Ramp.setCurrentAndTargetValue (eq1Value->load());
    eq2Ramp.reset (rampSteps);
    eq2Ramp.setCurrentAndTargetValue (eq2Value->load());
    chorusWet.reset (rampSteps);
    chorusWet.setCurrentAndTargetValue (0.0f);

    fadeInLength = (unsigned) (0.5 * fs);
    fadeInPosition = {};

    for (auto* meter : { &inputLevel, &outputLevel })
    {
        meter->reset ((int) std::floor (0.5 * fs));
        meter->setCurrentAndTargetValue (silentDb);
    }
    publishedInputLevel.store (silentDb);
    publishedOutputLevel.store (silentDb);

    // Model crossfade: 0.2 s, starting fully low-passed at 3 kHz.
    crossfadeLength = (unsigned) (0.2 * fs);
    crossfadePosition = 0;
    {
        const auto a = (float) std::tan (juce::MathConstants<double>::pi * juce::jmin (3000.0, 0.45 * fs) / fs);
        crossfadeB0 = crossfadeB1 = a / (a + 1.0f);
        crossfadeA1 = (a - 1.0f) / (a + 1.0f);
        crossfadeX1 = crossfadeY1 = 0.0f;
    }

    reverbWriteIndex = reverbWriteOffsetFor (fs);
    reverbReadIndex = 0;
    std::fill (reverbReturnLeft.begin(), reverbReturnLeft.end(), 0.0f);
    std::fill (reverbReturnRight.begin(), reverbReturnRight.end(), 0.0f);

    hostSampleRate = fs;
    modelBlockFrames = sliceFrames;
    if (fs != modelSampleRate)
    {
        for (auto* r : { &activeModelResampler, &previousModelResampler })
        {
            try
            {
                r->prepare (fs);
            }
            catch (const std::exception&)
            {
                // Priming cannot fail for a valid rate; if it did, the resampler outputs
                // silence rather than letting the exception reach the host.
            }
        }
        modelBlockFrames = juce::jmax (sliceFrames, activeModelResampler.getMaxModelBlock());
    }

    // Models get at most maxModelCallFrames frames per call, whatever the chain or the
    // resampler hands them. Only the models that can run are prepared now: those the
    // audio thread holds or will take next, and (in selectAmpModel) the selected one.
    // Every other model is prepared when it is selected, before it is handed over.
    {
        const std::lock_guard<std::mutex> lock (modelPreparationLock);
        ++modelPreparation;
        modelPreparationRate = fs;
        modelPreparationBlock = juce::jmin (modelBlockFrames, maxModelCallFrames);
    }
    for (const auto* letter : { activeModel, previousModel })
        if (letter != nullptr)
            prepareModel (letter->get());
    prepareModel (pendingModel.pendingObject().get());
    selectAmpModel();

    // The impulse-response lists and boxes belong to the message thread; a host may
    // prepare on another one.
    onMessageThread ([this, fs]
    {
        rebuildFactoryIrs (fs);
        rebuildCustomIrs (fs);
        updateIrSelection();
    });

    // The gate starts closed at the deepest reduction of its real settings.
    configureGate();
    gateTrigger.prepare (1, (size_t) maxSliceFrames);
    gateGain.prepare (1, (size_t) maxSliceFrames);
    gateTrigger.reset();

    tuner.prepare (fs, sliceFrames);
    tuner.reset();

    muteGain.reset ((int) std::floor (0.03 * fs));
    muteGain.setCurrentAndTargetValue (tunerMute.load() ? 0.0f : 1.0f);

    if (juce::JUCEApplicationBase::isStandaloneApp())
    {
        startupFade.reset ((int) std::floor (0.3 * fs));
        startupFade.setCurrentAndTargetValue (0.0f);
        startupFade.setTargetValue (1.0f);
    }
    else
    {
        startupFade.setCurrentAndTargetValue (1.0f);
    }

    if (chorus == nullptr)
    {
        chorus = std::make_unique<ChorusEffect>();
        chorus->setAmount (0.25f);
    }
    chorus->prepare (fs);
    for (auto& line : delayLines)
        line->prepare (fs);

    prepared = true;
}

//==============================================================================
void EqAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int numFrames = buffer.getNumSamples();
    const int numChannels = juce::jmin (buffer.getNumChannels(), 2);
    if (numFrames <= 0 || numChannels <= 0)
        return;

    const int numIns = juce::jlimit (1, numChannels, getTotalNumInputChannels());
    const int numOuts = juce::jlimit (1, numChannels, getTotalNumOutputChannels());

    for (int c = numIns; c < buffer.getNumChannels(); ++c)
        buffer.clear (c, 0, numFrames);

    if (! prepared)
    {
        buffer.clear();
        return;
    }

    auto* const* channels = buffer.getArrayOfWritePointers();
    for (int start = 0; start < numFrames; start += sliceFrames)
    {
        const int frames = juce::jmin (sliceFrames, numFrames - start);
        float* slice[2] = { channels[0] + start, numChannels > 1 ? channels[1] + start : nullptr };
        processSlice (slice, numIns, numOuts, frames);
    }
}

void EqAudioProcessor::processSlice (float* const* ch, int numIns, int numOuts, int n) noexcept
{
    // Entry: a NaN or infinity from upstream becomes silence and a huge sample is
    // limited, once here, so nothing can overflow or poison a stage further down.
    for (int c = 0; c < numIns; ++c)
        for (int i = 0; i < n; ++i)
        {
            const float x = ch[c][i];
            ch[c][i] = std::isfinite (x) ? juce::jlimit (-maxInputMagnitude, maxInputMagnitude, x) : 0.0f;
        }

    // The tuner analyses the raw input; it never changes the audio.
    {
        const juce::AudioBuffer<float> raw (ch, numIns, n);
        tuner.processHook (tunerEnabled.load (std::memory_order_relaxed), tunerResetDone,
                           referencePitch.load (std::memory_order_relaxed), raw);
    }

    // Input gain.
    inputGain.setTargetValue (inputGainFromDb (inputGainValue->load (std::memory_order_relaxed)));
    for (int i = 0; i < n; ++i)
    {
        const float g = inputGain.getNextValue();
        for (int c = 0; c < numIns; ++c)
            ch[c][i] *= g;
    }

    // Gate detection on the clean input.
    const bool gateOn = gateIsOn();
    if (gateOn)
    {
        for (int i = 0; i < n; ++i)
            gateDetectorInput[(size_t) i] = numIns < 2 ? (double) ch[0][i] : 0.5 * ((double) ch[0][i] + (double) ch[1][i]);
        configureGate();
        double* detector = gateDetectorInput.data();
        gateTrigger.process (&detector, 1, (size_t) n);
    }

    if (compressor != nullptr)
    {
        juce::AudioBuffer<float> input (ch, numIns, n);
        compressor->processStage (compressorValue->load (std::memory_order_relaxed), compressorActive, input);
    }

    // Mono model input and the input meter.
    double sumSquares = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double x = numIns < 2 ? (double) ch[0][i] : 0.5 * ((double) ch[0][i] + (double) ch[1][i]);
        modelInput[(size_t) i] = x;
        sumSquares += x * x;
    }
    updateMeter (inputLevel, publishedInputLevel, rmsToDb (sumSquares, n), n);

    runModelStage (n);

    // Gate gain on the amplified signal.
    const double* modelResult = modelOutput.data();
    if (gateOn)
    {
        double* gateIn = modelOutput.data();
        modelResult = gateGain.process (&gateIn, 1, (size_t) n)[0];
    }
    for (int i = 0; i < n; ++i)
        ch[0][i] = (float) modelResult[i];

    // Tone controls, then the cabinet, then the fixed voicing, all still mono: they run on the
    // first output only, which then goes to every output (the chorus makes it stereo).
    eq1Ramp.setTargetValue (eq1Value->load (std::memory_order_relaxed));
    eq2Ramp.setTargetValue (eq2Value->load (std::memory_order_relaxed));
    equaliser.processToneControls (ch, 1, n, eq1Ramp, eq2Ramp);

    runCabinetStage (ch[0], n);

    equaliser.processVoicing (ch, 1, n);

    for (int c = 1; c < numOuts; ++c)
        std::copy (ch[0], ch[0] + n, ch[c]);

    float* const right = numOuts > 1 ? ch[1] : nullptr;
    if (chorus != nullptr)
        chorus->processStage (chorusMixValue->load (std::memory_order_relaxed), chorusWet, ch[0], right, n);

    runDelayStage (ch[0], right, n);

    if (reverb != nullptr)
        processReverbStage (*reverb, reverbValue->load (std::memory_order_relaxed), ch[0], right, n, numOuts,
                            reverbReturnLeft.data(), reverbReturnRight.data(), reverbReadIndex, reverbWriteIndex);

    // Output gain.
    outputGain.setTargetValue (outputGainFromDb (outputGainValue->load (std::memory_order_relaxed)));
    for (int i = 0; i < n; ++i)
    {
        const float g = outputGain.getNextValue();
        for (int c = 0; c < numOuts; ++c)
            ch[c][i] *= g;
    }

    // Fade-in after a preset load: both channels advance together, so the request
    // is read once and cleared once the fade has run its full length.
    if (fadeInRequested.load (std::memory_order_acquire) && fadeInLength > 0)
    {
        bool finished = false;
        for (int c = 0; c < numOuts; ++c)
        {
            auto& pos = fadeInPosition[(size_t) c];
            for (int i = 0; i < n; ++i)
            {
                if (pos >= fadeInLength)
                {
                    pos = 0;
                    finished = true;
                    break;
                }
                ch[c][i] *= (float) pos / (float) fadeInLength;
                ++pos;
            }
            if (pos >= fadeInLength)
            {
                pos = 0;
                finished = true;
            }
        }
        if (finished)
        {
            fadeInPosition = {};
            fadeInRequested.store (false, std::memory_order_release);
        }
    }

    // Tuner mute: a 30 ms ramp to silence while the tuner is open.
    muteGain.setTargetValue (tunerMute.load (std::memory_order_relaxed) ? 0.0f : 1.0f);
    for (int i = 0; i < n; ++i)
    {
        const float g = muteGain.getNextValue();
        for (int c = 0; c < numOuts; ++c)
            ch[c][i] *= g;
    }

    // Start-up fade of the standalone program.
    if (startupFade.isSmoothing())
    {
        for (int i = 0; i < n; ++i)
        {
            const float g = startupFade.getNextValue();
            for (int c = 0; c < numOuts; ++c)
                ch[c][i] *= g;
        }
    }

    // Output meter: channel 0.
    double outSquares = 0.0;
    for (int i = 0; i < n; ++i)
        outSquares += (double) ch[0][i] * (double) ch[0][i];
    updateMeter (outputLevel, publishedOutputLevel, rmsToDb (outSquares, n), n);
}

float EqAudioProcessor::rmsToDb (double sumOfSquares, int numFrames) noexcept
{
    if (numFrames <= 0)
        return silentDb;
    const double rms = std::sqrt (sumOfSquares / numFrames);
    if (! (rms > 0.0))
        return silentDb;
    return juce::jmax (silentDb, (float) (20.0 * std::log10 (rms)));
}

void EqAudioProcessor::updateMeter (Ramp& meter, std::atomic<float>& published, float levelDb, int numFrames) noexcept
{
    // The meter jumps up at once and falls linearly, reaching a lower level after 0.5 s.
    meter.skip (numFrames);
    if (levelDb < meter.getCurrentValue())
        meter.setTargetValue (levelDb);
    else
        meter.setCurrentAndTargetValue (levelDb);
    published.store (meter.getCurrentValue(), std::memory_order_relaxed);
}

//==============================================================================
void EqAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // copyState flushes the parameters into the tree first, so a value the host has
    // just set is never saved stale.
    // The parameters' own values go in, not the tree's rounded copies of them.
    auto state = apvts.copyState();
    ParameterValues::writeExactValues (state, apvts);
    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void EqAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto xml = xmlFromStateBlob (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (StateKeys::stateType))
        return;

    // Stored values reach the parameters only finite and inside their ranges, and
    // then exactly as stored.
    auto restored = juce::ValueTree::fromXml (*xml);
    ParameterValues::sanitise (restored, apvts);
    const auto storedValues = restored.createCopy();
    restoringState = true;
    apvts.replaceState (restored);
    ParameterValues::applyExactValues (apvts, storedValues);
    auto state = apvts.state;

    fxMode = state.hasProperty (StateKeys::currentFxMode) ? (int) state.getProperty (StateKeys::currentFxMode) : 2;
    if (fxMode == 3)
    {
        fxMode = 2;
        state.setProperty (StateKeys::currentFxMode, 2, nullptr);
    }

    lastPresetButton = (int) state.getProperty (StateKeys::lastPresetButton, 0);
    state.setProperty (StateKeys::lastPresetButton, lastPresetButton, nullptr);
    lastBottomButton = (int) state.getProperty (StateKeys::lastBottomButton, 0);
    state.setProperty (StateKeys::lastBottomButton, lastBottomButton, nullptr);
    presetVisibility = (bool) state.getProperty (StateKeys::presetVisibility, false);

    // Quick-slot names of an earlier factory set, and names of presets that no longer
    // exist, are replaced by the current factory names.
    static const char* const oldSlotNames[] = { "The Rocker", "Capt. Crunch", "Eh-I-See!", "Soaring Lead", "Cleaning Up" };
    for (int slot = 1; slot <= 5; ++slot)
        if (state.getProperty (StateKeys::quickSlotKey (slot)).toString() == oldSlotNames[slot - 1])
            state.setProperty (StateKeys::quickSlotKey (slot), quickSlotNames[(size_t) slot - 1], nullptr);

    // Factory presets always exist: the folder is read only for a slot naming another one.
    juce::StringArray allPresets = Service::FactoryPresetNames;
    for (int slot = 1; slot <= 5; ++slot)
    {
        const auto* key = StateKeys::quickSlotKey (slot);
        if (state.hasProperty (key) && ! allPresets.contains (state.getProperty (key).toString()))
        {
            allPresets = presetManager->listAllPresets();
            break;
        }
    }
    for (int slot = 1; slot <= 5; ++slot)
    {
        const auto* key = StateKeys::quickSlotKey (slot);
        if (state.hasProperty (key) && ! allPresets.contains (state.getProperty (key).toString()))
            state.setProperty (key, slot - 1 < Service::FactoryPresetNames.size() ? Service::FactoryPresetNames[slot - 1] : juce::String(),
                               nullptr);
    }

    for (int slot = 1; slot <= 5; ++slot)
        if (state.hasProperty (StateKeys::quickSlotKey (slot)))
            quickSlotNames[(size_t) slot - 1] = state.getProperty (StateKeys::quickSlotKey (slot)).toString();

    if (! state.hasProperty (StateKeys::size))
    {
        state.setProperty (StateKeys::size, 0.75, nullptr);
    }
    else
    {
        const double stored = ParameterValues::storedNumber (state.getProperty (StateKeys::size));
        scale = stored > 0.875 ? 1.0 : (stored > 0.625 ? 0.75 : 0.5);
    }

    selectAmpModel();
    restoringState = false;

    onMessageThread ([this]
    {
        if (hostSampleRate > 0.0)
            rebuildFactoryIrs (hostSampleRate);
        updateIrSelection();
    });
    refreshEditorAfterRestore();
}

//==============================================================================
// Amplifier models

void EqAudioProcessor::registerModelArchitectures()
{
    // The engine registers its architectures at program start; anything missing here
    // would make every embedded model fail to load, so say so loudly in development.
    auto& registry = nam::ConfigParserRegistry::instance();
    for (const char* name : { "WaveNet", "SlimmableContainer", "ConvNet", "LSTM", "Linear" })
    {
        jassert (registry.has_parser (name));
        juce::ignoreUnused (name);
    }
    juce::ignoreUnused (registry);

    ampModels.resize ((size_t) numAmpModels);
    int slot = 0;
    for (int amp = 1; amp <= 2; ++amp)
        for (int step = 0; step < 19; ++step)
            loadFactoryModel (amp, 1.0 + 0.5 * step, slot++);
}

void EqAudioProcessor::loadFactoryModel (int amp, double gain, int slot)
{
    if (slot < 0 || slot >= (int) ampModels.size())
        return;

    const auto gainText = juce::String (gain, 1).replaceCharacter ('.', '_');
    const auto name = "AMP" + juce::String (amp) + "GAIN" + gainText + "_wav_nam";

    int size = 0;
    const char* data = EmbeddedResources::lookupResource (name.toRawUTF8(), size);
    if (data == nullptr || size <= 0)
        return;

    auto model = ModelLoader::loadModelText (data, (size_t) size);
    ampModels[(size_t) slot] = model != nullptr ? std::make_shared<ZelNamDsp> (std::move (model)) : nullptr;
}

int EqAudioProcessor::modelSlotFor (bool isAmp1, float gain, int numSlots) noexcept
{
    // Checked before the conversion: a float outside int's range (or NaN) must never reach it.
    if (! (gain >= 1.0f && gain <= 10.0f))
        return -1;
    const int base = isAmp1 ? 0 : numSlots / 2;
    return base + (int) ((gain - 1.0f) * 2.0f);
}

void EqAudioProcessor::selectAmpModel()
{
    const bool isAmp1 = isAmp1Value->load() > 0.5f;
    const float g = ampGainValue->load();
    const float f = g - std::floor (g);

    lastSelectedGain = g;
    lastSelectedIsAmp1 = isAmp1 ? 1.0f : 0.0f;
    ampModelIndex.exchange (modelSlotFor (isAmp1, g, (int) ampModels.size()));

    ModelRequest request;
    if (f == 0.0f || f == 0.5f)
    {
        // The crossfade request: the parameter is set (host and tree follow), and the
        // request travels with the model so the audio thread never misses it.
        request.crossfade = true;
        request.request = ++latestRequest;
        // A restored state keeps the "amp smooth" it was saved with.
        if (! restoringState.load())
            if (auto* smooth = apvts.getParameter (ParameterIds::ampSmooth))
                smooth->setValueNotifyingHost (1.0f);
    }

    const int i = ampModelIndex.load();
    if (i >= 0 && i < (int) ampModels.size() && ampModels[(size_t) i] != nullptr)
    {
        // A model that cannot be prepared is never handed over: the chain keeps its model.
        if (prepareModel (ampModels[(size_t) i].get()))
            pendingModel.post (ampModels[(size_t) i], request);
    }
}

bool EqAudioProcessor::prepareModel (ZelNamDsp* holder)
{
    if (holder == nullptr)
        return false;
    const std::lock_guard<std::mutex> lock (modelPreparationLock);
    if (modelPreparation == 0 || holder->preparation == modelPreparation)
        return true;
    try
    {
        holder->prepare (modelPreparationRate, modelPreparationBlock);
    }
    catch (const std::exception&)
    {
        return false; // out of memory: nothing reaches the host
    }
    holder->preparation = modelPreparation;
    return true;
}

std::function<void (double**, double**, int)> EqAudioProcessor::setResamplingModelProcess (std::shared_ptr<ZelNamDsp> holder)
{
    return [holder] (double** in, double** out, int n)
    {
        if (holder != nullptr)
            holder->process (in[0], out[0], n);
    };
}

void EqAudioProcessor::runModel (ZelNamDsp* model, ResamplingModelWrapper& resampler, double* in, double* out,
                                 int n) noexcept
{
    if (hostSampleRate == modelSampleRate)
    {
        model->process (in, out, n);
        return;
    }
    // The call captures a raw pointer: the holder is kept alive by the model slots and
    // the mailbox, so nothing is counted, copied or freed here.
    resampler.process (&in, &out, n, [model] (double** i, double** o, int k) { model->process (i[0], o[0], k); });
}

void EqAudioProcessor::runModelStage (int n) noexcept
{
    if (const auto* letter = pendingModel.take())
    {
        if (activeModel == nullptr || letter->get() != activeModel->get())
        {
            if (activeModel != nullptr && activeModel->get() != nullptr)
            {
                previousModel = activeModel;
                std::swap (activeResampler, previousResampler); // the outgoing model keeps its converter state
            }
            crossfadePosition = 0;
            crossfadeX1 = crossfadeY1 = 0.0f;
        }
        activeModel = letter;
        if (letter->extra.crossfade)
        {
            lastSeenRequest = letter->extra.request;
            ampSmoothSuppressed = false; // a newer request than the one being cleared
        }
        pendingModel.hold (activeModel, previousModel);
    }

    auto* model = activeModel != nullptr ? activeModel->get() : nullptr;
    if (model == nullptr)
    {
        std::copy (modelInput.begin(), modelInput.begin() + n, modelOutput.begin());
        return;
    }

    runModel (model, *activeResampler, modelInput.data(), modelOutput.data(), n);

    const bool smoothParam = ampSmoothValue->load (std::memory_order_relaxed) > 0.5f;
    if (! smoothParam)
        ampSmoothSuppressed = false; // the clear has landed
    if (! smoothParam || ampSmoothSuppressed)
        return;

    auto finishCrossfade = [this]
    {
        crossfadeX1 = crossfadeY1 = 0.0f;
        crossfadePosition = 0;
        previousModel = activeModel;
        pendingModel.hold (activeModel, previousModel);
        ampSmoothSuppressed = true;
        clearRequestFor.store (lastSeenRequest, std::memory_order_relaxed);
        ampSmoothClearPending.store (true, std::memory_order_release);
    };

    auto* previous = previousModel != nullptr ? previousModel->get() : nullptr;
    if (previous == nullptr || previous == model || crossfadeLength == 0)
    {
        finishCrossfade();
        return;
    }

    runModel (previous, *previousResampler, modelInput.data(), previousModelOutput.data(), n);

    for (int i = 0; i < n; ++i)
    {
        const float t = (float) crossfadePosition / (float) crossfadeLength;
        const auto x = (float) ((1.0 - t) * previousModelOutput[(size_t) i] + t * modelOutput[(size_t) i]);
        const float y = crossfadeB0 * x + crossfadeB1 * crossfadeX1 - crossfadeA1 * crossfadeY1;
        crossfadeX1 = x;
        crossfadeY1 = y;
        modelOutput[(size_t) i] = (1.0f - t) * y + t * x;

        if (++crossfadePosition >= crossfadeLength)
        {
            finishCrossfade();
            break; // the rest of the block keeps the plain current output
        }
    }
}

//==============================================================================
// Message-thread duties

void EqAudioProcessor::timerCallback()
{
    // Clear "amp smooth" once the audio thread has finished a crossfade, unless a newer
    // request has been made since: that one must not be lost.
    if (ampSmoothClearPending.exchange (false, std::memory_order_acq_rel))
        if (clearRequestFor.load (std::memory_order_relaxed) == latestRequest.load())
            if (auto* smooth = apvts.getParameter (ParameterIds::ampSmooth))
                if (smooth->getValue() > 0.5f)
                    smooth->setValueNotifyingHost (0.0f);

    // Host automation of the model parameters selects the model just as the knob does.
    const float g = ampGainValue->load();
    const float a = isAmp1Value->load() > 0.5f ? 1.0f : 0.0f;
    if (! restoringState.load() && (g != lastSelectedGain.load() || a != lastSelectedIsAmp1.load()))
        selectAmpModel();

    for (auto* resampler : { &activeModelResampler, &previousModelResampler })
    {
        const auto report = resampler->takeShortfallReport();
        if (report.blocks > 0)
            std::cerr << ResamplingModelWrapper::shortfallMessage (report.lastProduced, report.lastExpected)
                      << std::endl;
    }

    pendingModel.collect();
    pendingIr.collect();
}

void EqAudioProcessor::onMessageThread (std::function<void()> fn)
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || mm->isThisTheMessageThread())
    {
        fn();
        return;
    }
    std::weak_ptr<bool> alive = aliveToken;
    juce::MessageManager::callAsync ([alive, fn = std::move (fn)]
    {
        if (alive.lock() != nullptr)
            fn();
    });
}

//==============================================================================
// Cabinet impulse responses

void EqAudioProcessor::loadFactoryIrs()
{
    factoryIrs.assign ((size_t) numFactoryIrs, nullptr);
    factoryIrSources.assign ((size_t) numFactoryIrs, nullptr);
    for (int i = 1; i <= numFactoryIrs; ++i)
        loadFactoryIr (i, 48000.0);
}

void EqAudioProcessor::loadFactoryIr (int index, double sampleRate)
{
    if (index < 1 || index > (int) factoryIrs.size())
        return;

    int size = 0;
    const auto name = "Zel_" + juce::String (index) + "_bin";
    const char* data = EmbeddedResources::lookupResource (name.toRawUTF8(), size);
    if (data == nullptr || size <= 8)
        return;

    // An 8-byte rate header, then little-endian floats; every factory response is 48 kHz.
    IrData ir;
    ir.mRawAudioSampleRate = 48000.0;
    ir.mRawAudio.resize ((size_t) (size - 8) / 4);
    std::memcpy (ir.mRawAudio.data(), data + 8, ir.mRawAudio.size() * sizeof (float));

    factoryIrs[(size_t) index - 1] = std::make_shared<dsp::ImpulseResponse> (ir, sampleRate, (size_t) maxSliceFrames);
    factoryIrSources[(size_t) index - 1] = std::make_shared<dsp::ImpulseResponse> (ir, sampleRate, 0);
}

void EqAudioProcessor::expectMessageThread() noexcept
{
    // Without a message manager there is no other thread to race with (a command-line tool).
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    const bool ok = mm == nullptr || mm->isThisTheMessageThread();
    jassert (ok);
    if (! ok)
        irListCallsOffMessageThread.fetch_add (1);
}

void EqAudioProcessor::fillFactoryIrList()
{
    expectMessageThread();
    factoryIrBox.clear (juce::dontSendNotification);
    for (int i = 1; i <= numFactoryIrs; ++i)
        factoryIrBox.addItem ("Zel " + juce::String (i), i);
    factoryIrBox.addItem ("Off", numFactoryIrs + 1);
}

void EqAudioProcessor::rebuildFactoryIrs (double sampleRate)
{
    expectMessageThread();
    if (! (sampleRate > 0.0) || factoryIrs.empty() || factoryIrSources.empty())
        return;
    const size_t n = std::min ({ (size_t) numFactoryIrs, factoryIrs.size(), factoryIrSources.size() });
    for (size_t i = 0; i < n; ++i)
    {
        // One already built for this rate and block size would come out the same: every
        // state restore asks, and building eighteen responses is not free.
        const auto& built = factoryIrs[i];
        if (built != nullptr && built->getSampleRate() == sampleRate && built->getNumOutputFrames() == (size_t) sliceFrames)
            continue;
        if (factoryIrSources[i] != nullptr)
            factoryIrs[i] = std::make_shared<dsp::ImpulseResponse> (factoryIrSources[i]->get_data(), sampleRate,
                                                                    (size_t) sliceFrames);
    }
}

void EqAudioProcessor::rebuildCustomIrs (double sampleRate)
{
    expectMessageThread();
    if (! (sampleRate > 0.0))
        return;
    const size_t n = std::min (customIrs.size(), customIrSources.size());
    for (size_t i = 0; i < n; ++i)
        if (customIrSources[i] != nullptr)
            customIrs[i] = std::make_shared<dsp::ImpulseResponse> (customIrSources[i]->get_data(), sampleRate,
                                                                   (size_t) sliceFrames);
}

namespace
{
juce::String irNameOf (const juce::File& f)
{
    // The file name up to its last "." (a leading dot does not start an extension).
    const auto name = f.getFileName();
    const int dot = name.lastIndexOfChar ('.');
    return dot > 0 ? name.substring (0, dot) : name;
}

/** A path from a saved state may come from another system; only an absolute path
    names a file here. */
juce::File fileFromStatePath (const juce::String& path)
{
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}
} // namespace

bool EqAudioProcessor::compareIrFileNames (const juce::File& a, const juce::File& b)
{
    return irNameOf (a).toUpperCase().compare (irNameOf (b).toUpperCase()) < 0;
}

void EqAudioProcessor::postImpulseResponse (std::shared_ptr<dsp::ImpulseResponse> ir)
{
    if (ir != nullptr && ! ir->hasTaps())
    {
        irEnabled.exchange (false); // a refused file is never run
        return;
    }
    pendingIr.post (std::move (ir));
}

juce::StringArray EqAudioProcessor::loadCustomIrFolder (const juce::String& path)
{
    expectMessageThread();
    const auto picked = fileFromStatePath (path);
    if (path.isEmpty() || picked == juce::File() || picked.isDirectory() || ! picked.exists())
    {
        pendingIr.post (nullptr); // drop whatever plays
        return {};
    }

    const auto folder = picked.getParentDirectory();
    if (! folder.isDirectory())
        return {};

    juce::Array<juce::File> files;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
        if (entry.getFile().getFileExtension().equalsIgnoreCase (".wav"))
            files.add (entry.getFile());
    if (files.isEmpty())
        return {};

    std::sort (files.begin(), files.end(), compareIrFileNames);

    const auto n = (size_t) files.size();
    customIrs.assign (n, nullptr);
    customIrSources.assign (n, nullptr);
    customIrFiles.assign (n, {});
    customIrBox.clear (juce::dontSendNotification);

    juce::StringArray items;
    for (size_t k = 0; k < n; ++k)
    {
        const auto& file = files.getReference ((int) k);
        const int id = (int) k + 1;
        const auto name = irNameOf (file);
        if (name.isNotEmpty())
            customIrBox.addItem (name, id);
        items.add (name);

        // Each file is read once; the playing object is built from the source's samples
        // at the file's own rate (the host rate follows in rebuildCustomIrs).
        IrData data;
        double rate = 48000.0;
        if (WavReader::load (file.getFullPathName().toRawUTF8(), data.mRawAudio, rate) == WavLoadStatus::Ok)
            data.mRawAudioSampleRate = rate;
        else
            data = {};

        const double buildRate = data.mRawAudioSampleRate > 0.0 ? data.mRawAudioSampleRate : 48000.0;
        customIrSources[k] = std::make_shared<dsp::ImpulseResponse> (data, buildRate, 0);
        customIrs[k] = std::make_shared<dsp::ImpulseResponse> (data, buildRate, (size_t) sliceFrames);
        customIrFiles[k] = file.getFullPathName();
    }

    customIrBox.addItem ("Off", (int) n + 1);
    items.add ("Off");
    return items;
}

int EqAudioProcessor::indexOfCustomIrFile (const juce::String& path) const
{
    const auto target = fileFromStatePath (path).getFullPathName();
    if (target.isEmpty())
        return -1;
    for (size_t i = 0; i < customIrFiles.size(); ++i)
        if (fileFromStatePath (customIrFiles[i]).getFullPathName() == target)
            return (int) i;
    return -1;
}

void EqAudioProcessor::updateIrSelection()
{
    expectMessageThread();
    auto state = apvts.state;
    const auto customIR = state.getProperty (StateKeys::customIR).toString();

    if (customIR.isNotEmpty())
    {
        loadCustomIrFolder (customIR);
        rebuildCustomIrs (hostSampleRate);
    }

    const bool factoryLast = (bool) state.getProperty (StateKeys::lastTouchedDropdown, true);
    lastTouchedIrBox = factoryLast ? &factoryIrBox : &customIrBox;
    if (! state.hasProperty (StateKeys::lastTouchedDropdown))
        state.setProperty (StateKeys::lastTouchedDropdown, factoryLast, nullptr);

    if (factoryLast)
    {
        const int sel = (int) irSelectionValue->load();
        if (sel >= 0 && sel < (int) factoryIrs.size() && factoryIrs[(size_t) sel] != nullptr)
        {
            irEnabled.exchange (true);
            postImpulseResponse (factoryIrs[(size_t) sel]);
        }
        else
        {
            irEnabled.exchange (false);
        }
        onMessageThread ([this, sel]
        {
            factoryIrBox.setSelectedId (sel + 1, juce::dontSendNotification);
            customIrBox.setSelectedId (customIrBox.getNumItems(), juce::dontSendNotification);
        });
        return;
    }

    // The custom choice is applied here, so a restored project plays its cabinet whether
    // or not an editor listens to the box.
    if (customIR.isEmpty())
    {
        loadCustomIrFolder ({});
        const int option = (int) state.getProperty (StateKeys::customIROption, 0);
        applyCustomIrChoice (option);
        customIrBox.setSelectedId (option, juce::sendNotificationAsync);
        return;
    }

    const int i = indexOfCustomIrFile (customIR);
    if (i < 0)
        return;
    const bool off = (bool) state.getProperty (StateKeys::customIrOff, false);
    const int id = off ? customIrBox.getNumItems() : i + 1;
    applyCustomIrChoice (id);
    customIrBox.setSelectedId (id, juce::sendNotificationAsync);
}

void EqAudioProcessor::applyCustomIrChoice (int itemId)
{
    const int count = (int) customIrs.size();
    if (itemId >= 1 && itemId <= count && customIrs[(size_t) itemId - 1] != nullptr)
    {
        irEnabled.exchange (true);
        postImpulseResponse (customIrs[(size_t) itemId - 1]);
    }
    else if (count > 0 && itemId == count + 1)
    {
        irEnabled.exchange (false); // "Off"
    }
}

void EqAudioProcessor::runCabinetStage (float* mono, int n) noexcept
{
    if (const auto* letter = pendingIr.take())
    {
        activeIr = letter;
        pendingIr.hold (activeIr, nullptr);
    }

    auto* ir = activeIr != nullptr ? activeIr->get() : nullptr;
    if (ir == nullptr || ! irEnabled.load (std::memory_order_relaxed))
        return;

    for (int i = 0; i < n; ++i)
        irInput[(size_t) i] = (double) mono[i];
    double* in = irInput.data();
    double** out = ir->process (&in, 1, (size_t) n);
    for (int i = 0; i < n; ++i)
        mono[i] = (float) out[0][i];
}

bool EqAudioProcessor::gateIsOn() const noexcept { return noiseGateValue->load (std::memory_order_relaxed) >= -99.9f; }

void EqAudioProcessor::configureGate() noexcept
{
    gateTrigger.time = 0.01;
    gateTrigger.threshold = noiseGateValue->load (std::memory_order_relaxed);
    gateTrigger.ratio = 0.1;
    gateTrigger.openTime = 0.005;
    gateTrigger.holdTime = 0.0;
    gateTrigger.closeTime = 0.01;
    gateTrigger.sampleRate = hostSampleRate;
}

void EqAudioProcessor::runDelayStage (float* left, float* right, int n) noexcept
{
    const float d = delayMixValue->load (std::memory_order_relaxed);
    if (! (d > 0.001f) || delayLines.size() < 2)
        return;

    // The delay needs a play head with a position; without one it is skipped for the block.
    auto* host = getPlayHead();
    if (host == nullptr)
        return;
    const auto position = host->getPosition();
    if (! position.hasValue())
        return;
    const auto bpm = position->getBpm();
    const double tempo = tempoForDelay (juce::JUCEApplicationBase::isStandaloneApp(), bpm.hasValue(), bpm.orFallback (0.0));

    TempoDelaySettings settings;
    if (processTempoDelay (*delayLines[0], *delayLines[1], left, right, n, d, tempo, settings))
    {
        delayNoteBeats = settings.noteBeats;
        delayMix = settings.mix;
    }
}
