#include "gui/XYPad.h"

#include <cmath>

namespace
{
void drawRing (juce::Graphics& g, juce::Point<float> centre, float side, float thickness)
{
    g.drawEllipse (centre.x - 0.5f * side, centre.y - 0.5f * side, side, side, thickness);
}

// Normalised values handed to the host stay within 0..1 even when the mouse
// leaves the pad; the parameters would clamp them, the host would not.
void setNormalised (juce::RangedAudioParameter& parameter, float value)
{
    parameter.setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, value));
}
} // namespace

//==============================================================================
XYPad::XYPadHandle::XYPadHandle (XYPad& owner, juce::RangedAudioParameter& frequency, juce::RangedAudioParameter& gain)
    : pad (&owner), frequencyParameter (&frequency), gainParameter (&gain)
{
    frequencyAttachment = std::make_unique<juce::ParameterAttachment> (frequency, prmChangedCallback, nullptr);
    gainAttachment = std::make_unique<juce::ParameterAttachment> (gain, prmChangedCallback, nullptr);
}

void XYPad::XYPadHandle::updatePosition()
{
    const auto w = (float) pad->getWidth(), h = (float) pad->getHeight();
    position = { frequencyParameter->getValue() * w, h - gainParameter->getValue() * h };
    pad->repaint();
}

//==============================================================================
XYPad::XYPad()
{
    setPaintingIsUnclipped (true);
    setInterceptsMouseClicks (true, false);
}

XYPad::~XYPad()
{
    // Closed while a dot is held: no release will come to end the gesture.
    endGesture();
}

void XYPad::endGesture()
{
    if (gestureHandle == nullptr)
        return;

    gestureHandle->frequencyParameter->endChangeGesture();
    gestureHandle->gainParameter->endChangeGesture();
    gestureHandle = nullptr;
}

void XYPad::addHandle (juce::RangedAudioParameter& frequency, juce::RangedAudioParameter& gain)
{
    handles.push_back (std::make_unique<XYPadHandle> (*this, frequency, gain));
    positions.reserve (handles.size());
}

void XYPad::resized()
{
    // Every dot recomputes its position for the new size. The notification also
    // reaches the parameters' other listeners, with unchanged values.
    for (auto& handle : handles)
    {
        handle->frequencyParameter->sendValueChangedMessageToListeners (handle->frequencyParameter->getValue());
        handle->gainParameter->sendValueChangedMessageToListeners (handle->gainParameter->getValue());
    }
}

void XYPad::paint (juce::Graphics& g)
{
    dotsPath.clear();
    positions.clear();
    for (auto& handle : handles)
    {
        const auto p = handle->position;
        positions.push_back (p);
        dotsPath.addEllipse (p.x - 4.0f, p.y - 4.0f, 8.0f, 8.0f);
    }

    g.setColour (juce::Colour (0xfffafbfb));
    g.fillPath (dotsPath);

    if (grabbedHandle != nullptr)
    {
        g.setColour (juce::Colour (0xfffafbfb));
        drawRing (g, lastPosition, 4.5f, 1.0f);
        g.setColour (juce::Colour (0xffe6e7e7));
        drawRing (g, lastPosition, 13.5f, 8.0f);
        g.setColour (juce::Colour (0xffeda6a2));
        drawRing (g, grabbedHandle->position, 18.0f, 3.0f);
    }

    if (selectedBand < 0 || selectedBand >= (int) positions.size())
        return;

    lastPosition = positions[(size_t) selectedBand];
    g.setColour (juce::Colour (0xbfeda6a2));
    drawRing (g, lastPosition, 13.5f, 5.0f);
    g.setColour (juce::Colour (0xffd2d3d3));
    drawRing (g, lastPosition, 9.0f, 5.0f);
}

void XYPad::mouseDown (const juce::MouseEvent& e)
{
    if (getWidth() <= 0 || getHeight() <= 0)
        return;

    const auto p = e.getPosition().toFloat();
    int index = -1;
    for (size_t i = 0; i < handles.size(); ++i)
    {
        const auto d = handles[i]->position - p;
        if (std::hypot (d.x, d.y) < grabRadius)
        {
            index = (int) i;
            break;
        }
    }
    if (index < 0)
    {
        // Touch and pen input send no move between a release and the next press:
        // a band still held from the last press must not follow this one.
        if (grabbedHandle != nullptr)
        {
            grabbedHandle = nullptr;
            repaint();
        }
        return;
    }

    auto& handle = *handles[(size_t) index];
    endGesture();
    grabbedHandle = &handle;
    gestureHandle = &handle;
    handle.frequencyParameter->beginChangeGesture();
    handle.gainParameter->beginChangeGesture();
    repaint();

    lastPosition = handle.position;
    // The band the knobs edit is the band that was grabbed, also when another
    // dot shares its frequency.
    selectedBand = index;

    // Touch the gain so the host sees the gesture even when the dot does not move,
    // then leave it at the value that matches the dot.
    const double h = (double) getHeight();
    setNormalised (*handle.gainParameter, (float) (1.0 - ((double) handle.position.y - 0.1) / h));
    setNormalised (*handle.gainParameter, 1.0f - lastPosition.y / (float) h);
}

void XYPad::mouseDrag (const juce::MouseEvent& e)
{
    if (grabbedHandle == nullptr || getWidth() <= 0 || getHeight() <= 0)
        return;

    setNormalised (*grabbedHandle->frequencyParameter, e.position.x / (float) getWidth());
    setNormalised (*grabbedHandle->gainParameter, 1.0f - e.position.y / (float) getHeight());
    lastPosition = e.position;
    repaint();
}

void XYPad::mouseUp (const juce::MouseEvent&)
{
    endGesture();
}

void XYPad::mouseMove (const juce::MouseEvent&)
{
    if (grabbedHandle == nullptr)
        return;

    grabbedHandle = nullptr;
    repaint();
}

void XYPad::mouseDoubleClick (const juce::MouseEvent&)
{
    if (grabbedHandle == nullptr)
        return;

    // The double click arrives after the release has ended the press's gesture,
    // so the reset to 0 dB is a gesture of its own for the host to record.
    auto& gain = *grabbedHandle->gainParameter;
    gain.beginChangeGesture();
    gain.setValueNotifyingHost (0.5f);
    gain.endChangeGesture();
}
