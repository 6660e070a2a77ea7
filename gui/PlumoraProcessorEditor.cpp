#include "gui/PlumoraProcessorEditor.h"

#include "plugin/LearnedSettings.h"
#include "plugin/Parameters.h"
#include "plugin/PlumoraProcessor.h"

#include <PlumoraAssets.h>

#include <cmath>

namespace
{
namespace ids = plumora::ids;

enum ChannelKnobIndex
{
    matchKnob,
    deNoiserKnob,
    targetKnob,
    riderKnob,
    deEsserKnob,
    outputKnob
};

// Knob caption (also its parameter ID) and value suffix, in declaration order.
constexpr std::array<std::pair<const char*, const char*>, 6> channelKnobSpecs{ {
    { ids::match, "" },
    { ids::deNoiser, "" },
    { ids::target, " dB" },
    { ids::rider, "" },
    { ids::deEsser, "" },
    { ids::output, " dB" },
} };

constexpr juce::uint32 captionOffColour = 0xff191a1a;
constexpr juce::uint32 captionOnColour = 0xffd2d3d3;
constexpr juce::uint32 matchEqColour = 0xbfeda6a2;

// Silence after the last voiced block before the AUTO button asks the user to speak.
constexpr juce::uint32 waitAfterMs = 301;

juce::Image loadImage (const char* data, int size)
{
    return juce::ImageCache::getFromMemory (data, size);
}

// One edit of the user's, as hosts record it: a gesture of its own.
void setAsGesture (juce::RangedAudioParameter& parameter, float value)
{
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (value));
    parameter.endChangeGesture();
}
} // namespace

