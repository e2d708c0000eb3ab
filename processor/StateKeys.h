/*
 * String constants naming the state tree's type and root properties, shared by code that saves,
 * loads and compares states so every reader and writer uses identical keys; quickSlotKey turns a
 * slot number into one of the p1n..p5n keys.
 */
#pragma once

/** Properties of the root of the "RORadaraDod" state tree. Saved states and
    preset files carry them under exactly these names. */
namespace StateKeys
{
// PresetFile::parse and read return null for XML whose root is not of this type.
inline constexpr const char* stateType = "RORadaraDod";

inline constexpr const char* presetName = "presetName";
inline constexpr const char* version = "version";
inline constexpr const char* presetPath = "presetPath";
inline constexpr const char* currentFxMode = "currentFxMode";
inline constexpr const char* lastTouchedDropdown = "lastTouchedDropdown";
inline constexpr const char* customIR = "customIR";
inline constexpr const char* customIrOff = "customIrOff";
inline constexpr const char* customIROption = "customIROption";
inline constexpr const char* lastPresetButton = "lastPresetButton";
inline constexpr const char* lastBottomButton = "lastBottomButton";
inline constexpr const char* presetVisibility = "presetVisibility";
// PresetManager::loadPreset keeps p1n..p5n, size and bufferSizeInitialized from the current state
// where it has them, rather than taking the preset's.
inline constexpr const char* p1n = "p1n";
inline constexpr const char* p2n = "p2n";
inline constexpr const char* p3n = "p3n";
inline constexpr const char* p4n = "p4n";
inline constexpr const char* p5n = "p5n";
inline constexpr const char* size = "size";
inline constexpr const char* bufferSizeInitialized = "bufferSizeInitialized";

/** "p1n" ... "p5n" by slot number 1..5. */
inline const char* quickSlotKey (int slot) noexcept
{
    static constexpr const char* keys[] = { p1n, p2n, p3n, p4n, p5n };
    // Out-of-range slots yield an empty key: slot 3 gives keys[2], "p3n", while slot 0 or 6 gives
    // "".
    return (slot >= 1 && slot <= 5) ? keys[slot - 1] : "";
}

inline constexpr const char* versionText = "1.0.1";
} // namespace StateKeys
