#pragma once

#include "dsp/ImpulseResponse.h"
#include "processor/CabinetFiles.h"
#include "processor/FiniteParameterValue.h"
#include "processor/Mailbox.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

/** The cabinet stage behind the processor: the factory and custom impulse-response lists
    and their two boxes, the choice from "ir selection" and the state, the handoff to the
    audio thread, and the convolution with its switch fade. Reading the files is
    CabinetFiles' part; this class plays what was read.

    Every cabinet shares one history of the stage's input, so a cabinet that is switched
    in plays, from its first sample, exactly what it would have played had it run all
    along (nothing of an earlier use is kept or replayed); a switch fades from the old
    cabinet's output to the new one's over `fadeSeconds`.

    While the factory list is in use, the audio thread reads "ir selection" every block
    and picks the cabinet from a set built for the host rate: automation takes effect at
    the block where the host changes it, with or without a message loop. `prepare` at a
    new rate converts only the cabinet that plays; the other factory cabinets are converted
    on the worker thread straight after. A cabinet chosen before its conversion is ready
    is never played at another rate: the one playing goes on, and the stage fades to the
    chosen one once it is ready (a few milliseconds later).

    A restore reads no file: the state's factory cabinet plays while the worker thread
    reads the custom file the state names, and the custom cabinet fades in once it is read
    (an offline bounce that renders straight after a restore hears the factory cabinet
    until then). A newer choice always wins over an older read.

    The lists and boxes belong to the message thread; `prepare` and `restore` may come
    from any thread and hand the list work to the message thread. */
class CabinetStage
{
public:
    static constexpr int numFactoryIrs = 18;
    /** Length of the fade from one cabinet to the next. */
    static constexpr double fadeSeconds = 0.005;

    using FolderLimits = CabinetFiles::FolderLimits;

    /** The cabinet part of a saved state, read on the restoring thread. */
    struct Choice
    {
        juce::String customIR;
        bool factoryLast = true;
        bool customIrOff = false;
        int customIROption = 0;
        int serial = 0; // which choice this is: an older one never overrides a newer one

        static Choice fromState (const juce::ValueTree& state);
    };

    /** `runOnMessageThread` runs a function on the message thread (now when already there). */
    CabinetStage (juce::AudioProcessorValueTreeState& apvts, int maxSliceFrames,
                  std::function<void (std::function<void()>)> runOnMessageThread);
    ~CabinetStage();

    //==============================================================================
    /** [any thread, never during processBlock] Converts the cabinet that plays for the
        rate on the calling thread and hands it over, so the first block after this returns
        plays the right cabinet at that rate; the other factory cabinets follow from the
        worker thread (or here too, with `convertEveryCabinet`: an offline render, which
        follows "ir selection" exactly from its first block), the lists on the message thread. */
    void prepare (double sampleRate, int maxBlockFrames, bool convertEveryCabinet = false);

    /** [audio thread] The cabinet on the mono signal, in place. */
    void process (float* mono, int numFrames) noexcept;

    /** [message thread, or a host's prepare/restore thread] Frees handed-over objects the audio thread has left. */
    void collect();

    /** [any thread, under the caller's state lock] The cabinet part of `state` (a just
        restored one, or the present one) as the newest choice: an older one in flight no
        longer applies. A state without "lastTouchedDropdown" gains it here. */
    Choice newestChoice (juce::ValueTree state);

    /** [any thread, no state lock held] After a state restore: the cabinet the choice names
        plays soon, and nothing is read here. A factory choice (or none) plays from the next
        block. A chosen custom file is read on the worker thread, the state's factory
        cabinet of "ir selection" playing meanwhile (or the same file's cabinet, when it
        already plays); its folder is read after it on the message thread, and not at all
        when it did not change. A custom file that is missing or refused leaves the factory
        cabinet playing (the state keeps the path) and is reported. */
    void restore (const Choice& choice);

    //==============================================================================
    // Lists and selection [message thread].

