// Restoring and saving host states of each shape that once crashed, froze or bloated the
// plug-in, at about 10 KB, 100 KB and 1 MiB of text: the cost grows about linearly with
// the text (ten times the text, about ten times the time, or less), whether the state is
// refused or read.
//
//   build/bench/processor_bench --benchmark_filter='StoredXml'
//
// StoredXmlRestore times setStateInformation with the shape's state; StoredXmlSave times
// getStateInformation after that restore (a refused shape leaves the state as it was, so
// its save is the normal one). "text_bytes" is the size of the shape's text.
// StoredXmlRestoreOversized times the refusal of states beyond the 8 MiB of text a state
// may hold.
// StoredXmlLargestRestore and StoredXmlLargestSave restore and save the largest states
// the reader takes, one byte under its limit, grown in one value: the preset name full of
// DEL characters or of line breaks (each written out again as a reference of five or six
// bytes), of plain letters, or an unknown property full of plain letters; and the most a
// state keeps (every name and path at its bound and values of a newer version, all DEL).
// "saved_bytes" is what the save hands the host.

#include "processor/EqAudioProcessor.h"
#include "processor/StoredXml.h"
#include "support/HostileXml.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <cstdint>
#include <memory>
#include <string>

namespace
{
namespace hx = zel::test::hostile_xml;

enum Shape
{
    normalState,
    nested,
    referencesInValue,
    ampersandsInValue,
    referencesInText,
    unknownAttributes,
    paddedByAComment,
};

/** The shape's state at about `bytes` of text. */
std::string textOf (int shape, size_t bytes)
{
    switch (shape)
    {
        case nested: return hx::nested (hx::unitsFor (bytes, 7));
        case referencesInValue: return hx::referencesInValue (hx::unitsFor (bytes * 2, 11));
        case ampersandsInValue: return hx::ampersandsInValue (hx::unitsFor (bytes, 5));
        case referencesInText: return hx::referencesInText (hx::unitsFor (bytes * 2, 11));
        case unknownAttributes: return hx::unknownAttributes (hx::unitsFor (bytes, 17));
        case paddedByAComment: return hx::padded (bytes);
        default: return hx::stateText();
    }
}

/** One instance for every run: constructing one costs far more than a restore. */
EqAudioProcessor& processor()
{
    static juce::ScopedJuceInitialiser_GUI juce;
    static auto instance = std::make_unique<EqAudioProcessor>();
    return *instance;
}

/** Times restoring `text` as a host state, the normal state restored before each (untimed). */
void timeRestores (benchmark::State& state, const std::string& text)
{
    auto& p = processor();
    const auto normal = zel::test::state_files::envelope (hx::stateText());
    const auto blob = zel::test::state_files::envelope (text);
    for (auto _ : state)
    {
        state.PauseTiming();
        p.setStateInformation (normal.data(), (int) normal.size());
        state.ResumeTiming();
        p.setStateInformation (blob.data(), (int) blob.size());
    }
    state.counters["text_bytes"] = (double) text.size();
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) text.size());
}

/** Times saving after `text` was restored (after the normal state: a refused text leaves it). */
void timeSaves (benchmark::State& state, const std::string& text)
{
    auto& p = processor();
    const auto normal = zel::test::state_files::envelope (hx::stateText());
    const auto blob = zel::test::state_files::envelope (text);
    p.setStateInformation (normal.data(), (int) normal.size());
    p.setStateInformation (blob.data(), (int) blob.size());
    juce::MemoryBlock saved;
    for (auto _ : state)
    {
        p.getStateInformation (saved);
        benchmark::DoNotOptimize (saved.getData());
    }
    state.counters["text_bytes"] = (double) text.size();
    state.counters["saved_bytes"] = (double) saved.getSize();
}

void StoredXmlRestore (benchmark::State& state) { timeRestores (state, textOf ((int) state.range (0), (size_t) state.range (1))); }
void StoredXmlSave (benchmark::State& state) { timeSaves (state, textOf ((int) state.range (0), (size_t) state.range (1))); }

