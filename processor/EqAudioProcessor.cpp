#include "processor/EqAudioProcessor.h"

#include <cmath>

namespace
{
constexpr float silentDb = -100.0f;

// "input gain" is applied as 10^(dB/10): its -20..20 dB range spans x0.01..x100.
float inputGainFromDb (float db) noexcept { return std::pow (10.0f, db / 10.0f); }
float outputGainFromDb (float db) noexcept { return std::pow (10.0f, db / 20.0f); }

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
    auto state = apvts.state;
    state.setProperty (StateKeys::presetName, juce::String(), nullptr);
    state.setProperty (StateKeys::version, StateKeys::versionText, nullptr);
    state.setProperty (StateKeys::presetPath, juce::String(), nullptr);
    if (! state.hasProperty (StateKeys::currentFxMode))
        state.setProperty (StateKeys::currentFxMode, 2, nullptr);

    if (state.hasProperty (StateKeys::currentFxMode))
    {
        fxMode = (int) state.getProperty (StateKeys::currentFxMode);
        if (fxMode == 3)
            setFxMode (2);
    }

    inputGainValue = apvts.getRawParameterValue (ParameterIds::inputGain);
    outputGainValue = apvts.getRawParameterValue (ParameterIds::outputGain);
}

EqAudioProcessor::~EqAudioProcessor() = default;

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

    return new juce::GenericAudioProcessorEditor (*this);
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

    // Gain ramps start at the parameters' current values, so playback never opens
    // with a ramp from a stale gain.
    const int rampSteps = (int) std::floor (0.2 * fs);
    inputGain.reset (rampSteps);
    inputGain.setCurrentAndTargetValue (inputGainFromDb (inputGainValue->load()));
    outputGain.reset (rampSteps);
    outputGain.setCurrentAndTargetValue (outputGainFromDb (outputGainValue->load()));

    fadeInLength = (unsigned) (0.5 * fs);
    fadeInPosition = {};

    for (auto* meter : { &inputLevel, &outputLevel })
    {
        meter->reset ((int) std::floor (0.5 * fs));
        meter->setCurrentAndTargetValue (silentDb);
    }
    publishedInputLevel.store (silentDb);
    publishedOutputLevel.store (silentDb);

    hostSampleRate = fs;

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
    // Entry: a NaN or infinity from upstream is replaced once here, so it cannot
    // poison the state of any stage further down.
    for (int c = 0; c < numIns; ++c)
        for (int i = 0; i < n; ++i)
            if (! std::isfinite (ch[c][i]))
                ch[c][i] = 0.0f;

    // Input gain.
    inputGain.setTargetValue (inputGainFromDb (inputGainValue->load (std::memory_order_relaxed)));
    for (int i = 0; i < n; ++i)
    {
        const float g = inputGain.getNextValue();
        for (int c = 0; c < numIns; ++c)
            ch[c][i] *= g;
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

    // Model stage: the signal passes through where the amplifier model sits.
    std::copy (modelInput.begin(), modelInput.begin() + n, modelOutput.begin());

    for (int c = 0; c < numOuts; ++c)
        for (int i = 0; i < n; ++i)
            ch[c][i] = (float) modelOutput[(size_t) i];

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
    if (auto xml = apvts.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void EqAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (StateKeys::stateType))
        return;

    apvts.replaceState (juce::ValueTree::fromXml (*xml));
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

    for (int slot = 1; slot <= 5; ++slot)
        if (state.hasProperty (StateKeys::quickSlotKey (slot)))
            quickSlotNames[(size_t) slot - 1] = state.getProperty (StateKeys::quickSlotKey (slot)).toString();

    if (! state.hasProperty (StateKeys::size))
    {
        state.setProperty (StateKeys::size, 0.75, nullptr);
    }
    else
    {
        const double stored = state.getProperty (StateKeys::size);
        scale = stored > 0.875 ? 1.0 : (stored > 0.625 ? 0.75 : 0.5);
    }
}
