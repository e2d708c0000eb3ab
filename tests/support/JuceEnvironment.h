#pragma once

// Include from any test that needs JUCE's message manager (parameters, timers,
// value trees with listeners). The environment is registered once per executable.

#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

namespace zel::test
{
class JuceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { init = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { init.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> init;
};

inline ::testing::Environment* const juceEnvironment = ::testing::AddGlobalTestEnvironment (new JuceEnvironment);
} // namespace zel::test