/** A whole state followed by white space to `range(0)` bytes of text: larger than any
    state, so refused before anything is read. */
void StoredXmlRestoreOversized (benchmark::State& state)
{
    auto& p = processor();
    const auto text = hx::stateText();
    const auto bytes = (size_t) state.range (0);
    auto blob = zel::test::state_files::envelope (text, (std::int64_t) bytes);
    blob.pop_back();
    blob.append (bytes - text.size(), ' ');
    blob.push_back ('\0');
    for (auto _ : state)
        p.setStateInformation (blob.data(), (int) blob.size());
    state.counters["text_bytes"] = (double) bytes;
}

enum GrownValue
{
    deleteCharacters,
    lineBreaks,
    plainLetters,
    unknownPropertyOfLetters,
    everyValueAtItsBound,
};

/** The largest states: one byte under the reader's limit, grown in one value, or the most a state keeps. */
std::string largestText (int grown)
{
    constexpr auto bytes = StoredXml::maxStateTextBytes - 1;
    namespace sf = zel::test::state_files;
    switch (grown)
    {
        case deleteCharacters: return sf::withFilledValue (sf::defaultTree(), StateKeys::presetName, '\x7f', bytes);
        case lineBreaks: return sf::withFilledValue (sf::defaultTree(), StateKeys::presetName, '\n', bytes);
        case plainLetters: return sf::withFilledValue (sf::defaultTree(), StateKeys::presetName, 'a', bytes);
        case unknownPropertyOfLetters: return sf::withFilledValue (sf::defaultTree(), "fromANewerVersion", 'a', bytes);
        default:
        {
            // The most a state keeps, all of it DEL: every name and path at its bound, and
            // values of a newer version beyond the room for them.
            auto tree = sf::defaultTree();
            const juce::String name (std::string (255, '\x7f')), path (std::string (4096, '\x7f'));
            for (const auto* key : { StateKeys::presetName, StateKeys::version, StateKeys::p1n, StateKeys::p2n, StateKeys::p3n,
                                     StateKeys::p4n, StateKeys::p5n })
                tree.setProperty (key, name, nullptr);
            for (const auto* key : { StateKeys::presetPath, StateKeys::customIR })
                tree.setProperty (key, path, nullptr);
            for (int i = 0; i < 64; ++i)
                tree.setProperty ("newer" + juce::String (i), path, nullptr);
            return tree.createXml()->toString (juce::XmlElement::TextFormat().singleLine()).toStdString();
        }
    }
}

void StoredXmlLargestRestore (benchmark::State& state) { timeRestores (state, largestText ((int) state.range (0))); }
void StoredXmlLargestSave (benchmark::State& state) { timeSaves (state, largestText ((int) state.range (0))); }

void grownValues (benchmark::internal::Benchmark* b)
{
    b->ArgName ("grown");
    for (int grown = deleteCharacters; grown <= everyValueAtItsBound; ++grown)
        b->Arg (grown);
}

void shapesAndSizes (benchmark::internal::Benchmark* b)
{
    b->ArgNames ({ "shape", "bytes" });
    b->Args ({ normalState, 0 });
    for (int shape = nested; shape <= paddedByAComment; ++shape)
        for (const int bytes : { 10 << 10, 100 << 10, 1 << 20 })
            b->Args ({ shape, bytes });
}
} // namespace

BENCHMARK (StoredXmlRestore)->Apply (shapesAndSizes)->Unit (benchmark::kMillisecond)->MinTime (0.5);
BENCHMARK (StoredXmlRestoreOversized)->Arg ((8 << 20) + 1)->Arg (100000000)->Unit (benchmark::kMicrosecond)->MinTime (0.5);
BENCHMARK (StoredXmlSave)->Apply (shapesAndSizes)->Unit (benchmark::kMicrosecond)->MinTime (0.5);
BENCHMARK (StoredXmlLargestRestore)->Apply (grownValues)->Unit (benchmark::kMillisecond)->MinTime (0.5);
BENCHMARK (StoredXmlLargestSave)->Apply (grownValues)->Unit (benchmark::kMillisecond)->MinTime (0.5);
