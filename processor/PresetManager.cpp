#include "processor/PresetManager.h"
#include "processor/StoredXml.h"

#include "processor/ParameterValues.h"
#include "processor/StateKeys.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#if JUCE_LINUX || JUCE_BSD
#include <sys/stat.h>
#endif

namespace Service
{
const juce::StringArray FactoryPresetNames{
    "Neo Soul",       "Electric Gypsy", "Bliss",       "Tokyo Kissa",     "Beautiful Day",    "Slap Rock",
    "Afterglow",      "The Message",    "Solstice",    "Chorus Overload", "Hard Rock Chorus", "Dark Tone",
    "Queen Killer",   "Moonlit",        "Warm Waves",  "Azure",           "Golden Hour",      "Zelara",
    "Tidal",          "Endless Summer", "Tranquility", "Dreamscape",      "Amo Kesta Trune",  "Sun Kissed",
    "Acoustic Oasis", "Tropical Rain",  "Paradise",    "Heatwave",        "Clean as Folk",    "Canyonaro Delay",
    "Jamz",
};

namespace
{
// Root properties a preset load carries over from the current state: window
// size, the standalone program's first-run flag and the quick-slot names belong
// to the user's setup, not to a sound.
const char* const keptAcrossLoads[] = { StateKeys::bufferSizeInitialized,
                                        StateKeys::size,
                                        StateKeys::p1n,
                                        StateKeys::p2n,
                                        StateKeys::p3n,
                                        StateKeys::p4n,
                                        StateKeys::p5n };

juce::File defaultPresetFolder()
{
#if JUCE_WINDOWS || JUCE_MAC
    auto documents = juce::File::getSpecialLocation (juce::File::commonDocumentsDirectory);
#else
    // The public documents folder is not writable for a normal user here.
    auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    if (documents.getFullPathName().isEmpty())
        documents = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
#endif
    if (documents.getFullPathName().isEmpty())
        documents = juce::File::getSpecialLocation (juce::File::tempDirectory);
    return documents.getChildFile ("Corvane DSP").getChildFile (juce::String ("Zel") + " Presets");
}
} // namespace

juce::File presetFolder()
{
    if (const char* overridden = std::getenv (presetFolderVariable); overridden != nullptr && *overridden != 0)
    {
        const auto path = juce::String::fromUTF8 (overridden);
        return juce::File::isAbsolutePath (path) ? juce::File (path)
                                                 : juce::File::getCurrentWorkingDirectory().getChildFile (path);
    }
    return defaultPresetFolder();
}

//==============================================================================
namespace PresetFile
{
namespace
{
std::unique_ptr<juce::XmlElement> keepIfPreset (std::unique_ptr<juce::XmlElement> xml)
{
    if (xml != nullptr && xml->hasTagName (StateKeys::stateType))
        return xml;
    return nullptr;
}
} // namespace

std::unique_ptr<juce::XmlElement> parse (const char* data, int size)
{
    if (data == nullptr || size <= 0)
        return nullptr;
    // Text that is not valid UTF-8 (and not UTF-16 with its byte-order mark) is no preset;
    // the XML parser would step past the end of a broken multi-byte sequence.
    const auto* bytes = reinterpret_cast<const juce::uint8*> (data);
    const bool utf16 = size >= 2 && ((bytes[0] == 0xff && bytes[1] == 0xfe) || (bytes[0] == 0xfe && bytes[1] == 0xff));
    if (! utf16 && ! isStrictUtf8 (data, (size_t) size))
        return nullptr;
    return keepIfPreset (parseStoredXml (juce::String::createStringFromData (data, size)));
}

std::unique_ptr<juce::XmlElement> read (const juce::File& file)
{
    if (! file.existsAsFile())
        return nullptr;

    // Read to the end of the opened file. juce::parseXML (File) stops after
    // the size it finds at the path, which is the new file's size when
    // another instance has just replaced it: a truncated read.
    // The size is checked before anything is allocated and again while reading,
    // for a file that grows after it was opened.
    juce::FileInputStream in (file);
    if (! in.openedOk() || file.getSize() > maxFileBytes)
        return nullptr;
    juce::MemoryBlock bytes;
    char buffer[8192];
    for (int n; (n = in.read (buffer, (int) sizeof buffer)) > 0;)
    {
        if ((juce::int64) bytes.getSize() + n > maxFileBytes)
            return nullptr;
        bytes.append (buffer, (size_t) n);
    }
    return parse (static_cast<const char*> (bytes.getData()), (int) bytes.getSize());
}

namespace
{
/** The system's reasons a user may meet when a preset is written, in the user's words. */
struct Reason
{
    int code;
    const char* words;
};
#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
const Reason reasons[] = {
    { EACCES, "you have no permission to write there" },
    { EPERM, "you have no permission to write there" },
    { EROFS, "it is on a disk that can only be read" },
    { ENOSPC, "the disk is full" },
    { EDQUOT, "your share of the disk is used up" },
    { ENAMETOOLONG, "the name is too long for a file name" },
    { ENOENT, "a folder on its path is not there" },
    { ENOTDIR, "a file stands where a folder should be" },
};
#else
const Reason reasons[] = { { 0, "" } };
#endif

/** The errno of a failed file operation (juce::Result carries its text), 0 for another reason. */
int codeOf ([[maybe_unused]] const juce::Result& failure)
{
#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
    for (const auto& reason : reasons)
        if (failure.getErrorMessage() == juce::String (std::strerror (reason.code)))
            return reason.code;
#endif
    return 0;
}

/** Why a file operation failed in the user's words, or the system's own text for a
    reason not listed. */
juce::String reasonInWords (const juce::Result& failure)
{
    const auto code = codeOf (failure);
    for (const auto& reason : reasons)
        if (code != 0 && reason.code == code)
            return reason.words;
    const auto text = failure.getErrorMessage();
    return text.isNotEmpty() ? text : juce::String ("the system gave no reason");
}

/** Why the preset file itself could not be opened: for the name, the name; for a full
    disk, the disk; otherwise the folder. */
juce::Result openFailure (const juce::File& folder, const juce::Result& failure)
{
    [[maybe_unused]] const auto code = codeOf (failure);
    const auto reason = reasonInWords (failure);
#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
    if (code == ENAMETOOLONG)
        return juce::Result::fail ("Its name is too long for a file name in " + folder.getFullPathName() + ".");
    if (code == ENOSPC || code == EDQUOT)
        return juce::Result::fail ("Nothing more can be written into " + folder.getFullPathName() + ": " + reason + ".");
#endif
    return juce::Result::fail ("The folder " + folder.getFullPathName() + " cannot be written: " + reason + ".");
}
} // namespace

juce::Result write (const juce::File& file, const juce::XmlElement& xml)
{
    const auto folder = file.getParentDirectory();
    const auto folderName = folder.getFullPathName();
    for (auto f = folder; f.getFullPathName().isNotEmpty(); f = f.getParentDirectory())
    {
        if (f.existsAsFile())
            return juce::Result::fail (f.getFullPathName() + " is a file, not a folder.");
        if (f.isDirectory() || f.getParentDirectory() == f)
            break;
    }
    if (const auto made = folder.createDirectory(); made.failed())
        return juce::Result::fail ("The folder " + folderName + " is missing and could not be made: " +
                                   reasonInWords (made) + ".");

    // Hidden, unique and without the preset extension: never listed, never
    // shared with another instance writing the same preset. Its name is cut so
    // that it fits a file name wherever the preset's own name does.
    const juce::String uniqueTail = "-" + juce::Uuid().toString() + ".tmp";
    const auto stem = TextLimits::cutToFileNameUnits (file.getFileNameWithoutExtension(),
                                                      TextLimits::maxFileNameBytes - 1 - (size_t) uniqueTail.length());
    const auto temporary = folder.getChildFile ("." + stem + uniqueTail);
    juce::TemporaryFile writer (file, temporary);
    {
        juce::FileOutputStream out (writer.getFile());
        if (! out.openedOk())
            return openFailure (folder, out.getStatus());
        xml.writeTo (out, juce::XmlElement::TextFormat());
        out.flush();
        if (out.getStatus().failed())
            return juce::Result::fail ("Writing into " + folderName + " failed: " + reasonInWords (out.getStatus()) + ".");
    }
    if (! writer.overwriteTargetFileWithTemporary())
        return juce::Result::fail (file.getFullPathName() + " could not be replaced.");
    return juce::Result::ok();
}

juce::int64 creationTimeMs (const juce::File& file)
{
#if JUCE_LINUX || JUCE_BSD
    // juce::File rounds this to whole seconds; presets saved within one
    // second would then have no order.
    struct stat info;
    if (stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return 0;
    return (juce::int64) info.st_ctim.tv_sec * 1000 + (juce::int64) info.st_ctim.tv_nsec / 1000000;
#else
    return file.getCreationTime().toMilliseconds();
#endif
}
} // namespace PresetFile

//==============================================================================
PresetManager::PresetManager (juce::AudioProcessorValueTreeState& stateToUse, juce::File folderToUse,
                              ResourceLookup factoryDataToUse)
    : state (stateToUse), folder (std::move (folderToUse)), factoryData (std::move (factoryDataToUse))
{
    if (folder.getFullPathName().isNotEmpty() && ! folder.exists())
        folder.createDirectory();

    state.state.addListener (this);
    currentPreset.referTo (state.state.getPropertyAsValue (StateKeys::presetName, nullptr));
}

PresetManager::~PresetManager() { state.state.removeListener (this); }

juce::String PresetManager::getCurrentPreset() const { return currentPreset.toString(); }

namespace
{
bool isWindowsDeviceName (const juce::String& fileName)
{
    // Windows reserves these names whatever the extension, and ignores trailing spaces
    // and dots before it ("CON .txt" is the console too).
    auto base = fileName.upToFirstOccurrenceOf (".", false, false);
    while (base.endsWithChar (' ') || base.endsWithChar ('.'))
        base = base.dropLastCharacters (1);
    base = base.toUpperCase();

    for (const char* device : { "CON", "PRN", "AUX", "NUL" })
        if (base == device)
            return true;
    if (base.length() == 4 && (base.startsWith ("COM") || base.startsWith ("LPT")))
    {
        const auto last = base.getLastCharacter();
        return (last >= '1' && last <= '9') || last == 0xb9 || last == 0xb2 || last == 0xb3; // also ¹ ² ³
    }
    return false;
}
} // namespace

juce::Result PresetManager::checkPresetName (const juce::String& name)
{
    if (name.trim().isEmpty())
        return juce::Result::fail ("A preset needs a name.");
    if (name.containsAnyOf ("\r\n"))
        return juce::Result::fail ("A preset name cannot hold a line break.");
    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c < 0x20 || (c >= 0x7f && c < 0xa0))
            return juce::Result::fail ("A preset name cannot hold a control character such as a tab.");
    }
    const auto legal = legalName (name);
    if (isWindowsDeviceName (legal))
        return juce::Result::fail ("\"" + legal + "\" is a name Windows keeps for a device, so the preset could not be "
                                   "opened there. Please choose another name.");
    return juce::Result::ok();
}

