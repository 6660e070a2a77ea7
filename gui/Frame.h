#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Rounded panel behind the level display and the PRO EQ display; with the
// decibel grid it also draws the grid lines and their labels.
class Frame : public juce::Component
{
public:
    Frame() = default;

    bool showDecibelGrid = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Frame)
};
