// Layout and painting of the editor. Every position derives from the window
// width through a few proportional rules, so the window scales as one picture.
#include "gui/PlumoraProcessorEditor.h"

#include "plugin/PlumoraProcessor.h"

namespace
{
enum ChannelKnobIndex
{
    matchKnob,
    deNoiserKnob,
    targetKnob,
    riderKnob,
    deEsserKnob,
    outputKnob
};

constexpr float panelCorner = 25.0f;
constexpr float inputFrameCorner = 20.0f;
constexpr float proEqFrameCorner = 4.0f;

// Logo picture's width : height (1000 : 213).
constexpr double logoAspect = 4.69484;
} // namespace

void PlumoraProcessorEditor::resized()
{
    const int W = getWidth(), H = getHeight();
    const bool P = proEqVisible;
    const int S = P ? (int) (0.55 * H) : H;
    const double U = (double) (W / 8) * 0.8; // the width is divided by 8 in integers first
    const int Ui = (int) U;
    const int U2 = (int) (2.0 * U);
    const double A = 0.37 * U;
    const int Ai = (int) A;
    const double G = (W - 8.0 * U) / 9.0;
    const int T = (int) (0.233 * S);
    const int Bw = (int) (0.08 * W), Bh = (int) (0.5 * Bw);
    const int Ah = (int) (1.2 * Ai);

    processor.savedEditorSize = { W, juce::roundToInt ((float) W * 350.0f / 900.0f) };
    look.labelFontHeight = 0.013f * (float) W;

    backgroundFill =
        juce::FillType (juce::ColourGradient (juce::Colour (0xffeda6a2), (float) (0.25 * W), (float) (0.06 * S),
                                              juce::Colour (0xff9e4446), (float) (0.85 * W), (float) (0.99 * S), true));
    panelFill =
        juce::FillType (juce::ColourGradient (juce::Colour (0xffa5b4bc), (float) (0.3 * W), (float) (0.15 * S),
                                              juce::Colour (0xff191a1a), (float) (0.75 * W), (float) (1.1 * S), true));

    autoButton.setBounds ((int) (0.375 * W), (int) (0.08 * T - 0.1 * Ai), (int) (0.25 * W), Ah);
    onSwitch.setBounds ((int) (0.92 * W), (int) (0.08 * T), Ai, Ai);

    auto& deEsser = channelKnobs[deEsserKnob].slider;
    auto& target = channelKnobs[targetKnob].slider;
    auto& rider = channelKnobs[riderKnob].slider;
    auto& match = channelKnobs[matchKnob].slider;
    auto& deNoiser = channelKnobs[deNoiserKnob].slider;
    auto& output = channelKnobs[outputKnob].slider;

    deEsser.setBounds ((int) (2.6 * G), T, Ui, Ui);
    // The attached label has just moved with its knob; the rows below hang from its top edge.
    const int Lt = channelKnobs[deEsserKnob].label.getY();
    target.setBounds ((int) (deEsser.getRight() + 0.5 * G), (int) (Lt + 0.6 * U), U2, U2);
    inputFrame.setBounds ((int) (target.getRight() + 0.5 * G), (int) (Lt + 0.43 * U), (int) (2.0 * U + 2.0 * G), U2);
    rider.setBounds ((int) (inputFrame.getRight() + 0.5 * G), (int) (Lt + 0.6 * U), U2, U2);
    match.setBounds ((int) (rider.getRight() + 0.5 * G), deEsser.getY(), Ui, Ui);
    deNoiser.setBounds (deEsser.getX(), (int) (deEsser.getBottom() + 2.0 * G), Ui, Ui);
    output.setBounds (match.getX(), (int) (match.getBottom() + 2.0 * G), Ui, Ui);

    levelDisplay.setBounds (inputFrame.getLocalBounds());
    learnCloud.setBounds (inputFrame.getLocalBounds());
    learnDimmer.setBounds (getLocalBounds());
    rebuildDimmerMask();

    // The labels grow a little slower than the window, so on wide windows the
    // rule would push the button past the bottom edge: it stops there.
    proEqButton.setBounds ((int) (inputFrame.getX() + 0.5 * U),
                           juce::jmin ((int) (inputFrame.getBottom() + 1.71 * G - 2.0), H - Ah),
                           (int) (inputFrame.getWidth() - U), Ah);

    // A row of five, centred on the window, 1.1 button widths apart, above the knob labels.
    for (int i = 0; i < (int) voiceButtons.size(); ++i)
        voiceButtons[(size_t) i].setBounds ((int) ((i - 2) * 1.1 * Bw + 0.5 * W - 0.5 * Bw), (int) (Lt - 0.1 * U), Bw,
                                            Bh);

    for (auto* knob : { &deEsser, &deNoiser, &match, &output })
        knob->setTextBoxStyle (juce::Slider::TextBoxBelow, true, (int) (0.7 * U), (int) (0.2 * U));
    for (auto* knob : { &target, &rider })
        knob->setTextBoxStyle (juce::Slider::TextBoxBelow, true, (int) (0.85 * U), (int) (0.4 * U));

    if (! P)
    {
        for (juce::Component* c : std::initializer_list<juce::Component*>{ &proEqFrame, &gainKnob, &freqKnob, &qKnob,
                                                                           &bandSwitch, &matchEqLabel })
            c->setVisible (false);
        return;
    }

    layoutProEqPanel (U, G, A);
}

