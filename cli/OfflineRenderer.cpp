/*
 * Renders one audio file through the processor and checks the inputs this needs. The calling
 * thread reads and processes chunks of audio and hands them through a ChunkPipe to a second
 * thread, which trims, meters and stores them. Without a loudness target the second thread writes
 * straight to the delivery writer. With one it fills a Spill, which is then read back, scaled by a
 * gain and delivered, again if the measured result misses the target. Settings and layout must be
 * in place before the latency is read, since the latency fixes how much is processed and trimmed.
 */
#include "OfflineRenderer.h"

#include "RenderStreams.h"

#include "plugin/Parameters.h"
#include "plugin/PlumoraProcessor.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace cli
{
namespace
{
// Linear search over the processor's parameters; those that carry no ID are passed over. Returns
// null when no ID matches exactly, and the processor keeps ownership of the result.
juce::AudioProcessorParameter* findParameter (const PlumoraProcessor& processor, const juce::String& id)
{
    for (auto* p : processor.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p))
            if (withId->getParameterID() == id)
                return p;
    return nullptr;
}

// A parameter without a range of its own is treated as normalised, 0 to 1.
juce::NormalisableRange<float> rangeOf (juce::AudioProcessorParameter& p)
{
    if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (&p))
        return ranged->getNormalisableRange();
    return { 0.0f, 1.0f };
}

} // namespace

bool sameFile (const juce::File& a, const juce::File& b)
{
    // Equal paths settle it without touching the disk, so this also holds for a file that does not
    // exist yet.
    if (a == b)
        return true;

    // With an error code, a failed comparison returns false instead of throwing. Two different
    // paths whose files cannot be compared therefore count as different files.
    std::error_code ec;
    return a.exists() && b.exists()
           && std::filesystem::equivalent (a.getFullPathName().toStdString(), b.getFullPathName().toStdString(), ec);
}

// Splits at the first "=", looks the ID up, then accepts the value only if it is a finite number
// inside the parameter's range. `out` is written at the very end, so a rejected text leaves it
// unchanged.
bool parseSetting (const juce::String& text, const PlumoraProcessor& processor, ParameterSetting& out, Error& error)
{
    const int eqPos = text.indexOfChar ('=');
    // Catches both a missing "=" (-1) and one with no ID before it (0), as in "=3".
    if (eqPos <= 0)
    {
        error.message = "--set expects ID=VALUE, got \"" + text + "\"";
        return false;
    }

    const auto id = text.substring (0, eqPos).trim();
    const auto valueText = text.substring (eqPos + 1).trim();

    auto* parameter = findParameter (processor, id);
    if (parameter == nullptr)
    {
        error.message = "unknown parameter ID \"" + id + "\" (see 'plumora info')";
        return false;
    }

    // The text must outlive `end`, which strtod points into it, hence the named copy.
    const auto utf8 = valueText.toStdString();
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod (utf8.c_str(), &end);
    // Each test catches something the others miss: an empty text leaves `end` equal to the end of
    // the string, "12abc" stops strtod early, "1e999" sets ERANGE, and "nan" parses in full but is
    // not finite.
    if (utf8.empty() || end != utf8.c_str() + utf8.size() || errno == ERANGE || ! std::isfinite (value))
    {
        error.message = "value for " + id + " is not a number: \"" + valueText + "\"";
        return false;
    }

    const auto range = rangeOf (*parameter);
    // Both limits are allowed values. A NaN would pass these comparisons, so the finite check
    // above has to come first.
    if (value < range.start || value > range.end)
    {
        error.message = "value " + valueText + " for " + id + " is outside " + juce::String (range.start) + " .. "
                        + juce::String (range.end);
        return false;
    }

    out.id = id;
    out.value = (float) value;
    return true;
}

// Works through the list in order, so of two settings with the same ID the later one is applied
// last.
void applySettings (PlumoraProcessor& processor, const std::vector<ParameterSetting>& settings)
{
    for (const auto& s : settings)
        plumora::setParameter (processor.apvts, s.id, s.value);
}

