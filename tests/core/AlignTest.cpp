// Aligning the output lines on a simulated room: the in-process box made
// audible, its six lines reaching one microphone each after its own
// distance, and a sound card that may loop its output back to a second input.

#include "core/AudibleRoom.h"
#include "core/TestSupport.h"

#include "measure/AlignOutputs.h"
#include "params/Commands.h"
#include "sim/AudibleBox.h"

#include <cmath>

namespace ktv::test {
namespace {

using measure::AlignOutcome;

class AlignTest : public CoreFixture {
protected:
    void SetUp() override
    {
        CoreFixture::SetUp();
        // Music at full level into every output group.
        DspParams.MusicVol = 100;
        DspParams.MaxVol.fill(100);
        for (auto& mix : DspParams.OutMix)
            mix.MusicVol = 100;
        ASSERT_TRUE(SendSystem());
        TakeRequests();
    }

    measure::AlignSettings Settings(std::vector<int> lines, int loopback = 0)
    {
        measure::AlignSettings s;
        s.Sweep.Seconds = 1;
        s.Lines = std::move(lines);
        s.LoopbackChannel = loopback;
        return s;
    }
};

// The box delay that makes a speaker `frames` nearer than the farthest arrive with it.
int BoxSamples(int frames) { return int(std::lround(frames * 44100.0 / 48000.0)); }

TEST_F(AlignTest, DelaysMakeEveryLineArriveWithTheFarthest)
{
    struct Case {
        const char* what;
        std::array<Speaker, 6> room;
        int loopback, jitter;
    } cases[] = {
        {"a room, no loopback", {{{0}, {37}, {911}, {480}, {1500}, {1503}}}, 0, 0},
        {"the same room through a loopback, latency changing", {{{0}, {37}, {911}, {480}, {1500}, {1503}}}, 2, 400},
        {"another room", {{{2000}, {10}, {0}, {1234}, {77}, {78}}}, 2, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DspParams.Delay = {100, 0, 0, 0, 2205, 0}; // held before: taken out of the arrivals
        DspParams.Mute = 0x40 | 0x08;              // SUB muted, and a bit of no meaning
        ASSERT_TRUE(SendDelay());
        ASSERT_TRUE(SendMute());
        AudibleRoom room(box, c.room, c.jitter);
        const auto r = measure::AlignOutputs(room, Settings({0, 1, 2, 3, 4, 5}, c.loopback));
        ASSERT_EQ(r.Outcome, AlignOutcome::Done) << r.Why;
        int farthest = 0;
        for (const Speaker& s : c.room)
            farthest = std::max(farthest, s.DelayFrames);
        for (int l = 0; l < 6; ++l) {
            const int due = BoxSamples(farthest - c.room[std::size_t(l)].DelayFrames);
            EXPECT_NEAR(DspParams.Delay[std::size_t(l)], due, 1) << measure::OutputLineName(l);
            EXPECT_FALSE(r.Plan.Lines[std::size_t(l)].Heard.Inverted);
        }
        // The box holds the new delays and its own mutes again.
        const auto held = AudibleBox::ImageOf(box.Box.Current);
        EXPECT_EQ(held.Delay, DspParams.Delay);
        EXPECT_EQ(held.Mute, 0x48);
        // Measured again, every line arrives within a sample of the others.
        ASSERT_EQ(r.After.size(), 6u);
        measure::AlignPlan after;
        ASSERT_TRUE(measure::PlanAlignment(r.After, r.Rate, after));
        for (const auto& l : after.Lines)
            EXPECT_LE(std::abs(l.NewDelay - l.HeldDelay), 1) << measure::OutputLineName(l.Line);
    }
}

TEST_F(AlignTest, InvertedMissingAndTooFarLinesAreSaid)
{
    // SUB wired the wrong way round, SRS R not connected, CENTER 60 ms nearer than MAIN.
    const std::array<Speaker, 6> room{{{3000}, {3000}, {120}, {2990, -1.0}, {2900}, {0, 0.0}}};
    DspParams.Delay = {0, 0, 0, 0, 0, 441};
    ASSERT_TRUE(SendDelay());
    AudibleRoom audio(box, room);
    const auto r = measure::AlignOutputs(audio, Settings({0, 1, 2, 3, 4, 5}, 2));
    ASSERT_EQ(r.Outcome, AlignOutcome::Done) << r.Why;
    const auto& lines = r.Plan.Lines;
    EXPECT_TRUE(lines[3].Heard.Inverted);
    EXPECT_FALSE(lines[0].Heard.Inverted);
    EXPECT_FALSE(lines[5].Heard.Found);
    EXPECT_EQ(DspParams.Delay[5], 441); // a line not heard keeps its delay
    EXPECT_TRUE(lines[2].Beyond);
    EXPECT_EQ(DspParams.Delay[2], measure::BoxMaxDelay);
    EXPECT_FALSE(lines[0].Beyond);
    EXPECT_NEAR(DspParams.Delay[4], BoxSamples(100), 1);
    EXPECT_NEAR(DspParams.Delay[3], BoxSamples(10), 1);
    const auto text = measure::DescribePlan(r.Plan);
    EXPECT_NE(text[3].find("polarity inverted"), std::string::npos) << text[3];
    EXPECT_NE(text[5].find("not heard"), std::string::npos) << text[5];
    EXPECT_NE(text[2].find("needs more than the box's 50 ms"), std::string::npos) << text[2];
}

TEST_F(AlignTest, ACancelGivesTheBoxBackItsMutesAndDelays)
{
    DspParams.Delay = {1, 2, 3, 4, 5, 6};
    DspParams.Mute = 0x21;
    ASSERT_TRUE(SendDelay());
    ASSERT_TRUE(SendMute());
    TakeRequests();
    AudibleRoom audio(box, {{{0}, {10}, {20}, {30}, {40}, {50}}});
    measure::AlignEvents events;
    events.BeforeLine = [](int k) { return k < 1; }; // cancelled before the second line
    const auto r = measure::AlignOutputs(audio, Settings({1, 2}), events);
    EXPECT_EQ(r.Outcome, AlignOutcome::Cancelled);
    EXPECT_EQ(audio.Takes, 1);
    // MAIN R alone (the others muted, SRS R and MAIN L among them), then the
    // box's own mutes and delays.
    const std::vector<Bytes> sent = TakeRequests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], (Bytes{0x1E, 0x3D}));
    EXPECT_EQ(sent[1], (Bytes{0x1E, 0x21}));
    EXPECT_EQ(sent[2], (Bytes{0x26, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0}));
    const auto held = AudibleBox::ImageOf(box.Box.Current);
    EXPECT_EQ(held.Mute, 0x21);
    EXPECT_EQ(held.Delay, (std::array<std::uint16_t, 6>{1, 2, 3, 4, 5, 6}));
}

TEST_F(AlignTest, WrongRequestsAreRefusedBeforeAnySound)
{
    AudibleRoom audio(box, {});
    for (const auto& [lines, loopback] : {std::pair{std::vector<int>{}, 0}, std::pair{std::vector<int>{6}, 0},
                                          std::pair{std::vector<int>{0}, 1}}) {
        const auto r = measure::AlignOutputs(audio, Settings(lines, loopback));
        EXPECT_EQ(r.Outcome, AlignOutcome::Failed);
        EXPECT_FALSE(r.Why.empty());
    }
    EXPECT_EQ(audio.Takes, 0);
    EXPECT_TRUE(TakeRequests().empty());
    // A room where nothing is heard changes nothing.
    AudibleRoom silent(box, {{{0, 0.0}, {0, 0.0}, {0, 0.0}, {0, 0.0}, {0, 0.0}, {0, 0.0}}});
    DspParams.Delay = {7, 7, 7, 7, 7, 7};
    const auto r = measure::AlignOutputs(silent, Settings({0, 1}));
    EXPECT_EQ(r.Outcome, AlignOutcome::Failed);
    EXPECT_NE(r.Why.find("No line was heard"), std::string::npos) << r.Why;
    EXPECT_EQ(DspParams.Delay, (std::array<std::uint16_t, 6>{7, 7, 7, 7, 7, 7}));
}

TEST(AlignNamesTest, LinesByNameOrNumber)
{
    EXPECT_EQ(measure::OutputLineByName("main-l"), 0);
    EXPECT_EQ(measure::OutputLineByName("SRS_R"), 5);
    EXPECT_EQ(measure::OutputLineByName("center"), 2);
    EXPECT_EQ(measure::OutputLineByName("4"), 3);
    EXPECT_EQ(measure::OutputLineByName("7"), std::nullopt);
    EXPECT_EQ(measure::OutputLineByName("MAIN"), std::nullopt);
}

} // namespace
} // namespace ktv::test
