#pragma once

#include "plugin/WakeUpSignal.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// The processor's background work: one thread ("Pool") that runs jobs one at a
// time, in the order in which they were asked for, and sleeps while there is
// none (no polling, so idle instances cost nothing).
//
// Two ways in:
// - addJob queues any std::function. It allocates and locks, so it is for the
//   message thread and other non-real-time threads (a reference load, tests).
// - request raises one of a few job kinds registered up front with their body
//   (the learn job, a profile change, band edits that found the band lock busy).
//   It writes two atomics and gives a WakeUpSignal: no allocation, no lock, no
//   wait, so the audio thread and host automation on it may call it. A kind asked
//   for again before its job has started stays one job, with the newer argument,
//   in the newer place.
// Both take a ticket from one counter; the job with the oldest ticket runs next.
//
// Holding (prepare, destruction): discardAndHold drops every job queued or asked
// for so far and waits until a running job has returned, however long that
// takes, so no job ever runs next to what the caller is about to resize or free.
// A hold taken again on the thread that already holds (a host that prepares the
// plug-in again from inside prepareToPlay) only discards: nothing can run anyway.
// A prepare lets the running job finish (a learn that is being analysed is
// kept); destruction tells it to stop: jobs call shouldStop at safe points and
// return, changing nothing more. Until the returned Hold ends no job starts;
// jobs asked for meanwhile run after it.
//
// A job that throws ends at its edge: the exception is swallowed there, and the
// job is responsible for having changed nothing before it publishes its results.
//
// getNumJobs counts a job from the moment it is asked for until it has returned,
// without a gap between a request and its job.
class JobQueue
{
public:
    using Job = std::function<void()>;
    using RequestBody = std::function<void (int argument)>;
    static constexpr int maxRequestKinds = 4;

    explicit JobQueue (const juce::String& threadName = "Pool");
    ~JobQueue();

    // Set-up, before the first request of the kind: returns the kind's number.
    int addRequestKind (RequestBody body);

    // Queues a job behind everything asked for before it. Not for the audio thread.
    void addJob (Job job);

    // Asks for a job of `kind` with `argument` (16 bits, signed). Real-time safe.
    void request (int kind, int argument = 0) noexcept;

    // Jobs queued, asked for or running.
    int getNumJobs() const noexcept;

    // Waits until no job is queued, asked for or running; false after timeoutMs.
    bool waitUntilIdle (int timeoutMs) const;

    // Inside a job: true once the job should return at its next safe point.
    bool shouldStop() const noexcept { return stopRequested.load(); }

    class Hold
    {
    public:
        Hold (Hold&&) noexcept;
        ~Hold();

    private:
        friend class JobQueue;
        Hold (JobQueue&, std::unique_lock<std::mutex>);
        JobQueue* queue;
        std::unique_lock<std::mutex> gate;
    };

    enum class RunningJob
    {
        finishes, // wait for it to end by itself
        stops     // tell it to stop at its next safe point, then wait
    };

    // See the class comment. Never call it from a job.
    [[nodiscard]] Hold discardAndHold (RunningJob running = RunningJob::finishes);

    // Discards everything, waits for a running job and ends the thread. Later
    // requests and jobs are ignored.
    void shutdown();

private:
    class Worker;

    bool runNext();
    void discardAll() noexcept;

    struct RequestKind
    {
        RequestBody body;
        std::atomic<juce::int64> word { 0 }; // ticket and argument; 0: not asked for
    };

    std::array<RequestKind, maxRequestKinds> kinds;
    std::atomic<int> numKinds { 0 };

    struct Queued
    {
        juce::int64 ticket;
        Job job;
    };
    mutable std::mutex queueLock;
    std::deque<Queued> queued;

    std::atomic<juce::int64> nextTicket { 1 };
    std::atomic<bool> active { false };     // the thread is taking or running a job
    std::atomic<bool> stopRequested { false };
    std::atomic<int> holds { 0 };
    std::atomic<bool> closed { false };
    std::mutex gate; // held by a running job and by a Hold
    std::atomic<std::thread::id> holder {}; // the thread whose Hold has the gate
    WakeUpSignal wakeUp;
    std::unique_ptr<Worker> worker;

    JUCE_DECLARE_NON_COPYABLE (JobQueue)
};
