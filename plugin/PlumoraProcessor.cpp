#include "plugin/PlumoraProcessor.h"

#include "analysis/LearnAnalysis.h"
#include "analysis/ReferenceLoader.h"
#include "dsp/Levels.h"
#include "gui/PlumoraProcessorEditor.h"
#include "plugin/Parameters.h"

#include <cmath>
#include <thread>

namespace
{
// Listener registration order: band 1 freq, band 1 gain, ..., band 10 gain, then "VoiceProfile".
juce::StringArray listenedParameterIds()
{
    juce::StringArray ids;
    for (int n = 1; n <= plumora::ids::numBands; ++n)
    {
        ids.add (plumora::ids::bandFreq (n));
        ids.add (plumora::ids::bandGain (n));
    }
    ids.add (plumora::ids::voiceProfile);
    return ids;
}
} // namespace

PlumoraProcessor::PlumoraProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "Parameters", createParameters())
{
    params.target = apvts.getRawParameterValue (plumora::ids::target);
    params.rider = apvts.getRawParameterValue (plumora::ids::rider);
    params.output = apvts.getRawParameterValue (plumora::ids::output);
    params.deEsser = apvts.getRawParameterValue (plumora::ids::deEsser);
    params.deNoiser = apvts.getRawParameterValue (plumora::ids::deNoiser);
    params.match = apvts.getRawParameterValue (plumora::ids::match);
    params.on = apvts.getRawParameterValue (plumora::ids::on);
    params.voiceProfile = apvts.getRawParameterValue (plumora::ids::voiceProfile);
    params.autoLearn = apvts.getRawParameterValue (plumora::ids::autoLearn);

    voiceProfileId = plumora::ids::voiceProfile;
    for (int n = 1; n <= plumora::ids::numBands; ++n)
    {
        auto& band = bandParameters[(size_t) (n - 1)];
        band.freqId = plumora::ids::bandFreq (n);
        band.gainId = plumora::ids::bandGain (n);
        band.freq = apvts.getRawParameterValue (band.freqId);
        band.gain = apvts.getRawParameterValue (band.gainId);
    }

    learnJobKind = jobPool.addRequestKind ([this] (int) { runLearnJob(); });
    profileJobKind = jobPool.addRequestKind ([this] (int index) { analyzer.selectProfile (index); });
    bandEditJobKind = jobPool.addRequestKind ([this] (int) { applyBandEdits (true); });
    restoreJobKind = jobPool.addRequestKind ([this] (int) { session.runRestoreJob (*this); });

    for (auto& id : listenedParameterIds())
        apvts.addParameterListener (id, this);
}

PlumoraProcessor::~PlumoraProcessor()
{
    // No job may outlive the members it uses: stop a running one, wait for it
    // however long it takes, and end the job thread.
    jobPool.shutdown();

    for (auto& id : listenedParameterIds())
        apvts.removeParameterListener (id, this);
}

bool PlumoraProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();

    if (out == juce::AudioChannelSet::mono())
        return in == juce::AudioChannelSet::mono();

    if (out == juce::AudioChannelSet::stereo())
        return in == juce::AudioChannelSet::stereo();

    return false;
}

juce::AudioProcessorEditor* PlumoraProcessor::createEditor()
{
    return new PlumoraProcessorEditor (*this, apvts);
}

//==============================================================================
void PlumoraProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    // A restored session brings its own band set and target.
    if (ignoreEqParameterChanges.load() || restoringParameters.load())
        return;

    if (parameterID == voiceProfileId)
    {
        jobPool.request (profileJobKind, juce::jlimit (0, 4, (int) newValue));
        return;
    }

    for (size_t b = 0; b < bandParameters.size(); ++b)
    {
        if (parameterID != bandParameters[b].freqId && parameterID != bandParameters[b].gainId)
            continue;

        pendingBandEdits.fetch_or (1u << b);
        // A busy band lock leaves the edit to the next block or to the job thread.
        if (! applyBandEdits (false))
            jobPool.request (bandEditJobKind);
        return;
    }
}

