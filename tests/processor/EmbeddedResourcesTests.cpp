/*
 * Checks the generated resource table from outside. Lookup must return null and set the size to 0
 * for null, empty, unknown and wrong-case names. Known entries must have their sizes, first bytes
 * and a zero byte after them, and each catalogue group must have its count. Identifiers must
 * follow from the file names and be valid C++ names, and no two names may share a hash. Lookup
 * compares only the hash, so a forged name with the same hash finds the same entry. The tests also
 * check the PNG headers, that lookup neither allocates nor locks under the audio-thread guard, and
 * that the fonts live in a separate table.
 */
#include "EmbeddedFontsData.h"
#include "processor/EmbeddedResources.h"

#include "support/AudioThreadGuard.h"

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{
// The table's name hash, written out independently of the generated code:
// h = h * 31 + c over the bytes, each byte taken as a signed 8-bit value.
std::uint32_t nameHash (const std::string& name)
{
    std::uint32_t h = 0;
    // Casting through signed char makes a byte of 128 or more negative; converting that to uint32
    // wraps it to 2^32 minus its magnitude, and unsigned overflow keeps all arithmetic mod 2^32.
    // Example: "ab" gives 97, then 97 * 31 + 98 = 3105.
    for (char c : name)
        h = h * 31u + (std::uint32_t) (std::int32_t) (signed char)c;
    return h;
}

// A different name with the same hash as `target`: `prefix`, then seven
// letters from 'A' .. '_' chosen so that the hash lands on the target's.
std::string collidingName (const std::string& target, const std::string& prefix)
{
    constexpr int digits = 7;
    // pow ends as 31^7 and spread as 1 + 31 + ... + 31^6, both mod 2^32. hash(prefix + tail) is
    // hash(prefix) * 31^7 plus the sum of the tail's bytes weighted by descending powers of 31.
    // With each letter written as 'A' + d, that sum is 'A' * spread plus the digits d in base 31.
    std::uint32_t pow = 1, spread = 0;
    for (int i = 0; i < digits; ++i)
    {
        spread += pow;
        pow *= 31u;
    }
    const std::uint32_t base = 'A';
    // The digits needed, found by subtracting the prefix's share and the letters' 'A' share from
    // the target hash. A negative result wraps mod 2^32, which the hash's own wrap-around absorbs.
    std::uint32_t rest = nameHash (target) - nameHash (prefix) * pow - base * spread;
    std::string tail (digits, 'A');
    // Write rest in base 31 (it fits: 31^7 > 2^32) and add the base letter.
    std::uint64_t r = rest;
    // The last position takes the least significant digit, because the hash weights earlier bytes
    // by higher powers of 31. Digits 0..30 become 'A' (65) to '_' (95), so every tail byte is
    // printable and below 128.
    for (int i = digits - 1; i >= 0; --i)
    {
        tail[(size_t)i] = (char)(base + (std::uint32_t) (r % 31u));
        r /= 31u;
    }
    return prefix + tail;
}

// A size of -1 skips the size check, and firstBytes is compared with memcmp against the start of
// the entry.
struct KnownEntry
{
    const char* name;
    int size;
    std::vector<unsigned char> firstBytes;
};

const std::vector<unsigned char> pngSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// 48000.0 as a little-endian IEEE-754 double.
const std::vector<unsigned char> rate48k{0x00, 0x00, 0x00, 0x00, 0x00, 0x70, 0xe7, 0x40};

// Counts the regular files directly in the source tree's resources/models whose last extension is
// ".nam" (as in "AMP1-GAIN1.0.wav.nam"). It returns 0 when the folder is missing, so the expected
// table size follows whichever model files are present.
int modelFilesPresent()
{
    namespace fs = std::filesystem;
    const fs::path folder = fs::path (ZEL_SOURCE_DIR) / "resources" / "models";
    int n = 0;
    if (fs::is_directory (folder))
        for (const auto& e : fs::directory_iterator (folder))
            if (e.is_regular_file() && e.path().extension() == ".nam")
                ++n;
    return n;
}

// PNG stores IHDR fields big-endian. Reading through unsigned char stops bytes of 128 and more
// from sign-extending into the upper bits.
std::uint32_t bigEndian32 (const char* p)
{
    auto b = reinterpret_cast<const unsigned char*> (p);
    return ((std::uint32_t)b[0] << 24) | ((std::uint32_t)b[1] << 16) | ((std::uint32_t)b[2] << 8) | b[3];
}
} // namespace