juce::String PresetManager::legalName (const juce::String& name)
{
    return TextLimits::cutToFileNameUnits (juce::File::createLegalFileName (name), maxNameBytes);
}

juce::File PresetManager::fileForPreset (const juce::String& name) const
{
    if (checkPresetName (name).failed())
        return {};
    const auto legal = legalName (name);
    if (legal.isEmpty() || folder.getFullPathName().isEmpty())
        return {};

    // Joined as text: getChildFile would read a leading "~" as a home folder.
    const juce::File file (folder.getFullPathName() + juce::File::getSeparatorString() + legal + "." +
                           PresetFile::extension);
    return file.getParentDirectory() == folder ? file : juce::File();
}

bool PresetManager::isFactoryPresetName (const juce::String& name)
{
    return FactoryPresetNames.contains (name, ! juce::File::areFileNamesCaseSensitive());
}

juce::Result PresetManager::savePreset (const juce::String& name)
{
    if (const auto check = checkPresetName (name); check.failed())
        return check;
    const auto file = fileForPreset (name);
    if (file == juce::File())
        return juce::Result::fail ("A preset needs a name.");

    const auto legal = file.getFileNameWithoutExtension();
    if (isFactoryPresetName (legal))
        return juce::Result::fail ("\"" + legal +
                                   "\" is the name of a factory preset, which is restored at every start. "
                                   "Please choose another name.");

    // The saved file carries its own name.
    const auto previousName = getCurrentPreset();
    currentPreset = legal;

    auto copy = state.copyState();
    ParameterValues::writeExactValues (copy, state);
    const auto xml = copy.createXml();
    const auto written = xml != nullptr ? PresetFile::write (file, *xml) : juce::Result::fail ("It holds no state.");
    if (written.failed())
    {
        currentPreset = previousName;
        return juce::Result::fail ("The preset \"" + legal + "\" could not be written. " + written.getErrorMessage());
    }
    return juce::Result::ok();
}

