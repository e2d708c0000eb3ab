#include "processor/CabinetStage.h"

#include "dsp/Convolution.h"
#include "dsp/WavReader.h"
#include "processor/EmbeddedResources.h"
#include "processor/ParameterIds.h"
#include "processor/StateKeys.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <optional>
#include <utility>
#include <sstream>

namespace
{
constexpr size_t maxTaps = dsp::ImpulseResponse::kMaxTaps;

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

/** Seconds of a custom file that are read: the 8192 taps at the host rate, and never less
    than at 44.1 kHz, so moving between the usual host rates never needs a file again. */
double spanSecondsFor (double hostRate)
{
    return (double) maxTaps / std::min (hostRate, 44100.0);
}

std::uint32_t littleEndian32 (const char* b)
{
    const auto* u = reinterpret_cast<const unsigned char*> (b);
    return (std::uint32_t) u[0] | ((std::uint32_t) u[1] << 8) | ((std::uint32_t) u[2] << 16) | ((std::uint32_t) u[3] << 24);
}

void appendLittleEndian32 (std::string& out, std::uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        out.push_back ((char) ((v >> (8 * k)) & 0xff));
}

/** Outcome of reading the start of one custom file. */
struct FileRead
{
    WavLoadStatus status = WavLoadStatus::InvalidFile;
    IrData data;
    std::int64_t samples = 0; // samples taken from the file
    bool overBudget = false;  // left unread: the folder's sample budget is spent
    juce::String problem;     // why it does not play, in the user's words: the reader's reason, or a limit
};

/** Runs the reader on `stream`; its message line goes to standard error, its reason into `read`. */
void loadFrom (std::istream& stream, FileRead& read)
{
    std::ostringstream messages;
    std::string reason;
    read.status = WavReader::load (stream, read.data.mRawAudio, read.data.mRawAudioSampleRate, messages, &reason);
    const auto text = juce::String (messages.str()).trim();
    if (text.isNotEmpty())
        std::cerr << text << std::endl;
    read.problem = juce::String::fromUTF8 (reason.c_str());
}

/** Reads no more of a custom WAV file than `spanSeconds` of samples (and its format chunk
    of at most `maxFormatBytes`), within `budget` samples: the chunks are walked with the
    reader's own chunk search, then the reader parses the format and the kept samples, so
    every check and message is the reader's. */
FileRead readCabinetStart (const juce::File& file, double spanSeconds, std::int64_t budget, std::int64_t maxFormatBytes)
{
    FileRead result;
    const auto path = file.getFullPathName();
    std::error_code error;
    const std::filesystem::path fsPath (path.toStdString());
    auto readWhole = [&]
    {
        // The structure is not one we read: the reader refuses it before any sample.
        // Only regular files: opening a named pipe would wait for a writer.
        std::ifstream whole;
        if (std::filesystem::is_regular_file (fsPath, error))
            whole.open (fsPath, std::ios::binary);
        if (! whole.is_open())
        {
            std::cerr << "Error opening WAV file" << std::endl;
            result.status = WavLoadStatus::CannotOpen;
            result.problem = WavReader::reasonFor (WavLoadStatus::CannotOpen);
            return result;
        }
        loadFrom (whole, result);
        result.samples = (std::int64_t) result.data.mRawAudio.size();
        return result;
    };
    if (! std::filesystem::is_regular_file (fsPath, error))
        return readWhole();

    std::ifstream in (fsPath, std::ios::binary);
    const auto endOfFile = (std::int64_t) std::filesystem::file_size (fsPath, error);
    if (! in.is_open() || error)
        return readWhole();

    char id[4] = {};
    char word[4] = {};
    if (! WavReader::findChunk (in, id, endOfFile) || std::memcmp (id, "RIFF", 4) != 0)
        return readWhole();
    in.read (word, 4);
    in.read (id, 4);
    if (! in || std::memcmp (id, "WAVE", 4) != 0 || ! WavReader::findChunk (in, id, endOfFile)
        || std::memcmp (id, "fmt ", 4) != 0)
        return readWhole();
    in.read (word, 4);
    const auto formatSize = (std::int64_t) (std::int32_t) littleEndian32 (word);
    if (! in || formatSize < 16)
        return readWhole();
    if (formatSize > maxFormatBytes)
    {
        result.problem = "its format header is " + juce::String (formatSize)
                         + " bytes, far longer than any program writes; the file is damaged: save it again from the program that made it";
        return result;
    }
    std::string format ((size_t) formatSize, '\0');
    in.read (format.data(), (std::streamsize) formatSize);
    if (formatSize & 1)
        in.ignore (1);
    if (! in || ! WavReader::findChunk (in, id, endOfFile) || std::memcmp (id, "data", 4) != 0)
        return readWhole();
    in.read (word, 4);
    const auto dataSize = (std::int64_t) (std::int32_t) littleEndian32 (word);
    const auto left = endOfFile - (std::int64_t) in.tellg();
    if (! in || dataSize < 0 || dataSize > left)
        return readWhole();

    const double rate = (double) (std::int32_t) littleEndian32 (format.data() + 4);
    const int bits = (unsigned char) format[14] | ((unsigned char) format[15] << 8);
    const std::int64_t bytesPerSample = juce::jlimit (1, 4, bits / 8);
    const bool usableRate = rate >= dsp::ImpulseResponse::kMinSampleRate && rate <= dsp::ImpulseResponse::kMaxSampleRate;
    const std::int64_t wanted = usableRate ? (std::int64_t) std::ceil (spanSeconds * rate) + 4 : 0;
    const std::int64_t count = std::min (dataSize / bytesPerSample, wanted);
    if (count > budget)
    {
        result.overBudget = true;
        result.problem = "the folder's sample budget is spent";
        return result;
    }

    std::string bytes;
    bytes.reserve ((size_t) (44 + formatSize + 1 + count * bytesPerSample));
    bytes += "RIFF";
    appendLittleEndian32 (bytes, (std::uint32_t) (4 + 8 + formatSize + (formatSize & 1) + 8 + count * bytesPerSample));
    bytes += "WAVEfmt ";
    appendLittleEndian32 (bytes, (std::uint32_t) formatSize);
    bytes += format;
    if (formatSize & 1)
        bytes.push_back ('\0');
    bytes += "data";
    appendLittleEndian32 (bytes, (std::uint32_t) (count * bytesPerSample));
    const auto start = bytes.size();
    bytes.resize (start + (size_t) (count * bytesPerSample));
    in.read (bytes.data() + start, (std::streamsize) (count * bytesPerSample));
    if (! in)
        return readWhole();

    std::istringstream stream (bytes);
    loadFrom (stream, result);
    result.samples = count;
    return result;
}
} // namespace

