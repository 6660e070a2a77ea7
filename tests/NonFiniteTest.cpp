// NaN, infinity and values no signal reaches (beyond 1e30) in the input (a
// faulty plug-in upstream, a damaged float file): within a second of ordinary
// input every stage is back to what it does without the burst (a linear filter
// given a burst that stays finite inside it excepted: the chain silences those
// first), and the analyses take the burst for silence.
#include "SyntheticVoice.h"
#include "TestHelpers.h"

#include "analysis/ReferenceLoader.h"
#include "analysis/SibilanceProfile.h"
#include "dsp/DeEsser.h"
#include "dsp/Denoiser.h"
#include "dsp/LevelRider.h"
#include "dsp/VoiceGate.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <limits>

using namespace testing_helpers;

namespace
{
constexpr double fs = 48000.0;
constexpr int block = 256;

enum class Burst
{
    nan,
    plusInfinity,
    minusInfinity,
    huge,    // finite, but two of them overflow a float sum
    damaged, // finite, and a frame of them sums within a float, but far beyond any signal
    justOver // just over the loudest sample taken
};

const Burst bursts[] = { Burst::nan, Burst::plusInfinity, Burst::minusInfinity,
                         Burst::huge, Burst::damaged, Burst::justOver };

const char* nameOf (Burst b)
{
    switch (b)
    {
        case Burst::nan: return "NaN";
        case Burst::plusInfinity: return "+inf";
        case Burst::minusInfinity: return "-inf";
        case Burst::huge: return "3e38";
        case Burst::damaged: return "1e35";
        case Burst::justOver: return "2e30";
    }
    return "";
}

float valueOf (Burst b)
{
    switch (b)
    {
        case Burst::nan: return std::numeric_limits<float>::quiet_NaN();
        case Burst::plusInfinity: return std::numeric_limits<float>::infinity();
        case Burst::minusInfinity: return -std::numeric_limits<float>::infinity();
        case Burst::huge: return 3.0e38f;
        case Burst::damaged: return 1.0e35f;
        case Burst::justOver: return 2.0e30f;
    }
    return 0.0f;
}

// `seconds` of a voice over noise with sibilant bursts, on `channels` channels.
juce::AudioBuffer<float> testSignal (int channels, double seconds, float level = 0.3f)
{
    VoiceSpec spec;
    spec.sampleRate = fs;
    spec.seconds = seconds;
    spec.voicePeak = level;
    spec.phraseSeconds = 0.9;
    spec.pauseSeconds = 0.3;
    spec.sibilance = 0.6f;
    const auto mono = syntheticVoice (spec);
    juce::AudioBuffer<float> out (channels, mono.getNumSamples());
    for (int c = 0; c < channels; ++c)
        out.copyFrom (c, 0, mono, 0, 0, mono.getNumSamples());
    return out;
}

// The signal with a 10 ms burst on every channel starting at `at` seconds.
juce::AudioBuffer<float> withBurst (juce::AudioBuffer<float> x, Burst b, double at)
{
    const int start = (int) (at * fs), length = (int) (0.01 * fs);
    for (int c = 0; c < x.getNumChannels(); ++c)
        for (int i = start; i < start + length; ++i)
            x.setSample (c, i, valueOf (b));
    return x;
}

using Process = std::function<void (juce::AudioBuffer<float>&)>;

void runInBlocks (const Process& process, juce::AudioBuffer<float>& x)
{
    for (int start = 0; start < x.getNumSamples(); start += block)
    {
        const int n = std::min (block, x.getNumSamples() - start);
        juce::AudioBuffer<float> view (x.getArrayOfWritePointers(), x.getNumChannels(), start, n);
        process (view);
    }
}

// The whole chain, every stage acting on the test signal, switched on or off.
Process chain (bool on)
{
    auto p = std::make_shared<PlumoraProcessor>();
    prepare (*p, 2, fs, block);
    for (const auto& [id, v] : { std::pair { "DeESSER", 100.0f }, { "DeNOISER", 60.0f }, { "MATCH", 100.0f },
                                 { "RIDER", 100.0f }, { "TARGET", -8.0f }, { "ON", on ? 1.0f : 0.0f } })
        setParameter (*p, id, v);
    p->denoiser.installProfile (std::vector<float> ((size_t) p->denoiser.getNumBins(), -60.0f));
    {
        const juce::SpinLock::ScopedLockType sl (p->analyzer.bands.lock);
        p->analyzer.bands.gainDb = { 3, -6, 2, -3, 1, -8, 3, 2, -4, 1 };
    }
    p->analyzer.setState (AnalysisState::learned);
    p->analyzer.analysisDone = true;
    return Process ([p] (juce::AudioBuffer<float>& b) {
        juce::MidiBuffer midi;
        p->processBlock (b, midi);
    });
}

// A stage, freshly made and set to act on the test signal.
struct Stage
{
    const char* name;
    std::function<Process()> make;
    // A linear filter rings out a burst that stays finite inside it (1e35, 2e30)
    // like any other impulse, over seconds; the chain silences such values
    // before they reach it.
    bool ringsOutFiniteBursts = false;
};

std::vector<Stage> stages()
{
    return {
        { "de-noiser",
          [] {
              auto d = std::make_shared<Denoiser>();
              d->prepare (fs, 2);
              d->installProfile (std::vector<float> ((size_t) d->getNumBins(), -60.0f));
              d->amount = 1.0f;
              return Process ([d] (juce::AudioBuffer<float>& b) { d->process (b); });
          } },
        { "voice gate",
          [] {
              auto g = std::make_shared<VoiceGate>();
              g->prepare (fs);
              return Process ([g] (juce::AudioBuffer<float>& b) { g->process (b); });
          } },
        { "de-esser",
          [] {
              auto d = std::make_shared<DeEsser>();
              d->setAmount (100.0f);
              d->prepare (fs, block);
              d->setFrequencies (4500.0f, 6779.0f);
              return Process ([d] (juce::AudioBuffer<float>& b) { d->process (b); });
          } },
        { "MATCH equaliser",
          [] {
              auto a = std::make_shared<MatchAnalyzer>();
              a->prepare ({ fs, (juce::uint32) block, 2 }, 0.0f);
              {
                  const juce::SpinLock::ScopedLockType sl (a->bands.lock);
                  a->bands.gainDb = { 3, -6, 2, -3, 1, -8, 3, 2, -4, 1 };
              }
              a->setState (AnalysisState::learned);
              a->matchAmount = 1.0f;
              a->bandsChanged = true;
              a->updateMatchFilters();
              return Process ([a] (juce::AudioBuffer<float>& b) { a->processMatch (b); });
          },
          true },
        { "level rider",
          [] {
              auto r = std::make_shared<LevelRider>();
              r->targetInput = -8.0f;
              r->amountInput = 1.0f;
              r->prepare (fs);
              r->gateThreshold = 1e-4f;
              return Process ([r] (juce::AudioBuffer<float>& b) { r->process (b, true); });
          } },
        { "whole chain", [] { return chain (true); } },
    };
}

double rms (const juce::AudioBuffer<float>& x, int channel, int from, int to)
{
    double sum = 0.0;
    for (int i = from; i < to; ++i)
        sum += (double) x.getSample (channel, i) * x.getSample (channel, i);
    return std::sqrt (sum / std::max (1, to - from));
}
} // namespace