    void fillFactoryIrList();
    void rebuildFactoryIrs (double sampleRate);
    void rebuildCustomIrs (double sampleRate);
    /** Loads the WAV files (".wav" in any letter case) of the folder of `path` as the custom
        set, within `limits`; returns the item texts (names, then "Off"), or nothing when the
        path names no file (nothing changes then). The file `path` names is always listed and
        read, outside the limits. A folder that did not change since it was read (the folder
        and the named file as they were) is neither listed nor read again. */
    juce::StringArray loadCustomIrFolder (const juce::String& path);
    /** The user picked `path` in the browser: the file is read first; when it cannot play it
        is reported and nothing changes (false). Otherwise its folder is read afresh as the
        custom set (true); the caller hands the file's cabinet over. */
    bool pickCustomFile (const juce::String& path);
    /** Re-establishes the impulse-response choice from the state and hands it to the audio thread. */
    void updateIrSelection();
    int indexOfCustomIrFile (const juce::String& path) const;
    static bool compareIrFileNames (const juce::File& a, const juce::File& b);
    /** Plays an impulse response from the lists (null: drop the active one); one without
        taps is never run, the stage is switched off instead. A factory one hands the
        choice back to "ir selection". A newer choice than any read in flight. */
    void postImpulseResponse (std::shared_ptr<dsp::ImpulseResponse> ir);

    std::vector<std::shared_ptr<dsp::ImpulseResponse>> factoryIrs, factoryIrSources;
    std::vector<std::shared_ptr<dsp::ImpulseResponse>> customIrs, customIrSources;
    std::vector<juce::String> customIrFiles;
    juce::ComboBox factoryIrBox, customIrBox;
    juce::ComboBox* lastTouchedIrBox = &factoryIrBox;
    /** [message thread writes, audio thread reads] While a custom cabinet is chosen, it plays only while set. */
    std::atomic<bool> irEnabled { false };

    /** Reading the files: picked files, folders, their caches and the worker thread. */
    CabinetFiles files;
    FolderLimits& limits = files.limits;
    /** [test] Called on the working thread with the folder before it is listed, and with
        each custom file before it is read. */
    std::function<void (const juce::File&)>& beforeFileWork = files.beforeFileWork;
    /** [test] Called on the worker thread before it converts the factory set for a new rate. */
    std::function<void()> beforeConversion;
    /** [owner's destructor] Stops the worker thread: work in flight is finished, the rest dropped. */
    void stopBackgroundWork() { files.stopWorker(); }
    /** [test, any thread] Waits until the worker thread has nothing left to do (a picked
        file's read, a conversion); true when it got there within `timeoutMs`. */
    bool waitForBackgroundWork (int timeoutMs = 10000) { return files.waitUntilIdle (timeoutMs); }

    /** [any thread] Calls of the list code off the message thread (0 unless something is wrong). */
    int getIrListCallsOffMessageThread() const noexcept { return irListCallsOffMessageThread.load(); }
    /** [any thread] The last cabinet file the user, a state or a preset named that could
        not play; empty when none. Also written to standard error. */
    juce::String getRefusedCabinet() const { return files.getRefusedCabinet(); }
    /** [message thread] What the editor has to tell about the last such file (which file,
        why, and what plays instead), once: empty when there is nothing new. */
    juce::String takeNotice() { return files.takeNotice(); }
    /** [message thread] Run after the custom lists or the selection changed on their own
        (a restore's folder read finished), so an editor shows them. */
    std::function<void()> onListsChanged;
    /** [message thread] Custom files of the current folder left out or not read by `limits`. */
    int getFilesOverLimit() const noexcept { return filesOverLimit; }

    /** The cabinet the audio thread runs: an impulse response and its taps. */
    struct Cabinet
    {
        std::shared_ptr<dsp::ImpulseResponse> ir;
        size_t firstTap = 0; // leading zero taps (the response's silent end), never multiplied
        juce::String file;   // the custom file it was read from; empty for a factory cabinet
        std::shared_ptr<dsp::ImpulseResponse> source; // a custom one as read, at its own rate
    };

private:
    /** Everything the audio thread chooses from: the factory set for the host rate, the
        custom cabinet, and which of the two the choice follows. */
    struct Setup
    {
        std::array<std::shared_ptr<Cabinet>, numFactoryIrs> factory;
        /** Factory cabinets not yet converted for `factoryRate` (null in `factory` meanwhile). */
        std::array<bool, numFactoryIrs> converting {};
        double factoryRate = 0.0;
        /** What plays after a prepare while the chosen factory cabinet is still being converted. */
        std::shared_ptr<Cabinet> standIn;
        std::shared_ptr<Cabinet> custom;
        bool factoryMode = true;
    };
    using SetupLetter = Mailbox<Setup>::Letter;

