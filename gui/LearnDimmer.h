#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Darkens the editor while a voice is learned, except for the holes in `mask`
// (the input frame and the AUTO button). The editor rebuilds the mask on layout.
class LearnDimmer : public juce::Component
{
public:
    LearnDimmer() { setInterceptsMouseClicks (false, false); }

    void paint (juce::Graphics& g) override
    {
        g.setColour (juce::Colour (0x66000000));
        g.fillPath (mask);
    }

    juce::Path mask;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LearnDimmer)
};
