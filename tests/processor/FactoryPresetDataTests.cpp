/*
 * Checks the 31 embedded factory presets in three ways. First, each file's text, root attributes,
 * PARAM order and values are compared against a table written here. Second, every PARAM id must be
 * a known parameter whose value lies within that parameter's range. Third, the presets are
 * installed through the preset manager and one is loaded into a bare host. Each preset is fetched
 * by number through presetText and parsed as JUCE XML. Table rows are found by preset number minus
 * one, so the order of rows must follow the numbering of the embedded resources.
 */
#include "processor/EmbeddedResources.h"
#include "processor/ParameterIds.h"
#include "processor/PresetManager.h"
#include "processor/StateKeys.h"

#include "support/LayoutOnlyProcessor.h"
#include "support/WavFileBuilder.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{
// Table cell markers: a PARAM without "value", and a missing element or attribute.
constexpr double noValue = std::numeric_limits<double>::infinity();
// Infinities serve as markers because no real cell can be infinite, so an exact == against a cell
// cannot be confused with a number; noValue is +inf and missing is -inf, so the two markers also
// differ from each other.
constexpr double missing = -std::numeric_limits<double>::infinity();
constexpr double N = noValue;
constexpr double M = missing;

// Each name is a PARAM id, except "currentFxMode", which is read from a root attribute. Every row
// needs one cell per column, 22 in all, because the test indexes row.cells by column without
// checking its length.
const std::vector<std::string> columns{"currentFxMode", "amp gain",   "is amp 1", "ir selection", "input gain",
                                       "output gain",   "noise gate", "eq1",      "eq2",          "compressor",
                                       "chorus mix",    "delay mix",  "reverb",   "is eq 1",      "is pre gate",
                                       "gain state",    "gate state", "eq state", "fx state",     "p1 state",
                                       "p2 state",      "p4 state"};

// One preset's expected values in column order; name only labels the trace output and is never
// compared with the file.
struct Row
{
    const char* name;
    std::vector<double> cells;
};

