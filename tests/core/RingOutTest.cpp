// The ring-out assistant against simulated loops: the detector on its own,
// then whole runs over twenty random rooms, the safety rules, Stop, a box
// that stops answering, and the optional trial of the Fbx levels.

#include "measure/Analyser.h"
#include "measure/RingOut.h"
#include "measure/RingOutSim.h"

#include "dsp/StepTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

using namespace ktv;
using namespace ktv::measure;

namespace {

DspParamsImage StartImage(int micVol)
{
    DspParams = {};
    LoadDefaults();
    DspParamsImage image = DspParams;
    image.MicVol = std::uint8_t(micVol);
    return image;
}

double Octaves(double a, double b) { return std::abs(std::log2(a / b)); }

// The cut's width in octaves from its Q (between the half-gain points).
double WidthOctaves(double q) { return 2 / std::numbers::ln2 * std::asinh(1 / (2 * q)); }

} // namespace

// A sine growing out of noise is found within a twelfth of an octave and only
// once it grows; steady noise and a steady quiet tone are not feedback.
TEST(RingOutTest, DetectorFindsAGrowingLineToATwelfthOfAnOctave)
{
    for (double hz : {73.0, 211.0, 997.0, 3150.0, 9020.0}) {
        FeedbackDetector d(48000);
        std::uint32_t s = 9;
        bool howled = false;
        double at = 0;
        for (int i = 0; i < 48000 && !howled; ++i) {
            s ^= s << 13;
            s ^= s >> 17;
            s ^= s << 5;
            const double t = i / 48000.0;
            const double amp = 1e-4 * std::pow(10.0, 60 * t / 20); // 60 dB a second
            const float x = float((s / 4294967296.0 - 0.5) * 2e-3 + amp * std::sin(2 * std::numbers::pi * hz * t));
            if (d.Push(&x, 1) && d.Howling()) {
                howled = true;
                at = t;
            }
        }
        ASSERT_TRUE(howled) << hz;
        EXPECT_LT(Octaves(d.Peak().Hz, hz), 1.0 / 48) << hz << " read as " << d.Peak().Hz;
        EXPECT_LT(at, 0.6) << hz;
    }
    FeedbackDetector quiet(48000);
    std::uint32_t s = 3;
    for (int i = 0; i < 96000; ++i) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        const float x = float((s / 4294967296.0 - 0.5) * 0.2 + 0.01 * std::sin(2 * std::numbers::pi * 440 * i / 48000.0));
        if (quiet.Push(&x, 1)) {
            ASSERT_FALSE(quiet.Howling()) << "at sample " << i << " prominence " << quiet.Peak().ProminenceDb;
        }
    }
}

// The room's start: eight dB below where it first howls, so a run is short.
static DspParamsImage StartFor(const FeedbackRoom& room)
{
    DspParamsImage start = StartImage(0);
    start.MicVol = std::uint8_t(std::max(0, FeedbackLoop(room).StableLimit(start) - 16));
    return start;
}

