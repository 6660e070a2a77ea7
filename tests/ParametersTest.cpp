/*
 * Checks the parameters as a host meets them: order and IDs, ranges and defaults, and the
 * conversions between a value, its normalised 0..1 position and its text. Each test builds its own
 * PlumoraProcessor and reaches parameters by ID through param. The table textRules serves two
 * tests, one in the ordinary locale and one in a comma-decimal locale, so a row added there has to
 * hold in both. The functions in plumora::text are also called directly, which leaves the
 * parameter's range out of the result.
 */
#include "CommaLocale.h"
#include "TestHelpers.h"
#include "plugin/Parameters.h"

#include <gtest/gtest.h>

using namespace testing_helpers;

namespace
{
juce::RangedAudioParameter& param (PlumoraProcessor& p, const juce::String& id)
{
    auto* parameter = p.apvts.getParameter (id);
    EXPECT_NE (parameter, nullptr) << id;
    return *parameter;
}

// The value goes to its normalised position first and the parameter formats it from there, so
// steps and limits of the range take part in the result. 1024 is the maximum text length, far more
// than these strings need.
juce::String textOf (PlumoraProcessor& p, const juce::String& id, float value)
{
    auto& parameter = param (p, id);
    return parameter.getText (parameter.convertTo0to1 (value), 1024);
}

struct TextRule
{
    const char* id;
    float value;
    const char* text;
};
// The frequency format is chosen before rounding: 99.96 still gets the one decimal of values below
// 100 and reads 100.0 Hz, whereas 300 has none. 523.25 is not whole and keeps two. OFF stands for
// exact zero: RIDER at 0.1 rounds to 0 % and is still not OFF.
const TextRule textRules[] = {
    { "EQ1Freq", 80.0f, "80.0 Hz" },       { "EQ3Freq", 300.0f, "300 Hz" },
    { "EQ6Freq", 1200.0f, "1.20 kHz" },    { "EQ10Freq", 10000.0f, "10.0 kHz" },
    { "EQ2Freq", 150.0f, "150 Hz" },       { "EQ4Freq", 523.25f, "523.25 Hz" },
    { "EQ1Freq", 99.96f, "100.0 Hz" },     { "EQ1Gain", 0.0f, "0.00 dB" },
    { "EQ1Gain", -3.5f, "-3.50 dB" },      { "RIDER", 0.0f, "OFF" },
    { "RIDER", 0.1f, "0 %" },              { "RIDER", 80.0f, "80 %" },
    { "DeNOISER", 0.1f, "0.1 %" },         { "DeNOISER", 0.0f, "OFF" },
    { "DeESSER", 100.0f, "100.0 %" },      { "DeESSER", 35.0f, "35.0 %" },
    { "TARGET", -14.0f, "-14.0" },         { "MATCH", 40.0f, "40" },
    { "VoiceProfile", 3.0f, "3" },
};
} // namespace

// Nine parameters come first, then a frequency and a gain for each of ten bands: 9 + 10 * 2 = 29.
// Hosts may address parameters by index, so one inserted in the middle would shift those behind
// it.
TEST (Parameters, HostSeesTwentyNineInLayoutOrder)
{
    PlumoraProcessor p;
    juce::StringArray expected { "TARGET", "RIDER", "OUTPUT", "DeESSER", "MATCH", "DeNOISER", "AUTO", "ON", "VoiceProfile" };
    for (int n = 1; n <= 10; ++n)
        expected.addArray (juce::StringArray { "EQ" + juce::String (n) + "Freq", "EQ" + juce::String (n) + "Gain" });

    const auto& params = p.getParameters();
    ASSERT_EQ (params.size(), 29);
    for (int i = 0; i < params.size(); ++i)
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (params[i]);
        ASSERT_NE (withId, nullptr);
        EXPECT_EQ (withId->getParameterID(), expected[i]);
        EXPECT_EQ (withId->getVersionHint(), 1);
    }

    EXPECT_EQ (param (p, "VoiceProfile").getName (100), "Voice Profile");
    EXPECT_EQ (param (p, "EQ10Gain").getName (100), "EQ10 Gain");
    EXPECT_EQ (param (p, "EQ3Freq").getName (100), "EQ3 Freq");
}

