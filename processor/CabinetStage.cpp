/*
 * Convolves the stage's mono input with a cabinet response, either one of the factory responses
 * built from embedded data or a custom WAV file, and crossfades whenever the choice changes.
 * Changes are made under setupLock on the shared `setup` and posted as copies through
 * pendingSetup; process, on the audio thread, takes the newest copy and uses chosenCabinet to find
 * the cabinet to play. prepare converts only the playing factory response at once and leaves the
 * rest to the CabinetFiles worker, with standIn playing until they are done. Every choice gets a
 * serial from choiceSerial, and work for a choice that is no longer the newest stops early. The
 * list boxes are touched on the message thread, and expectMessageThread counts any call made from
 * elsewhere.
 */
#include "processor/CabinetStage.h"

#include "dsp/Convolution.h"
#include "processor/EmbeddedResources.h"
#include "processor/ParameterIds.h"
#include "processor/StateKeys.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace
{
// The history always keeps maxTaps - 1 past samples ahead of writeIndex, so a response of up to
// that length sees its whole past.
constexpr size_t maxTaps = dsp::ImpulseResponse::kMaxTaps;
} // namespace

//==============================================================================
CabinetStage::Choice CabinetStage::Choice::fromState (const juce::ValueTree& state)
{
    Choice c;
    c.customIR = state.getProperty (StateKeys::customIR).toString();
    // A state without this key reads as "factory last", so an old or empty state plays a factory
    // cabinet.
    c.factoryLast = (bool) state.getProperty (StateKeys::lastTouchedDropdown, true);
    c.customIrOff = (bool) state.getProperty (StateKeys::customIrOff, false);
    c.customIROption = (int) state.getProperty (StateKeys::customIROption, 0);
    return c;
}

CabinetStage::CabinetStage (juce::AudioProcessorValueTreeState& s, int maxSliceFrames,
                            std::function<void (std::function<void()>)> runOnMessageThread)
    : apvts (s),
      onMessageThread (std::move (runOnMessageThread)),
      sliceFrames (maxSliceFrames)
{
    irSelectionValue = s.getRawParameterValue (ParameterIds::irSelection);
    // An 8-byte rate header, then little-endian floats; every factory response is 48 kHz.
    factoryData.resize ((size_t) numFactoryIrs);
    factoryIrs.assign ((size_t) numFactoryIrs, nullptr);
    factoryIrSources.assign ((size_t) numFactoryIrs, nullptr);
    // Resource names count from 1 while the slots count from 0, so slot i - 1 holds "Zel_i_bin".
    for (int i = 1; i <= numFactoryIrs; ++i)
    {
        int size = 0;
        const auto name = "Zel_" + juce::String (i) + "_bin";
        const char* data = EmbeddedResources::lookupResource (name.toRawUTF8(), size);
        // A missing or header-only resource leaves its slot null and its raw audio empty, so
        // prepare never marks it as converting.
        if (data == nullptr || size <= 8)
            continue;
        auto& ir = factoryData[(size_t) i - 1];
        ir.mRawAudioSampleRate = 48000.0;
        // A partial float at the end is dropped. For example, 8200 bytes give (8200 - 8) / 4 =
        // 2048 samples.
        ir.mRawAudio.resize ((size_t) (size - 8) / 4);
        std::memcpy (ir.mRawAudio.data(), data + 8, ir.mRawAudio.size() * sizeof (float));
        // The 48 kHz source stays, so rebuildFactoryIrs can later convert from it to any host
        // rate.
        factoryIrSources[(size_t) i - 1] = std::make_shared<dsp::ImpulseResponse> (ir, 48000.0, 0);
        factoryIrs[(size_t) i - 1] = factoryIrSources[(size_t) i - 1];
        setup.factory[(size_t) i - 1] = makeCabinet (factoryIrs[(size_t) i - 1]);
    }
    // Setting the rate to 48 kHz means a prepare at 48 kHz keeps these cabinets instead of
    // converting them again.
    setup.factoryRate = 48000.0;

    // There are maxTaps - 1 past samples, then room for four slices before process copies the tail
    // back to the front.
    history.assign (maxTaps - 1 + 4 * (size_t) maxSliceFrames, 0.0f);
    writeIndex = maxTaps - 1;
    outputA.assign ((size_t) maxSliceFrames, 0.0);
    outputB.assign ((size_t) maxSliceFrames, 0.0);

    customIrBox.setTextWhenNothingSelected ("Custom IRs");
    factoryIrBox.setTextWhenNothingSelected ("Factory IRs");
    fillFactoryIrList();
    // Posting a first letter means process has a setup to take even before anything else is
    // posted.
    pendingSetup.post (std::make_shared<Setup> (setup));
}