TEST (EmbeddedResources, NullEmptyUnknownAndWrongCaseNamesGiveNothing)
{
    // Covers null and empty names, numbers past each group's range, wrong letter case, source file
    // names instead of identifiers, a hidden-file name and a font that belongs to the other table.
    const char* names[] = {nullptr,          "",
                           "Zel_19_bin",     "Zel_0_bin",
                           "_32_preset",     "_0_preset",
                           "zel_1_bin",      "ZEL_1_BIN",
                           "Background_png", "_1_Preset",
                           "Zel 1.bin",      "1.preset",
                           "_DS_Store",      "LiberationSansRegular_ttf"};
    for (const char* name : names)
    {
        // Starts as a non-zero value, so the check below proves that a miss writes 0 into the
        // size.
        int size = 12345;
        EXPECT_EQ (EmbeddedResources::lookupResource (name, size), nullptr) << (name ? name : "(null)");
        EXPECT_EQ (size, 0) << (name ? name : "(null)");
    }
}

TEST (EmbeddedResources, KnownEntriesHaveTheirSizesAndFirstBytes)
{
    const std::vector<KnownEntry> known{
        {"Zel_1_bin", 96008, rate48k},
        {"Zel_18_bin", 96008, rate48k},
        {"Zel_1_wav", 73984, {'R', 'I', 'F', 'F'}},
        {"Zel_18_wav", 73984, {'R', 'I', 'F', 'F'}},
        {"_1_preset", 1517, {'<', '?', 'x', 'm', 'l', ' '}},
        {"_31_preset", -1, {'<', '?', 'x', 'm', 'l', ' '}},
        {"background_png", -1, pngSignature},
        {"buttonbigdial_png", -1, pngSignature},
        {"tunerhover_png", -1, pngSignature},
        {"convert_wav_to_bin_py", -1, {'#', '!'}},
    };
    for (const auto& k : known)
    {
        int size = 0;
        const char* data = EmbeddedResources::lookupResource (k.name, size);
        ASSERT_NE (data, nullptr) << k.name;
        // Entries whose exact size isn't pinned still get their leading bytes checked.
        if (k.size >= 0)
        {
            EXPECT_EQ (size, k.size) << k.name;
        }
        // Guards the memcmp below, which must not read past a shorter entry.
        ASSERT_GE (size, (int)k.firstBytes.size()) << k.name;
        EXPECT_EQ (0, std::memcmp (data, k.firstBytes.data(), k.firstBytes.size())) << k.name;
    }

    // The per-entry constants name the same bytes as the lookup.
    int size = 0;
    // Pointer equality: the lookup returns the very array behind each generated constant, not a
    // copy.
    EXPECT_EQ (EmbeddedResources::lookupResource ("background_png", size), EmbeddedResources::background_png);
    EXPECT_EQ (size, EmbeddedResources::background_pngSize);
    EXPECT_EQ (EmbeddedResources::lookupResource ("Zel_7_bin", size), EmbeddedResources::Zel_7_bin);
}

