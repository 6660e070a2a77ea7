#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <vector>

// Voice-activity detector and gate: every 10 ms it measures the share of the
// energy between 200 Hz and 4 kHz; the gate opens on voice and lowers the gaps
// between phrases to -26 dB.
class VoiceGate
{
public:
    VoiceGate();

    void prepare (double fs);

    // Gains the block in place; returns the voice flag at the end of the block.
    bool process (juce::AudioBuffer<float>& block) noexcept;

    bool isVoiceActive() const noexcept { return voiceActiveOut; }

    int getHop() const noexcept { return hop; }
    int getLowBin() const noexcept { return lowBin; }
    int getHighBin() const noexcept { return highBin; }
    float getGain() const noexcept { return gain.getCurrentValue(); }

    static constexpr int fftOrder = 11;
    static constexpr int frameSize = 1 << fftOrder;

private:
    void analyse() noexcept;

    double sampleRate = 44100.0;
    juce::dsp::FFT fft { fftOrder };
    std::vector<float> fftBuffer;
    std::vector<float> window;
    std::vector<float> ring;
    int ringPos = 0;
    int hopCounter = 0;
    int hop = 441;
    int lowBin = 9;
    int highBin = 185;
    bool voiceActive = false;
    bool voiceActiveOut = false;
    int voiceFrames = 0;
    int quietFrames = 0;
    int quietSinceOpen = 0;
    // Unity since prepare and no voice heard yet: closes after the same quiet
    // time as an open gate, without raising the voice flag.
    bool awaitingFirstVoice = true;
    juce::SmoothedValue<float> gain;
    float attackSeconds = 0.005f;
    float releaseSeconds = 0.25f;

    // Frame counts derived from fs and hop at prepare.
    int openFrames = 1;
    int closeFrames = 40;
    int minOpenFrames = 20;
};
