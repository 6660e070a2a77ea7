/*
 * Plays a voice recording through a PlumoraProcessor and pictures its editor at several stages,
 * saving PNG files and a layout.json with the component bounds for each picture. runSnapshot
 * parses the options, loads the recording as mono and hands it to a SnapshotSession, whose run()
 * blocks in the JUCE message loop, so a message manager must exist. From there a 10 ms timer walks
 * through a chain of phases: a tick feeds audio or waits for a condition, then takes a picture or
 * triggers a click and enters the next phase. The first error ends the loop, and layout.json is
 * then not written.
 */
#include "SnapshotCommand.h"

#include "OfflineRenderer.h"
#include "gui/XYPad.h"
#include "plugin/PlumoraProcessor.h"

#include <cmath>
#include <functional>

namespace cli
{
namespace
{
constexpr int exitOk = 0;
constexpr int exitFailure = 1;
// For bad arguments, found before any directory or file is touched; later problems give
// exitFailure.
constexpr int exitUsage = 2;

constexpr int blockSize = 512;
// Five minutes for all phases together, counted from the start of run().
constexpr double giveUpAfterMs = 300000.0;

// The root's own flag is not consulted, so an editor that was never put on screen can still report
// its children as visible; juce::Component::isShowing() would need a window.
bool visibleWithin (const juce::Component& c, const juce::Component& root)
{
    for (auto* p = &c; p != nullptr && p != &root; p = p->getParentComponent())
        if (! p->isVisible())
            return false;
    return true;
}

juce::var boundsToVar (juce::Rectangle<int> r, bool visible)
{
    // The returned var holds the object by reference count, so nothing here deletes it.
    auto* o = new juce::DynamicObject();
    o->setProperty ("x", r.getX());
    o->setProperty ("y", r.getY());
    o->setProperty ("width", r.getWidth());
    o->setProperty ("height", r.getHeight());
    o->setProperty ("visible", visible);
    return juce::var (o);
}

// Depth-first search below the root, which is not tested itself. A component with the right ID but
// another type does not end the search: its children are looked through next. Gives nullptr when
// nothing fits.
template <typename T> T* findById (juce::Component& root, const juce::String& id)
{
    for (auto* child : root.getChildren())
    {
        if (child->getComponentID() == id)
            if (auto* found = dynamic_cast<T*> (child))
                return found;
        if (auto* found = findById<T> (*child, id))
            return found;
    }
    return nullptr;
}

// Drives the processor and its editor from the message loop: audio is fed in
// real time where the displays must move, and as fast as possible where only
// the learn's progress matters.
class SnapshotSession : private juce::Timer
{
public:
    SnapshotSession (const juce::File& dir, juce::AudioBuffer<float> voiceIn, double rate)
        : outDir (dir), voice (std::move (voiceIn)), sampleRate (rate)
    {
        // Layout, rate and block size are set before prepareToPlay, and the editor is created
        // last, on a prepared processor. The stereo layout matches the two channels of `block`.
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::stereo());
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
        processor.setBusesLayout (layout);
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
        block.setSize (2, blockSize);

        editor.reset (processor.createEditor());
    }

    ~SnapshotSession() override
    {
        // The timer stops first so that no tick meets a missing editor; the editor goes before the
        // processor it refers to.
        stopTimer();
        editor.reset();
        processor.releaseResources();
    }

    // Runs the whole sequence; false with `error` set when something failed.
    bool run()
    {
        startedMs = juce::Time::getMillisecondCounterHiRes();
        enterPhase (Phase::warmUp);
        startTimer (10);
        // Blocks until finish() asks the loop to stop; the phases run inside this call, from
        // timerCallback.
        juce::MessageManager::getInstance()->runDispatchLoop();
        stopTimer();

        if (error.isEmpty())
        {
            auto* root = new juce::DynamicObject();
            root->setProperty ("pictures", pictures);
            const auto file = outDir.getChildFile ("layout.json");
            if (! file.replaceWithText (juce::JSON::toString (juce::var (root)) + "\n"))
                error = "cannot write " + file.getFullPathName();
            else
                written.add (file);
        }
        return error.isEmpty();
    }

    juce::String error;
    juce::Array<juce::File> written;

private:
    // Entered in this order, with towardsForty also re-entering itself. The links are made in
    // timerCallback, so a new phase needs an entry here and a predecessor there that enters it.
    enum class Phase
    {
        warmUp,
        smallest,
        largest,
        towardsForty,
        finishLearn,
        applyLearn,
        openProEq,
        proEq
    };

