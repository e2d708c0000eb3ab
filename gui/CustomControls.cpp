/*
 * Image-based knob and toggle controls, plus the caption and value text shown under the large
 * knob. A knob's targetId decides what a value change does. The amp and boost gains write the amp
 * gain parameter and reselect the model. The IR target drives the processor's IR combo box, and
 * the preset target wraps its value. The labels are then refreshed through captionForTarget and
 * formatCaptionAndValue, unless the processor flags an editor restore or a just-loaded preset
 * name. KnobAttachment binds a knob to a parameter through the parameter's own range functions and
 * opens at most one host gesture per user change, hooking the knob's onValueChanging so the
 * gesture begins before the knob writes anything itself. CustomButton only paints one of two
 * images from its isOn field.
 */
#include "gui/CustomControls.h"

#include "processor/EqAudioProcessor.h"

#include <cmath>

namespace
{
constexpr float pi = juce::MathConstants<float>::pi;

juce::Colour withAlphaByte (juce::uint8 r, juce::uint8 g, juce::uint8 b, float alpha)
{
    // Clamping keeps any alpha outside 0..1 a valid byte; for example 0.2 gives 51.
    const int a = juce::jlimit (0, 255, juce::roundToInt (alpha * 255.0f));
    return juce::Colour (r, g, b, (juce::uint8) a);
}

// Gain targets get a plain dB caption, a thicker ring in drawArc and a reset value of 0.
bool isGainTarget (const juce::String& id)
{
    return id == ParameterIds::inputGain || id == ParameterIds::outputGain;
}

// These targets rotate the image through a whole turn with no arc drawn; see paint.
bool turnsFullCircle (const juce::String& id)
{
    return id == KnobTargets::irSelection || id == KnobTargets::presetSelection;
}

// One digit after the point: 3.14 gives "3.1", -6 gives "-6.0".
juce::String oneDecimal (float v)
{
    return juce::String ((double) v, 1);
}
} // namespace

juce::String fxParameterForMode (int mode)
{
    if (mode == 1)
        return ParameterIds::reverb;
    if (mode == 2 || mode == 3)
        return ParameterIds::chorusMix;
    return ParameterIds::delayMix;
}

// Each caption ends in a newline, and formatCaptionAndValue matches these exact strings, so a
// caption changed here must be changed there too.
juce::String captionForTarget (const juce::String& targetId, bool isAmp1)
{
    if (targetId == ParameterIds::reverb)
        return "REVERB\n";
    if (targetId == ParameterIds::delayMix)
        return "DELAY\n";
    if (targetId == ParameterIds::chorusMix)
        return "CHORUS\n";
    if (targetId == ParameterIds::compressor)
        return "COMPRESSOR\n";
    if (targetId == ParameterIds::eq1)
        return "UNDERTOW\n";
    if (targetId == ParameterIds::eq2)
        return "SHIMMER\n";
    if (targetId == ParameterIds::noiseGate)
        return "GATE\n";
    if (targetId == ParameterIds::ampGain)
        return isAmp1 ? "AMP 1\n" : "AMP 2\n";
    // Gain, IR and preset targets fall through to empty, which valueChanged treats as no caption
    // at all.
    return {};
}

void formatCaptionAndValue (const juce::String& caption, float value, juce::AttributedString& captionText,
                            juce::AttributedString& valueText)
{
    captionText.clear();
    valueText.clear();
    captionText.append (caption);

    juce::String text;
    if (caption == "AMP 1\n" || caption == "AMP 2\n")
    {
        text = oneDecimal (value);
    }
    else if (caption == "REVERB\n" || caption == "DELAY\n" || caption == "CHORUS\n" || caption == "COMPRESSOR\n")
    {
        // The cast truncates, so 0.499 shows 49% and anything below 0.01 shows "Off".
        const int percent = (int) (value * 100.0f);
        text = percent > 0 ? juce::String (percent) + "%" : juce::String ("Off");
    }
    else if (caption == "UNDERTOW\n" || caption == "SHIMMER\n")
    {
        // Maps -6..+6 onto 0..100: 0 gives 50%, -3 gives 25%, and values past either end are
        // clamped.
        const int percent = juce::jlimit (0, 100, juce::roundToInt ((value + 6.0f) / 12.0f * 100.0f));
        text = juce::String (percent) + "%";
    }
    else if (caption == "GATE\n")
    {
        // Only values below -99.9 read "OFF", so -100 shows OFF while -99.9 shows "-99.9 dB".
        text = value < -99.9f ? juce::String ("OFF") : oneDecimal (value) + " dB";
    }
    else
    {
        // Any other caption gets a dB value.
        text = oneDecimal (value) + " dB";
    }
    valueText.append (text);
}

