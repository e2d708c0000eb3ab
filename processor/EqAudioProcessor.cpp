#include "processor/EqAudioProcessor.h"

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

/** True when a state blob of `size` bytes is one a restore takes: its 8-byte envelope
    (juce::AudioProcessor::copyXmlToBinary), then at most StoredXml::maxStateTextBytes of
    text and the zero after it. */
bool stateBlobFits (size_t size) noexcept { return size <= 8 + StoredXml::maxStateTextBytes + 1; }

/** The state envelope as juce::AudioProcessor::getXmlFromBinary reads it, except that
    text which is not valid UTF-8 is refused before the XML parser sees it (the parser
    steps past the end of a broken multi-byte sequence), and so is a blob larger than
    any state (its text and the zero after it beyond StoredXml::maxStateTextBytes). */
std::unique_ptr<juce::XmlElement> xmlFromStateBlob (const void* data, int size)
{
    if (data == nullptr || size <= 8 || ! stateBlobFits ((size_t) size))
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
    cabinet.onListsChanged = [this] { editorNotifier.request(); };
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
    presetManager = std::make_unique<Service::PresetManager> (apvts, Service::presetFolder(),
                                                              [] (const char* name, int& size)
                                                              { return EmbeddedResources::lookupResource (name, size); });
    compressor = std::make_unique<CompressorStage>();
    reverb = SchroederReverb::create (1.0f, 0.0f, 0.55f, 0.9f);

    registerModelArchitectures();

    gateTrigger.addListener (&gateGain);
    configureGate();
    gateTrigger.prepare (1, (size_t) maxSliceFrames);
    gateGain.prepare (1, (size_t) maxSliceFrames);

    // Every instance rewrites the factory presets and starts with the first of them,
    // which loads from its embedded copy even where the folder cannot be written.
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
    cabinet.stopBackgroundWork(); // its work calls back into this processor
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

    reverbWriteIndex = reverbWriteOffsetFor (fs);
    // The room starts empty, as in a fresh instance: no tail of the last playback.
    if (reverb != nullptr)
    {
        reverb->reset();
        reverb->prepareSwitch (fs, reverbValue->load());
    }
    reverbReadIndex = 0;
    std::fill (reverbReturnLeft.begin(), reverbReturnLeft.end(), 0.0f);
    std::fill (reverbReturnRight.begin(), reverbReturnRight.end(), 0.0f);

    hostSampleRate = fs;
    // Both converters for the new rate; every model the parameters can reach can run, and
    // the one they select now starts from silence.
    {
        ModelStage::Settings playing;
        playing.gain = ampGainValue->load();
        playing.isAmp1 = isAmp1Value->load() > 0.5f;
        modelStage.prepare (fs, sliceFrames, playing);
    }

    // The cabinet that plays is converted for the new rate here, on whatever thread the
    // host prepares on; the others follow on the cabinet's worker thread (an offline render
    // converts them all here, so it follows "ir selection" from its first block), the
    // lists and boxes on the message thread.
    cabinet.prepare (fs, sliceFrames, isNonRealtime());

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

    // Every playback starts the chorus as newly created: empty lines, and its glides
    // starting from the same settings.
    if (chorus == nullptr)
        chorus = std::make_unique<ChorusEffect>();
    chorus->setAmount (0.25f);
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
    // The input meter reads what the host gives, before any processing: the lamp the
    // loudest sample of any channel, the bar the RMS of the louder channel, so a guitar on
    // either of two inputs reads its own level.
    double inputSquares = 0.0;
    float inputPeak = 0.0f;
    for (int c = 0; c < numIns; ++c)
    {
        double squares = 0.0;
        for (int i = 0; i < n; ++i)
        {
            const float x = ch[c][i];
            const float y = std::isfinite (x) ? juce::jlimit (-maxInputMagnitude, maxInputMagnitude, x) : 0.0f;
            ch[c][i] = y;
            squares += (double) y * (double) y;
            inputPeak = juce::jmax (inputPeak, std::abs (y));
        }
        inputSquares = juce::jmax (inputSquares, squares);
    }
    updateMeter (inputLevel, publishedInputLevel, rmsToDb (inputSquares, n), n);
    holdPeak (publishedInputPeak, inputPeak);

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

    // Mono model input.
    for (int i = 0; i < n; ++i)
        modelInput[(size_t) i] = numIns < 2 ? (double) ch[0][i] : 0.5 * ((double) ch[0][i] + (double) ch[1][i]);

    {
        ModelStage::Settings settings;
        settings.gain = ampGainValue->load (std::memory_order_relaxed);
        settings.isAmp1 = isAmp1Value->load (std::memory_order_relaxed) > 0.5f;
        settings.smooth = ampSmoothValue->load (std::memory_order_relaxed) > 0.5f;
        modelStage.process (modelInput.data(), modelOutput.data(), n, settings);
    }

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

    cabinet.process (ch[0], n);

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

    // Output meter: channel 0; the output's peak: every channel the host gets.
    double outSquares = 0.0;
    for (int i = 0; i < n; ++i)
        outSquares += (double) ch[0][i] * (double) ch[0][i];
    updateMeter (outputLevel, publishedOutputLevel, rmsToDb (outSquares, n), n);
    float outputPeak = 0.0f;
    for (int c = 0; c < numOuts; ++c)
        for (int i = 0; i < n; ++i)
            outputPeak = juce::jmax (outputPeak, std::abs (ch[c][i]));
    holdPeak (publishedOutputPeak, outputPeak);
}

