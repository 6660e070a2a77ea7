#include "analysis/MatchAnalyzer.h"

#include "analysis/MatchFit.h"
#include "analysis/VoiceProfileRecord.h"
#include "analysis/VoiceProfiles.h"
#include "dsp/Levels.h"

#include <algorithm>
#include <cmath>
#include <limits>

MatchAnalyzer::MatchAnalyzer()
{
    for (int b = 0; b < MatchBandSet::numBands; ++b)
        matchFilters[(size_t) b].coefficients = juce::dsp::IIR::Coefficients<float>::makePeakFilter (
            44100.0, MatchBandSet::neutralFrequencies[(size_t) b], 4.0f, 1.0f);

    measuredDb.assign (numValues, -100.0f);
    targetDb.assign (numValues, 0.0f);
    compensationDb.assign (numValues, 0.0f);
    powerSum.assign (numValues, 0.0);
}

void MatchAnalyzer::prepare (const juce::dsp::ProcessSpec& spec, float voiceProfileValue)
{
    profileIndex.store (juce::jlimit (0, numProfiles - 1, (int) voiceProfileValue));

    // The band set itself is left as it is: nothing here changes it, and writing a
    // copy back would undo a band edit made from another thread meanwhile.
    const auto rememberedState = getState();
    const float rememberedAmount = matchAmount;

    sampleRate = spec.sampleRate;
    numChannels = (int) spec.numChannels;
    fft = std::make_unique<juce::dsp::FFT> (fftOrder);
    fftBuffer.assign (2 * fftSize, 0.0f);
    window.assign (fftSize, 0.0f);
    juce::dsp::WindowingFunction<float>::fillWindowingTables (window.data(), (size_t) fftSize,
                                                              juce::dsp::WindowingFunction<float>::hann, false);
    learnRing.assign (fftSize, 0.0f);
    learnRingPos = learnHopCounter = 0;
    peakLevels.clear();
    peakLevels.reserve (peakCapacity);

    powerSum.assign (numValues, 0.0);
    measuredDb.assign (numValues, -100.0f);
    frameCount = 0;

    loadTarget();

    compensationDb.assign (numValues, 0.0f);
    pendingProfile.store (-1);

    state.exchange ((int) AnalysisState::idle);
    command.store ((int) LearnCommand::none);
    analysisDone.store (false);

    learnHopLength = (int) (0.05 * sampleRate);
    voicedSamples = voicedRun = 0;
    voicedSeconds.store (0.0f);
    hopPeak = 0.0f;

    prepareMatchFilters (spec);

    if (rememberedState == AnalysisState::learned)
    {
        matchAmount = rememberedAmount;
        state.exchange ((int) AnalysisState::learned);
        bandsChanged.store (true);
        updateMatchFilters();
    }
}

void MatchAnalyzer::beginLearning() noexcept
{
    state.exchange ((int) AnalysisState::learning);
    voicedSeconds.store (0.0f);
    voicedSamples = voicedRun = 0;
    frameCount = 0;
    speechLevelLinear.store (0.0f);
    speechLevelDb.store (-60.0f);
    peakLevels.clear(); // capacity kept
    hopPeak = 0.0f;
    std::fill (powerSum.begin(), powerSum.end(), 0.0);
}

void MatchAnalyzer::cancelLearning() noexcept
{
    state.exchange ((int) AnalysisState::idle);
    voicedSeconds.store (0.0f);
    frameCount = 0;
    voicedSamples = voicedRun = 0;
    std::fill (powerSum.begin(), powerSum.end(), 0.0);
}

bool MatchAnalyzer::resetAnalysis() noexcept
{
    cancelLearning();
    std::fill (measuredDb.begin(), measuredDb.end(), -100.0f);
    matchRamping = false;
    matchRamp = 1.0f;
    analysisDone.store (false);
    const bool written = tryWriteNeutralBands();
    deEsserSuggestion.store (0.0f);
    std::fill (compensationDb.begin(), compensationDb.end(), 0.0f);
    return written;
}

bool MatchAnalyzer::tryWriteNeutralBands() noexcept
{
    if (! bands.lock.tryEnter())
        return false;

    bands.setNeutral();
    bands.lock.exit();
    bandsChanged.store (true);
    return true;
}

void MatchAnalyzer::writeNeutralBands() noexcept
{
    {
        const juce::SpinLock::ScopedLockType sl (bands.lock);
        bands.setNeutral();
    }
    bandsChanged.store (true);
}

