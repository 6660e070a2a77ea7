#include "BatchRunner.h"

#include "AnalysisReport.h"
#include "Interrupt.h"
#include "plugin/LearnedSettings.h"
#include "plugin/PlumoraProcessor.h"
#include "plugin/StateFile.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace cli
{
namespace
{
constexpr int refreshMs = 100;

juce::String seconds (double s)
{
    return juce::String (s, 1) + " s";
}
} // namespace

juce::var parametersOf (PlumoraProcessor& processor)
{
    auto* settings = new juce::DynamicObject();
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            settings->setProperty (ranged->getParameterID(), ranged->convertFrom0to1 (ranged->getValue()));
    return juce::var (settings);
}

bool learnSharedVoice (const RenderRequest& request, SharedVoice& voice, Error& error,
                       const std::function<void (double)>& progress)
{
    auto reader = openAudioFile (request.voiceFile, error);
    if (reader == nullptr)
        return false;
    voice.sampleRate = reader->sampleRate;
    reader.reset();

    voice.processor = std::make_unique<PlumoraProcessor>();
    if (! learnVoice (*voice.processor, request.voiceFile, request.profile, request.options.blockSize, voice.report,
                      error, progress))
        return false;

    // The learned result, as the editor applies it; --set values given on the command line win.
    learned::applyLearnedResult (*voice.processor);
    return true;
}

BatchRunner::BatchRunner (const RenderRequest& r, ProgressDisplay& d) : request (r), display (d) {}

std::vector<ItemResult> BatchRunner::run (SharedVoice* voice)
{
    results.assign (request.items.size(), {});
    nextItem = 0;
    voiceRate = voice != nullptr ? voice->sampleRate : 0.0;

    const int workers = juce::jlimit (1, juce::jmax (1, (int) request.items.size()), request.jobs);
    std::mutex mutex;
    std::condition_variable changed;
    int running = workers;

    std::vector<std::thread> threads;
    for (int slot = 0; slot < workers; ++slot)
    {
        std::unique_ptr<PlumoraProcessor> own;
        if (slot == 0 && voice != nullptr)
            own = std::move (voice->processor);

        threads.emplace_back (
            [this, slot, &mutex, &changed, &running, own = std::move (own)]() mutable
            {
                work (slot, std::move (own));
                const std::lock_guard<std::mutex> lock (mutex);
                --running;
                changed.notify_all();
            });
    }

    {
        std::unique_lock<std::mutex> lock (mutex);
        while (running > 0)
        {
            changed.wait_for (lock, std::chrono::milliseconds (refreshMs));
            lock.unlock();
            display.refresh();
            lock.lock();
        }
    }

    for (auto& t : threads)
        t.join();
    display.refresh();
    return std::move (results);
}

void BatchRunner::work (int slot, std::unique_ptr<PlumoraProcessor> voiceProcessor)
{
    if (request.voice == RenderRequest::Voice::learnFrom && voiceProcessor == nullptr)
    {
        // The learn is deterministic: learning the same file again gives this
        // worker the voice the first one has.
        display.started (slot, -1, request.voiceFile.getFileName(), "learning");
        SharedVoice own;
        Error error;
        if (! learnSharedVoice (request, own, error, [&] (double f) { display.progress (slot, f); }))
        {
            display.finished (slot, -1, false, {});
            if (! error.cancelled)
                display.message ("plumora: a second learn of " + request.voiceFile.getFileName()
                                 + " failed: " + error.message);
            return;
        }
        display.finished (slot, -1, true, {});
        voiceProcessor = std::move (own.processor);
    }

    while (! interrupted())
    {
        const int index = nextItem++;
        if (index >= (int) request.items.size())
            break;
        renderItem (slot, index, voiceProcessor.get());
    }
}

void BatchRunner::renderItem (int slot, int index, PlumoraProcessor* voiceProcessor)
{
    const auto& item = request.items[(size_t) index];
    auto& result = results[(size_t) index];
    const auto name = item.in.getFileName();
    const bool learnEach = request.voice == RenderRequest::Voice::learnEach;
    display.started (slot, index, name, learnEach ? "learning" : "rendering");

    Error error;
    bool ok = true;
    std::unique_ptr<PlumoraProcessor> fresh;
    auto* processor = voiceProcessor;
    if (processor == nullptr)
    {
        // A new processor for each file: nothing of one file carries over to the next.
        fresh = std::make_unique<PlumoraProcessor>();
        processor = fresh.get();
    }

    if (learnEach)
    {
        LearnReport report;
        ok = learnVoice (*processor, item.in, request.profile, request.options.blockSize, report, error,
                         [&] (double f) { display.progress (slot, f); });
        if (ok)
        {
            learned::applyLearnedResult (*processor);
            result.learn = learnSummary (*processor, report, false);
            display.phase (slot, "rendering");
        }
    }
    else if (request.voice == RenderRequest::Voice::learnFrom)
    {
        // The noise profile holds at the rate it was learned at only.
        if (auto reader = openAudioFile (item.in, error))
        {
            if (std::abs (reader->sampleRate - voiceRate) > 0.5)
            {
                error.message = name + " runs at " + juce::String (reader->sampleRate, 0) + " Hz, the voice from "
                                + request.voiceFile.getFileName() + " was learned at " + juce::String (voiceRate, 0)
                                + " Hz";
                ok = false;
            }
        }
        else
            ok = false;
    }

    else if (request.voice == RenderRequest::Voice::fromState)
    {
        // Restored before the render prepares the processor. As with --learn-from, the
        // learn holds at its own rate only (the noise profile, the refit of the voice):
        // a file at another rate is refused rather than rendered without them.
        if (auto reader = openAudioFile (item.in, error))
        {
            const auto& s = request.state;
            if (! session::rateNotes (s, reader->sampleRate).isEmpty())
            {
                const double learnedRate = s.voice ? s.voice->sampleRate : s.noise ? s.noise->sampleRate : 0.0;
                error.message = name + " runs at " + juce::String (reader->sampleRate, 0) + " Hz, the voice in "
                                + request.stateFile.getFileName() + " was learned at "
                                + juce::String (learnedRate, 0) + " Hz";
                ok = false;
            }
            else
            {
                ok = processor->restoreState (request.stateChunk.getData(), request.stateChunk.getSize());
                if (! ok)
                    error.message = "cannot restore " + request.stateFile.getFullPathName();
            }
        }
        else
            ok = false;
    }

    if (ok)
    {
        auto options = request.options;
        options.progress = [this, slot] (double f) { display.progress (slot, f); };
        options.cancel = &interruptFlag();
        ok = renderFile (*processor, item.in, item.out, options, result.summary, error);
        if (ok)
            result.parameters = parametersOf (*processor);
    }

    result.ok = ok;
    result.cancelled = error.cancelled;
    result.error = error.message;

    display.finished (slot, index, ok, ok ? "done in " + seconds (result.summary.wallSeconds) : juce::String());
    if (! ok && ! error.cancelled && request.batch)
        display.message ("plumora: " + name + ": " + error.message);
}
} // namespace cli
