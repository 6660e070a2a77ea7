#include "Commands.h"

#include "AnalysisReport.h"
#include "Learning.h"
#include "OfflineRenderer.h"
#include "SnapshotCommand.h"
#include "plugin/LearnedSettings.h"
#include "plugin/Parameters.h"
#include "plugin/PlumoraProcessor.h"

#include <cmath>
#include <cstdio>

namespace cli
{
namespace
{
constexpr int exitOk = 0;
constexpr int exitFailure = 1;
constexpr int exitUsage = 2;

juce::var number (double v)
{
    return std::isfinite (v) ? juce::var (v) : juce::var();
}

juce::String fixed (double v, int decimals, const char* unit)
{
    if (! std::isfinite (v))
        return juce::String ("-inf ") + unit;

    char buffer[64];
    std::snprintf (buffer, sizeof (buffer), "%.*f %s", decimals, v, unit);
    return buffer;
}

juce::var loudnessToVar (const LoudnessMeter::Result& r)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("integratedLufs", number (r.integratedLufs));
    o->setProperty ("loudnessRangeLu", number (r.loudnessRangeLu));
    o->setProperty ("truePeakDbtp", number (r.truePeakDb));
    o->setProperty ("samplePeakDbfs", number (r.samplePeakDb));
    return juce::var (o);
}

class ProgressBar
{
public:
    ProgressBar (std::ostream& s, bool enabled) : stream (s), active (enabled) {}

    void update (double fraction)
    {
        if (! active)
            return;

        const int percent = juce::jlimit (0, 100, (int) (fraction * 100.0));
        if (percent == lastPercent)
            return;

        lastPercent = percent;
        const int filled = percent * width / 100;
        stream << "\rrendering [" << std::string ((size_t) filled, '#') << std::string ((size_t) (width - filled), ' ')
               << "] " << percent << " %" << std::flush;
    }

    void finish()
    {
        if (active && lastPercent >= 0)
            stream << "\r" << std::string ((size_t) width + 20, ' ') << "\r" << std::flush;
    }

private:
    static constexpr int width = 40;
    std::ostream& stream;
    bool active;
    int lastPercent = -1;
};
// Selects the MATCH target: a built-in profile by name, or a reference file
// through the processor's own reference job.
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

// Learns the voice of IN into the processor. The target is chosen after the
// processor has been prepared, so a reference job is not discarded.
bool learnVoice (PlumoraProcessor& processor, const juce::File& in, const juce::String& profile, int blockSize,
                 LearnReport& report, Error& error)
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

    return learnFromFile (processor, in, blockSize, report, error);
}
} // namespace

juce::String usage()
{
    return "usage:\n"
           "  plumora render IN OUT [--learn [--profile P]] [--set ID=VALUE]... [--block N] [--json]\n"
           "  plumora analyze IN [--profile P] [--json] [--plot FILE.png]\n"
           "  plumora info [--json]\n"
           + snapshotUsage() +
           "P is MAN, WOMAN, TENOR, HIGH or a reference audio file.\n";
}