//==============================================================================
PlumoraProcessorEditor::PlumoraProcessorEditor (PlumoraProcessor& p, juce::AudioProcessorValueTreeState& state)
    : juce::AudioProcessorEditor (p), apvts (state), processor (p), levelDisplay (p), learnCloud (p), eqAnalyser (p),
      frequencyCurve (p)
{
    // Only a button bound before a restore passes its AUTO switch on.
    autoRestoresSeen = processor.autoRestores.load();

    logo = loadImage (PlumoraAssets::logo_png, PlumoraAssets::logo_pngSize);
    backgroundTexture = loadImage (PlumoraAssets::background_texture_jpg, PlumoraAssets::background_texture_jpgSize);

    autoButton.setButtonText ("AUTO");
    proEqButton.setButtonText ("PRO EQ");
    for (size_t i = 0; i < voiceButtons.size(); ++i)
        voiceButtons[i].setButtonText (plumora::voiceProfileCaptions[i]);
    voiceButtons[0].setToggleState (true, juce::dontSendNotification);
    matchEqLabel.setText ("MATCH EQ", juce::dontSendNotification);

    proEqFrame.showDecibelGrid = true;

    for (int n = 1; n <= ids::numBands; ++n)
        if (auto* frequency = parameter (ids::bandFreq (n)))
            if (auto* gain = parameter (ids::bandGain (n)))
                xyPad.addHandle (*frequency, *gain);

    setLookAndFeel (&look);

    for (auto* button : { &autoButton, &proEqButton })
    {
        button->setColour (juce::TextButton::textColourOffId, juce::Colour (captionOffColour));
        button->setColour (juce::TextButton::textColourOnId, juce::Colour (captionOnColour));
    }
    for (size_t i = 0; i < voiceButtons.size(); ++i)
    {
        auto& button = voiceButtons[i];
        button.setClickingTogglesState (true);
        button.setRadioGroupId (voiceProfileRadioGroup);
        addAndMakeVisible (button);
        button.onClick = [this, i] { voiceProfileClicked ((int) i); };
    }
    configureImageButton (onSwitch);
    addAndMakeVisible (onSwitch);
    addAndMakeVisible (autoButton);
    addAndMakeVisible (proEqButton);
    for (auto* button : std::initializer_list<juce::Button*>{ &autoButton, &onSwitch, &proEqButton })
        button->setClickingTogglesState (true);

    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    if (parameter (ids::autoLearn) != nullptr)
        autoAttachment = std::make_unique<ButtonAttachment> (apvts, ids::autoLearn, autoButton);
    if (parameter (ids::on) != nullptr)
        onAttachment = std::make_unique<ButtonAttachment> (apvts, ids::on, onSwitch);

    for (size_t k = 0; k < channelKnobs.size(); ++k)
    {
        auto& knob = channelKnobs[k];
        const auto [id, suffix] = channelKnobSpecs[k];
        configureKnob (knob.slider, knob.label, id, suffix);
        if (auto* bound = parameter (id))
        {
            knob.attachment =
                std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (apvts, id, knob.slider);
            knob.slider.onDragStart = [this, bound] { channelGestureParameter = bound; };
            knob.slider.onDragEnd = [this] { channelGestureParameter = nullptr; };
        }
    }
    channelKnobs[matchKnob].slider.setEnabled (false);

    matchEqLabel.setJustificationType (juce::Justification::centred);
    matchEqLabel.setColour (juce::Label::textColourId, juce::Colour (matchEqColour));
    addAndMakeVisible (matchEqLabel);

    // The single-precision steps of the band knobs, widened as the parameters hold them.
    configureKnob (gainKnob, gainLabel, "GAIN", " dB");
    gainKnob.setRange (-24.0, 24.0, (double) 0.1f);
    configureKnob (freqKnob, freqLabel, "FREQ", " Hz");
    freqKnob.setRange (20.0, 20000.0, 2.0);
    freqKnob.setSkewFactor (0.2, false);
    configureKnob (qKnob, qLabel, "Q", "");
    qKnob.setRange ((double) 0.1f, 10.0, (double) 0.01f);
    qKnob.setSkewFactor (0.2, false);
    for (auto* knob : { &gainKnob, &freqKnob, &qKnob })
        knob->setMouseDragSensitivity (520);
    gainKnob.onValueChange = [this] { bandKnobChanged (gainKnob, false); };
    freqKnob.onValueChange = [this] { bandKnobChanged (freqKnob, true); };
    // Every change the user makes on a knob (drag, wheel) lies between these two.
    gainKnob.onDragStart = [this] { bandKnobGesture (false, true); };
    gainKnob.onDragEnd = [this] { bandKnobGesture (false, false); };
    freqKnob.onDragStart = [this] { bandKnobGesture (true, true); };
    freqKnob.onDragEnd = [this] { bandKnobGesture (true, false); };
    qKnob.onValueChange = [this] { qKnobChanged(); };

    autoButton.onClick = [this] { autoClicked(); };
    proEqButton.onClick = [this] { proEqClicked(); };
    onSwitch.onClick = [this] { onSwitchClicked(); };

    setOpaque (true);
    setWantsKeyboardFocus (true);
    setPaintingIsUnclipped (true);

    addAndMakeVisible (inputFrame);
    inputFrame.addAndMakeVisible (levelDisplay);
    inputFrame.addChildComponent (learnCloud);
    addAndMakeVisible (proEqFrame);
    proEqFrame.addAndMakeVisible (eqAnalyser);
    proEqFrame.addAndMakeVisible (frequencyCurve);
    proEqFrame.addAndMakeVisible (xyPad);
    proEqFrame.setVisible (false);

    configureImageButton (bandSwitch);
    addAndMakeVisible (bandSwitch);
    bandSwitch.setClickingTogglesState (true);
    bandSwitch.onClick = [this] { bandSwitchClicked(); };
    addChildComponent (learnDimmer); // last, so it lies above every other child

    // Names for layout checks and snapshots.
    autoButton.setComponentID ("AUTO button");
    proEqButton.setComponentID ("PRO EQ button");
    for (size_t i = 0; i < voiceButtons.size(); ++i)
        voiceButtons[i].setComponentID (juce::String (plumora::voiceProfileCaptions[i]) + " button");
    onSwitch.setComponentID ("ON switch");
    bandSwitch.setComponentID ("band switch");
    matchEqLabel.setComponentID ("MATCH EQ label");
    inputFrame.setComponentID ("input frame");
    levelDisplay.setComponentID ("level display");
    learnCloud.setComponentID ("learn cloud");
    learnDimmer.setComponentID ("learn dimmer");
    proEqFrame.setComponentID ("PRO EQ frame");
    eqAnalyser.setComponentID ("EQ analyser");
    frequencyCurve.setComponentID ("frequency curve");
    xyPad.setComponentID ("XY pad");

    // One second of the processed signal for the EQ display, at the rate the
    // processor publishes (the tick sizes it again after a prepare at another rate).
    processor.enableDisplayFeed (displayFeedSamples());

    // The host may resize within the limits, keeping the proportions; no corner resizer.
    const int width = processor.savedEditorSize.width;
    setResizable (true, false);
    setSize (width, juce::roundToInt ((float) width * 350.0f / 900.0f));
    setResizeLimits (450, 175, 1800, 700);
    getConstrainer()->setFixedAspectRatio (900.0f / 350.0f);

    startTimer (tickMs);

    for (auto& knob : channelKnobs)
        knob.slider.setVisible (true);
    autoButton.setVisible (true);
    proEqButton.setVisible (true);
    for (auto& button : voiceButtons)
        button.setVisible (true);
    inputFrame.setVisible (true);
    levelDisplay.setVisible (true);
    for (juce::Component* c :
         std::initializer_list<juce::Component*>{ &gainKnob, &freqKnob, &qKnob, &bandSwitch, &matchEqLabel })
        c->setVisible (false);
    repaint();
}

