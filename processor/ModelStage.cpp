#include "processor/ModelStage.h"

#include "processor/EmbeddedResources.h"
#include "processor/ModelLoader.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <iostream>

namespace
{
// The recorded input: more than the longest catch-up hears.
constexpr int historyFrames = 2 * ModelStage::maxCatchUpFrames;
constexpr int historyMask = historyFrames - 1;
static_assert ((historyFrames & historyMask) == 0, "the history ring is a power of two");
constexpr int recentMask = ResamplingModelWrapper::kContinuationSamples - 1;
static_assert ((ResamplingModelWrapper::kContinuationSamples & recentMask) == 0, "the output ring is a power of two");
} // namespace

/** The model call the converters make: runs one model and, for the playing one, keeps
    the model-rate input for later catch-ups. Referenced, never copied. */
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
    : history ((size_t) historyFrames, 0.0),
      catchUpOutput ((size_t) maxModelCallFrames, 0.0),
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
void ModelStage::prepare (double hostRate, int /*maxBlockFrames*/, const Settings& playing)
{
    // No block runs meanwhile; a host thread's settle of a restored selection may.
    const std::lock_guard<std::mutex> lock (settleLock);
    hostSampleRate = hostRate;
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
    }

    // Every model the parameters can reach can run before the first block: the audio thread
    // selects among them itself. Models run at 48 kHz in calls of at most modelSizedFrames
    // frames whatever the host does, so each is sized once; none runs here but the one that
    // plays first, which starts from silence as it would after a reset.
    const int playingSlot = slotFor (playing.isAmp1, playing.gain, numModels);
    settledAtPrepare = nullptr;
    for (size_t s = 0; s < ready.size(); ++s)
    {
        ready[s] = nullptr;
        auto holder = s < models.size() ? models[s] : nullptr;
        if (holder == nullptr)
            continue;
        try
        {
            if (! holder->isSizedFor (modelSampleRate, modelSizedFrames))
                holder->size (modelSampleRate, modelSizedFrames);
            if ((int) s == playingSlot)
            {
                if (! holder->settled.load (std::memory_order_relaxed))
                    holder->settle();
                settledAtPrepare = holder.get();
            }
            modelHistory[s] = std::max (0, holder->historyLength());
            ready[s] = std::move (holder);
        }
        catch (const std::exception&)
        {
            // Out of memory: that slot stays out of reach, the chain keeps its model.
        }
    }

    active = previous = wanted = nullptr;
    started = false;
    beingSettled = nullptr;
    startGate.store (0, std::memory_order_release);
    wantedCrossfade = false;
    activeWrapper = 0;
    previousRunning = false;
    fading = false;
    lastSlot = -1;
    lastOutput = 0.0;
    catchUp = {};
    // What came before is silence: a model that catches up hears that much of it.
    std::fill (history.begin(), history.end(), 0.0);
    recorded = historyFrames;

    // Crossfade: 0.2 s, starting fully low-passed at 3 kHz; the rest of one that a newer
    // model waits for runs within 10 ms.
    fullFadeLength = (unsigned) (0.2 * hostRate);
    quickFadeLength = std::max (1u, (unsigned) (0.01 * hostRate));
    crossfadeLength = fullFadeLength;
    crossfadePosition = 0;
    const auto a = (float) std::tan (juce::MathConstants<double>::pi * std::min (3000.0, 0.45 * hostRate) / hostRate);
    crossfadeB0 = crossfadeB1 = a / (a + 1.0f);
    crossfadeA1 = (a - 1.0f) / (a + 1.0f);
    crossfadeX1 = crossfadeY1 = 0.0f;

    prepared = true;
}

void ModelStage::settleBeforeFirstBlock (const Settings& selection)
{
    const std::lock_guard<std::mutex> lock (settleLock);
    if (! prepared || (startGate.load (std::memory_order_acquire) & startedBit) != 0)
        return;
    const int slot = slotFor (selection.isAmp1, selection.gain, numModels);
    auto* model = slot >= 0 ? ready[(size_t) slot].get() : nullptr;
    // Until a block has run the audio thread changes no model's flag, so this one holds.
    if (model == nullptr || model->settled.load (std::memory_order_relaxed))
        return;

    // The handoff: the model is ours only while no block has run; the first block, from then
    // on, leaves it alone until the settle is done, and then finds it settled.
    int expected = 0;
    if (! startGate.compare_exchange_strong (expected, slot + 1, std::memory_order_acq_rel))
        return; // a block has run: the audio thread catches the model up as any switch
    try
    {
        model->settle();
    }
    catch (const std::exception&)
    {
        // A settle allocates nothing the prepare has not; should it throw all the same, the
        // model stays unsettled and catches up.
    }
    startGate.fetch_and (~settlingMask, std::memory_order_acq_rel);
}

