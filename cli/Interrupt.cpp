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
    for (int signal : { SIGINT, SIGTERM, SIGHUP })
        sigaction (signal, &action, nullptr);
}
} // namespace cli
