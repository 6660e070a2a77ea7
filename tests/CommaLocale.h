#pragma once

#include <juce_core/juce_core.h>

#include <clocale>
#include <locale>
#include <string>

namespace testing_helpers
{
// Switches the process's C locale to one that writes decimal commas, as a host
// that calls setlocale (LC_ALL, "") does for a German user, and restores it at
// the end. When the system has no such locale, one is compiled into a temporary
// folder with localedef. name() can also make the C++ global locale from it.
class CommaDecimalLocale
{
public:
    CommaDecimalLocale()
    {
        previousC = std::setlocale (LC_ALL, nullptr);

        for (const char* name : { "de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8" })
            if (use (name))
                return;

        const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("plumora-locales");
        const auto compiled = dir.getChildFile ("de_DE.UTF-8");
        if (! compiled.isDirectory())
        {
            dir.createDirectory();
            juce::ChildProcess localedef;
            if (localedef.start (juce::StringArray { "localedef", "-i", "de_DE", "-f", "UTF-8", compiled.getFullPathName() }))
                localedef.waitForProcessToFinish (60000);
        }
        setenv ("LOCPATH", dir.getFullPathName().toRawUTF8(), 1);
        use ("de_DE.UTF-8");
    }

    ~CommaDecimalLocale() { std::setlocale (LC_ALL, previousC.c_str()); }

    bool active() const noexcept { return ok; }
    const std::string& name() const noexcept { return localeName; }

private:
    bool use (const char* name)
    {
        if (std::setlocale (LC_ALL, name) == nullptr)
            return false;
        ok = std::localeconv()->decimal_point == std::string (",");
        if (ok)
            localeName = name;
        return ok;
    }

    std::string previousC, localeName;
    bool ok = false;
};
} // namespace testing_helpers
