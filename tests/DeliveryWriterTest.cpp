#include "DeliveryFormat.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Accepts `capacity` bytes, then fails every write: a full disk.
class FillingStream : public juce::OutputStream
{
public:
    explicit FillingStream (size_t bytes) : capacity (bytes) {}
    void flush() override {}
    bool setPosition (juce::int64 p) override
    {
        position = p;
        return true;
    }
    juce::int64 getPosition() override { return position; }
    bool write (const void*, size_t n) override
    {
        if ((size_t) position + n > capacity)
            return false;
        position += (juce::int64) n;
        return true;
    }

private:
    size_t capacity;
    juce::int64 position = 0;
};

juce::AudioBuffer<float> ramp (int n, float peak)
{
    juce::AudioBuffer<float> b (2, n);
    for (int i = 0; i < n; ++i)
    {
        b.setSample (0, i, peak * std::sin (0.001f * (float) i));
        b.setSample (1, i, peak * (2.0f * (float) i / (float) n - 1.0f));
    }
    return b;
}
} // namespace

// The block handed in comes back as the file holds it: whole steps of the bit
// depth, within half a step (24 bits) or a step and a half with dither (16),
// and full-scale overshoots clipped and counted.
TEST (DeliveryWriter, IntegerFormatsRoundToStepsAndCountClipping)
{
    for (int bits : { 16, 24 })
    {
        juce::String why;
        const auto format = cli::DeliveryFormat::make (cli::DeliveryFormat::Container::wav, bits, why);
        ASSERT_TRUE (format.has_value()) << why;
        cli::DeliveryWriter writer (*format, 48000.0, 2);
        ASSERT_TRUE (writer.open (std::make_unique<juce::MemoryOutputStream>()));

        const auto original = ramp (20000, 1.2f);
        auto block = original;
        ASSERT_TRUE (writer.write (block, 0, block.getNumSamples()));

        const double step = std::ldexp (1.0, 1 - bits);
        juce::int64 overs = 0;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block.getNumSamples(); ++i)
            {
                const double x = original.getSample (c, i), q = block.getSample (c, i);
                EXPECT_EQ (std::fmod (q / step, 1.0), 0.0);
                if (std::abs (x) < 1.0 - 2.0 * step)
                {
                    EXPECT_LE (std::abs (q - x), (bits == 16 ? 1.5 : 0.5) * step) << bits << " bits at " << x;
                }
                else
                {
                    EXPECT_LE (std::abs (q), 1.0);
                }
                overs += (x * std::ldexp (1.0, bits - 1) > std::ldexp (1.0, bits - 1) + 1.0 || x < -1.0 - step) ? 1 : 0;
            }
        EXPECT_GE (writer.getClippedSamples(), overs);
        EXPECT_LE (writer.getClippedSamples(), overs + 20); // values within dither of full scale
        EXPECT_EQ (writer.maxQuantisationError(), (bits == 16 ? 1.5 : 0.5) * step);
        EXPECT_TRUE (writer.close());
    }
}

// A disk that fills up is an error, whether the writer sees it at once or only
// when it finishes the file.
TEST (DeliveryWriter, AFullDiskIsAnError)
{
    for (auto container : { cli::DeliveryFormat::Container::wav, cli::DeliveryFormat::Container::flac })
        for (size_t capacity : { (size_t) 100, (size_t) 30000 })
        {
            juce::String why;
            const auto format = cli::DeliveryFormat::make (container, 0, why);
            cli::DeliveryWriter writer (*format, 44100.0, 2);
            const bool opened = writer.open (std::make_unique<FillingStream> (capacity));
            juce::AudioBuffer<float> block (2, 44100); // noise: no codec packs it into the space
            juce::Random random (7);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block.getNumSamples(); ++i)
                    block.setSample (c, i, random.nextFloat() - 0.5f);
            const bool wrote = opened && writer.write (block, 0, block.getNumSamples());
            const bool closed = writer.close();
            EXPECT_FALSE (opened && wrote && closed) << format->description() << ", " << capacity << " bytes";
        }
}
