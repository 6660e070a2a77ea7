#pragma once

#include <atomic>

namespace cli
{
// Set by Ctrl-C (SIGINT), SIGTERM, SIGHUP or a closed output pipe (SIGPIPE) once
// installInterruptHandler has run;
// long work checks it and stops, removing what it had not finished.
std::atomic<bool>& interruptFlag() noexcept;

void installInterruptHandler();

inline bool interrupted() noexcept
{
    return interruptFlag().load (std::memory_order_relaxed);
}
} // namespace cli
