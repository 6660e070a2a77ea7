#pragma once

#include "plugin/SessionState.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>

// How the state-chunk fuzz target turns its input into a chunk. A mutated chunk
// almost never keeps a valid checksum, so most inputs are taken as a payload and
// given a valid header; the rest go in as they are, to reach the header checks.
namespace fuzzing
{
enum InputMode : uint8_t
{
    payloadMode = 0, // any even first byte
    rawMode = 1      // any odd first byte
};

// A chunk with this version's header around `payload`.
inline juce::MemoryBlock wrapPayload (const void* payload, size_t size)
{
    juce::MemoryOutputStream chunk;
    chunk.write ("PLMS", 4);
    chunk.writeInt ((int) SessionState::currentVersion);
    chunk.writeInt ((int) size);
    chunk.writeInt ((int) session::crc32 (payload, size));
    if (size > 0)
        chunk.write (payload, size);
    return chunk.getMemoryBlock();
}

inline juce::MemoryBlock chunkOf (const uint8_t* data, size_t size)
{
    if (size == 0)
        return {};
    if ((data[0] & 1) == rawMode)
        return juce::MemoryBlock (data + 1, size - 1);
    return wrapPayload (data + 1, size - 1);
}

// Fuzz inputs (seeds) for a chunk this version wrote, in either mode.
inline juce::MemoryBlock rawInput (const void* chunk, size_t size)
{
    juce::MemoryBlock input (1, true);
    input[0] = (char) rawMode;
    input.append (chunk, size);
    return input;
}

inline juce::MemoryBlock payloadInput (const void* chunk, size_t size)
{
    juce::MemoryBlock input (1, true);
    input[0] = (char) payloadMode;
    if (size > SessionState::headerBytes)
        input.append (static_cast<const char*> (chunk) + SessionState::headerBytes, size - SessionState::headerBytes);
    return input;
}
} // namespace fuzzing
