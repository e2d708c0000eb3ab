// What a DAW hands the plug-in through its VST3 wrapper: the component chunk it stored in a
// project, damaged or whole, and blocks of any length, as hosts really send them.

#include "host/HostedPlugin.h"
#include "processor/ParameterIds.h"

#include <pluginterfaces/vst/ivstcomponent.h>
#include <public.sdk/source/common/memorystream.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>

using zel::test::HostedPlugin;
using zel::test::renderThrough;

namespace
{
constexpr const char* trailerMagic = "JUCEPrivateData";
constexpr size_t magicLength = 15;

/** The component chunk inside a state JUCE's hosting saved (its "IComponent" element). */
juce::MemoryBlock componentChunk (const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock chunk;
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        if (auto* component = xml->getChildByName ("IComponent"))
            chunk.fromBase64Encoding (component->getAllSubText());
    return chunk;
}

/** `hostState` with the text of its "IComponent" element passed through `edit`. */
juce::MemoryBlock withComponentText (const juce::MemoryBlock& hostState, const std::function<juce::String (juce::String)>& edit)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    auto* component = xml->getChildByName ("IComponent");
    const auto text = edit (component->getAllSubText());
    component->deleteAllTextElements();
    component->addTextElement (text);
    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (*xml, result);
    return result;
}

/** `hostState` with its component chunk replaced by `chunk`. */
juce::MemoryBlock withComponentChunk (const juce::MemoryBlock& hostState, const juce::MemoryBlock& chunk)
{
    return withComponentText (hostState, [&] (juce::String) { return chunk.toBase64Encoding(); });
}

/** Offset of the 8-byte little-endian size the wrapper writes in front of the magic. */
size_t trailerSizeOffset (const juce::MemoryBlock& chunk) { return chunk.getSize() - magicLength - 8; }

juce::MemoryBlock withTrailerSize (juce::MemoryBlock chunk, std::uint64_t size)
{
    for (int i = 0; i < 8; ++i)
        chunk[trailerSizeOffset (chunk) + (size_t) i] = (char) ((size >> (8 * i)) & 0xff);
    return chunk;
}

std::uint64_t trailerSize (const juce::MemoryBlock& chunk)
{
    std::uint64_t size = 0;
    for (int i = 0; i < 8; ++i)
        size |= (std::uint64_t) (std::uint8_t) chunk[trailerSizeOffset (chunk) + (size_t) i] << (8 * i);
    return size;
}

/** The processor's state at the front of `chunk`, before the wrapper's trailer. */
size_t stateSize (const juce::MemoryBlock& chunk) { return chunk.getSize() - magicLength - 16 - (size_t) trailerSize (chunk); }

/** `chunk` with its private data replaced by `privateData` (the trailer's size to match). */
juce::MemoryBlock withPrivateData (const juce::MemoryBlock& chunk, const juce::MemoryBlock& privateData)
{
    juce::MemoryOutputStream out;
    out.write (chunk.getData(), stateSize (chunk));
    out.writeInt64 (0);
    out << privateData;
    out.writeInt64 ((juce::int64) privateData.getSize());
    out.write (trailerMagic, magicLength);
    return out.getMemoryBlock();
}

/** Private data as the wrapper's reader sees it: a tree type, then `counts` as JUCE writes
    counts (a length byte and little-endian bytes). */
juce::MemoryBlock privateTree (std::initializer_list<int> counts)
{
    juce::MemoryOutputStream out;
    out.writeString (trailerMagic);
    for (int count : counts)
        out.writeCompressedInt (count);
    return out.getMemoryBlock();
}

/** The damage found in a real project: two characters of the saved text changed, inside the
    two top bytes of the trailer's size field. JUCE's text holds 6 bits a character, after
    "<byte count>."; both characters set to the last letter of its alphabet ('+', all ones). */
juce::String withTwoCharactersOfTheSizeChanged (const juce::String& text, size_t sizeOffset)
{
    const int dot = text.indexOfChar ('.');
    const size_t firstBit = 8 * (sizeOffset + 6), endBit = 8 * (sizeOffset + 8);
    size_t character = (firstBit + 5) / 6; // the first character whose bits lie inside both bytes
    EXPECT_LE (6 * (character + 2), endBit);
    auto chars = text.substring (dot + 1);
    chars = chars.replaceSection ((int) character, 2, "++");
    return text.substring (0, dot + 1) + chars;
}

std::vector<float> parameterValues (juce::AudioPluginInstance& plugin)
{
    std::vector<float> values;
    for (auto* p : plugin.getParameters())
        values.push_back (p->getValue());
    return values;
}