void PlumoraProcessorEditor::layoutProEqPanel (double U, double G, double A)
{
    const int W = getWidth(), H = getHeight();
    const int Py = (int) (1.5 * G + proEqButton.getBottom());
    const double Q1 = 0.75 * U;
    const int K = (int) (2.4 * Q1); // width of the side column

    proEqFrame.setBounds ((int) (2.7 * G), Py, (int) (W - 4.0 * G) - K, (int) ((H - Py) - 2.0 * G));
    // A resized XY pad re-announces its band parameters. Their first announcement
    // reaches the processor even unchanged, and the band set must not take them
    // back: after a learn it holds frequencies the parameters may not, and base
    // gains the parameters hold only scaled by MATCH (nothing of them at 0 %).
    processor.ignoreEqParameterChanges.exchange (true);
    for (juce::Component* c : std::initializer_list<juce::Component*>{ &eqAnalyser, &frequencyCurve, &xyPad })
        c->setBounds (proEqFrame.getLocalBounds());
    processor.ignoreEqParameterChanges.exchange (false);
    proEqFrame.setVisible (true);

    const int Cx = (int) (K / 2 + proEqFrame.getRight() + 0.2 * G);
    const int E = (int) (0.9 * A);
    const int q = (int) (0.2 * Q1);

    matchEqLabel.setBounds (Cx - (int) (0.5 * Q1), proEqFrame.getY(), (int) Q1, E);
    const int belowLabel = matchEqLabel.getBottom();
    gainKnob.setBounds (Cx - (int) (1.2 * Q1), belowLabel + q, (int) Q1, (int) Q1);
    qKnob.setBounds (Cx + q, gainKnob.getY(), gainKnob.getWidth(), gainKnob.getHeight());
    freqKnob.setBounds (Cx - (int) (0.5 * U), (int) (0.95 * U) + belowLabel, (int) U, (int) U);
    bandSwitch.setBounds (Cx - (int) (0.5 * E), (int) (0.1 * Q1) + gainKnob.getY(), E, E);
    matchEqLabel.setTopLeftPosition (matchEqLabel.getX(), matchEqLabel.getY() - (int) (1.2 * E));

    gainKnob.setTextBoxStyle (juce::Slider::TextBoxBelow, true, (int) (0.5 * U), q);
    freqKnob.setTextBoxStyle (juce::Slider::TextBoxBelow, true, (int) (0.8 * U), (int) (0.28 * Q1));
    qKnob.setTextBoxStyle (juce::Slider::TextBoxBelow, true, (int) (0.5 * U), q);

    for (juce::Component* c :
         std::initializer_list<juce::Component*>{ &gainKnob, &freqKnob, &qKnob, &bandSwitch, &matchEqLabel })
        c->setVisible (true);
}

