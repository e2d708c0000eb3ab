#pragma once

#include "dsp/ImpulseResponse.h"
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
    audio thread, and the convolution with its switch fade.

    Every cabinet shares one history of the stage's input, so a cabinet that is switched
    in plays, from its first sample, exactly what it would have played had it run all
    along (nothing of an earlier use is kept or replayed); a switch fades from the old
    cabinet's output to the new one's over `fadeSeconds`.

    While the factory list is in use, the audio thread reads "ir selection" every block
    and picks the cabinet from a set built beforehand for the host rate: automation takes
    effect at the block where the host changes it, with or without a message loop.

    The lists and boxes belong to the message thread; `prepare` and `restore` may come
    from any thread and hand the list work to the message thread. */
class CabinetStage
{
public:
    static constexpr int numFactoryIrs = 18;
    /** Length of the fade from one cabinet to the next. */
    static constexpr double fadeSeconds = 0.005;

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
    /** [any thread, never during processBlock] Builds every factory cabinet and the chosen
        custom one for the rate on the calling thread and hands them over, so the first
        block after this returns plays the right cabinet at that rate; the lists follow
        on the message thread. */
    void prepare (double sampleRate, int maxBlockFrames);

    /** [audio thread] The cabinet on the mono signal, in place. */
    void process (float* mono, int numFrames) noexcept;

    /** [message thread, or a host's prepare/restore thread] Frees handed-over objects the audio thread has left. */
    void collect();

    /** [any thread, under the caller's state lock] The cabinet part of `state` (a just
        restored one, or the present one) as the newest choice: an older one in flight no
        longer applies. A state without "lastTouchedDropdown" gains it here. */
    Choice newestChoice (juce::ValueTree state);

    /** [any thread, no state lock held] After a state restore: the cabinet the choice names
        plays from the next block. A chosen custom file is read here, on its own (a small,
        bounded read); its folder is read later on the message thread, and not at all when
        it did not change. A custom file that is missing or refused leaves the factory
        cabinet of "ir selection" playing (the state keeps the path) and is reported. */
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
        choice back to "ir selection". */
    void postImpulseResponse (std::shared_ptr<dsp::ImpulseResponse> ir);

    std::vector<std::shared_ptr<dsp::ImpulseResponse>> factoryIrs, factoryIrSources;
    std::vector<std::shared_ptr<dsp::ImpulseResponse>> customIrs, customIrSources;
    std::vector<juce::String> customIrFiles;
    juce::ComboBox factoryIrBox, customIrBox;
    juce::ComboBox* lastTouchedIrBox = &factoryIrBox;
    /** [message thread writes, audio thread reads] While a custom cabinet is chosen, it plays only while set. */
    std::atomic<bool> irEnabled { false };

    FolderLimits limits;

    /** [any thread] Calls of the list code off the message thread (0 unless something is wrong). */
    int getIrListCallsOffMessageThread() const noexcept { return irListCallsOffMessageThread.load(); }
    /** [any thread] The last cabinet file the user, a state or a preset named that could
        not play; empty when none. Also written to standard error. */
    juce::String getRefusedCabinet() const;
    /** [message thread] What the editor has to tell about the last such file (which file,
        why, and what plays instead), once: empty when there is nothing new. */
    juce::String takeNotice();
    /** [message thread] Run after the custom lists or the selection changed on their own
        (a restore's folder read finished), so an editor shows them. */
    std::function<void()> onListsChanged;
    /** [test] Called on the working thread with the folder before it is listed, and with
        each custom file before it is read. */
    std::function<void (const juce::File&)> beforeFileWork;
    /** [message thread] Custom files of the current folder left out or not read by `limits`. */
    int getFilesOverLimit() const noexcept { return filesOverLimit; }

    /** The cabinet the audio thread runs: an impulse response and its taps. */
    struct Cabinet
    {
        std::shared_ptr<dsp::ImpulseResponse> ir;
        size_t firstTap = 0; // leading zero taps (the response's silent end), never multiplied
    };

private:
    /** Everything the audio thread chooses from: the factory set for the host rate, the
        custom cabinet, and which of the two the choice follows. */
    struct Setup
    {
        std::array<std::shared_ptr<Cabinet>, numFactoryIrs> factory;
        double factoryRate = 0.0;
        std::shared_ptr<Cabinet> custom;
        bool factoryMode = true;
    };
    using SetupLetter = Mailbox<Setup>::Letter;

