// Draws the plug-in's artwork and writes it as PNG and JPEG files.
//
//   plumora_make_artwork <folder>           write every picture into the folder
//   plumora_make_artwork --check <folder>   compare the folder's pictures with a fresh drawing
//
// The folder also records the framework version that drew the pictures. On
// that version the check is exact; on another one it allows for the renderer's
// anti-aliasing and still catches a changed drawing.

#include "Artwork.h"
#include "ArtworkCheck.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

namespace
{
juce::MemoryBlock encode (const juce::Image& image, bool jpeg)
{
    juce::MemoryOutputStream out;
    if (jpeg)
    {
        juce::JPEGImageFormat format;
        format.setQuality (0.92f);
        format.writeImageToStream (image.convertedToFormat (juce::Image::RGB), out);
    }
    else
    {
        juce::PNGImageFormat().writeImageToStream (image, out);
    }
    return out.getMemoryBlock();
}

constexpr const char* versionFileName = "drawn_with.txt";

// Another renderer covers edges, blurs shadows and advances glyphs a little
// differently (JUCE 8 against 7: softer shadows by up to 29 levels, the last
// letters of the logo 2 pixels along). These bounds allow that and fail on a
// changed colour or a shape that grew or moved further.
constexpr int antiAliasingTolerance = 24;
constexpr int antiAliasingReach = 2;
constexpr double antiAliasingFraction = 0.001;

juce::Typeface::Ptr loadTypeface()
{
    juce::MemoryBlock data;
    if (! juce::File (PLUMORA_FONT_FILE).loadFileAsData (data) || data.isEmpty())
        return nullptr;
    return juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const bool check = argc == 3 && juce::String (argv[1]) == "--check";
    if (argc != 2 && ! check)
    {
        std::cerr << "usage: plumora_make_artwork [--check] <folder>\n";
        return 2;
    }

    const auto typeface = loadTypeface();
    if (typeface == nullptr)
    {
        std::cerr << "cannot load the typeface " << PLUMORA_FONT_FILE << "\n";
        return 1;
    }

    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[argc - 1]);
    if (! check && ! folder.createDirectory())
    {
        std::cerr << "cannot create " << folder.getFullPathName() << "\n";
        return 1;
    }

    const auto versionFile = folder.getChildFile (versionFileName);
    const auto version = juce::SystemStats::getJUCEVersion();
    const bool exact = ! check || versionFile.loadFileAsString().trim() == version;
    if (check && ! exact)
        std::cout << "pictures drawn with " << versionFile.loadFileAsString().trim() << ", checked with " << version
                  << ": allowing for anti-aliasing\n";

    int failures = 0;
    for (const auto& asset : art::allAssets (typeface))
    {
        const auto file = folder.getChildFile (asset.fileName);
        const bool jpeg = file.hasFileExtension ("jpg");
        const auto bytes = encode (asset.draw(), jpeg);

        if (! check)
        {
            if (! file.replaceWithData (bytes.getData(), bytes.getSize()))
            {
                std::cerr << "cannot write " << file.getFullPathName() << "\n";
                ++failures;
            }
            continue;
        }

        // Compare decoded pixels, not bytes: another encoder build may pack the same pixels differently.
        const auto fresh = juce::ImageFileFormat::loadFrom (bytes.getData(), bytes.getSize());
        const auto stored = juce::ImageFileFormat::loadFrom (file);
        if (! stored.isValid() || stored.getBounds() != fresh.getBounds())
        {
            std::cerr << asset.fileName << ": missing or of the wrong size\n";
            ++failures;
        }
        else if (exact)
        {
            if (const auto d = art::exactDifference (stored, fresh); d.differing > 0)
            {
                std::cerr << asset.fileName << ": " << d.differing << " pixels differ from a fresh drawing (by up to "
                          << d.largest << " levels)\n";
                ++failures;
            }
        }
        else if (const auto d = art::antiAliasedDifference (stored, fresh, antiAliasingTolerance, antiAliasingReach);
                 d.fraction() > antiAliasingFraction)
        {
            std::cerr << asset.fileName << ": " << d.fraction() * 100.0 << " % of the pixels differ from a fresh drawing"
                      << " beyond anti-aliasing (by up to " << d.largest << " levels)\n";
            ++failures;
        }
    }

    if (! check && ! versionFile.replaceWithText (version + "\n"))
    {
        std::cerr << "cannot write " << versionFile.getFullPathName() << "\n";
        ++failures;
    }

    if (check)
        std::cout << (failures == 0 ? "artwork matches its generator\n"
                                    : "artwork is out of date: build the artwork target\n");
    return failures == 0 ? 0 : 1;
}
