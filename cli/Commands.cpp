#include "Commands.h"

#include "AnalysisReport.h"
#include "Learning.h"
#include "OfflineRenderer.h"
#include "RenderCommand.h"
#include "RenderRequest.h"
#include "SnapshotCommand.h"
#include "plugin/Parameters.h"
#include "plugin/LearnedSettings.h"
#include "plugin/PlumoraProcessor.h"
#include "plugin/StateFile.h"

#include <ebur128.h>

#include <cmath>
#include <cstdio>

namespace cli
{
namespace
{
constexpr int exitOk = 0;
constexpr int exitFailure = 1;
constexpr int exitUsage = 2;

bool wantsHelp (const juce::StringArray& args)
{
    return args.contains ("--help") || args.contains ("-h");
}

juce::String analyzeHelp()
{
    return "usage:\n"
           "  plumora analyze IN [--profile P] [--json] [--plot FILE.png] [--save-state FILE]\n"
           "\n"
           "Learns the voice in IN as the plug-in does when AUTO is switched on and prints\n"
           "what it found: speech level, DeESSER and DeNOISER suggestions, sibilance band,\n"
           "noise profile and the ten fitted MATCH bands. P is the MATCH target: MAN,\n"
           "WOMAN, TENOR, HIGH or a reference audio file. --json adds the spectra behind\n"
           "the fit; --plot draws them. --save-state writes the session the learn leaves\n"
           "(its result applied as the plug-in applies it) for 'plumora render --state'.\n";
}

juce::String infoHelp()
{
    return "usage:\n"
           "  plumora info [--json]\n"
           "\n"
           "Lists every parameter in host order (ID, name, range, default, unit, automation,\n"
           "default text) and the latency at 44.1, 48, 96 and 192 kHz.\n";
}

juce::String snapshotHelp()
{
    return "usage:\n" + snapshotUsage()
           + "\n"
             "Runs the processor with its editor on a voice recording (default\n"
             "examples/voice.flac) and writes pictures of the window into DIR: default,\n"
             "smallest and largest size, during a learn and PRO EQ after it, with\n"
             "layout.json beside them.\n";
}

// Help for one command; empty for a name that is none.
juce::String commandHelp (const juce::String& command)
{
    if (command == "render")
        return renderHelp();
    if (command == "analyze")
        return analyzeHelp();
    if (command == "info")
        return infoHelp();
    if (command == "snapshot")
        return snapshotHelp();
    return {};
}
} // namespace

juce::String versionText()
{
    int major = 0, minor = 0, patch = 0;
    ebur128_get_version (&major, &minor, &patch);
    return juce::String ("plumora ") + PLUMORA_VERSION + " (JUCE " + juce::String (JUCE_MAJOR_VERSION) + "."
           + juce::String (JUCE_MINOR_VERSION) + "." + juce::String (JUCE_BUILDNUMBER) + ", libebur128 "
           + juce::String (major) + "." + juce::String (minor) + "." + juce::String (patch) + ")\n";
}

juce::String usage()
{
    return "usage:\n" + renderUsage()
           + "  plumora analyze IN [--profile P] [--json] [--plot FILE.png] [--save-state FILE]\n"
             "  plumora info [--json]\n"
           + snapshotUsage()
           + "  plumora help [COMMAND]\n"
             "  plumora --version\n"
             "P is MAN, WOMAN, TENOR, HIGH or a reference audio file. 'plumora help render'\n"
             "lists the options of render (batches, learns, loudness, formats).\n";
}

int run (const juce::StringArray& args, std::ostream& out, std::ostream& err, bool interactive)
{
    if (args.isEmpty())
    {
        err << usage();
        return exitUsage;
    }

    if (args[0] == "--help" || args[0] == "-h")
    {
        out << usage();
        return exitOk;
    }
    if (args[0] == "--version" || args[0] == "version")
    {
        out << versionText();
        return exitOk;
    }

    juce::StringArray rest (args);
    rest.remove (0);

    if (args[0] == "help")
    {
        if (rest.isEmpty())
        {
            out << usage();
            return exitOk;
        }
        const auto text = commandHelp (rest[0]);
        if (text.isEmpty())
        {
            err << "plumora: no help for \"" << rest[0] << "\": not a command\n" << usage();
            return exitUsage;
        }
        out << text;
        return exitOk;
    }

    if (args[0] == "render")
        return runRender (rest, out, err, interactive);
    if (args[0] == "info")
        return runInfo (rest, out, err);
    if (args[0] == "analyze")
        return runAnalyze (rest, out, err);
    if (args[0] == "snapshot")
    {
        if (wantsHelp (rest))
        {
            out << snapshotHelp();
            return exitOk;
        }
        return runSnapshot (rest, out, err);
    }

    err << "plumora: unknown command \"" << args[0] << "\"\n" << usage();
    return exitUsage;
}

int runInfo (const juce::StringArray& args, std::ostream& out, std::ostream& err)
{
    if (wantsHelp (args))
    {
        out << infoHelp();
        return exitOk;
    }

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
int runAnalyze (const juce::StringArray& args, std::ostream& out, std::ostream& err)
{
    if (wantsHelp (args))
    {
        out << analyzeHelp();
        return exitOk;
    }

    juce::StringArray positional;
    juce::String profile, plot, stateFile;
    bool json = false;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        if (a == "--json")
            json = true;
        else if (a == "--profile" || a == "--plot" || a == "--save-state")
        {
            if (i + 1 >= args.size())
            {
                err << "plumora: " << a << " needs a value\n";
                return exitUsage;
            }
            (a == "--profile" ? profile : a == "--plot" ? plot : stateFile) = args[++i];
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

    // The session as a host would save it once the learn is applied, so that a
    // render from it matches a render that learns the same file.
    juce::File saved;
    if (stateFile.isNotEmpty())
    {
        saved = cwd.getChildFile (stateFile);
        learned::applyLearnedResult (processor);
        juce::String why;
        if (! session::saveStateFile (processor, saved, why))
        {
            err << "plumora: " << why << "\n";
            return exitFailure;
        }
        if (auto* o = summary.getDynamicObject(); o != nullptr && json)
            o->setProperty ("state", saved.getFullPathName());
    }

    if (json)
        out << juce::JSON::toString (summary) << "\n";
    else
    {
        out << "learned " << in.getFullPathName() << "\n" << learnSummaryText (summary);
        if (saved != juce::File())
            out << "session saved to " << saved.getFullPathName() << "\n";
    }
    return exitOk;
}
} // namespace cli