//==============================================================================
CabinetStage::Choice CabinetStage::Choice::fromState (const juce::ValueTree& state)
{
    Choice c;
    c.customIR = state.getProperty (StateKeys::customIR).toString();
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
    for (int i = 1; i <= numFactoryIrs; ++i)
    {
        int size = 0;
        const auto name = "Zel_" + juce::String (i) + "_bin";
        const char* data = EmbeddedResources::lookupResource (name.toRawUTF8(), size);
        if (data == nullptr || size <= 8)
            continue;
        auto& ir = factoryData[(size_t) i - 1];
        ir.mRawAudioSampleRate = 48000.0;
        ir.mRawAudio.resize ((size_t) (size - 8) / 4);
        std::memcpy (ir.mRawAudio.data(), data + 8, ir.mRawAudio.size() * sizeof (float));
        factoryIrSources[(size_t) i - 1] = std::make_shared<dsp::ImpulseResponse> (ir, 48000.0, 0);
        factoryIrs[(size_t) i - 1] = factoryIrSources[(size_t) i - 1];
        setup.factory[(size_t) i - 1] = makeCabinet (factoryIrs[(size_t) i - 1]);
    }
    setup.factoryRate = 48000.0;

    history.assign (maxTaps - 1 + 4 * (size_t) maxSliceFrames, 0.0f);
    writeIndex = maxTaps - 1;
    outputA.assign ((size_t) maxSliceFrames, 0.0);
    outputB.assign ((size_t) maxSliceFrames, 0.0);

    customIrBox.setTextWhenNothingSelected ("Custom IRs");
    factoryIrBox.setTextWhenNothingSelected ("Factory IRs");
    fillFactoryIrList();
    pendingSetup.post (std::make_shared<Setup> (setup));
}