CabinetStage::~CabinetStage()
{
    // Resetting alive makes every weak token held by a queued callback or job fail to lock, so
    // those callbacks return without touching the stage.
    alive.reset();
    stopBackgroundWork(); // its work uses the members below
}

std::shared_ptr<CabinetStage::Cabinet> CabinetStage::makeCabinet (std::shared_ptr<dsp::ImpulseResponse> ir, const juce::String& file)
{
    // A null or tapless response yields no cabinet, and callers treat that as "no cabinet plays".
    if (ir == nullptr || ! ir->hasTaps())
        return nullptr;
    auto cabinet = std::make_shared<Cabinet>();
    const auto& taps = ir->getTaps();
    // A recorded response usually ends in exact zeros (the factory cabinets after 2048
    // samples); those taps come first once reversed and are skipped when filtering.
    while (cabinet->firstTap + 1 < taps.size() && taps[cabinet->firstTap] == 0.0f)
        ++cabinet->firstTap;
    cabinet->ir = std::move (ir);
    cabinet->file = file;
    return cabinet;
}

std::shared_ptr<CabinetStage::Cabinet> CabinetStage::forHostRate (const std::shared_ptr<dsp::ImpulseResponse>& ir,
                                                                 const juce::String& file) const
{
    // The rate is read under the lock, but the conversion runs outside it, so callers check the
    // rate again inside postSetup.
    if (ir == nullptr)
        return nullptr;
    double rate;
    {
        const std::lock_guard<std::mutex> lock (setupLock);
        rate = hostRate;
    }
    auto cabinet = makeCabinet (ir->getSampleRate() == rate ? ir : std::make_shared<dsp::ImpulseResponse> (ir->get_data(), rate, 0), file);
    // The source keeps the response at its own rate, so later prepares convert from it and not
    // from a copy that was already converted.
    if (cabinet != nullptr)
        cabinet->source = ir;
    return cabinet;
}

void CabinetStage::postSetup (const std::function<bool (Setup&)>& change)
{
    const std::lock_guard<std::mutex> lock (setupLock);
    // The change runs under setupLock on the shared setup. A copy is posted only when the change
    // reports that it did something.
    if (change (setup))
        pendingSetup.post (std::make_shared<Setup> (setup));
}

void CabinetStage::collect() { pendingSetup.collect(); }

double CabinetStage::currentHostRate()
{
    const std::lock_guard<std::mutex> lock (setupLock);
    return hostRate;
}

//==============================================================================
void CabinetStage::prepare (double sampleRate, int maxBlockFrames, bool convertEveryCabinet)
{
    // Zero, negative and NaN rates are all ignored here.
    if (! (sampleRate > 0.0))
        return;
    const float v = irSelectionValue->load();
    // The selection is truncated to an index: 3.0 gives slot 3 ("Zel 4"), while 18 ("Off") or
    // anything out of range gives -1.
    const int playing = v >= 0.0f && v < (float) numFactoryIrs ? (int) v : -1;
    bool convertOthers = false;
    {
        const std::lock_guard<std::mutex> lock (setupLock);
        hostRate = sampleRate;
        sliceFrames = maxBlockFrames;
        // A new rate drops every factory cabinet. Each slot that has data is marked converting,
        // and a slot without data stays null.
        if (setup.factoryRate != sampleRate)
        {
            for (size_t i = 0; i < factoryData.size(); ++i)
            {
                setup.factory[i] = nullptr;
                setup.converting[i] = ! factoryData[i].mRawAudio.empty();
            }
            setup.factoryRate = sampleRate;
        }
        // Only the factory cabinet "ir selection" names is converted here; the worker
        // converts the others straight after (a conversion costs about 1.5 ms, so the set
        // of 18 would cost a changed-rate prepare ten times what it costs without them).
        for (size_t i = 0; i < factoryData.size(); ++i)
        {
            // convertEveryCabinet converts the whole set inline, and then no worker job is queued.
            if (setup.converting[i] && (convertEveryCabinet || (int) i == playing))
            {
                setup.factory[i] = makeCabinet (std::make_shared<dsp::ImpulseResponse> (factoryData[i], sampleRate, 0));
                setup.converting[i] = false;
            }
            convertOthers = convertOthers || setup.converting[i];
        }
        setup.standIn = convertOthers && playing >= 0 ? setup.factory[(size_t) playing] : nullptr;
        // The custom cabinet is converted when it plays; otherwise it is made again when chosen.
        if (setup.custom != nullptr && setup.custom->ir->getSampleRate() != sampleRate)
        {
            if (setup.factoryMode)
            {
                // In factory mode the custom cabinet is simply dropped. forHostRate builds it
                // again at the new rate when it is chosen.
                setup.custom = nullptr;
            }
            else
            {
                // Conversion starts from the file's own rate, so repeated prepares never resample
                // a resample.
                const auto source = setup.custom->source != nullptr ? setup.custom->source : setup.custom->ir;
                auto cabinet = makeCabinet (std::make_shared<dsp::ImpulseResponse> (source->get_data(), sampleRate, 0),
                                            setup.custom->file);
                if (cabinet != nullptr)
                    cabinet->source = source;
                setup.custom = std::move (cabinet);
            }
        }
        // A copy is posted under the lock even when nothing changed, so the reset below starts
        // from this exact setup.
        pendingSetup.post (std::make_shared<Setup> (setup));
    }
    // The fade length is at least one sample. For example, 0.005 s at 48000 Hz gives 240 samples.
    fadeLength.store ((unsigned) std::max (1.0, std::round (fadeSeconds * sampleRate)));
    // The release store pairs with the acquire-release exchange in process, so the audio thread
    // sees the new fade length and setup.
    resetPending.store (true, std::memory_order_release);

    if (convertOthers)
        files.runInBackground (CabinetFiles::Job::convertCabinets, [this, sampleRate] { convertFactorySet (sampleRate); });

    std::weak_ptr<bool> token = alive;
    // The lists shown must follow the new rate. The token keeps this callback from running after
    // destruction.
    onMessageThread ([this, token, sampleRate]
    {
        if (token.lock() == nullptr)
            return;
        rebuildFactoryIrs (sampleRate);
        if (lastTouchedIrBox == &factoryIrBox)
            showFactorySelection();
    });
}

