#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class PlumoraProcessor;

// Level display: the rider's input and output level histories and the target.
class SpectrumAnalyzer : public juce::Component
{
public:
    explicit SpectrumAnalyzer (PlumoraProcessor& p) : processor (p) {}

private:
    PlumoraProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpectrumAnalyzer)
};