// Each stage renders the signal once with a burst at 0.5 s and once without;
// from one second after the burst on, both renders must agree: finite, and the
// stage doing to the signal exactly what it does without the burst.
TEST (NonFiniteInput, EveryStageRecoversWithinASecond)
{
    const auto clean = testSignal (2, 3.0);
    const int from = (int) ((0.5 + 0.01 + 1.0) * fs);
    const int to = clean.getNumSamples();

    for (const auto& stage : stages())
    {
        auto reference = clean;
        runInBlocks (stage.make(), reference);
        const double level = rms (reference, 0, from, to);
        ASSERT_GT (level, 1e-3) << stage.name;

        for (const auto burst : bursts)
        {
            if (stage.ringsOutFiniteBursts && (burst == Burst::damaged || burst == Burst::justOver))
                continue;
            auto x = withBurst (clean, burst, 0.5);
            runInBlocks (stage.make(), x);

            bool finite = true;
            double difference = 0.0;
            for (int c = 0; c < 2; ++c)
                for (int i = from; i < to; ++i)
                {
                    finite = finite && std::isfinite (x.getSample (c, i));
                    const double d = (double) x.getSample (c, i) - reference.getSample (c, i);
                    difference += d * d;
                }
            EXPECT_TRUE (finite) << stage.name << ", " << nameOf (burst);
            const double relativeDb = 10.0 * std::log10 (difference / (2.0 * (to - from)) / (level * level) + 1e-30);
            EXPECT_LT (relativeDb, -40.0) << stage.name << ", " << nameOf (burst);
        }
    }
}

// The chain, on and off, renders a burst exactly as it renders the same input
// with that stretch silent: no such value reaches a stage or the host.
TEST (NonFiniteInput, TheChainRendersABurstAsSilence)
{
    const auto clean = testSignal (2, 2.0);
    auto silenced = clean;
    silenced.clear ((int) (0.5 * fs), (int) (0.01 * fs));
    for (const bool on : { true, false })
    {
        auto expected = silenced;
        runInBlocks (chain (on), expected);
        for (const auto burst : bursts)
        {
            auto x = withBurst (clean, burst, 0.5);
            runInBlocks (chain (on), x);
            bool same = true;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < x.getNumSamples(); ++i)
                    same = same && x.getSample (c, i) == expected.getSample (c, i);
            EXPECT_TRUE (same) << (on ? "on, " : "off, ") << nameOf (burst);
        }
    }
}