bool PlumoraProcessor::applyBandEdits (bool mayWait) noexcept
{
    if (pendingBandEdits.load() == 0)
        return true;

    auto& set = analyzer.bands;
    if (mayWait)
        set.lock.enter();
    else if (! set.lock.tryEnter())
        return false;

    const auto edits = pendingBandEdits.exchange (0);
    const float s = params.match->load() / 100.0f;
    for (size_t b = 0; b < bandParameters.size(); ++b)
    {
        if ((edits & (1u << b)) == 0)
            continue;

        const float g = bandParameters[b].gain->load();
        set.freqHz[b] = bandParameters[b].freq->load();
        set.gainDb[b] = s > 0.01f ? g / s : g; // stored as if MATCH were 100
    }
    set.lock.exit();
    analyzer.bandsChanged.store (true);
    return true;
}

void PlumoraProcessor::syncDenoiserWithLearn() noexcept
{
    jobPool.request (learnJobKind);
}

void PlumoraProcessor::runLearnJob()
{
    // A session restored since the capture replaces what it would learn.
    if (session.isRestorePending())
        return;

    learn::runLearnAnalysis (*this);
    session.keepLearn (*this);
}

void PlumoraProcessor::loadCustomReference (const juce::File& file)
{
    jobPool.addJob ([this, file] {
        reference::loadReference (*this, file);
        session.keepReference (*this);
    });
}

//==============================================================================
void PlumoraProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    destData = session.capture (*this).toChunk();
}

void PlumoraProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (! restoreState (data, (size_t) juce::jmax (0, sizeInBytes)))
        return;

    // An LV2 instance is prepared as it is created, gets its state after that and
    // runs without another preparation, so the session would otherwise arrive a
    // few blocks into playback, after however long the job thread takes. Its host
    // never restores while a block runs (restoring is not declared thread-safe), so
    // preparing again here installs the session before the first block, as the
    // other formats get it.
    if (wrapperType == wrapperType_LV2 && processSpec.sampleRate > 0.0)
        prepareToPlay (processSpec.sampleRate, (int) processSpec.maximumBlockSize);
}

bool PlumoraProcessor::restoreState (const void* data, size_t size, SessionState::ReadError* error)
{
    auto read = SessionState::fromChunk (data, size);
    if (error != nullptr)
        *error = read.error;
    if (! read.state)
        return false;

    // The restored session replaces whatever a job was doing: a running one stops
    // at its next safe point, queued ones are dropped.
    const auto held = jobPool.discardAndHold (JobQueue::RunningJob::stops);

    restoringSession.store (true);
    // Counted before the parameters are written: an editor on this thread sees the
    // switch while they are.
    const auto* restoredAuto = read.state->findParameter (plumora::ids::autoLearn);
    if (params.autoLearn->load() < 0.5f && restoredAuto != nullptr && restoredAuto->value >= 0.5f)
        ++autoRestores;
    restoreParameters (*read.state);
    restoredAutoOn.store (params.autoLearn->load() >= 0.5f);
    // Band edits not yet written and a reset still waiting for the band lock belong
    // to the session being replaced.
    pendingBandEdits.store (0);
    neutralBandsPending.store (false);

    session.restore (*this, std::move (*read.state));
    restoringSession.store (false);
    return true;
}