// The factory presets, in file order (n = index + 1).
const std::vector<Row> rows{
    {"Neo Soul", {0, 1.7, 1, 10, 0, 10, -76.4, -0.9, 1.9, 0.78, 0.09, 0, 0.14, 0, 0, 1, 0, 0, 0, 1, 0, 0}},
    {"Electric Gypsy", {1, 2.9, 0, 0, 0.4, -0.5, -70.4, -0.8, 3.5, 0.16, N, 0, 0.16, 0, N, 0, 0, 0, 1, 0, 0, 1}},
    {"Bliss", {1, 8, 0, 12, 0.4, 0.3, -80.5, 2.2, -4.1, 0.17, 0, 0, 0.22, 0, 0, 0, 0, 0, 1, 0, 0, 1}},
    {"Tokyo Kissa", {1, 7.1, 1, 16, 0.4, -1, -88.1, -3.3, 3.7, 0.77, 0.12, 0.23, 0.14, 0, 0, 1, 0, 0, 0, 1, 0, 0}},
    {"Beautiful Day", {0, 7, 0, 0, 0, 0, -100, -0.8, 2.2, 0.2, N, 0.39, 0.32, 0, M, 0, 1, 0, 0, 1, 0, 0}},
    {"Slap Rock", {0, 1.6, 0, 2, 0, 4.7, -76.4, 4, -6, 0.35, 0, 0.17, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}},
    {"Afterglow", {1, 10, 0, 13, 0.4, 2.1, -70.4, 4, -5.4, 0.19, 0.39, 0.03, 0.26, 0, 0, 1, 0, 0, 0, 1, 0, 0}},
    {"The Message", {1, 3.5, 1, 13, 0.4, 10.3, -70.4, 4, -5.4, 0.52, 0.83, 0.21, 0.37, 0, N, 0, 0, 0, 1, 0, 1, 0}},
    {"Solstice", {2, 3.8, 1, 9, 0.4, 4.8, -70.4, 0.4, 1.1, 0, N, 0.12, 0.17, 0, N, 0, 0, 0, 0, 0, 1, 0}},
    {"Chorus Overload", {2, 4.4, 1, 17, 0, 4.9, -57.6, 3.1, 0.9, 0.34, 0.9, 0.23, 0.07, 1, 1, 1, 0, 0, 0, 0, 0, 1}},
    {"Hard Rock Chorus", {2, 9.6, 0, 14, 0, -2.2, -66, -1.5, 1.2, 0.34, 0.43, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 1}},
    {"Dark Tone", {0, 10, 1, 7, 0.4, -4, -79.7, 6, -4.6, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1}},
    {"Queen Killer", {0, 3.5, 0, 13, 0.4, -2.2, -70.4, -0.1, 3.5, 0.52, N, 0.12, 0.17, 1, N, 0, 0, 0, 1, 0, 0, 1}},
    {"Moonlit", {2, 1.8, 1, 6, 0, 2.9, -100, -2.6, 6, 0.39, 0, N, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0}},
    {"Warm Waves", {1, 4.1, 1, 10, 0, 6.6, -76.4, -0.9, 1.9, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0}},
    {"Azure", {1, 8.6, 0, 6, 0.4, -1.8, -80.5, -2.7, -4.8, 0.17, 0, 0.53, 0.09, 1, 0, 0, 0, 0, 1, 0, 0, 1}},
    {"Golden Hour", {1, 10, 0, 6, 0.4, -3.7, -79.7, -2.9, 0.5, 0, 0, 0.34, 0.17, 1, 1, 0, 0, 0, 1, 0, 0, 1}},
    {"Zelara", {2, 7.1, 1, 5, 0.4, 1.2, -88.1, 2.6, -1.5, 0, 0.12, 0, 0, 1, 1, 0, 0, 0, 1, 0, 0, 1}},
    {"Tidal", {0, 5.7, 0, 13, 0, -1.7, -76.4, 1.4, -3.1, 0.34, 0, 0.31, 0.16, 0, 1, 0, 0, 0, 1, 1, 0, 0}},
    {"Endless Summer", {0, 1.1, 1, 0, 0, 9, -76.4, -1.6, 4.4, 0.93, 0.57, 0.19, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0}},
    {"Tranquility", {1, 7.1, 1, 16, 0.4, -1, -88.1, -3.3, 3.7, 0.77, 0.12, 0.23, 0.14, 0, 0, 0, 0, 1, 0, 0, 0, 1}},
    {"Dreamscape", {0, 7.5, 0, 14, 0.4, 0, -64.1, 2.6, -1.5, 0, 0.42, 0.3, 0.24, 1, 1, 0, 0, 0, 1, 0, 0, 1}},
    {"Amo Kesta Trune", {0, 7, 0, 16, 0, -2.2, -100, -0.8, 2.2, 0.2, N, 0.73, 0.32, 1, 0, 0, 0, 0, 0, 1, 0, 0}},
    {"Sun Kissed", {1, 9.5, 1, 7, 0, -2.6, -76.4, -1.6, 4.4, 0.93, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0}},
    {"Acoustic Oasis", {2, 1.8, 1, 1, 0, 4.3, -100, 0.9, 3, 0, 0, N, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0}},
    {"Tropical Rain", {2, 5.4, 0, 5, 0, 3, -76.4, 0.9, -0.4, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 0}},
    {"Paradise", {1, 10, 1, 12, 0.4, -2, -88.1, -3.8, -1.8, 0.77, 0, 0.44, 0.38, 1, 0, 0, 0, 0, 1, 0, 0, 1}},
    {"Heatwave", {1, 9.6, 0, 6, 0, -5.9, -66, -3.9, -3.8, 0.34, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1, 0, 0}},
    {"Clean as Folk", {0, 3.5, 1, 13, 0.4, 2.6, -70.4, -0.1, 3.5, 0.52, N, 0, 0.17, 1, N, 0, 0, 0, 1, 0, 0, 1}},
    {"Canyonaro Delay", {0, 7, 0, 0, 0, 0, -100, -0.8, 2.2, 0.2, N, 0.73, 0.32, 0, M, 0, 0, 0, 1, 1, 0, 0}},
    {"Jamz", {M, 5.7, 1, 13, 0, 2.1, -72.4, -2.2, 3.8, N, N, N, 0.26, N, M, 0, 0, 1, 0, 0, 1, 0}},
};

