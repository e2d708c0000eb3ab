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
    bool refused; // too loud for any cabinet; otherwise it plays, scaled down to a cabinet's level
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
        { "+-3.4e38 float samples", WavFormat::ieeeFloat (48000), WavFileBuilder::float32 (alternating), true },
        { "a 1e30 float spike in a cabinet", WavFormat::ieeeFloat (48000), WavFileBuilder::float32 (spike), true },
        { "1e30 float throughout", WavFormat::ieeeFloat (48000), WavFileBuilder::float32 (filled (512, 1.0e30f)), true },
        { "a cabinet 80 dB too loud", WavFormat::ieeeFloat (44100), WavFileBuilder::float32 (loudCabinet), true },
        { "a full-scale constant, 16-bit", WavFormat::pcm (48000, 16), WavFileBuilder::pcm16 (filled (8192, 0.9999f)), true },
        { "a full-scale tone, 24-bit", WavFormat::pcm (48000, 24), WavFileBuilder::pcm24 (tone), true },
        { "one float sample of 250", WavFormat::ieeeFloat (48000), WavFileBuilder::float32 (filled (1, 250.0f)), false },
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

/** The texts of the message boxes open over the editor, once the message loop has shown
    those on their way; closes them. */
juce::StringArray takeMessagesShown()
{
    pumpMessages (50);
    juce::StringArray texts;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)))
        {
            texts.add (alert->getDescription());
            alert->exitModalState (0);
        }
    pumpMessages (50);
    return texts;
}