void CabinetStage::convertFactorySet (double sampleRate)
{
    if (beforeConversion)
        beforeConversion();
    // Conversions are built outside the lock, because each costs milliseconds. The lock is held
    // only to check that the work is still wanted.
    std::array<std::shared_ptr<Cabinet>, numFactoryIrs> made;
    std::array<bool, numFactoryIrs> done {};
    bool any = false;
    for (size_t i = 0; i < factoryData.size(); ++i)
    {
        {
            // A newer prepare has another rate in mind: this work is stale.
            const std::lock_guard<std::mutex> lock (setupLock);
            if (setup.factoryRate != sampleRate)
                return;
            if (! setup.converting[i])
                continue;
        }
        made[i] = makeCabinet (std::make_shared<dsp::ImpulseResponse> (factoryData[i], sampleRate, 0));
        done[i] = any = true;
    }
    if (! any)
        return;
    // The rate is checked again, since a prepare may have come during conversion. Only slots still
    // marked converting are filled, so any slot converted meanwhile is kept.
    postSetup ([&] (Setup& s)
    {
        if (s.factoryRate != sampleRate)
            return false;
        bool left = false;
        for (size_t i = 0; i < made.size(); ++i)
        {
            if (s.converting[i] && done[i])
            {
                s.factory[i] = made[i];
                s.converting[i] = false;
            }
            left = left || s.converting[i];
        }
        if (! left)
            s.standIn = nullptr;
        return true;
    });

    std::weak_ptr<bool> token = alive;
    onMessageThread ([this, token, sampleRate]
    {
        if (token.lock() != nullptr)
            showConvertedFactorySet (sampleRate);
    });
}

void CabinetStage::showConvertedFactorySet (double sampleRate)
{
    expectMessageThread();
    const std::lock_guard<std::mutex> lock (setupLock);
    // A later prepare may have moved to another rate, and then these cabinets are not what the
    // audio thread plays.
    if (setup.factoryRate != sampleRate)
        return;
    for (size_t i = 0; i < factoryIrs.size() && i < setup.factory.size(); ++i)
        if (setup.factory[i] != nullptr)
            factoryIrs[i] = setup.factory[i]->ir; // the very objects the audio thread chooses from
}

CabinetStage::Choice CabinetStage::newestChoice (juce::ValueTree state)
{
    // ValueTree copies share their data, so this also writes the default into the caller's tree.
    if (! state.hasProperty (StateKeys::lastTouchedDropdown))
        state.setProperty (StateKeys::lastTouchedDropdown, true, nullptr);
    auto choice = Choice::fromState (state);
    // Raising the serial makes every earlier choice stale, and their pending reads and list work
    // drop out at their isNewest checks.
    choice.serial = ++choiceSerial;
    return choice;
}