CabinetStage::~CabinetStage() { alive.reset(); }

std::shared_ptr<CabinetStage::Cabinet> CabinetStage::makeCabinet (std::shared_ptr<dsp::ImpulseResponse> ir)
{
    if (ir == nullptr || ! ir->hasTaps())
        return nullptr;
    auto cabinet = std::make_shared<Cabinet>();
    const auto& taps = ir->getTaps();
    // A recorded response usually ends in exact zeros (the factory cabinets after 2048
    // samples); those taps come first once reversed and are skipped when filtering.
    while (cabinet->firstTap + 1 < taps.size() && taps[cabinet->firstTap] == 0.0f)
        ++cabinet->firstTap;
    cabinet->ir = std::move (ir);
    return cabinet;
}

void CabinetStage::postSetup (const std::function<bool (Setup&)>& change)
{
    const std::lock_guard<std::mutex> lock (setupLock);
    if (change (setup))
        pendingSetup.post (std::make_shared<Setup> (setup));
}

void CabinetStage::collect() { pendingSetup.collect(); }

//==============================================================================
void CabinetStage::prepare (double sampleRate, int maxBlockFrames)
{
    if (! (sampleRate > 0.0))
        return;
    {
        const std::lock_guard<std::mutex> lock (setupLock);
        hostRate = sampleRate;
        sliceFrames = maxBlockFrames;
        if (setup.factoryRate != sampleRate)
        {
            for (size_t i = 0; i < factoryData.size(); ++i)
                setup.factory[i] = factoryData[i].mRawAudio.empty()
                                       ? nullptr
                                       : makeCabinet (std::make_shared<dsp::ImpulseResponse> (factoryData[i], sampleRate, 0));
            setup.factoryRate = sampleRate;
        }
        if (setup.custom != nullptr && setup.custom->ir->getSampleRate() != sampleRate)
            setup.custom = makeCabinet (std::make_shared<dsp::ImpulseResponse> (setup.custom->ir->get_data(), sampleRate, 0));
        pendingSetup.post (std::make_shared<Setup> (setup));
    }
    fadeLength.store ((unsigned) std::max (1.0, std::round (fadeSeconds * sampleRate)));
    resetPending.store (true, std::memory_order_release);

    std::weak_ptr<bool> token = alive;
    onMessageThread ([this, token, sampleRate]
    {
        if (token.lock() == nullptr)
            return;
        rebuildFactoryIrs (sampleRate);
        rebuildCustomIrs (sampleRate);
        if (lastTouchedIrBox == &factoryIrBox)
            showFactorySelection();
    });
}

CabinetStage::Choice CabinetStage::newestChoice (juce::ValueTree state)
{
    if (! state.hasProperty (StateKeys::lastTouchedDropdown))
        state.setProperty (StateKeys::lastTouchedDropdown, true, nullptr);
    auto choice = Choice::fromState (state);
    choice.serial = ++choiceSerial;
    return choice;
}

void CabinetStage::restore (const Choice& choice)
{
    const bool customPlays = playChoice (choice);

    // The folder is read later, on the message thread and outside the state lock: a host's
    // save or restore never waits for it, and the audio already plays the choice. One
    // message at a time carries the newest choice, so restores with no message loop
    // turning (an offline bounce, a fuzzer) pile nothing up.
    bool posted;
    {
        const std::lock_guard<std::mutex> lock (pickedLock);
        pendingLists = ListWork { choice, customPlays };
        posted = std::exchange (listWorkPosted, true);
    }
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr)
    {
        runListWork(); // no message thread to hand it to (a command-line tool)
        return;
    }
    if (mm->isThisTheMessageThread())
        showChoice (choice, customPlays); // the boxes at once, from the lists there are; again once the folder is read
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
        const std::lock_guard<std::mutex> lock (pickedLock);
        listWorkPosted = false;
        if (! pendingLists.has_value())
            return;
        work = *pendingLists;
        pendingLists.reset();
    }
    const int serial = work.choice.serial;
    if (choiceSerial.load() != serial)
        return; // a newer choice did its own list work
    readCustomFolderOf (work.choice);
    if (choiceSerial.load() != serial)
        return;
    showChoice (work.choice, work.customPlays);
    if (onListsChanged)
        onListsChanged();
}