    // Clock and sample count restart together because feedRealTime compares them; resetting only
    // one would cause a burst of audio or a pause.
    void enterPhase (Phase p)
    {
        phase = p;
        phaseStartMs = juce::Time::getMillisecondCounterHiRes();
        phaseFed = 0;
    }

    double phaseSeconds() const { return (juce::Time::getMillisecondCounterHiRes() - phaseStartMs) / 1000.0; }

    // Copies the next 512 samples of the mono voice to both channels and wraps at its end: with
    // 1000 samples and position 512, i = 488 reads sample 0 again. The block is refilled each time
    // because processBlock writes its output into it.
    void feedBlock()
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                block.setSample (c, i, voice.getSample (0, (int) ((position + i) % voice.getNumSamples())));
        position += blockSize;
        phaseFed += blockSize;
        juce::MidiBuffer midi;
        processor.processBlock (block, midi);
    }

    // Feeds audio at the pace of the wall clock since the phase began.
    void feedRealTime()
    {
        // Whole blocks only, never ahead of the clock: at 48 kHz, 10 ms make 480 samples due and
        // nothing is fed, 20 ms make 960 due and one block goes in.
        const auto due = (juce::int64) (phaseSeconds() * sampleRate);
        while (phaseFed + blockSize <= due)
            feedBlock();
    }

    // Rounds down to whole blocks: one second at 48 kHz is 48000 / 512 = 93 blocks, or 47616
    // samples.
    void feedFast (double seconds)
    {
        for (int i = 0; i < (int) (seconds * sampleRate) / blockSize; ++i)
            feedBlock();
    }

    // Fraction of the required voiced seconds reached, so 3 of 10 gives 0.3. It comes from the
    // analyzer, not from the amount of audio fed.
    float learnProgress() const
    {
        return processor.analyzer.voicedSeconds.load() / processor.analyzer.requiredVoicedSeconds.load();
    }

    juce::Button* button (const char* id) { return findById<juce::Button> (*editor, id); }

    // Returns to its caller, so the rest of the current tick still runs, but with the timer
    // stopped no further tick follows. The non-empty error makes run() return false.
    void fail (const juce::String& message)
    {
        error = message;
        finish();
    }

    void finish()
    {
        stopTimer();
        juce::MessageManager::getInstance()->stopDispatchLoop();
    }

    void snapshot (const juce::String& name)
    {
        // At scale 1 a pixel of the image is a unit of the editor's coordinates, so the bounds
        // from describeLayout below can be applied to the picture directly.
        const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        const auto file = outDir.getChildFile (name);
        // A juce::FileOutputStream appends to an existing file, so without this a second run would
        // add its PNG behind the old one.
        file.deleteFile();
        juce::FileOutputStream stream (file);
        juce::PNGImageFormat png;
        if (! stream.openedOk() || ! png.writeImageToStream (image, stream))
        {
            fail ("cannot write " + file.getFullPathName());
            return;
        }
        written.add (file);

        auto* picture = new juce::DynamicObject();
        picture->setProperty ("file", name);
        picture->setProperty ("width", editor->getWidth());
        picture->setProperty ("height", editor->getHeight());
        picture->setProperty ("components", describeLayout (*editor));
        pictures.add (juce::var (picture));
    }