// Over twenty random rooms: at least 6 dB more gain before feedback with at
// most four cuts, none wider than a sixth of an octave; the loop is stable at
// the final volume; no howl stays above -20 dBFS for more than half a
// second; the volume only ever goes up in single steps, never past the
// limit, and never again after a howl until the cut is on the box.
TEST(RingOutTest, TwentyRandomRoomsGainSixDecibelsWithFourNarrowCuts)
{
    BuildStepTables();
    for (std::uint32_t seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        const FeedbackRoom room = RandomFeedbackRoom(seed);
        const DspParamsImage start = StartFor(room);
        RingOutSettings s;
        s.VolumeLimit = 90;
        const SimulatedRingOut r = SimulateRingOut(room, start, s);
        const RingOutReport& rep = r.Report;
        EXPECT_TRUE(rep.End == RingOutEnd::TargetReached || rep.End == RingOutEnd::BandsUsed) << int(rep.End);
        EXPECT_GE(rep.GainedDb(), 6.0);
        EXPECT_LE(rep.Cuts.size(), 4u);
        for (const PlacedCut& c : rep.Cuts) {
            EXPECT_LE(WidthOctaves(c.Value.Q), 1.0 / 6 + 1e-9);
            EXPECT_LE(Octaves(c.Value.Fc, c.HowlHz), 1.0 / 12);
            EXPECT_GE(c.Value.Gain, -18.0f);
            EXPECT_EQ(c.Value.Fc, FcSteps[std::size_t(FcStepIndex(c.Value.Fc))]);
            EXPECT_EQ(c.Value.Q, QSteps[std::size_t(QStepIndex(c.Value.Q))]);
        }
        // Stable where it was left: below the loop's own limit with the cuts.
        EXPECT_EQ(int(r.Final.MicVol), rep.FinalVolume);
        EXPECT_LT(rep.FinalVolume, r.TrueLimitAfter + 1);
        EXPECT_EQ(rep.FinalVolume, std::max(0, rep.FinalStable - s.MarginSteps));
        EXPECT_LE(r.LongestLoudSeconds, 0.5);

        int volume = start.MicVol;
        std::size_t howl = 0;
        bool waitingForCut = false;
        for (const BoxAction& a : r.Actions) {
            while (howl < rep.Howls.size() && rep.Howls[howl].AtSeconds <= a.AtSeconds) {
                waitingForCut = true;
                ++howl;
            }
            if (a.Kind == 'B') {
                waitingForCut = false;
            }
            if (a.Kind != 'V')
                continue;
            EXPECT_LE(a.Value, s.VolumeLimit);
            if (a.Value > volume) {
                EXPECT_EQ(a.Value, volume + 1) << "at " << a.AtSeconds;
                EXPECT_FALSE(waitingForCut) << "raised at " << a.AtSeconds << " s before a cut was in place";
            }
            volume = a.Value;
        }
    }
}

// A howl is met at once: the next request lowers the volume; from a start far
// above the room's limit the volume keeps going down, hop by hop, while the
// microphone stays too loud, so the howl is over within a quarter second.
TEST(RingOutTest, AHowlLowersTheVolumeAtOnce)
{
    BuildStepTables();
    const FeedbackRoom room = RandomFeedbackRoom(4);
    DspParamsImage start = StartFor(room);
    start.MicVol = std::uint8_t(std::min(100, FeedbackLoop(room).StableLimit(start) + 30));
    RingOutSettings s;
    const SimulatedRingOut r = SimulateRingOut(room, start, s, 20);
    ASSERT_FALSE(r.Report.Howls.empty());
    EXPECT_LE(r.LongestLoudSeconds, 0.25);
    for (const HowlEvent& h : r.Report.Howls) {
        const auto next = std::find_if(r.Actions.begin(), r.Actions.end(),
                                       [&](const BoxAction& a) { return a.AtSeconds >= h.AtSeconds; });
        ASSERT_NE(next, r.Actions.end());
        EXPECT_EQ(next->Kind, 'V');
        EXPECT_EQ(next->Value, std::max(0, h.Volume - s.DropSteps));
        EXPECT_LT(next->AtSeconds - h.AtSeconds, 0.01);
    }
}