// The exact sequence of PARAM children expected in every preset, including those checked against
// fixedTexts. The whole sequence is compared, so an added, dropped or moved element fails. "is pre
// gate" is left out for rows that mark it M, as in "Beautiful Day".
const std::vector<std::string> elementOrder{"amp gain",     "amp smooth",    "boost gain",   "custom ir selection",
                                            "eq state",     "gain state",    "gate state",   "input gain",
                                            "ir selection", "ir visibility", "is amp 1",     "is boost",
                                            "model id",     "noise gate",    "output gain",  "p1 state",
                                            "p2 state",     "p3 state",      "p4 state",     "p5 state",
                                            "eq2",          "reverb",        "reverb state", "eq1",
                                            "back state",   "chorus mix",    "compressor",   "delay feedback",
                                            "delay mix",    "delay state",   "delay timing", "fx state",
                                            "is eq 1",      "is fx 1",       "is pre gate"};

// Texts the same in every factory preset (nullptr: the element has no "value").
const std::map<std::string, const char*> fixedTexts{
    {"amp smooth", "0"},       {"boost gain", "1.0"},       {"custom ir selection", "1.0"},
    {"ir visibility", "0.0"},  {"is boost", "0.0"},         {"model id", "0.0"},
    {"p3 state", "0"},         {"p5 state", "0"},           {"reverb state", "0"},
    {"back state", nullptr},   {"delay feedback", nullptr}, {"delay state", nullptr},
    {"delay timing", nullptr}, {"is fx 1", nullptr},
};

// Builds the resource name from n, e.g. "_7_preset" for n = 7, and decodes the bytes as UTF-8
// using the size the lookup reports. An unknown name yields an empty string, so the first test's
// header ASSERT fails for that preset.
juce::String presetText (int n)
{
    const auto name = "_" + std::to_string (n) + "_preset";
    int size = 0;
    const char* data = EmbeddedResources::lookupResource (name.c_str(), size);
    return data != nullptr ? juce::String::fromUTF8 (data, size) : juce::String();
}

/** A bare processor carrying the real parameter layout, to load presets into. */
using ParameterHost = zel::test::LayoutOnlyProcessor;
} // namespace

