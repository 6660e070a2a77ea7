#include "plugin/WakeUpSignal.h"

#include <juce_core/juce_core.h>

#if JUCE_MAC || JUCE_IOS
 #include <dispatch/dispatch.h>
#elif JUCE_WINDOWS
 #include <windows.h>
#else
 #include <cerrno>
 #include <semaphore.h>
#endif

// The platform's counting semaphore: posting is a lock-free counter update plus,
// when a thread sleeps on it, a kernel wake-up; nothing in it waits.
struct WakeUpSignal::Semaphore
{
#if JUCE_MAC || JUCE_IOS
    Semaphore() : handle (dispatch_semaphore_create (0)) {}
    ~Semaphore() { dispatch_release (handle); }
    void post() noexcept { dispatch_semaphore_signal (handle); }
    void wait() noexcept { dispatch_semaphore_wait (handle, DISPATCH_TIME_FOREVER); }
    dispatch_semaphore_t handle;
#elif JUCE_WINDOWS
    Semaphore() : handle (CreateSemaphoreW (nullptr, 0, 0x7fffffff, nullptr)) {}
    ~Semaphore() { CloseHandle (handle); }
    void post() noexcept { ReleaseSemaphore (handle, 1, nullptr); }
    void wait() noexcept { WaitForSingleObject (handle, INFINITE); }
    HANDLE handle;
#else
    Semaphore() { sem_init (&handle, 0, 0); }
    ~Semaphore() { sem_destroy (&handle); }
    void post() noexcept { sem_post (&handle); }
    void wait() noexcept
    {
        while (sem_wait (&handle) != 0 && errno == EINTR)
        {
        }
    }
    sem_t handle;
#endif
};

WakeUpSignal::WakeUpSignal() : semaphore (std::make_unique<Semaphore>()) {}

WakeUpSignal::~WakeUpSignal() = default;

void WakeUpSignal::signal() noexcept
{
    // One post per sleep: the count stays small however often the audio thread signals.
    if (! pending.exchange (true))
        semaphore->post();
}

void WakeUpSignal::wait() noexcept
{
    semaphore->wait();
    // Cleared before the caller looks for work, so a signal given while it looks
    // posts again and the next wait returns at once.
    pending.store (false);
}