/** Samples that differ between two renders, over every channel. */
size_t samplesThatDiffer (const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b)
{
    size_t differ = 0;
    for (size_t c = 0; c < std::max (a.size(), b.size()); ++c)
    {
        if (c >= a.size() || c >= b.size() || a[c].size() != b[c].size())
            return std::numeric_limits<size_t>::max();
        for (size_t i = 0; i < a[c].size(); ++i)
            differ += a[c][i] != b[c][i] ? 1 : 0;
    }
    return differ;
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
        const auto messages = takeMessagesShown();
        if (hostile.refused)
        {
            // Refused: Zel 4 plays on, exactly as in the chain that never saw the file, and the
            // editor says which file and why.
            EXPECT_EQ (samplesThatDiffer (during, duringReference), 0u) << "the output while the file is refused";
            EXPECT_EQ (messages.size(), 1);
            const auto message = messages.joinIntoString (" | ");
            EXPECT_TRUE (message.contains (file.getFullPathName())) << message;
            EXPECT_TRUE (message.contains ("louder than any cabinet could be")) << message;
            EXPECT_TRUE (message.contains ("The previous cabinet plays on")) << message;
        }
        else
        {
            // Loud but not absurd: it plays, at most a little louder than the cabinet before it.
            EXPECT_GT (samplesThatDiffer (during, duringReference), 0u) << "the file plays";
            EXPECT_TRUE (messages.isEmpty()) << messages.joinIntoString (" | ");
            const double aboveDb = 20.0 * std::log10 (hostileLevels.rms / levelsOf (duringReference).rms);
            EXPECT_LT (aboveDb, 3.0);
            std::printf ("  %s plays %+.2f dB against Zel 4\n", hostile.name, aboveDb);
        }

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
    // The loudest factory cabinet, "Zel 16" (it peaks at +10.3 dB and plays a guitar at
    // +1.8 dB), saved as a user's file made louder by a few decibels. A cabinet may play a
    // guitar 1 dB louder than Zel 16 (and peak at +13 dB): 2, 4 and 12 dB louder are beyond
    // that and play 1 dB louder.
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
    const Louder cases[] = { { 2.0, 0.8, 1.2 }, { 4.0, 0.8, 1.2 }, { 12.0, 0.8, 1.2 } };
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

TEST (HostileCabinet, EveryRefusedFileIsToldWithItsRealReasonAndWhatToDo)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "run under a display (xvfb-run): the test opens the editor";
    zel::test::internWindowManagerAtoms();
    // Files a guitarist may pick with "LOAD IR", each refused: the message names the file,
    // says what is wrong with it in the user's words and what to do, and says what plays.
    const std::vector<float> taps { 0.9f, 0.4f, 0.1f, -0.05f };
    std::vector<float> square (4096);
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = (i / 55) % 2 == 0 ? 0.9999f : -0.9999f;
    WavFormat extensible = WavFormat::withTag (65534, 48000, 24);
    extensible.extension = Bytes (24, 0);
    WavFileBuilder millionChunks;
    for (int i = 0; i < 1000000; ++i)
        millionChunks.chunk ("junk", Bytes (1, 0));
    WavFormat longFormat = WavFormat::pcm (48000, 16);
    longFormat.extension = Bytes (2000, 0);
    const auto wav = [] (const WavFormat& f, const Bytes& data) { return WavFileBuilder().format (f).data (data).build(); };
    const std::string damaged = "the file is damaged: save it again from the program that made it";

    struct Refusal
    {
        const char* file;
        Bytes bytes;
        std::string what, advice;
    };
    const Refusal refusals[] = {
        { "Stereo.wav", wav (WavFormat::pcm (48000, 16, 2), WavFileBuilder::pcm16 (taps)), "it is a stereo file",
          "save the cabinet as mono" },
        { "Sox 24.wav", wav (extensible, WavFileBuilder::pcm24 (taps)),
          "it is a 24-bit WAV with an extended header (WAVE_FORMAT_EXTENSIBLE)",
          "save it as plain 16/24-bit PCM or 32-bit float" },
        { "Eight.wav", wav (WavFormat::pcm (48000, 8), WavFileBuilder::pcm8 (taps)), "it is 8-bit", "save it as 16 or 24-bit" },
        { "Double.wav", wav (WavFormat::ieeeFloat (48000, 64), WavFileBuilder::float64 (taps)), "it is 64-bit float",
          "save it as 32-bit float or 24-bit PCM" },
        { "DC.wav", wav (WavFormat::pcm (48000, 16), WavFileBuilder::pcm16 (filled (8192, 0.5f))),
          "it is louder than any cabinet could be (", "the file is damaged, or it is not an impulse response: pick a cabinet impulse response" },
        { "Square.wav", wav (WavFormat::pcm (48000, 24), WavFileBuilder::pcm24 (square)), "it is louder than any cabinet could be (",
          "the file is damaged, or it is not an impulse response: pick a cabinet impulse response" },
        { "One Hertz.wav", wav (WavFormat::pcm (1, 16), WavFileBuilder::pcm16 (taps)),
          "its sample rate of 1 Hz is outside 1 kHz to 1 MHz",
          "the file is damaged or was saved wrongly: save it again at the rate it was recorded in (44.1 or 48 kHz)" },
        { "Four Gigahertz.wav", wav (WavFormat::pcm (4000000000u, 16), WavFileBuilder::pcm16 (taps)),
          "its sample rate of 4000000000 Hz is outside 1 kHz to 1 MHz",
          "the file is damaged or was saved wrongly: save it again at the rate it was recorded in (44.1 or 48 kHz)" },
        { "Not a number.wav", wav (WavFormat::ieeeFloat (48000), WavFileBuilder::float32 ({ 0.5f, std::nanf (""), 0.1f })),
          "some of its samples are not numbers (NaN or infinite)", damaged },
        { "Empty data.wav", wav (WavFormat::pcm (48000, 16), {}), "it holds no samples", "save the cabinet again" },
        { "Million chunks.wav", millionChunks.format (WavFormat::pcm (48000, 16)).data (WavFileBuilder::pcm16 (taps)).build(),
          "it holds more than 64 blocks of other data before its samples", damaged },
        { "Long header.wav", wav (longFormat, WavFileBuilder::pcm16 (taps)),
          "its format header is 2016 bytes, far longer than any program writes", damaged },
        { "Cut short.wav", WavFileBuilder().format (WavFormat::pcm (48000, 16)).chunkWithSize ("data", 96000, WavFileBuilder::pcm16 (taps)).build(),
          "it is cut short (its samples run past the end of the file)", damaged },
        { "Text.wav", Bytes ({ 'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!' }), "it is not a WAV file",
          "save the cabinet as a WAV file" },
    };

    PlayingChain chain;
    ASSERT_NE (chain.editor, nullptr);
    takeMessagesShown();
    TempFolder folder;
    for (const auto& r : refusals)
    {
        SCOPED_TRACE (r.file);
        const juce::File file (folder.write (r.file, r.bytes));
        chain.editor->centralComponents.handleIrFileChosen (file);
        const auto messages = takeMessagesShown();
        ASSERT_EQ (messages.size(), 1);
        const auto& text = messages[0];
        EXPECT_TRUE (text.startsWith ("Cabinet not loaded. The cabinet file " + file.getFullPathName() + " cannot play: " + r.what))
            << text;
        EXPECT_TRUE (text.contains (r.advice + ". The previous cabinet plays on.")) << text;
        for (const char* readerWords : { "Error", "Require mono", "Unsupported", "holds no samples.", "not one it can play at" })
            EXPECT_FALSE (text.contains (readerWords)) << text;
        EXPECT_EQ (chain.processor->cabinet.getRefusedCabinet(), file.getFullPathName());
    }
}
