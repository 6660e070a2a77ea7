#include "analysis/ReferenceLoader.h"

#include "analysis/ReferenceReader.h"
#include "dsp/Levels.h"
#include "plugin/Parameters.h"
#include "plugin/PlumoraProcessor.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace reference
{
std::unique_ptr<juce::AudioFormatReader> openReference (const juce::File& file, juce::String& whyNot)
{
    if (! file.existsAsFile())
    {
        whyNot = "no such file";
        return nullptr;
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto reader = createReferenceReader (formats, file);
    if (reader == nullptr || ! std::isfinite (reader->sampleRate) || reader->sampleRate <= 0.0
        || reader->numChannels == 0)
    {
        whyNot = "not a supported audio file";
        return nullptr;
    }

    if (reader->lengthInSamples < minSamples)
    {
        whyNot = "shorter than 8192 samples";
        return nullptr;
    }
    return reader;
}

namespace
{
// The measured reference, complete before any of it is installed.
struct Measured
{
    double sampleRate = 0.0;
    std::vector<float> spectrum; // smoothed long-term spectrum at the file's rate
    SibilanceProfile sibilance;
    bool hasSibilance = false;
    MatchAnalyzer::ReferenceSibilance saved;
};

// Every analysis of a reference indexes its samples with an int.
constexpr juce::int64 maxLength = std::numeric_limits<int>::max();
static_assert (maxSamplesHeld <= maxLength);
} // namespace

juce::int64 samplesToRead (double sampleRate, juce::int64 lengthInSamples) noexcept
{
    const double byTime = std::max (std::floor (sampleRate * maxSeconds), 0.0);
    return (juce::int64) std::min ({ (double) std::max (lengthInSamples, (juce::int64) 0), byTime, (double) maxSamplesHeld });
}

Outcome loadReference (PlumoraProcessor& p, const juce::File& file)
{
    auto& analyzer = p.analyzer;
    const auto stopping = [&p] { return p.jobPool.shouldStop(); };

    Measured m;
    int length = 0; // samples analysed
    std::vector<float> mono;

    try
    {
        juce::String whyNot;
        auto reader = openReference (file, whyNot);
        if (reader == nullptr)
            return Outcome::unreadable;

        m.sampleRate = reader->sampleRate;
        const auto toRead = samplesToRead (m.sampleRate, reader->lengthInSamples);
        const double byTime = std::floor (m.sampleRate * maxSeconds);
        const int channels = (int) reader->numChannels;

        // Mono mix, read in blocks. The signal grows as audio arrives: a silent
        // stretch is only stored once audio follows it, and a silent end only as
        // far as an analysis frame reaches into it, which changes no result. A
        // compressed file that claims more than it decodes to therefore costs the
        // reading of zeros, not their memory.
        constexpr int blockSize = 65536;
        constexpr juce::int64 silentTailKept = MatchAnalyzer::fftSize; // the longest analysis frame
        juce::AudioBuffer<float> buffer (std::max (channels, 1), blockSize);
        std::vector<float> blockMono ((size_t) blockSize);
        const bool exactLength = reader->getFormatName().startsWithIgnoreCase ("WAV")
                                 || reader->getFormatName().startsWithIgnoreCase ("AIFF");
        const auto expected = exactLength ? toRead : std::min (toRead, (juce::int64) std::min (byTime / 20.0, 1.0e8));
        mono.reserve ((size_t) expected);
        juce::int64 silentRun = 0;
        const float scale = 1.0f / (float) std::max (channels, 1);
        // NaN, infinity, and samples too large for a frame's transform to sum
        // within a float (only a damaged float file holds them) are silence.
        for (juce::int64 pos = 0; pos < toRead; pos += blockSize)
        {
            if (stopping())
                return Outcome::stopped;

            const int n = (int) std::min ((juce::int64) blockSize, toRead - pos);
            reader->read (&buffer, 0, n, pos, true, true);
            std::fill (blockMono.begin(), blockMono.begin() + n, 0.0f);
            for (int c = 0; c < channels; ++c)
            {
                const float* src = buffer.getReadPointer (c);
                for (int i = 0; i < n; ++i)
                    blockMono[(size_t) i] += levels::isUsable (src[i]) ? src[i] * scale : 0.0f;
            }

            if (std::all_of (blockMono.begin(), blockMono.begin() + n, [] (float x) { return x == 0.0f; }))
            {
                silentRun += n;
                continue;
            }

            const auto at = mono.size() + (size_t) silentRun;
            // The signal, its silent tail included, never grows past toRead
            // samples, so neither does its room.
            if (at + (size_t) n > mono.capacity())
                mono.reserve (std::min (std::max (at + (size_t) n + (size_t) silentTailKept, 2 * mono.capacity()),
                                        (size_t) toRead));
            mono.resize (at + (size_t) n);
            std::copy (blockMono.begin(), blockMono.begin() + n, mono.begin() + (std::ptrdiff_t) at);
            silentRun = 0;
        }
        const auto withTail = mono.size() + (size_t) std::min (silentRun, silentTailKept);
        if (withTail > mono.capacity())
            mono.reserve (withTail); // exactly: growing by doubling could ask for twice what is held
        mono.resize (withTail);
        length = (int) mono.size();
        reader.reset();

        // Long-term spectrum with the learn capture's frame analysis.
        constexpr int frameSize = MatchAnalyzer::fftSize;
        juce::dsp::FFT fft (MatchAnalyzer::fftOrder);
        std::vector<float> work (2 * frameSize), window (frameSize);
        juce::dsp::WindowingFunction<float>::fillWindowingTables (window.data(), (size_t) frameSize,
                                                                  juce::dsp::WindowingFunction<float>::hann, false);
        std::vector<double> powerSum (MatchAnalyzer::numValues, 0.0);
        const int hop = (int) std::clamp (0.05 * m.sampleRate, 1.0, (double) maxLength);
        int count = 0;
        int frames = 0;
        for (juce::int64 start = 0; start + frameSize <= (juce::int64) length; start += hop)
        {
            if (++frames % 256 == 0 && stopping())
                return Outcome::stopped;

            const float* frame = mono.data() + start;
            if (! MatchAnalyzer::frameHasSignal (frame))
                continue;
            std::copy (frame, frame + frameSize, work.begin());
            MatchAnalyzer::accumulateFrame (fft, window.data(), work.data(), powerSum.data());
            ++count;
        }

        // Without a single frame with signal there is no target to install: leave
        // everything as it was (the selected profile included) rather than mark a
        // LOAD target that does not exist.
        if (count == 0)
            return Outcome::silent;

        std::vector<float> spectrum (MatchAnalyzer::numValues);
        spectrum[0] = -100.0f;
        for (int k = 1; k < MatchAnalyzer::numValues; ++k)
            spectrum[(size_t) k] = (float) (10.0 * std::log10 (std::max (powerSum[(size_t) k] / count, 1e-20)));
        m.spectrum = MatchAnalyzer::smoothSixthOctave (spectrum);

        if (stopping())
            return Outcome::stopped;

        // The analysis starts from the current target's results, which a failed
        // analysis leaves partly in place, as it would in the target itself.
        const auto& current = analyzer.targetSibilance;
        m.sibilance.sibilantMean = current.sibilantMean;
        m.sibilance.voicedMean = current.voicedMean;
        m.sibilance.sibilantFrameStarts = current.sibilantFrameStarts;
        m.sibilance.gateDb = current.gateDb;
        m.sibilance.bandLowHz = current.bandLowHz;
        m.sibilance.bandHighHz = current.bandHighHz;
        m.sibilance.sibilantFrameCount = current.sibilantFrameCount;
        m.sibilance.prepareProfile (length, m.sampleRate);
        float low = 0.0f, high = 0.0f, peak = 0.0f;
        m.hasSibilance = m.sibilance.analyse (mono.data(), length, low, high, peak);
        m.saved.saveFrom (m.sibilance);

        mono = {};
        if (stopping())
            return Outcome::stopped;
    }
    catch (...)
    {
        // Not enough memory (or a decoder that gave up): nothing was installed.
        return Outcome::unreadable;
    }

    // Installing moves what was measured into place; none of it can fail.
    analyzer.profileIndex.store (4);
    analyzer.resampleSpectrum (m.spectrum, m.sampleRate);
    analyzer.targetValid = true;
    analyzer.targetSibilance = std::move (m.sibilance);
    analyzer.hasTargetSibilance = m.hasSibilance;
    analyzer.referenceDb = std::move (m.spectrum);
    analyzer.referenceRate = m.sampleRate;
    analyzer.referenceSibilance = std::move (m.saved);

    // Follow the analyzer's state: a running learn is cancelled, a learned voice refitted.
    if (analyzer.getState() == AnalysisState::learning)
    {
        analyzer.storeCommand (LearnCommand::cancelLearn);
    }
    else
    {
        try
        {
            analyzer.refitIfLearned(); // a fit that fails keeps the previous bands
        }
        catch (...)
        {
        }
    }

    if (analyzer.targetValid)
        plumora::setParameter (p.apvts, plumora::ids::voiceProfile, 4.0f);

    return Outcome::loaded;
}
} // namespace reference