TEST (EmbeddedResources, TheBytePastEveryEntryIsZero)
{
    ASSERT_GT (EmbeddedResources::namedResourceListSize, 0);
    for (int i = 0; i < EmbeddedResources::namedResourceListSize; ++i)
    {
        const char* name = EmbeddedResources::namedResourceList[i];
        int size = -1;
        const char* data = EmbeddedResources::lookupResource (name, size);
        ASSERT_NE (data, nullptr) << name;
        EXPECT_GT (size, 0) << name;
        // Reads one byte past the entry's stated size; the table must put a zero there, so an
        // entry can be read as a C string.
        EXPECT_EQ (data[size], 0) << name;
    }
}

TEST (EmbeddedResources, HoldsEveryCatalogueGroupAndTheModelsThatArePresent)
{
    // An id counts when it starts with the prefix (rfind at 0) and ends with the suffix. An empty
    // prefix therefore counts every id ending in "_png".
    auto countPrefix = [] (const std::string& prefix, const std::string& suffix)
    {
        int n = 0;
        for (int i = 0; i < EmbeddedResources::namedResourceListSize; ++i)
        {
            const std::string id = EmbeddedResources::namedResourceList[i];
            if (id.rfind (prefix, 0) == 0 && id.size() >= suffix.size() &&
                id.compare (id.size() - suffix.size(), suffix.size(), suffix) == 0)
                ++n;
        }
        return n;
    };
    EXPECT_EQ (countPrefix ("Zel_", "_bin"), 18);
    EXPECT_EQ (countPrefix ("Zel_", "_wav"), 18);
    EXPECT_EQ (countPrefix ("_", "_preset"), 31);
    EXPECT_EQ (countPrefix ("", "_png"), 60);

    // 18 + 18 + 31 + 60 + the converter script; the desktop metadata file is left out.
    const int models = modelFilesPresent();
    EXPECT_EQ (countPrefix ("AMP", "_wav_nam"), models);
    // 18 + 18 + 31 + 60 = 127, plus the converter script, makes 128 entries besides the models.
    EXPECT_EQ (EmbeddedResources::namedResourceListSize, 128 + models);
    if (models == 38)
    {
        EXPECT_EQ (EmbeddedResources::namedResourceListSize, 166);
    }

    // Runs only when all 38 model files are present. Steps 2..20 give gains 1.0 to 10.0 in halves:
    // the whole part is step / 2, and an odd step adds "_5". Step 3, for example, gives
    // "AMP1GAIN1_5_wav_nam", and 19 steps for each of 2 amps make 38.
    for (int amp = 1; amp <= 2 && models == 38; ++amp)
        for (int step = 2; step <= 20; ++step)
        {
            const std::string name = "AMP" + std::to_string (amp) + "GAIN" + std::to_string (step / 2) + "_" +
                                     (step % 2 ? "5" : "0") + "_wav_nam";
            int size = 0;
            EXPECT_NE (EmbeddedResources::lookupResource (name.c_str(), size), nullptr) << name;
            EXPECT_GT (size, 0) << name;
        }
}