// The sibilance analysis takes a frame with a non-finite sample for silence:
// the same result as the recording with those stretches silent.
TEST (NonFiniteInput, SibilanceAnalysisTakesTheBurstForSilence)
{
    const auto clean = testSignal (1, 8.0);
    for (const auto burst : bursts)
    {
        auto silent = clean, faulty = clean;
        for (double at : { 1.0, 3.3, 6.1 })
        {
            faulty = withBurst (faulty, burst, at);
            for (int i = (int) (at * fs); i < (int) ((at + 0.01) * fs); ++i)
                silent.setSample (0, i, 0.0f);
        }

        SibilanceProfile expected, actual;
        float el = 0, eh = 0, ep = 0, al = 0, ah = 0, ap = 0;
        expected.prepareProfile (silent.getNumSamples(), fs);
        actual.prepareProfile (faulty.getNumSamples(), fs);
        ASSERT_TRUE (expected.analyse (silent.getReadPointer (0), silent.getNumSamples(), el, eh, ep));
        ASSERT_TRUE (actual.analyse (faulty.getReadPointer (0), faulty.getNumSamples(), al, ah, ap)) << nameOf (burst);
        EXPECT_EQ (al, el) << nameOf (burst);
        EXPECT_EQ (ah, eh) << nameOf (burst);
        EXPECT_EQ (ap, ep) << nameOf (burst);
        EXPECT_EQ (actual.sibilantMean, expected.sibilantMean) << nameOf (burst);
        EXPECT_EQ (actual.gateDb, expected.gateDb) << nameOf (burst);
    }
}

// The learn capture itself, fed samples no stage has touched: hop peaks and
// spectrum frames take a faulty sample (NaN, infinity, beyond 1e30) for silence.
TEST (NonFiniteInput, TheLearnCaptureTakesFaultySamplesForSilence)
{
    VoiceSpec spec;
    spec.sampleRate = 44100.0;
    spec.seconds = 7.0;
    spec.pauseSeconds = 0.0;
    const auto voice = syntheticVoice (spec);

    for (const auto burst : bursts)
    {
        // Every fourth hop holds one bad sample; the clean copy has silence there.
        auto clean = voice, faulty = voice;
        for (int i = 1000; i < voice.getNumSamples(); i += 4 * 2205)
        {
            clean.setSample (0, i, 0.0f);
            faulty.setSample (0, i, valueOf (burst));
        }

        MatchAnalyzer a, b;
        for (auto* analyzer : { &a, &b })
        {
            analyzer->prepare ({ 44100.0, 512, 1 }, 0.0f);
            analyzer->requiredVoicedSeconds = 6.0f;
            analyzer->beginLearning();
        }
        for (int s = 0; s + 512 <= voice.getNumSamples(); s += 512)
        {
            const juce::AudioBuffer<float> x (clean.getArrayOfWritePointers(), 1, s, 512);
            const juce::AudioBuffer<float> y (faulty.getArrayOfWritePointers(), 1, s, 512);
            a.captureLearn (x, true);
            b.captureLearn (y, true);
        }

        ASSERT_EQ (b.getState(), AnalysisState::analysing) << nameOf (burst);
        EXPECT_FLOAT_EQ (b.speechLevelDb.load(), a.speechLevelDb.load()) << nameOf (burst);
        EXPECT_LT (b.frameCount, a.frameCount) << nameOf (burst); // frames with a bad sample are left out
        for (int k = 1; k < MatchAnalyzer::numValues; ++k)
            ASSERT_TRUE (std::isfinite (b.measuredDb[(size_t) k])) << nameOf (burst) << " bin " << k;
    }
}

