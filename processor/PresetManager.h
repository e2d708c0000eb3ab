#pragma once

#include "processor/TextLimits.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

namespace Service
{
/** The factory presets, in list order. Entry i is installed from the embedded
    resource "_<i + 1>_preset"; the first this-many entries of every preset list
    are the factory presets. */
extern const juce::StringArray FactoryPresetNames;

/** Environment variable that replaces the preset folder (tests and portable setups). */
inline constexpr const char* presetFolderVariable = "ZEL_PRESET_FOLDER";

/** The folder every instance keeps its presets in, shared by the standalone
    program and the plug-ins: $ZEL_PRESET_FOLDER when set; otherwise the user's
    documents folder (Linux) or the public documents folder (elsewhere), then
    "Corvane DSP/Zel Presets". The folder is not created here. */
juce::File presetFolder();

/** Reading and writing the preset file format: the "RORadaraDod" state tree as
    UTF-8 XML text. Thread-agnostic; safe to call from several processes at once. */
namespace PresetFile
{
/** Extension of preset files, without the dot. */
inline constexpr const char* extension = "preset";

/** Parses preset text. Null when it is not XML or its root is not the state type. */
std::unique_ptr<juce::XmlElement> parse (const char* data, int size);

/** Largest preset file read, in bytes. A saved preset is a few kilobytes; the
    bound keeps a stray large file in the preset folder from costing its whole
    size in memory and parse time each time the list is read. */
inline constexpr juce::int64 maxFileBytes = 1 << 20;

/** Parses a preset file. Null when it is no file, is larger than maxFileBytes,
    is not XML or its root is not the state type. */
std::unique_ptr<juce::XmlElement> read (const juce::File& file);

/** Writes `xml` with the XML writer's default format (UTF-8 declaration, lines
    wrapped at 60 characters, CR LF line ends). The text goes to a uniquely
    named hidden temporary file next to `file` that then replaces `file` in one
    rename, so a reader never sees a half-written preset. A failure says, in the
    user's words, what stopped it (the folder is a file, is missing and cannot be
    made, cannot be written; the disk is full; the name is too long); `file` is
    then as it was. */
juce::Result write (const juce::File& file, const juce::XmlElement& xml);

/** Creation time used to order user presets, in ms since 1970 (0 when unknown).
    On Linux this is the inode change time at full resolution: a preset is
    rewritten by rename, so it is the time the preset was last saved. */
juce::int64 creationTimeMs (const juce::File& file);
} // namespace PresetFile

/** Looks up an embedded resource by name, storing its size (0 and null when absent). */
using ResourceLookup = std::function<const char*(const char* name, int& size)>;

/** Saves, deletes, lists, loads and steps through the presets of one processor's
    state. Message thread only. Every operation that can fail says so; the
    current preset name changes only when an operation succeeds. */
class PresetManager : public juce::ValueTree::Listener
{
public:
    /** Binds to `state` (which must outlive this object) and creates `folder`
        when it does not exist. With `factoryData`, the factory presets load from
        the embedded bytes it finds (see factoryPresetResourceName), whatever the
        folder holds or refuses; without it they load from their files. */
    explicit PresetManager (juce::AudioProcessorValueTreeState& state, juce::File folder = presetFolder(),
                            ResourceLookup factoryData = {});
    ~PresetManager() override;

    /** The folder this manager reads and writes. */
    const juce::File& getFolder() const noexcept { return folder; }

    /** The state's "presetName". */
    juce::String getCurrentPreset() const;

    /** Saves the current state as a user preset. The name is made a legal file
        name first (legalName); that name becomes the current preset. Refused for an empty
        name and for a factory preset's name (factory files are rewritten at every
        start, so the user's preset would be lost) and for the names checkPresetName
        refuses. Toggles the host left between 0 and 1 are saved as they are. */
    juce::Result savePreset (const juce::String& name);

    /** Writes `xml` as preset `name` and makes it the current preset; used to
        install the factory presets. `xml` is released in every case. */
    juce::Result savePreset (const juce::String& name, std::unique_ptr<juce::XmlElement> xml);

    /** Deletes a user preset's file. True only when a file was deleted; the current
        name is emptied when it named that file. A factory preset is never deleted
        (false): its file is rewritten at every start. */
    bool deletePreset (const juce::String& name);