//==============================================================================
const CabinetStage::Cabinet* CabinetStage::chosenCabinet (int& factoryIndex) const noexcept
{
    factoryIndex = -1;
    if (activeSetup == nullptr || activeSetup->get() == nullptr)
        return nullptr;
    const auto& s = *activeSetup->get();
    if (s.factoryMode)
    {
        const float v = irSelectionValue->load (std::memory_order_relaxed);
        if (! (v >= 0.0f && v < (float) numFactoryIrs)) // 18 is "Off"
            return nullptr;
        factoryIndex = (int) v;
        return s.factory[(size_t) factoryIndex].get();
    }
    return irEnabled.load (std::memory_order_relaxed) ? s.custom.get() : nullptr;
}

void CabinetStage::convolve (const Cabinet* cabinet, const float* input, double* output, int n) const noexcept
{
    if (cabinet == nullptr)
    {
        for (int i = 0; i < n; ++i)
            output[i] = (double) input[i];
        return;
    }
    const auto& taps = cabinet->ir->getTaps();
    const float* window = history.data() + writeIndex - (taps.size() - 1);
    dsp::convolve (taps.data() + cabinet->firstTap, taps.size() - cabinet->firstTap, window + cabinet->firstTap, output,
                   (size_t) n);
}

void CabinetStage::process (float* mono, int n) noexcept
{
    if (resetPending.exchange (false, std::memory_order_acq_rel))
    {
        // A fresh start after prepare: the newest setup, an empty history, no fade.
        if (const auto* letter = pendingSetup.take())
            activeSetup = letter;
        std::fill (history.begin(), history.end(), 0.0f);
        writeIndex = maxTaps - 1;
        int index = -1;
        current = chosenCabinet (index);
        playingFactory.store (index, std::memory_order_relaxed);
        fading = false;
        fadingOut = nullptr;
        fadingSetup = nullptr;
        pendingSetup.hold (activeSetup, nullptr);
    }
    else if (! fading)
    {
        // A new choice waits while a fade runs (a few milliseconds at most).
        const auto* before = activeSetup;
        if (const auto* letter = pendingSetup.take())
            activeSetup = letter;
        int index = -1;
        const auto* target = chosenCabinet (index);
        if (target != current)
        {
            playingFactory.store (index, std::memory_order_relaxed);
            fadingOut = current;
            fadingSetup = before;
            current = target;
            fadePosition = 0;
            fading = true;
        }
        pendingSetup.hold (activeSetup, fading ? fadingSetup : nullptr);
    }

    // Every cabinet reads the one history of the stage's input.
    if (writeIndex + (size_t) n > history.size())
    {
        std::copy (history.begin() + (std::ptrdiff_t) (writeIndex - (maxTaps - 1)),
                   history.begin() + (std::ptrdiff_t) writeIndex, history.begin());
        writeIndex = maxTaps - 1;
    }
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
    writeIndex += (size_t) n;
}

//==============================================================================
void CabinetStage::expectMessageThread() noexcept
{
    // Without a message manager there is no other thread to race with (a command-line tool).
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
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
        if (setup.factoryRate == sampleRate && setup.factory[i] != nullptr)
            factoryIrs[i] = setup.factory[i]->ir; // the very objects the audio thread chooses from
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
        if (source == nullptr || (customIrs[i] != nullptr && customIrs[i]->getSampleRate() == sampleRate))
            continue;
        customIrs[i] = source->getSampleRate() == sampleRate
                           ? source
                           : std::make_shared<dsp::ImpulseResponse> (source->get_data(), sampleRate, 0);
    }
}

bool CabinetStage::compareIrFileNames (const juce::File& a, const juce::File& b)
{
    return irNameOf (a).toUpperCase().compare (irNameOf (b).toUpperCase()) < 0;
}

