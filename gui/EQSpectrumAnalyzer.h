#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class PlumoraProcessor;

// Spectrum of the processed output, read from the processor's display feed.
class EQSpectrumAnalyzer : public juce::Component
{
public:
    explicit EQSpectrumAnalyzer (PlumoraProcessor& p) : processor (p) { setInterceptsMouseClicks (false, false); }

private:
    PlumoraProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EQSpectrumAnalyzer)
};
