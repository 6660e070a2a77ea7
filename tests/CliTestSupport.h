#pragma once

// Running the command-line tool as a user does, and the processor driven
// directly as the reference its output is compared with.

#include "TestHelpers.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace clitest
{
struct Run
{
    int exitCode = -1; // -1 when the tool did not exit normally
    juce::String out, err;
};

// Runs plumora with stdout and stderr kept apart (neither is a terminal).
// `whileRunning` is called with the child's pid and may signal it.
inline Run plumora (const juce::StringArray& args, const std::function<void (pid_t)>& whileRunning = {})
{
    const juce::TemporaryFile outFile (".txt"), errFile (".txt");
    std::vector<std::string> words{ PLUMORA_CLI_PATH };
    for (const auto& a : args)
        words.push_back (a.toStdString());
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back (w.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, outFile.getFile().getFullPathName().toRawUTF8(),
                                      O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen (&actions, 2, errFile.getFile().getFullPathName().toRawUTF8(),
                                      O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Run r;
    pid_t pid = 0;
    const int spawned = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    if (spawned != 0)
        return r;

    if (whileRunning)
        whileRunning (pid);

    int status = 0;
    waitpid (pid, &status, 0);
    r.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    r.out = outFile.getFile().loadFileAsString();
    r.err = errFile.getFile().loadFileAsString();
    return r;
}

inline juce::String describe (const Run& r)
{
    return "exit " + juce::String (r.exitCode) + "\n--- stdout\n" + r.out + "--- stderr\n" + r.err;
}

// Writes a WAV (32 bits: float) or FLAC file as another program would.
inline void writeAudio (juce::AudioFormat&& format, const juce::File& file, const juce::AudioBuffer<float>& buffer,
                        double fs, int bits)
{
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());
#if JUCE_MAJOR_VERSION >= 8
    auto writer = format.createWriterFor (stream, juce::AudioFormatWriterOptions {}
                                                      .withSampleRate (fs)
                                                      .withNumChannels (buffer.getNumChannels())
                                                      .withBitsPerSample (bits));
#else
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), fs, (unsigned) buffer.getNumChannels(), bits, {}, 0));
    if (writer != nullptr)
        stream.release();
#endif
    ASSERT_NE (writer, nullptr);
    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

inline void writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double fs, int bits = 32)
{
    writeAudio (juce::WavAudioFormat(), file, buffer, fs, bits);
}

struct Audio
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
    int bits = 0;
    bool isFloat = false;
    juce::String formatName;
};

inline Audio readAudio (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    Audio a;
    if (reader == nullptr)
        return a;
    a.sampleRate = reader->sampleRate;
    a.bits = (int) reader->bitsPerSample;
    a.isFloat = reader->usesFloatingPointData;
    a.formatName = reader->getFormatName();
    a.samples.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&a.samples, 0, a.samples.getNumSamples(), 0, true, true);
    return a;
}

// The processor driven as a host drives it: blocks of `blockSize` from the start,
// zeros after the input to flush the latency, which is then cut from the front.
// `p` may carry a learned voice already.
inline juce::AudioBuffer<float> renderDirectly (PlumoraProcessor& p, const juce::AudioBuffer<float>& input, double fs,
                                                int blockSize = 512)
{
    const int channels = input.getNumChannels(), length = input.getNumSamples();
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    p.setBusesLayout (layout);
    p.setRateAndBufferSizeDetails (fs, blockSize);
    p.setNonRealtime (true);
    p.prepareToPlay (fs, blockSize);
    const int latency = p.getLatencySamples();

    juce::AudioBuffer<float> padded (channels, length + latency);
    padded.clear();
    for (int c = 0; c < channels; ++c)
        padded.copyFrom (c, 0, input, c, 0, length);

    juce::AudioBuffer<float> out (channels, length);
    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer midi;
    for (int start = 0; start < padded.getNumSamples(); start += blockSize)
    {
        const int n = juce::jmin (blockSize, padded.getNumSamples() - start);
        block.setSize (channels, n, false, false, true);
        block.clear();
        const int fromInput = juce::jlimit (0, n, length - start);
        for (int c = 0; c < channels && fromInput > 0; ++c)
            block.copyFrom (c, 0, padded, c, start, fromInput);
        p.processBlock (block, midi);

        const int skip = juce::jlimit (0, n, latency - start);
        const int from = start + skip - latency;
        const int keep = juce::jmin (n - skip, length - from);
        for (int c = 0; c < channels && keep > 0; ++c)
            out.copyFrom (c, from, block, c, skip, keep);
    }
    return out;
}

// Largest absolute difference between two buffers of the same shape; infinity otherwise.
inline double maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return HUGE_VAL;
    double worst = 0.0;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            worst = std::max (worst, (double) std::abs (a.getSample (c, i) - b.getSample (c, i)));
    return worst;
}

// A voice-like test signal: a harmonic tone with a syllable rhythm over faint noise.
inline juce::AudioBuffer<float> speechLike (int channels, double fs, double seconds, float level, unsigned seed)
{
    const int n = (int) (seconds * fs);
    juce::AudioBuffer<float> b (channels, n);
    std::mt19937 rng (seed);
    std::normal_distribution<float> noise (0.0f, 0.002f);
    const double f0 = 110.0 + 40.0 * (seed % 3);
    for (int i = 0; i < n; ++i)
    {
        const double t = i / fs;
        const double envelope = std::pow (std::max (0.0, std::sin (juce::MathConstants<double>::pi * 3.1 * t)), 2.0);
        double v = 0.0;
        for (int h = 1; h <= 12; ++h)
            v += std::sin (juce::MathConstants<double>::twoPi * f0 * h * t * (1.0 + 0.02 * std::sin (t))) / h;
        const float x = (float) (level * envelope * v * 0.5);
        for (int c = 0; c < channels; ++c)
            b.setSample (c, i, x * (c == 0 ? 1.0f : 0.8f) + noise (rng));
    }
    return b;
}

class TempDir : public ::testing::Test
{
protected:
    juce::File dir = juce::File::createTempFile ("plumora-cli");
    void SetUp() override { dir.createDirectory(); }
    void TearDown() override { dir.deleteRecursively(); }

    juce::String path (const juce::String& name) const { return dir.getChildFile (name).getFullPathName(); }

    // Every file under the folder, hidden ones included, by name relative to it.
    juce::StringArray filesIn (const juce::File& folder) const
    {
        juce::StringArray names;
        for (const auto& f : folder.findChildFiles (juce::File::findFiles, true, "*"))
            names.add (f.getRelativePathFrom (folder));
        names.sort (false);
        return names;
    }
};
} // namespace clitest