juce::Result PresetManager::savePreset (const juce::String& name, std::unique_ptr<juce::XmlElement> xml)
{
    const auto file = fileForPreset (name);
    if (file == juce::File())
        return juce::Result::fail ("A preset needs a name.");
    if (xml == nullptr || ! xml->hasTagName (StateKeys::stateType))
        return juce::Result::fail ("\"" + name + "\" holds no preset.");
    if (const auto written = PresetFile::write (file, *xml); written.failed())
        return juce::Result::fail ("The preset \"" + file.getFileNameWithoutExtension() + "\" could not be written. " +
                                   written.getErrorMessage());

    currentPreset = file.getFileNameWithoutExtension();
    return juce::Result::ok();
}

bool PresetManager::deletePreset (const juce::String& name)
{
    // A factory preset's file comes back at the next start and the preset loads from its
    // embedded copy meanwhile: deleting it would only seem to work.
    const auto file = fileForPreset (name);
    if (file == juce::File() || isFactoryPresetName (file.getFileNameWithoutExtension()))
        return false;
    if (! file.existsAsFile() || ! file.deleteFile())
        return false;

    // Another preset may play by now (a host restore): its name stays.
    if (fileForPreset (getCurrentPreset()) == file)
        currentPreset = juce::String();
    return true;
}

