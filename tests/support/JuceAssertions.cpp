// A JUCE precondition the code breaks fails the running test. Built with JUCE's assertions
// on (ZEL_JUCE_ASSERTIONS: JUCE_LOG_ASSERTIONS=1), every failed jassert goes to JUCE's
// logger; this logger, installed for the whole run, turns it into a test failure naming
// the JUCE file and line. Other log lines go to the standard error stream as before.

#include "support/JuceAssertions.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>

namespace
{
std::atomic<int> tolerating { 0 };

class AssertionsFailTests : public juce::Logger
{
    void logMessage (const juce::String& message) override
    {
        std::cerr << message << std::endl;
        if (message.startsWith ("JUCE Assertion failure in ") && tolerating.load() == 0)
            ADD_FAILURE() << message;
    }
};

struct InstallAssertionLogger : ::testing::Environment
{
    void SetUp() override { juce::Logger::setCurrentLogger (&logger); }
    void TearDown() override { juce::Logger::setCurrentLogger (nullptr); }
    AssertionsFailTests logger;
};

[[maybe_unused]] const auto* const installed = ::testing::AddGlobalTestEnvironment (new InstallAssertionLogger);
} // namespace

zel::test::ToleratedJuceAssertions::ToleratedJuceAssertions() { tolerating.fetch_add (1); }
zel::test::ToleratedJuceAssertions::~ToleratedJuceAssertions() { tolerating.fetch_sub (1); }

#if JUCE_LOG_ASSERTIONS
#include <gtest/gtest-spi.h>

TEST (JuceAssertions, AFailedJuceAssertionFailsTheTestUnlessTolerated)
{
    EXPECT_NONFATAL_FAILURE (jassertfalse, "JUCE Assertion failure in JuceAssertions.cpp");
    {
        zel::test::ToleratedJuceAssertions tolerated;
        jassertfalse;
    }
    EXPECT_NONFATAL_FAILURE (jassertfalse, "JUCE Assertion failure in JuceAssertions.cpp");
}
#endif
