// libFuzzer target: the reference job given arbitrary bytes as a file of each
// supported extension (the first byte picks the extension). A refused file
// must leave the analyzer as it was.
#include "FuzzInput.h"

#include "analysis/ReferenceLoader.h"
#include "plugin/PlumoraProcessor.h"

#include <juce_events/juce_events.h>

#include <cstdlib>

namespace
{
PlumoraProcessor& processor()
{
    fuzzing::initialiseFramework();
    static PlumoraProcessor p;
    static const bool prepared = [] {
        p.setRateAndBufferSizeDetails (44100.0, 512);
        p.prepareToPlay (44100.0, 512);
        return true;
    }();
    (void) prepared;
    return p;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& p = processor();
    const fuzzing::InputFile input (data, size);

    const auto targetBefore = p.analyzer.targetDb;
    const auto outcome = reference::loadReference (p, input.get());
    if (outcome == reference::Outcome::unreadable && p.analyzer.targetDb != targetBefore)
        std::abort();
    return 0;
}