// Stop leaves the volume at the last stable level and sends nothing more; a
// box that stops answering ends the run, and what it last held is known.
TEST(RingOutTest, StopAndASilentBoxEndTheRun)
{
    BuildStepTables();
    const FeedbackRoom room = RandomFeedbackRoom(2);
    const DspParamsImage start = StartFor(room);
    RingOutSettings s;

    const SimulatedRingOut stopped = SimulateRingOut(room, start, s, 240, 14.0);
    EXPECT_EQ(stopped.Report.End, RingOutEnd::Stopped);
    ASSERT_GE(stopped.Report.FinalStable, 0);
    EXPECT_EQ(stopped.Report.FinalVolume, stopped.Report.FinalStable);
    EXPECT_EQ(int(stopped.Final.MicVol), stopped.Report.FinalStable);
    EXPECT_LE(stopped.Report.FinalStable, stopped.TrueLimitAfter);
    EXPECT_LE(stopped.Actions.back().AtSeconds, 14.1);

    const SimulatedRingOut failed = SimulateRingOut(room, start, s, 240, -1, 25);
    EXPECT_EQ(failed.Report.End, RingOutEnd::BoxFailed);
    EXPECT_FALSE(failed.Report.FailedAction.empty());
    EXPECT_EQ(failed.Actions.size(), 25u);
    // What the box took last is what the run says it holds.
    int lastVolume = start.MicVol;
    for (const BoxAction& a : failed.Actions)
        if (a.Kind == 'V')
            lastVolume = a.Value;
    EXPECT_EQ(int(failed.Final.MicVol), lastVolume);
}

// With the trial, each of the four Fbx levels gets its own gain before
// feedback (the simulated box has no suppressor: all alike), and the
// user's level is back at the end.
TEST(RingOutTest, TheFbxTrialMeasuresEachLevelAndPutsTheUsersBack)
{
    BuildStepTables();
    const FeedbackRoom room = RandomFeedbackRoom(9);
    DspParamsImage start = StartFor(room);
    start.Fbx = 2;
    RingOutSettings s;
    s.TryFbx = true;
    const SimulatedRingOut r = SimulateRingOut(room, start, s);
    ASSERT_EQ(r.Report.Fbx.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(r.Report.Fbx[std::size_t(i)].Level, i);
        EXPECT_TRUE(r.Report.Fbx[std::size_t(i)].Howled);
        EXPECT_NEAR(r.Report.Fbx[std::size_t(i)].StableVolume, r.Report.FinalStable, 2);
    }
    EXPECT_EQ(r.Final.Fbx, 2);
    EXPECT_EQ(int(r.Final.MicVol), r.Report.FinalVolume);
    EXPECT_EQ(r.Actions.back().Kind, 'V');
}

// The bands it may take: the user's list, else the MIC bands that do nothing.
TEST(RingOutTest, FreeBandsAreThoseThatDoNothing)
{
    DspParamsImage image = StartImage(40);
    image.Band[1].Gain = -4;                       // in use
    image.Band[3].Flags &= std::uint8_t(~FlagBandOn); // off: free
    image.Band[5].Flags = (image.Band[5].Flags & ~FlagTypeMask) | std::uint8_t(FilterType::HighPass); // in use
    EXPECT_EQ(RingOut::FreeBands(image, 4), (std::vector<int>{0, 2, 3, 4}));
    EXPECT_EQ(RingOut::FreeBands(image, 2), (std::vector<int>{0, 2}));
    const PeqBand cut = RingOut::CutFor(1003.7, 4.56, 12);
    EXPECT_EQ(cut.Fc, 1000.0f);
    EXPECT_EQ(cut.Gain, -4.6f);
    EXPECT_EQ(cut.Flags, DefaultBandFlags);
}

// The noise that excites a quiet room, arriving after a stretch of the
// stream's own silence, is not feedback: neither the step into sound nor
// the noise itself (pink: its lowest bins stand far above the median).
TEST(RingOutTest, NoiseStartingIsNotFeedback)
{
    for (double level : {-70.0, -50.0, -30.0}) {
        FeedbackDetector d(48000);
        PinkNoise pink(level);
        std::vector<float> x(512, 0.0f);
        for (int f = 0; f < 48000 * 10 / 512; ++f) {
            if (f >= 30)
                pink.Fill(x.data(), x.size());
            d.Push(x.data(), x.size());
            ASSERT_FALSE(d.Howling()) << level << " dBFS, at " << f * 512 / 48000.0 << " s: " << d.Peak().Hz
                                      << " Hz, " << d.Peak().ProminenceDb << " dB above the rest";
        }
    }
}
