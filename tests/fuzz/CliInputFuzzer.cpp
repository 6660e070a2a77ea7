// libFuzzer target: the command line's input reading, a whole `render` of
// arbitrary bytes as a file of each supported extension (the first byte picks
// the extension). It must fail cleanly or write a complete output.
#include "FuzzInput.h"

#include "OfflineRenderer.h"
#include "plugin/PlumoraProcessor.h"

#include <juce_events/juce_events.h>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    fuzzing::initialiseFramework();
    const fuzzing::InputFile input (data, size);
    const auto output = input.get().getSiblingFile ("output.wav");

    static PlumoraProcessor p; // every render prepares it afresh
    cli::RenderOptions options;
    options.blockSize = 256;
    cli::RenderSummary summary;
    cli::Error error;
    const bool ok = cli::renderFile (p, input.get(), output, options, summary, error);
    if (ok == error.message.isNotEmpty() || ok != output.existsAsFile())
        std::abort();
    output.deleteFile();
    return 0;
}
