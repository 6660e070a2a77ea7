#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <ostream>

namespace cli
{
// plumora snapshot --out DIR [--voice FILE]: runs a real processor with its real
// editor on a voice recording and writes pictures of the window (default size,
// smallest and largest size, during a learn, PRO EQ after a learn) with
// layout.json beside them.
int runSnapshot (const juce::StringArray& args, std::ostream& out, std::ostream& err);

juce::String snapshotUsage();

// Every named child of the editor (component ID) at any depth, and the value box
// of every named knob, with its bounds relative to the editor and whether it is
// showing: { "AUTO button": { "x", "y", "width", "height", "visible" }, ... }.
juce::var describeLayout (juce::Component& editor);
} // namespace cli
