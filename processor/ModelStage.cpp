#include "processor/ModelStage.h"

#include "processor/EmbeddedResources.h"
#include "processor/ModelLoader.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <iostream>

namespace
{
constexpr int historyMask = ModelStage::preRollFrames - 1;
static_assert ((ModelStage::preRollFrames & historyMask) == 0, "the history ring is a power of two");
} // namespace

/** The model call the converters make: runs one model and, for the playing one, keeps
    the model-rate input for later pre-rolls. Referenced, never copied. */
struct ModelStage::ModelRun
{
    ModelStage& stage;
    ZelNamDsp& model;
    bool record;

    void operator() (double** in, double** out, int k) noexcept
    {
        if (record)
            stage.remember (in[0], k);
        model.process (in[0], out[0], k);
    }
};

ModelStage::ModelStage()
    : history ((size_t) preRollFrames, 0.0),
      preRollIn ((size_t) preRollFrames, 0.0),
      preRollOut ((size_t) preRollFrames, 0.0),
      previousOutput ((size_t) maxFrames, 0.0)
{
}

ModelStage::~ModelStage() = default;

//==============================================================================
void ModelStage::loadFactoryModels()
{
    models.resize ((size_t) numModels);
    int slot = 0;
    for (int amp = 1; amp <= 2; ++amp)
        for (int step = 0; step < 19; ++step)
            loadFactoryModel (amp, 1.0 + 0.5 * step, slot++);
}

void ModelStage::loadFactoryModel (int amp, double gain, int slot)
{
    if (slot < 0 || slot >= (int) models.size())
        return;

    const auto gainText = juce::String (gain, 1).replaceCharacter ('.', '_');
    const auto name = "AMP" + juce::String (amp) + "GAIN" + gainText + "_wav_nam";

    int size = 0;
    const char* data = EmbeddedResources::lookupResource (name.toRawUTF8(), size);
    if (data == nullptr || size <= 0)
        return;

    auto model = ModelLoader::loadModelText (data, (size_t) size);
    models[(size_t) slot] = model != nullptr ? std::make_shared<ZelNamDsp> (std::move (model)) : nullptr;
}

int ModelStage::slotFor (bool isAmp1, float gain, int numSlots) noexcept
{
    // Checked before the conversion: a float outside int's range (or NaN) must never reach it.
    if (! (gain >= 1.0f && gain <= 10.0f))
        return -1;
    const int base = isAmp1 ? 0 : numSlots / 2;
    return base + (int) ((gain - 1.0f) * 2.0f);
}

bool ModelStage::gainIsOnAStep (float gain) noexcept
{
    const float f = gain - std::floor (gain);
    return f == 0.0f || f == 0.5f;
}

std::function<void (double**, double**, int)> ModelStage::modelCall (std::shared_ptr<ZelNamDsp> holder)
{
    return [holder] (double** in, double** out, int n)
    {
        if (holder != nullptr)
            holder->process (in[0], out[0], n);
    };
}

//==============================================================================
void ModelStage::prepare (double hostRate, int maxBlockFrames)
{
    hostSampleRate = hostRate;
    int modelBlock = juce::jlimit (1, maxFrames, maxBlockFrames);
    if (resampling())
    {
        for (auto& w : wrappers)
        {
            try
            {
                w.prepare (hostRate);
            }
            catch (const std::exception&)
            {
                // Priming cannot fail for a valid rate; if it did, the converter outputs
                // silence rather than letting the exception reach the host.
            }
        }
        modelBlock = std::max (modelBlock, wrappers[0].getMaxModelBlock());
    }
    modelBlock = std::min (modelBlock, maxModelCallFrames);

    // Every model the parameters can reach is ready before the first block: the audio
    // thread selects among them itself.
    for (size_t s = 0; s < ready.size(); ++s)
    {
        ready[s] = nullptr;
        auto holder = s < models.size() ? models[s] : nullptr;
        if (holder == nullptr)
            continue;
        try
        {
            holder->prepare (hostRate, modelBlock);
            ready[s] = std::move (holder);
        }
        catch (const std::exception&)
        {
            // Out of memory: that slot stays out of reach, the chain keeps its model.
        }
    }

    active = previous = nullptr;
    activeWrapper = 0;
    previousRunning = false;
    fading = false;
    lastSlot = -1;
    std::fill (history.begin(), history.end(), 0.0);
    historyWrite = historyFilled = 0;

    // Crossfade: 0.2 s, starting fully low-passed at 3 kHz.
    crossfadeLength = (unsigned) (0.2 * hostRate);
    crossfadePosition = 0;
    const auto a = (float) std::tan (juce::MathConstants<double>::pi * std::min (3000.0, 0.45 * hostRate) / hostRate);
    crossfadeB0 = crossfadeB1 = a / (a + 1.0f);
    crossfadeA1 = (a - 1.0f) / (a + 1.0f);
    crossfadeX1 = crossfadeY1 = 0.0f;

    prepared = true;
}

//==============================================================================
void ModelStage::remember (const double* x, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        history[(size_t) historyWrite] = x[i];
        historyWrite = (historyWrite + 1) & historyMask;
    }
    historyFilled = std::min (preRollFrames, historyFilled + n);
}

