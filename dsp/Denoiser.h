#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <limits>
#include <memory>
#include <vector>

// STFT gate against a learned per-bin noise profile, plus the raw capture ring
// and the work arrays the learn job uses. Latency: one frame (frameLength).
class Denoiser
{
public:
    Denoiser() = default;

    void prepare (double fs, int channelCount);

    // In place on the first min(block channels, numChannels) channels.
    void process (juce::AudioBuffer<float>& block) noexcept;

    // Appends the channel average of every sample to the capture ring.
    void capture (const juce::AudioBuffer<float>& block) noexcept;

    // Re-activates the last learned profile if it fits the current frame size.
    void publishStoredProfile() noexcept;

    // The learn job's hand-over: fills the inactive slot, publishes it, then keeps
    // the profile as the stored one. Returns false (and changes nothing) when the
    // profile does not have one threshold per bin of the prepared frame size.
    // Never called concurrently with prepare or with another install.
    bool installProfile (const std::vector<float>& thresholdsDb);

    //==========================================================================
    // Level of one bin in the units of the noise thresholds (dB); re and im are
    // the raw transform output of a windowed frame. The learn job must use this.
    static double binLevelDb (float re, float im, float windowSum) noexcept
    {
        const double r = (double) re / (double) windowSum;
        const double i = (double) im / (double) windowSum;
        return 20.0 * std::log10 (std::sqrt (r * r + i * i) + 2.220446049250313e-16);
    }

    // A threshold converted to the raw power re² + im² (float): powers above
    // `above` are certainly louder than the threshold, powers below `below`
    // certainly not; the thin band between them takes the logarithmic test, as
    // does every power when the threshold is out of the float range.
    struct PowerThreshold
    {
        float below = -1.0f;
        float above = std::numeric_limits<float>::infinity();
    };

    static PowerThreshold toPowerThreshold (float thresholdDb, float windowSum) noexcept;

    // Exactly binLevelDb (re, im, windowSum) > thresholdDb, usually without a logarithm.
    static bool isAboveThreshold (float re, float im, float thresholdDb, PowerThreshold p, float windowSum) noexcept
    {
        const float power = re * re + im * im;
        if (power > p.above)
            return true;
        if (power < p.below)
            return false;
        return binLevelDb (re, im, windowSum) > (double) thresholdDb;
    }

    //==========================================================================
    int getFrameLength() const noexcept { return frameLength; }
    int getHop() const noexcept { return hop; }
    int getNumBins() const noexcept { return numBins; }
    int getFreqHalfWidth() const noexcept { return freqHalfWidth; }
    int getTimeLength() const noexcept { return timeLength; }
    float getWindowSum() const noexcept { return windowSum; }
    double getSampleRate() const noexcept { return sampleRate; }
    int getNumChannels() const noexcept { return numChannels; }
    // Gains applied in the most recent channel frame.
    const std::vector<float>& getGains() const noexcept { return gains; }
    const std::vector<float>& getProfileSlot (int slot) const noexcept { return noiseProfile[slot & 1]; }

    static int frameLengthFor (double fs) noexcept { return 1 << fftOrderFor (fs); }
    static int fftOrderFor (double fs) noexcept { return fs <= 50000.0 ? 9 : (fs <= 100000.0 ? 10 : 11); }

    // Written by the chain every block.
    float amount = 0.0f;

    // Index of the slot in use: 0 or 1, or -1 for none. The chain may set -1;
    // a slot is only ever filled through installProfile or publishStoredProfile.
    std::atomic<int> activeSlot { -1 };
    double activeRate = 0.0;
    int activeLength = 0;

    std::vector<float> storedProfile;
    double storedRate = 0.0;
    int storedLength = 0;
    bool storedValid = false;

    // Raw mono capture while learning, and the learn job's work arrays.
    std::vector<float> captureBuffer;
    std::vector<float> captureCopy;
    std::vector<float> noiseFrames;
    std::vector<float> levelWork, levelWorkCopy;
    int captureWrite = 0;
    int captureCount = 0;
    int captureLengthUsed = 0;
    bool captureEnabled = false;

private:
    struct ChannelState
    {
        std::vector<float> inputRing, outputRing;
        std::vector<float> maskHistory; // (T+1) rows of numBins
        int historyRow = 0;
        int unityRows = 0; // newest rows in a row that hold 1.0 in every bin
    };

    void processFrame (ChannelState& state) noexcept;
    void smoothMask (const ChannelState& state, int newestRow) noexcept;
    void fillSlot (int slot, const float* thresholdsDb) noexcept;

    double sampleRate = 0.0;
    int numChannels = 2;
    int fftOrder = 9;
    int frameLength = 0;
    int hop = 128;
    int numBins = 0;
    std::unique_ptr<juce::dsp::FFT> fft;
    std::vector<float> window;
    std::vector<float> work;
    std::vector<float> smoothedMask;
    std::vector<float> gains;
    float windowSum = 1.0f;
    float overlapGain = 1.5f;
    int freqHalfWidth = 0;
    int timeLength = 0;
    std::vector<float> freqKernel;
    std::vector<float> timeKernel;
    float kernelNorm = 1.0f;
    std::vector<float> edgeNorms; // per bin; kernelNorm wherever the whole kernel fits
    std::vector<ChannelState> channels;
    int ringPos = 0;
    int hopCounter = 0;

    // Per slot: thresholds in dB and their raw-power brackets.
    std::vector<float> noiseProfile[2];
    std::vector<float> noiseBelow[2], noiseAbove[2];

    std::vector<const float*> historyRows; // rows by age, newest first

    // Gains of a history that is 1.0 everywhere (no gating for T+1 frames).
    std::vector<float> unityGains;
};
