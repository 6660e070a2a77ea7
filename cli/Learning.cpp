#include "Learning.h"

#include "Interrupt.h"
#include "analysis/ReferenceLoader.h"
#include "plugin/Parameters.h"
#include "plugin/PlumoraProcessor.h"

namespace cli
{
namespace
{
constexpr int jobTimeoutMs = 300000;
} // namespace

int profileIndexForName (const juce::String& name)
{
    for (int i = 0; i < 4; ++i)
        if (name.equalsIgnoreCase (plumora::voiceProfileCaptions[(size_t) i]))
            return i;
    return -1;
}

bool loadReferenceFile (PlumoraProcessor& p, const juce::File& file, Error& error)
{
    // The job itself stays silent about failures; check what it will refuse first.
    juce::String whyNot;
    if (reference::openReference (file, whyNot) == nullptr)
    {
        error.message = "cannot read reference " + file.getFullPathName() + ": " + whyNot;
        return false;
    }

    p.loadCustomReference (file);
    if (! p.waitForJobs (jobTimeoutMs))
    {
        error.message = "the reference job did not finish";
        return false;
    }

    if ((int) p.apvts.getRawParameterValue (plumora::ids::voiceProfile)->load() != 4)
    {
        error.message = "cannot use reference " + file.getFullPathName() + ": no audible signal in it";
        return false;
    }
    return true;
}

bool learnFromFile (PlumoraProcessor& p, const juce::File& in, int blockSize, LearnReport& report, Error& error,
                    const std::function<void (double)>& progress)
{
    auto reader = openAudioFile (in, error);
    if (reader == nullptr)
        return false;

    const int channels = (int) reader->numChannels;
    const double fs = reader->sampleRate;

    plumora::setParameter (p.apvts, plumora::ids::autoLearn, 1.0f); // a learn starts with the first block

    auto& analyzer = p.analyzer;
    report.requiredSeconds = analyzer.requiredVoicedSeconds.load();

    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer midi;
    juce::int64 pos = 0;
    const juce::int64 length = reader->lengthInSamples;
    double queuedAt = 0.0;

    while (pos < length)
    {
        if (interrupted())
        {
            error.message = "interrupted";
            error.cancelled = true;
            plumora::setParameter (p.apvts, plumora::ids::autoLearn, 0.0f);
            return false;
        }

        const int n = (int) std::min ((juce::int64) blockSize, length - pos);
        block.setSize (channels, n, false, false, true);
        if (! reader->read (&block, 0, n, pos, true, channels > 1))
        {
            error.message = "read error in " + in.getFullPathName();
            return false;
        }
        p.processBlock (block, midi);
        pos += n;
        if (progress)
            progress (juce::jlimit (0.0, 1.0, (double) analyzer.voicedSeconds.load() / report.requiredSeconds));

        if (analyzer.getState() == AnalysisState::analysing)
        {
            queuedAt = juce::Time::getMillisecondCounterHiRes();
            break;
        }
    }

    report.fileSecondsUsed = (double) pos / fs;
    report.voicedSeconds = analyzer.voicedSeconds.load();

    if (analyzer.getState() != AnalysisState::analysing)
    {
        char seconds[32];
        std::snprintf (seconds, sizeof (seconds), "%.1f", report.voicedSeconds);
        error.message = "only " + juce::String (seconds) + " s of voice found in " + in.getFileName()
                        + "; a learn needs " + juce::String ((int) report.requiredSeconds) + " s";
        plumora::setParameter (p.apvts, plumora::ids::autoLearn, 0.0f);
        return false;
    }

    // The learn job runs on the processor's pool; blocks are not needed meanwhile.
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) jobTimeoutMs;
    while (analyzer.getState() != AnalysisState::learned)
    {
        if (juce::Time::getMillisecondCounter() > deadline)
        {
            error.message = "the learn job did not finish";
            return false;
        }
        if (interrupted())
        {
            error.message = "interrupted";
            error.cancelled = true;
            return false;
        }
        juce::Thread::sleep (1);
    }
    report.jobSeconds = (juce::Time::getMillisecondCounterHiRes() - queuedAt) / 1000.0;
    p.waitForJobs (jobTimeoutMs); // a profile change queued meanwhile
    report.learned = true;
    return true;
}

bool selectTarget (PlumoraProcessor& processor, const juce::String& profile, Error& error)
{
    if (profile.isEmpty())
        return true;

    const int index = profileIndexForName (profile);
    if (index >= 0)
    {
        plumora::setParameter (processor.apvts, plumora::ids::voiceProfile, (float) index);
        return true;
    }
    return loadReferenceFile (processor, juce::File::getCurrentWorkingDirectory().getChildFile (profile), error);
}

// The target is chosen after the processor has been prepared, so a reference job is not discarded.
bool learnVoice (PlumoraProcessor& processor, const juce::File& in, const juce::String& profile, int blockSize,
                 LearnReport& report, Error& error, const std::function<void (double)>& progress)
{
    auto reader = openAudioFile (in, error);
    if (reader == nullptr)
        return false;
    if (! prepareForFile (processor, (int) reader->numChannels, reader->sampleRate, blockSize, error))
        return false;
    reader.reset();

    if (! selectTarget (processor, profile, error))
        return false;
    processor.waitForJobs (60000);

    return learnFromFile (processor, in, blockSize, report, error, progress);
}
} // namespace cli
