#include "plugin/SessionStore.h"

#include "plugin/Parameters.h"
#include "plugin/PlumoraProcessor.h"

#include <cmath>

namespace
{
// The de-noiser's rule for a profile: rates within 1 Hz count as the same.
bool sameRate (double a, double b) noexcept { return std::abs (a - b) <= 1.0; }

MatchAnalyzer::ReferenceSibilance toAnalyzer (const SessionState::Sibilance& s)
{
    MatchAnalyzer::ReferenceSibilance r;
    r.usable = s.usable;
    r.sampleRate = s.sampleRate;
    r.fftSize = s.fftSize;
    r.numBins = s.numBins;
    r.bandLowHz = s.bandLowHz;
    r.bandHighHz = s.bandHighHz;
    r.sibilantMean = s.sibilantMean;
    r.voicedMean = s.voicedMean;
    return r;
}

SessionState::Sibilance fromAnalyzer (const MatchAnalyzer::ReferenceSibilance& r)
{
    SessionState::Sibilance s;
    s.usable = r.usable;
    s.sampleRate = r.sampleRate;
    s.fftSize = r.fftSize;
    s.numBins = r.numBins;
    s.bandLowHz = r.bandLowHz;
    s.bandHighHz = r.bandHighHz;
    s.sibilantMean = r.sibilantMean;
    s.voicedMean = r.voicedMean;
    return s;
}

void writeBands (MatchAnalyzer& analyzer, const BandValues& values) noexcept
{
    {
        const juce::SpinLock::ScopedLockType sl (analyzer.bands.lock);
        analyzer.bands.freqHz = values.freqHz;
        analyzer.bands.gainDb = values.gainDb;
        analyzer.bands.q = values.q;
    }
    analyzer.bandsChanged.store (true);
}

int profileIndexOf (const SessionState& state)
{
    // A damaged chunk may hold any finite value: clamped first (a float beyond an
    // int's range does not convert), then the nearest profile, as the parameter takes it.
    const auto* p = state.findParameter (plumora::ids::voiceProfile);
    const float value = p != nullptr ? p->value : 0.0f;
    return juce::roundToInt (juce::jlimit (0.0f, (float) (MatchAnalyzer::numProfiles - 1), value));
}

void copyAnalysis (const SessionState& from, SessionState& to)
{
    to.learned = from.learned;
    to.bands = from.bands;
    to.deNoiserSuggestion = from.deNoiserSuggestion;
    to.deEsserSuggestion = from.deEsserSuggestion;
    to.speechLevelDb = from.speechLevelDb;
    to.speechLevelLinear = from.speechLevelLinear;
    to.learnedBandValid = from.learnedBandValid;
    to.learnedLowHz = from.learnedLowHz;
    to.learnedHighHz = from.learnedHighHz;
    to.voice = from.voice;
    to.noise = from.noise;
    to.reference = from.reference;
}
} // namespace

SessionState SessionStore::capture (const PlumoraProcessor& p) const
{
    SessionState s;
    for (auto* parameter : p.getParameters())
        if (auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (parameter))
            if (auto* raw = p.apvts.getRawParameterValue (ranged->paramID))
                s.parameters.push_back ({ ranged->paramID, raw->load() });

    const std::lock_guard<std::mutex> l (lock);
    if (staged != nullptr)
    {
        copyAnalysis (*staged, s);
        return s;
    }

    const auto& a = p.analyzer;
    s.learned = a.getState() == AnalysisState::learned;
    s.bands = a.copyBands();
    s.deNoiserSuggestion = p.deNoiserSuggestion.load();
    s.deEsserSuggestion = a.deEsserSuggestion.load();
    s.speechLevelDb = a.speechLevelDb.load();
    s.speechLevelLinear = a.speechLevelLinear.load();
    s.learnedBandValid = p.learnedBandValid.load();
    s.learnedLowHz = p.learnedLowHz.load();
    s.learnedHighHz = p.learnedHighHz.load();
    if (s.learned)
        s.voice = voice;
    s.noise = noise;
    s.reference = reference;
    return s;
}

void SessionStore::restore (PlumoraProcessor& p, SessionState state)
{
    const std::lock_guard<std::mutex> l (lock);
    if (p.processSpec.sampleRate <= 0.0)
    {
        // Never prepared, so no block runs: the prepare to come keeps all of it.
        install (p, state, Context::beforePrepare);
        staged.reset();
        stage.store (none);
        return;
    }

    staged = std::make_unique<SessionState> (std::move (state));
    stage.store (waitingForAudio);
}

bool SessionStore::takeStage() noexcept
{
    int expected = waitingForAudio;
    return stage.compare_exchange_strong (expected, jobRequested);
}

void SessionStore::runRestoreJob (PlumoraProcessor& p)
{
    auto& a = p.analyzer;
    int profileWanted = -1;
    {
        const std::lock_guard<std::mutex> l (lock);
        if (stage.load() != jobRequested || staged == nullptr)
            return;
        if (a.getState() != AnalysisState::analysing)
        {
            stage.store (waitingForAudio); // not handed over: ask the audio thread again
            return;
        }

        install (p, *staged, Context::live);
        profileWanted = juce::jlimit (0, MatchAnalyzer::numProfiles - 1,
                                      (int) p.apvts.getRawParameterValue (plumora::ids::voiceProfile)->load());
        staged.reset();
        stage.store (none);
    }

    // A profile chosen since the session was restored is applied (and refitted) now.
    if (profileWanted != a.profileIndex.load())
        a.selectProfile (profileWanted);
}