// Returns a reader the caller owns, or null with the reason in `error`. renderFile relies on what
// is checked here: a sample rate above zero, which it divides by, and one or two channels.
std::unique_ptr<juce::AudioFormatReader> openAudioFile (const juce::File& file, Error& error)
{
    if (! file.existsAsFile())
    {
        error.message = "cannot read " + file.getFullPathName() + ": no such file";
        return nullptr;
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats(); // WAV, AIFF, FLAC, Ogg Vorbis, MP3

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
    {
        error.message = "cannot read " + file.getFullPathName() + ": not a supported audio file";
        return nullptr;
    }

    if (reader->sampleRate <= 0.0 || reader->numChannels == 0)
    {
        error.message = "cannot read " + file.getFullPathName() + ": no audio in the file";
        return nullptr;
    }

    // A WAV or AIFF file cut short (an interrupted copy or recording) still announces
    // its whole length, and the reader would fill the missing part with silence.
    const auto name = reader->getFormatName();
    // The size test holds for these formats because their length follows from the frame count. In
    // a compressed format the file is normally far smaller than its decoded audio.
    if (name == "WAV file" || name == "AIFF file")
    {
        constexpr juce::int64 smallestHeader = 44;
        // Bits are rounded up to whole bytes: 24-bit stereo gives 2 * 3 = 6 bytes a frame, and 20
        // bits would also take 3 bytes a sample.
        const auto frameBytes = (juce::int64) reader->numChannels * (juce::int64) ((reader->bitsPerSample + 7) / 8);
        // For 48000 frames of 16-bit stereo the file needs at least 48000 * 4 + 44 = 192044 bytes.
        // Larger headers only make a real file bigger, so a complete one passes.
        if (frameBytes > 0 && reader->lengthInSamples * frameBytes + smallestHeader > file.getSize())
        {
            error.message = "cannot read " + file.getFullPathName() + ": damaged, the file ends before the "
                            + juce::String ((double) reader->lengthInSamples / reader->sampleRate, 2)
                            + " s of audio its header announces";
            return nullptr;
        }
    }

    if (reader->numChannels > 2)
    {
        error.message = file.getFileName() + " has " + juce::String (reader->numChannels)
                        + " channels; only mono and stereo are supported";
        return nullptr;
    }

    return reader;
}

// Sets one input and one output bus of the same width, then the rate and block size, then
// prepares. The layout goes first because it can be refused, and the offline flag is set before
// prepareToPlay so that it already holds there.
bool prepareForFile (PlumoraProcessor& processor, int channels, double sampleRate, int blockSize, Error& error)
{
    // Any count but 1 becomes stereo, so callers must pass 1 or 2.
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);

    if (! processor.setBusesLayout (layout))
    {
        error.message = "the processor refused a " + juce::String (channels) + "-channel layout";
        return false;
    }

    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.setNonRealtime (true);
    processor.prepareToPlay (sampleRate, blockSize);
    return true;
}

namespace
{
// Frames handed over at a time, adjusted to whole blocks in the first pass and used as it stands
// in the second.
constexpr int chunkTargetFrames = 16384;
// Limits how far processing can run ahead of writing, and with it the memory for audio in flight.
constexpr int numChunks = 4;
constexpr double firstPassShare = 0.85; // of the progress, when a second pass sets the loudness

constexpr double loudnessToleranceLu = 0.01;
// Counts every delivery pass, the first included, so the gain is corrected at most three times.
constexpr int loudnessAttempts = 4;

// The most gain the ceiling allows on `measured`, with room for what rounding to
// the delivery format may add to the true peak; infinite for silence.
double ceilingGainDb (const LoudnessMeter::Result& measured, const LoudnessTarget& target, double quantisationError,
                      double interpolationBound)
{
    // Without a finite peak there is nothing to hold down, and the infinite result drops out of
    // the caller's std::min.
    if (! std::isfinite (measured.truePeakDb))
        return HUGE_VAL;
    // A small relative allowance covers float rounding in the gain and the meter.
    const double limit =
        (std::pow (10.0, target.ceilingDbtp / 20.0) - interpolationBound * quantisationError) * (1.0 - 1.0e-5);
    // The ceiling's linear level, less the rounding allowance, is compared with the measured peak:
    // a -1 dBTP ceiling and a peak of -6 dBTP allow just under +5 dB. The floor of 1e-12 keeps the
    // logarithm defined if the allowance is larger than the ceiling itself.
    return 20.0 * std::log10 (std::max (limit, 1.0e-12)) - measured.truePeakDb;
}

// Polled between chunks and between delivery buffers. Fills in `error` on a stop, so a caller has
// only to return or leave its loop; a null flag means the render cannot be cancelled.
bool isCancelled (const RenderOptions& options, Error& error)
{
    if (options.cancel == nullptr || ! options.cancel->load())
        return false;
    error.message = "interrupted";
    error.cancelled = true;
    return true;
}
} // namespace

