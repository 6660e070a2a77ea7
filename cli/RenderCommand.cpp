/*
 * Carries out the render command from its arguments to an exit code. runRender parses the request,
 * prepares the output folder and any saved session or shared voice, lets a BatchRunner render the
 * items, and reports the results as a table or as JSON. Reports go to `out`, progress and errors
 * to `err`, so the two can be redirected separately. The helpers above it turn measurements into
 * JSON values or text and rely on results standing in the same order as the request's items.
 */
#include "RenderCommand.h"

#include "AnalysisReport.h"
#include "BatchRunner.h"
#include "Interrupt.h"
#include "plugin/PlumoraProcessor.h"
#include "plugin/StateFile.h"

#include <cmath>
#include <cstdio>

namespace cli
{
namespace
{
constexpr int exitOk = 0;
constexpr int exitFailure = 1;
constexpr int exitUsage = 2;
// The shell convention for a program ended by an interrupt: 128 plus signal number 2.
constexpr int exitInterrupted = 130;

// JSON has no infinity, so the -inf of a silent file becomes a void var, which is written as null.
juce::var number (double v)
{
    return std::isfinite (v) ? juce::var (v) : juce::var();
}

// Number and unit as text: -16.04 with one decimal and "LUFS" gives "-16.0 LUFS". Any value that
// is not finite reads as "-inf".
juce::String fixed (double v, int decimals, const char* unit)
{
    if (! std::isfinite (v))
        return juce::String ("-inf ") + unit;

    char buffer[64];
    std::snprintf (buffer, sizeof (buffer), "%.*f %s", decimals, v, unit);
    return buffer;
}

// Always shows the sign, so a gain reads as a change: 3 gives "+3.0 dB".
juce::String signedDb (double v)
{
    char buffer[32];
    std::snprintf (buffer, sizeof (buffer), "%+.1f dB", v);
    return buffer;
}

// The var returned holds a counted reference to the new object and frees it with the last copy;
// the same goes for the other builders here.
juce::var loudnessToVar (const LoudnessMeter::Result& r)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("integratedLufs", number (r.integratedLufs));
    o->setProperty ("loudnessRangeLu", number (r.loudnessRangeLu));
    o->setProperty ("truePeakDbtp", number (r.truePeakDb));
    o->setProperty ("samplePeakDbfs", number (r.samplePeakDb));
    return juce::var (o);
}

juce::var formatToVar (const DeliveryFormat& f)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("type", f.container == DeliveryFormat::Container::wav ? "wav" : "flac");
    o->setProperty ("bits", f.bits);
    o->setProperty ("float", f.isFloat());
    o->setProperty ("dither", f.isDithered() ? "tpdf" : "none");
    return juce::var (o);
}

// The target and ceiling come from the request. What was reached is added only when the render
// recorded an outcome.
juce::var loudnessTargetToVar (const LoudnessTarget& target, const RenderSummary& s)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("targetLufs", target.lufs);
    o->setProperty ("ceilingDbtp", target.ceilingDbtp);
    if (s.loudness.has_value())
    {
        o->setProperty ("gainDb", s.loudness->gainDb);
        o->setProperty ("reachedLufs", number (s.output.integratedLufs));
        o->setProperty ("heldBackByCeiling", s.loudness->heldBackLu > 0.0);
        o->setProperty ("heldBackLu", s.loudness->heldBackLu);
        o->setProperty ("silent", s.loudness->silent);
    }
    return juce::var (o);
}

