#include "ProgressDisplay.h"

#include <gtest/gtest.h>

#include <sstream>

// On a terminal the live lines are redrawn in place: each refresh moves back up
// over what it drew before and clears it, prints the messages that came in, then
// the running files and the overall count; closing leaves only the messages.
TEST (ProgressDisplay, TerminalRedrawsInPlaceAndPlainModePrintsLines)
{
    std::ostringstream terminal;
    {
        cli::ProgressDisplay d (terminal, cli::ProgressDisplay::Mode::terminal, 3, 2);
        d.started (0, 0, "one.wav", "rendering");
        d.started (1, 1, "two.wav", "learning");
        d.progress (0, 0.5);
        d.refresh();
        EXPECT_EQ (terminal.str(), "  one.wav                      rendering  [############            ]  50 %\n"
                                   "  two.wav                      learning   [                        ]   0 %\n"
                                   "  0 of 3 done\n");
        terminal.str ({});

        d.finished (1, 1, false, {});
        d.message ("plumora: two.wav: failed");
        d.refresh();
        EXPECT_EQ (terminal.str(), "\x1b[3F\x1b[Jplumora: two.wav: failed\n"
                                   "  one.wav                      rendering  [############            ]  50 %\n"
                                   "  0 of 3 done, 1 failed\n");
        terminal.str ({});
    }
    EXPECT_EQ (terminal.str(), "\x1b[2F\x1b[J"); // closed when it goes

    std::ostringstream plain;
    cli::ProgressDisplay d (plain, cli::ProgressDisplay::Mode::plain, 2, 1);
    d.started (0, -1, "voice.wav", "learning"); // not a file of the run: no line
    d.finished (0, -1, true, {});
    d.started (0, 1, "b.wav", "rendering");
    d.progress (0, 0.7);
    d.finished (0, 1, true, "done in 1.0 s");
    d.close();
    EXPECT_EQ (plain.str(), "[2/2] b.wav: rendering\n[2/2] b.wav: done in 1.0 s\n");
}
