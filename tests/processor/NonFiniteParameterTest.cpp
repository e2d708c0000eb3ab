// A host that sends NaN or an infinity for a parameter: the value is ignored where the
// chain reads it (the parameter's last finite value stays), and the output stays finite.
// Every parameter, through the parameter itself as a host sets it.

#include "support/JuceAssertions.h"
#include "support/JuceEnvironment.h"
#include "support/ProcessorHarness.h"
#include "support/ToneSignals.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using namespace zel::test;

namespace
{
constexpr double rate = 44100.0;
constexpr int block = 256;

std::vector<float> play (EqAudioProcessor& p, int blocks, const std::vector<float>& phrase, int& frame)
{
    const auto y = render (p, blocks * block, block, [&] (int, int i) { return phrase[(size_t) (frame + i) % phrase.size()]; });
    frame += blocks * block;
    return y[0];
}

std::unique_ptr<EqAudioProcessor> playing (TestPlayHead& head)
{
    auto p = std::make_unique<EqAudioProcessor>();
    p->setPlayHead (&head); // the delay runs too
    p->prepareToPlay (rate, block);
    return p;
}

/** 20 blocks, then `between` (what the host does), then 40 blocks, of a fresh processor. */
std::vector<float> playAround (TestPlayHead& head, const std::vector<float>& phrase,
                               const std::function<void (EqAudioProcessor&)>& between)
{
    auto p = playing (head);
    int frame = 0;
    auto out = play (*p, 20, phrase, frame);
    between (*p);
    const auto after = play (*p, 40, phrase, frame);
    out.insert (out.end(), after.begin(), after.end());
    return out;
}
} // namespace

TEST (NonFiniteParameter, ANaNFromTheHostOnAnyParameterIsIgnoredAndTheOutputStaysFinite)
{
    TestPlayHead head;
    head.bpm = 120.0;
    const auto phrase = guitarPhrase (rate, 0.5f);
    const auto expected = playAround (head, phrase, [] (EqAudioProcessor&) {});

    for (const auto& spec : ParameterIds::all())
    {
        const auto out = playAround (head, phrase, [&] (EqAudioProcessor& p)
        {
            // JUCE's parameters assert on a normalised value outside 0..1; the NaN is sent
            // to them on purpose, as a host that breaks the rule would.
            ToleratedJuceAssertions tolerated;
            p.apvts.getParameter (spec.id)->setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
        });

        ASSERT_TRUE (allFinite (out.data(), (int) out.size())) << spec.id << ": NaN reaches the output";
        // JUCE's integer parameter rounds a NaN to the start of its range inside setValue,
        // before the processor sees it; a host's NaN is ignored before that, in the VST3
        // wrapper (the host test sends it through the plug-in's own interface).
        if (spec.kind == ParameterIds::Kind::integer)
            continue;
        EXPECT_EQ (out, expected) << spec.id << ": the NaN changed the sound";
    }
}

TEST (NonFiniteParameter, InfinitiesFromTheHostOnEveryParameterLeaveTheOutputFinite)
{
    // JUCE's parameters clamp an infinite normalised value to the end of their range before
    // the processor sees it (toggles excepted, whose infinity the chain ignores).
    TestPlayHead head;
    head.bpm = 120.0;
    const auto phrase = guitarPhrase (rate, 0.5f);
    for (const float v : { std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() })
    {
        const auto out = playAround (head, phrase, [v] (EqAudioProcessor& p)
        {
            for (const auto& spec : ParameterIds::all())
                p.apvts.getParameter (spec.id)->setValueNotifyingHost (v);
        });
        EXPECT_TRUE (allFinite (out.data(), (int) out.size())) << v;
        EXPECT_LT (peak (out.data(), (int) out.size()), 1000.0f) << v;
    }
}