//==============================================================================
void ModelStage::start() noexcept
{
    const int before = startGate.fetch_or (startedBit, std::memory_order_acq_rel);
    started = true;
    const int slot = (before & settlingMask) - 1;
    beingSettled = slot >= 0 && slot < numModels ? ready[(size_t) slot].get() : nullptr;
}

ZelNamDsp* ModelStage::firstModel() noexcept
{
    if (wanted != beingSettled && wanted->settled.load (std::memory_order_relaxed))
        return wanted; // settled at `prepare` or by the host's restore since
    if (settledAtPrepare != nullptr && settledAtPrepare != beingSettled)
        return settledAtPrepare; // the selected one catches up while this one plays
    if (wanted == beingSettled)
        return nullptr; // nothing settled to play: the input passes until the settle is done

    // No model was selected at `prepare` (an empty slot): the selected one starts here, from
    // its state after silence. The factory models fill every slot, so this never runs in
    // the product.
    settleOnSilence (wanted);
    return wanted;
}

void ModelStage::remember (const double* x, int n) noexcept
{
    int write = (int) (recorded & historyMask);
    for (int i = 0; i < n; ++i)
    {
        history[(size_t) write] = x[i];
        write = (write + 1) & historyMask;
    }
    recorded += n;
}

int ModelStage::historyOf (const ZelNamDsp* model) const noexcept
{
    for (size_t s = 0; s < ready.size(); ++s)
        if (ready[s].get() == model)
            return modelHistory[s];
    return 0;
}

void ModelStage::settleOnSilence (ZelNamDsp* model) noexcept
{
    // As the model's own warm-up does, in the calls it makes: its state after silence.
    // Nothing has been recorded yet, so the recorded input is all silence.
    const int length = std::min (historyOf (model), maxSettleFrames);
    for (int done = 0; done < length; done += maxModelCallFrames)
        model->process (history.data(), catchUpOutput.data(), maxModelCallFrames);
}

void ModelStage::startCatchUp (ZelNamDsp* model, bool fadeFrom, bool crossfade) noexcept
{
    const int length = juce::jlimit (ResamplingModelWrapper::kContinuationSamples, maxCatchUpFrames, historyOf (model));
    catchUp.model = model;
    catchUp.fadeFrom = fadeFrom;
    catchUp.crossfade = crossfade;
    catchUp.length = length;
    catchUp.position = recorded - length;
}

bool ModelStage::runCatchUp (std::int64_t budget) noexcept
{
    auto* model = catchUp.model;
    model->settled.store (false, std::memory_order_relaxed);
    // Input further back than the model's history has no effect on what it plays (and a
    // long block may have written over it): it starts no earlier than that.
    catchUp.position = std::max (catchUp.position, recorded - catchUp.length);
    std::int64_t left = std::min (budget, recorded - catchUp.position);
    while (left > 0)
    {
        // A contiguous run of the ring, at most one model call long.
        const int at = (int) (catchUp.position & historyMask);
        const int k = (int) std::min<std::int64_t> ({ left, (std::int64_t) maxModelCallFrames, (std::int64_t) (historyFrames - at) });
        model->process (history.data() + at, catchUpOutput.data(), k);
        for (int i = 0; i < k; ++i)
            recentOutput[(size_t) ((catchUp.position + i) & recentMask)] = catchUpOutput[(size_t) i];
        catchUp.position += k;
        left -= k;
    }
    return catchUp.position == recorded;
}

