// A user's impulse response with a level no cabinet has (huge finite float samples, a
// full-scale constant or tone), picked with "LOAD IR" while the chain plays with delay and
// reverb on: the output stays finite and below +24 dBFS, and once the user picks a factory
// cabinet again the chain sounds, within the reverb's decay, as one that never saw the file.
// A user cabinet louder than every factory one plays at most a little louder than the
// loudest of them.

#include "gui/CentralComponents.h"
#include "gui/EqAudioProcessorEditor.h"
#include "processor/EmbeddedResources.h"
#include "support/JuceEnvironment.h"
#include "support/MessageLoop.h"
#include "support/ProcessorHarness.h"
#include "support/ToneSignals.h"
#include "support/WavFileBuilder.h"
#include "support/XServerAtoms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

using namespace zel::test;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 256;

/** Strummed chords: a plucked E major every half second, each string a decaying tone. */
float strummed (int, int i)
{
    const double t = (double) (i % 24000) / rate;
    double x = 0.0;
    for (const double f : { 82.41, 123.47, 164.81, 207.65, 246.94, 329.63 })
        x += std::sin (twoPi * f * t) * std::exp (-4.0 * t);
    return (float) (0.08 * x);
}

/** A factory cabinet chosen in the cabinet list, as the box's listener hears it. */
void pickFactoryCabinet (EqAudioProcessor& p, int id)
{
    p.factoryIrBox.setSelectedId (id, juce::sendNotificationSync);
}

struct Hostile
{
    const char* name;
    WavFormat format;
    Bytes data;
};

std::vector<float> filled (size_t n, float value)
{
    return std::vector<float> (n, value);
}

std::vector<Hostile> hostileResponses()
{
    std::vector<float> alternating (2000), spike (4000), loudCabinet (4000), tone (8192);
    for (size_t i = 0; i < alternating.size(); ++i)
        alternating[i] = (i & 1) ? -3.4e38f : 3.4e38f;
    for (size_t i = 0; i < spike.size(); ++i)
    {
        const float cabinet = (float) (std::exp (-(double) i / 300.0) * std::cos (0.07 * (double) i));
        spike[i] = i == 10 ? 1.0e30f : 0.5f * cabinet;
        loudCabinet[i] = 1.0e4f * cabinet;
    }
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = (float) (0.999 * std::sin (twoPi * 196.0 * (double) i / rate));
    return {
        { "+-3.4e38 float samples", WavFormat::ieeeFloat (48000), WavFileBuilder::float32 (alternating) },
        { "a 1e30 float spike in a cabinet", WavFormat::ieeeFloat (48000), WavFileBuilder::float32 (spike) },
        { "1e30 float throughout", WavFormat::ieeeFloat (48000), WavFileBuilder::float32 (filled (512, 1.0e30f)) },
        { "a cabinet 80 dB too loud", WavFormat::ieeeFloat (44100), WavFileBuilder::float32 (loudCabinet) },
        { "a full-scale constant, 16-bit", WavFormat::pcm (48000, 16), WavFileBuilder::pcm16 (filled (8192, 0.9999f)) },
        { "a full-scale tone, 24-bit", WavFormat::pcm (48000, 24), WavFileBuilder::pcm24 (tone) },
        { "one float sample of 250", WavFormat::ieeeFloat (48000), WavFileBuilder::float32 (filled (1, 250.0f)) },
    };
}

/** A new instance as a user has it (the first factory preset), with its editor open, delay
    and reverb up and "Zel 4" picked in the cabinet list. */
struct PlayingChain
{
    PlayingChain()
    {
        applyLayout (*processor, Layout::monoToStereo);
        setParameter (*processor, "delay mix", 0.5f);
        setParameter (*processor, "reverb", 0.6f);
        head.bpm = 120.0;
        processor->setPlayHead (&head);
        processor->prepareToPlay (rate, block);
        editor.reset (dynamic_cast<EqAudioProcessorEditor*> (processor->createEditorIfNeeded()));
        if (editor != nullptr)
            pickFactoryCabinet (*processor, 4);
    }
    ~PlayingChain() { editor.reset(); }

    TestPlayHead head;
    std::unique_ptr<EqAudioProcessor> processor = std::make_unique<EqAudioProcessor>();
    std::unique_ptr<EqAudioProcessorEditor> editor;
};

struct Levels
{
    bool finite = true;
    float peak = 0.0f;
    double rms = 0.0;
};

Levels levelsOf (const std::vector<std::vector<float>>& out, size_t from = 0)
{
    Levels l;
    double sum = 0.0;
    size_t count = 0;
    for (const auto& channel : out)
        for (size_t i = from; i < channel.size(); ++i)
        {
            const float x = channel[i];
            l.finite = l.finite && std::isfinite (x);
            l.peak = std::max (l.peak, std::abs (x));
            sum += (double) x * x;
            ++count;
        }
    l.rms = std::sqrt (sum / (double) std::max<size_t> (count, 1));
    return l;
}
} // namespace