// The dimmer darkens everything but two holes: the input frame and a pill inside
// the AUTO button, which shows the learn's progress.
void PlumoraProcessorEditor::rebuildDimmerMask()
{
    auto& mask = learnDimmer.mask;
    mask.clear();
    mask.setUsingNonZeroWinding (false);
    mask.addRectangle (0.0f, 0.0f, (float) learnDimmer.getWidth(), (float) learnDimmer.getHeight());
    mask.addRoundedRectangle (inputFrame.getBounds().toFloat(), inputFrameCorner);

    const auto a = autoButton.getBounds().toFloat();
    const float h = a.getHeight();
    const float pillHeight = juce::jmax (0.0f, 0.75f * h);
    mask.addRoundedRectangle (a.getX() + 0.1f * h, a.getY() + 0.125f * h, juce::jmax (0.0f, a.getWidth() - 0.2f * h),
                              pillHeight, 0.5f * pillHeight);
    learnDimmer.repaint();
}

//==============================================================================
void PlumoraProcessorEditor::paint (juce::Graphics& g)
{
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

    g.setFillType (backgroundFill);
    g.fillAll();

    const auto& deEsser = channelKnobs[deEsserKnob].slider;
    const auto& deEsserLabel = channelKnobs[deEsserKnob].label;
    const auto& output = channelKnobs[outputKnob].slider;
    const float s = (float) (int) (0.174 * deEsser.getX());
    const auto Lx = (float) deEsserLabel.getX(), Ly = (float) deEsserLabel.getY();
    const auto Or = (float) output.getRight(), Ob = (float) output.getBottom();
    const auto Pb = (float) proEqButton.getBottom();

    // The main panel reaches from the DeESSER label to the OUTPUT knob; the PRO EQ
    // panel below it has the same size and starts under the PRO EQ button.
    const juce::Rectangle<float> panel (Lx - 3.0f * s, Ly - 2.0f * s, Or - Lx + 6.0f * s, Ob - Ly + 3.0f * s);
    const int numPanels = proEqVisible ? 2 : 1;
    const std::array<juce::Rectangle<float>, 2> panels{ panel, panel.withY (Pb) };
    const auto textured = [] (juce::Rectangle<float> r)
    { return juce::Rectangle<float> (r.getX() + 3.0f, r.getY() + 3.0f, r.getWidth() - 3.0f, r.getHeight() - 3.0f); };

    g.setFillType (panelFill);
    for (int i = 0; i < numPanels; ++i)
        g.fillRoundedRectangle (panels[(size_t) i], panelCorner);

    g.setTiledImageFill (backgroundTexture, 0, 0, 0.5f);
    for (int i = 0; i < numPanels; ++i)
        g.fillRoundedRectangle (textured (panels[(size_t) i]), panelCorner);

    g.setColour (juce::Colour (0xff282929));
    for (int i = 0; i < numPanels; ++i)
        g.drawRoundedRectangle (textured (panels[(size_t) i]), panelCorner, 3.0f);

    g.setColour (juce::Colour (0xff191a1a));
    for (int i = 0; i < numPanels; ++i)
        g.drawRoundedRectangle (panels[(size_t) i].translated (1.0f, 1.0f), panelCorner, 2.0f);

    drawFrameSurround (g, inputFrame.getBounds(), inputFrameCorner);

    g.drawImage (logo, (int) (4.0f * s), (int) (0.11 * deEsser.getY()), (int) (logoAspect * onSwitch.getHeight()),
                 onSwitch.getHeight(), 0, 0, logo.getWidth(), logo.getHeight());

    if (proEqVisible)
        drawFrameSurround (g, proEqFrame.getBounds(), proEqFrameCorner);
}

void PlumoraProcessorEditor::drawFrameSurround (juce::Graphics& g, juce::Rectangle<int> bounds, float corner)
{
    const auto r = bounds.toFloat();
    g.setColour (juce::Colour (0xff191a1a));
    g.drawRoundedRectangle (r.translated (-2.0f, -1.0f), corner, 5.0f);
    g.setColour (juce::Colour (0xff282929));
    g.drawRoundedRectangle (r.translated (1.0f, 2.0f), corner, 5.0f);
    g.setColour (juce::Colour (0xff646565));
    g.fillRoundedRectangle (r.withSize (r.getWidth() + 1.0f, r.getHeight() + 1.0f), corner);
}
