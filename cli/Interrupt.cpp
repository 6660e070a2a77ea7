#include "Interrupt.h"

#include <csignal>
#include <initializer_list>

namespace cli
{
namespace
{
std::atomic<bool> flag{ false };
static_assert (std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void onInterrupt (int)
{
    flag.store (true, std::memory_order_relaxed);
}
} // namespace

std::atomic<bool>& interruptFlag() noexcept
{
    return flag;
}

void installInterruptHandler()
{
    struct sigaction action
    {
    };
    action.sa_handler = onInterrupt;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // SIGPIPE: whoever read the output (a pipe into head, a log reader) went away;
    // stopping like an interrupt removes the unfinished files a kill would leave.
    for (int signal : { SIGINT, SIGTERM, SIGHUP, SIGPIPE })
        sigaction (signal, &action, nullptr);
}
} // namespace cli
