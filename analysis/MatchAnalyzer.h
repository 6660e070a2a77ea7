#pragma once

#include "analysis/MatchBandSet.h"
#include "analysis/SibilanceProfile.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <memory>
#include <vector>

enum class AnalysisState : int
{
    idle = 0,
    learning = 1,
    learned = 2,
    analysing = 3
};

enum class LearnCommand : int
{
    none = 0,
    startLearn = 1,
    reset = 2,
    cancelLearn = 3
};

// Knows the learned voice, the target voice and the fitted MATCH bands. The
// audio thread feeds it while learning and runs its MATCH equaliser; the pool
// thread selects targets and fits bands.
class MatchAnalyzer
{
public:
    static constexpr int fftOrder = 13;
    static constexpr int fftSize = 1 << fftOrder;
    static constexpr int numValues = fftSize / 2; // 4096 analysis values
    static constexpr int peakCapacity = 2048;
    static constexpr int numProfiles = 5; // four built-in profiles and the loaded reference

    MatchAnalyzer();

    void prepare (const juce::dsp::ProcessSpec& spec, float voiceProfileValue);

    AnalysisState getState() const noexcept { return (AnalysisState) state.load(); }
    void setState (AnalysisState s) noexcept { state.exchange ((int) s); }
    void storeCommand (LearnCommand c) noexcept { command.store ((int) c); }

    // Command effects on the audio thread (the caller decides whether they apply).
    void beginLearning() noexcept;
    void cancelLearning() noexcept;
    // Returns false when the band lock was busy and the neutral set is still to be written.
    bool resetAnalysis() noexcept;

    // Writes the neutral band set if the lock is free at once (audio thread).
    bool tryWriteNeutralBands() noexcept;
    // Writes the neutral band set, waiting for the lock (never the audio thread).
    void writeNeutralBands() noexcept;

    // Learn capture while learning, with the voice gate's flag: counts voiced
    // audio, feeds voiced frames into the long-term spectrum every hop, collects
    // hop peaks and moves to analysing once enough voice was heard.
    void captureLearn (const juce::AudioBuffer<float>& block, bool voiceActive) noexcept;

    // Frame operations. A frame with a non-finite sample has no signal.
    static bool frameHasSignal (const float* frame) noexcept;
    static void accumulateFrame (const juce::dsp::FFT& transform, const float* windowValues, float* work,
                                 double* powerSums) noexcept;

    // Spectrum operations. smoothSixthOctave works on any length; resampleSpectrum
    // reads numValues values of a spectrum measured at sourceRate into targetDb.
    static std::vector<float> smoothSixthOctave (const std::vector<float>& dB);
    void resampleSpectrum (const std::vector<float>& sourceDb, double sourceRate);

    // Pool-thread operations. selectProfile reacts to a VoiceProfile change;
    // loadTarget fills the target spectrum and sibilance data of profileIndex.
    void selectProfile (int index);
    void loadTarget();
    // Installs a voice-profile record as the target if it passes its checks;
    // a rejected record changes nothing.
    bool applyRecord (const void* data, size_t size);
    void fitBands();
    // Fits the bands to the current target if a voice is learned, then marks the
    // analysis done. Holds refitLock meanwhile. Pool thread.
    bool refitIfLearned();
    // End of the learn job once its own results are stored (state still
    // analysing): fit, mark learned, then apply a profile chosen meanwhile.
    void completeLearn();

    // MATCH equaliser (audio thread).
    void prepareMatchFilters (const juce::dsp::ProcessSpec& spec);
    void updateMatchFilters() noexcept;
    void takeAnalysis() noexcept;
    void processMatch (juce::AudioBuffer<float>& block) noexcept;

    // Copies the shared band set under its lock (message or pool thread).
    BandValues copyBands() const noexcept;

    //==========================================================================
    std::unique_ptr<juce::dsp::FFT> fft;
    std::vector<float> fftBuffer;
    std::vector<float> window;

    // Learn capture.
    std::vector<float> learnRing;
    int learnRingPos = 0;
    int learnHopCounter = 0;
    int learnHopLength = 2205;
    int voicedSamples = 0;
    int voicedRun = 0;

    std::vector<double> powerSum;
    std::vector<float> measuredDb;
    std::vector<float> targetDb;
    int frameCount = 0;
    bool targetValid = false;
    // Written by prepare; the EQ display reads it on the message thread.
    std::atomic<double> sampleRate { 44100.0 };
    int numChannels = 2;

    std::atomic<float> speechLevelLinear { 0.0f };
    std::atomic<float> speechLevelDb { -60.0f };
    float hopPeak = 0.0f;
    std::vector<float> peakLevels;
    std::atomic<float> requiredVoicedSeconds { 20.0f };

    // MATCH amount 0..1, written by the audio thread, read by the EQ display.
    std::atomic<float> matchAmount { 0.0f };
    std::atomic<float> deEsserSuggestion { 0.0f };

    std::atomic<int> state { (int) AnalysisState::idle };
    std::atomic<int> pendingProfile { -1 };
    std::atomic<int> command { (int) LearnCommand::none };
    std::atomic<bool> bandsChanged { false };
    std::atomic<bool> analysisDone { false };

    std::vector<float> compensationDb;
    SibilanceProfile targetSibilance;
    bool hasTargetSibilance = false;

    std::vector<float> referenceDb;
    double referenceRate = 0.0;
    struct ReferenceSibilance
    {
        bool usable = false;
        double sampleRate = 0.0;
        int fftSize = 0;
        int numBins = 0;
        float bandLowHz = 0.0f;
        float bandHighHz = 0.0f;
        std::vector<double> sibilantMean;
        std::vector<double> voicedMean;

        // Keeps what a target needs of an analysed reference, and gives it back.
        void saveFrom (const SibilanceProfile& profile);
        void restoreInto (SibilanceProfile& profile) const;
    } referenceSibilance;

    std::atomic<float> voicedSeconds { 0.0f };
    std::atomic<juce::uint32> lastVoiceMs { 0 };

    // Held by a job while it refits the learned voice. The audio thread takes a
    // command only when it gets this lock at once, so a reset or a new learn
    // never rewrites the measured spectrum under a fit or lands before its bands.
    juce::SpinLock refitLock;

    mutable MatchBandSet bands;
    BandValues bandsAudio;
    std::atomic<int> profileIndex { 0 };
    // The profile the band set was last fitted for; -1 before any fit. A band set
    // kept across a preparation may belong to another profile than profileIndex.
    std::atomic<int> fittedProfile { -1 };

    float matchRamp = 1.0f;
    bool matchRamping = false;
    int matchRampRemaining = 0;
    int matchRampLength = 3528;

    // One MATCH band: its coefficients (normalised like the framework's IIR
    // coefficients) and, per prepared channel, the two transposed-direct-form-II
    // states. The arithmetic is the framework IIR filter's, run over both channels
    // at once so the two recursions overlap.
    struct BandFilter
    {
        juce::dsp::IIR::Coefficients<float>::Ptr coefficients;
        std::vector<std::array<float, 2>> channelState;

        void reset() noexcept
        {
            for (auto& s : channelState)
                s = { 0.0f, 0.0f };
        }
    };
    std::array<BandFilter, MatchBandSet::numBands> matchFilters;
};