void ModelStage::startModel (ZelNamDsp* model, int wrapper, int reference) noexcept
{
    // The model hears the recent input before it plays, so what it held from its last
    // use (or its preparation) is pushed out of the part of its history that sounds.
    const int count = historyFilled;
    for (int k = 0; k < count; ++k)
        preRollIn[(size_t) k] = history[(size_t) ((historyWrite - count + k) & historyMask)];
    if (count > 0)
        model->process (preRollIn.data(), preRollOut.data(), count);

    // Its converter goes on from where the playing one stands, holding its own outputs.
    if (resampling())
    {
        const int keep = std::min (count, ResamplingModelWrapper::kContinuationSamples);
        wrappers[(size_t) wrapper].continueFrom (wrappers[(size_t) reference], preRollOut.data() + count - keep, keep);
    }
}

void ModelStage::runModel (ZelNamDsp* model, int wrapper, bool record, const double* in, double* out, int n) noexcept
{
    auto* input = const_cast<double*> (in); // the models only read their input
    if (! resampling())
    {
        if (record)
            remember (in, n);
        model->process (input, out, n);
        return;
    }
    ModelRun run { *this, *model, record };
    wrappers[(size_t) wrapper].process (&input, &out, n, run);
}

void ModelStage::switchTo (ZelNamDsp* next, bool crossfade) noexcept
{
    const int other = 1 - activeWrapper;
    const bool backToFadingModel = previousRunning && previous == next; // it has played all along

    crossfadePosition = 0;
    crossfadeX1 = crossfadeY1 = 0.0f;

    if (crossfade && active != nullptr && crossfadeLength > 0)
    {
        // The outgoing model keeps its converter and fades out from there.
        if (! backToFadingModel)
            startModel (next, other, activeWrapper);
        previous = active;
        active = next;
        activeWrapper = other;
        previousRunning = true;
        fading = true;
        smoothSuppressed = false;
        requestOfFade = latestRequest.load (std::memory_order_acquire);
        return;
    }

    if (backToFadingModel)
        activeWrapper = other;
    else
        startModel (next, activeWrapper, activeWrapper);
    previous = active;
    active = next;
    previousRunning = false;
    fading = false;
}

void ModelStage::finishCrossfade() noexcept
{
    crossfadeX1 = crossfadeY1 = 0.0f;
    crossfadePosition = 0;
    previous = active;
    previousRunning = false;
    fading = false;
    smoothSuppressed = true;
    finishedRequest.store (requestOfFade, std::memory_order_relaxed);
    crossfadeFinished.store (true, std::memory_order_release);
}

void ModelStage::process (const double* in, double* out, int n, const Settings& settings) noexcept
{
    if (n <= 0)
        return;
    n = std::min (n, maxFrames);

    if (prepared)
    {
        const int slot = slotFor (settings.isAmp1, settings.gain, numModels);
        if (slot != lastSlot)
        {
            lastSlot = slot;
            selectedSlot.store (slot, std::memory_order_relaxed);
            // An empty slot, or a gain outside the range, keeps the model that plays.
            auto* next = slot >= 0 && slot < numModels ? ready[(size_t) slot].get() : nullptr;
            if (next != nullptr && next != active)
                switchTo (next, gainIsOnAStep (settings.gain) || (settings.smooth && ! smoothSuppressed));
        }

        // "amp smooth" with no new model: fade from the model played before to this one.
        if (settings.smooth && ! smoothSuppressed && ! fading && active != nullptr)
        {
            if (previous != nullptr && previous != active && crossfadeLength > 0)
            {
                if (! previousRunning)
                    startModel (previous, 1 - activeWrapper, activeWrapper);
                previousRunning = true;
                fading = true;
                crossfadePosition = 0;
                crossfadeX1 = crossfadeY1 = 0.0f;
                requestOfFade = latestRequest.load (std::memory_order_acquire);
            }
            else
            {
                finishCrossfade(); // nothing to fade from: the request is done
            }
        }
        if (! settings.smooth)
            smoothSuppressed = false; // the clear has landed
    }

    if (active == nullptr)
    {
        std::copy (in, in + n, out);
        return;
    }

    runModel (active, activeWrapper, true, in, out, n);
    if (! fading)
        return;

    runModel (previous, 1 - activeWrapper, false, in, previousOutput.data(), n);
    for (int i = 0; i < n; ++i)
    {
        const float t = (float) crossfadePosition / (float) crossfadeLength;
        const auto x = (float) ((1.0 - t) * previousOutput[(size_t) i] + t * out[i]);
        const float y = crossfadeB0 * x + crossfadeB1 * crossfadeX1 - crossfadeA1 * crossfadeY1;
        crossfadeX1 = x;
        crossfadeY1 = y;
        out[i] = (1.0f - t) * y + t * x;

        if (++crossfadePosition >= crossfadeLength)
        {
            finishCrossfade();
            break; // the rest of the block keeps the plain current output
        }
    }
}

//==============================================================================
bool ModelStage::takeFinishedCrossfade() noexcept
{
    if (! crossfadeFinished.exchange (false, std::memory_order_acq_rel))
        return false;
    return finishedRequest.load (std::memory_order_relaxed) == latestRequest.load (std::memory_order_acquire);
}

void ModelStage::reportShortfalls()
{
    for (auto& w : wrappers)
    {
        const auto report = w.takeShortfallReport();
        if (report.blocks > 0)
            std::cerr << ResamplingModelWrapper::shortfallMessage (report.lastProduced, report.lastExpected) << std::endl;
    }
}
