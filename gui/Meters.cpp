/*
 * Draws two meters: a level bar that turns a dB value into the height of a white bar, and a clip
 * lamp that lights red when a level at or above 0 dB is reported. setClip starts the lamp's timer,
 * which calls checkHold every 50 ms until the hold time has passed. A click on a lit lamp puts it
 * out at once.
 */
#include "gui/Meters.h"

#include <cmath>

namespace Gui
{
namespace
{
const juce::Colour black (0xFF000000);
const juce::Colour white (0xFFFFFFFF);
const juce::Colour red (0xFFFF0000);
constexpr int lampHeight = 20;
} // namespace

float HorizontalMeter::barHeightFor (float levelDb, float height) noexcept
{
    if (! (levelDb > -60.0f)) // NaN too
        return 0.0f;
    // The scale spans 66 dB, so at -27 dB the bar is (-27 + 60) / 66, which is half the height;
    // jmin holds levels above +6 dB at full height.
    return juce::jmin (height, height * (levelDb + 60.0f) / 66.0f);
}

void HorizontalMeter::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    g.fillAll (black);

    const auto bar = barHeightFor (level, h);
    if (bar > 0.0f)
    {
        g.setColour (white);
        g.fillRect (juce::Rectangle<float> (0.0f, h - bar, w, bar));
    }
}

clipIndicator::~clipIndicator() { stopTimer(); }

void clipIndicator::setClip (float levelDb)
{
    if (! (levelDb >= 0.0f))
        return;
    clipped = true;
    // Every report restarts the hold, so the lamp shows the latest clip for the full time.
    litUntil = clock() + holdMilliseconds;
    if (! isTimerRunning())
        startTimer (50);
}

void clipIndicator::checkHold()
{
    if (! clipped || clock() < litUntil)
        return;
    // The timer runs only while the lamp is lit; the next clip report starts it again.
    stopTimer();
    clipped = false;
    repaint();
}

void clipIndicator::timerCallback() { checkHold(); }

void clipIndicator::mouseDown (const juce::MouseEvent&)
{
    if (! clipped)
        return;
    stopTimer();
    clipped = false;
    repaint();
}

void clipIndicator::paint (juce::Graphics& g)
{
    g.setColour (clipped ? red : black);
    g.fillRect (0, 0, getWidth(), juce::jmin (getHeight(), lampHeight));
}
} // namespace Gui
