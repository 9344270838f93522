// The ring-out over twenty random simulated rooms: the gain before feedback
// gained (its distribution as counters: min, median, max, and how many rooms
// reached 6 dB), the cuts it took, the longest loud stretch, and the time the
// simulation takes; and one detector frame, the assistant's own cost per hop.
#include "dsp/StepTables.h"
#include "measure/Analyser.h"
#include "measure/RingOut.h"
#include "measure/RingOutSim.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using namespace ktv;
using namespace ktv::measure;

// target: the gain asked for (dB); 60 asks for all that four cuts give.
void BM_RingOutTwentyRooms(benchmark::State& state)
{
    BuildStepTables();
    DspParams = {};
    LoadDefaults();
    RingOutSettings s;
    s.TargetGainDb = double(state.range(0));
    s.VolumeLimit = 100;
    std::vector<double> gained, trueGained;
    double cuts = 0, loud = 0, howls = 0;
    for (auto _ : state) {
        gained.clear();
        trueGained.clear();
        cuts = loud = howls = 0;
        for (std::uint32_t seed = 1; seed <= 20; ++seed) {
            const FeedbackRoom room = RandomFeedbackRoom(seed);
            DspParamsImage start = DspParams;
            start.MicVol = std::uint8_t(std::max(0, FeedbackLoop(room).StableLimit(start) - 16));
            const SimulatedRingOut r = SimulateRingOut(room, start, s);
            gained.push_back(r.Report.GainedDb());
            trueGained.push_back((r.TrueLimitAfter - r.TrueLimitBefore) * VolumeStepDb);
            cuts = std::max(cuts, double(r.Report.Cuts.size()));
            howls += double(r.Report.Howls.size()) / 20;
            loud = std::max(loud, r.LongestLoudSeconds);
        }
    }
    std::sort(gained.begin(), gained.end());
    std::sort(trueGained.begin(), trueGained.end());
    state.counters["gain_min_dB"] = gained.front();
    state.counters["gain_median_dB"] = (gained[9] + gained[10]) / 2;
    state.counters["gain_max_dB"] = gained.back();
    state.counters["rooms_6dB"] = double(std::count_if(gained.begin(), gained.end(), [](double g) { return g >= 6; }));
    state.counters["true_gain_median_dB"] = (trueGained[9] + trueGained[10]) / 2;
    state.counters["most_cuts"] = cuts;
    state.counters["howls_mean"] = howls;
    state.counters["longest_loud_s"] = loud;
}
BENCHMARK(BM_RingOutTwentyRooms)->Arg(9)->Arg(60)->Unit(benchmark::kSecond)->Iterations(1);

// One detector frame (4096-point FFT, peak search, median); one runs every
// 512 samples, 94 a second at 48 kHz.
void BM_FeedbackDetectorFrame(benchmark::State& state)
{
    FeedbackDetector d(48000);
    PinkNoise pink(-40);
    std::vector<float> x(4096);
    pink.Fill(x.data(), x.size());
    (void)d.Push(x.data(), x.size());
    for (auto _ : state)
        d.Frame();
}
BENCHMARK(BM_FeedbackDetectorFrame)->Unit(benchmark::kMicrosecond);

} // namespace
BENCHMARK_MAIN();
