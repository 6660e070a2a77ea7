#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class PlumoraProcessor;

// Response of the MATCH equaliser as it is applied.
class FrequencyCurve : public juce::Component
{
public:
    explicit FrequencyCurve (PlumoraProcessor& p) : processor (p) { setInterceptsMouseClicks (false, false); }

private:
    PlumoraProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FrequencyCurve)
};
