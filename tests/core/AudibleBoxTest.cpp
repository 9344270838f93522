// The audible virtual box: sound through the box's state, offline. Each
// equaliser channel answers a sine and a sweep as the chart draws it, each
// line is late by its delay, a muted line is silent, and a request to the
// box changes the sound at the next block.

#include "core/TestSupport.h"

#include "dsp/Filter.h"
#include "measure/Sweep.h"
#include "params/Commands.h"
#include "sim/AudibleBox.h"

#include <cmath>
#include <numbers>

namespace ktv::test {
namespace {

constexpr double Rate = AudibleBox::Rate;

// An image with every band off, the volumes and the maxima at 100 and no mix.
DspParamsImage Quiet()
{
    DspParamsImage image{};
    image.MaxVol.fill(100);
    image.MicVol = image.MusicVol = image.EffectVol = 100;
    for (PeqBand& band : image.Band) {
        band = {DefaultBandFlags & ~FlagBandOn, 1000.0f, 1.0f, 0.0f, {}};
        DesignBand(band);
    }
    return image;
}

// Every line of `box` for `frames` samples of the two inputs.
std::array<std::vector<float>, AudibleBox::Lines> Play(AudibleBox& box, const std::vector<float>& mic,
                                                      const std::vector<float>& music)
{
    const std::size_t frames = std::max(mic.size(), music.size());
    std::array<std::vector<float>, AudibleBox::Lines> out;
    std::array<float*, AudibleBox::Lines> lines{};
    for (int l = 0; l < AudibleBox::Lines; ++l) {
        out[std::size_t(l)].assign(frames, 0.0f);
        lines[std::size_t(l)] = out[std::size_t(l)].data();
    }
    // In uneven pieces, as a sound card hands them over.
    for (std::size_t done = 0, piece = 1; done < frames; piece = piece * 7 % 1000 + 1) {
        const std::size_t n = std::min(piece, frames - done);
        std::array<float*, AudibleBox::Lines> at{};
        for (int l = 0; l < AudibleBox::Lines; ++l)
            at[std::size_t(l)] = lines[std::size_t(l)] + done;
        box.Process(mic.empty() ? nullptr : mic.data() + done, music.empty() ? nullptr : music.data() + done,
                    at.data(), n);
        done += n;
    }
    return out;
}

// The chart's curve of a channel at the frequency the box plays `hz` at:
// the chart reads frequencies through 6.28 for 2 pi, so its `hz` sits at
// hz * 6.28 / 2 pi in real time.
double ChartDb(const DspParamsImage& image, EqChannel channel, double hz)
{
    const BandGroup group = GroupOf(channel);
    double db = 0;
    for (int i = 0; i < group.BandCount; ++i)
        db += MagnitudeDb(image.Band[std::size_t(group.FirstBand + i)].Coef,
                          float(hz * 2 * std::numbers::pi / TwoPi));
    return db;
}

// Level in dB of a steady sine at `hz` in the last second of `x`.
double SineDb(const std::vector<float>& x, double hz)
{
    double re = 0, im = 0;
    const std::size_t n = std::size_t(Rate);
    for (std::size_t i = x.size() - n; i < x.size(); ++i) {
        const double w = 2 * std::numbers::pi * hz * double(i) / Rate;
        re += x[i] * std::cos(w);
        im += x[i] * std::sin(w);
    }
    return 20 * std::log10(2 * std::hypot(re, im) / double(n));
}

std::vector<float> Sine(double hz, double seconds)
{
    std::vector<float> x(std::size_t(seconds * Rate));
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = float(0.5 * std::sin(2 * std::numbers::pi * hz * double(i) / Rate));
    return x;
}

// How each channel is heard: which input feeds it and which line carries it.
struct Route {
    EqChannel Channel;
    bool FromMic;
    bool ThroughEcho;
    int Group; // output group carrying it
    int Line;
};

constexpr Route Routes[] = {
    {EqChannel::MIC, true, false, 0, 0},     {EqChannel::MUSIC, false, false, 0, 1},
    {EqChannel::EFFECT, true, true, 1, 2},   {EqChannel::MAIN, false, false, 0, 0},
    {EqChannel::CENTER, false, false, 1, 2}, {EqChannel::SUB, false, false, 2, 3},
    {EqChannel::SRS, false, false, 3, 5},
};

// A channel's bands: a boost, a cut, shelves, a high pass, so every design is heard.
DspParamsImage Shaped(const Route& r)
{
    DspParamsImage image = Quiet();
    const BandGroup group = GroupOf(r.Channel);
    const int k = int(r.Channel);
    const PeqBand shapes[] = {
        {DefaultBandFlags, 1000.0f + 150.0f * float(k), 1.4f, 6.0f, {}},
        {std::uint8_t(FlagBandOn | FlagChannelEqOn | std::uint8_t(FilterType::LowShelf)), 120.0f, 0.7f, -4.5f, {}},
        {std::uint8_t(FlagBandOn | FlagChannelEqOn | std::uint8_t(FilterType::HighShelf)), 7000.0f, 0.8f, 3.0f, {}},
        {std::uint8_t(FlagBandOn | FlagChannelEqOn | std::uint8_t(FilterType::HighPass)), 35.0f, 0.7f, 0.0f, {}},
        {DefaultBandFlags, 3300.0f, 4.0f, -9.0f, {}},
    };
    for (int i = 0; i < 5 && i < group.BandCount; ++i) {
        PeqBand& band = image.Band[std::size_t(group.FirstBand + i)];
        band = BoxHeld(shapes[i]);
        DesignBand(band);
    }
    OutputMixParams& mix = image.OutMix[std::size_t(r.Group)];
    if (r.ThroughEcho) {
        mix.EchoVol = 100;
        image.Echo.Delay = 20;
    } else if (r.FromMic) {
        mix.MicVol = 100;
    } else {
        mix.MusicVol = 100;
    }
    return image;
}

TEST(AudibleBoxTest, EachChannelAnswersASineAsTheChartDrawsIt)
{
    for (const Route& r : Routes) {
        SCOPED_TRACE(EqChannelName(r.Channel));
        const DspParamsImage image = Shaped(r);
        for (const double hz : {31.0, 120.0, 1000.0, 1450.0, 3300.0, 9000.0, 17000.0}) {
            AudibleBox box;
            box.Follow(image);
            const std::vector<float> x = Sine(hz, 2.0);
            const auto out = Play(box, r.FromMic ? x : std::vector<float>{}, r.FromMic ? std::vector<float>{} : x);
            const double due = ChartDb(image, r.Channel, hz) + 20 * std::log10(0.5);
            EXPECT_NEAR(SineDb(out[std::size_t(r.Line)], hz), due, 0.1) << hz << " Hz";
        }
    }
}

TEST(AudibleBoxTest, EachChannelAnswersASweepAsTheChartDrawsIt)
{
    measure::SweepPlan plan;
    plan.Seconds = 2;
    const std::vector<float> sweep = measure::MakeSweep(plan);
    for (const Route& r : Routes) {
        SCOPED_TRACE(EqChannelName(r.Channel));
        const DspParamsImage image = Shaped(r);
        AudibleBox box;
        box.Follow(image);
        std::vector<float> x = sweep;
        x.resize(x.size() + std::size_t(Rate)); // the tail
        const auto out = Play(box, r.FromMic ? x : std::vector<float>{}, r.FromMic ? std::vector<float>{} : x);
        const auto ir = measure::Gate(measure::Deconvolve(out[std::size_t(r.Line)], plan), Rate);
        const measure::Response response = measure::Magnitude(ir, Rate, plan.LoHz, plan.HiHz);
        double worst = 0;
        for (std::size_t i = 0; i < response.Hz.size(); ++i)
            worst = std::max(worst, std::abs(response.Db[i] - ChartDb(image, r.Channel, response.Hz[i])));
        EXPECT_LT(worst, 0.1) << "over " << response.Hz.size() << " points";
    }
}

// The delay of a line from the slope of its phase below 2 kHz, in samples at 44.1 kHz.
double DelayAt441(const std::vector<float>& ir)
{
    double sum = 0;
    int n = 0;
    for (double hz = 100; hz <= 2000; hz += 100) {
        const auto phase = [&](double f) {
            double re = 0, im = 0;
            for (std::size_t i = 0; i < ir.size(); ++i) {
                re += ir[i] * std::cos(2 * std::numbers::pi * f * double(i) / Rate);
                im -= ir[i] * std::sin(2 * std::numbers::pi * f * double(i) / Rate);
            }
            return std::atan2(im, re);
        };
        double d = phase(hz) - phase(hz + 1);
        d = std::remainder(d, 2 * std::numbers::pi);
        sum += d / (2 * std::numbers::pi * 1.0) * AudibleBox::DelayRate;
        ++n;
    }
    return sum / n;
}

TEST(AudibleBoxTest, EachLineIsLateByItsDelayAndAMutedLineIsSilent)
{
    const std::array<std::uint16_t, 6> delays[] = {
        {0, 1, 2, 441, 2205, 37}, {1000, 0, 147, 13, 500, 2204}, {5000, 2206, 0, 0, 0, 3}};
    for (const auto& set : delays) {
        DspParamsImage image = Quiet();
        for (auto& mix : image.OutMix)
            mix.MusicVol = 100;
        image.Delay = set;
        image.Mute = 0x14; // CENTER and SRS L
        AudibleBox box;
        box.Follow(image);
        std::vector<float> impulse(8192, 0.0f);
        impulse[0] = 1.0f;
        const auto out = Play(box, {}, impulse);
        for (int l = 0; l < AudibleBox::Lines; ++l) {
            SCOPED_TRACE(l);
            const auto& y = out[std::size_t(l)];
            if ((image.Mute >> l) & 1) {
                EXPECT_TRUE(std::all_of(y.begin(), y.end(), [](float v) { return v == 0.0f; }));
                continue;
            }
            // The box holds a line at 50 ms however much more it is told.
            const int due = std::min<int>(set[std::size_t(l)], AudibleBox::MaxDelay);
            EXPECT_NEAR(DelayAt441(y), due, 0.05);
            // The whole sound arrives: an all-pass loses nothing.
            double energy = 0;
            for (float v : y)
                energy += double(v) * v;
            EXPECT_NEAR(energy, 1.0, 1e-3);
            // Nothing comes before the line's delay.
            const std::size_t first = std::size_t(std::floor(AudibleBox::DelayFrames(due)));
            for (std::size_t i = 0; i + 1 < first; ++i)
                ASSERT_EQ(y[i], 0.0f) << i;
        }
    }
}

class AudibleBoxImageTest : public CoreFixture {};

TEST_F(AudibleBoxImageTest, RequestsToTheBoxChangeTheSoundAtTheNextBlock)
{
    // The box's own settings, changed by the requests the window sends.
    VirtualBox virtualBox;
    DspParams = Quiet();
    for (auto& mix : DspParams.OutMix)
        mix.MusicVol = 100;
    VirtualBox::Settings& s = virtualBox.Current;
    BuildSystemPayload(s.System.data());
    BuildEffectsPayload(s.Effects.data());
    for (int k = 0; k < BandTotal; ++k)
        EncodeBandRecord(DspParams.Band[std::size_t(k)], &s.Bands[BandRecordSize * std::size_t(k)]);
    AudibleBox box;
    box.Follow(virtualBox.Current);

    const std::vector<float> x = Sine(1000, 1.0);
    auto out = Play(box, {}, x);
    EXPECT_NEAR(SineDb(out[0], 1000), 20 * std::log10(0.5), 1e-3);

    // Mute MAIN L: 00 AA 01 02 1E 01 sum.
    const Bytes mute = Frame({0x1E, 0x01});
    ASSERT_FALSE(virtualBox.Handle(mute.data(), mute.size()).empty());
    box.Follow(virtualBox.Current);
    out = Play(box, {}, x);
    EXPECT_TRUE(std::all_of(out[0].begin(), out[0].end(), [](float v) { return v == 0.0f; }));
    EXPECT_NEAR(SineDb(out[1], 1000), 20 * std::log10(0.5), 1e-3);

    // The music volume to 80 (capped by a maximum of 60): 20 dB down.
    DspParams.MusicVol = 80;
    DspParams.MaxVol[1] = 60;
    BuildSystemPayload(s.System.data());
    box.Follow(virtualBox.Current);
    out = Play(box, {}, x);
    EXPECT_NEAR(SineDb(out[1], 1000), 20 * std::log10(0.5) - 20, 1e-3);
}

TEST(AudibleBoxTest, LinesFoldToStereo)
{
    DspParamsImage image = Quiet();
    image.OutMix[0].MusicVol = 100; // MAIN
    image.OutMix[1].MusicVol = 100; // CENTER
    image.Mute = 0x02;              // MAIN R
    AudibleBox box;
    box.Follow(image);
    std::vector<float> in(2 * 256, 0.0f);
    in[1] = 1.0f; // music, first frame
    std::vector<float> out(2 * 256, 1.0f);
    box.ProcessInterleaved(in.data(), 2, out.data(), 2, 256);
    EXPECT_FLOAT_EQ(out[0], 1.0f + 0.70710678f);
    EXPECT_FLOAT_EQ(out[1], 0.70710678f);
    EXPECT_EQ(out[2], 0.0f);
}

} // namespace
} // namespace ktv::test