juce::StringArray PresetManager::listAllPresets() const
{
    struct UserPreset
    {
        juce::String name;
        juce::int64 created;
    };
    std::vector<UserPreset> user;
    ++listings;

    for (const auto& file :
         folder.findChildFiles (juce::File::findFiles, false, juce::String ("*.") + PresetFile::extension))
    {
        const auto name = file.getFileNameWithoutExtension();
        // Only names that lead back to this file can be loaded (not "a,b" or ".preset").
        if (fileForPreset (name) != file || FactoryPresetNames.contains (name))
            continue;
        user.push_back ({ name, PresetFile::creationTimeMs (file) });
    }

    std::sort (user.begin(), user.end(),
               [] (const UserPreset& a, const UserPreset& b) { return a.created > b.created; });

    auto list = FactoryPresetNames;
    for (const auto& preset : user)
        list.add (preset.name);
    return list;
}

bool PresetManager::hasPreset (const juce::String& name) const
{
    if (FactoryPresetNames.contains (name))
        return true;
    // As the list takes a file: one whose name leads back to it.
    const auto file = fileForPreset (name);
    return file != juce::File() && file.getFileNameWithoutExtension() == name && file.existsAsFile();
}

std::pair<juce::StringArray, juce::StringArray> PresetManager::splitPresetList (const juce::StringArray& list)
{
    const auto factoryEntries = juce::jmin (list.size(), FactoryPresetNames.size());
    juce::StringArray user, factory;
    for (int i = 0; i < list.size(); ++i)
        (i < factoryEntries ? factory : user).add (list[i]);
    return { user, factory };
}

std::unique_ptr<juce::XmlElement> PresetManager::readPreset (const juce::String& name, juce::String& loadedName) const
{
    // A factory preset is the same bytes wherever it is installed; the embedded
    // copy loads when the folder is a file, cannot be written or was never filled.
    const auto factoryIndex = FactoryPresetNames.indexOf (name, ! juce::File::areFileNamesCaseSensitive());
    if (factoryIndex >= 0 && factoryData)
    {
        int size = 0;
        if (const char* data = factoryData (factoryPresetResourceName (factoryIndex + 1).toRawUTF8(), size))
            if (auto xml = PresetFile::parse (data, size))
            {
                loadedName = FactoryPresetNames[factoryIndex];
                return xml;
            }
    }

    const auto file = fileForPreset (name);
    loadedName = file.getFileNameWithoutExtension();
    return PresetFile::read (file);
}