/** Each parameter of `plugin` (the wrapper's bypass switch included) still at `expected`. */
void expectValues (juce::AudioPluginInstance& plugin, const std::vector<float>& expected)
{
    const auto values = parameterValues (plugin);
    ASSERT_EQ (values.size(), expected.size());
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_NEAR (values[i], expected[i], 1.0e-6f) << plugin.getParameters()[(int) i]->getName (100);
}

/** A fresh instance of the bundle, as a host opens a second one. */
std::unique_ptr<juce::AudioPluginInstance> openAnother (juce::AudioPluginFormat& format, const juce::PluginDescription& description)
{
    juce::String error;
    auto instance = format.createInstanceFromDescription (description, 48000.0, 512, error);
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}

/** The plug-in's own answer to a chunk, through its IComponent as a DAW calls it. */
Steinberg::tresult setComponentState (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& chunk)
{
    struct : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = static_cast<Steinberg::Vst::IComponent*> (client.getIComponentPtr()); }
        Steinberg::Vst::IComponent* component = nullptr;
    } visitor;
    plugin.getExtensions (visitor);
    auto* component = visitor.component;
    EXPECT_NE (component, nullptr);
    if (component == nullptr)
        return Steinberg::kInternalError;
    Steinberg::MemoryStream stream (const_cast<void*> (chunk.getData()), (Steinberg::TSize) chunk.getSize());
    return component->setState (&stream);
}
} // namespace

//==============================================================================
// A damaged project

TEST_F (HostedPlugin, ADamagedTrailerInTheComponentChunkIsRefusedAndThePreviousStateStays)
{
    auto params = ownParameters();
    params[0]->setValueNotifyingHost (0.75f); // input gain
    params[10]->setValueNotifyingHost (0.5f); // amp gain
    juce::MemoryBlock saved;
    plugin->getStateInformation (saved);
    const auto chunk = componentChunk (saved);
    ASSERT_GT (chunk.getSize(), magicLength + 16);
    ASSERT_EQ (std::memcmp ((const char*) chunk.getData() + chunk.getSize() - magicLength, trailerMagic, magicLength), 0)
        << "the wrapper ends its chunk with the private-data trailer";
    const auto room = (std::uint64_t) chunk.getSize() - magicLength - 16; // what the private data can hold
    ASSERT_LT (trailerSize (chunk), room);

    const struct
    {
        const char* name;
        juce::MemoryBlock state;
    } damaged[] = {
        { "two characters of the size changed in the saved text",
          withComponentText (saved, [&] (juce::String text) { return withTwoCharactersOfTheSizeChanged (text, trailerSizeOffset (chunk)); }) },
        { "a size one byte larger than the chunk holds", withComponentChunk (saved, withTrailerSize (chunk, room + 1)) },
        { "a size that takes the whole chunk", withComponentChunk (saved, withTrailerSize (chunk, room + 8)) },
        { "the largest signed size", withComponentChunk (saved, withTrailerSize (chunk, 0x7fffffffffffffffull)) },
        { "a size of -1", withComponentChunk (saved, withTrailerSize (chunk, ~0ull)) },
        // Private data whose counts JUCE's tree reader would take on trust.
        { "private data counting 2^31-1 properties", withComponentChunk (saved, withPrivateData (chunk, privateTree ({ 0x7fffffff }))) },
        { "private data counting 2^31-1 children", withComponentChunk (saved, withPrivateData (chunk, privateTree ({ 0, 0x7fffffff }))) },
        { "private data counting 2^30 array elements",
          withComponentChunk (saved, withPrivateData (chunk, [] {
              juce::MemoryOutputStream out;
              out.writeString (trailerMagic);
              out.writeCompressedInt (1);
              out.writeString ("Bypass");
              out.writeCompressedInt (2); // the value's size, its kind, the count
              out.writeByte (7);
              out.writeCompressedInt (1 << 30);
              out.writeCompressedInt (0);
              return out.getMemoryBlock();
          }())) },
    };

    for (const auto& d : damaged)
    {
        SCOPED_TRACE (d.name);

        // What plays before the damaged project is opened.
        params[0]->setValueNotifyingHost (0.25f);
        params[10]->setValueNotifyingHost (0.2f);
        const auto before = parameterValues (*plugin);

        plugin->setStateInformation (d.state.getData(), (int) d.state.getSize());
        expectValues (*plugin, before); // the plug-in keeps its state
        EXPECT_EQ (setComponentState (*plugin, componentChunk (d.state)), Steinberg::kResultFalse)
            << "the plug-in tells the host the chunk is unreadable";
        expectValues (*plugin, before);

        // And it still works: it plays, and takes the undamaged project.
        plugin->prepareToPlay (48000.0, 512);
        const auto out = renderThrough (*plugin, zel::test::guitarPhrase (48000.0, 0.05f), 512);
        for (float y : out)
            ASSERT_TRUE (std::isfinite (y));
        plugin->setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_FLOAT_EQ (params[0]->getValue(), 0.75f);
        EXPECT_FLOAT_EQ (params[10]->getValue(), 0.5f);
    }

    // The whole chunk, and one whose private data is empty, are taken.
    EXPECT_EQ (setComponentState (*plugin, chunk), Steinberg::kResultTrue);
    EXPECT_EQ (setComponentState (*plugin, withTrailerSize (chunk, 0)), Steinberg::kResultTrue);
}