// Every parameter to its value in the chunk, or to its default when the chunk
// does not know it. The value the chunk holds comes back exactly: among the
// normalised values next to the obvious one, the one that maps onto it is used.
void PlumoraProcessor::restoreParameters (const SessionState& state)
{
    restoringParameters.store (true);
    for (auto* parameter : getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
            continue;

        const auto* saved = state.findParameter (ranged->paramID);
        if (saved == nullptr)
        {
            ranged->setValueNotifyingHost (ranged->getDefaultValue());
            continue;
        }

        const auto rawFor = [ranged] (float normalised)
        { return ranged->convertFrom0to1 (ranged->convertTo0to1 (ranged->convertFrom0to1 (normalised))); };

        const float wanted = saved->value;
        float normalised = ranged->convertTo0to1 (wanted);
        if (rawFor (normalised) != wanted)
        {
            float up = normalised, down = normalised;
            for (int step = 0; step < 16; ++step)
            {
                up = std::nextafter (up, 2.0f);
                down = std::nextafter (down, -1.0f);
                if (rawFor (up) == wanted)
                {
                    normalised = up;
                    break;
                }
                if (rawFor (down) == wanted)
                {
                    normalised = down;
                    break;
                }
            }
        }
        ranged->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, normalised));
    }
    restoringParameters.store (false);
}

// Returns once no block writes the feed any more.
void PlumoraProcessor::stopDisplayFeed()
{
    displayFeedEnabled.store (false);
    while (displayFeedBusy.load())
        std::this_thread::yield();
}

// Sizes and empties the feed while no block writes it; it runs again if an editor holds it.
void PlumoraProcessor::resetDisplayFeed (int samples)
{
    stopDisplayFeed();
    if (samples > 0)
    {
        displayBuffer.setSize (1, samples, false, true, false);
        displayBuffer.clear();
        displayFifo.setTotalSize (samples);
        displayFifo.reset();
    }
    displayFeedEnabled.store (displayFeedUsers > 0);
}

void PlumoraProcessor::enableDisplayFeed (int samples)
{
    ++displayFeedUsers;
    resetDisplayFeed (samples);
}

void PlumoraProcessor::resizeDisplayFeed (int samples)
{
    if (samples > 0 && samples != displayFifo.getTotalSize())
        resetDisplayFeed (samples);
}

void PlumoraProcessor::disableDisplayFeed()
{
    if (displayFeedUsers > 0 && --displayFeedUsers > 0)
        return;
    stopDisplayFeed();
}

bool PlumoraProcessor::isSessionComingIn() const noexcept
{
    return restoringSession.load() || session.isRestorePending();
}

int PlumoraProcessor::getNumPendingJobs() const
{
    return jobPool.getNumJobs();
}

bool PlumoraProcessor::waitForJobs (int timeoutMs) const
{
    return jobPool.waitUntilIdle (timeoutMs);
}

//==============================================================================
void PlumoraProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    // Discard queued jobs and wait for a running one to finish, however long it
    // takes; no job starts before this preparation is over (jobs asked for
    // meanwhile run after it).
    const auto held = jobPool.discardAndHold();

    // A restored session still on its way in is installed first, as if it had
    // been in place before this preparation.
    session.installBeforePrepare (*this);

    // Band edits and a reset that were waiting for the band lock land first.
    applyBandEdits (true);
    if (neutralBandsPending.exchange (false))
        analyzer.writeNeutralBands();

    const int channelCount = getTotalNumOutputChannels();
    processSpec = { sampleRate, (juce::uint32) juce::jmax (0, samplesPerBlock), (juce::uint32) channelCount };

    denoiser.prepare (sampleRate, juce::jmax (1, channelCount));
    if (getLatencySamples() != denoiser.getFrameLength())
        setLatencySamples (denoiser.getFrameLength());

    voiceGate.prepare (sampleRate);
    analyzer.prepare (processSpec, params.voiceProfile->load());
    // A learned voice outlives the preparation (at its own rate), so a profile
    // change still refits it. A profile chosen since its bands were fitted (its job
    // dropped by this preparation, or run while no voice was in place, as when a
    // saved session is opened and another profile set) is fitted here, and the
    // bands are taken over at once like the ones a preparation keeps.
    if (session.reinstallVoice (*this) && analyzer.fittedProfile.load() != analyzer.profileIndex.load())
    {
        analyzer.fitBands();
        analyzer.updateMatchFilters();
    }
    previousState = 0;
    // The rider starts on the current settings (its smoothing is for later changes)
    // and so does its make-up gain.
    levelRider.targetInput.store (params.target->load());
    levelRider.amountInput.store (juce::jlimit (0.0f, 1.0f, params.rider->load() / 100.0f));
    levelRider.prepare (sampleRate);
    riderMakeupGain = -1.0f;
    // The de-esser too starts on the current setting, not on whatever the last
    // block before this preparation set.
    deEsser.setAmount (params.deEsser->load());
    deEsser.learnMute = false;
    deEsser.prepare (sampleRate, samplesPerBlock);
    learnedSibilance.prepareProfile ((int) denoiser.captureBuffer.size(), sampleRate);

    appliedProfile = -1;
    selectDeEsserFrequencies();
    // A re-prepare (or a project loaded with "AUTO" on) is not the user switching it on.
    autoWasOn = params.autoLearn->load() >= 0.5f;
    autoLearnArmed = false;

    // A fresh start plays at the current "OUTPUT" at once, not faded in from silence.
    outputGain.prepare (processSpec);
    outputGain.setRampDurationSeconds (0.3);
    outputGain.setGainDecibels (params.output->load()); // -100 dB and below is silence
    outputGain.reset();

    dryBuffer.setSize (juce::jmax (1, channelCount), juce::jmax (0, samplesPerBlock), false, false, false);

    onOffRampSamples = juce::jmax (1, (int) (0.02 * sampleRate));
    wetLevelValid = false;

    mainInputChannels = getMainBusNumInputChannels();
    outputChannels = getTotalNumOutputChannels();
}