void MatchAnalyzer::captureLearn (const juce::AudioBuffer<float>& block, bool voiceActive) noexcept
{
    if (getState() != AnalysisState::learning || fft == nullptr)
        return;

    if (! voiceActive)
    {
        voicedRun = 0;
        return;
    }

    const int numSamples = block.getNumSamples();
    const int channels = block.getNumChannels();
    if (channels <= 0)
        return;

    lastVoiceMs.store (juce::Time::getMillisecondCounter());

    for (int i = 0; i < numSamples; ++i)
    {
        float sum = 0.0f;
        for (int c = 0; c < channels; ++c)
            sum += block.getSample (c, i);
        const float mono = sum / (float) channels;

        const float magnitude = std::abs (mono);
        if (magnitude > hopPeak && levels::isUsable (mono)) // NaN, infinity and damaged values are silence
            hopPeak = magnitude;
        learnRing[(size_t) learnRingPos] = mono;
        learnRingPos = (learnRingPos + 1) % fftSize;
        ++learnHopCounter;

        const int runBefore = voicedRun;
        ++voicedSamples;
        ++voicedRun;

        if (learnHopCounter < learnHopLength)
            continue;

        learnHopCounter = 0;

        // Only a ring full of uninterrupted voice makes a spectrum frame.
        if (runBefore >= fftSize - 1)
        {
            std::copy (learnRing.begin() + learnRingPos, learnRing.end(), fftBuffer.begin());
            std::copy (learnRing.begin(), learnRing.begin() + learnRingPos, fftBuffer.begin() + (fftSize - learnRingPos));

            if (frameHasSignal (fftBuffer.data()))
            {
                accumulateFrame (*fft, window.data(), fftBuffer.data(), powerSum.data());
                ++frameCount;
                for (int k = 1; k < numValues; ++k)
                    measuredDb[(size_t) k] = (float) (10.0 * std::log10 (std::max (1e-20, powerSum[(size_t) k] / frameCount)));
            }
        }

        if (hopPeak > 1e-6f && peakLevels.size() < std::min (peakLevels.capacity(), (size_t) peakCapacity))
            peakLevels.push_back (hopPeak);
        hopPeak = 0.0f;
    }

    const float seconds = (float) voicedSamples / (float) sampleRate;
    voicedSeconds.store (seconds);

    if (seconds < requiredVoicedSeconds.load())
        return;

    // Speech level: the 90th percentile of the hop peaks (the sort runs in place).
    if (peakLevels.empty())
    {
        speechLevelDb.store (-60.0f);
    }
    else
    {
        std::sort (peakLevels.begin(), peakLevels.end());
        const int count = (int) peakLevels.size();
        const int idx = juce::jlimit (0, count - 1, (int) (0.9 * count));
        const float level = peakLevels[(size_t) idx];
        speechLevelLinear.store (level);
        speechLevelDb.store (std::max (20.0f * std::log10 (std::max (1e-6f, level)), -100.0f));
    }

    setState (AnalysisState::analysing);
}

bool MatchAnalyzer::frameHasSignal (const float* frame) noexcept
{
    // A frame holding NaN, infinity or a value its float transform cannot sum is silence.
    double sum = 0.0;
    for (int i = 0; i < fftSize; ++i)
    {
        if (! levels::isUsable (frame[i]))
            return false;
        sum += (double) frame[i] * (double) frame[i];
    }
    return sum * (1.0 / fftSize) >= 1e-6;
}

void MatchAnalyzer::accumulateFrame (const juce::dsp::FFT& transform, const float* windowValues, float* work,
                                     double* powerSums) noexcept
{
    juce::FloatVectorOperations::multiply (work, windowValues, fftSize);
    std::fill (work + fftSize, work + 2 * fftSize, 0.0f);
    transform.performRealOnlyForwardTransform (work);

    for (int k = 1; k < numValues; ++k)
    {
        const double re = work[2 * k], im = work[2 * k + 1];
        powerSums[k] += re * re + im * im;
    }
}

std::vector<float> MatchAnalyzer::smoothSixthOctave (const std::vector<float>& dB)
{
    const int n = (int) dB.size();
    std::vector<float> out ((size_t) n, -100.0f);
    if (n < 2)
        return out;

    // Power per bin and its running sum; bin i covers [i - 0.5, i + 0.5].
    std::vector<double> power ((size_t) n, 0.0), sums ((size_t) n + 1, 0.0);
    for (int i = 1; i < n; ++i)
        power[(size_t) i] = std::pow (10.0, dB[(size_t) i] / 10.0);
    for (int i = 0; i < n; ++i)
        sums[(size_t) i + 1] = sums[(size_t) i] + power[(size_t) i];

    // Integral of the piecewise-constant power density from 0.5 to x.
    const auto integral = [&] (double x)
    {
        x = juce::jlimit (0.5, n - 0.5, x);
        const int m = juce::jlimit (1, n - 1, (int) std::floor (x + 0.5));
        return sums[(size_t) m] - sums[1] + (x - (m - 0.5)) * power[(size_t) m];
    };

    constexpr double semitone = 1.0594630943592953;
    for (int i = 1; i < n; ++i)
    {
        double lo = i / semitone, hi = i * semitone;
        if (hi - lo < 1.0)
        {
            lo = i - 0.5;
            hi = i + 0.5;
        }
        hi = std::min (hi, n - 0.5);
        lo = std::max (lo, 0.5);

        const double mean = (integral (hi) - integral (lo)) / std::max (hi - lo, 1e-9);
        out[(size_t) i] = (float) (10.0 * std::log10 (std::max (mean, 1e-20)));
    }
    return out;
}