// The fields of one rendered file, as `render IN OUT --json` prints them.
void describeFile (juce::DynamicObject& o, const RenderRequest& request, const BatchItem& item, const ItemResult& r)
{
    const auto& s = r.summary;
    o.setProperty ("input", item.in.getFullPathName());
    o.setProperty ("output", item.out.getFullPathName());
    // A failed file has no measurements worth printing, so it ends here with its error. "ok" is
    // set on this path alone; batchJson sets it for each file itself.
    if (! r.ok)
    {
        o.setProperty ("ok", false);
        o.setProperty ("error", r.error);
        return;
    }
    o.setProperty ("sampleRate", s.sampleRate);
    o.setProperty ("channels", s.channels);
    o.setProperty ("seconds", s.seconds);
    o.setProperty ("latencySamples", s.latencySamples);
    o.setProperty ("format", formatToVar (s.format));
    o.setProperty ("inputLoudness", loudnessToVar (s.input));
    o.setProperty ("outputLoudness", loudnessToVar (s.output));
    if (request.options.loudness.has_value())
        o.setProperty ("loudness", loudnessTargetToVar (*request.options.loudness, s));
    o.setProperty ("clippedSamples", s.clippedSamples);
    o.setProperty ("processingSeconds", s.processingSeconds);
    // Processing time over audio time, so less than 1 is faster than real time: 3 s for 60 s of
    // audio gives 0.05. An empty file gives 0 instead of a division by zero.
    o.setProperty ("realTimeFactor", s.seconds > 0.0 ? s.processingSeconds / s.seconds : 0.0);
    o.setProperty ("wallSeconds", s.wallSeconds);
    o.setProperty ("parameters", r.parameters);
    if (! r.learn.isVoid())
        o.setProperty ("learn", r.learn);
}

// Returns an empty text when no outcome was recorded. Silence is handled first because its gain
// and loudness would say nothing.
juce::String loudnessLine (const LoudnessTarget& target, const RenderSummary& s)
{
    if (! s.loudness.has_value())
        return {};
    if (s.loudness->silent)
        return "loudness: nothing above the gate, written without gain (target " + fixed (target.lufs, 1, "LUFS") + ")";
    juce::String line =
        "loudness: " + signedDb (s.loudness->gainDb) + " to " + fixed (s.output.integratedLufs, 1, "LUFS");
    // Above zero only when the ceiling limited the gain, for example "the -1.0 dBTP ceiling held
    // it 2.0 LU below the -16.0 LUFS target".
    if (s.loudness->heldBackLu > 0.0)
        return line + "; the " + fixed (target.ceilingDbtp, 1, "dBTP") + " ceiling held it "
               + fixed (s.loudness->heldBackLu, 1, "LU") + " below the " + fixed (target.lufs, 1, "LUFS") + " target";
    return line + " (target " + fixed (target.lufs, 1, "LUFS") + ", ceiling " + fixed (target.ceilingDbtp, 1, "dBTP")
           + ")";
}

juce::String clippingLine (const RenderSummary& s)
{
    if (s.clippedSamples == 0)
        return {};
    return "warning: " + juce::String (s.clippedSamples)
           + " samples clipped at full scale (lower --loudness or OUTPUT, or write 32-bit float, to keep them)";
}

