#pragma once

#include "analysis/MatchAnalyzer.h"
#include "analysis/SibilanceProfile.h"
#include "dsp/DeEsser.h"
#include "dsp/Denoiser.h"
#include "dsp/LevelRider.h"
#include "dsp/VoiceGate.h"
#include "plugin/JobQueue.h"
#include "plugin/SessionStore.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>

class PlumoraProcessor : public juce::AudioProcessor,
                         public juce::AudioProcessorValueTreeState::Listener
{
public:
    PlumoraProcessor();
    ~PlumoraProcessor() override;

    const juce::String getName() const override { return "Plumora"; }
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Default"; } // hosts and validators expect a name
    void changeProgramName (int, const juce::String&) override {}
    // The state chunk: parameters, what was learned and the loaded reference
    // (plugin/SessionState.h). A chunk that cannot be read changes nothing.
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // Runs on whichever thread changed the parameter, the audio thread included
    // (hosts deliver automation inside their audio callback): it never allocates,
    // locks or waits.
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameters();

    // setStateInformation with an answer: false (and nothing changed) when the
    // chunk cannot be read; `error` then says why.
    bool restoreState (const void* data, size_t size, SessionState::ReadError* error = nullptr);

    // Asks for the learn job. Safe on the audio thread (a JobQueue request).
    void syncDenoiserWithLearn() noexcept;
    // Queues the reference job for the file. Message thread.
    void loadCustomReference (const juce::File& file);

    // The editors' side of the display feed, message thread only; the audio thread
    // never waits. Each open editor enables it once and disables it once: it runs
    // while any of them is open. Enabling sizes the FIFO to `samples` (one channel)
    // and empties it after any block still writing has finished; resizing does the
    // same only when the size differs (a host prepared at another rate). Disabling
    // the last one returns once no block writes any more.
    void enableDisplayFeed (int samples);
    void resizeDisplayFeed (int samples);
    void disableDisplayFeed();

    // A session is being restored, or waits for the audio thread to take it over.
    bool isSessionComingIn() const noexcept;

    // Number of jobs queued, asked for or running (tests and the command line wait on it).
    int getNumPendingJobs() const;
    bool waitForJobs (int timeoutMs) const;

    //==========================================================================
    juce::AudioProcessorValueTreeState apvts;
    juce::dsp::ProcessSpec processSpec { 0.0, 0, 0 };
    std::atomic<bool> displayDataReady { false };
    std::atomic<bool> displayFeedEnabled { false };
    std::atomic<bool> ignoreEqParameterChanges { false };
    juce::AbstractFifo displayFifo { 1 };
    juce::AudioBuffer<float> displayBuffer { 1, 1 };
    int mainInputChannels = 0;
    int outputChannels = 0;
    std::atomic<bool> bypassed { false }; // also written by the editor's ON switch
    // Restores that switched "AUTO" on, counted. An open editor's AUTO button passes
    // such a switch on to its click handler, at once or a moment later when the host
    // restored on its own thread. Each editor remembers the count it has seen: a
    // click that finds a newer one is the restore, not the user asking for a new learn.
    std::atomic<juce::uint32> autoRestores { 0 };
    Denoiser denoiser;
    VoiceGate voiceGate;
    MatchAnalyzer analyzer;
    int previousState = 0;
    SibilanceProfile learnedSibilance;
    // Written by the learn job, read by every block's frequency selection.
    std::atomic<bool> learnedBandValid { false };
    std::atomic<float> learnedLowHz { 0.0f };
    std::atomic<float> learnedHighHz { 0.0f };
    std::atomic<int> appliedProfile { -1 };
    float riderMakeupGain = -1.0f;
    std::atomic<float> deNoiserSuggestion { -1.0f };
    // What a saved session brings back, and restores on their way in.
    SessionStore session;
    // Every background job: the learn job, profile changes, reference loads.
    // prepareToPlay waits for a running job and holds the queue before it touches
    // anything a job uses; the destructor stops the running job first (see JobQueue).
    JobQueue jobPool;
    LevelRider levelRider;
    DeEsser deEsser;
    juce::dsp::Gain<float> outputGain;
    juce::AudioBuffer<float> dryBuffer;
    float wetLevel = 1.0f;
    int onOffRampSamples = 882;
    bool wetLevelValid = false;
    // The editor's last size, kept for the next editor of this instance (not saved state).
    struct EditorSize
    {
        int width = 900;
        int height = 350;
    } savedEditorSize;

    // De-esser frequency selection (learned band, or the voice profile's frequencies).
    void selectDeEsserFrequencies() noexcept;

private:
    void runLearnJob();
    // Writes the bands whose parameters changed into the band set, from the
    // parameters' current values. Without mayWait it only tries the band lock once
    // and leaves the edits pending when it is busy; false then.
    bool applyBandEdits (bool mayWait) noexcept;
    void requestLearnFromAuto (bool autoOn) noexcept;
    void handleCommand() noexcept;
    void takeSessionRestore() noexcept;
    void restoreParameters (const SessionState& state);
    void handleStateTransition() noexcept;
    void feedDisplay (const juce::AudioBuffer<float>& block) noexcept;
    void stopDisplayFeed();
    void resetDisplayFeed (int samples);

    struct ParameterPointers
    {
        std::atomic<float>* target = nullptr;
        std::atomic<float>* rider = nullptr;
        std::atomic<float>* output = nullptr;
        std::atomic<float>* deEsser = nullptr;
        std::atomic<float>* deNoiser = nullptr;
        std::atomic<float>* match = nullptr;
        std::atomic<float>* on = nullptr;
        std::atomic<float>* voiceProfile = nullptr;
        std::atomic<float>* autoLearn = nullptr;
    } params;

    // "AUTO" switched on asks for a learn until one has started and captured.
    bool autoWasOn = false;
    bool autoLearnArmed = false;
    // "AUTO" as the last restored session set it: the audio thread takes it as the
    // previous state when it takes the restore over, so a switch-on that follows
    // the restore still starts a learn.
    std::atomic<bool> restoredAutoOn { false };
    // Set while setStateInformation writes the parameters and stages the session:
    // an "AUTO" that changes meanwhile belongs to the session, not to the user.
    std::atomic<bool> restoringSession { false };

    // Parameter IDs and values the listener compares and reads without building strings.
    juce::String voiceProfileId;
    struct BandParameters
    {
        juce::String freqId, gainId;
        std::atomic<float>* freq = nullptr;
        std::atomic<float>* gain = nullptr;
    };
    std::array<BandParameters, MatchBandSet::numBands> bandParameters;

    std::atomic<bool> displayFeedBusy { false };
    int displayFeedUsers = 0; // open editors; message thread
    std::atomic<bool> neutralBandsPending { false };
    std::atomic<juce::uint32> pendingBandEdits { 0 }; // one bit per band
    std::atomic<bool> restoringParameters { false };
    int learnJobKind = -1, profileJobKind = -1, bandEditJobKind = -1, restoreJobKind = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlumoraProcessor)
};
