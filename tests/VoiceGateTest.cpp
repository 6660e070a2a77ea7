#include "dsp/VoiceGate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
constexpr double twoPi = 6.283185307179586;

enum class Kind
{
    silence,
    offset,    // a small constant: not voice, and shows the gain on every sample
    tone,      // 1 kHz, both channels
    leftTone,  // 1 kHz on the left channel only
    noise,     // white, broadband
    toneInNoise
};

struct Segment
{
    Kind kind;
    double seconds;
    float toneLevel = 0.25f; // amplitude of the 1 kHz tone
};

// Renders the segments as stereo, runs them through the gate in blocks and
// returns the gain applied to every sample (output / input where the input is
// not near zero, otherwise the gate's gain at the end of that block).
struct GateRun
{
    std::vector<float> gain;
    bool voiceFlag = false;
};

GateRun runGate (VoiceGate& gate, double fs, const std::vector<Segment>& segments, int blockSize = 256)
{
    juce::Random random (3);
    std::vector<float> left, right;
    for (const auto& s : segments)
    {
        const int n = (int) (s.seconds * fs);
        for (int i = 0; i < n; ++i)
        {
            const float t = s.toneLevel * (float) std::sin (twoPi * 1000.0 * (double) (left.size()) / fs);
            const float w = random.nextFloat() - 0.5f;
            switch (s.kind)
            {
                case Kind::silence: left.push_back (0.0f); right.push_back (0.0f); break;
                case Kind::offset: left.push_back (0.01f); right.push_back (0.01f); break;
                case Kind::tone: left.push_back (t); right.push_back (t); break;
                case Kind::leftTone: left.push_back (t); right.push_back (0.0f); break;
                case Kind::noise: left.push_back (w); right.push_back (w); break;
                case Kind::toneInNoise: left.push_back (t + w); right.push_back (t + w); break;
            }
        }
    }

    GateRun result;
    result.gain.resize (left.size());
    juce::AudioBuffer<float> block (2, blockSize);
    for (size_t start = 0; start < left.size(); start += (size_t) blockSize)
    {
        const int n = (int) std::min ((size_t) blockSize, left.size() - start);
        juce::AudioBuffer<float> part (block.getArrayOfWritePointers(), 2, n);
        for (int i = 0; i < n; ++i)
        {
            part.setSample (0, i, left[start + (size_t) i]);
            part.setSample (1, i, right[start + (size_t) i]);
        }
        result.voiceFlag = gate.process (part);
        for (int i = 0; i < n; ++i)
        {
            const float x = left[start + (size_t) i];
            const float y = part.getSample (0, i);
            result.gain[start + (size_t) i] = std::abs (x) > 1e-3f ? y / x : gate.getGain();
            if (right[start + (size_t) i] == x)
            {
                EXPECT_EQ (part.getSample (1, i), y) << "channels gained alike";
            }
        }
    }
    return result;
}
} // namespace

TEST (VoiceGate, HopAndBandFollowTheSampleRate)
{
    struct Case
    {
        double fs;
        int hop, lowBin, highBin;
    };
    for (const auto c : { Case { 44100.0, 441, 9, 185 }, Case { 48000.0, 480, 8, 170 }, Case { 96000.0, 960, 4, 85 } })
    {
        VoiceGate gate;
        gate.prepare (c.fs);
        EXPECT_EQ (gate.getHop(), c.hop) << c.fs;
        EXPECT_EQ (gate.getLowBin(), c.lowBin) << c.fs;
        EXPECT_EQ (gate.getHighBin(), c.highBin) << c.fs;
    }
}