//==============================================================================
// A fresh instance restoring all 34 parameters

TEST_F (HostedPlugin, AFreshInstanceRestoresEveryParameterFromTheSavedState)
{
    auto params = ownParameters();
    ASSERT_EQ (params.size(), 34);
    auto fresh = openAnother (*format, description);
    ASSERT_NE (fresh, nullptr);
    const auto freshValues = parameterValues (*fresh);

    // Every parameter away from where a new instance opens: switches flipped, steps and
    // knobs towards the other end of their range, each on its own grid (the plug-in keeps a
    // value on its step). "amp gain" at 0.5 sits on a model step, whose selection turns
    // "amp smooth" on, so that one is set on as well.
    std::vector<float> set;
    for (int i = 0; i < params.size(); ++i)
    {
        const auto& spec = ParameterIds::all()[(size_t) i];
        const float steps = spec.kind == ParameterIds::Kind::boolean ? 1.0f
                          : spec.kind == ParameterIds::Kind::integer ? spec.maximum - spec.minimum
                                                                     : std::round ((spec.maximum - spec.minimum) / spec.step);
        float value = std::round ((freshValues[(size_t) i] < 0.5f ? 0.8f : 0.2f) * steps) / steps;
        if (i == 10)
            value = freshValues[(size_t) i] == 0.5f ? 1.0f : 0.5f;
        if (i == 15)
            value = 1.0f;
        params[i]->setValueNotifyingHost (value);
        set.push_back (value);
    }
    juce::MemoryBlock saved;
    plugin->getStateInformation (saved);

    auto restored = openAnother (*format, description);
    ASSERT_NE (restored, nullptr);
    restored->setStateInformation (saved.getData(), (int) saved.getSize());
    const auto values = parameterValues (*restored);
    ASSERT_EQ (values.size(), set.size() + 1) << "the 34 and the wrapper's bypass switch";
    for (int i = 0; i < params.size(); ++i)
    {
        SCOPED_TRACE (params[i]->getName (100));
        EXPECT_NEAR (values[(size_t) i], set[(size_t) i], 1.0e-6f) << "restored as set";
        if (i != 15)
            EXPECT_NE (values[(size_t) i], freshValues[(size_t) i]) << "the case moved it";
    }

    // The restored instance saves what it restored.
    juce::MemoryBlock again;
    restored->getStateInformation (again);
    auto reopened = openAnother (*format, description);
    reopened->setStateInformation (again.getData(), (int) again.getSize());
    const auto reopenedValues = parameterValues (*reopened);
    for (int i = 0; i < params.size(); ++i)
        EXPECT_NEAR (reopenedValues[(size_t) i], set[(size_t) i], 1.0e-6f) << params[i]->getName (100);
}

//==============================================================================
// Blocks longer than announced

TEST_F (HostedPlugin, ABlockLongerThanPreparedPlaysAsTheSameAudioInPreparedBlocks)
{
    // A host that prepares 64 frames and then sends 1024 at a time, against one that keeps
    // to its 64; each instance fresh, so both start alike.
    auto keeping = openAnother (*format, description);
    ASSERT_NE (keeping, nullptr);
    for (double rate : { 48000.0, 44100.0 })
    {
        SCOPED_TRACE (rate);
        plugin->prepareToPlay (rate, 64);
        keeping->prepareToPlay (rate, 64);
        const auto phrase = zel::test::guitarPhrase (rate, 0.05f);
        const auto longBlocks = renderThrough (*plugin, phrase, 1024);
        const auto preparedBlocks = renderThrough (*keeping, phrase, 64);

        double worst = 0.0, energy = 0.0;
        for (size_t i = 0; i < phrase.size(); ++i)
        {
            ASSERT_TRUE (std::isfinite (longBlocks[i])) << "frame " << i;
            worst = std::max (worst, (double) std::abs (longBlocks[i] - preparedBlocks[i]));
            energy += (double) preparedBlocks[i] * preparedBlocks[i];
        }
        std::cout << "rate " << rate << ": largest difference " << worst << ", level " << zel::test::toDb (std::sqrt (energy / (double) phrase.size())) << " dBFS" << std::endl;
        EXPECT_GT (energy, 0.0);
        EXPECT_LT (worst, 1.0e-6) << "the long blocks play what the prepared ones do";
    }
    plugin->releaseResources();
    keeping->releaseResources();
}

