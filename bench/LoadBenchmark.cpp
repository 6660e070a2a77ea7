// A session full of instances in one process, as a DAW with 40 vocal tracks
// runs them: 48 kHz stereo, blocks of 64, automation delivered inside the
// blocks. Reports the audio thread's share of one core per instance, the worst
// block, and the CPU the instances cost when no audio runs at all.
#include "plugin/PlumoraProcessor.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 64;
constexpr int channels = 2;

void setParameter (PlumoraProcessor& p, const char* id, float value)
{
    auto* parameter = p.apvts.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// A prepared instance with every stage at work, as on a treated vocal track.
std::unique_ptr<PlumoraProcessor> makeInstance()
{
    auto p = std::make_unique<PlumoraProcessor>();
    setParameter (*p, "DeNOISER", 50.0f);
    setParameter (*p, "DeESSER", 40.0f);
    setParameter (*p, "MATCH", 80.0f);
    for (int b = 1; b <= 10; ++b)
        setParameter (*p, ("EQ" + juce::String (b) + "Gain").toRawUTF8(), (float) ((b % 5) - 2) * 2.0f);
    p->setRateAndBufferSizeDetails (sampleRate, blockSize);
    p->prepareToPlay (sampleRate, blockSize);
    p->denoiser.installProfile (std::vector<float> ((size_t) p->denoiser.getNumBins(), -60.0f));
    p->analyzer.setState (AnalysisState::learned);
    p->analyzer.analysisDone = true;
    return p;
}

std::vector<std::unique_ptr<PlumoraProcessor>> makeSession (int instances)
{
    std::vector<std::unique_ptr<PlumoraProcessor>> session;
    for (int i = 0; i < instances; ++i)
        session.push_back (makeInstance());
    return session;
}

struct ProcessTimes
{
    double cpuSeconds = 0.0;
    long contextSwitches = 0;
};

ProcessTimes processTimes()
{
    rusage u {};
    getrusage (RUSAGE_SELF, &u);
    const auto seconds = [] (const timeval& t) { return (double) t.tv_sec + (double) t.tv_usec * 1e-6; };
    return { seconds (u.ru_utime) + seconds (u.ru_stime), u.ru_nvcsw + u.ru_nivcsw };
}

// One iteration is one block period of the whole session: every instance
// processes one block in turn on this (audio) thread. Automation as a host's
// lanes deliver it: "OUTPUT" every block, a band gain every 16th block and
// "DeNOISER" every 64th, each instance at its own phase.
void sessionProcessing (benchmark::State& state)
{
    const int instances = (int) state.range (0);
    auto session = makeSession (instances);

    const int length = (int) sampleRate * 4;
    juce::AudioBuffer<float> source (channels, length);
    std::mt19937 rng (1);
    std::normal_distribution<float> d (0.0f, 0.05f);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            source.setSample (c, i, d (rng));

    std::vector<juce::AudioBuffer<float>> blocks ((size_t) instances, juce::AudioBuffer<float> (channels, blockSize));
    juce::MidiBuffer midi;

    using Clock = std::chrono::steady_clock;
    double worstBlock = 0.0, worstCycle = 0.0;
    long cycle = 0;
    int pos = 0;
    const auto cpuBefore = processTimes();
    const auto wallBefore = Clock::now();

    for (auto _ : state)
    {
        const auto cycleStart = Clock::now();
        for (int i = 0; i < instances; ++i)
        {
            auto& p = *session[(size_t) i];
            auto& block = blocks[(size_t) i];
            for (int c = 0; c < channels; ++c)
                block.copyFrom (c, 0, source, c, pos, blockSize);

            const auto start = Clock::now();
            const long phase = cycle + i * 7;
            p.apvts.getParameter ("OUTPUT")->setValueNotifyingHost (0.5f + 0.1f * (float) std::sin ((double) phase * 0.01));
            if (phase % 16 == 0)
                p.apvts.getParameter ("EQ4Gain")->setValueNotifyingHost ((float) (phase / 16 % 100) / 100.0f);
            if (phase % 64 == 0)
                p.apvts.getParameter ("DeNOISER")->setValueNotifyingHost ((float) (phase / 64 % 50) / 100.0f + 0.25f);
            p.processBlock (block, midi);
            worstBlock = std::max (worstBlock, std::chrono::duration<double> (Clock::now() - start).count());
            benchmark::DoNotOptimize (block.getReadPointer (0));
        }
        worstCycle = std::max (worstCycle, std::chrono::duration<double> (Clock::now() - cycleStart).count());
        pos += blockSize;
        if (pos + blockSize > length)
            pos = 0;
        ++cycle;
    }

    const double wall = std::chrono::duration<double> (Clock::now() - wallBefore).count();
    const double cpu = processTimes().cpuSeconds - cpuBefore.cpuSeconds;
    const double audio = (double) state.iterations() * blockSize / sampleRate;

    // Shares of one core: the audio thread's time per instance, and the whole
    // process (audio, job and any helper threads) per instance.
    state.counters["audio_thread_%_per_instance"] = 100.0 * wall / audio / instances;
    state.counters["process_cpu_%_per_instance"] = 100.0 * cpu / audio / instances;
    state.counters["worst_block_us"] = worstBlock * 1e6;
    state.counters["worst_cycle_us"] = worstCycle * 1e6;
    state.counters["block_period_us"] = 1e6 * blockSize / sampleRate;
}

// Instances that are prepared and have their editors closed while the host
// plays nothing: whatever CPU the process uses now is their own idle cost.
void sessionIdle (benchmark::State& state)
{
    const int instances = (int) state.range (0);
    auto session = makeSession (instances);
    std::this_thread::sleep_for (std::chrono::milliseconds (200)); // let start-up work settle

    using Clock = std::chrono::steady_clock;
    const auto before = processTimes();
    const auto wallBefore = Clock::now();
    for (auto _ : state)
        std::this_thread::sleep_for (std::chrono::seconds (1));
    const double wall = std::chrono::duration<double> (Clock::now() - wallBefore).count();
    const auto after = processTimes();

    state.counters["idle_cpu_%_total"] = 100.0 * (after.cpuSeconds - before.cpuSeconds) / wall;
    state.counters["idle_cpu_%_per_instance"] = 100.0 * (after.cpuSeconds - before.cpuSeconds) / wall / instances;
    state.counters["context_switches_per_s"] = (double) (after.contextSwitches - before.contextSwitches) / wall;
}
} // namespace

// Idle first: the threads of a session just destroyed would count against it.
BENCHMARK (sessionIdle)->ArgName ("instances")->Arg (1)->Arg (40)->Iterations (3)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (sessionProcessing)->ArgName ("instances")->Arg (1)->Arg (40)->MinTime (3.0)->Unit (benchmark::kMicrosecond)->UseRealTime();
