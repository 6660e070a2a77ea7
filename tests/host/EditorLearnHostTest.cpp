// A whole learn inside the built VST3, as a user does it in a host: the
// plug-in's window is open on an X display, AUTO is clicked with the mouse
// (a pointer event synthesised through the XTest extension), the example voice
// plays until the learn ends, and the window's own tick applies the result.
// The learned values are compared with the command line's analysis of the same
// file, which runs the same processor without any window.
#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cmath>

namespace
{
constexpr int blockSize = 512;

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* p : plugin.getParameters())
        if (p->getName (64) == name)
            return p;
    return nullptr;
}

// The processor's parameters as a host sees them: normalised values mapped back to their units.
float hostValue (juce::AudioPluginInstance& plugin, const juce::String& name, float lo, float hi)
{
    auto* p = findParameter (plugin, name);
    return p != nullptr ? lo + (hi - lo) * p->getValue() : std::nanf ("");
}

float hostFrequency (juce::AudioPluginInstance& plugin, int band)
{
    auto* p = findParameter (plugin, "EQ" + juce::String (band) + " Freq");
    return p != nullptr ? juce::jmin (20000.0f, 20.0f * std::pow (2.0f, 10.0f * p->getValue())) : std::nanf ("");
}

void pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

// A left click at a point of the screen, as a user's mouse makes it.
bool clickOnScreen (juce::Point<int> at)
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;
    int eventBase, errorBase, major, minor;
    const bool ok = XTestQueryExtension (display, &eventBase, &errorBase, &major, &minor);
    if (ok)
    {
        XTestFakeMotionEvent (display, -1, at.x, at.y, CurrentTime);
        XSync (display, False);
        pump (100);
        XTestFakeButtonEvent (display, 1, True, CurrentTime);
        XSync (display, False);
        pump (60);
        XTestFakeButtonEvent (display, 1, False, CurrentTime);
        XSync (display, False);
    }
    XCloseDisplay (display);
    return ok;
}

juce::var analyseWithTheCommandLine (const juce::File& voice)
{
    juce::ChildProcess cli;
    if (! cli.start (juce::StringArray{ PLUMORA_CLI_PATH, "analyze", voice.getFullPathName(), "--json" }))
        return {};
    const auto text = cli.readAllProcessOutput();
    cli.waitForProcessToFinish (120000);
    return juce::JSON::parse (text);
}
} // namespace

TEST (HostEditor, WholeLearnStartedByClickingAutoInTheVst3Window)
{
    if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";

    // As an application built on the framework does: X errors (a display without
    // a window manager lacks some atoms) are not fatal.
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });

    const auto voiceFile = juce::File (PLUMORA_SOURCE_DIR).getChildFile ("examples/voice.flac");
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (voiceFile));
    ASSERT_NE (reader, nullptr);
    juce::AudioBuffer<float> voice (1, (int) reader->lengthInSamples);
    reader->read (&voice, 0, voice.getNumSamples(), 0, true, false);
    const double fs = reader->sampleRate;

    juce::VST3PluginFormat format;
    const auto bundle = juce::File (PLUMORA_VST3_BINARY_DIR).getParentDirectory().getParentDirectory();
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());
    ASSERT_FALSE (found.isEmpty());
    juce::String error;
    auto plugin = format.createInstanceFromDescription (*found[0], fs, blockSize, error);
    ASSERT_NE (plugin, nullptr) << error;

    // Mono in and out, as the command line runs a mono file.
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (juce::AudioChannelSet::mono());
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    ASSERT_TRUE (plugin->setBusesLayout (mono));
    plugin->setRateAndBufferSizeDetails (fs, blockSize);
    plugin->prepareToPlay (fs, blockSize);

    std::unique_ptr<juce::AudioProcessorEditor> window (plugin->createEditorIfNeeded());
    ASSERT_NE (window, nullptr);
    window->setTopLeftPosition (0, 0);
    window->addToDesktop (0);
    window->setVisible (true);
    pump (1500); // the plug-in's window maps and paints
    ASSERT_EQ (window->getWidth(), 900);
    ASSERT_EQ (window->getHeight(), 350);

    auto* autoParameter = findParameter (*plugin, "AUTO");
    ASSERT_NE (autoParameter, nullptr);
    ASSERT_EQ (autoParameter->getValue(), 0.0f);

    // The AUTO button: (337, 3, 225, 39) in the 900 x 350 window.
    const auto autoCentre = window->getScreenPosition() + juce::Point<int> (337 + 112, 3 + 19);
    ASSERT_TRUE (clickOnScreen (autoCentre));
    for (int waited = 0; waited < 3000 && autoParameter->getValue() < 0.5f; waited += 20)
        pump (20);
    ASSERT_EQ (autoParameter->getValue(), 1.0f) << "the click did not reach the AUTO button";

    // Play the voice, a block at a time, the host's message loop running in between.
    juce::AudioBuffer<float> block (1, blockSize);
    juce::MidiBuffer midi;
    bool applied = false;
    const auto deadline = juce::Time::getMillisecondCounter() + 120000;
    for (int pos = 0; ! applied && juce::Time::getMillisecondCounter() < deadline; pos += blockSize)
    {
        block.clear();
        if (pos + blockSize <= voice.getNumSamples())
            block.copyFrom (0, 0, voice, 0, pos, blockSize);
        plugin->processBlock (block, midi);
        if ((pos / blockSize) % 16 == 0)
            pump (1);
        applied = autoParameter->getValue() < 0.5f;
        if (pos > voice.getNumSamples())
            pump (20); // the voice is over: wait for the learn job and the window's tick
    }
    ASSERT_TRUE (applied) << "the learn was not applied";
    pump (300);

    const auto expected = analyseWithTheCommandLine (voiceFile);
    ASSERT_TRUE (expected.isObject());

    EXPECT_NEAR (hostValue (*plugin, "MATCH", 0, 100), 100.0f, 1e-3f);
    EXPECT_NEAR (hostValue (*plugin, "RIDER", 0, 100), 50.0f, 1e-3f);
    EXPECT_NEAR (hostValue (*plugin, "TARGET", -20, -3), (float) expected["targetSuggestion"], 0.051f);
    EXPECT_NEAR (hostValue (*plugin, "DeESSER", 0, 100), std::round ((float) expected["deEsserSuggestion"]), 0.51f);
    EXPECT_NEAR (hostValue (*plugin, "DeNOISER", 0, 100), (float) expected["deNoiserSuggestion"], 0.051f);

    const auto* bands = expected["bands"].getArray();
    ASSERT_NE (bands, nullptr);
    ASSERT_EQ (bands->size(), 10);
    for (int n = 1; n <= 10; ++n)
    {
        const auto& band = bands->getReference (n - 1);
        const auto gain = (float) band["gainDb"], hz = (float) band["freqHz"];
        EXPECT_NEAR (hostValue (*plugin, "EQ" + juce::String (n) + " Gain", -24, 24), gain, 0.006f) << n;
        EXPECT_NEAR (hostFrequency (*plugin, n), hz, 1e-3f * hz) << n;
    }

    window.reset();
    plugin->releaseResources();
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