//==============================================================================
CustomRotarySlider::CustomRotarySlider (const void* imageData, int imageSize, EqAudioProcessor& p,
                                        juce::AudioProcessorValueTreeState& s, juce::Label* caption,
                                        juce::Label* value)
    : juce::Slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox),
      knobImage (juce::ImageFileFormat::loadFrom (imageData, (size_t) juce::jmax (0, imageSize))),
      processor (p),
      state (s),
      irSelector (p.factoryIrBox),
      captionLabel (caption),
      valueLabel (value)
{
    setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
}

CustomRotarySlider::~CustomRotarySlider() = default;

void CustomRotarySlider::mouseDown (const juce::MouseEvent& e)
{
    // Mouse buttons are stripped, so this is true only when Alt is the sole modifier held,
    // whichever button is pressed.
    const bool onlyAlt = e.mods.withoutMouseButtons() == juce::ModifierKeys (juce::ModifierKeys::altModifier);
    // A handler returning true consumes the click, so the slider never starts a drag; false falls
    // through to the normal press.
    if (altClickHandler && onlyAlt && altClickHandler (e))
        return;
    juce::Slider::mouseDown (e);
}

void CustomRotarySlider::startedDragging()
{
    // Touching the knob ends the just-loaded state, so later changes in valueChanged overwrite the
    // preset name shown in the labels.
    processor.presetJustLoaded = false;
}

void CustomRotarySlider::valueChanged()
{
    if (onValueChanging)
        onValueChanging();
    const double v = getValue();

    if (targetId == ParameterIds::ampGain || targetId == ParameterIds::boostGain)
    {
        // Boost gain writes the amp gain parameter too, so both targets drive one parameter; the
        // processor reselects its model after the write.
        state.getParameterAsValue (ParameterIds::ampGain) = v;
        processor.selectAmpModel();
    }
    else if (targetId == KnobTargets::irSelection)
    {
        // Wraps any value, negatives included, into 0..18: -1 gives 18 and 20 gives 1. The box's
        // ids start at 1, hence item + 1.
        const int item = ((int) v % 19 + 19) % 19;
        irSelector.setSelectedId (item + 1, juce::sendNotificationAsync);
    }
    else if (targetId == KnobTargets::presetSelection)
    {
        // A range narrower than one step has nothing to wrap through.
        const int span = (int) (getMaximum() - getMinimum());
        // With a range of 0..5, a value of 5 wraps to 0; dontSendNotification keeps this from
        // re-entering valueChanged.
        if (span > 0)
            setValue ((double) ((int) v % span), juce::dontSendNotification);
    }

    if (isGainTarget (targetId))
    {
        // The input knob reads the level its gain applies, as the parameter's text does.
        const auto text = targetId == ParameterIds::inputGain ? ParameterIds::inputGainText ((float) v)
                                                              : oneDecimal ((float) v) + " dB";
        if (captionLabel != nullptr)
            captionLabel->setText (text, juce::dontSendNotification);
    }
    else
    {
        // An unknown id gives null, which is read as amp 2.
        const auto* isAmp1 = state.getRawParameterValue (ParameterIds::isAmp1);
        const auto caption = captionForTarget (targetId, isAmp1 != nullptr && isAmp1->load() > 0.5f);
        juce::AttributedString captionText, valueText;
        // With an empty caption both texts stay empty, so the labels below are blanked.
        if (caption.isNotEmpty())
            formatCaptionAndValue (caption, (float) v, captionText, valueText);

        // After a preset load the labels keep its name until a change arrives while the mouse
        // button is held.
        const bool keepPresetName = processor.presetJustLoaded && ! isMouseButtonDown();
        if (! processor.editorRestoring && ! keepPresetName)
        {
            if (captionLabel != nullptr)
                captionLabel->setText (captionText.getText(), juce::dontSendNotification);
            if (valueLabel != nullptr)
                valueLabel->setText (valueText.getText(), juce::dontSendNotification);
        }
    }
    // Cleared by the first change that sees it, so only the change made during a restore leaves
    // the labels alone.
    processor.editorRestoring = false;
}

