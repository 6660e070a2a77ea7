#pragma once

#include <juce_core/juce_core.h>

#include <ostream>

namespace cli
{
// Runs one command line; returns the process exit code. Results go to out,
// progress and error lines to err; `interactive` when err is a terminal.
int run (const juce::StringArray& args, std::ostream& out, std::ostream& err, bool interactive);

int runInfo (const juce::StringArray& args, std::ostream& out, std::ostream& err);
int runAnalyze (const juce::StringArray& args, std::ostream& out, std::ostream& err);

juce::String usage();
juce::String versionText();
} // namespace cli