void CabinetStage::postImpulseResponse (std::shared_ptr<dsp::ImpulseResponse> ir)
{
    if (ir != nullptr && ! ir->hasTaps())
    {
        irEnabled.exchange (false); // a refused file is never run
        return;
    }
    const bool factory = ir != nullptr && std::find (factoryIrs.begin(), factoryIrs.end(), ir) != factoryIrs.end();
    postSetup ([&] (Setup& s)
    {
        if (factory)
        {
            // The factory list plays what "ir selection" says, at every block.
            const bool changed = ! s.factoryMode;
            s.factoryMode = true;
            return changed;
        }
        if (! s.factoryMode && (s.custom == nullptr ? ir == nullptr : s.custom->ir == ir))
            return false;
        s.factoryMode = false;
        s.custom = ir == nullptr || ir->getSampleRate() == hostRate
                       ? makeCabinet (ir)
                       : makeCabinet (std::make_shared<dsp::ImpulseResponse> (ir->get_data(), hostRate, 0));
        return true;
    });
}

juce::StringArray CabinetStage::loadCustomIrFolder (const juce::String& path)
{
    expectMessageThread();
    const auto picked = fileFromStatePath (path);
    if (path.isEmpty() || picked == juce::File() || picked.isDirectory() || ! picked.exists())
        return {};

    const auto folder = picked.getParentDirectory();
    if (! folder.isDirectory())
        return {};

    // A folder that did not change is not listed again: adding, removing or renaming a
    // file changes the folder's time; the picked file is looked at itself.
    const double span = spanSecondsFor (currentHostRate());
    const juce::String signature = folder.getFullPathName() + "|" + juce::String (folder.getLastModificationTime().toMilliseconds())
                                   + "|" + readStamp (picked, span) + "|" + juce::String (limits.maxFiles) + "|"
                                   + juce::String (limits.maxSamples);
    if (signature == folderSignature && ! customIrs.empty())
        return folderItems;

    if (beforeFileWork)
        beforeFileWork (folder);
    juce::Array<juce::File> files;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
        if (entry.getFile().getFileExtension().equalsIgnoreCase (".wav"))
            files.add (entry.getFile());
    if (files.isEmpty())
        return {};

    std::sort (files.begin(), files.end(), compareIrFileNames);
    const int listed = files.size();
    const bool pickedIsCut = files.indexOf (picked) >= limits.maxFiles;
    files.removeRange (limits.maxFiles, listed);
    if (pickedIsCut)
        files.add (picked); // the picked file is always listed; it sorts after the others
    const int leftOut = listed - files.size();

    const auto n = (size_t) files.size();
    customIrs.assign (n, nullptr);
    customIrSources.assign (n, nullptr);
    customIrFiles.assign (n, {});
    customIrBox.clear (juce::dontSendNotification);
    filesOverLimit = leftOut;

    juce::StringArray items;
    for (size_t k = 0; k < n; ++k)
    {
        const auto& file = files.getReference ((int) k);
        const auto name = irNameOf (file);
        if (name.isNotEmpty())
            customIrBox.addItem (name, (int) k + 1);
        items.add (name);
        customIrFiles[k] = file.getFullPathName();
    }

    // The picked file is read first and outside the budget; then the others in list
    // order, each reading only the start that the taps can use.
    std::vector<size_t> order;
    const int pickedIndex = files.indexOf (picked);
    if (pickedIndex >= 0)
        order.push_back ((size_t) pickedIndex);
    for (size_t k = 0; k < n; ++k)
        if ((int) k != pickedIndex)
            order.push_back (k);

    std::int64_t budget = limits.maxSamples;
    int unread = 0;
    for (const size_t k : order)
    {
        const auto& file = files.getReference ((int) k);
        if ((int) k == pickedIndex)
        {
            // Read as a picked file is (outside the budget), and not again when it was just
            // read for a restore or the browser.
            const auto pickedFile = readPickedFile (path);
            customIrSources[k] = pickedFile.ir != nullptr ? pickedFile.ir : std::make_shared<dsp::ImpulseResponse> (IrData {}, 48000.0, 0);
            customIrs[k] = customIrSources[k];
            continue;
        }
        if (beforeFileWork)
            beforeFileWork (file);
        auto read = readCabinetStart (file, span, budget, limits.maxFormatBytes);
        budget -= read.samples;
        if (read.overBudget)
            ++unread;
        if (read.status != WavLoadStatus::Ok)
            read.data = {};
        if (read.problem.isNotEmpty() && ! read.overBudget && read.status == WavLoadStatus::Ok)
            std::cerr << "Custom cabinet " << file.getFullPathName() << " not read: " << read.problem << std::endl;

        const double buildRate = read.data.mRawAudioSampleRate > 0.0 ? read.data.mRawAudioSampleRate : 48000.0;
        customIrSources[k] = std::make_shared<dsp::ImpulseResponse> (read.data, buildRate, 0);
        customIrs[k] = customIrSources[k];
    }
    if (leftOut > 0)
        std::cerr << "Custom cabinet folder " << folder.getFullPathName() << ": " << leftOut << " files past the first "
                  << limits.maxFiles << " are not listed" << std::endl;
    if (unread > 0)
        std::cerr << "Custom cabinet folder " << folder.getFullPathName() << ": " << unread << " files past its budget of "
                  << limits.maxSamples << " samples are listed but not read" << std::endl;
    filesOverLimit += unread;

    customIrBox.addItem ("Off", (int) n + 1);
    items.add ("Off");
    folderSignature = signature;
    folderItems = items;
    return items;
}

