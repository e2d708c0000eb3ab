#pragma once

#include "dsp/ImpulseResponse.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

/** The cabinet files behind the cabinet stage: reading the file a user or a state picked,
    reading a custom folder within its limits, the caches that spare reading either again,
    the report of a file that cannot play, and the stage's worker thread.

    Reads never happen on the audio thread. A picked file may be read on any thread but the
    audio thread (the stage's worker after a restore, the message thread when a person
    picks one); a folder is read on the message thread. Nothing here touches the lists or
    boxes the editor shows: the stage puts what was read into them. */
class CabinetFiles
{
public:
    /** What one custom folder may cost, checked before anything is read. */
    struct FolderLimits
    {
        /** WAV files listed (in name order); the rest are left out. */
        int maxFiles = 1024;
        /** Samples read over the whole folder; files past the budget are listed but not read. */
        std::int64_t maxSamples = std::int64_t (1) << 21;
        /** Bytes of a "fmt " chunk; anything longer is not a format we read. */
        std::int64_t maxFormatBytes = 1024;
    };

    /** What reading a picked file gave: the response at the file's rate, or why not. */
    struct Picked
    {
        std::shared_ptr<dsp::ImpulseResponse> ir; // null when it cannot play
        juce::String problem;                      // "was not found", or the reader's reason
    };

    /** A custom folder as read: its files in list order, each one's response at its own
        rate (without taps when it was refused or not read), and the item texts. */
    struct Folder
    {
        std::vector<juce::String> files;
        std::vector<std::shared_ptr<dsp::ImpulseResponse>> sources;
        juce::StringArray items; // names in list order, then "Off"
        int filesOverLimit = 0;  // left out or not read by the limits
    };

    CabinetFiles();
    /** Joins the worker: a read in flight is finished, work not yet started is dropped. */
    ~CabinetFiles();

    /** The file a path from a state names here: only an absolute path does (a state may
        come from another system). */
    static juce::File fileFromStatePath (const juce::String& path);
    /** The file name up to its last "." (a leading dot does not start an extension). */
    static juce::String irNameOf (const juce::File& f);

    /** [any thread but the audio thread] Reads the file a user or a state picked, outside
        the folder's limits, as far as `hostRate`'s taps reach; a file unchanged since its
        last read is not read again. */
    Picked readPickedFile (const juce::String& path, double hostRate);

    /** [message thread] Reads the folder of the file `path` names within `limits`: the
        named file first and outside the limits (through readPickedFile), then the others
        in list order. `unchanged` is set, and nothing read, when the folder and the named
        file are as they were at the last read. Null when there is nothing to read: the
        path names no file, or its folder holds no WAV file. */
    std::unique_ptr<Folder> readFolder (const juce::String& path, double hostRate, bool& unchanged);
    /** [message thread] Forgets the last folder read, so the next one reads it afresh. */
    void forgetFolder() { folderSignature.clear(); }

    /** [any thread] The one report of a picked file that cannot play: `instead` says what plays. */
    void reportRefused (const juce::String& path, const juce::String& problem, const juce::String& instead);
    /** [any thread] The last picked file that could not play; empty when none. */
    juce::String getRefusedCabinet() const;
    /** [any thread] The report for the editor, once: empty when there is nothing new. */
    juce::String takeNotice();

    //==============================================================================
    /** Kinds of background work; a newer job of a kind replaces one of that kind that has
        not started yet, so bursts of restores or prepares pile nothing up. */
    enum class Job
    {
        convertCabinets, // first: a few milliseconds, and what plays may wait for it
        readPickedFile
    };
    /** [any thread] Runs `work` on the worker thread, which starts with the first job. */
    void runInBackground (Job kind, std::function<void()> work);
    /** [owner's destructor] Stops the worker: a job in flight is finished, the rest dropped. */
    void stopWorker();
    /** [test, any thread] Waits until the worker has nothing queued or running; true when
        it got there within `timeoutMs`. */
    bool waitUntilIdle (int timeoutMs = 10000);

    FolderLimits limits;
    /** [test] Called on the working thread with the folder before it is listed, and with
        each custom file before it is read. */
    std::function<void (const juce::File&)> beforeFileWork;

private:
    /** What a read of `file`'s start (at `span` seconds) depends on, as text. */
    juce::String readStamp (const juce::File& file, double span) const;

    // The last picked file read, and the report [guarded by pickedLock].
    mutable std::mutex pickedLock;
    juce::String pickedSignature;
    Picked pickedRead;
    juce::String refusedCabinet;
    juce::String notice;

    // The last folder read [message thread].
    juce::String folderSignature;

    // The worker [guarded by workLock].
    class Worker;
    std::mutex workLock;
    std::condition_variable workChanged;
    std::map<Job, std::function<void()>> queued;
    bool working = false;
    bool stopping = false;
    std::unique_ptr<Worker> worker;

    JUCE_DECLARE_NON_COPYABLE (CabinetFiles)
};
