#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <mutex>

class PlumoraProcessor;

// Response of the ten MATCH / PRO EQ bands as applied at the current MATCH
// amount, filled between the curve and the 0 dB line (+24 dB at the top,
// -24 dB at the bottom). Shown only once a voice has been learned.
class FrequencyCurve : public juce::Component,
                       public juce::AudioProcessorValueTreeState::Listener,
                       public juce::Timer,
                       public juce::AsyncUpdater
{
public:
    explicit FrequencyCurve (PlumoraProcessor& p);
    ~FrequencyCurve() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    // A band edit on the message thread redraws as soon as the current call has
    // returned, when every listener (the processor's band store among them) has
    // seen it. A notification from any other thread (host automation, possibly
    // the audio thread) waits for the next tick: it must not lock, allocate or
    // repaint there.
    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void handleAsyncUpdate() override;

    static constexpr int numPoints = 600;
    // f_i = 20 * 2^(i / 60): 1/60 octave from 20 Hz to about 20.2 kHz.
    static double pointFrequency (int i) noexcept;

    // A copy of the filled curve (empty when none is shown).
    juce::Path getCurvePath() const;

private:
    void updateCurve();

    PlumoraProcessor& processor;
    const juce::Thread::ThreadID messageThread; // the curve is built on the message thread
    std::atomic<float>* const matchParameter;

    juce::ColourGradient curveGradient;
    mutable std::mutex curveMutex;
    juce::Path curvePath;
    std::array<double, numPoints> curveFrequencies;
    std::array<std::array<double, numPoints>, 10> bandMagnitudes;
    std::array<double, numPoints> totalMagnitude;
    juce::dsp::IIR::Coefficients<float> coefficients;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FrequencyCurve)
};