int run (const juce::StringArray& args, std::ostream& out, std::ostream& err, bool interactive)
{
    if (args.isEmpty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help")
    {
        (args.isEmpty() ? err : out) << usage();
        return args.isEmpty() ? exitUsage : exitOk;
    }

    juce::StringArray rest (args);
    rest.remove (0);

    if (args[0] == "render")
        return runRender (rest, out, err, interactive);
    if (args[0] == "info")
        return runInfo (rest, out, err);
    if (args[0] == "analyze")
        return runAnalyze (rest, out, err);
    if (args[0] == "snapshot")
        return runSnapshot (rest, out, err);

    err << "plumora: unknown command \"" << args[0] << "\"\n" << usage();
    return exitUsage;
}

int runRender (const juce::StringArray& args, std::ostream& out, std::ostream& err, bool interactive)
{
    PlumoraProcessor processor;
    juce::StringArray positional;
    RenderOptions options;
    bool json = false, learnFirst = false;
    juce::String profile;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        if (a == "--json")
        {
            json = true;
        }
        else if (a == "--learn")
        {
            learnFirst = true;
        }
        else if (a == "--profile")
        {
            if (i + 1 >= args.size())
            {
                err << "plumora: --profile needs a value\n";
                return exitUsage;
            }
            profile = args[++i];
        }
        else if (a == "--set" || a == "--block")
        {
            if (i + 1 >= args.size())
            {
                err << "plumora: " << a << " needs a value\n";
                return exitUsage;
            }

            const auto value = args[++i];
            if (a == "--set")
            {
                ParameterSetting setting;
                Error error;
                if (! parseSetting (value, processor, setting, error))
                {
                    err << "plumora: " << error.message << "\n";
                    return exitUsage;
                }
                options.settings.push_back (setting);
            }
            else
            {
                if (! value.containsOnly ("0123456789") || value.isEmpty() || value.length() > 6)
                {
                    err << "plumora: --block expects a whole number of samples, got \"" << value << "\"\n";
                    return exitUsage;
                }
                options.blockSize = value.getIntValue();
            }
        }
        else if (a.startsWith ("--"))
        {
            err << "plumora: unknown option " << a << "\n";
            return exitUsage;
        }
        else
        {
            positional.add (a);
        }
    }

    if (positional.size() != 2)
    {
        err << "plumora: render needs IN and OUT\n" << usage();
        return exitUsage;
    }

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto in = cwd.getChildFile (positional[0]);
    const auto outFile = cwd.getChildFile (positional[1]);

    if (profile.isNotEmpty() && ! learnFirst)
    {
        err << "plumora: --profile needs --learn\n";
        return exitUsage;
    }

    LearnReport learnReport;
    if (learnFirst)
    {
        Error error;
        if (in.getFullPathName() == outFile.getFullPathName())
        {
            err << "plumora: OUT must differ from IN (" << outFile.getFullPathName() << ")\n";
            return exitFailure;
        }
        if (! learnVoice (processor, in, profile, options.blockSize, learnReport, error))
        {
            err << "plumora: " << error.message << "\n";
            return exitFailure;
        }
        // The learned result, as the editor applies it; --set values given on the command line win.
        learned::applyLearnedResult (processor);
    }

    ProgressBar bar (err, interactive);
    options.progress = [&bar] (double f) { bar.update (f); };

    RenderSummary summary;
    Error error;
    const bool ok = renderFile (processor, in, outFile, options, summary, error);
    bar.finish();

    if (! ok)
    {
        err << "plumora: " << error.message << "\n";
        return exitFailure;
    }

    const double rtf = summary.seconds > 0.0 ? summary.processingSeconds / summary.seconds : 0.0;

    if (json)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("input", in.getFullPathName());
        o->setProperty ("output", outFile.getFullPathName());
        o->setProperty ("sampleRate", summary.sampleRate);
        o->setProperty ("channels", summary.channels);
        o->setProperty ("seconds", summary.seconds);
        o->setProperty ("latencySamples", summary.latencySamples);
        o->setProperty ("inputLoudness", loudnessToVar (summary.input));
        o->setProperty ("outputLoudness", loudnessToVar (summary.output));
        o->setProperty ("processingSeconds", summary.processingSeconds);
        o->setProperty ("realTimeFactor", rtf);

        // The settings the file was rendered with (learned and --set values included).
        auto* settings = new juce::DynamicObject();
        for (auto* parameter : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                settings->setProperty (ranged->getParameterID(), ranged->convertFrom0to1 (ranged->getValue()));
        o->setProperty ("parameters", juce::var (settings));
        if (learnFirst)
            o->setProperty ("learn", learnSummary (processor, learnReport, false));
        out << juce::JSON::toString (juce::var (o)) << "\n";
    }
    else
    {
        const auto row = [&out] (const char* name, const juce::String& a, const juce::String& b)
        {
            char line[160];
            std::snprintf (line, sizeof (line), "  %-22s %14s %14s\n", name, a.toRawUTF8(), b.toRawUTF8());
            out << line;
        };

        out << "rendered " << outFile.getFullPathName() << "\n";
        row ("", "input", "output");
        row ("integrated loudness", fixed (summary.input.integratedLufs, 1, "LUFS"), fixed (summary.output.integratedLufs, 1, "LUFS"));
        row ("loudness range", fixed (summary.input.loudnessRangeLu, 1, "LU"), fixed (summary.output.loudnessRangeLu, 1, "LU"));
        row ("true peak", fixed (summary.input.truePeakDb, 1, "dBTP"), fixed (summary.output.truePeakDb, 1, "dBTP"));
        row ("sample peak", fixed (summary.input.samplePeakDb, 1, "dBFS"), fixed (summary.output.samplePeakDb, 1, "dBFS"));
        out << "  " << summary.seconds << " s of audio at " << summary.sampleRate << " Hz, " << summary.channels
            << (summary.channels == 1 ? " channel" : " channels") << "; latency " << summary.latencySamples
            << " samples (removed)\n";
        char line[160];
        std::snprintf (line, sizeof (line), "  processing %.3f s, real-time factor %.4f\n", summary.processingSeconds, rtf);
        out << line;
    }

    return exitOk;
}