bool PresetManager::loadPreset (const juce::String& name)
{
    juce::String loadedName;
    const auto xml = readPreset (name, loadedName);
    if (xml == nullptr)
        return false;

    auto newState = juce::ValueTree::fromXml (*xml);
    if (! newState.isValid())
        return false;
    for (const auto& note : ParameterValues::sanitise (newState, state))
        std::cerr << "Zel Trune: preset \"" << loadedName << "\": " << note << std::endl;

    // A parameter the preset does not mention keeps its value. The state would
    // otherwise give it a fresh entry and reset it to its default.
    for (auto* parameter : state.processor.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
            if (! newState.getChildWithProperty ("id", withId->paramID).isValid())
                if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                    newState.appendChild (juce::ValueTree ("PARAM", { { "id", withId->paramID },
                                                                      { "value", ParameterValues::exactValueOf (*ranged) } }),
                                          nullptr);

    juce::NamedValueSet kept;
    for (const auto* key : keptAcrossLoads)
        if (state.state.hasProperty (key))
            kept.set (key, state.state.getProperty (key));

    const auto stored = newState.createCopy();
    state.replaceState (newState);
    ParameterValues::applyExactValues (state, stored);

    for (const auto& property : kept)
        state.state.setProperty (property.name, property.value, nullptr);

    currentPreset = loadedName;
    return true;
}

int PresetManager::loadPreviousPreset() { return loadNeighbour (-1); }
int PresetManager::loadNextPreset() { return loadNeighbour (+1); }

int PresetManager::loadNeighbour (int direction)
{
    const auto list = listAllPresets();
    const auto count = list.size();
    if (count == 0)
        return -1;

    // A name not in the list steps to the last (previous) or the first (next).
    auto index = list.indexOf (getCurrentPreset());
    if (index < 0)
        index = direction < 0 ? 0 : count - 1;

    // Skip entries whose file is gone or broken, so stepping never gets stuck.
    for (int tried = 0; tried < count; ++tried)
    {
        index = (index + direction + count) % count;
        if (loadPreset (list[index]))
            return index;
    }
    return -1;
}

void PresetManager::valueTreeRedirected (juce::ValueTree& treeWhichHasBeenChanged)
{
    currentPreset.referTo (treeWhichHasBeenChanged.getPropertyAsValue (StateKeys::presetName, nullptr));
}

//==============================================================================
juce::String factoryPresetResourceName (int index) { return "_" + juce::String (index) + "_preset"; }

bool installFactoryPreset (PresetManager& manager, int index, const char* data, int size)
{
    const auto name = index >= 1 ? FactoryPresetNames[index - 1] : juce::String();
    if (name.isEmpty())
    {
        juce::Logger::writeToLog ("Error: There is no factory preset " + juce::String (index));
        return false;
    }
    if (data == nullptr || size <= 0)
    {
        juce::Logger::writeToLog ("Error: The data of factory preset \"" + name + "\" is missing");
        return false;
    }

    auto xml = PresetFile::parse (data, size);
    if (xml == nullptr)
    {
        juce::Logger::writeToLog ("Error: Factory preset \"" + name + "\" is not a preset");
        return false;
    }

    const auto result = manager.savePreset (name, std::move (xml));
    if (result.failed())
        juce::Logger::writeToLog ("Error: Factory preset \"" + name +
                                  "\" was not installed: " + result.getErrorMessage());
    return result.wasOk();
}

int installFactoryPresets (PresetManager& manager, const ResourceLookup& lookup)
{
    int installed = 0;
    for (int index = 1; index <= FactoryPresetNames.size(); ++index)
    {
        int size = 0;
        const char* data = lookup ? lookup (factoryPresetResourceName (index).toRawUTF8(), size) : nullptr;
        if (installFactoryPreset (manager, index, data, size))
            ++installed;
    }
    return installed;
}
} // namespace Service