    /** Loads the neighbour of the current preset in listAllPresets(), wrapping at
        both ends (a current name not in the list steps to the last / the first).
        Entries that cannot be loaded are skipped. The index loaded, or -1 when
        nothing could be loaded. */
    int loadPreviousPreset();
    int loadNextPreset();

    /** FactoryPresetNames, then the user presets, newest first. A user file named
        exactly like a factory preset is not listed again; files whose names are
        not legal preset names (so could not be loaded) are not listed. */
    juce::StringArray listAllPresets() const;

    /** How many times this manager has listed its folder (listAllPresets): what code that
        must not list it (a host's state call) is checked against. [any thread] */
    int folderListings() const noexcept { return listings.load(); }

    /** True when `name` is in listAllPresets(), found without listing the folder: a
        factory preset, or a user preset whose file is there. */
    bool hasPreset (const juce::String& name) const;

    /** Splits a list from listAllPresets(): first the user presets (entries after
        the factory count), second the factory presets (the first min(size, count)). */
    static std::pair<juce::StringArray, juce::StringArray> splitPresetList (const juce::StringArray& list);

    /** Replaces the state with preset `name`, keeping "bufferSizeInitialized",
        "size" and "p1n".."p5n" where the current state has them. A factory preset
        comes from its embedded bytes when the manager has them, so it loads even
        where the folder cannot be written or read. False (state untouched) when
        the file is missing, does not parse or is not a preset. */
    bool loadPreset (const juce::String& name);

    /** The file preset `name` lives in: legalName (name) + ".preset", inside the
        folder. A null File when the name cannot name a preset there (see
        checkPresetName). */
    juce::File fileForPreset (const juce::String& name) const;

    /** Bytes of UTF-8 a preset name holds (UTF-16 units on Windows): a file name
        holds 255, and the name leaves room for its ".preset". */
    static constexpr size_t maxNameBytes = TextLimits::maxFileNameBytes - 7;

    /** The name a preset named `name` is saved and found under: without the
        characters juce::File::createLegalFileName drops (such as / \ : # @ ; ,),
        cut to its 128 characters and then to maxNameBytes at a character boundary
        (TextLimits::cutToFileNameUnits). */
    static juce::String legalName (const juce::String& name);

    /** Refuses, with a message for the user, a name that is blank (empty or only
        white space), holds a line break or another control character, or whose
        file name Windows keeps for a device (CON, PRN, AUX, NUL, COM1-9, LPT1-9,
        with or without an extension). Such a name never names a preset file. */
    static juce::Result checkPresetName (const juce::String& name);

    /** True when `name` names a factory preset's file (letter case ignored on
        file systems that ignore it). */
    static bool isFactoryPresetName (const juce::String& name);

    /** The state now refers to another tree: follow its "presetName". */
    void valueTreeRedirected (juce::ValueTree& treeWhichHasBeenChanged) override;

private:
    int loadNeighbour (int direction);
    std::unique_ptr<juce::XmlElement> readPreset (const juce::String& name, juce::String& loadedName) const;

    juce::AudioProcessorValueTreeState& state;
    juce::Value currentPreset;
    const juce::File folder;
    const ResourceLookup factoryData;
    mutable std::atomic<int> listings { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetManager)
};

//==============================================================================
// Installing the factory presets from embedded data (called by the processor's
// constructor). The presets are parsed straight from the embedded bytes and
// written with PresetFile::write, so instances starting together never read
// each other's half-written files.

/** "_<index>_preset", the embedded resource of factory preset `index` (1-based). */
juce::String factoryPresetResourceName (int index);

/** Writes factory preset `index` (1-based, FactoryPresetNames entry index - 1)
    from its embedded bytes into the manager's folder, replacing any file of that
    name; it becomes the current preset. Missing, empty or unreadable data and
    failed writes are reported through juce::Logger; false then. */
bool installFactoryPreset (PresetManager& manager, int index, const char* data, int size);

/** installFactoryPreset for indices 1 .. FactoryPresetNames.size(), each looked up by
    factoryPresetResourceName. Returns how many were installed. */
int installFactoryPresets (PresetManager& manager, const ResourceLookup& lookup);
} // namespace Service