bool CabinetStage::pickCustomFile (const juce::String& path)
{
    expectMessageThread();
    const auto picked = readPickedFile (path);
    if (picked.ir == nullptr)
    {
        reportRefused (path, picked.problem, "The previous cabinet plays on");
        return false;
    }
    folderSignature.clear(); // the person looks at the folder as it is now
    loadCustomIrFolder (path);
    return true;
}

juce::String CabinetStage::readStamp (const juce::File& file, double span) const
{
    // What a read of the file's start depends on: the file as it is, the span and the
    // format chunk's limit.
    return file.getFullPathName() + "|" + juce::String (file.getSize()) + "|"
           + juce::String (file.getLastModificationTime().toMilliseconds()) + "|" + juce::String (span, 9) + "|"
           + juce::String (limits.maxFormatBytes);
}

CabinetStage::Picked CabinetStage::readPickedFile (const juce::String& path)
{
    const auto file = fileFromStatePath (path);
    if (file == juce::File() || ! file.existsAsFile())
        return { nullptr, "was not found: it was moved, renamed or deleted; put it back, or pick another cabinet" };

    const double span = spanSecondsFor (currentHostRate());
    const juce::String signature = readStamp (file, span);
    {
        const std::lock_guard<std::mutex> lock (pickedLock);
        if (signature == pickedSignature)
            return pickedRead;
    }

    if (beforeFileWork)
        beforeFileWork (file);
    auto read = readCabinetStart (file, span, std::numeric_limits<std::int64_t>::max(), limits.maxFormatBytes);
    Picked result;
    if (read.status == WavLoadStatus::Ok)
    {
        const double rate = read.data.mRawAudioSampleRate;
        auto ir = std::make_shared<dsp::ImpulseResponse> (read.data, rate > 0.0 ? rate : 48000.0, 0);
        if (ir->hasTaps())
            result.ir = std::move (ir);
        else
            result.problem = "cannot play: " + juce::String::fromUTF8 (ir->getRefusal().c_str());
    }
    else
    {
        result.problem = "cannot play: " + (read.problem.isNotEmpty() ? read.problem : juce::String (WavReader::reasonFor (read.status)));
    }

    const std::lock_guard<std::mutex> lock (pickedLock);
    pickedSignature = signature;
    pickedRead = result;
    return result;
}

void CabinetStage::reportRefused (const juce::String& path, const juce::String& problem, const juce::String& instead)
{
    const auto text = "The cabinet file " + path + " " + problem + ". " + instead + ".";
    std::cerr << text << std::endl;
    const std::lock_guard<std::mutex> lock (pickedLock);
    refusedCabinet = path;
    notice = text;
}