void CabinetStage::restore (const Choice& choice)
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    // A file is read only when the custom list was touched last, names a path and is not switched
    // "Off".
    const bool readsAFile = ! choice.factoryLast && choice.customIR.isNotEmpty() && ! choice.customIrOff;
    if (! readsAFile || mm == nullptr)
    {
        // Nothing to read (or no message thread to hand the lists to: a command-line tool,
        // where everything runs on one thread).
        const bool customPlays = playChoice (choice);
        // The boxes show the choice at once only when we are already on the message thread.
        // Otherwise postListWork shows it later.
        if (mm != nullptr && mm->isThisTheMessageThread())
            showChoice (choice, customPlays); // the boxes at once, from the lists there are
        postListWork (choice, customPlays);
        return;
    }

    // The file is read on the worker thread: a host's restore never waits for it, and a
    // save from another thread meanwhile neither. Until it is read the state's factory
    // cabinet plays, unless that very file's cabinet plays already (the same project
    // restored again): then it goes on, and the read only confirms it.
    bool alreadyPlays;
    {
        // The check uses the file path only. The worker's read then decides whether that cabinet
        // stays.
        const std::lock_guard<std::mutex> lock (setupLock);
        alreadyPlays = ! setup.factoryMode && setup.custom != nullptr && setup.custom->file == choice.customIR
                       && irEnabled.load();
    }
    if (! alreadyPlays)
        playFactoryChoice (choice.serial);
    if (mm->isThisTheMessageThread())
        showChoice (choice, alreadyPlays);

    std::weak_ptr<bool> token = alive;
    files.runInBackground (CabinetFiles::Job::readPickedFile, [this, token, choice]
    {
        // Serials are checked before the read and again after it, because the read may be slow and
        // a newer choice may arrive meanwhile.
        if (token.lock() == nullptr || ! isNewest (choice.serial))
            return; // a newer choice came before the read began
        const bool customPlays = playChoice (choice);
        if (isNewest (choice.serial))
            postListWork (choice, customPlays);
    });
}

void CabinetStage::postListWork (const Choice& choice, bool customPlays)
{
    // The folder is read later, on the message thread and outside the state lock: a host's
    // save or restore never waits for it, and the audio already plays the choice. One
    // message at a time carries the newest choice, so restores with no message loop
    // turning (an offline bounce, a fuzzer) pile nothing up.
    bool posted;
    {
        const std::lock_guard<std::mutex> lock (listLock);
        // Only the newest pending work is kept. exchange returns the previous flag, so only the
        // first post since the last run queues a callback.
        pendingLists = ListWork { choice, customPlays };
        posted = std::exchange (listWorkPosted, true);
    }
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
    {
        // Without a message manager the work runs inline on this thread.
        runListWork(); // no message thread to hand it to (a command-line tool)
        return;
    }
    if (! posted)
    {
        std::weak_ptr<bool> token = alive;
        juce::MessageManager::callAsync ([this, token]
        {
            if (token.lock() != nullptr)
                runListWork();
        });
    }
}

void CabinetStage::runListWork()
{
    ListWork work;
    {
        const std::lock_guard<std::mutex> lock (listLock);
        // The flag is cleared under the lock before the work is taken, so a post that comes while
        // this runs queues another callback.
        listWorkPosted = false;
        if (! pendingLists.has_value())
            return;
        work = *pendingLists;
        pendingLists.reset();
    }
    const int serial = work.choice.serial;
    if (! isNewest (serial))
        return; // a newer choice did its own list work
    // Reading the folder can take a while, so the serial is checked again before the boxes are
    // touched.
    readCustomFolderOf (work.choice);
    if (! isNewest (serial))
        return;
    showChoice (work.choice, work.customPlays);
    if (onListsChanged)
        onListsChanged();
}

