/*
 * Turns the words after "render" into a RenderRequest that is either complete or refused with a
 * one-sentence reason, and holds the usage and help texts. Parsing runs in stages: one pass over
 * the words collects options and file names, then the options are checked against each other, then
 * the output format is settled, and last the words left over become input and output pairs. The
 * small parsers at the top check values and the folder listing expands directories for a batch. In
 * a batch, each output path is compared with the files the run reads and with the outputs already
 * planned, so a clash is reported here and not halfway through rendering.
 */
#include "RenderRequest.h"

#include "plugin/PlumoraProcessor.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sys/stat.h>

#if JUCE_LINUX
 #include <sched.h>
#endif

namespace cli
{
namespace
{
// Compared without the dot and ignoring case. The list only filters what a folder expands to; a
// file named on the command line is accepted whatever its extension.
const juce::StringArray readableExtensions{ "wav", "wave", "aif", "aiff", "flac", "ogg", "mp3" };

// The whole trimmed text has to be a number: for "-14dB" strtod stops at the "d", so end falls
// short and the text is refused. errno is cleared first because strtod sets it on a range error
// but does not reset it on success. "inf" and "nan" parse, which is why the finite test is needed.
bool parseNumber (const juce::String& text, double& value)
{
    const auto utf8 = text.trim().toStdString();
    char* end = nullptr;
    errno = 0;
    value = std::strtod (utf8.c_str(), &end);
    return ! utf8.empty() && end == utf8.c_str() + utf8.size() && errno != ERANGE && std::isfinite (value);
}

// Digits only, so "-1" and "+4" fail. The limit of six characters caps the value at 999999 and
// keeps getIntValue from overflowing. An out-of-range number is still stored in value, so callers
// must give up on false.
bool parseWhole (const juce::String& text, int lowest, int highest, int& value)
{
    if (text.isEmpty() || text.length() > 6 || ! text.containsOnly ("0123456789"))
        return false;
    value = text.getIntValue();
    return value >= lowest && value <= highest;
}

// The cores this process may run on (a container or a CPU set may allow fewer
// than the machine has).
int availableCores()
{
#if JUCE_LINUX
    // The call fails when the machine has more CPUs than a fixed cpu_set_t can describe; the count
    // from JUCE below then takes over.
    cpu_set_t set;
    if (sched_getaffinity (0, sizeof (set), &set) == 0 && CPU_COUNT (&set) > 0)
        return CPU_COUNT (&set);
#endif
    return juce::jmax (1, juce::SystemStats::getNumCpus());
}

// Short form for messages: relative to the working directory for a file below it, the full path
// for one elsewhere.
juce::String shown (const juce::File& f)
{
    return f.getRelativePathFrom (juce::File::getCurrentWorkingDirectory()).startsWith ("..")
               ? f.getFullPathName()
               : f.getRelativePathFrom (juce::File::getCurrentWorkingDirectory());
}
} // namespace

juce::String renderUsage()
{
    return "  plumora render IN OUT [options]\n"
           "  plumora render IN... --out-dir DIR [--format wav|flac] [options]\n";
}

juce::String renderHelp()
{
    // The defaults quoted here are typed by hand. Those for --format (wav) and --true-peak (-1)
    // repeat values set in parseRenderRequest and have to change together with them.
    return "usage:\n" + renderUsage()
           + "\n"
             "Runs the processor over audio files (WAV, AIFF, FLAC, Ogg Vorbis, MP3; mono or\n"
             "stereo) at their own sample rate and writes the result aligned with the input.\n"
             "OUT's extension chooses the format: .wav (32-bit float unless --bits) or .flac\n"
             "(24-bit unless --bits). With --out-dir every IN (a folder stands for the audio\n"
             "files in it) is written to DIR under its own name, as --format (default wav).\n"
             "\n"
             "options:\n"
             "  --learn               learn each file's voice first and render with the result\n"
             "  --learn-from FILE     learn the voice once from FILE and render every input with it\n"
             "  --profile P           MATCH target of the learn: MAN, WOMAN, TENOR, HIGH or a\n"
             "                        reference audio file\n"
             "  --state FILE          start from a session saved by 'plumora analyze --save-state'\n"
             "                        (knobs, learned voice, noise profile, reference)\n"
             "  --set ID=VALUE        set a parameter (see 'plumora info'); wins over a learn\n"
             "  --loudness LUFS       bring the integrated loudness to LUFS with one gain\n"
             "  --true-peak DBTP      ceiling the gain respects (default -1 dBTP)\n"
             "  --bits 16|24|32       sample format: 16-bit (TPDF dither), 24-bit, 32-bit float\n"
             "  --jobs N              files rendered at once (default: the number of cores)\n"
             "  --block N             block size in samples (default 512)\n"
             "  --json                print the summary as JSON\n"
             "  --                    end of options: the words after it are file names, even\n"
             "                        those that start with a dash\n"
             "\n"
             "Exit status: 0 when every file was rendered, 1 when any failed, 2 for a\n"
             "malformed command line, 130 when interrupted (unfinished outputs are removed).\n";
}

juce::Array<juce::File> audioFilesIn (const juce::File& folder)
{
    juce::Array<juce::File> files;
    // The false keeps the search out of subfolders.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
    {
        const auto& f = entry.getFile();
        // Names with a leading dot are tested as well as the hidden flag, since not every file
        // system treats such names as hidden.
        if (! entry.isHidden() && ! f.getFileName().startsWithChar ('.')
            && readableExtensions.contains (f.getFileExtension().trimCharactersAtStart ("."), true))
            files.add (f);
    }
    // Directory order is unspecified, so sorting makes the batch order, and the pair named in a
    // clash message, the same on every run.
    std::sort (files.begin(), files.end(),
               [] (const juce::File& a, const juce::File& b) { return a.getFullPathName() < b.getFullPathName(); });
    return files;
}

// Expects a fresh request, because settings and items are appended to what is there. On false the
// request may be half filled and must not be used; why then holds the reason.
bool parseRenderRequest (const juce::StringArray& args, RenderRequest& request, juce::String& why)
{
    const PlumoraProcessor parameters; // knows the IDs and ranges --set is checked against
    const auto cwd = juce::File::getCurrentWorkingDirectory();

    juce::StringArray positional;
    juce::String formatName;
    // Zero bits stands for "not given"; --bits cannot produce it, as its lowest accepted value is
    // 1.
    int bits = 0, jobs = availableCores();
    bool learn = false, haveOutDir = false;
    std::optional<double> loudness, ceiling;

    bool optionsEnded = false; // after "--" every word is a file name, even one that starts with a dash
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        if (optionsEnded)
        {
            positional.add (a);
            continue;
        }
        if (a == "--")
        {
            optionsEnded = true;
            continue;
        }

        // Every option that reads args[++i] below must be listed here, since this check is what
        // guarantees that the next word exists. The value is taken whatever it looks like, which
        // lets "--loudness -14" work although -14 starts with a dash.
        const bool takesValue = a == "--profile" || a == "--set" || a == "--block" || a == "--out-dir"
                                || a == "--format" || a == "--bits" || a == "--jobs" || a == "--learn-from"
                                || a == "--loudness" || a == "--true-peak" || a == "--state";
        if (takesValue && i + 1 >= args.size())
        {
            why = a + " needs a value";
            return false;
        }

        if (a == "--json")
            request.json = true;
        else if (a == "--learn")
            learn = true;
        else if (a == "--learn-from")
            request.voiceFile = cwd.getChildFile (args[++i]);
        else if (a == "--state")
            request.stateFile = cwd.getChildFile (args[++i]);
        else if (a == "--profile")
            request.profile = args[++i];
        else if (a == "--out-dir")
        {
            // getChildFile returns an absolute path unchanged and resolves any other against the
            // working directory.
            request.outDir = cwd.getChildFile (args[++i]);
            haveOutDir = true;
        }
        else if (a == "--format")
            formatName = args[++i];
        else if (a == "--set")
        {
            // Repeated --set options add up in the order given, whereas for the other options that
            // take a value the last one wins.
            ParameterSetting setting;
            Error error;
            if (! parseSetting (args[++i], parameters, setting, error))
            {
                why = error.message;
                return false;
            }
            request.options.settings.push_back (setting);
        }
        else if (a == "--block")
        {
            const auto value = args[++i];
            if (! parseWhole (value, 0, 999999, request.options.blockSize))
            {
                why = "--block expects a whole number of samples, got \"" + value + "\"";
                return false;
            }
        }
        else if (a == "--bits")
        {
            const auto value = args[++i];
            // A coarse filter only: 20 passes here and goes on to DeliveryFormat::make, which
            // judges the depth together with the container.
            if (! parseWhole (value, 1, 64, bits))
            {
                why = "--bits expects 16, 24 or 32, got \"" + value + "\"";
                return false;
            }
        }
        else if (a == "--jobs")
        {
            const auto value = args[++i];
            if (! parseWhole (value, 1, 256, jobs))
            {
                why = "--jobs expects a number of files from 1 to 256, got \"" + value + "\"";
                return false;
            }
        }
        else if (a == "--loudness" || a == "--true-peak")
        {
            const auto value = args[++i];
            double v = 0.0;
            const bool isLoudness = a == "--loudness";
            // Both ends are allowed: "--true-peak 0" is accepted and "--true-peak 0.5" is refused.
            const double lowest = isLoudness ? -70.0 : -30.0, highest = isLoudness ? -1.0 : 0.0;
            if (! parseNumber (value, v) || v < lowest || v > highest)
            {
                why = a + " expects " + (isLoudness ? "LUFS" : "dBTP") + " from " + juce::String (lowest) + " to "
                      + juce::String (highest) + ", got \"" + value + "\"";
                return false;
            }
            (isLoudness ? loudness : ceiling) = v;
        }
        else if (a.startsWith ("-") && a.length() > 1)
        {
            // A lone "-" does not come here; it counts as a file name.
            why = "unknown option " + a;
            return false;
        }
        else
            positional.add (a);
    }

