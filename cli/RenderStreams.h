#pragma once

// The plumbing of a render: stretches of audio passed between the processing
// and the writing thread, and the processor's output kept aside for a second pass.

#include <juce_audio_basics/juce_audio_basics.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace cli
{
// One stretch of the stream: the decoded input and the processor's output.
struct Chunk
{
    juce::AudioBuffer<float> input, output;
    juce::int64 start = 0; // position in the processed stream (input samples, then the latency flush)
    int frames = 0;
    int fromFile = 0; // frames of `input` that came from the file
};

// Hands chunks from the processing thread to the writing thread and back; a
// bounded pool, so memory stays the same for any length of file.
class ChunkPipe
{
public:
    explicit ChunkPipe (std::vector<Chunk>& chunks)
    {
        for (auto& c : chunks)
            empty.push_back (&c);
    }

    Chunk* takeEmpty() { return take (empty, false); }
    Chunk* takeFull() { return take (full, true); }

    void giveBack (Chunk* c) { put (empty, c); }
    void pushFull (Chunk* c) { put (full, c); }

    // No more chunks will come; the reader drains what is queued.
    void end()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        ended = true;
        changed.notify_all();
    }

    // Abandons the stream: both sides stop at once.
    void stop()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        stopped = true;
        changed.notify_all();
    }

private:
    Chunk* take (std::deque<Chunk*>& queue, bool mayEnd)
    {
        std::unique_lock<std::mutex> lock (mutex);
        changed.wait (lock, [&] { return stopped || ! queue.empty() || (mayEnd && ended); });
        if (stopped || queue.empty())
            return nullptr;
        auto* c = queue.front();
        queue.pop_front();
        return c;
    }

    void put (std::deque<Chunk*>& queue, Chunk* c)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        queue.push_back (c);
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Chunk*> empty, full;
    bool ended = false, stopped = false;
};

// The processor's output before the loudness gain: 32-bit float frames,
// interleaved, in a hidden file beside OUT that is removed in any case.
class Spill
{
public:
    Spill (const juce::File& out, int numChannels)
        : temp (out.withFileExtension (".raw"), juce::TemporaryFile::useHiddenFile), channels (numChannels)
    {
    }

    bool open()
    {
        stream = std::make_unique<juce::FileOutputStream> (temp.getFile(), 1 << 16);
        return stream->openedOk();
    }

    bool write (const juce::AudioBuffer<float>& b, int start, int n)
    {
        interleaved.resize ((size_t) n * (size_t) channels);
        for (int c = 0; c < channels; ++c)
        {
            const float* src = b.getReadPointer (c, start);
            for (int i = 0; i < n; ++i)
                interleaved[(size_t) i * (size_t) channels + (size_t) c] = src[i];
        }
        return stream->write (interleaved.data(), interleaved.size() * sizeof (float));
    }

    bool finishWriting()
    {
        stream->flush();
        const bool ok = stream->getStatus().wasOk();
        stream.reset();
        return ok;
    }

    // The next read starts from the first frame again.
    void rewind() { input.reset(); }

    // Reads the next n frames into b (channels x n); false on a short read.
    bool read (juce::AudioBuffer<float>& b, int n)
    {
        if (input == nullptr)
            input = std::make_unique<juce::FileInputStream> (temp.getFile());
        interleaved.resize ((size_t) n * (size_t) channels);
        const auto bytes = (int) (interleaved.size() * sizeof (float));
        if (! input->openedOk() || input->read (interleaved.data(), bytes) != bytes)
            return false;
        for (int c = 0; c < channels; ++c)
        {
            float* dst = b.getWritePointer (c);
            for (int i = 0; i < n; ++i)
                dst[i] = interleaved[(size_t) i * (size_t) channels + (size_t) c];
        }
        return true;
    }

private:
    juce::TemporaryFile temp;
    int channels;
    std::unique_ptr<juce::FileOutputStream> stream;
    std::unique_ptr<juce::FileInputStream> input;
    std::vector<float> interleaved;
};
} // namespace cli
