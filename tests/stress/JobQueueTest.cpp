#include "plugin/JobQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
// What ran, in order. Jobs run on the queue's thread; the test reads after the
// queue is idle.
struct Log
{
    void add (std::string s)
    {
        const std::lock_guard<std::mutex> l (lock);
        entries.push_back (std::move (s));
    }

    std::vector<std::string> get()
    {
        const std::lock_guard<std::mutex> l (lock);
        return entries;
    }

    std::mutex lock;
    std::vector<std::string> entries;
};

// Keeps the queue's thread busy until released. The job owns its flags with the
// blocker, so releasing it never leaves the job reading a blocker that is gone.
struct Blocker
{
    explicit Blocker (JobQueue& q)
    {
        q.addJob ([flags = flags] {
            flags->started = true;
            while (! flags->release)
                juce::Thread::sleep (1);
        });
        while (! flags->started)
            juce::Thread::sleep (1);
    }

    ~Blocker() { release(); }

    void release() { flags->release = true; }

    struct Flags
    {
        std::atomic<bool> started { false }, release { false };
    };
    std::shared_ptr<Flags> flags = std::make_shared<Flags>();
};
} // namespace

TEST (JobQueue, RunsJobsAndRequestsInTheOrderAskedFor)
{
    JobQueue q;
    Log log;
    const int kind = q.addRequestKind ([&] (int argument) { log.add ("request " + std::to_string (argument)); });

    {
        Blocker busy (q);
        q.addJob ([&] { log.add ("a"); });
        q.request (kind, 1);
        q.addJob ([&] { log.add ("b"); });
        q.request (kind, -2); // asked again before it ran: one job, newer argument, newer place
        q.addJob ([&] { log.add ("c"); });
        EXPECT_EQ (q.getNumJobs(), 5); // the blocker, three jobs and one request
    }
    ASSERT_TRUE (q.waitUntilIdle (5000));
    EXPECT_EQ (log.get(), (std::vector<std::string> { "a", "b", "request -2", "c" }));

    // A request made while its own job runs is a new job.
    std::atomic<int> runs { 0 };
    std::atomic<bool> inside { false }, again { false };
    const int self = q.addRequestKind ([&] (int) {
        ++runs;
        inside = true;
        while (! again)
            juce::Thread::sleep (1);
    });
    q.request (self);
    while (! inside)
        juce::Thread::sleep (1);
    q.request (self);
    again = true;
    ASSERT_TRUE (q.waitUntilIdle (5000));
    EXPECT_EQ (runs.load(), 2);
}

// A hold discards what is queued or asked for, waits for the running job (told
// to stop, or left to finish), and holds back what comes meanwhile.
TEST (JobQueue, DiscardAndHoldWaitsAndHoldsBack)
{
    for (const auto running : { JobQueue::RunningJob::stops, JobQueue::RunningJob::finishes })
    {
        const bool stops = running == JobQueue::RunningJob::stops;
        JobQueue q;
        Log log;
        const int kind = q.addRequestKind ([&] (int argument) { log.add ("request " + std::to_string (argument)); });

        std::atomic<bool> started { false };
        q.addJob ([&] {
            started = true;
            bool toldToStop = false;
            for (int i = 0; i < 100 && ! toldToStop; ++i)
            {
                juce::Thread::sleep (1);
                toldToStop = q.shouldStop();
            }
            juce::Thread::sleep (30); // returning takes a while: the hold waits for it
            log.add (toldToStop ? "stopped" : "finished");
        });
        while (! started)
            juce::Thread::sleep (1);
        q.addJob ([&] { log.add ("queued before"); });
        q.request (kind, 1);

        {
            const auto held = q.discardAndHold (running);
            EXPECT_EQ (log.get(), (std::vector<std::string> { stops ? "stopped" : "finished" }));
            EXPECT_FALSE (q.shouldStop()); // only the job that was running is told to stop

            q.addJob ([&] { log.add ("queued meanwhile"); });
            q.request (kind, 2);
            juce::Thread::sleep (30);
            EXPECT_EQ (log.get().size(), 1u); // nothing starts while held
            EXPECT_EQ (q.getNumJobs(), 2);
        }

        ASSERT_TRUE (q.waitUntilIdle (5000));
        EXPECT_EQ (log.get(), (std::vector<std::string> { stops ? "stopped" : "finished", "queued meanwhile", "request 2" }));
    }
}

TEST (JobQueue, AnExceptionEndsOnlyItsJob)
{
    JobQueue q;
    Log log;
    const int kind = q.addRequestKind ([] (int) { throw std::runtime_error ("request failed"); });

    q.addJob ([] { throw std::bad_alloc(); });
    q.request (kind);
    q.addJob ([] { throw 42; });
    q.addJob ([&] { log.add ("still running"); });
    ASSERT_TRUE (q.waitUntilIdle (5000));
    EXPECT_EQ (log.get(), (std::vector<std::string> { "still running" }));
    EXPECT_EQ (q.getNumJobs(), 0);
}

// Asked for from one thread, watched from another: the count never reads zero
// before the job has run.
TEST (JobQueue, ARequestCountsUntilItsJobHasRun)
{
    JobQueue q;
    std::atomic<int> done { 0 };
    const int kind = q.addRequestKind ([&] (int) { ++done; });

    for (int i = 1; i <= 500; ++i)
    {
        std::thread asker ([&] { q.request (kind); });
        asker.join();
        while (q.getNumJobs() > 0)
            std::this_thread::yield();
        ASSERT_EQ (done.load(), i);
    }
}

TEST (JobQueue, ShutdownDropsWhatIsQueuedAndIgnoresWhatComesLater)
{
    Log log;
    JobQueue q;
    const int kind = q.addRequestKind ([&] (int) { log.add ("request"); });
    {
        Blocker busy (q);
        q.addJob ([&] { log.add ("queued"); });
        q.request (kind);
        std::thread releaser ([&] {
            juce::Thread::sleep (20);
            busy.release();
        });
        q.shutdown(); // waits for the blocker
        releaser.join();
    }
    q.addJob ([&] { log.add ("late"); });
    q.request (kind);
    juce::Thread::sleep (20);
    EXPECT_TRUE (log.get().empty());
    EXPECT_EQ (q.getNumJobs(), 0);
}