void CustomRotarySlider::setResetValueFor (const juce::String& parameterId)
{
    // Null for ids such as the KnobTargets, which name no parameter.
    auto* parameter = state.getParameter (parameterId);
    if (parameter == nullptr)
    {
        setDoubleClickReturnValue (false, 0.0);
        return;
    }

    double resetValue = 0.0;
    // The gate resets to -100, which shows "OFF"; mixes, EQ and gains reset to 0 rather than to
    // the parameter's default.
    if (parameterId == ParameterIds::noiseGate)
        resetValue = -100.0;
    else if (parameterId == ParameterIds::compressor || parameterId == ParameterIds::reverb
             || parameterId == ParameterIds::delayMix || parameterId == ParameterIds::chorusMix
             || parameterId == ParameterIds::eq1 || parameterId == ParameterIds::eq2 || isGainTarget (parameterId))
        resetValue = 0.0;
    else
        resetValue = parameter->convertFrom0to1 (parameter->getDefaultValue());

    setDoubleClickReturnValue (true, resetValue);
}

// JUCE pie angles run clockwise from twelve o'clock, so the arc starts at -135 degrees and covers
// up to 270 degrees times p. The angle it ends at is handed back so paint rotates the image to
// point there.
void CustomRotarySlider::drawArc (juce::Graphics& g, float p, float& imageAngle) const
{
    const float w = (float) getWidth(), h = (float) getHeight();
    // Insets are 9.3% of the width on each side; the height inset also uses the width.
    const float left = 0.093f * w;
    const float arcW = juce::jmax (w - 0.186f * w, 0.0f), arcH = juce::jmax (h - 0.186f * w, 0.0f);
    const float start = -3.0f * pi / 4.0f;
    const float span = p * 3.0f * pi / 2.0f;
    const float end = start + span;
    // Inner radius as a fraction of the outer: gain knobs get the thicker ring, 10% of the radius
    // against 4%.
    const float b = isGainTarget (targetId) ? 0.9f : 0.96f;

    juce::Path segment;
    // One Path is reused: each call clears it, fills one pie segment and leaves that colour set on
    // the context.
    const auto fillSegment = [&] (float x, float y, float sw, float sh, float from, float to, float inner,
                                  juce::Colour colour) {
        segment.clear();
        segment.addPieSegment (x, y, sw, sh, from, to, inner);
        g.setColour (colour);
        g.fillPath (segment);
    };

    // Glow: 40 fading layers that grow inwards from the ring.
    for (int i = 0; i < 40; ++i)
        fillSegment (left, left, arcW, arcH, start, end, b + 0.012f * std::exp (0.06f * (float) i),
                     withAlphaByte (0xFB, 0xF3, 0xE3, 0.95f * std::exp (-0.12f * (float) i)));

    // Halo: bands outside the ring, with tapered ends.
    const float R = arcW / 2.0f;
    // The halo is 4.5 ring-thicknesses wide: with R = 100 and b = 0.96, D = 18, so n = 15 bands of
    // 1.2 each.
    const float D = 4.5f * R * (1.0f - b);
    const int n = juce::jlimit (5, 18, juce::roundToInt (D / 1.2f));
    const float step = D / (float) n;
    // Each end takes 0.14 rad, or 45% of a short arc, so the two tapered ends never overlap.
    const float taper = juce::jmin (0.45f * span, 0.14f);
    for (int k = 0; k < n; ++k)
    {
        const float H = (float) (k + 1) * step;
        const float x = left - H, bw = arcW + 2.0f * H, bh = arcH + 2.0f * H;
        // Band k's inner edge sits at radius R + k·step and its outer edge at R + (k+1)·step, so
        // the bands touch without gaps.
        const float inner = ((float) k * step + R) / (H + R);
        // Alpha falls with distance, reaching 0 at the outermost band.
        const float alpha = 0.6f * std::pow (1.0f - (float) (k + 1) / (float) n, 1.5f);

        // The untapered middle is drawn only when the arc is longer than both tapers.
        if (end - taper > start + taper && alpha > 0.001f)
            fillSegment (x, x, bw, bh, start + taper, end - taper, inner, withAlphaByte (0xE5, 0x92, 0x72, alpha));

        for (int j = 0; j < 4; ++j)
        {
            // Four steps per end, with alpha rising from 1/8 to 7/8 of the band's alpha moving
            // away from the arc's end, so each end fades out.
            const float a = ((float) j + 0.5f) / 4.0f * alpha;
            const float lo = (float) j * taper / 4.0f, hi = (float) (j + 1) * taper / 4.0f;
            if (a <= 0.001f || hi <= lo)
                continue;
            fillSegment (x, x, bw, bh, start + lo, start + hi, inner, withAlphaByte (0xE5, 0x92, 0x72, a));
            fillSegment (x, x, bw, bh, end - hi, end - lo, inner, withAlphaByte (0xE5, 0x92, 0x72, a));
        }
    }

    // Core ring.
    fillSegment (left, left, arcW, arcH, start, end, b, juce::Colour (0xFFFBF3E3));
    // At the minimum the image turns to -135 degrees, at the maximum to +135.
    imageAngle = end;
}

