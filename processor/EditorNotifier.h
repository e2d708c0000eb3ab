#pragma once

// Tells the editor that something it shows may have changed: a state restore, a preset
// load (both replace the state tree), or a host change of a parameter the editor shows
// beyond its attached knobs (the voice, tone and gate switches, the cabinet choice).
// Parameter changes may arrive on the audio thread, where posting a message would lock
// and allocate, so a change only sets a flag; a message-thread timer turns pending
// changes into one synchronous change message to the broadcaster's listeners.

#include "processor/ParameterIds.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

class EditorNotifier : public juce::AudioProcessorValueTreeState::Listener,
                       private juce::ValueTree::Listener,
                       private juce::Timer
{
public:
    /** How often pending changes are delivered. */
    static constexpr int intervalMs = 20;

    /** The parameters whose host changes the editor must follow itself. */
    static constexpr const char* shownParameters[] = { ParameterIds::isAmp1, ParameterIds::isEq1,
                                                       ParameterIds::isPreGate, ParameterIds::irSelection };

    /** `broadcaster` and `state` must outlive the notifier. [message thread] */
    EditorNotifier (juce::ChangeBroadcaster& broadcasterToUse, juce::AudioProcessorValueTreeState& stateToWatch)
        : broadcaster (broadcasterToUse), state (stateToWatch)
    {
        for (const auto* id : shownParameters)
            state.addParameterListener (id, this);
        state.state.addListener (this);
        startTimer (intervalMs);
    }

    ~EditorNotifier() override
    {
        stopTimer();
        state.state.removeListener (this);
        for (const auto* id : shownParameters)
            state.removeParameterListener (id, this);
    }

    /** [any thread, the audio thread included] Asks for one change message. */
    void request() noexcept { pending.store (true, std::memory_order_release); }

    /** [any thread] A shown parameter changed. */
    void parameterChanged (const juce::String&, float) override { request(); }

private:
    /** The state tree was replaced (restore or preset load). */
    void valueTreeRedirected (juce::ValueTree&) override { request(); }

    void timerCallback() override
    {
        if (pending.exchange (false, std::memory_order_acq_rel))
            broadcaster.sendSynchronousChangeMessage();
    }

    juce::ChangeBroadcaster& broadcaster;
    juce::AudioProcessorValueTreeState& state;
    std::atomic<bool> pending { false };

    JUCE_DECLARE_NON_COPYABLE (EditorNotifier)
};