TEST (Parameters, DefaultsRangesLabelsAndAutomation)
{
    PlumoraProcessor p;
    struct Row
    {
        const char* id;
        float min, max, step, def;
        const char* label;
        bool automatable;
    };
    // The numbers are minimum, maximum, step and default, in that order. A step of 0 means a
    // continuous range.
    const Row rows[] = {
        { "TARGET", -20, -3, 0.1f, -14, "", true },  { "RIDER", 0, 100, 0.1f, 80, "%", true },
        { "OUTPUT", -20, 20, 0.1f, 0, "", true },    { "DeESSER", 0, 100, 1, 0, "%", true },
        { "MATCH", 0, 100, 1, 0, "", false },        { "DeNOISER", 0, 100, 0.1f, 0, "%", true },
        { "AUTO", 0, 1, 1, 0, "", false },           { "ON", 0, 1, 1, 1, "", true },
        { "VoiceProfile", 0, 4, 1, 0, "", false },   { "EQ1Freq", 20, 20000, 0, 80, "", true },
        { "EQ10Freq", 20, 20000, 0, 10000, "", true }, { "EQ5Gain", -24, 24, 0.01f, 0, "", true },
    };

    for (const auto& r : rows)
    {
        auto& prm = param (p, r.id);
        const auto range = prm.getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, r.min) << r.id;
        EXPECT_FLOAT_EQ (range.end, r.max) << r.id;
        EXPECT_FLOAT_EQ (range.interval, r.step) << r.id;
        // getDefaultValue returns a normalised position, so it is converted back to the
        // parameter's own units; the tolerance absorbs the rounding of that trip.
        EXPECT_NEAR (prm.convertFrom0to1 (prm.getDefaultValue()), r.def, 1e-3f) << r.id;
        EXPECT_EQ (prm.getLabel(), juce::String (r.label)) << r.id;
        EXPECT_EQ (prm.isAutomatable(), r.automatable) << r.id;
        EXPECT_EQ (prm.getCategory(), juce::AudioProcessorParameter::genericParameter) << r.id;
        EXPECT_FALSE (prm.isMetaParameter()) << r.id;
    }
}

TEST (Parameters, ValueToTextRules)
{
    PlumoraProcessor p;
    for (const auto& r : textRules)
        EXPECT_EQ (textOf (p, r.id, r.value), juce::String (r.text)) << r.id << " " << r.value;

    // The rules themselves, on values the host round trip cannot hit exactly.
    EXPECT_EQ (plumora::text::frequency (19999.9f), "20.0 kHz");
    EXPECT_EQ (plumora::text::frequency (20000.0f), "20 kHz");
    // Formatted with the two decimals of values below 10 kHz, although it rounds up to 10; 10000
    // itself reads 10.0 kHz.
    EXPECT_EQ (plumora::text::frequency (9999.9f), "10.00 kHz");
    EXPECT_EQ (plumora::text::percentRounded (2.5f), "2 %"); // halves to even
    EXPECT_EQ (plumora::text::percentRounded (3.5f), "4 %");
}

TEST (Parameters, TextToValue)
{
    PlumoraProcessor p;
    auto& gain = param (p, "EQ1Gain");
    EXPECT_FLOAT_EQ (gain.convertFrom0to1 (gain.getValueForText ("-4.5 dB")), -4.5f);
    // Text without a number parses as 0, which is a legal gain.
    EXPECT_FLOAT_EQ (gain.convertFrom0to1 (gain.getValueForText ("loud")), 0.0f);

    auto& freq = param (p, "EQ1Freq");
    EXPECT_NEAR (freq.convertFrom0to1 (freq.getValueForText ("440 Hz")), 440.0f, 0.01f);
    // Read as 1.2 Hz, then raised to the range's minimum of 20.
    EXPECT_FLOAT_EQ (freq.convertFrom0to1 (freq.getValueForText ("1.2 kHz")), 20.0f); // kHz is not interpreted

    auto& rider = param (p, "RIDER");
    // OFF holds no number and so parses as 0, the value that is shown as OFF.
    EXPECT_FLOAT_EQ (rider.convertFrom0to1 (rider.getValueForText ("OFF")), 0.0f);
}