    static std::shared_ptr<Cabinet> makeCabinet (std::shared_ptr<dsp::ImpulseResponse> ir);
    /** [setupLock held] Posts a copy of the current setup changed by `change`, unless nothing changed. */
    void postSetup (const std::function<bool (Setup&)>& change);
    void expectMessageThread() noexcept;
    /** What reading a picked file gave: the response at the file's rate, or why not. */
    struct Picked
    {
        std::shared_ptr<dsp::ImpulseResponse> ir; // null when it cannot play
        juce::String problem;                      // "was not found", or the reader's reason
    };
    /** [any thread] Reads the file a user or a state picked, outside the folder's limits;
        a file unchanged since its last read is not read again. */
    Picked readPickedFile (const juce::String& path);
    /** [any thread] The one report of a picked file that cannot play: `instead` says what plays. */
    void reportRefused (const juce::String& path, const juce::String& problem, const juce::String& instead);
    /** [any thread] Hands the choice's cabinet to the audio thread, reading a chosen custom
        file (readPickedFile); true when a custom file was chosen and plays. */
    bool playChoice (const Choice& choice);
    /** [message thread] The custom set of the choice's folder, built for the host rate. */
    void readCustomFolderOf (const Choice& choice);
    /** What a read of `file`'s start (at `span` seconds) depends on, as text. */
    juce::String readStamp (const juce::File& file, double span) const;
    /** [message thread] The lists and boxes for a choice; `customPlays` as playChoice said. */
    void showChoice (const Choice& choice, bool customPlays);
    /** [message thread] A restore's folder read and boxes, for the newest restore. */
    void runListWork();
    void showFactorySelection();
    double currentHostRate();

    /** [audio thread] The cabinet the setup and "ir selection" choose now (null: none). */
    const Cabinet* chosenCabinet (int& factoryIndex) const noexcept;
    void convolve (const Cabinet* cabinet, const float* input, double* output, int n) const noexcept;

    juce::AudioProcessorValueTreeState& apvts;
    FiniteParameterValue irSelectionValue; // a NaN from the host keeps the cabinet that plays
    std::function<void (std::function<void()>)> onMessageThread;
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    std::vector<IrData> factoryData; // the embedded responses, never changed after construction

    // What any thread may build from and post [guarded by setupLock].
    std::mutex setupLock;
    Setup setup;
    double hostRate = 48000.0;
    int sliceFrames;
    Mailbox<Setup> pendingSetup;

    // Custom folder cache [message thread].
    juce::String folderSignature;
    juce::StringArray folderItems;
    int filesOverLimit = 0;
    std::atomic<int> choiceSerial { 0 }; // a restore's list work applies only while no newer choice came

    // The last picked file read, and the report [guarded by pickedLock].
    mutable std::mutex pickedLock;
    juce::String pickedSignature;
    Picked pickedRead;
    juce::String refusedCabinet;
    juce::String notice;
    struct ListWork
    {
        Choice choice;
        bool customPlays = false;
    };
    std::optional<ListWork> pendingLists; // a restore's list work still to do
    bool listWorkPosted = false;          // a message for it is on its way
    std::atomic<int> irListCallsOffMessageThread { 0 };

    // Audio thread.
    std::atomic<bool> resetPending { true };
    std::atomic<unsigned> fadeLength { 240 };
    std::atomic<int> playingFactory { -1 }; // [audio thread writes] the factory cabinet playing, -1 for none or custom
    const SetupLetter* activeSetup = nullptr;
    const SetupLetter* fadingSetup = nullptr; // owner of the cabinet fading out
    const Cabinet* current = nullptr;
    const Cabinet* fadingOut = nullptr;
    unsigned fadePosition = 0;
    bool fading = false;
    std::vector<float> history; // the stage's input: kMaxTaps - 1 samples of past, then the blocks
    size_t writeIndex = 0;
    std::vector<double> outputA, outputB;

    JUCE_DECLARE_NON_COPYABLE (CabinetStage)
};