void ModelStage::continueConverter (int wrapper, int reference) noexcept
{
    if (! resampling())
        return;
    // The caught-up model's outputs for the last inputs, oldest first.
    std::array<double, ResamplingModelWrapper::kContinuationSamples> last;
    for (int k = 0; k < (int) last.size(); ++k)
        last[(size_t) k] = recentOutput[(size_t) ((recorded - (std::int64_t) last.size() + k) & recentMask)];
    wrappers[(size_t) wrapper].continueFrom (wrappers[(size_t) reference], last.data(), (int) last.size());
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

void ModelStage::startFade() noexcept
{
    // The low-pass starts from the signal it smooths: what was heard last.
    crossfadeLength = fullFadeLength;
    crossfadePosition = 0;
    crossfadeX1 = crossfadeY1 = (float) lastOutput;
    fading = true;
    requestOfFade = latestRequest.load (std::memory_order_acquire);
}

void ModelStage::hurryFade() noexcept
{
    // The mix goes on from where it stands, at a steeper slope: the same share of each
    // model now, none of the old one quickFadeLength samples from now.
    const unsigned left = crossfadeLength - crossfadePosition;
    if (left <= quickFadeLength)
        return;
    const double t = (double) crossfadePosition / (double) crossfadeLength;
    crossfadeLength = (unsigned) std::ceil ((double) quickFadeLength / (1.0 - t));
    crossfadePosition = std::min (crossfadeLength - 1, (unsigned) std::lround (t * (double) crossfadeLength));
}

void ModelStage::switchTo (ZelNamDsp* next, bool crossfade) noexcept
{
    const int other = 1 - activeWrapper;
    const bool backToFadingModel = previousRunning && previous == next; // it has played all along

    if (crossfade && active != nullptr && crossfadeLength > 0)
    {
        // The outgoing model keeps its converter and fades out from there.
        if (! backToFadingModel)
            continueConverter (other, activeWrapper);
        previous = active;
        active = next;
        activeWrapper = other;
        previousRunning = true;
        smoothSuppressed = false;
        startFade();
        return;
    }

    if (backToFadingModel)
        activeWrapper = other;
    else
        continueConverter (activeWrapper, activeWrapper);
    previous = active;
    active = next;
    previousRunning = false;
    fading = false;
}

void ModelStage::finishCrossfade() noexcept
{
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
            if (auto* next = slot >= 0 && slot < numModels ? ready[(size_t) slot].get() : nullptr)
            {
                wanted = next;
                wantedCrossfade = gainIsOnAStep (settings.gain);
            }
        }
        const bool smoothAsked = settings.smooth && ! smoothSuppressed;

        if (! started)
            start();
        else if (beingSettled != nullptr && (startGate.load (std::memory_order_acquire) & settlingMask) == 0)
            beingSettled = nullptr; // the host's settle is done: the model is ours again

        if (active == nullptr && wanted != nullptr)
        {
            // The first model after `prepare` plays at once, from its state after silence.
            // One settled off this thread plays as it is; another one the parameters select
            // (the host's automation in this block) catches up beside it.
            active = firstModel();
            if (active != nullptr)
                active->settled.store (false, std::memory_order_relaxed);
        }
        if (active != nullptr)
        {
            if (catchUp.model != nullptr && ! catchUp.fadeFrom && wanted == active)
            {
                // Back to the model that plays before the new one took over: nothing changes,
                // and a crossfade asked for with the change has nothing to do either.
                catchUp = {};
                if (smoothAsked && ! fading)
                {
                    requestOfFade = latestRequest.load (std::memory_order_acquire);
                    finishCrossfade();
                }
            }

            if (catchUp.model == nullptr && wanted != active && wanted != beingSettled)
            {
                if (previousRunning && wanted == previous)
                    switchTo (wanted, wantedCrossfade || smoothAsked); // it has played all along
                else if (fading)
                    hurryFade(); // two models run: the catch-up starts once the fade is done
                else
                    startCatchUp (wanted, false, wantedCrossfade);
            }
            else if (catchUp.model == nullptr && smoothAsked && ! fading)
            {
                // "amp smooth" with no new model: fade from the model played before to this one.
                if (previous != nullptr && previous != active && crossfadeLength > 0)
                    startCatchUp (previous, true, true);
                else
                    finishCrossfade(); // nothing to fade from: the request is done
            }

            if (catchUp.model != nullptr)
            {
                // Model-rate samples this block adds (rounded up): the catch-up hears twice that.
                // No crossfade runs meanwhile, so a block runs at most three blocks' worth of
                // model work. Its first block hears one block's worth: the model's storage,
                // cold since it last played, is fetched over two blocks rather than one.
                const auto added = resampling() ? (std::int64_t) std::ceil (n * modelSampleRate / hostSampleRate) + 1
                                                : (std::int64_t) n;
                const auto budget = catchUp.blocks++ == 0 ? added : added * catchUpShare;
                const auto heardBefore = catchUp.position;
                const bool heardAll = runCatchUp (budget);
                // A switch that crossfades runs two models from its first block on, so it
                // lands in a block whose catch-up heard one block at most: one that heard more
                // waits a block (hearing just that block then), whatever the host's blocks do.
                const bool fades = catchUp.fadeFrom || catchUp.crossfade || smoothAsked;
                if (heardAll && fades && ! catchUp.waited && catchUp.position - heardBefore > added)
                    catchUp.waited = true;
                else if (heardAll)
                {
                    const auto done = catchUp;
                    catchUp = {};
                    if (done.fadeFrom)
                    {
                        continueConverter (1 - activeWrapper, activeWrapper);
                        previousRunning = true;
                        startFade();
                    }
                    else
                    {
                        switchTo (done.model, done.crossfade || smoothAsked);
                    }
                }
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
    if (fading)
    {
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
    lastOutput = out[n - 1];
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