TEST (HostileCabinet, AResponseNoCabinetHasNeverReachesTheOutputAndLeavesNothingBehind)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "run under a display (xvfb-run): the test opens the editor";
    zel::test::internWindowManagerAtoms(); // a refused file's message opens a window
    const float plus24dBFS = std::pow (10.0f, 24.0f / 20.0f);
    for (const auto& hostile : hostileResponses())
    {
        SCOPED_TRACE (hostile.name);
        TempFolder folder;
        const juce::File file (folder.write ("Hostile.wav", WavFileBuilder().format (hostile.format).data (hostile.data).build()));

        PlayingChain chain, referenceChain;
        ASSERT_NE (chain.editor, nullptr);
        ASSERT_NE (referenceChain.editor, nullptr);
        auto& p = chain.processor;
        auto& reference = referenceChain.processor;

        // Playing on the factory cabinet, then "LOAD IR" with the hostile file.
        const auto warm = render (*p, (int) rate, block, strummed);
        render (*reference, (int) rate, block, strummed);
        const auto normal = levelsOf (warm);
        ASSERT_TRUE (normal.finite);
        ASSERT_GT (normal.rms, 1.0e-3);

        chain.editor->centralComponents.handleIrFileChosen (file);
        const auto during = render (*p, (int) (2.0 * rate), block, strummed);
        const auto duringReference = render (*reference, (int) (2.0 * rate), block, strummed);
        const auto hostileLevels = levelsOf (during);
        EXPECT_TRUE (hostileLevels.finite) << "the output stays finite";
        EXPECT_LT (hostileLevels.peak, plus24dBFS) << "and below +24 dBFS";

        // The user picks the factory cabinet again; the reference played it all along.
        pickFactoryCabinet (*p, 4);
        pickFactoryCabinet (*reference, 4);
        const int decay = (int) (4.5 * rate); // the reverb falls by 60 dB in at most 4.5 s
        const auto after = render (*p, decay + (int) rate, block, strummed);
        const auto afterReference = render (*reference, decay + (int) rate, block, strummed);
        const auto settled = levelsOf (after, (size_t) decay), settledReference = levelsOf (afterReference, (size_t) decay);
        EXPECT_TRUE (settled.finite);
        EXPECT_LT (std::abs (20.0 * std::log10 (settled.rms / settledReference.rms)), 0.5)
            << "as loud as a chain that never saw the file: " << settled.rms << " against " << settledReference.rms;
        EXPECT_LT (settled.peak, 1.5f * settledReference.peak);
    }
}

TEST (HostileCabinet, AUserCabinetLouderThanEveryFactoryCabinetPlaysAtMostALittleLouderThanTheLoudest)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "run under a display (xvfb-run): the test opens the editor";
    // The loudest factory cabinet, "Zel 16" (it peaks at +10.3 dB), saved as a user's file made
    // louder by a few decibels. A cabinet may peak at +13 dB: 2 dB louder is within that and
    // plays 2 dB louder; 4 and 12 dB louder are beyond it and play at +13 dB, 2.7 dB louder.
    int size = 0;
    const char* data = EmbeddedResources::lookupResource ("Zel_16_bin", size);
    ASSERT_NE (data, nullptr);
    ASSERT_GT (size, 8);
    double factoryRate = 0.0;
    std::memcpy (&factoryRate, data, sizeof (double));
    std::vector<float> factory ((size_t) (size - 8) / sizeof (float));
    std::memcpy (factory.data(), data + 8, factory.size() * sizeof (float));

    struct Louder
    {
        double gainDb, lowestDb, highestDb;
    };
    const Louder cases[] = { { 2.0, 1.8, 2.2 }, { 4.0, 2.2, 3.4 }, { 12.0, 2.2, 3.4 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.gainDb) + " dB louder than Zel 16");
        std::vector<float> louder (factory);
        for (auto& x : louder)
            x *= (float) std::pow (10.0, c.gainDb / 20.0);
        TempFolder folder;
        const juce::File file (folder.write ("Louder.wav", WavFileBuilder()
                                                               .format (WavFormat::ieeeFloat ((std::uint32_t) factoryRate))
                                                               .data (WavFileBuilder::float32 (louder))
                                                               .build()));

        PlayingChain chain, referenceChain;
        ASSERT_NE (chain.editor, nullptr);
        ASSERT_NE (referenceChain.editor, nullptr);
        pickFactoryCabinet (*referenceChain.processor, 16);
        chain.editor->centralComponents.handleIrFileChosen (file);
        const auto played = render (*chain.processor, (int) (3.0 * rate), block, strummed);
        const auto reference = render (*referenceChain.processor, (int) (3.0 * rate), block, strummed);
        const auto levels = levelsOf (played, (size_t) rate), referenceLevels = levelsOf (reference, (size_t) rate);
        ASSERT_TRUE (levels.finite);
        ASSERT_GT (referenceLevels.rms, 1.0e-3);
        const double louderDb = 20.0 * std::log10 (levels.rms / referenceLevels.rms);
        EXPECT_GE (louderDb, c.lowestDb);
        EXPECT_LE (louderDb, c.highestDb) << "than the loudest factory cabinet";
        std::printf ("  a file %.0f dB louder than Zel 16 plays %.2f dB louder\n", c.gainDb, louderDb);
    }
}