    // Conflicts are checked after the loop so that the order of the options on the command line
    // does not matter. A default File means the option was not given.
    if (learn && request.voiceFile != juce::File())
    {
        why = "--learn and --learn-from exclude each other";
        return false;
    }
    const bool fromState = request.stateFile != juce::File();
    if (fromState && (learn || request.voiceFile != juce::File()))
    {
        why = juce::String ("--state and ") + (learn ? "--learn" : "--learn-from") + " exclude each other";
        return false;
    }
    // The checks above leave at most one of the three sources set, so the order of these tests
    // decides nothing.
    request.voice = learn ? RenderRequest::Voice::learnEach
                    : request.voiceFile != juce::File() ? RenderRequest::Voice::learnFrom
                    : fromState                         ? RenderRequest::Voice::fromState
                                                        : RenderRequest::Voice::none;
    // The profile is the target of a learn, and neither of these two modes runs one.
    if (request.profile.isNotEmpty()
        && (request.voice == RenderRequest::Voice::none || request.voice == RenderRequest::Voice::fromState))
    {
        why = "--profile needs --learn or --learn-from";
        return false;
    }
    if (ceiling.has_value() && ! loudness.has_value())
    {
        why = "--true-peak needs --loudness";
        return false;
    }
    // "--loudness -16" alone gives a target of -16 LUFS under a ceiling of -1 dBTP.
    if (loudness.has_value())
        request.options.loudness = LoudnessTarget{ *loudness, ceiling.value_or (-1.0) };
    if (formatName.isNotEmpty() && ! haveOutDir)
    {
        why = "--format goes with --out-dir; OUT's extension chooses the format";
        return false;
    }

