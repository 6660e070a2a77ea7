#pragma once

#include <atomic>
#include <memory>

// Wakes one waiting thread. Any thread may signal, the audio thread included:
// signal() never allocates, locks or waits (a counting semaphore's post, made at
// most once until the waiter has woken). Signals given while nobody waits are kept
// as one, so a waiter never misses work that was announced before it slept.
class WakeUpSignal
{
public:
    WakeUpSignal();
    ~WakeUpSignal();

    void signal() noexcept;

    // Sleeps until signalled; returns at once if a signal is already pending.
    void wait() noexcept;

private:
    struct Semaphore;
    std::unique_ptr<Semaphore> semaphore;
    std::atomic<bool> pending { false };

    WakeUpSignal (const WakeUpSignal&) = delete;
    WakeUpSignal& operator= (const WakeUpSignal&) = delete;
};