void CustomRotarySlider::paint (juce::Graphics& g)
{
    const double v = getValue(), lo = getMinimum(), hi = getMaximum();
    // p is the value's fraction of the range, and 0 when the range is empty.
    const float p = hi > lo ? (float) ((v - lo) / (hi - lo)) : 0.0f;
    float angle = 0.0f;

    if (! turnsFullCircle (targetId))
        drawArc (g, p, angle);
    else
        angle = v >= hi ? 0.0f : p * 2.0f * pi;

    if (knobImage.isValid())
    {
        const float w = (float) getWidth(), h = (float) getHeight();
        // Stretches the image to the knob's size, then rotates it about the knob's centre.
        g.drawImageTransformed (knobImage,
                                juce::AffineTransform::scale (w / (float) knobImage.getWidth(),
                                                              h / (float) knobImage.getHeight())
                                    .rotated (angle, w / 2.0f, h / 2.0f));
    }
}

//==============================================================================
KnobAttachment::KnobAttachment (juce::RangedAudioParameter& p, CustomRotarySlider& k, juce::UndoManager* undoManager)
    : parameter (p), knob (k), attachment (p, [this] (float f) { showHostValue (f); }, undoManager)
{
    // Text goes through the parameter, so typed values parse and print exactly as the host shows
    // them.
    knob.valueFromTextFunction = [&p] (const juce::String& text) {
        return (double) p.convertFrom0to1 (p.getValueForText (text));
    };
    knob.textFromValueFunction = [&p] (double value) { return p.getText (p.convertTo0to1 ((float) value), 0); };
    knob.setDoubleClickReturnValue (true, p.convertFrom0to1 (p.getDefaultValue()));

    // The knob's range is the parameter's, with its own mapping, snapping and skew.
    const auto range = p.getNormalisableRange();
    // withEnds copies the parameter's range with the ends the knob asks for, keeping its own
    // mapping functions, interval and skew.
    const auto withEnds = [range] (double start, double end) {
        auto r = range;
        r.start = (float) start;
        r.end = (float) end;
        return r;
    };
    // The knob works in doubles over the parameter's float range, so every conversion round-trips
    // through float.
    juce::NormalisableRange<double> knobRange {
        (double) range.start, (double) range.end,
        [withEnds] (double start, double end, double normalised) {
            return (double) withEnds (start, end).convertFrom0to1 ((float) normalised);
        },
        [withEnds] (double start, double end, double mapped) {
            return (double) withEnds (start, end).convertTo0to1 ((float) mapped);
        },
        [withEnds] (double start, double end, double mapped) {
            return (double) withEnds (start, end).snapToLegalValue ((float) mapped);
        }
    };
    // The function-based constructor takes no interval or skew, so they are copied afterwards.
    knobRange.interval = range.interval;
    knobRange.skew = range.skew;
    knobRange.symmetricSkew = range.symmetricSkew;
    knob.setNormalisableRange (knobRange);

    // This runs showHostValue before the listener is added, so the initial value is never written
    // back as a user change.
    attachment.sendInitialUpdate();
    // Refreshes the labels even when setValue sent nothing because the value was already there.
    knob.valueChanged();
    knob.onValueChanging = [this] { beginGestureIfChanging(); };
    knob.addListener (this);
}