TEST (VoiceGate, DecisionAndGainAfterEachSequence)
{
    struct Case
    {
        const char* name;
        std::vector<Segment> segments;
        float finalGain;
        bool voice;
    };

    const std::vector<Case> cases {
        { "a 1 kHz tone keeps the gate open", { { Kind::tone, 3.0 } }, 1.0f, true },
        { "a tone on one channel counts through the mono mix", { { Kind::leftTone, 1.0 } }, 1.0f, true },
        { "silence after voice closes the gate", { { Kind::tone, 1.0 }, { Kind::silence, 1.0 } }, 0.05f, false },
        { "broadband noise after voice closes the gate", { { Kind::tone, 1.0 }, { Kind::noise, 1.0 } }, 0.05f, false },
        // White noise (power 1/12) puts 16-17 % of its power between 200 Hz and
        // 4 kHz; a tone of amplitude a adds a²/2 inside: 42 % of the energy at
        // a = 0.266 is voice, 28 % at a = 0.157 is not.
        { "a tone with 42 % of the energy keeps it open", { { Kind::tone, 1.0 }, { Kind::toneInNoise, 1.0, 0.266f } }, 1.0f, true },
        { "a tone with 28 % of the energy lets it close", { { Kind::tone, 1.0 }, { Kind::toneInNoise, 1.0, 0.157f } }, 0.05f, false },
        { "voice re-opens a closed gate", { { Kind::tone, 1.0 }, { Kind::silence, 1.0 }, { Kind::tone, 0.1 } }, 1.0f, true },
        // A fresh start is a pause: unity at first, closed 0.4 s later unless voice came.
        { "silence from the start", { { Kind::silence, 2.0 } }, 0.05f, false },
        { "noise from the start", { { Kind::noise, 2.0 } }, 0.05f, false },
        { "the first 0.3 s stay at unity and raise no voice flag", { { Kind::noise, 0.3 } }, 1.0f, false },
        { "voice within the first 0.4 s keeps it open", { { Kind::offset, 0.2 }, { Kind::tone, 2.0 } }, 1.0f, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        for (double fs : { 44100.0, 48000.0 })
        {
            VoiceGate gate;
            gate.prepare (fs);
            const auto r = runGate (gate, fs, c.segments);
            EXPECT_FLOAT_EQ (r.gain.back(), c.finalGain) << fs;
            EXPECT_EQ (r.voiceFlag, c.voice) << fs;
            EXPECT_EQ (gate.isVoiceActive(), c.voice) << fs;
        }
    }
}

TEST (VoiceGate, ClosesAfterFourHundredMillisecondsAndReleasesOverAQuarterSecond)
{
    const double fs = 48000.0;
    VoiceGate gate;
    gate.prepare (fs);
    const auto r = runGate (gate, fs, { { Kind::tone, 1.0 }, { Kind::offset, 1.5 } });
    const int stop = 48000;

    for (int i = 0; i < stop + (int) (0.4 * fs); ++i)
        ASSERT_EQ (r.gain[(size_t) i], 1.0f) << i;

    // The tone stays in the 2048-sample analysis frame for up to 43 ms more; the
    // release starts on the first hop after that plus 0.4 s and takes 12000 steps.
    int releaseStart = -1;
    for (int i = stop; i < (int) r.gain.size(); ++i)
        if (r.gain[(size_t) i] < 1.0f)
        {
            releaseStart = i;
            break;
        }
    ASSERT_GT (releaseStart, 0);
    const double closeAfter = (releaseStart - stop) / fs;
    EXPECT_GE (closeAfter, 0.4);
    EXPECT_LE (closeAfter, 0.4 + 2048.0 / fs + 0.01);
    EXPECT_NEAR (r.gain[(size_t) releaseStart + 6000], 1.0f - 0.95f * 6001.0f / 12000.0f, 1e-3);
    EXPECT_FLOAT_EQ (r.gain[(size_t) releaseStart + 11999], 0.05f);
    EXPECT_LT (r.gain[(size_t) releaseStart + 11998], 0.051f);
}

TEST (VoiceGate, ReopensWithinAHopAndTheAttack)
{
    const double fs = 44100.0;
    VoiceGate gate;
    gate.prepare (fs);
    const auto r = runGate (gate, fs, { { Kind::tone, 0.5 }, { Kind::offset, 1.5 }, { Kind::tone, 0.1 } }, 64);
    const size_t onset = (size_t) (0.5 * fs) + (size_t) (1.5 * fs);
    EXPECT_FLOAT_EQ (r.gain[onset - 1], 0.05f);
    // At most one hop (10 ms) to notice, then floor(0.005 fs) steps from 0.05 to 1.
    EXPECT_FLOAT_EQ (r.gain[onset + (size_t) (0.010 * fs) + (size_t) (0.005 * fs) + 1], 1.0f);
}

// After prepare the gate behaves as after a pause: it closes 0.4 s in unless voice
// came, and the first word opens it exactly as a later phrase does.
TEST (VoiceGate, AFreshStartIsTreatedLikeAPause)
{
    const double fs = 48000.0;
    VoiceGate gate;
    gate.prepare (fs);
    // Onsets on the analysis grid (100 and 210 hops) with the same tone phase.
    const auto r =
        runGate (gate, fs, { { Kind::offset, 1.0 }, { Kind::tone, 0.1 }, { Kind::offset, 1.0 }, { Kind::tone, 0.1 } }, 1);

    // The 40th analysis (0.4 s) starts the release on its own sample; 12000 steps to 0.05.
    const int releaseStart = 40 * gate.getHop() - 1;
    for (int i = 0; i < releaseStart; ++i)
        ASSERT_EQ (r.gain[(size_t) i], 1.0f) << i;
    EXPECT_LT (r.gain[(size_t) releaseStart], 1.0f);
    EXPECT_NEAR (r.gain[(size_t) releaseStart + 6000], 1.0f - 0.95f * 6001.0f / 12000.0f, 1e-3);
    EXPECT_FLOAT_EQ (r.gain[(size_t) releaseStart + 11999], 0.05f);

    const size_t first = 48000, later = 100800;
    for (size_t k = 0; k < 960; ++k)
        ASSERT_EQ (r.gain[first - 10 + k], r.gain[later - 10 + k]) << "sample " << (int) k - 10 << " from the onset";
    EXPECT_FLOAT_EQ (r.gain[first - 1], 0.05f);
    EXPECT_FLOAT_EQ (r.gain[first + (size_t) (0.010 * fs) + (size_t) (0.005 * fs) + 1], 1.0f);
}