    // The format: OUT's extension, or --format for a folder of outputs.
    std::optional<DeliveryFormat::Container> container;
    if (haveOutDir)
    {
        // Called with a bare "wav" here and with ".wav" from getFileExtension below, so
        // containerForExtension has to take both forms.
        container = DeliveryFormat::containerForExtension (formatName.isEmpty() ? "wav" : formatName);
        if (! container)
        {
            why = "unknown --format \"" + formatName + "\"; use wav or flac";
            return false;
        }
    }
    else
    {
        if (positional.size() != 2)
        {
            why = positional.size() > 2 ? "several inputs need --out-dir DIR" : "render needs IN and OUT";
            return false;
        }
        const auto out = cwd.getChildFile (positional[1]);
        container = DeliveryFormat::containerForExtension (out.getFileExtension());
        if (! container)
        {
            why = "cannot write " + out.getFullPathName() + ": unknown extension \"" + out.getFileExtension()
                  + "\"; use .wav or .flac";
            return false;
        }
    }

    // The reason for a refusal comes from make itself, through why.
    const auto format = DeliveryFormat::make (*container, bits, why);
    if (! format)
        return false;
    request.options.format = *format;

    if (! haveOutDir)
    {
        // With a single file there is nothing to run side by side, so --jobs is accepted but has
        // no effect.
        request.items.push_back ({ cwd.getChildFile (positional[0]), cwd.getChildFile (positional[1]) });
        request.jobs = 1;
        return true;
    }