TEST (EmbeddedResources, IdentifiersFollowFromTheSourceFileNames)
{
    // One row per naming rule: "." and spaces become "_", "-" is dropped, a leading
    // digit gets a leading "_", letter case and "_" stay.
    struct Row
    {
        const char* file;
        const char* id;
        // Model rows are skipped when no model file is present, because their entries then do not
        // exist.
        bool model; // present only when the model files are
    };
    const Row rows[] = {
        { "Zel 1.bin", "Zel_1_bin", false },
        { "Zel 18.wav", "Zel_18_wav", false },
        { "1.preset", "_1_preset", false },
        { "31.preset", "_31_preset", false },
        { "button-amp-on.png", "buttonampon_png", false },
        { "button_amp_on.png", "button_amp_on_png", false },
        { "button-big-v3.png", "buttonbigv3_png", false },
        { "button_big_v3.png", "button_big_v3_png", false },
        { "settings-gear-hover.png", "settingsgearhover_png", false },
        { "buttonDelay_Mix_on.png", "buttonDelay_Mix_on_png", false },
        { "button_P1_off.png", "button_P1_off_png", false },
        { "convert_wav_to_bin.py", "convert_wav_to_bin_py", false },
        { "AMP1-GAIN1.0.wav.nam", "AMP1GAIN1_0_wav_nam", true },
        { "AMP2-GAIN10.0.wav.nam", "AMP2GAIN10_0_wav_nam", true },
    };
    std::map<std::string, std::string> idOfFile;
    std::set<std::string> ids;
    for (int i = 0; i < EmbeddedResources::namedResourceListSize; ++i)
    {
        const std::string id = EmbeddedResources::namedResourceList[i];
        // Maps each source file name to its identifier through the parallel originalFilenames
        // array, so each row below can be looked up by its file.
        idOfFile[EmbeddedResources::originalFilenames[i]] = id;
        // insert returns false in second when the identifier is already in the set.
        EXPECT_TRUE (ids.insert (id).second) << id << " twice";
        // Whatever the file name, the identifier is one C++ can name.
        EXPECT_FALSE (id.empty() || (id[0] >= '0' && id[0] <= '9')) << id;
        EXPECT_EQ (id.find_first_not_of ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_"),
                   std::string::npos)
            << id;
    }
    const bool modelsPresent = modelFilesPresent() > 0;
    for (const auto& row : rows)
    {
        // The test skips a model row only when no model file exists at all.
        if (row.model && ! modelsPresent)
            continue;
        ASSERT_EQ (idOfFile.count (row.file), 1u) << row.file << " is not in the table";
        EXPECT_EQ (idOfFile[row.file], row.id) << row.file;
    }
}

TEST (EmbeddedResources, NameHashMatchesTheDocumentedExamplesAndIsUniqueInTheTable)
{
    EXPECT_EQ (nameHash ("AMP1GAIN1_0_wav_nam"), 510626334u);
    EXPECT_EQ (nameHash ("_1_preset"), 1317251084u);
    EXPECT_EQ (nameHash ("background_png"), 1427828632u);

    // The hashes must all be distinct, since the next test shows that lookup tells entries apart
    // by hash alone.
    std::set<std::uint32_t> hashes;
    for (int i = 0; i < EmbeddedResources::namedResourceListSize; ++i)
        hashes.insert (nameHash (EmbeddedResources::namedResourceList[i]));
    EXPECT_EQ ((int)hashes.size(), EmbeddedResources::namedResourceListSize);
}

TEST (EmbeddedResources, LookupComparesOnlyTheHashWithBytesTakenAsSigned)
{
    for (const char* target : {"_1_preset", "background_png", "Zel_12_bin"})
    {
        int expectedSize = 0;
        const char* expected = EmbeddedResources::lookupResource (target, expectedSize);
        ASSERT_NE (expected, nullptr);

        // A plain-letter collision and one that starts with bytes of 128 and more:
        // the latter only hits when those bytes count as negative numbers.
        for (const std::string& prefix : {std::string ("x"), std::string ("\xc3\xa9\xff")})
        {
            // Built so that its hash equals the target's. The two assertions confirm that the name
            // really differs and the hash really matches before the lookup is tried.
            const std::string other = collidingName (target, prefix);
            ASSERT_NE (other, target);
            ASSERT_EQ (nameHash (other), nameHash (target));
            int size = 0;
            EXPECT_EQ (EmbeddedResources::lookupResource (other.c_str(), size), expected) << target;
            EXPECT_EQ (size, expectedSize) << target;
        }
    }
}

