#pragma once

#include <juce_core/juce_core.h>

#include <ostream>

namespace cli
{
// `plumora render`: one file (IN OUT) or a batch (IN... --out-dir DIR). Results
// go to out, progress and errors to err; `interactive` when err is a terminal.
int runRender (const juce::StringArray& args, std::ostream& out, std::ostream& err, bool interactive);
} // namespace cli