PlumoraProcessorEditor::~PlumoraProcessorEditor()
{
    // The ON attachment is declared before its switch, so it must go first.
    onAttachment.reset();
    // A knob still dragged when the window closes: its gesture ends here, and no
    // drag end comes back later into a half-destroyed editor (the channel knobs'
    // attachments go before their knobs, so no release can reach them either).
    // (Newer framework versions end a knob's drag as the knob is destroyed.)
    gainKnob.onDragEnd = nullptr;
    freqKnob.onDragEnd = nullptr;
    for (auto& knob : channelKnobs)
        knob.slider.onDragEnd = nullptr;
    bandKnobGesture (false, false);
    if (channelGestureParameter != nullptr)
        channelGestureParameter->endChangeGesture();
    stopTimer();
    setLookAndFeel (nullptr);
    processor.disableDisplayFeed();
}

void PlumoraProcessorEditor::configureKnob (juce::Slider& knob, juce::Label& label, const juce::String& caption,
                                            const juce::String& suffix)
{
    addAndMakeVisible (knob);
    knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    knob.setTextValueSuffix (suffix);
    knob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 60, 15);
    knob.setComponentID (caption + " knob");

    addAndMakeVisible (label);
    label.setText (caption, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centred);
    label.attachToComponent (&knob, false);
    label.setComponentID (caption + " label");
}

void PlumoraProcessorEditor::configureImageButton (juce::ImageButton& button)
{
    const auto grey = loadImage (PlumoraAssets::power_grey_png, PlumoraAssets::power_grey_pngSize);
    const auto rose = loadImage (PlumoraAssets::power_rose_png, PlumoraAssets::power_rose_pngSize);
    button.setImages (false, true, true, grey, 1.0f, juce::Colours::transparentBlack, juce::Image(), 1.0f,
                      juce::Colours::transparentBlack, rose, 1.0f, juce::Colours::transparentBlack, 0.0f);
}

bool PlumoraProcessorEditor::isUnderPointer (const juce::Component& component) const
{
    return component.isMouseOverOrDragging (false);
}

juce::RangedAudioParameter* PlumoraProcessorEditor::parameter (const juce::String& id) const
{
    return apvts.getParameter (id);
}

float PlumoraProcessorEditor::rawValue (const juce::String& id) const
{
    const auto* value = apvts.getRawParameterValue (id);
    return value != nullptr ? value->load() : 0.0f;
}

// Writes the ten band gains (scaled) without the processor folding them back
// into its band set.
void PlumoraProcessorEditor::setBandGains (const std::array<float, 10>& gains, float scale)
{
    processor.ignoreEqParameterChanges.exchange (true);
    for (int n = 1; n <= ids::numBands; ++n)
        plumora::setParameter (apvts, ids::bandGain (n), gains[(size_t) (n - 1)] * scale);
    processor.ignoreEqParameterChanges.exchange (false);
}

int PlumoraProcessorEditor::displayFeedSamples() const
{
    return (int) processor.analyzer.sampleRate.load();
}