int runInfo (const juce::StringArray& args, std::ostream& out, std::ostream& err)
{
    bool json = false;
    for (const auto& a : args)
    {
        if (a == "--json")
            json = true;
        else
        {
            err << "plumora: unknown option " << a << "\n";
            return exitUsage;
        }
    }

    PlumoraProcessor processor;

    juce::Array<juce::var> parameters;
    for (auto* p : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (ranged == nullptr)
            continue;

        const auto range = ranged->getNormalisableRange();
        const float defaultValue = ranged->convertFrom0to1 (ranged->getDefaultValue());

        auto* o = new juce::DynamicObject();
        o->setProperty ("id", ranged->getParameterID());
        o->setProperty ("name", ranged->getName (1024));
        o->setProperty ("min", range.start);
        o->setProperty ("max", range.end);
        o->setProperty ("step", range.interval);
        o->setProperty ("default", defaultValue);
        o->setProperty ("label", ranged->getLabel());
        o->setProperty ("automatable", ranged->isAutomatable());
        o->setProperty ("defaultText", ranged->getText (ranged->getDefaultValue(), 1024));
        parameters.add (juce::var (o));
    }

    juce::Array<juce::var> latencies;
    for (double fs : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        Error error;
        prepareForFile (processor, 2, fs, 512, error);
        auto* o = new juce::DynamicObject();
        o->setProperty ("sampleRate", fs);
        o->setProperty ("samples", processor.getLatencySamples());
        latencies.add (juce::var (o));
    }

    if (json)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("name", processor.getName());
        o->setProperty ("parameters", parameters);
        o->setProperty ("latency", latencies);
        out << juce::JSON::toString (juce::var (o)) << "\n";
        return exitOk;
    }

    out << processor.getName() << ": " << parameters.size() << " parameters in host order\n";
    char line[256];
    std::snprintf (line, sizeof (line), "  %-13s %-14s %10s %10s %10s %-3s %-5s %s\n", "ID", "name", "min", "max",
                   "default", "unit", "auto", "default text");
    out << line;
    for (const auto& v : parameters)
    {
        std::snprintf (line, sizeof (line), "  %-13s %-14s %10g %10g %10g %-4s %-5s %s\n",
                       v["id"].toString().toRawUTF8(), v["name"].toString().toRawUTF8(), (double) v["min"],
                       (double) v["max"], (double) v["default"], v["label"].toString().toRawUTF8(),
                       (bool) v["automatable"] ? "yes" : "no", v["defaultText"].toString().toRawUTF8());
        out << line;
    }

    out << "latency:";
    for (const auto& v : latencies)
        out << "  " << (double) v["sampleRate"] / 1000.0 << " kHz " << (int) v["samples"] << " samples";
    out << "\n";
    return exitOk;
}
} // namespace cli

namespace cli
{
int runAnalyze (const juce::StringArray& args, std::ostream& out, std::ostream& err)
{
    juce::StringArray positional;
    juce::String profile, plot;
    bool json = false;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        if (a == "--json")
            json = true;
        else if (a == "--profile" || a == "--plot")
        {
            if (i + 1 >= args.size())
            {
                err << "plumora: " << a << " needs a value\n";
                return exitUsage;
            }
            (a == "--profile" ? profile : plot) = args[++i];
        }
        else if (a.startsWith ("--"))
        {
            err << "plumora: unknown option " << a << "\n";
            return exitUsage;
        }
        else
            positional.add (a);
    }

    if (positional.size() != 1)
    {
        err << "plumora: analyze needs IN\n" << usage();
        return exitUsage;
    }

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto in = cwd.getChildFile (positional[0]);

    PlumoraProcessor processor;
    LearnReport report;
    Error error;
    if (! learnVoice (processor, in, profile, 512, report, error))
    {
        err << "plumora: " << error.message << "\n";
        return exitFailure;
    }

    const auto summary = learnSummary (processor, report, json);
    if (plot.isNotEmpty() && ! writeAnalysisPlot (processor, cwd.getChildFile (plot), error))
    {
        err << "plumora: " << error.message << "\n";
        return exitFailure;
    }

    if (json)
        out << juce::JSON::toString (summary) << "\n";
    else
        out << "learned " << in.getFullPathName() << "\n" << learnSummaryText (summary);
    return exitOk;
}
} // namespace cli
