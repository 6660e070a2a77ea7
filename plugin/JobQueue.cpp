#include "plugin/JobQueue.h"

#include <limits>

namespace
{
// A request is one 64-bit word: its ticket above, its argument in the low 16 bits,
// so the worker always takes a ticket together with the argument it came with.
constexpr int argumentBits = 16;

juce::int64 packRequest (juce::int64 ticket, int argument) noexcept
{
    return (ticket << argumentBits) | (juce::int64) (juce::uint16) argument;
}

juce::int64 ticketOf (juce::int64 word) noexcept { return word >> argumentBits; }

int argumentOf (juce::int64 word) noexcept { return (int) (juce::int16) (word & 0xffff); }
} // namespace

class JobQueue::Worker : public juce::Thread
{
public:
    Worker (JobQueue& q, const juce::String& name) : juce::Thread (name), queue (q) {}

    void run() override
    {
        while (! threadShouldExit())
        {
            queue.wakeUp.wait();
            while (! threadShouldExit() && queue.runNext())
            {
            }
        }
    }

private:
    JobQueue& queue;
};

JobQueue::JobQueue (const juce::String& threadName) : worker (std::make_unique<Worker> (*this, threadName))
{
    worker->startThread();
}

JobQueue::~JobQueue() { shutdown(); }

int JobQueue::addRequestKind (RequestBody body)
{
    const int kind = numKinds.load();
    jassert (kind < maxRequestKinds);
    if (kind >= maxRequestKinds)
        return -1;

    kinds[(size_t) kind].body = std::move (body);
    numKinds.store (kind + 1);
    return kind;
}

void JobQueue::addJob (Job job)
{
    if (job == nullptr || closed.load())
        return;

    {
        const std::lock_guard<std::mutex> lock (queueLock);
        queued.push_back ({ nextTicket.fetch_add (1), std::move (job) });
    }
    wakeUp.signal();
}

void JobQueue::request (int kind, int argument) noexcept
{
    if (kind < 0 || kind >= numKinds.load() || closed.load())
        return;

    // Keep the newest request when two threads ask at once.
    auto& word = kinds[(size_t) kind].word;
    const auto wanted = packRequest (nextTicket.fetch_add (1), argument);
    auto current = word.load();
    while (ticketOf (current) < ticketOf (wanted) && ! word.compare_exchange_weak (current, wanted))
    {
    }
    wakeUp.signal();
}

int JobQueue::getNumJobs() const noexcept
{
    // Requests and the queue are read before the running flag, which the worker
    // raises before it takes a job: a job is never missed between the two.
    int n = 0;
    for (int k = 0; k < numKinds.load(); ++k)
        if (kinds[(size_t) k].word.load() != 0)
            ++n;
    {
        const std::lock_guard<std::mutex> lock (queueLock);
        n += (int) queued.size();
    }
    if (active.load())
        ++n;
    return n;
}

bool JobQueue::waitUntilIdle (int timeoutMs) const
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);
    while (getNumJobs() > 0)
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep (1);
    }
    return true;
}

bool JobQueue::runNext()
{
    std::unique_lock<std::mutex> running (gate);
    if (holds.load() > 0)
        return false;

    active.store (true);

    Job job;
    RequestBody* body = nullptr;
    int argument = 0;
    {
        const std::lock_guard<std::mutex> lock (queueLock);
        auto oldest = queued.empty() ? std::numeric_limits<juce::int64>::max() : queued.front().ticket;
        int oldestKind = -1;
        for (int k = 0; k < numKinds.load(); ++k)
        {
            const auto word = kinds[(size_t) k].word.load();
            if (word != 0 && ticketOf (word) < oldest)
            {
                oldest = ticketOf (word);
                oldestKind = k;
            }
        }

        if (oldestKind >= 0)
        {
            const auto word = kinds[(size_t) oldestKind].word.exchange (0);
            body = &kinds[(size_t) oldestKind].body;
            argument = argumentOf (word);
        }
        else if (! queued.empty())
        {
            job = std::move (queued.front().job);
            queued.pop_front();
        }
        else
        {
            active.store (false);
            return false;
        }
    }

    // No exception leaves a job: it ends here, and the thread goes on.
    try
    {
        if (body != nullptr)
            (*body) (argument);
        else
            job();
    }
    catch (...)
    {
    }

    try
    {
        job = nullptr; // its captures go while the job still counts as running
    }
    catch (...)
    {
    }

    active.store (false);
    return true;
}

void JobQueue::discardAll() noexcept
{
    std::deque<Queued> dropped;
    {
        const std::lock_guard<std::mutex> lock (queueLock);
        dropped.swap (queued);
        for (int k = 0; k < numKinds.load(); ++k)
            kinds[(size_t) k].word.store (0);
    }
    // The dropped jobs' captures are released here, outside the lock.
}

JobQueue::Hold JobQueue::discardAndHold (RunningJob running)
{
    holds.fetch_add (1);
    discardAll();
    if (holder.load() == std::this_thread::get_id())
        return Hold (*this, {}); // this thread holds the gate already: locking it again would never return

    if (running == RunningJob::stops)
        stopRequested.store (true);
    std::unique_lock<std::mutex> held (gate); // waits for the running job to return
    holder.store (std::this_thread::get_id());
    stopRequested.store (false);
    return Hold (*this, std::move (held));
}

JobQueue::Hold::Hold (JobQueue& q, std::unique_lock<std::mutex> lock) : queue (&q), gate (std::move (lock)) {}

JobQueue::Hold::Hold (Hold&& other) noexcept : queue (other.queue), gate (std::move (other.gate))
{
    other.queue = nullptr;
}

JobQueue::Hold::~Hold()
{
    if (queue == nullptr)
        return;

    if (gate.owns_lock())
    {
        queue->holder.store ({});
        gate.unlock();
    }
    queue->holds.fetch_sub (1);
    queue->wakeUp.signal(); // jobs asked for meanwhile
}

void JobQueue::shutdown()
{
    if (closed.exchange (true))
        return;

    {
        const auto held = discardAndHold (RunningJob::stops);
        worker->signalThreadShouldExit();
    }
    wakeUp.signal();
    worker->stopThread (-1);
}