juce::String CabinetStage::getRefusedCabinet() const
{
    const std::lock_guard<std::mutex> lock (pickedLock);
    return refusedCabinet;
}

juce::String CabinetStage::takeNotice()
{
    const std::lock_guard<std::mutex> lock (pickedLock);
    return std::exchange (notice, juce::String());
}

int CabinetStage::indexOfCustomIrFile (const juce::String& path) const
{
    const auto target = fileFromStatePath (path).getFullPathName();
    if (target.isEmpty())
        return -1;
    for (size_t i = 0; i < customIrFiles.size(); ++i)
        if (fileFromStatePath (customIrFiles[i]).getFullPathName() == target)
            return (int) i;
    return -1;
}

void CabinetStage::readCustomFolderOf (const Choice& c)
{
    if (c.customIR.isEmpty())
        return;
    loadCustomIrFolder (c.customIR);
    rebuildCustomIrs (currentHostRate());
}

double CabinetStage::currentHostRate()
{
    const std::lock_guard<std::mutex> lock (setupLock);
    return hostRate;
}

void CabinetStage::updateIrSelection()
{
    expectMessageThread();
    const auto choice = newestChoice (apvts.state);
    const bool customPlays = playChoice (choice);
    readCustomFolderOf (choice);
    showChoice (choice, customPlays);
}

void CabinetStage::showFactorySelection()
{
    const float v = irSelectionValue->load();
    const int sel = v >= 0.0f && v <= (float) numFactoryIrs ? (int) v : numFactoryIrs;
    factoryIrBox.setSelectedId (sel + 1, juce::dontSendNotification);
    customIrBox.setSelectedId (customIrBox.getNumItems(), juce::dontSendNotification);
}

bool CabinetStage::playChoice (const Choice& c)
{
    // Checked under the setup lock: a newer choice has already posted what plays.
    const auto isNewest = [this, serial = c.serial] { return choiceSerial.load() == serial; };
    const auto playFactory = [this, isNewest]
    {
        postSetup ([isNewest] (Setup& s)
        {
            if (! isNewest())
                return false;
            const bool changed = ! s.factoryMode;
            s.factoryMode = true;
            return changed;
        });
    };
    if (c.factoryLast)
    {
        const float v = irSelectionValue->load();
        irEnabled.exchange (v >= 0.0f && v < (float) numFactoryIrs);
        playFactory();
        return false;
    }
    if (c.customIR.isEmpty() || c.customIrOff)
    {
        // The custom list with nothing in it chosen, or its "Off": no cabinet.
        irEnabled.exchange (false);
        postSetup ([isNewest] (Setup& s)
        {
            if (! isNewest())
                return false;
            const bool changed = s.factoryMode || s.custom != nullptr;
            s.factoryMode = false;
            s.custom = nullptr;
            return changed;
        });
        return false;
    }
    const auto picked = readPickedFile (c.customIR);
    if (picked.ir == nullptr)
    {
        // A file that is missing or refused: the state's factory cabinet plays, and the
        // state keeps the path, so the file plays again once it is back.
        const float v = irSelectionValue->load();
        const int sel = v >= 0.0f && v < (float) numFactoryIrs ? (int) v : -1;
        reportRefused (c.customIR, picked.problem,
                       sel >= 0 ? "Zel " + juce::String (sel + 1) + " plays in its place" : juce::String ("No cabinet plays in its place"));
        playFactory();
        return false;
    }
    irEnabled.exchange (true);
    postSetup ([this, &picked, isNewest] (Setup& s)
    {
        if (! isNewest())
            return false;
        s.factoryMode = false;
        s.custom = makeCabinet (picked.ir->getSampleRate() == hostRate
                                    ? picked.ir
                                    : std::make_shared<dsp::ImpulseResponse> (picked.ir->get_data(), hostRate, 0));
        return true;
    });
    return true;
}

void CabinetStage::showChoice (const Choice& c, bool customPlays)
{
    expectMessageThread();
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
    if (i >= 0)
        customIrBox.setSelectedId (c.customIrOff ? customIrBox.getNumItems() : i + 1, juce::dontSendNotification);
}