TEST (EmbeddedResources, ImagesAreRgbaPngsAtTheirLayoutSizes)
{
    struct Image
    {
        const char* name;
        int width, height;
    };
    const std::vector<Image> used{
        {"background_png", 980, 980},      {"buttonbigv3_png", 428, 437},
        {"rotaryv2_png", 57, 58},          {"buttonbigdial_png", 499, 500},
        {"rotarydial_png", 55, 55},        {"button_amp_off_png", 104, 63},
        {"button_amp_on_png", 104, 63},    {"button_fx_off_png", 108, 67},
        {"button_fx_on_png", 108, 67},     {"button_pre_off_png", 108, 69},
        {"button_pre_on_png", 108, 69},    {"button_eq_off_png", 105, 66},
        {"button_eq_on_png", 105, 66},     {"button_cab_off_png", 106, 64},
        {"button_cab_on_png", 106, 64},    {"button_P1_off_png", 108, 69},
        {"button_P1_on_png", 108, 69},     {"button_P2_off_png", 104, 63},
        {"button_P2_on_png", 104, 63},     {"button_P3_off_png", 105, 66},
        {"button_P3_on_png", 105, 66},     {"button_P4_off_png", 106, 64},
        {"button_P4_on_png", 106, 64},     {"button_P5_off_png", 108, 67},
        {"button_P5_on_png", 108, 67},     {"resize_png", 56, 55},
        {"resizehover_png", 56, 55},       {"settingsgear_png", 53, 52},
        {"settingsgearhover_png", 53, 52}, {"tuner_png", 49, 42},
        {"tunerhover_png", 49, 42},        {"bglight_png", 980, 980},
        {"buttonbigir_png", 428, 437},     {"buttonbig_png", 428, 437},
        {"button_big_v3_png", 428, 437},   {"rotary_png", 57, 58},
    };
    const char* buttonSized[] = {"buttonampon_png",
                                 "buttonbackoff_png",
                                 "buttonbackon_png",
                                 "buttoncabon_png",
                                 "buttondelayoff_png",
                                 "buttondelayon_png",
                                 "buttonpreon_png",
                                 "buttonDelay_Blank4_off_png",
                                 "buttonDelay_Blank5_off_png",
                                 "buttonDelay_Feedback_off_png",
                                 "buttonDelay_Feedback_on_png",
                                 "buttonDelay_Mix_off_png",
                                 "buttonDelay_Mix_on_png",
                                 "buttonDelay_Time_off_png",
                                 "buttonDelay_Time_on_png",
                                 "buttonReverb_Blank2_off_png",
                                 "buttonReverb_Blank3_off_png",
                                 "buttonReverb_Blank4_off_png",
                                 "buttonReverb_Blank5_off_png",
                                 "buttonReverb_Mix_on_png",
                                 "button_blank4_off_png",
                                 "button_blank5_off_png",
                                 "button_reverb_off_png",
                                 "button_reverb_on_png"};

    // The signature takes 8 bytes, the IHDR chunk's length 4, its type sits at byte 12, and its 13
    // data bytes start at 16: width, height, then bit depth at 24 and colour type at 25. The
    // minimum of 33 bytes covers the signature plus the whole IHDR chunk with its CRC. Colour type
    // 6 is PNG's RGBA.
    auto header = [] (const char* name, int& w, int& h, int& depth, int& colourType)
    {
        int size = 0;
        const char* data = EmbeddedResources::lookupResource (name, size);
        if (data == nullptr || size < 33 || std::memcmp (data, pngSignature.data(), 8) != 0 ||
            std::memcmp (data + 12, "IHDR", 4) != 0)
            return false;
        w = (int)bigEndian32 (data + 16);
        h = (int)bigEndian32 (data + 20);
        depth = (unsigned char)data[24];
        colourType = (unsigned char)data[25];
        return true;
    };

    int w = 0, h = 0, depth = 0, colourType = 0;
    for (const auto& im : used)
    {
        ASSERT_TRUE (header (im.name, w, h, depth, colourType)) << im.name;
        EXPECT_EQ (w, im.width) << im.name;
        EXPECT_EQ (h, im.height) << im.name;
        EXPECT_EQ (depth, 8) << im.name;
        EXPECT_EQ (colourType, 6) << im.name << ": not RGBA";
    }
    for (const char* name : buttonSized)
    {
        ASSERT_TRUE (header (name, w, h, depth, colourType)) << name;
        // These images are only held to the range of the button sizes in the list above: 104 to
        // 108 wide and 63 to 69 high.
        EXPECT_TRUE (w >= 104 && w <= 108 && h >= 63 && h <= 69) << name << " is " << w << " x " << h;
        EXPECT_EQ (depth, 8) << name;
        EXPECT_EQ (colourType, 6) << name;
    }
    // 36 images with exact sizes plus 24 button-sized ones make 60, the full count of "_png"
    // entries, so no image goes unchecked.
    EXPECT_EQ (used.size() + std::size (buttonSized), 60u);

    // JUCE decodes them, and an on image differs from its off image.
    auto decode = [] (const char* name)
    {
        int size = 0;
        const char* data = EmbeddedResources::lookupResource (name, size);
        return juce::ImageFileFormat::loadFrom (data, (size_t)size);
    };
    for (const auto& im : used)
    {
        const auto image = decode (im.name);
        ASSERT_TRUE (image.isValid()) << im.name;
        EXPECT_EQ (image.getWidth(), im.width) << im.name;
    }
    const auto on = decode ("button_amp_on_png"), off = decode ("button_amp_off_png");
    int differing = 0;
    for (int y = 0; y < on.getHeight(); ++y)
        for (int x = 0; x < on.getWidth(); ++x)
            differing += on.getPixelAt (x, y) != off.getPixelAt (x, y) ? 1 : 0;
    // More than one pixel in twenty must differ between the lit and unlit amp buttons.
    EXPECT_GT (differing, on.getWidth() * on.getHeight() / 20) << "lit and unlit amp buttons look the same";
}