//==============================================================================
// The seed corpus of the chunk fuzzer (tests/fuzz/corpus/vst3_chunk/): chunks this plug-in
// saved, whole and damaged. Run with ZEL_WRITE_FUZZ_CORPUS=1 to write them again; otherwise
// each committed seed is checked to be what its name says.

TEST_F (HostedPlugin, TheChunkFuzzerSeedsAreChunksThePlugInSavedWholeAndDamaged)
{
    const auto folder = juce::File (ZEL_SOURCE_DIR).getChildFile ("tests/fuzz/corpus/vst3_chunk");
    const struct
    {
        const char* file;
        bool readable;
    } seeds[] = { { "saved.bin", true }, { "bypassed.bin", true }, { "empty_private_data.bin", true },
                  { "no_trailer.bin", true }, { "damaged_size.bin", false } };

    if (std::getenv ("ZEL_WRITE_FUZZ_CORPUS") != nullptr)
    {
        auto params = ownParameters();
        params[0]->setValueNotifyingHost (0.75f);
        juce::MemoryBlock saved;
        plugin->getStateInformation (saved);
        const auto chunk = componentChunk (saved);
        plugin->getBypassParameter()->setValueNotifyingHost (1.0f);
        juce::MemoryBlock bypassedState;
        plugin->getStateInformation (bypassedState);
        juce::MemoryBlock damaged;
        damaged.fromBase64Encoding (withTwoCharactersOfTheSizeChanged (chunk.toBase64Encoding(), trailerSizeOffset (chunk)));

        folder.deleteRecursively();
        folder.createDirectory();
        folder.getChildFile ("saved.bin").replaceWithData (chunk.getData(), chunk.getSize());
        const auto bypassed = componentChunk (bypassedState);
        folder.getChildFile ("bypassed.bin").replaceWithData (bypassed.getData(), bypassed.getSize());
        const auto empty = withTrailerSize (chunk, 0);
        folder.getChildFile ("empty_private_data.bin").replaceWithData (empty.getData(), empty.getSize());
        // The processor's state alone, as a chunk saved by a wrapper that wrote no trailer.
        const auto stateSize = chunk.getSize() - magicLength - 16 - trailerSize (chunk);
        folder.getChildFile ("no_trailer.bin").replaceWithData (chunk.getData(), stateSize);
        folder.getChildFile ("damaged_size.bin").replaceWithData (damaged.getData(), damaged.getSize());
    }

    ASSERT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), (int) std::size (seeds)) << "run with ZEL_WRITE_FUZZ_CORPUS=1";
    for (const auto& seed : seeds)
    {
        SCOPED_TRACE (seed.file);
        juce::MemoryBlock chunk;
        ASSERT_TRUE (folder.getChildFile (seed.file).loadFileAsData (chunk));
        EXPECT_EQ (setComponentState (*plugin, chunk), seed.readable ? Steinberg::kResultTrue : Steinberg::kResultFalse);
    }
}

//==============================================================================
// A host that sends NaN or an infinity for a parameter: the wrapper ignores the value, so
// the plug-in plays on exactly as one that was never sent it. JUCE's integer parameters
// ("ir selection", "delay timing") would otherwise round a NaN to the start of their range.

TEST_F (HostedPlugin, ANonFiniteValueFromTheHostOnAnyParameterIsIgnored)
{
    constexpr double rate = 44100.0;
    constexpr int block = 256;
    const auto phrase = zel::test::guitarPhrase (rate, 0.5f);
    const std::vector<float> before (phrase.begin(), phrase.begin() + 20 * block);
    const std::vector<float> after (phrase.begin() + 20 * block, phrase.begin() + 60 * block);

    auto untouched = openAnother (*format, description);
    ASSERT_NE (untouched, nullptr);
    untouched->prepareToPlay (rate, block);
    renderThrough (*untouched, before, block);
    const auto expected = renderThrough (*untouched, after, block);
    untouched->releaseResources();

    for (const float value : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity() })
    {
        SCOPED_TRACE (value);
        auto sent = openAnother (*format, description);
        ASSERT_NE (sent, nullptr);
        sent->prepareToPlay (rate, block);
        renderThrough (*sent, before, block);
        for (auto* p : sent->getParameters())
            if (p != sent->getBypassParameter())
                p->setValue (value);
        const auto out = renderThrough (*sent, after, block);
        sent->releaseResources();

        double worst = 0.0;
        for (size_t i = 0; i < out.size(); ++i)
        {
            ASSERT_TRUE (std::isfinite (out[i])) << "frame " << i;
            worst = std::max (worst, (double) std::abs (out[i] - expected[i]));
        }
        EXPECT_LT (worst, 1.0e-6) << "the value changed the sound";
    }
}