    static std::shared_ptr<Cabinet> makeCabinet (std::shared_ptr<dsp::ImpulseResponse> ir, const juce::String& file = {});
    /** A cabinet for the host rate made from a response read at its own rate. */
    std::shared_ptr<Cabinet> forHostRate (const std::shared_ptr<dsp::ImpulseResponse>& ir, const juce::String& file) const;
    /** [setupLock held] Posts a copy of the current setup changed by `change`, unless nothing changed. */
    void postSetup (const std::function<bool (Setup&)>& change);
    void expectMessageThread() noexcept;
    /** [worker thread] The factory cabinets `prepare` left for the rate, converted. */
    void convertFactorySet (double sampleRate);
    /** [message thread] The factory list follows the set the audio thread chooses from. */
    void showConvertedFactorySet (double sampleRate);
    /** [any thread] Hands the choice's cabinet to the audio thread; a chosen custom file is
        read first (on the calling thread); true when a custom file was chosen and plays. */
    bool playChoice (const Choice& choice);
    /** [any thread] The factory cabinet of "ir selection" plays, unless a newer choice came. */
    void playFactoryChoice (int serial);
    /** [any thread] A picked file that cannot play, reported with what plays instead. */
    void reportRefusedChoice (const Choice& choice, const CabinetFiles::Picked& picked);
    /** [message thread] The custom set of the choice's folder, built for the host rate. */
    void readCustomFolderOf (const Choice& choice);
    /** [message thread] The lists and boxes for a choice; `customPlays` as playChoice said. */
    void showChoice (const Choice& choice, bool customPlays);
    /** [any thread] A restore's folder read and boxes, on the message thread, for the newest choice. */
    void postListWork (const Choice& choice, bool customPlays);
    /** [message thread] A restore's folder read and boxes, for the newest restore. */
    void runListWork();
    void showFactorySelection();
    double currentHostRate();
    bool isNewest (int serial) const noexcept { return choiceSerial.load() == serial; }

    /** [audio thread] The cabinet the setup and "ir selection" choose now (null: none);
        `ready` is cleared when the chosen factory cabinet is still being converted. */
    const Cabinet* chosenCabinet (bool& ready) const noexcept;
    /** [audio thread] Whether `cabinet` belongs to the active setup. */
    bool inActiveSetup (const Cabinet* cabinet) const noexcept;
    void convolve (const Cabinet* cabinet, const float* input, double* output, int n) const noexcept;

    juce::AudioProcessorValueTreeState& apvts;
    FiniteParameterValue irSelectionValue; // a NaN from the host keeps the cabinet that plays
    std::function<void (std::function<void()>)> onMessageThread;
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    std::vector<IrData> factoryData; // the embedded responses, never changed after construction

    // What any thread may build from and post [guarded by setupLock].
    mutable std::mutex setupLock;
    Setup setup;
    double hostRate = 48000.0;
    int sliceFrames;
    Mailbox<Setup> pendingSetup;

    // Custom folder [message thread].
    juce::StringArray folderItems;
    int filesOverLimit = 0;
    std::atomic<int> choiceSerial { 0 }; // a read or list work applies only while no newer choice came

    // A restore's list work still to do [guarded by listLock].
    struct ListWork
    {
        Choice choice;
        bool customPlays = false;
    };
    std::mutex listLock;
    std::optional<ListWork> pendingLists;
    bool listWorkPosted = false; // a message for it is on its way
    std::atomic<int> irListCallsOffMessageThread { 0 };

    // Audio thread.
    std::atomic<bool> resetPending { true };
    std::atomic<unsigned> fadeLength { 240 };
    const SetupLetter* activeSetup = nullptr;
    const SetupLetter* currentSetup = nullptr; // owner of the cabinet playing (an older letter while a chosen one is converted)
    const SetupLetter* fadingSetup = nullptr;  // owner of the cabinet fading out
    const Cabinet* current = nullptr;
    const Cabinet* fadingOut = nullptr;
    unsigned fadePosition = 0;
    bool fading = false;
    std::vector<float> history; // the stage's input: kMaxTaps - 1 samples of past, then the blocks
    size_t writeIndex = 0;
    std::vector<double> outputA, outputB;

    JUCE_DECLARE_NON_COPYABLE (CabinetStage)
};
