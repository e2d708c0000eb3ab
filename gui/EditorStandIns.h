#pragma once

// Minimal stand-ins for the editor's preset panel, tuner and meters, used only until
// their real classes (gui/PresetPanel.h, gui/TunerPanel.h, gui/Meters.h) are in the
// tree. They offer exactly the members the editor and the central panel use, so the
// switch to the real classes needs no change at the call sites.

#include "dsp/TunerPitchDetector.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class EqAudioProcessor;
namespace Service
{
class PresetManager;
}

namespace Gui::StandIn
{
struct PresetPanel : juce::Component
{
    PresetPanel (Service::PresetManager&, EqAudioProcessor&, juce::Label*, juce::Label*) {}
    void selectSlotPreset (const juce::String&, bool) {}
    int currentSlot = 1;
};

struct TunerButton : juce::Button
{
    TunerButton() : juce::Button ("TunerButton") {}
    void paintButton (juce::Graphics&, bool, bool) override {}
};

struct TunerPanel : juce::Component
{
    std::function<void()> onClose;
    std::function<void (float)> onReferenceChange;
    TunerReading reading;
    float referencePitch = 440.0f;
    juce::Label referenceLabel;
};

struct HorizontalMeter : juce::Component
{
    float level = -60.0f;
};

struct clipIndicator : HorizontalMeter
{
    void setClip (float) {}
};
} // namespace Gui::StandIn