void MatchAnalyzer::resampleSpectrum (const std::vector<float>& sourceDb, double sourceRate)
{
    jassert ((int) sourceDb.size() >= numValues);
    if ((int) sourceDb.size() < numValues)
        return;

    if (std::abs (sourceRate - sampleRate) < 1.0)
    {
        std::copy (sourceDb.begin(), sourceDb.begin() + numValues, targetDb.begin());
        return;
    }

    std::fill (targetDb.begin(), targetDb.end(), 0.0f);
    const float targetStep = (float) sampleRate / (float) fftSize;
    const float sourceStep = (float) sourceRate / (float) fftSize;
    for (int k = 1; k < numValues; ++k)
    {
        const float p = (float) k * targetStep / sourceStep;
        const int j = std::max (1, std::min ((int) p, numValues - 2));
        const float t = juce::jlimit (0.0f, 1.0f, p - (float) j);
        targetDb[(size_t) k] = (1.0f - t) * sourceDb[(size_t) j] + t * sourceDb[(size_t) j + 1];
    }
}

void MatchAnalyzer::selectProfile (int index)
{
    if (getState() == AnalysisState::analysing)
    {
        pendingProfile.store (index);
        return;
    }

    index = juce::jlimit (0, numProfiles - 1, index);
    if (index == profileIndex.load())
        return;

    profileIndex.store (index);
    loadTarget();

    if (getState() == AnalysisState::learning)
    {
        storeCommand (LearnCommand::cancelLearn);
        return;
    }

    refitIfLearned();
}

bool MatchAnalyzer::refitIfLearned()
{
    const juce::SpinLock::ScopedLockType fitting (refitLock);
    if (getState() != AnalysisState::learned || frameCount <= 0)
        return false;

    fitBands();
    analysisDone.store (true);
    return true;
}

void MatchAnalyzer::loadTarget()
{
    std::fill (targetDb.begin(), targetDb.end(), 0.0f);
    targetValid = false;

    const int index = profileIndex.load();
    if (index < voice::numBuiltInProfiles)
    {
        const auto record = voice::builtInRecord (index);
        applyRecord (record.data, record.size);
        return;
    }

    if ((int) referenceDb.size() >= numValues && referenceRate > 0.0)
    {
        resampleSpectrum (referenceDb, referenceRate);
        targetValid = true;

        hasTargetSibilance = referenceSibilance.usable;
        if (referenceSibilance.usable)
            referenceSibilance.restoreInto (targetSibilance);
    }
}

bool MatchAnalyzer::applyRecord (const void* data, size_t size)
{
    VoiceProfileRecord record;
    if (! voice::parseRecord (data, size, record))
        return false;

    resampleSpectrum (record.spectrumDb, record.sampleRate);
    targetValid = true;

    targetSibilance.sampleRate = record.sibilanceRate;
    targetSibilance.fftSize = record.sibilanceFftSize;
    targetSibilance.numBins = record.sibilanceBins;
    targetSibilance.bandLowHz = record.bandLowHz;
    targetSibilance.bandHighHz = record.bandHighHz;
    targetSibilance.sibilantMean = std::move (record.sibilantMean);
    targetSibilance.voicedMean = std::move (record.voicedMean);
    hasTargetSibilance = record.hasSibilance;
    return true;
}

void MatchAnalyzer::fitBands()
{
    const auto result = match::fitMatchBands (measuredDb.data(), targetDb.data(), compensationDb.data(), sampleRate);
    if (result.valid)
    {
        match::publishBands (result.bands, bands, bandsChanged);
        fittedProfile.store (profileIndex.load());
    }
}

void MatchAnalyzer::completeLearn()
{
    fitBands();
    analysisDone.store (true);
    setState (AnalysisState::learned);

    const int pending = pendingProfile.exchange (-1);
    if (pending >= 0)
        selectProfile (pending);
}

void MatchAnalyzer::ReferenceSibilance::saveFrom (const SibilanceProfile& profile)
{
    usable = ! profile.sibilantMean.empty() && ! profile.voicedMean.empty();
    sampleRate = profile.sampleRate;
    fftSize = profile.fftSize;
    numBins = profile.numBins;
    bandLowHz = profile.bandLowHz;
    bandHighHz = profile.bandHighHz;
    sibilantMean = profile.sibilantMean;
    voicedMean = profile.voicedMean;
}

void MatchAnalyzer::ReferenceSibilance::restoreInto (SibilanceProfile& profile) const
{
    profile.sampleRate = sampleRate;
    profile.fftSize = fftSize;
    profile.numBins = numBins;
    profile.bandLowHz = bandLowHz;
    profile.bandHighHz = bandHighHz;
    profile.sibilantMean = sibilantMean;
    profile.voicedMean = voicedMean;
}

BandValues MatchAnalyzer::copyBands() const noexcept
{
    BandValues v;
    const juce::SpinLock::ScopedLockType sl (bands.lock);
    v.freqHz = bands.freqHz;
    v.gainDb = bands.gainDb;
    v.q = bands.q;
    return v;
}