void EqAudioProcessor::holdPeak (std::atomic<float>& held, float peak) noexcept
{
    // The editor takes the peak when it looks; until then the loudest one is kept.
    float previous = held.load (std::memory_order_relaxed);
    while (peak > previous && ! held.compare_exchange_weak (previous, peak, std::memory_order_relaxed))
    {
    }
}

float EqAudioProcessor::takePeakDb (std::atomic<float>& held) noexcept
{
    const double peak = held.exchange (0.0f, std::memory_order_relaxed);
    return peak > 0.0 ? juce::jmax (silentDb, (float) (20.0 * std::log10 (peak))) : silentDb;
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
    const std::lock_guard<std::recursive_mutex> lock (stateLock);
    auto state = apvts.copyState();
    ParameterValues::writeExactValues (state, apvts);
    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);

    // A restore bounds what it keeps, so a save never comes near what a restore takes. Should
    // one still pass it, the host gets the settings without what this version does not know,
    // rather than a state it would be refused.
    if (! stateBlobFits (destData.getSize()))
    {
        std::cerr << "Zel Trune: the state would have been " << destData.getSize()
                  << " bytes, more than a restore takes; it is saved without what this version does not know"
                  << std::endl;
        if (auto xml = ParameterValues::ownSettingsOnly (state, apvts).createXml())
            copyXmlToBinary (*xml, destData);
    }
}

void EqAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto xml = xmlFromStateBlob (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (StateKeys::stateType))
        return;

    // Hosts restore on their own thread while the message thread runs: one restore, save
    // or message-thread pass over the tree at a time.
    std::unique_lock<std::recursive_mutex> restoring (stateLock);

    // Stored values reach the parameters only finite and inside their ranges, and
    // then exactly as stored.
    auto restored = juce::ValueTree::fromXml (*xml);
    for (const auto& note : ParameterValues::sanitise (restored, apvts))
        std::cerr << "Zel Trune: restored state: " << note << std::endl;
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

    // Quick-slot names of an earlier factory set stand for the current factory names.
    // Every other name stays as stored, also one whose preset this machine lacks (a
    // project from another machine, a preset folder that is not mounted): the editor
    // shows that slot dark until the file is back. No folder is read here.
    static const char* const oldSlotNames[] = { "The Rocker", "Capt. Crunch", "Eh-I-See!", "Soaring Lead", "Cleaning Up" };
    for (int slot = 1; slot <= 5; ++slot)
        if (state.getProperty (StateKeys::quickSlotKey (slot)).toString() == oldSlotNames[slot - 1])
            state.setProperty (StateKeys::quickSlotKey (slot), quickSlotNames[(size_t) slot - 1], nullptr);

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

    // The cabinet's file is read on the cabinet's worker thread, after the restore returns;
    // the state's factory cabinet plays until then.
    const auto cabinetChoice = cabinet.newestChoice (state);
    restoring.unlock();
    cabinet.restore (cabinetChoice);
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

    modelStage.loadFactoryModels();
}

