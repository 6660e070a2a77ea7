#include "plugin/Parameters.h"

#include <cmath>
#include <iomanip>
#include <locale>
#include <sstream>

namespace plumora
{
namespace ids
{
    juce::String bandFreq (int bandNumber) { return "EQ" + juce::String (bandNumber) + "Freq"; }
    juce::String bandGain (int bandNumber) { return "EQ" + juce::String (bandNumber) + "Gain"; }
}

void setParameter (juce::AudioProcessorValueTreeState& state, const juce::String& id, float value)
{
    if (auto* parameter = state.getParameter (id))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

namespace text
{
    // Texts use a decimal point whatever locale the host has switched the process to.
    static juce::String fixed (double value, int decimals)
    {
        std::ostringstream stream;
        stream.imbue (std::locale::classic());
        stream << std::fixed << std::setprecision (decimals) << value;
        return juce::String (stream.str());
    }

    juce::String frequency (float hz)
    {
        const auto f = static_cast<double> (hz);

        if (f < 100.0)
            return fixed (f, 1) + " Hz";

        if (f < 1000.0)
        {
            std::ostringstream stream; // general format, six significant digits
            stream.imbue (std::locale::classic());
            stream << f;
            return juce::String (stream.str()) + " Hz";
        }

        if (f < 10000.0)
            return fixed (f / 1000.0, 2) + " kHz";

        if (f < 20000.0)
            return fixed (f / 1000.0, 1) + " kHz";

        return "20 kHz";
    }

    juce::String decibels (float db) { return fixed (static_cast<double> (db), 2) + " dB"; }

    juce::String percentRounded (float value)
    {
        if (value == 0.0f)
            return "OFF";

        // nearbyint under the default rounding mode rounds halves to even.
        return fixed (std::nearbyint (static_cast<double> (value)), 0) + " %";
    }

    juce::String percentOneDecimal (float value)
    {
        if (value == 0.0f)
            return "OFF";

        return fixed (static_cast<double> (value), 1) + " %";
    }

    float leadingNumber (const juce::String& text) { return text.getFloatValue(); }
} // namespace text
} // namespace plumora

namespace eq
{
juce::NormalisableRange<float> makeFrequencyRange()
{
    return { 20.0f, 20000.0f,
             [] (float, float, float p) { return (float) (20.0 * std::pow (2.0, 10.0 * (double) p)); },
             [] (float, float, float f) { return std::log (f / 20.0f) / 0.693147182f / 10.0f; } };
}

std::unique_ptr<juce::AudioParameterFloat> makePrmFreq (const juce::String& id, const juce::String& name,
                                                        float defaultValue, const juce::String& label)
{
    return std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { id, 1 }, name, makeFrequencyRange(), defaultValue,
        juce::AudioParameterFloatAttributes()
            .withLabel (label)
            .withCategory (juce::AudioProcessorParameter::genericParameter)
            .withStringFromValueFunction ([] (float v, int) { return plumora::text::frequency (v); }));
}

std::unique_ptr<juce::AudioParameterFloat> makePrmDb (const juce::String& id, const juce::String& name,
                                                      float defaultValue, const juce::String& label,
                                                      juce::AudioProcessorParameter::Category category)
{
    return std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { id, 1 }, name, juce::NormalisableRange<float> (-24.0f, 24.0f, 0.01f), defaultValue,
        juce::AudioParameterFloatAttributes()
            .withLabel (label)
            .withCategory (category)
            .withStringFromValueFunction ([] (float v, int) { return plumora::text::decibels (v); })
            .withValueFromStringFunction ([] (const juce::String& t) { return plumora::text::leadingNumber (t); }));
}
} // namespace eq