void PlumoraProcessor::selectDeEsserFrequencies() noexcept
{
    if (learnedBandValid.load())
    {
        deEsser.setFrequencies (learnedLowHz.load(), learnedHighHz.load());
        return;
    }

    const int p = (int) params.voiceProfile->load();
    if (p == appliedProfile)
        return;

    appliedProfile = p;
    const float f = (p == 0 || p == 2) ? 4500.0f : 6779.0f;
    deEsser.setFrequencies (0.6597539f * f, f);
}

// Switching "AUTO" on starts a learn from the idle or learned state. The request
// goes through the command word like any other and is repeated while "AUTO" stays
// on until a learn has captured its voice, so a reset stored by the editor's AUTO
// handler (just before or just after) cannot swallow it. A cancelled learn is not
// restarted.
void PlumoraProcessor::requestLearnFromAuto (bool autoOn) noexcept
{
    // While a session comes in, "AUTO" is its value, not a switch: the block that
    // takes the session over sets what "AUTO" was, and the next block compares
    // with that. (The caller read autoOn before this looks at the flags, so a value
    // the restore wrote is never taken for the user's.)
    if (restoringSession.load() || session.isRestorePending())
        return;

    if (autoOn && ! autoWasOn)
        autoLearnArmed = true;
    if (! autoOn)
        autoLearnArmed = false;
    autoWasOn = autoOn;

    const auto state = analyzer.getState();
    if (autoLearnArmed && (state == AnalysisState::idle || state == AnalysisState::learned))
    {
        int expected = (int) LearnCommand::none;
        analyzer.command.compare_exchange_strong (expected, (int) LearnCommand::startLearn);
    }
}

void PlumoraProcessor::handleCommand() noexcept
{
    if (analyzer.getState() == AnalysisState::analysing)
        return;

    // A job refitting the learned voice holds this lock: the command waits for it.
    const juce::SpinLock::ScopedTryLockType noFitRunning (analyzer.refitLock);
    if (! noFitRunning.isLocked())
        return;

    int value = analyzer.command.load();
    if (value == (int) LearnCommand::none || ! analyzer.command.compare_exchange_strong (value, (int) LearnCommand::none))
        return;

    const auto state = analyzer.getState();
    switch ((LearnCommand) value)
    {
        case LearnCommand::startLearn:
            if (state != AnalysisState::learning)
                analyzer.beginLearning();
            break;

        case LearnCommand::cancelLearn:
            if (state == AnalysisState::learning)
            {
                analyzer.cancelLearning();
                autoLearnArmed = false; // a cancelled learn is not restarted
            }
            break;

        case LearnCommand::reset:
            // The neutral band set waits for the lock to be free in a later block.
            if (! analyzer.resetAnalysis())
                neutralBandsPending.store (true);
            break;

        case LearnCommand::none:
            break;
    }
}