//==============================================================================
void PlumoraProcessorEditor::timerCallback()
{
    // Hosts open the window before they prepare, and prepare again at other rates.
    processor.resizeDisplayFeed (displayFeedSamples());

    const auto state = processor.analyzer.getState();
    const bool busy = state == AnalysisState::learning || state == AnalysisState::analysing;

    channelKnobs[matchKnob].slider.setEnabled (state == AnalysisState::learned);
    for (auto k : { deNoiserKnob, targetKnob, riderKnob, deEsserKnob, outputKnob })
        channelKnobs[(size_t) k].slider.setEnabled (! busy);
    for (auto& button : voiceButtons)
        button.setEnabled (! busy);
    learnDimmer.setVisible (busy);
    autoButton.setEnabled (rawValue (ids::on) >= 0.5f);
    // Newer framework versions ignore toggle changes on a disabled button, so an
    // AUTO change that arrived while ON was off is shown once it is enabled again.
    if (const bool autoOn = rawValue (ids::autoLearn) >= 0.5f;
        autoButton.isEnabled() && autoButton.getToggleState() != autoOn)
        autoButton.setToggleState (autoOn, juce::dontSendNotification);

    if (busy)
    {
        const auto sinceVoice = juce::Time::getMillisecondCounter() - processor.analyzer.lastVoiceMs.load();
        if (state == AnalysisState::learning && sinceVoice >= waitAfterMs)
        {
            autoButton.setButtonText ("WAIT");
        }
        else
        {
            const float progress =
                processor.analyzer.voicedSeconds.load() / processor.analyzer.requiredVoicedSeconds.load();
            const int percent = progress > 0.0f ? (int) (100.0f * juce::jmin (progress, 1.0f)) : 0;
            autoButton.setButtonText (juce::String (percent) + "%");
        }
        repaint();
    }
    else
    {
        autoButton.setButtonText ("AUTO");
    }

    // A reset, a new learn or a restored session still waiting for the audio
    // thread (no blocks while the transport is stopped) means the learned result
    // is on its way out: neither re-apply it over the knobs nor scale its bands
    // back in.
    // AUTO is read before the restore check: an AUTO a restore has just written
    // then always meets that restore.
    const auto restores = processor.autoRestores.load();
    const bool autoOn = rawValue (ids::autoLearn) > 0.5f;
    const auto pending = (LearnCommand) processor.analyzer.command.load();
    const bool sessionComingIn = processor.isSessionComingIn();
    const bool leaving = pending == LearnCommand::reset || pending == LearnCommand::startLearn || sessionComingIn;

    // A restore's switch-on that never reached the button as a click (the button
    // was disabled, or AUTO is off again) is waited for no longer.
    if (! autoOn && ! sessionComingIn)
        autoRestoresSeen = restores;

    if (state == AnalysisState::learned && ! leaving)
    {
        // The learn has just finished with AUTO on: take its suggestions (this
        // also switches AUTO off, so it happens once).
        if (autoOn)
        {
            learned::applyLearnedResult (processor);
            repaint();
        }

        const float m = rawValue (ids::match) / 100.0f;
        if (std::abs (m - appliedMatchAmount) > 0.001f)
        {
            appliedMatchAmount = m;
            setBandGains (processor.analyzer.copyBands().gainDb, m);
        }
    }

    const int profile = (int) rawValue (ids::voiceProfile);
    for (size_t i = 0; i < voiceButtons.size(); ++i)
        voiceButtons[i].setToggleState ((int) i == profile, juce::dontSendNotification);

    if (proEqVisible)
    {
        const int b = xyPad.selectedBand;
        const int n = b + 1;
        if (! isUnderPointer (freqKnob))
            freqKnob.setValue (rawValue (ids::bandFreq (n)), juce::dontSendNotification);
        if (! isUnderPointer (gainKnob))
            gainKnob.setValue (rawValue (ids::bandGain (n)), juce::dontSendNotification);
        if (! isUnderPointer (qKnob))
            qKnob.setValue (processor.analyzer.copyBands().q[(size_t) juce::jlimit (0, 9, b)],
                            juce::dontSendNotification);
        bandSwitch.setToggleState (std::abs (rawValue (ids::bandGain (n))) > 0.1f, juce::dontSendNotification);
    }
}

//==============================================================================
void PlumoraProcessorEditor::voiceProfileClicked (int index)
{
    if (! voiceButtons[(size_t) index].getToggleState())
        return;

    // LOAD waits for the reference job to set the profile once the file is loaded.
    if (index == 4)
        openCustomReferenceChooser();
    else if (auto* profile = parameter (ids::voiceProfile))
        setAsGesture (*profile, (float) index);
}