    // Presses and releases the dot of the band the learn moved most, then moves
    // the mouse off it, so the band shows as selected.
    void selectStrongestBand()
    {
        auto* pad = findById<XYPad> (*editor, "XY pad");
        if (pad == nullptr || pad->getNumHandles() == 0)
            return;

        // Distance from the middle of the normalised 0..1 range, so cut and boost count alike: 0.2
        // (0.3 away) beats 0.7 (0.2 away). On a tie the lower index stays.
        int strongest = 0;
        for (int i = 1; i < pad->getNumHandles(); ++i)
            if (std::abs (pad->getHandle (i).gainParameter->getValue() - 0.5f) >
                std::abs (pad->getHandle (strongest).gainParameter->getValue() - 0.5f))
                strongest = i;

        const auto at = pad->getHandle (strongest).position;
        // The events go straight to the pad's own handlers, so positions are in the pad's
        // coordinates and the real mouse is not involved.
        const auto event = [pad] (juce::Point<float> p)
        {
            const auto now = juce::Time::getCurrentTime();
            return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, juce::ModifierKeys(),
                                     juce::MouseInputSource::defaultPressure,
                                     juce::MouseInputSource::defaultOrientation,
                                     juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                     juce::MouseInputSource::defaultTiltY, pad, pad, now, p, now, 1, false);
        };
        pad->mouseDown (event (at));
        pad->mouseUp (event (at));
        pad->mouseMove (event (at + juce::Point<float> (30.0f, 30.0f)));
    }

    void timerCallback() override
    {
        // Checked on each tick before the phases, since several of them wait for a state with no
        // time limit of their own.
        if (juce::Time::getMillisecondCounterHiRes() - startedMs > giveUpAfterMs)
        {
            fail ("the learn did not finish in time");
            return;
        }

        switch (phase)
        {
        case Phase::warmUp: // the level display fills its four-second history
            feedRealTime();
            if (phaseSeconds() >= 4.6)
            {
                // Nothing sets the size before this picture, so the name relies on the editor
                // opening at 900 by 350.
                snapshot ("editor-900x350.png");
                editor->setSize (450, 175);
                enterPhase (Phase::smallest);
            }
            break;

        case Phase::smallest:
            feedRealTime();
            // The resize came at the end of the previous phase; these 0.6 s give the editor time
            // to redraw at the new size while audio keeps running.
            if (phaseSeconds() >= 0.6)
            {
                snapshot ("editor-450x175.png");
                editor->setSize (1800, 700);
                enterPhase (Phase::largest);
            }
            break;

        case Phase::largest:
            feedRealTime();
            if (phaseSeconds() >= 0.6)
            {
                snapshot ("editor-1800x700.png");
                editor->setSize (900, 350);
                // triggerClick posts the click as a message, so it takes effect only after this
                // tick has returned to the loop.
                if (auto* autoButton = button ("AUTO button"))
                    autoButton->triggerClick();
                enterPhase (Phase::towardsForty);
            }
            break;

        case Phase::towardsForty: // most of the way quickly, the last stretch in real time
            if (learnProgress() < 0.3f)
            {
                feedFast (1.0);
                // Restarts clock and count after the fast feed. Otherwise phaseFed would be far
                // ahead of the clock, and feedRealTime would stay silent until the clock caught
                // up.
                enterPhase (Phase::towardsForty);
            }
            else
            {
                feedRealTime();
                const auto caption = button ("AUTO button")->getButtonText();
                // Progress may jump past a caption between two ticks, so two are accepted, and
                // 0.43 ends the wait if neither was seen.
                if (caption == "40%" || caption == "41%" || learnProgress() >= 0.43f)
                {
                    snapshot ("editor-learning.png");
                    enterPhase (Phase::finishLearn);
                }
            }
            break;

        case Phase::finishLearn:
            // One second of audio per tick, so the loop can handle other messages in between. In
            // any state but these two the tick does nothing and the next one looks again.
            if (processor.analyzer.getState() == AnalysisState::learning)
                feedFast (1.0);
            else if (processor.analyzer.getState() == AnalysisState::learned)
                enterPhase (Phase::applyLearn);
            break;

        case Phase::applyLearn: // the editor's own tick applies the learn and switches AUTO off
            if (processor.apvts.getRawParameterValue ("AUTO")->load() < 0.5f)
            {
                button ("PRO EQ button")->triggerClick();
                enterPhase (Phase::openProEq);
            }
            break;

        case Phase::openProEq:
            feedRealTime();
            // The click is handled after the tick that triggered it, so the height is polled: the
            // band is selected only once the editor has grown from 350 to 630.
            if (editor->getHeight() == 630)
            {
                selectStrongestBand();
                enterPhase (Phase::proEq);
            }
            break;

        case Phase::proEq: // the EQ analyser averages a few seconds of output
            feedRealTime();
            if (phaseSeconds() >= 3.0)
            {
                snapshot ("editor-pro-eq.png");
                finish();
            }
            break;
        }
    }

    juce::File outDir;
    juce::AudioBuffer<float> voice;
    double sampleRate;

    PlumoraProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::AudioBuffer<float> block;
    // Place in the repeated recording. It runs on across phases, while phaseFed starts at zero in
    // each.
    juce::int64 position = 0;

    Phase phase = Phase::warmUp;
    double startedMs = 0.0, phaseStartMs = 0.0;
    juce::int64 phaseFed = 0;
    juce::Array<juce::var> pictures;
};
} // namespace