KnobAttachment::~KnobAttachment()
{
    knob.removeListener (this);
    knob.onValueChanging = nullptr;
    endGesture();
}

void KnobAttachment::showHostValue (float newValue)
{
    // The flag is set while the synchronous notification runs, so sliderValueChanged and
    // beginGestureIfChanging ignore a host-driven change.
    const juce::ScopedValueSetter<bool> hostValue (showingHostValue, true);
    knob.setValue (newValue, juce::sendNotificationSync);
}

void KnobAttachment::beginGestureIfChanging()
{
    // The knob may write the parameter in its own valueChanged (the amplifier's gain
    // selects its model there), before the listeners hear of the change: the gesture
    // begins here, ahead of every write, and only for a value the parameter does not hold.
    if (showingHostValue || gestureOpen
        || parameter.convertTo0to1 ((float) knob.getValue()) == parameter.getValue())
        return;
    attachment.beginGesture();
    gestureOpen = true;
}

void KnobAttachment::endGesture()
{
    if (! gestureOpen)
        return;
    gestureOpen = false;
    attachment.endGesture();
}

void KnobAttachment::sliderValueChanged (juce::Slider*)
{
    if (showingHostValue)
        return;
    beginGestureIfChanging();
    attachment.setValueAsPartOfGesture ((float) knob.getValue());
    // Outside a drag, for example a double-click reset or a typed value, the gesture closes right
    // after its one write.
    if (! dragging)
        endGesture();
}

void KnobAttachment::sliderDragStarted (juce::Slider*) { dragging = true; }

void KnobAttachment::sliderDragEnded (juce::Slider*)
{
    dragging = false;
    endGesture();
}

//==============================================================================
CustomButton::CustomButton (juce::AudioProcessorValueTreeState& s, const void* onImageData, int onImageSize,
                            const void* offImageData, int offImageSize, const juce::String& key,
                            const juce::String& name, const juce::String& firstId, const juce::String& secondId)
    : juce::Button ("button"),
      shortName (name),
      firstParameterId (firstId),
      secondParameterId (secondId),
      activeParameterId (firstId),
      stateKey (key),
      onImage (juce::ImageFileFormat::loadFrom (onImageData, (size_t) juce::jmax (0, onImageSize))),
      offImage (juce::ImageFileFormat::loadFrom (offImageData, (size_t) juce::jmax (0, offImageSize))),
      state (s)
{
}

CustomButton::~CustomButton() = default;

void CustomButton::paintButton (juce::Graphics& g, bool, bool)
{
    // Any nonzero isOn selects the on image.
    const auto& image = isOn != 0 ? onImage : offImage;
    if (! image.isValid())
        return;
    // stretchToFit ignores the image's aspect ratio and fills the whole button.
    const auto placement = juce::RectanglePlacement (juce::RectanglePlacement::stretchToFit)
                               .getTransformToFit (image.getBounds().toFloat(), getLocalBounds().toFloat());
    g.drawImageTransformed (image, placement);
}
