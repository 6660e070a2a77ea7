#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace levels
{
// dB to gain with -100 dB as silence.
inline float dbToGain (float db) noexcept { return juce::Decibels::decibelsToGain (db, -100.0f); }

// The largest magnitude taken for a sample. Up to it a whole analysis frame
// (8192 samples) sums within a float and its squares within a double; beyond it
// only a damaged float source reaches. Such samples are silence, as NaN and
// infinity are.
constexpr float loudestSample = 1.0e30f;

// False for NaN, infinity and anything beyond `loudestSample`.
inline bool isUsable (float x) noexcept { return std::abs (x) <= loudestSample; }

// Replaces every sample that is not usable with silence.
inline void silenceUnusable (float* x, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        x[i] = isUsable (x[i]) ? x[i] : 0.0f; // an unconditional store vectorises
}
} // namespace levels
