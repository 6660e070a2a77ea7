#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <cstddef>
#include <cstdint>
#include <unistd.h>

namespace fuzzing
{
// Starts the framework once for the whole run and never shuts it down: at exit
// its own statics (the DeletedAtShutdown list) are gone before a static
// initialiser of ours would be destroyed, which reads them.
inline void initialiseFramework()
{
    static const auto* const framework = new juce::ScopedJuceInitialiser_GUI();
    (void) framework;
}

// The audio-file extensions the reading code chooses formats by; the first byte
// of a fuzz input picks one, the rest is the file's content.
inline const char* const extensions[] = { ".wav", ".aif", ".aiff", ".flac", ".ogg", ".mp3", ".bwf" };
inline constexpr size_t numExtensions = sizeof (extensions) / sizeof (extensions[0]);

// Writes the input as a file in a scratch folder (in memory where the system
// has one) and deletes it when it goes out of scope.
class InputFile
{
    struct ScratchFolder
    {
        ScratchFolder()
        {
            const juce::File shm ("/dev/shm");
            dir = (shm.isDirectory() ? shm : juce::File::getSpecialLocation (juce::File::tempDirectory))
                      .getChildFile ("plumora-fuzz-" + juce::String ((int) ::getpid()));
            dir.createDirectory();
        }

        ~ScratchFolder() { dir.deleteRecursively(); }

        juce::File dir;
    };

public:
    InputFile (const uint8_t* data, size_t size)
    {
        static const ScratchFolder folder;
        const char* extension = size > 0 ? extensions[data[0] % numExtensions] : extensions[0];
        file = folder.dir.getChildFile (juce::String ("input") + extension);
        file.replaceWithData (size > 0 ? data + 1 : data, size > 0 ? size - 1 : 0);
    }

    ~InputFile() { file.deleteFile(); }

    const juce::File& get() const noexcept { return file; }

private:
    juce::File file;
};
} // namespace fuzzing