    // A folder of outputs: every input under its own name.
    request.batch = true;
    juce::Array<juce::File> inputs;
    for (const auto& p : positional)
    {
        // Anything that is not a directory, even a path that does not exist, is kept as an input
        // file; existence is not tested here. An empty folder fails the whole batch instead of
        // being passed over.
        const auto f = cwd.getChildFile (p);
        if (f.isDirectory())
        {
            const auto found = audioFilesIn (f);
            if (found.isEmpty())
            {
                why = "no audio files in " + f.getFullPathName();
                return false;
            }
            inputs.addArray (found);
        }
        else
            inputs.add (f);
    }
    if (inputs.isEmpty())
    {
        why = "render needs at least one IN with --out-dir";
        return false;
    }
    // A folder that does not exist yet is fine; only a file in its place is refused.
    if (request.outDir.existsAsFile())
    {
        why = "--out-dir " + request.outDir.getFullPathName() + " is a file";
        return false;
    }

    // Paths as the file system resolves them, so that links to an input count as the input.
    const auto canonical = [] (const juce::File& f)
    {
        // weakly_canonical also works for outputs not yet written: it resolves the part of the
        // path that exists and keeps the rest. With the error code it reports failure without
        // throwing, and the plain path is used instead.
        std::error_code ec;
        const auto path = std::filesystem::weakly_canonical (f.getFullPathName().toStdString(), ec);
        return ec ? f.getFullPathName().toStdString() : path.string();
    };
    // And the files themselves: a hard link, or a folder that ignores case (a memory
    // card, a Mac's disk), names an input by a path that looks like another file.
    const auto identity = [] (const juce::File& f)
    {
        struct stat info
        {
        };
        // Inode numbers are unique only within a device, hence the pair. A path that cannot be
        // examined, such as a new output, has no identity and is compared by path alone.
        return ::stat (f.getFullPathName().toRawUTF8(), &info) == 0 ? std::optional (std::pair (info.st_dev, info.st_ino))
                                                                     : std::nullopt;
    };
    // Filled completely before any output is checked, so an output is also compared with inputs
    // that come later in the list.
    std::set<std::string> sources;
    std::set<std::pair<dev_t, ino_t>> sourceFiles;
    const auto addSource = [&] (const juce::File& f)
    {
        sources.insert (canonical (f));
        if (const auto id = identity (f))
            sourceFiles.insert (*id);
    };
    for (const auto& in : inputs)
        addSource (in);
    if (request.voiceFile != juce::File())
        addSource (request.voiceFile);
    if (fromState)
        addSource (request.stateFile);
    // The profile may be a name such as TENOR or a path; it is protected only when a file of that
    // name exists.
    if (request.profile.isNotEmpty() && cwd.getChildFile (request.profile).existsAsFile())
        addSource (cwd.getChildFile (request.profile));

    // Output names compared without case, so that a batch writes the same files on every file system.
    std::map<juce::String, juce::File> claimed; // output path, lower case -> the input that writes it
    for (const auto& in : inputs)
    {
        // The source folder and extension are dropped, so one/a.wav and two/a.flac both claim
        // DIR/a.wav and the second is refused. The same happens when a file is listed twice, for
        // instance by name and through its folder.
        const auto out = request.outDir.getChildFile (in.getFileNameWithoutExtension() + format->extension());
        const auto key = out.getFullPathName().toLowerCase();
        if (const auto it = claimed.find (key); it != claimed.end())
        {
            why = shown (it->second) + " and " + shown (in) + " would both be written to " + shown (out);
            return false;
        }
        claimed[key] = in;

        const auto id = identity (out);
        // With --out-dir set to the input's own folder, a.wav would be written onto itself and is
        // refused, while --format flac gives a.flac and passes unless that file is read too.
        if (sources.count (canonical (out)) > 0 || (id && sourceFiles.count (*id) > 0))
        {
            why = shown (out) + " would overwrite an input; choose another --out-dir or --format";
            return false;
        }

        request.items.push_back ({ in, out });
    }

    // There is at least one item here, so the limits are valid; eight cores and three files give
    // three jobs.
    request.jobs = juce::jlimit (1, (int) request.items.size(), jobs);
    return true;
}
} // namespace cli
