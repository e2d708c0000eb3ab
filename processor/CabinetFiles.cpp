#include "processor/CabinetFiles.h"

#include "dsp/WavReader.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <utility>

namespace
{
constexpr size_t maxTaps = dsp::ImpulseResponse::kMaxTaps;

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
juce::File CabinetFiles::fileFromStatePath (const juce::String& path)
{
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}

juce::String CabinetFiles::irNameOf (const juce::File& f)
{
    const auto name = f.getFileName();
    const int dot = name.lastIndexOfChar ('.');
    return dot > 0 ? name.substring (0, dot) : name;
}

juce::String CabinetFiles::readStamp (const juce::File& file, double span) const
{
    // What a read of the file's start depends on: the file as it is, the span and the
    // format chunk's limit.
    return file.getFullPathName() + "|" + juce::String (file.getSize()) + "|"
           + juce::String (file.getLastModificationTime().toMilliseconds()) + "|" + juce::String (span, 9) + "|"
           + juce::String (limits.maxFormatBytes);
}

CabinetFiles::Picked CabinetFiles::readPickedFile (const juce::String& path, double hostRate)
{
    const auto file = fileFromStatePath (path);
    if (file == juce::File() || ! file.existsAsFile())
        return { nullptr, "was not found: it was moved, renamed or deleted; put it back, or pick another cabinet" };

    const double span = spanSecondsFor (hostRate);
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

std::unique_ptr<CabinetFiles::Folder> CabinetFiles::readFolder (const juce::String& path, double hostRate, bool& unchanged)
{
    unchanged = false;
    const auto picked = fileFromStatePath (path);
    if (path.isEmpty() || picked == juce::File() || picked.isDirectory() || ! picked.exists())
        return nullptr;

    const auto folder = picked.getParentDirectory();
    if (! folder.isDirectory())
        return nullptr;

    // A folder that did not change is not listed again: adding, removing or renaming a
    // file changes the folder's time; the picked file is looked at itself.
    const double span = spanSecondsFor (hostRate);
    const juce::String signature = folder.getFullPathName() + "|" + juce::String (folder.getLastModificationTime().toMilliseconds())
                                   + "|" + readStamp (picked, span) + "|" + juce::String (limits.maxFiles) + "|"
                                   + juce::String (limits.maxSamples);
    if (signature == folderSignature)
    {
        unchanged = true;
        return nullptr;
    }

    if (beforeFileWork)
        beforeFileWork (folder);
    juce::Array<juce::File> files;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
        if (entry.getFile().getFileExtension().equalsIgnoreCase (".wav"))
            files.add (entry.getFile());
    if (files.isEmpty())
        return nullptr;

    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
    {
        return irNameOf (a).toUpperCase().compare (irNameOf (b).toUpperCase()) < 0;
    });
    const int listed = files.size();
    const bool pickedIsCut = files.indexOf (picked) >= limits.maxFiles;
    files.removeRange (limits.maxFiles, listed);
    if (pickedIsCut)
        files.add (picked); // the picked file is always listed; it sorts after the others
    const int leftOut = listed - files.size();

    auto result = std::make_unique<Folder>();
    const auto n = (size_t) files.size();
    result->sources.assign (n, nullptr);
    for (size_t k = 0; k < n; ++k)
    {
        const auto& file = files.getReference ((int) k);
        result->items.add (irNameOf (file));
        result->files.push_back (file.getFullPathName());
    }

    // The picked file is read first and outside the budget (and not again when a restore
    // or the browser just read it); then the others in list order, each reading only the
    // start that the taps can use.
    const int pickedIndex = files.indexOf (picked);
    if (pickedIndex >= 0)
    {
        const auto pickedFile = readPickedFile (path, hostRate);
        result->sources[(size_t) pickedIndex] =
            pickedFile.ir != nullptr ? pickedFile.ir : std::make_shared<dsp::ImpulseResponse> (IrData {}, 48000.0, 0);
    }

    std::int64_t budget = limits.maxSamples;
    int unread = 0;
    for (size_t k = 0; k < n; ++k)
    {
        if ((int) k == pickedIndex)
            continue;
        const auto& file = files.getReference ((int) k);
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
        result->sources[k] = std::make_shared<dsp::ImpulseResponse> (read.data, buildRate, 0);
    }
    if (leftOut > 0)
        std::cerr << "Custom cabinet folder " << folder.getFullPathName() << ": " << leftOut << " files past the first "
                  << limits.maxFiles << " are not listed" << std::endl;
    if (unread > 0)
        std::cerr << "Custom cabinet folder " << folder.getFullPathName() << ": " << unread << " files past its budget of "
                  << limits.maxSamples << " samples are listed but not read" << std::endl;
    result->filesOverLimit = leftOut + unread;
    result->items.add ("Off");
    folderSignature = signature;
    return result;
}

void CabinetFiles::reportRefused (const juce::String& path, const juce::String& problem, const juce::String& instead)
{
    const auto text = "The cabinet file " + path + " " + problem + ". " + instead + ".";
    std::cerr << text << std::endl;
    const std::lock_guard<std::mutex> lock (pickedLock);
    refusedCabinet = path;
    notice = text;
}

juce::String CabinetFiles::getRefusedCabinet() const
{
    const std::lock_guard<std::mutex> lock (pickedLock);
    return refusedCabinet;
}

juce::String CabinetFiles::takeNotice()
{
    const std::lock_guard<std::mutex> lock (pickedLock);
    return std::exchange (notice, juce::String());
}

//==============================================================================
/** The thread the jobs run on: one per stage, started with the first job. */
class CabinetFiles::Worker : public juce::Thread
{
public:
    explicit Worker (CabinetFiles& f) : juce::Thread ("Zel Trune cabinet files"), files (f) {}

    void run() override
    {
        std::unique_lock<std::mutex> lock (files.workLock);
        for (;;)
        {
            files.workChanged.wait (lock, [this] { return files.stopping || ! files.queued.empty(); });
            if (files.stopping)
                return;
            auto first = files.queued.begin();
            auto job = std::move (first->second);
            files.queued.erase (first);
            files.working = true;
            lock.unlock();
            try
            {
                job();
            }
            catch (const std::exception& e)
            {
                // Out of memory while reading or converting: the cabinet that plays goes on.
                std::cerr << "Cabinet work failed: " << e.what() << std::endl;
            }
            job = nullptr;
            lock.lock();
            files.working = false;
            files.workChanged.notify_all();
        }
    }

private:
    CabinetFiles& files;
};

CabinetFiles::CabinetFiles() = default;
CabinetFiles::~CabinetFiles() { stopWorker(); }

void CabinetFiles::stopWorker()
{
    {
        const std::lock_guard<std::mutex> lock (workLock);
        stopping = true;
        queued.clear();
    }
    workChanged.notify_all();
    if (worker != nullptr)
        worker->stopThread (-1);
}

void CabinetFiles::runInBackground (Job kind, std::function<void()> work)
{
    const std::lock_guard<std::mutex> lock (workLock);
    if (stopping)
        return;
    queued[kind] = std::move (work);
    if (worker == nullptr)
        worker = std::make_unique<Worker> (*this);
    if (! worker->isThreadRunning())
        worker->startThread();
    workChanged.notify_all();
}

bool CabinetFiles::waitUntilIdle (int timeoutMs)
{
    std::unique_lock<std::mutex> lock (workLock);
    return workChanged.wait_for (lock, std::chrono::milliseconds (timeoutMs), [this] { return queued.empty() && ! working; });
}