TEST (FactoryPresetData, EveryPresetMatchesItsRowOfTheFactoryTable)
{
    // Both loops run n from 1 to 31, so the table must have exactly one row per preset.
    ASSERT_EQ (rows.size(), 31u);
    for (int n = 1; n <= 31; ++n)
    {
        const Row& row = rows[(size_t)n - 1];
        SCOPED_TRACE (std::to_string (n) + " " + row.name);
        // Built per preset from the row, so every column id is present before cell[...] is read
        // below.
        std::map<std::string, double> cell;
        for (size_t c = 0; c < columns.size(); ++c)
            cell[columns[c]] = row.cells[c];

        const auto text = presetText (n);
        // Checks on the raw text come before parsing, because the parser would accept a different
        // header, CRLF line ends or other indentation that these checks reject.
        ASSERT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<RORadaraDod "));
        EXPECT_FALSE (text.containsChar ('\r')) << "factory texts use LF line ends";
        EXPECT_TRUE (text.contains ("\n  <PARAM id=\"amp gain\"")) << "two-space indentation";

        const auto xml = juce::XmlDocument::parse (text);
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getTagName(), juce::String (StateKeys::stateType));
        EXPECT_EQ (xml->getStringAttribute (StateKeys::version), "1.0.0");
        EXPECT_EQ (xml->getStringAttribute (StateKeys::lastTouchedDropdown), "1");
        // An M cell means the root must lack the attribute, as for "Jamz". Otherwise the cell is
        // written as an integer, e.g. 2 becomes "2".
        if (cell["currentFxMode"] == missing)
            EXPECT_FALSE (xml->hasAttribute (StateKeys::currentFxMode));
        else
            EXPECT_EQ (xml->getStringAttribute (StateKeys::currentFxMode), juce::String ((int)cell["currentFxMode"]));
        // The root carries version and lastTouchedDropdown, plus currentFxMode when the row has
        // one, so it has 3 attributes, or 2 for an M row.
        EXPECT_EQ (xml->getNumAttributes(), cell["currentFxMode"] == missing ? 2 : 3);

        std::vector<std::string> expectedOrder;
        for (const auto& id : elementOrder)
            if (!(id == "is pre gate" && cell[id] == missing))
                expectedOrder.push_back (id);

        std::vector<std::string> order;
        for (auto* param : xml->getChildIterator())
        {
            ASSERT_EQ (param->getTagName(), "PARAM");
            const std::string id = param->getStringAttribute ("id").toStdString();
            order.push_back (id);
            const bool hasValue = param->hasAttribute ("value");
            const auto value = param->getStringAttribute ("value");

            // Elements listed in fixedTexts are compared as exact strings and skip the table
            // entirely.
            if (auto f = fixedTexts.find (id); f != fixedTexts.end())
            {
                if (f->second == nullptr)
                    EXPECT_FALSE (hasValue) << id;
                else
                    EXPECT_EQ (value, juce::String (f->second)) << id;
                continue;
            }
            // An ASSERT here returns from the whole test, so the presets after the first
            // unexpected element are not checked.
            ASSERT_TRUE (cell.count (id)) << "unexpected element " << id;
            const double expected = cell[id];
            // An N cell requires the PARAM to have no "value" attribute at all; an empty value
            // would fail this check.
            if (expected == noValue)
            {
                EXPECT_FALSE (hasValue) << id;
                continue;
            }
            ASSERT_TRUE (hasValue) << id;
            const double v = value.getDoubleValue();
            // The table rounds 0–1 parameters to two decimals and the others to one, so each
            // tolerance is half the last digit. For example, a compressor value of 0.78 passes if
            // it lies within 0.775 to 0.785.
            const bool unitRange = id == "compressor" || id == "chorus mix" || id == "delay mix" || id == "reverb";
            EXPECT_NEAR (v, expected, unitRange ? 0.005 : 0.05) << id << " = " << value;
            // For knobs, the text is parsed to a double, narrowed to float and formatted again
            // through juce::var. The file's text must equal that result, so a value written with a
            // different number of digits fails even when it is numerically close.
            const bool knob = unitRange || id == "amp gain" || id == "input gain" || id == "output gain" ||
                              id == "noise gate" || id == "eq1" || id == "eq2" || id == "ir selection";
            if (knob) // single-precision values, written as JUCE writes a double
                EXPECT_EQ (value, juce::var ((double)(float)v).toString()) << id;
            else // the buttons store integers
                EXPECT_TRUE (value == "0" || value == "1") << id << " = " << value;
        }
        // Compared after the loop, so a wrong order is reported once per preset together with the
        // full lists.
        EXPECT_EQ (order, expectedOrder);
    }
}