void EqAudioProcessor::loadFactoryModel (int amp, double gain, int slot) { modelStage.loadFactoryModel (amp, gain, slot); }

int EqAudioProcessor::modelSlotFor (bool isAmp1, float gain, int numSlots) noexcept
{
    return ModelStage::slotFor (isAmp1, gain, numSlots);
}

void EqAudioProcessor::selectAmpModel()
{
    const bool isAmp1 = isAmp1Value->load() > 0.5f;
    const float g = ampGainValue->load();
    ampModelIndex.store (modelSlotFor (isAmp1, g, (int) ampModels.size()));

    // A selection made before the first block after a prepare (a host restoring the project
    // after activating it) is settled here, off the audio thread, so the first block plays
    // it at once from its state after silence.
    ModelStage::Settings selection;
    selection.gain = g;
    selection.isAmp1 = isAmp1;
    modelStage.settleBeforeFirstBlock (selection);

    // The knob's crossfade request: the parameter is set, so host and tree follow. A
    // restored state keeps the "amp smooth" it was saved with.
    if (ModelStage::gainIsOnAStep (g) && ! restoringState.load())
    {
        modelStage.noteCrossfadeRequest();
        if (auto* smooth = apvts.getParameter (ParameterIds::ampSmooth))
            smooth->setValueNotifyingHost (1.0f);
    }
}

std::function<void (double**, double**, int)> EqAudioProcessor::setResamplingModelProcess (std::shared_ptr<ZelNamDsp> holder)
{
    return ModelStage::modelCall (std::move (holder));
}

//==============================================================================
// Message-thread duties

void EqAudioProcessor::timerCallback()
{
    // Clear "amp smooth" once the audio thread has finished a crossfade, unless a newer
    // request has been made since: that one must not be lost. The audio thread has
    // already moved on, so when this lands changes nothing it renders. A restore in
    // progress on a host's thread sets the parameters itself: try again on the next tick.
    {
        std::unique_lock<std::recursive_mutex> lock (stateLock, std::try_to_lock);
        if (lock.owns_lock() && modelStage.takeFinishedCrossfade())
            if (auto* smooth = apvts.getParameter (ParameterIds::ampSmooth))
                if (smooth->getValue() > 0.5f)
                    smooth->setValueNotifyingHost (0.0f);
    }

    modelStage.reportShortfalls();
    cabinet.collect();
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

bool EqAudioProcessor::gateIsOn() const noexcept { return noiseGateValue->load (std::memory_order_relaxed) >= -99.9f; }

void EqAudioProcessor::configureGate() noexcept
{
    dsp::noise_gate::useChainSettings (gateTrigger, noiseGateValue->load (std::memory_order_relaxed), hostSampleRate);
}

void EqAudioProcessor::runDelayStage (float* left, float* right, int n) noexcept
{
    const float d = delayMixValue->load (std::memory_order_relaxed);
    if (! (d > 0.001f))
    {
        // Switched off, the lines forget their echoes, so a delay brought back replays
        // nothing of its earlier use. Marking a line empty costs a few stores, not a sweep.
        for (auto& line : delayLines)
            line->reset();
        return;
    }
    if (delayLines.size() < 2)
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