//==============================================================================
bool CabinetStage::playChoice (const Choice& c)
{
    // playChoice returns true when a custom file was read and posted. This includes the case where
    // a newer serial turned the post into a no-op.
    if (c.factoryLast)
    {
        playFactoryChoice (c.serial);
        return false;
    }
    if (c.customIR.isEmpty() || c.customIrOff)
    {
        // The custom list with nothing in it chosen, or its "Off": no cabinet.
        postSetup ([this, &c] (Setup& s)
        {
            if (! isNewest (c.serial))
                return false;
            // The custom mode is entered with no cabinet, and irEnabled is false as well, so
            // chosenCabinet returns null.
            irEnabled.exchange (false);
            const bool changed = s.factoryMode || s.custom != nullptr;
            s.factoryMode = false;
            s.custom = nullptr;
            return changed;
        });
        return false;
    }
    // The file is read outside every lock. This may run on the worker thread or on the message
    // thread.
    const auto picked = files.readPickedFile (c.customIR, currentHostRate());
    if (picked.ir == nullptr)
    {
        // A file that is missing or refused: the state's factory cabinet plays, and the
        // state keeps the path, so the file plays again once it is back.
        if (isNewest (c.serial))
            reportRefusedChoice (c, picked);
        playFactoryChoice (c.serial);
        return false;
    }
    auto cabinet = forHostRate (picked.ir, c.customIR);
    postSetup ([this, &c, &picked, &cabinet] (Setup& s)
    {
        if (! isNewest (c.serial))
            return false;
        irEnabled.exchange (true);
        // The source is compared by pointer, so this matches only when readPickedFile handed back
        // the same object that already plays, at the current host rate.
        const bool same = ! s.factoryMode && s.custom != nullptr && s.custom->source == picked.ir
                          && s.custom->file == c.customIR && s.custom->ir->getSampleRate() == hostRate;
        if (same)
            return false; // the file as it plays already
        // hostRate is read under the lock here. If a prepare changed it after forHostRate, the
        // cabinet is rebuilt from the file's own response.
        if (cabinet->ir->getSampleRate() != hostRate) // a prepare came between: convert again
        {
            cabinet = makeCabinet (std::make_shared<dsp::ImpulseResponse> (picked.ir->get_data(), hostRate, 0), c.customIR);
            if (cabinet != nullptr)
                cabinet->source = picked.ir;
        }
        s.factoryMode = false;
        s.custom = cabinet;
        return true;
    });
    return true;
}

void CabinetStage::playFactoryChoice (int serial)
{
    postSetup ([this, serial] (Setup& s)
    {
        if (! isNewest (serial))
            return false;
        const float v = irSelectionValue->load();
        // irEnabled follows the factory selection, and "Off" (18) or an out-of-range value
        // disables it.
        irEnabled.exchange (v >= 0.0f && v < (float) numFactoryIrs);
        // Only a switch into factory mode counts as a change. The slot itself is read from the
        // parameter at every block.
        const bool changed = ! s.factoryMode;
        s.factoryMode = true;
        return changed;
    });
}

void CabinetStage::reportRefusedChoice (const Choice& c, const CabinetFiles::Picked& picked)
{
    const float v = irSelectionValue->load();
    const int sel = v >= 0.0f && v < (float) numFactoryIrs ? (int) v : -1;
    // The message names what plays instead. For example, selection 2.0 gives "Zel 3 plays in its
    // place".
    files.reportRefused (c.customIR, picked.problem,
                         sel >= 0 ? "Zel " + juce::String (sel + 1) + " plays in its place" : juce::String ("No cabinet plays in its place"));
}

void CabinetStage::postImpulseResponse (std::shared_ptr<dsp::ImpulseResponse> ir)
{
    // Raising the serial here makes a restore's read in flight drop its result, so it cannot
    // override this pick.
    ++choiceSerial; // newer than a restore's read in flight
    if (ir != nullptr && ! ir->hasTaps())
    {
        // This path posts no setup, so the mode and cabinet stay as they were, silenced.
        irEnabled.exchange (false); // a refused file is never run
        return;
    }
    // Factory responses are recognised by pointer identity with factoryIrs, not by content.
    const bool factory = ir != nullptr && std::find (factoryIrs.begin(), factoryIrs.end(), ir) != factoryIrs.end();
    if (factory)
    {
        // The factory list plays what "ir selection" says, at every block.
        postSetup ([] (Setup& s)
        {
            const bool changed = ! s.factoryMode;
            s.factoryMode = true;
            return changed;
        });
        return;
    }
    juce::String file;
    // The response may match either the converted entry or its source. If several entries match,
    // the last one's file is used.
    for (size_t i = 0; i < customIrs.size() && i < customIrFiles.size(); ++i)
        if (customIrs[i] == ir || (i < customIrSources.size() && customIrSources[i] == ir))
            file = customIrFiles[i];
    auto cabinet = forHostRate (ir, file);
    postSetup ([&] (Setup& s)
    {
        // When custom mode already plays this source at the host rate, or both are null, the pick
        // changes nothing and nothing is posted.
        if (! s.factoryMode && (s.custom == nullptr ? ir == nullptr : s.custom->source == ir && s.custom->ir->getSampleRate() == hostRate))
            return false;
        if (cabinet != nullptr && cabinet->ir->getSampleRate() != hostRate)
        {
            cabinet = makeCabinet (std::make_shared<dsp::ImpulseResponse> (ir->get_data(), hostRate, 0), file);
            if (cabinet != nullptr)
                cabinet->source = ir;
        }
        s.factoryMode = false;
        s.custom = cabinet;
        return true;
    });
}

