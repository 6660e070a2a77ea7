// plumora snapshot: the real editor's pictures and their layout description.
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
struct Result
{
    int exitCode = -1;
    juce::String output;
};

Result runCli (const juce::StringArray& args, const juce::File& workingDirectory)
{
    const auto previous = juce::File::getCurrentWorkingDirectory();
    workingDirectory.setAsCurrentWorkingDirectory();
    juce::StringArray command{ PLUMORA_CLI_PATH };
    command.addArray (args);
    juce::ChildProcess child;
    Result r;
    if (child.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        r.output = child.readAllProcessOutput();
        child.waitForProcessToFinish (300000);
        r.exitCode = (int) child.getExitCode();
    }
    previous.setAsCurrentWorkingDirectory();
    return r;
}

juce::Rectangle<int> boundsOf (const juce::var& component)
{
    return { (int) component["x"], (int) component["y"], (int) component["width"], (int) component["height"] };
}

juce::var pictureNamed (const juce::var& layout, const juce::String& file)
{
    if (auto* pictures = layout["pictures"].getArray())
        for (const auto& picture : *pictures)
            if (picture["file"].toString() == file)
                return picture;
    return {};
}

class SnapshotCommand : public ::testing::Test
{
protected:
    juce::File dir = juce::File::createTempFile ("plumora-snapshot");
    void SetUp() override { dir.createDirectory(); }
    void TearDown() override { dir.deleteRecursively(); }
};
} // namespace

TEST_F (SnapshotCommand, WritesEveryPictureWithItsLayout)
{
    const auto source = juce::File (PLUMORA_SOURCE_DIR);
    const auto r = runCli ({ "snapshot", "--out", dir.getFullPathName() }, source);
    ASSERT_EQ (r.exitCode, 0) << r.output;

    struct Expected
    {
        const char* file;
        int width, height;
    };
    const Expected pictures[] = {
        { "editor-900x350.png", 900, 350 },  { "editor-450x175.png", 450, 175 }, { "editor-1800x700.png", 1800, 700 },
        { "editor-learning.png", 900, 350 }, { "editor-pro-eq.png", 900, 630 },
    };
    for (const auto& p : pictures)
    {
        const auto file = dir.getChildFile (p.file);
        EXPECT_TRUE (r.output.contains ("wrote " + file.getFullPathName())) << r.output;
        const auto image = juce::ImageFileFormat::loadFrom (file);
        ASSERT_TRUE (image.isValid()) << p.file;
        EXPECT_EQ (image.getWidth(), p.width) << p.file;
        EXPECT_EQ (image.getHeight(), p.height) << p.file;
    }
    EXPECT_TRUE (r.output.contains ("wrote " + dir.getChildFile ("layout.json").getFullPathName()));

    const auto layout = juce::JSON::parse (dir.getChildFile ("layout.json"));
    const auto main = pictureNamed (layout, "editor-900x350.png")["components"];
    EXPECT_EQ (boundsOf (main["AUTO button"]), juce::Rectangle<int> (337, 3, 225, 39));
    EXPECT_EQ (boundsOf (main["DeESSER knob"]), juce::Rectangle<int> (52, 81, 89, 89));
    EXPECT_EQ (boundsOf (main["input frame"]), juce::Rectangle<int> (340, 99, 219, 179));
    EXPECT_EQ (boundsOf (main["LOAD button"]), juce::Rectangle<int> (572, 52, 72, 36));
    EXPECT_EQ (boundsOf (main["TARGET knob value box"]).getWidth(), 76);
    EXPECT_FALSE ((bool) main["PRO EQ frame"]["visible"]);
    EXPECT_FALSE ((bool) main["learn dimmer"]["visible"]);
    EXPECT_TRUE ((bool) main["level display"]["visible"]);

    const auto small = pictureNamed (layout, "editor-450x175.png")["components"];
    EXPECT_EQ (boundsOf (small["DeESSER knob"]), juce::Rectangle<int> (26, 40, 44, 44));

    const auto learning = pictureNamed (layout, "editor-learning.png")["components"];
    EXPECT_TRUE ((bool) learning["learn dimmer"]["visible"]);

    const auto proEq = pictureNamed (layout, "editor-pro-eq.png")["components"];
    EXPECT_EQ (boundsOf (proEq["PRO EQ frame"]), juce::Rectangle<int> (54, 378, 657, 211));
    EXPECT_EQ (boundsOf (proEq["XY pad"]), juce::Rectangle<int> (54, 378, 657, 211));
    EXPECT_TRUE ((bool) proEq["FREQ knob"]["visible"]);
    EXPECT_FALSE ((bool) proEq["learn dimmer"]["visible"]);

    // The learn dims the window around the input frame: the background is darker.
    const auto plain = juce::ImageFileFormat::loadFrom (dir.getChildFile ("editor-900x350.png"));
    const auto dimmed = juce::ImageFileFormat::loadFrom (dir.getChildFile ("editor-learning.png"));
    EXPECT_LT (dimmed.getPixelAt (5, 340).getBrightness(), plain.getPixelAt (5, 340).getBrightness() - 0.1f);
}

TEST_F (SnapshotCommand, RefusesAMissingOutputOrVoice)
{
    auto r = runCli ({ "snapshot" }, dir);
    EXPECT_EQ (r.exitCode, 2);
    EXPECT_TRUE (r.output.contains ("--out")) << r.output;

    r = runCli ({ "snapshot", "--out", "pictures", "--voice", "missing.wav" }, dir);
    EXPECT_EQ (r.exitCode, 1);
    EXPECT_TRUE (r.output.contains ("missing.wav")) << r.output;

    r = runCli ({ "snapshot", "--out", "pictures", "--size", "2" }, dir);
    EXPECT_EQ (r.exitCode, 2);
}