// Runs in stages: check and open, process on two threads, optionally deliver with a gain, then
// move the temporary file into place. `out` is not replaced before the last stage. `summary` is
// filled along the way, so its contents count only when this returns true.
bool renderFile (PlumoraProcessor& processor, const juce::File& in, const juce::File& out, const RenderOptions& options,
                 RenderSummary& summary, Error& error)
{
    const double wallStart = juce::Time::getMillisecondCounterHiRes();

    if (sameFile (in, out))
    {
        error.message = "OUT must differ from IN (" + out.getFullPathName() + ")";
        return false;
    }

    // Has to come before the chunk size is worked out, which divides by the block size.
    if (options.blockSize < 1 || options.blockSize > 65536)
    {
        error.message = "--block must be between 1 and 65536";
        return false;
    }

    auto reader = openAudioFile (in, error);
    if (reader == nullptr)
        return false;

    const int channels = (int) reader->numChannels;
    const double fs = reader->sampleRate;
    const juce::int64 length = reader->lengthInSamples;
    const int blockSize = options.blockSize;

    applySettings (processor, options.settings);
    if (! prepareForFile (processor, channels, fs, blockSize, error))
        return false;

    // Read after the settings and the preparation, so that it reflects both. The value is kept for
    // the whole render because the trimming and the total depend on the same number.
    const int latency = processor.getLatencySamples();

    if (! out.getParentDirectory().isDirectory())
    {
        error.message = "cannot write " + out.getFullPathName() + ": the folder does not exist";
        return false;
    }

    // Declared before the writer, so on an early return the writer is destroyed first and lets go
    // of the file before the temporary is deleted.
    juce::TemporaryFile target (out, juce::TemporaryFile::useHiddenFile);
    // A writer on the temporary file, from its start.
    const auto openDelivery = [&]() -> std::unique_ptr<DeliveryWriter>
    {
        // JUCE's output stream appends to an existing file, so a repeated delivery would otherwise
        // land behind the previous one.
        target.getFile().deleteFile();
        auto writer = std::make_unique<DeliveryWriter> (options.format, fs, channels);
        auto stream = target.getFile().createOutputStream (1 << 16);
        if (stream == nullptr || ! stream->openedOk())
        {
            error.message = "cannot write " + out.getFullPathName();
            return nullptr;
        }
        if (! writer->open (std::move (stream)))
        {
            error.message = "cannot write " + options.format.description() + " at " + juce::String (fs) + " Hz";
            return nullptr;
        }
        return writer;
    };
    // Opened before any audio is processed, also when a loudness pass will use it much later, so a
    // format or folder that cannot be written fails at once.
    auto delivery = openDelivery();
    if (delivery == nullptr)
        return false;

    std::unique_ptr<Spill> spill;
    if (options.loudness.has_value())
    {
        // Keeps the processed audio so that each gain can be tried without running the processor
        // again.
        spill = std::make_unique<Spill> (out, channels);
        if (! spill->open())
        {
            error.message = "cannot write beside " + out.getFullPathName();
            return false;
        }
    }

    // With a loudness target the output meter sees the audio before the gain, and its result
    // decides that gain. Otherwise it measures what is delivered.
    LoudnessMeter inputMeter (channels, fs), outputMeter (channels, fs);

    // Blocks are cut exactly as a host would feed them: whole blocks from the
    // start, zeros after the end of the file, the last block only as long as needed.
    const int chunkFrames = blockSize * std::max (1, chunkTargetFrames / blockSize);
    std::vector<Chunk> chunks ((size_t) numChunks);
    for (auto& c : chunks)
    {
        c.input.setSize (channels, chunkFrames);
        c.output.setSize (channels, chunkFrames);
    }
    ChunkPipe pipe (chunks);

    // The extra frames push the tail out of the processor. With 48000 samples and a latency of
    // 512, 48512 are processed, the first 512 dropped and 48000 written.
    const juce::int64 total = length + latency;
    const double passShare = spill != nullptr ? firstPassShare : 1.0;
    std::atomic<bool> writeFailed{ false };
    // Belongs to the writing thread until the join, like both meters and the spill.
    juce::int64 written = 0;

    std::thread writing (
        [&]
        {
            while (auto* chunk = pipe.takeFull())
            {
                // The input is metered up to the end of the file; the zeros fed in afterwards are
                // not part of it.
                if (chunk->fromFile > 0)
                    inputMeter.add (chunk->input, 0, chunk->fromFile);

                // Output sample i belongs to input sample i: drop the first `latency` samples.
                const int skip = (int) juce::jlimit ((juce::int64) 0, (juce::int64) chunk->frames,
                                                     (juce::int64) latency - chunk->start);
                // With a latency of 20000 and chunks of 16384 frames, the first chunk is skipped
                // whole, the second skips 3616 and keeps 12768. The bound by `length - written`
                // stops the output at the length of the input.
                const int keep = (int) juce::jmin ((juce::int64) (chunk->frames - skip), length - written);
                if (keep > 0)
                {
                    const bool ok = spill != nullptr ? spill->write (chunk->output, skip, keep)
                                                     : delivery->write (chunk->output, skip, keep);
                    if (! ok)
                    {
                        // The flag is set before the pipe is stopped. The stop then ends the
                        // processing loop, which would otherwise wait for a chunk that never comes
                        // back.
                        writeFailed = true;
                        pipe.stop();
                        return;
                    }
                    outputMeter.add (chunk->output, skip, keep);
                    written += keep;
                }
                pipe.giveBack (chunk);
            }
        });

    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer midi;
    juce::int64 processed = 0, readPos = 0;
    double processTicks = 0.0;
    bool failed = false;

    // Every way out of this loop is a break, not a return: the writing thread has to be joined
    // below, and destroying a std::thread that is still joinable ends the program.
    while (processed < total)
    {
        if (isCancelled (options, error))
        {
            failed = true;
            break;
        }

        auto* chunk = pipe.takeEmpty();
        if (chunk == nullptr)
            break; // the writing side stopped

        chunk->start = processed;
        chunk->frames = (int) juce::jmin ((juce::int64) chunkFrames, total - processed);
        // Falls to zero once the file is used up; chunks after that hold nothing but the flush.
        // With 100 samples left and 612 frames in the chunk, 100 are read and 512 stay silent.
        chunk->fromFile = (int) juce::jlimit ((juce::int64) 0, (juce::int64) chunk->frames, length - readPos);
        if (chunk->fromFile > 0)
        {
            if (! reader->read (&chunk->input, 0, chunk->fromFile, readPos, true, channels > 1))
            {
                error.message = "read error in " + in.getFullPathName();
                failed = true;
                break;
            }
            readPos += chunk->fromFile;
        }

        for (int offset = 0; offset < chunk->frames; offset += blockSize)
        {
            const int n = juce::jmin (blockSize, chunk->frames - offset);
            // Shrinks for a short last block and keeps the memory already allocated.
            block.setSize (channels, n, false, false, true);
            // The buffer still holds the previous block's output, so it is cleared before the
            // file's samples are laid over it. What they do not cover stays zero.
            block.clear();
            const int fromFile = juce::jlimit (0, n, chunk->fromFile - offset);
            if (fromFile > 0)
                for (int c = 0; c < channels; ++c)
                    block.copyFrom (c, 0, chunk->input, c, offset, fromFile);

            // Times the processor alone; reading, copying and waiting for the pipe stay out of the
            // sum.
            const auto t0 = juce::Time::getHighResolutionTicks();
            processor.processBlock (block, midi);
            processTicks += (double) (juce::Time::getHighResolutionTicks() - t0);

            for (int c = 0; c < channels; ++c)
                chunk->output.copyFrom (c, offset, block, c, 0, n);
        }

        // The frame count is taken before the push, because the chunk then belongs to the writing
        // thread.
        processed += chunk->frames;
        pipe.pushFull (chunk);

        if (options.progress)
            options.progress (passShare * (double) processed / (double) juce::jmax ((juce::int64) 1, total));
    }

    if (failed)
        pipe.stop();
    else
        pipe.end();
    // From here on the meters, the spill and the delivery writer are used by this thread alone.
    writing.join();

    if (failed)
        return false;

    // A short count without `failed` means the writing side stopped the pipe. The flag also covers
    // a failure on the last chunks, after the loop had already finished.
    if (writeFailed || processed < total)
    {
        error.message = "write error in " + out.getFullPathName();
        return false;
    }

    summary.input = inputMeter.finish();

    if (spill != nullptr)
    {
        if (! spill->finishWriting())
        {
            error.message = "write error beside " + out.getFullPathName();
            return false;
        }

        const auto& loudness = *options.loudness;
        const auto measured = outputMeter.finish();
        const TruePeakMeter bounds (channels, fs);
        // The limit comes from the peak before the gain, so it stays the same for every attempt.
        const double allowed =
            ceilingGainDb (measured, loudness, delivery->maxQuantisationError(), bounds.getInterpolationBound());

        // Writes the kept output with one gain and measures what was delivered.
        juce::AudioBuffer<float> buffer (channels, chunkTargetFrames);
        const auto deliver = [&] (double gainDb)
        {
            const float gain = (float) std::pow (10.0, gainDb / 20.0);
            LoudnessMeter deliveredMeter (channels, fs);
            // Each attempt starts from the untouched spill, so `gainDb` is the whole gain and not
            // an addition to the last one.
            spill->rewind();
            for (juce::int64 done = 0; done < length;)
            {
                if (isCancelled (options, error))
                    return false;

                const int n = (int) juce::jmin ((juce::int64) chunkTargetFrames, length - done);
                buffer.setSize (channels, n, false, false, true);
                if (! spill->read (buffer, n))
                {
                    error.message = "read error beside " + out.getFullPathName();
                    return false;
                }
                buffer.applyGain (gain);
                if (! delivery->write (buffer, 0, n))
                {
                    error.message = "write error in " + out.getFullPathName();
                    return false;
                }
                deliveredMeter.add (buffer, 0, n);
                done += n;

                // Covers the share left by the first pass. A repeated attempt starts again from
                // that share.
                if (options.progress)
                    options.progress (passShare + (1.0 - passShare) * (double) done / (double) length);
            }
            // Overwritten by each attempt, so the summary ends up describing the file that is
            // kept.
            summary.output = deliveredMeter.finish();
            return true;
        };

        // Loudness follows a gain exactly, except where the measurement's absolute
        // gate (-70 LUFS) lets other stretches count at the new level, which only
        // very quiet recordings reach: there the delivered loudness corrects the gain.
        LoudnessOutcome outcome;
        outcome.silent = ! std::isfinite (measured.integratedLufs);
        // For a -16 LUFS target and a measured -23 the gain wanted is +7 dB; if the ceiling allows
        // 5, it is 5. Silence gets 0 dB because its loudness of -inf would ask for an infinite
        // gain.
        outcome.gainDb = outcome.silent ? 0.0 : std::min (loudness.lufs - measured.integratedLufs, allowed);
        for (int attempt = 1;; ++attempt)
        {
            if (! deliver (outcome.gainDb))
                return false;

            const double miss = loudness.lufs - summary.output.integratedLufs;
            // Stops when no better gain can be found or the attempts run out. At the ceiling,
            // being too quiet is final, but being too loud still lets the gain come down.
            if (outcome.silent || ! std::isfinite (miss) || std::abs (miss) <= loudnessToleranceLu
                || (outcome.gainDb >= allowed && miss > 0.0) || attempt == loudnessAttempts)
                break;

            // A result 0.5 LU too quiet raises the gain by 0.5 dB, and one too loud lowers it,
            // still within the ceiling.
            outcome.gainDb = std::min (outcome.gainDb + miss, allowed);
            // The old writer must be closed first, since openDelivery deletes the file it wrote. A
            // message from openDelivery is kept; a failed close has none and gets the general one.
            if (! delivery->close() || (delivery = openDelivery()) == nullptr)
            {
                if (error.message.isEmpty())
                    error.message = "write error in " + out.getFullPathName();
                return false;
            }
        }
        if (! outcome.silent && outcome.gainDb >= allowed)
            outcome.heldBackLu = std::max (0.0, loudness.lufs - summary.output.integratedLufs);
        summary.loudness = outcome;
    }
    else
    {
        summary.output = outputMeter.finish();
    }

    // Each attempt has a writer of its own, so clipping in a discarded attempt is not counted.
    summary.clippedSamples = delivery->getClippedSamples();
    // Closing can still fail, so it comes before the replacement: an incomplete file then never
    // takes the place of an existing one.
    if (! delivery->close())
    {
        error.message = "write error in " + out.getFullPathName();
        return false;
    }

    if (! target.overwriteTargetFileWithTemporary())
    {
        error.message = "cannot replace " + out.getFullPathName();
        return false;
    }

    summary.latencySamples = latency;
    summary.sampleRate = fs;
    summary.channels = channels;
    summary.samples = length;
    // The length of the input, without the frames added to flush the latency.
    summary.seconds = (double) length / fs;
    summary.format = options.format;
    summary.processingSeconds = juce::Time::highResolutionTicksToSeconds ((juce::int64) processTicks);
    summary.wallSeconds = (juce::Time::getMillisecondCounterHiRes() - wallStart) / 1000.0;
    return true;
}
} // namespace cli
