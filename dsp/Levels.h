#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace levels
{
// dB to gain with -100 dB as silence.
inline float dbToGain (float db) noexcept { return juce::Decibels::decibelsToGain (db, -100.0f); }

// The largest magnitude taken for a sample. Only a damaged float source holds
// more, and a few such samples summed in a frame's transform or an envelope
// overflow a float: analyses and envelopes take them for silence, as they take
// NaN and infinity.
constexpr float loudestSample = 1.0e30f;

// False for NaN, infinity and anything beyond `loudestSample`.
inline bool isUsable (float x) noexcept { return std::abs (x) <= loudestSample; }
} // namespace levels