void PlumoraProcessorEditor::openCustomReferenceChooser()
{
    fileChooser = std::make_unique<juce::FileChooser> ("Choose a reference audio file for MATCH", juce::File(),
                                                       "*.wav;*.aif;*.aiff;*.flac;*.mp3;*.ogg", true);
    fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                              [this] (const juce::FileChooser& chooser)
                              {
                                  const auto file = chooser.getResult();
                                  if (file.existsAsFile())
                                      processor.loadCustomReference (file);
                              });
}

void PlumoraProcessorEditor::autoClicked()
{
    // A reopened session that switched AUTO on keeps its learn and bands: that
    // switch is not the user asking for a new learn.
    const auto restores = processor.autoRestores.load();
    const bool switchedOnByRestore = restores != autoRestoresSeen;
    autoRestoresSeen = restores;
    if (! autoButton.getToggleState() || switchedOnByRestore)
        return;

    // A new learn begins from neutral bands; the processor starts it when it sees
    // AUTO switched on.
    if (processor.analyzer.getState() == AnalysisState::learned)
        processor.analyzer.command.exchange ((int) LearnCommand::reset);

    setBandGains ({}, 1.0f);
    appliedMatchAmount = -1.0f;
}

void PlumoraProcessorEditor::proEqClicked()
{
    proEqVisible = proEqButton.getToggleState();

    // The size goes before the limits so the host never sees an intermediate size.
    if (proEqVisible)
    {
        getConstrainer()->setFixedAspectRatio (900.0f / 630.0f);
        setSize (900, 630);
        setResizeLimits (450, 315, 1800, 1260);
    }
    else
    {
        getConstrainer()->setFixedAspectRatio (900.0f / 350.0f);
        setSize (900, 350);
        setResizeLimits (450, 175, 1800, 700);
    }
}

void PlumoraProcessorEditor::onSwitchClicked()
{
    // Switching off during a learn declines its suggestions; the learn goes on.
    if (processor.analyzer.getState() == AnalysisState::learning)
        plumora::setParameter (apvts, ids::autoLearn, 0.0f);

    // The audio thread takes the new state from the next block on; the flag
    // makes it effective at once.
    if (isUnderPointer (onSwitch))
        processor.bypassed.store (! onSwitch.getToggleState());
}

void PlumoraProcessorEditor::bandSwitchClicked()
{
    const int b = xyPad.selectedBand;
    if (! isUnderPointer (bandSwitch) || b < 0 || b >= ids::numBands)
        return;

    auto* gain = parameter (ids::bandGain (b + 1));
    if (gain == nullptr)
        return;

    float newGain = 0.0f;
    if (bandSwitch.getToggleState())
        newGain = savedBandGains[(size_t) b];
    else
        savedBandGains[(size_t) b] = gain->convertFrom0to1 (gain->getValue());

    setAsGesture (*gain, newGain);
}

void PlumoraProcessorEditor::bandKnobChanged (juce::Slider& knob, bool frequency)
{
    if (! isUnderPointer (knob))
        return;

    const int n = xyPad.selectedBand + 1;
    auto* band = parameter (frequency ? ids::bandFreq (n) : ids::bandGain (n));
    if (band == nullptr)
        return;

    const float value = (float) knob.getValue();
    if (band == knobGestureParameter)
        band->setValueNotifyingHost (band->convertTo0to1 (value));
    else
        setAsGesture (*band, value);
}

void PlumoraProcessorEditor::bandKnobGesture (bool frequency, bool starting)
{
    if (starting)
    {
        if (knobGestureParameter != nullptr)
            return;
        const int n = xyPad.selectedBand + 1;
        knobGestureParameter = parameter (frequency ? ids::bandFreq (n) : ids::bandGain (n));
        if (knobGestureParameter != nullptr)
            knobGestureParameter->beginChangeGesture();
    }
    else if (knobGestureParameter != nullptr)
    {
        knobGestureParameter->endChangeGesture();
        knobGestureParameter = nullptr;
    }
}

void PlumoraProcessorEditor::qKnobChanged()
{
    if (! isUnderPointer (qKnob))
        return;

    const float v = (float) qKnob.getValue();
    const int b = xyPad.selectedBand;
    if ((unsigned) b > 9u)
        return;

    // Q is no parameter: it lives in the band set until the next fit or reset.
    auto& analyzer = processor.analyzer;
    {
        const juce::SpinLock::ScopedLockType lock (analyzer.bands.lock);
        analyzer.bands.q[(size_t) b] = juce::jlimit (0.01f, 10.0f, v);
    }
    analyzer.bandsChanged.exchange (true);
}