// Expects a successful result, and takes the file name from the request's first item.
void printSingle (std::ostream& out, const RenderRequest& request, const ItemResult& r)
{
    const auto& s = r.summary;
    const auto row = [&out] (const char* name, const juce::String& a, const juce::String& b)
    {
        char line[160];
        // snprintf cuts a row that is too long for the buffer instead of writing past it. The file
        // name, which has no fixed length, goes to the stream directly.
        std::snprintf (line, sizeof (line), "  %-22s %14s %14s\n", name, a.toRawUTF8(), b.toRawUTF8());
        out << line;
    };

    out << "rendered " << request.items.front().out.getFullPathName() << "\n";
    row ("", "input", "output");
    row ("integrated loudness", fixed (s.input.integratedLufs, 1, "LUFS"), fixed (s.output.integratedLufs, 1, "LUFS"));
    row ("loudness range", fixed (s.input.loudnessRangeLu, 1, "LU"), fixed (s.output.loudnessRangeLu, 1, "LU"));
    row ("true peak", fixed (s.input.truePeakDb, 1, "dBTP"), fixed (s.output.truePeakDb, 1, "dBTP"));
    row ("sample peak", fixed (s.input.samplePeakDb, 1, "dBFS"), fixed (s.output.samplePeakDb, 1, "dBFS"));
    out << "  " << s.seconds << " s of audio at " << s.sampleRate << " Hz, " << s.channels
        << (s.channels == 1 ? " channel" : " channels") << "; latency " << s.latencySamples
        << " samples (removed); written as " << s.format.description() << "\n";
    if (request.options.loudness.has_value())
        out << "  " << loudnessLine (*request.options.loudness, s) << "\n";
    if (s.clippedSamples > 0)
        out << "  " << clippingLine (s) << "\n";

    // The two speeds run opposite ways: the factor is processing time over audio, while "x real
    // time" is audio over the whole time. 60 s of audio processed in 3 s and finished in 5 s
    // prints 0.0500 and 12x.
    const double rtf = s.seconds > 0.0 ? s.processingSeconds / s.seconds : 0.0;
    char line[200];
    std::snprintf (line, sizeof (line), "  processing %.3f s, real-time factor %.4f; %.3f s in all (%.0fx real time)\n",
                   s.processingSeconds, rtf, s.wallSeconds, s.wallSeconds > 0.0 ? s.seconds / s.wallSeconds : 0.0);
    out << line;
}

// A table of the files that succeeded, framed by a count and the total speed. Failed files are
// left to the caller, which lists them on the error stream.
void printBatch (std::ostream& out, const RenderRequest& request, const std::vector<ItemResult>& results,
                 double wallSeconds)
{
    int rendered = 0;
    double audioSeconds = 0.0;
    for (const auto& r : results)
        if (r.ok)
        {
            ++rendered;
            audioSeconds += r.summary.seconds;
        }

    out << "rendered " << rendered << " of " << (int) results.size() << " files into "
        << request.outDir.getFullPathName() << " as " << request.options.format.description() << "\n";
    if (rendered == 0)
        return;

    const bool withGain = request.options.loudness.has_value();
    char line[256];
    std::snprintf (line, sizeof (line), "  %-28s %10s %10s %11s %9s %8s\n", "file", "in LUFS", "out LUFS", "true peak",
                   withGain ? "gain" : "", "time");
    out << line;
    // The index also picks the item from the request, so results must not be sorted or filtered
    // before they get here.
    for (size_t i = 0; i < results.size(); ++i)
    {
        const auto& r = results[i];
        if (! r.ok)
            continue;
        const auto& s = r.summary;
        const auto lufs = [] (double v) { return std::isfinite (v) ? juce::String (v, 1) : juce::String ("-inf"); };
        juce::String gain, note;
        // Without a loudness target both texts stay empty, and the gain column is printed blank so
        // the others still line up.
        if (withGain && s.loudness.has_value())
        {
            gain = signedDb (s.loudness->gainDb);
            if (s.loudness->silent)
                note = "  silent: no gain";
            else if (s.loudness->heldBackLu > 0.0)
                note = "  ceiling held it " + fixed (s.loudness->heldBackLu, 1, "LU") + " below the target";
        }
        if (s.clippedSamples > 0)
            note << "  " << juce::String (s.clippedSamples) << " samples clipped";
        // The strings made in this call live until the call ends, which keeps the pointers from
        // toRawUTF8 valid while snprintf reads them.
        std::snprintf (line, sizeof (line), " %10s %10s %11s %9s %8s", lufs (s.input.integratedLufs).toRawUTF8(),
                       lufs (s.output.integratedLufs).toRawUTF8(), fixed (s.output.truePeakDb, 1, "dBTP").toRawUTF8(),
                       gain.toRawUTF8(), fixed (s.wallSeconds, 1, "s").toRawUTF8());
        // The name padded by characters (printf pads by bytes, and letters beyond
        // ASCII take several) and kept out of the fixed-size line.
        out << "  " << request.items[i].out.getFileName().paddedRight (' ', 28) << line << note << "\n";
    }
    // Adds up all the audio but takes the run's own duration, so files rendered side by side raise
    // the speed: four of 60 s in 10 s give 24x.
    std::snprintf (line, sizeof (line), "  %.1f s of audio in %.1f s (%.0fx real time)\n", audioSeconds, wallSeconds,
                   wallSeconds > 0.0 ? audioSeconds / wallSeconds : 0.0);
    out << line;
}