//==============================================================================
const CabinetStage::Cabinet* CabinetStage::chosenCabinet (bool& ready) const noexcept
{
    // ready turns false only for a factory slot still converting, and then the caller keeps what
    // plays.
    ready = true;
    if (activeSetup == nullptr || activeSetup->get() == nullptr)
        return nullptr;
    const auto& s = *activeSetup->get();
    if (s.factoryMode)
    {
        const float v = irSelectionValue->load (std::memory_order_relaxed);
        // Any value outside 0 to 17 means no cabinet, and ready stays true, so a fade to silence
        // starts.
        if (! (v >= 0.0f && v < (float) numFactoryIrs)) // 18 is "Off"
            return nullptr;
        const auto index = (size_t) v;
        if (s.converting[index])
        {
            ready = false; // not yet at this rate
            return nullptr;
        }
        return s.factory[index].get();
    }
    // Relaxed loads are enough here, because a stale value only delays a switch by one block.
    return irEnabled.load (std::memory_order_relaxed) ? s.custom.get() : nullptr;
}

bool CabinetStage::inActiveSetup (const Cabinet* cabinet) const noexcept
{
    // With no cabinet, nothing keeps the older letter needed, so it reports true.
    if (cabinet == nullptr)
        return true; // nothing to keep alive
    if (activeSetup == nullptr || activeSetup->get() == nullptr)
        return false;
    const auto& s = *activeSetup->get();
    if (s.custom.get() == cabinet || s.standIn.get() == cabinet)
        return true;
    for (const auto& f : s.factory)
        if (f.get() == cabinet)
            return true;
    return false;
}

void CabinetStage::convolve (const Cabinet* cabinet, const float* input, double* output, int n) const noexcept
{
    if (cabinet == nullptr)
    {
        // With no cabinet the input passes through unchanged, widened to double.
        for (int i = 0; i < n; ++i)
            output[i] = (double) input[i];
        return;
    }
    const auto& taps = cabinet->ir->getTaps();
    // The window starts taps.size() - 1 samples before this block. This relies on writeIndex never
    // being below maxTaps - 1.
    const float* window = history.data() + writeIndex - (taps.size() - 1);
    // Leading zero taps are skipped, and the window moves by the same amount so each tap still
    // meets its sample.
    dsp::convolve (taps.data() + cabinet->firstTap, taps.size() - cabinet->firstTap, window + cabinet->firstTap, output,
                   (size_t) n);
}

void CabinetStage::process (float* mono, int n) noexcept
{
    if (resetPending.exchange (false, std::memory_order_acq_rel))
    {
        // A fresh start after prepare: the newest setup, an empty history, no fade. A factory
        // cabinet chosen since prepare that is still being converted waits; the one prepare
        // converted plays meanwhile.
        if (const auto* letter = pendingSetup.take())
            activeSetup = letter;
        // Clearing the history means nothing from before the prepare leaks into the new rate.
        std::fill (history.begin(), history.end(), 0.0f);
        writeIndex = maxTaps - 1;
        bool ready = true;
        current = chosenCabinet (ready);
        if (! ready)
            current = activeSetup->get()->standIn.get();
        currentSetup = activeSetup;
        fading = false;
        fadingOut = nullptr;
        fadingSetup = nullptr;
        // With no fade running, only the active letter still needs to be held.
        pendingSetup.hold (activeSetup, nullptr);
    }
    else if (! fading)
    {
        // A new choice waits while a fade runs (a few milliseconds at most); so does one
        // still being converted, while the cabinet that plays goes on.
        if (const auto* letter = pendingSetup.take())
            activeSetup = letter;
        bool ready = true;
        const auto* target = chosenCabinet (ready);
        // A change that is not ready yet does not start a fade. The current cabinet keeps playing,
        // and the next block checks again.
        if (ready && target != current)
        {
            fadingOut = current;
            fadingSetup = currentSetup;
            current = target;
            currentSetup = activeSetup;
            fadePosition = 0;
            fading = true;
        }
        else if (currentSetup != activeSetup && inActiveSetup (current))
        {
            currentSetup = activeSetup; // the older letter is no longer needed
        }
        // pendingSetup is told which letters the audio thread still reads: the active one, plus
        // the one fading out or the one behind the current cabinet.
        pendingSetup.hold (activeSetup, fading ? fadingSetup : (currentSetup != activeSetup ? currentSetup : nullptr));
    }

    // Every cabinet reads the one history of the stage's input.
    if (writeIndex + (size_t) n > history.size())
    {
        std::copy (history.begin() + (std::ptrdiff_t) (writeIndex - (maxTaps - 1)),
                   history.begin() + (std::ptrdiff_t) writeIndex, history.begin());
        writeIndex = maxTaps - 1;
    }
    // The block is written before convolving, so each output sample sees its own input sample.
    std::copy (mono, mono + n, history.begin() + (std::ptrdiff_t) writeIndex);
    const float* input = history.data() + writeIndex;

    if (fading)
    {
        convolve (fadingOut, input, outputA.data(), n);
        convolve (current, input, outputB.data(), n);
        const unsigned length = fadeLength.load (std::memory_order_relaxed);
        for (int i = 0; i < n; ++i)
        {
            if (fadePosition < length)
            {
                // The fade is linear, with t running from 0 up to (length - 1) / length, and it
                // can span several blocks. For example, 240 samples in blocks of 64 end 48 samples
                // into the fourth block, and the last 16 samples there are plain new output.
                const double t = (double) fadePosition++ / (double) length;
                mono[i] = (float) (outputA[(size_t) i] + t * (outputB[(size_t) i] - outputA[(size_t) i]));
            }
            else
            {
                mono[i] = (float) outputB[(size_t) i];
            }
        }
        if (fadePosition >= length)
        {
            fading = false;
            fadingOut = nullptr;
            fadingSetup = nullptr;
            pendingSetup.hold (activeSetup, nullptr);
        }
    }
    else if (current != nullptr)
    {
        convolve (current, input, outputB.data(), n);
        for (int i = 0; i < n; ++i)
            mono[i] = (float) outputB[(size_t) i];
    }
    // The index advances only after convolving, so both cabinets read the same window.
    writeIndex += (size_t) n;
}

