/*
 * Builds a fixed session state and drives a PlumoraProcessor directly from the calling thread,
 * which stands in for both the host and its audio thread. For a round trip, learnVoice brings a
 * processor to the learned state, saveState takes its chunk, loadState hands that to a processor,
 * and settle then runs blocks until the restore is finished. The settle step matters because
 * loading alone does not complete a restore. makeFullState needs no processor and serves tests of
 * the chunk format itself.
 */
#pragma once

#include "SyntheticVoice.h"
#include "TestHelpers.h"

#include "plugin/PlumoraProcessor.h"
#include "plugin/SessionState.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <functional>
#include <thread>

namespace session_testing
{
// A session with every part present and values that are easy to tell apart.
inline SessionState makeFullState()
{
    SessionState s;
    // The order matters: tests patch the first value by a byte offset that counts the six letters
    // of TARGET, and spoil RIDER by its index 1.
    s.parameters = { { "TARGET", -12.5f }, { "RIDER", 61.3f }, { "OUTPUT", 2.5f }, { "DeESSER", 40.0f },
                     { "MATCH", 75.0f },   { "DeNOISER", 35.0f }, { "AUTO", 0.0f }, { "ON", 1.0f },
                     { "VoiceProfile", 4.0f }, { "EQ3Freq", 321.5f }, { "EQ3Gain", -4.25f } };
    // Must be true for the voice below to be kept, since the writer drops a voice from a session
    // that is not learned.
    s.learned = true;
    // Gives each band its own values: band 3 gets 360 Hz, -0.5 dB and a Q of 1.75, so mixed-up
    // bands show.
    for (int b = 0; b < 10; ++b)
    {
        s.bands.freqHz[(size_t) b] = 90.0f * (float) (b + 1);
        s.bands.gainDb[(size_t) b] = 0.5f * (float) b - 2.0f;
        s.bands.q[(size_t) b] = 1.0f + 0.25f * (float) b;
    }
    s.deNoiserSuggestion = 35.0f;
    s.deEsserSuggestion = 17.0f;
    s.speechLevelDb = -9.5f;
    s.speechLevelLinear = 0.335f;
    s.learnedBandValid = true;
    s.learnedLowHz = 4200.0f;
    s.learnedHighHz = 6100.0f;

    SessionState::Voice v;
    v.sampleRate = 44100.0;
    v.frameCount = 321;
    for (int k = 0; k < SessionState::spectrumValues; ++k)
    {
        // Bin 0 is set by hand because log10 (0) is minus infinity, which the writer would replace
        // and the comparison would then report.
        v.measuredDb.push_back (k == 0 ? -100.0f : -30.0f - 20.0f * std::log10 ((float) k));
        v.compensationDb.push_back (k > 2000 ? -1.5f : 0.0f);
    }
    s.voice = v;

    SessionState::NoiseProfile n;
    n.sampleRate = 44100.0;
    n.frameLength = 512;
    // A frame of 512 has 512 / 2 + 1 = 257 bins; the thresholds rise from -80 to -54.4 dB.
    for (int b = 0; b < 257; ++b)
        n.thresholdsDb.push_back (-80.0f + 0.1f * (float) b);
    s.noise = n;

    SessionState::Reference r;
    r.sampleRate = 48000.0;
    for (int k = 0; k < SessionState::spectrumValues; ++k)
        r.spectrumDb.push_back (k == 0 ? -100.0f : -25.0f - 18.0f * std::log10 ((float) k));
    r.sibilance.usable = true;
    r.sibilance.sampleRate = 48000.0;
    r.sibilance.fftSize = 1024;
    r.sibilance.numBins = 513;
    r.sibilance.bandLowHz = 4800.0f;
    r.sibilance.bandHighHz = 9000.0f;
    // The 513 entries match numBins, 1024 / 2 + 1. One list rises and the other falls, so swapping
    // them would be noticed.
    for (int b = 0; b < 513; ++b)
    {
        r.sibilance.sibilantMean.push_back (1e-6 * (b + 1));
        r.sibilance.voicedMean.push_back (1e-5 / (b + 1));
    }
    s.reference = r;
    return s;
}

inline void processBlocks (PlumoraProcessor& p, int blocks, int blockSize = 512)
{
    juce::AudioBuffer<float> b (p.getTotalNumOutputChannels(), blockSize);
    juce::MidiBuffer midi;
    for (int i = 0; i < blocks; ++i)
    {
        // processBlock works in place, so without this the last output would be the next input.
        b.clear();
        p.processBlock (b, midi);
    }
}

// Learns a voice (mono) as a user does: "AUTO" on, voice fed in blocks until the
// capture is complete, then the learn job; true once learned.
inline bool learnVoice (PlumoraProcessor& p, const juce::AudioBuffer<float>& voice, int blockSize = 512)
{
    testing_helpers::setParameter (p, "AUTO", 1.0f);
    // A copy, because processing overwrites its buffer and the voice belongs to the caller.
    juce::AudioBuffer<float> copy (p.getTotalNumOutputChannels(), voice.getNumSamples());
    for (int c = 0; c < copy.getNumChannels(); ++c)
        copy.copyFrom (c, 0, voice, 0, 0, voice.getNumSamples());

    juce::MidiBuffer midi;
    // Feeds whole blocks only: 1300 samples at 512 make two blocks, and the last 276 are not used.
    for (int start = 0; start + blockSize <= copy.getNumSamples(); start += blockSize)
    {
        // Refers to the copy's memory at this offset; no samples are moved.
        juce::AudioBuffer<float> view (copy.getArrayOfWritePointers(), copy.getNumChannels(), start, blockSize);
        p.processBlock (view, midi);
        if (p.analyzer.getState() == AnalysisState::analysing)
            break;
    }
    // The voice ran out before the capture was complete.
    if (p.analyzer.getState() != AnalysisState::analysing)
        return false;

    p.waitForJobs (120000);
    return p.analyzer.getState() == AnalysisState::learned;
}

inline void writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double fs)
{
    // An output stream on an existing file would add to its end, so the old file goes first.
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (file.createOutputStream().release(), fs, (unsigned) buffer.getNumChannels(), 32, {}, 0));
    // Without a writer nothing is written and no error is reported.
    if (writer != nullptr)
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

inline juce::MemoryBlock saveState (PlumoraProcessor& p)
{
    juce::MemoryBlock chunk;
    p.getStateInformation (chunk);
    return chunk;
}

inline void loadState (PlumoraProcessor& p, const juce::MemoryBlock& chunk)
{
    p.setStateInformation (chunk.getData(), (int) chunk.getSize());
}

// Processes silent blocks until a restored session is installed (the audio
// thread hands the analysis over, the restore job installs it).
inline bool settle (PlumoraProcessor& p, int blockSize = 512)
{
    // Checks before it processes, so a settled processor returns at once. Both conditions are
    // needed: the hand-over may be done while the job is still queued or running.
    for (int i = 0; i < 2000; ++i)
    {
        if (! p.session.isRestorePending() && p.getNumPendingJobs() == 0)
            return true;
        processBlocks (p, 1, blockSize);
        // Gives the job's thread time to run between blocks; with 2000 rounds the wait lasts at
        // least two seconds before giving up.
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return false;
}
} // namespace session_testing
