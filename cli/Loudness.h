#pragma once

#include "TruePeakMeter.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <vector>

#include <ebur128.h>

// EBU R 128 measurements: integrated loudness and loudness range through
// libebur128, true peak and sample peak through TruePeakMeter.
class LoudnessMeter
{
public:
    struct Result
    {
        double integratedLufs = -HUGE_VAL; // -inf when gated out (silence)
        double loudnessRangeLu = 0.0;
        double truePeakDb = -HUGE_VAL;
        double samplePeakDb = -HUGE_VAL;
    };

    LoudnessMeter (int numChannels, double sampleRate);
    ~LoudnessMeter();

    LoudnessMeter (const LoudnessMeter&) = delete;
    LoudnessMeter& operator= (const LoudnessMeter&) = delete;

    bool isValid() const noexcept { return state != nullptr; }
    void add (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples);

    // Ends the stream and returns the measurements (call once, after the last add).
    Result finish();

private:
    ebur128_state* state = nullptr;
    int channels;
    std::vector<float> interleaved;
    std::vector<const float*> sources;
    TruePeakMeter peaks;
};
