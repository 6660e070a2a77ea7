#pragma once

#include "gui/EQSpectrumAnalyzer.h"
#include "gui/Frame.h"
#include "gui/FrequencyCurve.h"
#include "gui/LearnDimmer.h"
#include "gui/LearnOverlayCloud.h"
#include "gui/SpectrumAnalyzer.h"
#include "gui/XYPad.h"
#include "look/Look.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

class PlumoraProcessor;

// The plug-in window: six channel knobs, AUTO with the learn's progress, the
// voice-profile buttons, ON, the level display with the learn animation, and
// the PRO EQ panel (EQ display, XY pad, FREQ / GAIN / Q of the selected band).
//
// Every child carries a component ID (for example "AUTO button", "DeESSER knob",
// "DeESSER label", "input frame", "XY pad") so layouts can be inspected by name.
class PlumoraProcessorEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    PlumoraProcessorEditor (PlumoraProcessor& processor, juce::AudioProcessorValueTreeState& state);
    ~PlumoraProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // The 250 ms tick: enable states, the AUTO caption, applying a finished
    // learn, MATCH scaling of the band gains, and controls that follow parameters.
    void timerCallback() override;

    // Opens the dialog that loads a reference recording as the MATCH target.
    void openCustomReferenceChooser();

    static constexpr int tickMs = 250;
    static constexpr int voiceProfileRadioGroup = 42;

protected:
    // Whether the pointer is over the control or dragging it. Handlers that act
    // only on the user's own gestures ask this.
    virtual bool isUnderPointer (const juce::Component& component) const;

private:
    struct ChannelKnob
    {
        juce::Slider slider;
        juce::Label label;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
    };

    // Construction steps.
    void configureKnob (juce::Slider& knob, juce::Label& label, const juce::String& caption,
                        const juce::String& suffix);
    void configureImageButton (juce::ImageButton& button);

    // Handlers.
    void voiceProfileClicked (int index);
    void autoClicked();
    void proEqClicked();
    void onSwitchClicked();
    void bandSwitchClicked();
    void bandKnobChanged (juce::Slider& knob, bool frequency);
    void bandKnobGesture (bool frequency, bool starting);
    void qKnobChanged();

    // Layout and painting helpers.
    void layoutProEqPanel (double U, double G, double A);
    void rebuildDimmerMask();
    static void drawFrameSurround (juce::Graphics&, juce::Rectangle<int> bounds, float corner);

    // One second of the display feed at the processor's current rate.
    int displayFeedSamples() const;
    juce::RangedAudioParameter* parameter (const juce::String& id) const;
    float rawValue (const juce::String& id) const;
    void setBandGains (const std::array<float, 10>& gains, float scale);

    //==========================================================================
    std::unique_ptr<juce::FileChooser> fileChooser;
    juce::AudioProcessorValueTreeState& apvts;
    bool proEqVisible = false;
    PlumoraProcessor& processor;
    Look look;
    juce::Image logo;
    juce::FillType backgroundFill, panelFill;
    juce::TextButton autoButton;
    juce::TextButton proEqButton;
    std::array<juce::TextButton, 5> voiceButtons;
    juce::ImageButton bandSwitch;
    juce::Label matchEqLabel;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> autoAttachment, onAttachment;
    // In this order: MATCH, DeNOISER, TARGET, RIDER, DeESSER, OUTPUT.
    std::array<ChannelKnob, 6> channelKnobs;
    juce::Slider freqKnob, gainKnob, qKnob;
    juce::Label gainLabel, freqLabel, qLabel;
    juce::ImageButton onSwitch;
    Frame inputFrame;
    SpectrumAnalyzer levelDisplay;
    LearnOverlayCloud learnCloud;
    LearnDimmer learnDimmer;
    std::array<float, 10> savedBandGains{};
    float appliedMatchAmount = -1.0f;
    juce::uint32 autoRestoresSeen = 0; // the processor's autoRestores this window has seen
    Frame proEqFrame;
    EQSpectrumAnalyzer eqAnalyser;
    FrequencyCurve frequencyCurve;
    XYPad xyPad;
    juce::Image backgroundTexture;
    // The band parameter whose gesture a GAIN or FREQ knob drag holds open.
    juce::RangedAudioParameter* knobGestureParameter = nullptr;
    // The parameter of the channel knob being dragged: its attachment began the
    // host's gesture, and a window closed mid-drag must end it.
    juce::RangedAudioParameter* channelGestureParameter = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlumoraProcessorEditor)
};