void SessionStore::installBeforePrepare (PlumoraProcessor& p)
{
    const std::lock_guard<std::mutex> l (lock);
    if (stage.load() == none || staged == nullptr)
        return;

    install (p, *staged, Context::beforePrepare);
    staged.reset();
    stage.store (none);
}

bool SessionStore::reinstallVoice (PlumoraProcessor& p)
{
    auto& a = p.analyzer;
    const std::lock_guard<std::mutex> l (lock);
    if (a.getState() != AnalysisState::learned || ! voice || ! sameRate (voice->sampleRate, a.sampleRate))
        return false;

    a.measuredDb = voice->measuredDb;
    a.compensationDb = voice->compensationDb;
    a.frameCount = voice->frameCount;
    return a.frameCount > 0;
}

void SessionStore::keepLearn (PlumoraProcessor& p)
{
    auto& a = p.analyzer;
    const auto& d = p.denoiser;
    const std::lock_guard<std::mutex> l (lock);

    if (d.storedValid)
        noise = SessionState::NoiseProfile { d.storedRate, d.storedLength, d.storedProfile };
    else
        noise.reset();

    // No command is taken while the fit lock is held, so the learned voice cannot
    // start changing under the copy.
    const juce::SpinLock::ScopedLockType noCommands (a.refitLock);
    if (a.getState() == AnalysisState::learned && a.frameCount > 0)
        voice = SessionState::Voice { a.sampleRate, a.frameCount, a.measuredDb, a.compensationDb };
    else
        voice.reset();
}

void SessionStore::keepReference (const PlumoraProcessor& p)
{
    const auto& a = p.analyzer;
    const std::lock_guard<std::mutex> l (lock);
    if ((int) a.referenceDb.size() < SessionState::spectrumValues || a.referenceRate <= 0.0)
    {
        reference.reset();
        return;
    }

    SessionState::Reference r;
    r.sampleRate = a.referenceRate;
    r.spectrumDb.assign (a.referenceDb.begin(), a.referenceDb.begin() + SessionState::spectrumValues);
    r.sibilance = fromAnalyzer (a.referenceSibilance);
    reference = std::move (r);
}

//==============================================================================
// Installs a session's analysis part. The caller has the analysis to itself:
// before a prepare (no block runs) or in the restore job (state analysing, so
// the audio thread neither captures nor takes commands, and it reads the noise
// profile only through the active slot).
void SessionStore::install (PlumoraProcessor& p, const SessionState& s, Context context)
{
    auto& a = p.analyzer;
    auto& d = p.denoiser;

    if (s.reference)
    {
        a.referenceDb = s.reference->spectrumDb;
        a.referenceRate = s.reference->sampleRate;
        a.referenceSibilance = toAnalyzer (s.reference->sibilance);
    }
    else
    {
        a.referenceDb.clear();
        a.referenceRate = 0.0;
        a.referenceSibilance = {};
    }
    reference = s.reference;

    d.captureEnabled = false;
    if (s.noise)
    {
        d.storedProfile = s.noise->thresholdsDb;
        d.storedRate = s.noise->sampleRate;
        d.storedLength = s.noise->frameLength;
        d.storedValid = true;
    }
    else
    {
        d.storedValid = false;
    }
    noise = s.noise;

    p.learnedLowHz.store (s.learnedLowHz);
    p.learnedHighHz.store (s.learnedHighHz);
    p.learnedBandValid.store (s.learnedBandValid);
    p.appliedProfile.store (-1);

    p.deNoiserSuggestion.store (s.deNoiserSuggestion);
    a.deEsserSuggestion.store (s.deEsserSuggestion);
    a.speechLevelDb.store (s.speechLevelDb);
    a.speechLevelLinear.store (s.speechLevelLinear);

    voice = s.learned ? s.voice : std::nullopt;
    writeBands (a, s.bands);
    a.fittedProfile.store (profileIndexOf (s)); // a saved band set belongs to the saved profile
    a.pendingProfile.store (-1);

    if (context == Context::beforePrepare)
    {
        // The prepare that follows publishes the noise profile if it fits, reloads
        // the target, takes a learned band set over at once and puts the voice back.
        d.activeSlot.store (-1);
        a.analysisDone.store (false);
        if (s.learned)
            a.matchAmount = p.apvts.getRawParameterValue (plumora::ids::match)->load() / 100.0f;
        a.setState (s.learned ? AnalysisState::learned : AnalysisState::idle);
        return;
    }

    a.profileIndex.store (profileIndexOf (s));
    a.loadTarget();

    if (voice && sameRate (voice->sampleRate, a.sampleRate))
    {
        a.measuredDb = voice->measuredDb;
        a.compensationDb = voice->compensationDb;
        a.frameCount = voice->frameCount;
    }
    else
    {
        std::fill (a.measuredDb.begin(), a.measuredDb.end(), -100.0f);
        std::fill (a.compensationDb.begin(), a.compensationDb.end(), 0.0f);
        a.frameCount = 0;
    }

    if (d.storedValid)
        d.publishStoredProfile(); // stays inactive when made for another frame size or rate
    else
        d.activeSlot.store (-1);
    p.selectDeEsserFrequencies();

    // Last: from here on the audio thread may take commands again.
    a.analysisDone.store (s.learned);
    a.setState (s.learned ? AnalysisState::learned : AnalysisState::idle);
}