// A restored session waits for the audio thread to hand the analysis over: a
// running learn ends here, commands stored before the restore are dropped, and
// the analysis goes to analysing, where only the restore job touches it.
void PlumoraProcessor::takeSessionRestore() noexcept
{
    if (! session.isWaitingForAudio())
        return;

    // A refit in progress finishes first.
    const juce::SpinLock::ScopedTryLockType noFitRunning (analyzer.refitLock);
    if (! noFitRunning.isLocked() || ! session.takeStage())
        return;

    if (analyzer.getState() == AnalysisState::learning)
    {
        denoiser.captureEnabled = false;
        analyzer.cancelLearning();
    }
    analyzer.command.store ((int) LearnCommand::none);
    // "AUTO" as restored is not the user switching it on; switched on since, it is.
    autoWasOn = restoredAutoOn.load();
    autoLearnArmed = false;

    analyzer.setState (AnalysisState::analysing);
    previousState = (int) AnalysisState::analysing; // not a learn that ended
    jobPool.request (restoreJobKind);
}

void PlumoraProcessor::handleStateTransition() noexcept
{
    const int s = analyzer.state.load();
    const int p = previousState;
    constexpr int learning = (int) AnalysisState::learning;

    if (p != learning && s == learning)
    {
        denoiser.captureWrite = denoiser.captureCount = 0;
        denoiser.captureEnabled = true;
        denoiser.activeSlot.store (-1);
    }
    else if (p == learning && s == (int) AnalysisState::analysing)
    {
        autoLearnArmed = false;
        syncDenoiserWithLearn();
    }
    else if (p == learning && s == (int) AnalysisState::idle)
    {
        denoiser.captureEnabled = false;
        denoiser.publishStoredProfile();
    }

    previousState = analyzer.state.load();
}

void PlumoraProcessor::feedDisplay (const juce::AudioBuffer<float>& block) noexcept
{
    const int n = block.getNumSamples();
    if (displayFifo.getFreeSpace() < n)
        return;

    int start1, size1, start2, size2;
    displayFifo.prepareToWrite (n, start1, size1, start2, size2);

    if (size1 > 0)
        displayBuffer.copyFrom (0, start1, block, 0, 0, size1);
    if (size2 > 0)
        displayBuffer.copyFrom (0, start2, block, 0, size1, size2);

    for (int c = 1; c < block.getNumChannels(); ++c)
    {
        if (size1 > 0)
            displayBuffer.addFrom (0, start1, block, c, 0, size1);
        if (size2 > 0)
            displayBuffer.addFrom (0, start2, block, c, size1, size2);
    }

    displayFifo.finishedWrite (size1 + size2);
    displayDataReady.store (true);
}

void PlumoraProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const float target = params.target->load();
    const float rider = params.rider->load();
    const float output = params.output->load();
    const float deEsserValue = params.deEsser->load();
    const float deNoiserValue = params.deNoiser->load();
    const float matchValue = params.match->load();
    const float onValue = params.on->load();

    bypassed = onValue < 0.5f;

    const float d = deNoiserValue / 100.0f;
    denoiser.amount = juce::jlimit (0.0f, 1.0f, (1.0f - std::exp (-4.551f * d)) / 0.98944336f);

    levelRider.targetInput.store (target);
    levelRider.amountInput.store (juce::jlimit (0.0f, 1.0f, rider / 100.0f));
    levelRider.gateThreshold = std::pow (10.0f, (float) ((double) target - (30.0 - 0.1 * (double) rider)) / 20.0f);

    const float m = matchValue / 100.0f;
    if (std::abs (m - analyzer.matchAmount) > 0.001f)
    {
        analyzer.matchAmount = m;
        if (analyzer.getState() == AnalysisState::learned && ! analyzer.matchRamping)
            analyzer.updateMatchFilters();
    }

    deEsser.setAmount (deEsserValue);
    selectDeEsserFrequencies();

    applyBandEdits (false);
    if (neutralBandsPending.load() && analyzer.tryWriteNeutralBands())
        neutralBandsPending.store (false);
    takeSessionRestore();
    requestLearnFromAuto (params.autoLearn->load() >= 0.5f);
    handleCommand();

    const int n = buffer.getNumSamples();
    const int numChannels = juce::jmin (outputChannels, buffer.getNumChannels());
    juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), numChannels, n);

    // A faulty source upstream (NaN, infinity, or values no signal reaches) enters
    // the chain as silence: no filter rings with it for seconds, no envelope or
    // analysis holds it, and the host never gets it back.
    for (int c = 0; c < numChannels; ++c)
        levels::silenceUnusable (block.getWritePointer (c), n);

    if (mainInputChannels == 1 && outputChannels == 2 && numChannels == 2 && n > 0)
        block.copyFrom (1, 0, block, 0, 0, n);

    const float w = bypassed ? 0.0f : 1.0f;
    if (! wetLevelValid)
    {
        wetLevel = w;
        wetLevelValid = true;
    }

    const bool process = ! bypassed || wetLevel > 0.0f;
    const bool crossFade = wetLevel != w && n <= dryBuffer.getNumSamples();
    const int dryChannels = juce::jmin (block.getNumChannels(), dryBuffer.getNumChannels());

    if (! process)
    {
        denoiser.process (block);
        outputGain.setGainDecibels (output); // -100 dB and below is silence
        outputGain.reset();
    }
    else
    {
        const auto state = analyzer.getState();

        if (state == AnalysisState::learning && denoiser.captureEnabled && ! denoiser.captureBuffer.empty())
            denoiser.capture (block);

        denoiser.process (block);

        if (crossFade)
            for (int c = 0; c < dryChannels; ++c)
                dryBuffer.copyFrom (c, 0, block, c, 0, n);

        const bool voice = voiceGate.process (block);

        deEsser.learnMute = state == AnalysisState::learning || state == AnalysisState::analysing;
        deEsser.process (block);

        if (analyzer.getState() == AnalysisState::learning)
            analyzer.captureLearn (block, voice);

        if (analyzer.getState() == AnalysisState::learned)
        {
            analyzer.takeAnalysis();
            if (analyzer.matchAmount > 0.001f)
                analyzer.processMatch (block);
        }

        levelRider.process (block, voice);
        LevelRider::applyMakeup (block, rider, riderMakeupGain);

        outputGain.setGainDecibels (output); // -100 dB and below is silence
        juce::dsp::AudioBlock<float> audio (block);
        outputGain.process (juce::dsp::ProcessContextReplacing<float> (audio));

        // Busy is raised before the flag is read again, so an editor that clears the
        // flag and then sees busy == false knows no block writes any more.
        if (displayFeedEnabled.load())
        {
            displayFeedBusy.store (true);
            if (displayFeedEnabled.load())
                feedDisplay (block);
            displayFeedBusy.store (false);
        }
    }

    if (crossFade)
    {
        const float step = 1.0f / (float) onOffRampSamples;
        for (int i = 0; i < n; ++i)
        {
            wetLevel = w > wetLevel ? juce::jmin (w, wetLevel + step) : juce::jmax (w, wetLevel - step);
            for (int c = 0; c < dryChannels; ++c)
            {
                const float dry = dryBuffer.getSample (c, i);
                const float wet = block.getSample (c, i);
                block.setSample (c, i, dry * (1.0f - wetLevel) + wet * wetLevel);
            }
        }
    }
    else
    {
        wetLevel = w;
    }

    handleStateTransition();
}