TEST (EmbeddedResources, LookupNeitherAllocatesNorLocks)
{
    const char* names[] = {"Zel_3_bin", "_17_preset", "unknown", "", nullptr};
    int size = 0;
    const char* found = nullptr;
    {
        // The guard counts allocations, frees and locks on this thread for as long as it is in
        // scope, so only the lookups run inside it.
        zel::test::ScopedAudioThread guard;
        for (int round = 0; round < 100; ++round)
            for (const char* name : names)
                found = EmbeddedResources::lookupResource (name, size);
        // The lookups have already run, so even when the guard can't count, this build still
        // checks that they complete and return.
        if (!zel::test::audioThreadGuardIsLinked())
            GTEST_SKIP() << "audio-thread guard not linked (sanitizer build)";
        EXPECT_EQ (guard.counts().total(), 0);
    }
    // The last name tried is nullptr, so a correct lookup leaves found null.
    EXPECT_EQ (found, nullptr);
}

TEST (EmbeddedFonts, HoldsTheFreeFontsApartFromTheResourceTable)
{
    struct Font
    {
        const char* name;
        const char* family;
    };
    for (const Font& f :
         {Font{"LiberationSansRegular_ttf", "Liberation Sans"}, Font{"LiberationSansBold_ttf", "Liberation Sans"},
          Font{"BebasNeueRegular_otf", "Bebas Neue"}, Font{"OpenSansCondBold_ttf", "Open Sans Condensed"}})
    {
        int size = 0;
        const char* data = EmbeddedFonts::getNamedResource (f.name, size);
        ASSERT_NE (data, nullptr) << f.name;
        EXPECT_GT (size, 10000) << f.name;
        // The size comes back as 0 here whenever the name isn't found, as the first test requires.
        EXPECT_EQ (EmbeddedResources::lookupResource (f.name, size), nullptr) << f.name << " is in the resource table";

        // Fetches the font again to restore the size that the failed lookup above overwrote with
        // 0; creating the typeface needs the font's real length.
        EmbeddedFonts::getNamedResource (f.name, size);
        auto typeface = juce::Typeface::createSystemTypefaceFor (data, (size_t)size);
        ASSERT_NE (typeface, nullptr) << f.name;
        EXPECT_EQ (typeface->getName(), juce::String (f.family)) << f.name;
    }
}
