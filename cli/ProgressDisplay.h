#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <ostream>
#include <vector>

namespace cli
{
// Progress of a run on stderr. On a terminal: one live line per running file and
// a line with the overall count, redrawn in place, with messages scrolling above
// them. Elsewhere (a log, a pipe) plain lines only: one when a file starts and
// one when it ends, if `plainLines` is set. Workers report from any thread; only
// the thread that calls refresh writes to the stream.
class ProgressDisplay
{
public:
    enum class Mode
    {
        terminal,
        plain,
        quiet
    };

    ProgressDisplay (std::ostream& stream, Mode mode, int totalItems, int numSlots);
    ~ProgressDisplay();

    // Worker side. An item of -1 is work that is no file of the run (a learn).
    void started (int slot, int item, const juce::String& name, const juce::String& phase);
    void phase (int slot, const juce::String& phase);
    void progress (int slot, double fraction) noexcept;
    void finished (int slot, int item, bool ok, const juce::String& note);
    void message (const juce::String& line);

    // Writer side: prints queued messages and redraws the live lines.
    void refresh();
    // Prints queued messages and removes the live lines for good.
    void close();

private:
    struct Slot
    {
        juce::String name, phase;
        int item = -1;
        std::atomic<float> fraction{ 0.0f };
    };

    juce::String liveLines() const;
    juce::String bar (float fraction) const;

    std::ostream& stream;
    Mode mode;
    int total;
    std::vector<std::unique_ptr<Slot>> slots;
    mutable std::mutex lock;
    juce::StringArray pending;
    int done = 0, failed = 0;
    int drawnLines = 0;
    bool closed = false;
};
} // namespace cli
