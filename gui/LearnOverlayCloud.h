#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class PlumoraProcessor;

// The particle cloud over the level display while a voice is learned.
class LearnOverlayCloud : public juce::Component
{
public:
    explicit LearnOverlayCloud (PlumoraProcessor& p) : processor (p) { setInterceptsMouseClicks (false, false); }

private:
    PlumoraProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LearnOverlayCloud)
};
