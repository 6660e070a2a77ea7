/*
 * Collects what workers report and turns it into text on one stream. Reports change a worker's
 * slot or queue a line under the lock, while the fraction alone travels through an atomic. refresh
 * prints the queue and, on a terminal, erases the lines drawn last time and draws them anew, so
 * its line count must match what is on the screen. close takes the live lines away and leaves
 * later refreshes with plain messages.
 */
#include "ProgressDisplay.h"

namespace cli
{
namespace
{
constexpr int barWidth = 24;
constexpr int nameWidth = 28;

// Pads or cuts to exactly 28 characters. A long name keeps its last 25 behind three dots, so the
// extension stays visible.
juce::String fitted (const juce::String& name)
{
    if (name.length() <= nameWidth)
        return name.paddedRight (' ', nameWidth);
    return "..." + name.getLastCharacters (nameWidth - 3);
}
} // namespace

ProgressDisplay::ProgressDisplay (std::ostream& s, Mode m, int totalItems, int numSlots)
    : stream (s), mode (m), total (totalItems)
{
    // Each slot is allocated on its own because its atomic member can be neither copied nor moved.
    for (int i = 0; i < numSlots; ++i)
        slots.push_back (std::make_unique<Slot>());
}

ProgressDisplay::~ProgressDisplay()
{
    close();
}

void ProgressDisplay::started (int slot, int item, const juce::String& name, const juce::String& phaseName)
{
    const std::lock_guard<std::mutex> guard (lock);
    auto& s = *slots[(size_t) slot];
    s.name = name;
    s.phase = phaseName;
    s.item = item;
    s.fraction = 0.0f;
    if (mode == Mode::plain && item >= 0)
        pending.add ("[" + juce::String (item + 1) + "/" + juce::String (total) + "] " + name + ": " + phaseName);
}

void ProgressDisplay::phase (int slot, const juce::String& phaseName)
{
    const std::lock_guard<std::mutex> guard (lock);
    auto& s = *slots[(size_t) slot];
    s.phase = phaseName;
    s.fraction = 0.0f;
    if (mode == Mode::plain && s.item >= 0)
        pending.add ("[" + juce::String (s.item + 1) + "/" + juce::String (total) + "] " + s.name + ": " + phaseName);
}

// Takes no lock, so a worker can call it often: the slot list does not change after construction
// and the fraction is atomic.
void ProgressDisplay::progress (int slot, double fraction) noexcept
{
    slots[(size_t) slot]->fraction = (float) fraction;
}

void ProgressDisplay::finished (int slot, int item, bool ok, const juce::String& note)
{
    const std::lock_guard<std::mutex> guard (lock);
    auto& s = *slots[(size_t) slot];
    if (item >= 0)
        ++(ok ? done : failed);
    if (mode == Mode::plain && ok && item >= 0)
        pending.add ("[" + juce::String (item + 1) + "/" + juce::String (total) + "] " + s.name + ": " + note);
    // The empty name is what removes the slot from the live lines.
    s.item = -1;
    s.name.clear();
    s.phase.clear();
}

void ProgressDisplay::message (const juce::String& line)
{
    const std::lock_guard<std::mutex> guard (lock);
    pending.add (line);
}

juce::String ProgressDisplay::bar (float fraction) const
{
    // Limited first, so the repeat counts stay between 0 and 24. A fraction of 0.5 gives 50
    // percent and 50 * 24 / 100 = 12 marks.
    const int percent = juce::jlimit (0, 100, (int) (fraction * 100.0f));
    const int filled = percent * barWidth / 100;
    return "[" + juce::String::repeatedString ("#", filled) + juce::String::repeatedString (" ", barWidth - filled)
           + "] " + juce::String (percent).paddedLeft (' ', 3) + " %";
}

// Reads the slots and counts without locking; refresh calls it with the lock held.
juce::String ProgressDisplay::liveLines() const
{
    juce::String text;
    for (const auto& s : slots)
        if (s->name.isNotEmpty())
            text << "  " << fitted (s->name) << " " << s->phase.paddedRight (' ', 10) << " " << bar (s->fraction)
                 << "\n";
    if (total > 1)
    {
        text << "  " << done << " of " << total << " done";
        if (failed > 0)
            text << ", " << failed << " failed";
        text << "\n";
    }
    return text;
}

void ProgressDisplay::refresh()
{
    const std::lock_guard<std::mutex> guard (lock);
    // Nothing is drawn here, so there are no earlier lines to erase.
    if (closed || mode == Mode::quiet)
    {
        for (const auto& line : pending)
            stream << line << "\n";
        pending.clear();
        stream << std::flush;
        return;
    }

    juce::String frame;
    if (mode == Mode::terminal && drawnLines > 0)
        frame << "\x1b[" << drawnLines << "F\x1b[J"; // back to the first live line, clear below

    for (const auto& line : pending)
        frame << line << "\n";
    pending.clear();

    if (mode == Mode::terminal)
    {
        const auto live = liveLines();
        frame << live;
        // Trimmed first, so the final line break does not count as another line and send the
        // cursor too far up next time.
        drawnLines = juce::StringArray::fromLines (live.trimEnd()).size();
        if (live.isEmpty())
            drawnLines = 0;
    }

    stream << frame << std::flush;
}

// Further calls return early, so the destructor may follow an explicit close.
void ProgressDisplay::close()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (closed)
            return;
        juce::String frame;
        if (mode == Mode::terminal && drawnLines > 0)
            frame << "\x1b[" << drawnLines << "F\x1b[J";
        drawnLines = 0;
        closed = true;
        stream << frame;
    }
    // Called after the guard's scope ends, since refresh takes the same mutex and std::mutex
    // cannot be locked twice by one thread. With `closed` set it prints the last messages and
    // draws nothing.
    refresh();
}
} // namespace cli