juce::String snapshotUsage()
{
    return "  plumora snapshot --out DIR [--voice FILE]\n";
}

juce::var describeLayout (juce::Component& editor)
{
    auto* components = new juce::DynamicObject();
    // A std::function because the lambda calls itself. Children without an ID are visited too, so
    // named components inside unnamed containers are found. If two share an ID, the one visited
    // later replaces the other's entry.
    std::function<void (juce::Component&)> visit = [&] (juce::Component& parent)
    {
        for (auto* child : parent.getChildren())
        {
            const auto id = child->getComponentID();
            if (id.isNotEmpty())
            {
                const auto bounds = editor.getLocalArea (child, child->getLocalBounds());
                components->setProperty (id, boundsToVar (bounds, visibleWithin (*child, editor)));

                // The label is filed under its slider's ID: "GAIN" gives "GAIN value box".
                if (dynamic_cast<juce::Slider*> (child) != nullptr)
                    for (auto* part : child->getChildren())
                        if (dynamic_cast<juce::Label*> (part) != nullptr)
                            components->setProperty (id + " value box",
                                                     boundsToVar (editor.getLocalArea (part, part->getLocalBounds()),
                                                                  visibleWithin (*part, editor)));
            }
            visit (*child);
        }
    };
    visit (editor);
    return juce::var (components);
}

int runSnapshot (const juce::StringArray& args, std::ostream& out, std::ostream& err)
{
    juce::String outPath, voicePath = "examples/voice.flac";
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        if (a == "--out" || a == "--voice")
        {
            // The value is taken as it stands, even if it looks like an option, and a repeated
            // option overrides the earlier one: --out a --out b writes to b.
            if (i + 1 >= args.size())
            {
                err << "plumora: " << a << " needs a value\n";
                return exitUsage;
            }
            (a == "--out" ? outPath : voicePath) = args[++i];
        }
        else
        {
            err << "plumora: unknown snapshot option \"" << a << "\"\n"
                << "usage:\n"
                << snapshotUsage();
            return exitUsage;
        }
    }
    if (outPath.isEmpty())
    {
        err << "plumora: snapshot needs --out DIR\n"
            << "usage:\n"
            << snapshotUsage();
        return exitUsage;
    }

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    // getChildFile returns an absolute path unchanged, so both options accept relative and
    // absolute paths.
    const auto dir = cwd.getChildFile (outPath);
    if (! dir.isDirectory() && ! dir.createDirectory())
    {
        err << "plumora: cannot create " << dir.getFullPathName() << "\n";
        return exitFailure;
    }

    Error error;
    auto reader = openAudioFile (cwd.getChildFile (voicePath), error);
    if (reader == nullptr)
    {
        err << "plumora: " << error.message << "\n";
        return exitFailure;
    }
    // At most ten minutes are read, 26,460,000 samples at 44.1 kHz, which also keeps the count
    // within an int.
    const auto length = (int) juce::jmin (reader->lengthInSamples, (juce::int64) (600.0 * reader->sampleRate));
    // Also rejects an empty recording, whose zero length would be the divisor in feedBlock's
    // wrap-around.
    if (length < blockSize)
    {
        err << "plumora: " << voicePath << " is too short for a snapshot\n";
        return exitFailure;
    }
    // Mono is enough for a voice; a stereo file is summed.
    juce::AudioBuffer<float> voice (1, length);
    juce::AudioBuffer<float> channels ((int) reader->numChannels, length);
    reader->read (&channels, 0, length, 0, true, true);
    // A new AudioBuffer is not zeroed and addFrom accumulates, so the sum has to start from
    // silence.
    voice.clear();
    // The gain makes the sum an average: samples 0.6 and 0.2 in two channels give 0.4, so the mix
    // cannot exceed the loudest channel.
    for (int c = 0; c < channels.getNumChannels(); ++c)
        voice.addFrom (0, 0, channels, c, 0, length, 1.0f / (float) channels.getNumChannels());

    SnapshotSession session (dir, std::move (voice), reader->sampleRate);
    if (! session.run())
    {
        err << "plumora: " << session.error << "\n";
        return exitFailure;
    }

    // Reached only on success; after a failure, pictures already saved stay on disk but are not
    // listed.
    for (const auto& file : session.written)
        out << "wrote " << file.getFullPathName() << "\n";
    return exitOk;
}
} // namespace cli
