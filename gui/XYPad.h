#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <vector>

// Transparent pad over the PRO EQ display with one dot per equaliser band: the
// band's frequency sets the dot's x, its gain the dot's y. Dragging a dot moves
// the band in frequency and gain at once; a double click puts its gain back to
// 0 dB. `selectedBand` is the band the editor's FREQ, GAIN and Q knobs edit.
class XYPad : public juce::Component
{
public:
    // One band's dot, following the band's two parameters.
    class XYPadHandle
    {
    public:
        XYPadHandle (XYPad& owner, juce::RangedAudioParameter& frequency, juce::RangedAudioParameter& gain);

        XYPad* pad;
        juce::Point<float> position;
        juce::RangedAudioParameter* frequencyParameter;
        juce::RangedAudioParameter* gainParameter;
        std::unique_ptr<juce::ParameterAttachment> frequencyAttachment;
        std::unique_ptr<juce::ParameterAttachment> gainAttachment;
        // Recomputes the position from both parameters; the value passed is not used.
        std::function<void (float)> prmChangedCallback = [this] (float) { updatePosition(); };

    private:
        void updatePosition();

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (XYPadHandle)
    };

    // Dots closer than this to a press (in pixels) can be grabbed.
    static constexpr float grabRadius = 9.0f;

    XYPad();
    ~XYPad() override;

    // Adds the dot of the next band (bands are added in order 1..10).
    void addHandle (juce::RangedAudioParameter& frequency, juce::RangedAudioParameter& gain);

    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    int getNumHandles() const noexcept { return (int) handles.size(); }
    const XYPadHandle& getHandle (int index) const { return *handles[(size_t) index]; }
    // The dot being dragged; it stays grabbed after the release until the mouse
    // moves or a press misses every dot.
    const XYPadHandle* getGrabbedHandle() const noexcept { return grabbedHandle; }

    int selectedBand = 0;

private:
    std::vector<std::unique_ptr<XYPadHandle>> handles;
    XYPadHandle* grabbedHandle = nullptr;
    juce::Path dotsPath;
    std::vector<juce::Point<float>> positions;
    juce::Point<float> lastPosition;
    // The handle whose press gesture the host has begun and not yet seen end.
    XYPadHandle* gestureHandle = nullptr;

    void endGesture();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (XYPad)
};