TEST (FactoryPresetData, EveryPresetIsAStateTreeOfKnownParametersWithinTheirRanges)
{
    // Maps each id to its spec in the real parameter layout; the pointers stay valid for as long
    // as the container returned by ParameterIds::all() is not rebuilt.
    std::map<std::string, const ParameterIds::Spec*> specs;
    for (const auto& spec : ParameterIds::all())
        specs[spec.id] = &spec;

    for (int n = 1; n <= 31; ++n)
    {
        SCOPED_TRACE (testing::Message() << "preset " << n);
        const auto xml = juce::XmlDocument::parse (presetText (n));
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getTagName(), "RORadaraDod") << "the preset manager loads no other root";
        std::set<std::string> seen;
        for (auto* param : xml->getChildIterator())
        {
            EXPECT_EQ (param->getTagName(), "PARAM");
            const auto id = param->getStringAttribute ("id").toStdString();
            // std::set::insert reports false for an id already seen, which catches duplicate
            // PARAMs in one file.
            EXPECT_TRUE (seen.insert (id).second) << id << " twice";
            if (id == "is boost")
                continue; // a parameter of an earlier version, ignored on load
            const auto spec = specs.find (id);
            // An unknown id aborts the whole test rather than only this preset.
            ASSERT_NE (spec, specs.end()) << "unknown parameter " << id;
            if (! param->hasAttribute ("value"))
                continue; // takes its default on load
            const double v = param->getDoubleAttribute ("value");
            // Catches texts that parse to inf or NaN, which the range checks alone might not
            // catch.
            EXPECT_TRUE (std::isfinite (v)) << id;
            EXPECT_GE (v, spec->second->minimum) << id;
            EXPECT_LE (v, spec->second->maximum) << id;
        }
    }
}

TEST (FactoryPresetData, LoadingAFactoryPresetThroughThePresetManagerSetsItsValuesAndDefaults)
{
    // Keeps JUCE's GUI and message subsystems initialised for as long as the host and the manager
    // exist.
    juce::ScopedJuceInitialiser_GUI juce;
    ParameterHost host;
    // Reads a parameter's current value in its own units rather than normalised.
    auto raw = [&host] (const char* id) { return host.apvts.getRawParameterValue (id)->load(); };

    // The factory presets installed into a preset folder and loaded from there, as the product does.
    zel::test::TempFolder folder;
    // Uses a temporary folder, so the installed presets do not touch a real preset folder.
    Service::PresetManager manager (host.apvts, juce::File (folder.path.string()));
    // The installer returns how many presets it wrote; 31 means every embedded preset was found
    // and installed.
    ASSERT_EQ (Service::installFactoryPresets (manager, EmbeddedResources::lookupResource), 31);

    // Change what the presets leave without a value, then load "Neo Soul".
    host.apvts.getParameter ("delay feedback")->setValueNotifyingHost (0.9f);
    // Both parameters are set away from their defaults and are left without a value by every
    // preset. The checks after loading therefore prove that the load resets them, not just that
    // they were never changed. setValueNotifyingHost takes normalised values.
    host.apvts.getParameter ("is fx 1")->setValueNotifyingHost (1.0f);
    // "Neo Soul" is row 1 of the table, and the expected values below are its cells.
    ASSERT_TRUE (manager.loadPreset ("Neo Soul"));
    EXPECT_EQ (manager.getCurrentPreset(), "Neo Soul");

    EXPECT_NEAR (raw ("amp gain"), 1.7f, 1e-5f);
    EXPECT_NEAR (raw ("output gain"), 10.0f, 1e-5f);
    // The tolerance is wider here because -76.4 as a float is less precise in absolute terms than
    // the smaller values.
    EXPECT_NEAR (raw ("noise gate"), -76.4f, 1e-4f);
    EXPECT_NEAR (raw ("eq1"), -0.9f, 1e-5f);
    EXPECT_NEAR (raw ("compressor"), 0.78f, 1e-5f);
    EXPECT_NEAR (raw ("input gain"), 0.0f, 1e-5f);
    // Integer-valued parameters round-trip exactly, so an exact comparison is used.
    EXPECT_EQ (raw ("ir selection"), 10.0f);
    EXPECT_EQ (raw ("is amp 1"), 1.0f);
    EXPECT_EQ (raw ("gain state"), 1.0f);
    EXPECT_EQ (raw ("p1 state"), 1.0f);
    EXPECT_NEAR (raw ("delay feedback"), 0.3f, 1e-6f) << "a PARAM without value gives the default";
    EXPECT_EQ (raw ("is fx 1"), 0.0f) << "a PARAM without value gives the default";
    // currentFxMode is restored as a property of the state tree, not as a parameter, which is why
    // it is read from state; the value for Neo Soul is 0.
    EXPECT_EQ (host.apvts.state.getProperty (StateKeys::currentFxMode).toString(), "0");
}