//==============================================================================
void CabinetStage::expectMessageThread() noexcept
{
    // Without a message manager there is no other thread to race with (a command-line tool).
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    // An off-thread call still goes ahead in release builds, but it is counted.
    const bool ok = mm == nullptr || mm->isThisTheMessageThread();
    jassert (ok);
    if (! ok)
        irListCallsOffMessageThread.fetch_add (1);
}

void CabinetStage::fillFactoryIrList()
{
    expectMessageThread();
    factoryIrBox.clear (juce::dontSendNotification);
    for (int i = 1; i <= numFactoryIrs; ++i)
        factoryIrBox.addItem ("Zel " + juce::String (i), i);
    factoryIrBox.addItem ("Off", numFactoryIrs + 1);
}

void CabinetStage::rebuildFactoryIrs (double sampleRate)
{
    expectMessageThread();
    if (! (sampleRate > 0.0) || factoryIrs.empty() || factoryIrSources.empty())
        return;
    const std::lock_guard<std::mutex> lock (setupLock);
    const size_t n = std::min ({ (size_t) numFactoryIrs, factoryIrs.size(), factoryIrSources.size() });
    for (size_t i = 0; i < n; ++i)
    {
        // A slot that plays at this rate shares the audio thread's object. A slot still converting
        // waits for showConvertedFactorySet, and any other slot is converted here from its 48 kHz
        // source.
        if (setup.factoryRate == sampleRate && setup.factory[i] != nullptr)
            factoryIrs[i] = setup.factory[i]->ir; // the very objects the audio thread chooses from
        else if (setup.factoryRate == sampleRate && setup.converting[i])
            continue; // the worker converts it; the list follows then
        else if (factoryIrSources[i] != nullptr && (factoryIrs[i] == nullptr || factoryIrs[i]->getSampleRate() != sampleRate))
            factoryIrs[i] = std::make_shared<dsp::ImpulseResponse> (factoryIrSources[i]->get_data(), sampleRate, 0);
    }
}

void CabinetStage::rebuildCustomIrs (double sampleRate)
{
    expectMessageThread();
    if (! (sampleRate > 0.0))
        return;
    const size_t n = std::min (customIrs.size(), customIrSources.size());
    for (size_t i = 0; i < n; ++i)
    {
        const auto& source = customIrSources[i];
        // Refused or unread files have no source and are skipped. Entries already at this rate are
        // left alone.
        if (source == nullptr || (customIrs[i] != nullptr && customIrs[i]->getSampleRate() == sampleRate))
            continue;
        // A source already at this rate is shared rather than copied.
        customIrs[i] = source->getSampleRate() == sampleRate
                           ? source
                           : std::make_shared<dsp::ImpulseResponse> (source->get_data(), sampleRate, 0);
    }
}

bool CabinetStage::compareIrFileNames (const juce::File& a, const juce::File& b)
{
    // Names are compared without their extension and case-insensitively, by plain string order of
    // the uppercased names.
    return CabinetFiles::irNameOf (a).toUpperCase().compare (CabinetFiles::irNameOf (b).toUpperCase()) < 0;
}

