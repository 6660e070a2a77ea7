/*
 * Starts JUCE and its message manager, then passes the UTF-8 arguments without the program name to
 * cli::run, whose result becomes the exit code.
 */
#include "Commands.h"
#include "Interrupt.h"

#include <juce_events/juce_events.h>

#include <iostream>
#include <unistd.h>

int main (int argc, char* argv[])
{
    const juce::ScopedJuceInitialiser_GUI juce;
    cli::installInterruptHandler();

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    return cli::run (args, std::cout, std::cerr, isatty (STDERR_FILENO) != 0);
}