// Hosts that switch the process to the user's locale must still see and read
// decimal points: texts written with commas would read back as their integer part.
TEST (Parameters, TextsAndParsingIgnoreTheProcessLocale)
{
    PlumoraProcessor p;
    CommaDecimalLocale comma;
    if (! comma.active())
        GTEST_SKIP() << "no comma-decimal locale could be made";

    for (const auto& r : textRules)
        EXPECT_EQ (textOf (p, r.id, r.value), juce::String (r.text)) << r.id << " " << r.value;

    struct Typed
    {
        const char* id;
        const char* text;
        float value;
    };
    const Typed typed[] = { { "EQ2Gain", "3.50 dB", 3.5f }, { "EQ2Freq", "523.25 Hz", 523.25f },
                            { "TARGET", "-12.5", -12.5f }, { "DeESSER", "35.0 %", 35.0f } };
    for (const auto& [id, text, value] : typed)
    {
        // A parser that stopped at the decimal point would give 523 for 523.25 Hz, well outside
        // the tolerance of 0.01.
        auto& prm = param (p, id);
        EXPECT_NEAR (prm.convertFrom0to1 (prm.getValueForText (text)), value, 0.01f) << id;
    }

    // Our own rules also ignore the C++ global locale (the framework's default texts
    // for TARGET, OUTPUT and MATCH follow it in JUCE 7).
    const auto previous = std::locale::global (std::locale (comma.name()));
    EXPECT_EQ (plumora::text::frequency (80.0f), juce::String ("80.0 Hz"));
    EXPECT_EQ (plumora::text::frequency (523.25f), juce::String ("523.25 Hz"));
    EXPECT_EQ (plumora::text::frequency (1200.0f), juce::String ("1.20 kHz"));
    EXPECT_EQ (plumora::text::decibels (-3.5f), juce::String ("-3.50 dB"));
    EXPECT_EQ (plumora::text::percentOneDecimal (35.0f), juce::String ("35.0 %"));
    EXPECT_EQ (plumora::text::percentRounded (2.5f), juce::String ("2 %"));
    // The global locale belongs to the whole process, so it is put back for the tests that follow.
    // The checks above are EXPECTs, which carry on after a failure; an ASSERT would return before
    // this line.
    std::locale::global (previous);
}

// The mapping is 20 * 2^(10 * x) Hz, ten octaves up from 20 Hz, cut off at 20000. Half way gives
// 20 * 2^5 = 640.
TEST (Parameters, LogarithmicFrequencyRange)
{
    PlumoraProcessor p;
    auto& freq = param (p, "EQ4Freq");
    EXPECT_FLOAT_EQ (freq.convertFrom0to1 (0.0f), 20.0f);
    EXPECT_FLOAT_EQ (freq.convertFrom0to1 (1.0f), 20000.0f); // 20480 clamped
    EXPECT_NEAR (freq.convertFrom0to1 (0.5f), 640.0f, 0.01f);
    // Because of the cut-off the maximum sits at about 0.9966 rather than 1, so converting 1.0 to
    // Hz and back does not return 1.0.
    EXPECT_NEAR (freq.convertTo0to1 (20000.0f), std::log2 (1000.0) / 10.0, 1e-6);
    EXPECT_NEAR (freq.convertTo0to1 (40.0f) - freq.convertTo0to1 (20.0f), 0.1f, 1e-6f); // an octave is a tenth

    // The stored value that the processor reads must be clamped too, not just the result of the
    // conversion.
    freq.setValueNotifyingHost (1.0f);
    EXPECT_FLOAT_EQ (p.apvts.getRawParameterValue ("EQ4Freq")->load(), 20000.0f);
}

TEST (Parameters, VoiceProfileHoldsIntegersOnly)
{
    PlumoraProcessor p;
    auto& profile = param (p, "VoiceProfile");
    // The position is multiplied by 4 and rounded to the nearest whole number: 0.1 gives 0.4 and
    // so 0, 0.13 gives 0.52 and so 1, 0.9 gives 3.6 and so 4.
    const std::pair<float, float> cases[] = { { 0.0f, 0.0f }, { 0.1f, 0.0f }, { 0.13f, 1.0f }, { 0.6f, 2.0f },
                                              { 0.9f, 4.0f }, { 1.0f, 4.0f } };
    for (const auto& [normalised, expected] : cases)
    {
        profile.setValueNotifyingHost (normalised);
        EXPECT_EQ (p.apvts.getRawParameterValue ("VoiceProfile")->load(), expected) << normalised;
    }
}