juce::StringArray CabinetStage::loadCustomIrFolder (const juce::String& path)
{
    expectMessageThread();
    bool unchanged = false;
    auto folder = files.readFolder (path, currentHostRate(), unchanged);
    // An unchanged folder whose lists are empty is read afresh, because there is nothing to return
    // otherwise.
    if (unchanged)
    {
        if (! customIrs.empty())
            return folderItems;
        files.forgetFolder();
        folder = files.readFolder (path, currentHostRate(), unchanged);
    }
    // A path with no readable folder leaves the current lists and box as they were.
    if (folder == nullptr)
        return {};

    const auto n = folder->files.size();
    customIrSources = folder->sources;
    customIrs = folder->sources;
    customIrFiles = folder->files;
    customIrBox.clear (juce::dontSendNotification);
    for (size_t k = 0; k < n; ++k)
        if (folder->items[(int) k].isNotEmpty())
            customIrBox.addItem (folder->items[(int) k], (int) k + 1);
    customIrBox.addItem ("Off", (int) n + 1);
    filesOverLimit = folder->filesOverLimit;
    folderItems = folder->items;
    return folderItems;
}

bool CabinetStage::pickCustomFile (const juce::String& path)
{
    expectMessageThread();
    const auto picked = files.readPickedFile (path, currentHostRate());
    // A refused pick changes neither the lists nor the cabinet, and only reports the problem.
    if (picked.ir == nullptr)
    {
        files.reportRefused (path, picked.problem, "The previous cabinet plays on");
        return false;
    }
    // Forgetting the folder makes the next read go to disk, even when the signature matches.
    files.forgetFolder(); // the person looks at the folder as it is now
    loadCustomIrFolder (path);
    return true;
}

int CabinetStage::indexOfCustomIrFile (const juce::String& path) const
{
    // A path that is not absolute gives an empty name, and so matches no file.
    const auto target = CabinetFiles::fileFromStatePath (path).getFullPathName();
    if (target.isEmpty())
        return -1;
    for (size_t i = 0; i < customIrFiles.size(); ++i)
        if (CabinetFiles::fileFromStatePath (customIrFiles[i]).getFullPathName() == target)
            return (int) i;
    return -1;
}

void CabinetStage::readCustomFolderOf (const Choice& c)
{
    if (c.customIR.isEmpty())
        return;
    loadCustomIrFolder (c.customIR);
    // Entries that were not yet at the host rate are converted, so later picks from the list are
    // ready.
    rebuildCustomIrs (currentHostRate());
}

void CabinetStage::updateIrSelection()
{
    expectMessageThread();
    const auto choice = newestChoice (apvts.state);
    // On the message thread everything runs in order, without the worker or a posted list update.
    const bool customPlays = playChoice (choice);
    readCustomFolderOf (choice);
    showChoice (choice, customPlays);
}

void CabinetStage::showFactorySelection()
{
    const float v = irSelectionValue->load();
    // Unlike chosenCabinet, 18 is accepted here and shown as "Off". Anything else out of range
    // shows "Off" too.
    const int sel = v >= 0.0f && v <= (float) numFactoryIrs ? (int) v : numFactoryIrs;
    factoryIrBox.setSelectedId (sel + 1, juce::dontSendNotification);
    // Selecting id getNumItems picks "Off" when every file has an item, since "Off" is added last.
    customIrBox.setSelectedId (customIrBox.getNumItems(), juce::dontSendNotification);
}

void CabinetStage::showChoice (const Choice& c, bool customPlays)
{
    expectMessageThread();
    // A custom file that was named but could not play shows the factory list, because the factory
    // cabinet plays in its place.
    const bool factoryPlays = c.factoryLast || (! customPlays && ! c.customIrOff && c.customIR.isNotEmpty());
    if (factoryPlays)
    {
        lastTouchedIrBox = &factoryIrBox;
        showFactorySelection();
        return;
    }
    lastTouchedIrBox = &customIrBox;
    factoryIrBox.setSelectedId (numFactoryIrs + 1, juce::dontSendNotification);
    if (c.customIR.isEmpty())
    {
        // No file named: whatever "customIROption" holds selects nothing that plays.
        customIrBox.setSelectedId (customIrBox.getNumItems(), juce::dontSendNotification);
        return;
    }
    const int i = indexOfCustomIrFile (c.customIR);
    // A file missing from the folder's list leaves the custom box as it was.
    if (i >= 0)
        customIrBox.setSelectedId (c.customIrOff ? customIrBox.getNumItems() : i + 1, juce::dontSendNotification);
}