// A learn whose input carries a burst learns exactly what the same recording
// with that stretch silent learns: the chain takes such values for silence
// before any stage or analysis sees them.
TEST (NonFiniteInput, ALearnThroughABurstLearnsTheRecordingWithTheBurstSilent)
{
    VoiceSpec spec;
    spec.sampleRate = 44100.0;
    spec.seconds = 40.0;
    const auto clean = syntheticVoice (spec);

    const auto learn = [] (juce::AudioBuffer<float> x, PlumoraProcessor& p)
    {
        prepare (p, 1, 44100.0, 512);
        setParameter (p, "AUTO", 1.0f);
        juce::MidiBuffer midi;
        for (int s = 0; s + 512 <= x.getNumSamples() && p.analyzer.getState() != AnalysisState::analysing; s += 512)
        {
            juce::AudioBuffer<float> view (x.getArrayOfWritePointers(), 1, s, 512);
            p.processBlock (view, midi);
        }
        ASSERT_TRUE (p.waitForJobs (60000));
        ASSERT_EQ (p.analyzer.getState(), AnalysisState::learned);
    };

    const auto withBurstAt = [&clean] (float value)
    {
        auto x = clean;
        for (double at : { 2.0, 9.5 }) // inside a phrase and inside a pause
            for (int i = (int) (at * 44100.0); i < (int) ((at + 0.01) * 44100.0); ++i)
                x.setSample (0, i, value);
        return x;
    };

    PlumoraProcessor reference;
    learn (withBurstAt (0.0f), reference);

    for (const auto burst : bursts)
    {
        PlumoraProcessor p;
        learn (withBurstAt (valueOf (burst)), p);
        EXPECT_EQ (p.analyzer.speechLevelDb.load(), reference.analyzer.speechLevelDb.load()) << nameOf (burst);
        EXPECT_EQ (p.analyzer.measuredDb, reference.analyzer.measuredDb) << nameOf (burst);
        const auto bands = p.analyzer.copyBands(), expected = reference.analyzer.copyBands();
        EXPECT_EQ (bands.gainDb, expected.gainDb) << nameOf (burst);
        EXPECT_EQ (bands.freqHz, expected.freqHz) << nameOf (burst);
        EXPECT_EQ (bands.q, expected.q) << nameOf (burst);
        EXPECT_EQ (p.analyzer.deEsserSuggestion.load(), reference.analyzer.deEsserSuggestion.load()) << nameOf (burst);
        ASSERT_GE (p.denoiser.activeSlot.load(), 0) << nameOf (burst);
        EXPECT_EQ (p.denoiser.getProfileSlot (p.denoiser.activeSlot.load()),
                   reference.denoiser.getProfileSlot (reference.denoiser.activeSlot.load())) << nameOf (burst);
    }
}

// A float reference file with a burst in it loads the target of the same file
// with that stretch silent.
TEST (NonFiniteInput, AReferenceWithABurstLoadsAsIfTheBurstWereSilence)
{
    const auto dir = juce::File::createTempFile ("plumora-nonfinite");
    dir.createDirectory();
    const auto clean = testSignal (1, 4.0);

    const auto load = [&] (const juce::AudioBuffer<float>& x, const char* name, PlumoraProcessor& p)
    {
        const auto file = dir.getChildFile (name);
        juce::WavAudioFormat wav;
        {
            std::unique_ptr<juce::AudioFormatWriter> writer (
                wav.createWriterFor (new juce::FileOutputStream (file), fs, 1, 32, {}, 0));
            writer->writeFromAudioSampleBuffer (x, 0, x.getNumSamples());
        }
        prepare (p, 1, fs, block);
        return reference::loadReference (p, file);
    };

    auto silent = clean;
    silent.clear ((int) (1.7 * fs), (int) (0.01 * fs));
    PlumoraProcessor reference;
    ASSERT_EQ (load (silent, "silent.wav", reference), reference::Outcome::loaded);

    for (const auto burst : bursts)
    {
        PlumoraProcessor p;
        EXPECT_EQ (load (withBurst (clean, burst, 1.7), "burst.wav", p), reference::Outcome::loaded) << nameOf (burst);
        EXPECT_EQ (p.analyzer.targetDb, reference.analyzer.targetDb) << nameOf (burst);
        EXPECT_EQ (p.analyzer.hasTargetSibilance, reference.analyzer.hasTargetSibilance) << nameOf (burst);
        EXPECT_EQ (p.analyzer.targetSibilance.sibilantMean, reference.analyzer.targetSibilance.sibilantMean) << nameOf (burst);
    }

    // Finite samples too large for the analysis to square and sum (a damaged
    // float file) are silence too, rather than a target of NaNs.
    for (const float huge : { 3.0e38f, 1.0e35f })
    {
        auto x = clean;
        for (int i = (int) (1.7 * fs); i < (int) (1.71 * fs); ++i)
            x.setSample (0, i, i % 2 == 0 ? huge : -huge);

        PlumoraProcessor p;
        EXPECT_EQ (load (x, "huge.wav", p), reference::Outcome::loaded) << huge;
        EXPECT_EQ (p.analyzer.targetDb, reference.analyzer.targetDb) << huge;
        EXPECT_EQ (p.analyzer.referenceDb, reference.analyzer.referenceDb) << huge;
        EXPECT_EQ (p.analyzer.targetSibilance.sibilantMean, reference.analyzer.targetSibilance.sibilantMean) << huge;
    }
    dir.deleteRecursively();
}