// Puts what the files share, the format and a common learn, beside a list with one entry per item,
// failed ones included.
juce::var batchJson (const RenderRequest& request, const std::vector<ItemResult>& results, const juce::var& learn,
                     double wallSeconds)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("outDir", request.outDir.getFullPathName());
    o->setProperty ("format", formatToVar (request.options.format));
    if (! learn.isVoid())
        o->setProperty ("learn", learn);

    juce::Array<juce::var> files;
    int rendered = 0;
    for (size_t i = 0; i < results.size(); ++i)
    {
        auto* f = new juce::DynamicObject();
        // Set before describeFile, which repeats it only for a failure.
        f->setProperty ("ok", results[i].ok);
        describeFile (*f, request, request.items[i], results[i]);
        files.add (juce::var (f));
        rendered += results[i].ok ? 1 : 0;
    }
    o->setProperty ("files", files);
    o->setProperty ("rendered", rendered);
    o->setProperty ("failed", (int) results.size() - rendered);
    o->setProperty ("wallSeconds", wallSeconds);
    return juce::var (o);
}
} // namespace

// Steps that concern the whole run come first and end it when they fail, before any file is
// rendered. Bad arguments return 2, other failures 1, and an interrupt 130. One failed file in a
// batch does not hide the others: the report is still printed, and the exit code is 1.
int runRender (const juce::StringArray& args, std::ostream& out, std::ostream& err, bool interactive)
{
    // Only among the options: after "--" a word is a file name.
    const auto options = args.indexOf ("--") >= 0 ? juce::StringArray (args.begin(), args.indexOf ("--")) : args;
    if (options.contains ("--help") || options.contains ("-h"))
    {
        out << renderHelp();
        return exitOk;
    }

    RenderRequest request;
    juce::String why;
    if (! parseRenderRequest (args, request, why))
    {
        err << "plumora: " << why << "\n";
        // Usage is printed for these two kinds of message, recognised by how they begin. Rewording
        // them in the parser would silently drop it.
        if (why.startsWith ("render needs") || why.startsWith ("several inputs"))
            err << "usage:\n" << renderUsage();
        return exitUsage;
    }

    // Checked before a learn, which would never end on an empty block.
    if (request.options.blockSize < 1 || request.options.blockSize > 65536)
    {
        err << "plumora: --block must be between 1 and 65536\n";
        return exitFailure;
    }

    // A folder that already exists is used as it is; creating one is tried only for a batch.
    if (request.batch && ! request.outDir.isDirectory() && ! request.outDir.createDirectory())
    {
        err << "plumora: cannot create --out-dir " << request.outDir.getFullPathName() << "\n";
        return exitFailure;
    }

    // The saved session every file starts from: a file that is not one stops the run.
    if (request.voice == RenderRequest::Voice::fromState
        && ! session::readStateFile (request.stateFile, request.stateChunk, request.state, why))
    {
        err << "plumora: " << why << "\n";
        return exitFailure;
    }

    // A single file without a terminal shows no progress, while a batch still logs a line for each
    // file.
    const auto mode = interactive ? ProgressDisplay::Mode::terminal
                                  : (request.batch ? ProgressDisplay::Mode::plain : ProgressDisplay::Mode::quiet);
    // Taken before the learn, so the wall time of the run includes it.
    const auto started = juce::Time::getMillisecondCounterHiRes();

    // One learn for every file, before any of them starts: its failure stops the run.
    SharedVoice voice;
    juce::var sharedLearn;
    if (request.voice == RenderRequest::Voice::learnFrom)
    {
        // A display of its own, with one slot and a total of 1, which leaves out the line with the
        // overall count. It is closed before the display for the files starts drawing.
        ProgressDisplay learning (err, mode, 1, 1);
        learning.started (0, -1, request.voiceFile.getFileName(), "learning");
        // Item -1 queues no line in plain mode, so the log gets this message instead.
        if (mode == ProgressDisplay::Mode::plain)
            learning.message ("learning the voice from " + request.voiceFile.getFullPathName());

        Error error;
        std::atomic<bool> done{ false };
        bool ok = false;
        // The learn runs on its own thread so that this one can keep redrawing; only the thread
        // that calls refresh may write to the stream.
        std::thread learner (
            [&]
            {
                ok = learnSharedVoice (request, voice, error, [&] (double f) { learning.progress (0, f); });
                // Set last, after the result is stored, because it ends the waiting loop.
                done = true;
            });
        while (! done)
        {
            learning.refresh();
            juce::Thread::sleep (50);
        }
        // `ok`, `error` and `voice` are read only after the join, when the learner can no longer
        // change them.
        learner.join();
        learning.close();

        if (! ok)
        {
            if (error.cancelled)
            {
                err << "plumora: interrupted\n";
                return exitInterrupted;
            }
            err << "plumora: " << error.message << "\n";
            return exitFailure;
        }
        sharedLearn = learnSummary (*voice.processor, voice.report, false);
    }

    // One slot for each job, as that many files can be under way at once.
    ProgressDisplay display (err, mode, (int) request.items.size(), request.jobs);
    BatchRunner runner (request, display);
    // The runner gets a pointer to the shared voice, or null when none was learned. `voice` is
    // declared outside the learn's block so that it outlives the run.
    auto results = runner.run (request.voice == RenderRequest::Voice::learnFrom ? &voice : nullptr);
    // Removes the live lines before anything else is printed to the same stream.
    display.close();
    const double wallSeconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;

    int failed = 0, finished = 0;
    for (const auto& r : results)
    {
        finished += r.ok ? 1 : 0;
        // Counts real failures: a file that was cancelled, or that carries no error text, is not
        // one.
        failed += (! r.ok && ! r.cancelled && r.error.isNotEmpty()) ? 1 : 0;
    }

    // Comes before any report, so an interrupted run prints no table or JSON, even if some files
    // were finished.
    if (interrupted())
    {
        err << "plumora: interrupted; unfinished outputs removed";
        if (request.batch)
            err << " (" << finished << " of " << (int) results.size() << " files were finished)";
        err << "\n";
        return exitInterrupted;
    }

    if (! request.batch)
    {
        auto& r = results.front();
        // The shared learn was done outside the runner, so it is copied into the result here
        // unless the file has one of its own.
        if (r.learn.isVoid() && ! sharedLearn.isVoid())
            r.learn = sharedLearn;
        if (! r.ok)
        {
            err << "plumora: " << r.error << "\n";
            return exitFailure;
        }
        if (request.json)
        {
            auto* o = new juce::DynamicObject();
            describeFile (*o, request, request.items.front(), r);
            out << juce::JSON::toString (juce::var (o)) << "\n";
        }
        else
            printSingle (out, request, r);
        return exitOk;
    }

    // Printed before the exit code is decided, so a script receives the list with each file's
    // error even when the run fails.
    if (request.json)
        out << juce::JSON::toString (batchJson (request, results, sharedLearn, wallSeconds)) << "\n";
    else
        printBatch (out, request, results, wallSeconds);

    if (failed == 0)
        return exitOk;

    // The list goes to the error stream and so stays out of JSON read from the output.
    err << "plumora: " << failed << " of " << (int) results.size() << (results.size() == 1 ? " file" : " files")
        << " failed:\n";
    for (size_t i = 0; i < results.size(); ++i)
        if (! results[i].ok)
            err << "  " << request.items[i].in.getFileName() << ": " << results[i].error << "\n";
    return exitFailure;
}
} // namespace cli
