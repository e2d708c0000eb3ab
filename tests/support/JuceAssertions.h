#pragma once

namespace zel::test
{
/** While one lives (on any thread), a failed JUCE assertion is written to the standard error
    stream but fails no test: for the few tests that hand JUCE, on purpose, a value its own
    precondition forbids, as a host may do. */
class ToleratedJuceAssertions
{
public:
    ToleratedJuceAssertions();
    ~ToleratedJuceAssertions();
    ToleratedJuceAssertions (const ToleratedJuceAssertions&) = delete;
    ToleratedJuceAssertions& operator= (const ToleratedJuceAssertions&) = delete;
};
} // namespace zel::test
