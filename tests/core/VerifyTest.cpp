// The loop after a fit: a room measured again judged against the fit's
// prediction, and the fit made on all measuring positions but one and
// checked on the one left out.

#include "fit/Verify.h"

#include "dsp/Filter.h"
#include "dsp/Math.h"
#include "dsp/StepTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace ktv {
namespace {

constexpr std::uint8_t BellOn = FlagBandOn | FlagChannelEqOn | std::uint8_t(FilterType::Bell);

PeqBand Bell(float fc, float q, float gain)
{
    PeqBand b;
    b.Flags = BellOn;
    b.Fc = fc;
    b.Q = q;
    b.Gain = gain;
    return b;
}

std::vector<PeqBand> DefaultChannel(int count)
{
    std::vector<PeqBand> bands(std::size_t(count), PeqBand{});
    for (int i = 0; i < count; ++i)
        SetDefaultBand(bands[std::size_t(i)], i);
    return bands;
}

// A room of resonances on a 1/48-octave grid from 20 Hz to 20 kHz, with
// `noiseDb` of Gaussian noise (fixed seed).
MeasuredCurve Room(const std::vector<PeqBand>& resonances, double noiseDb = 0.0, unsigned seed = 3)
{
    std::mt19937 gen(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    MeasuredCurve c;
    for (double hz = 20.0; hz <= 20000.0; hz *= std::exp2(1.0 / 48.0)) {
        double db = 0.0;
        for (PeqBand b : resonances) {
            DesignBand(b);
            db += MagnitudeDb(b.Coef, float(hz));
        }
        c.Hz.push_back(hz);
        c.Db.push_back(db + noiseDb * noise(gen));
    }
    return c;
}

// The room as it sounds with the channel's bands in place, plus an offset.
MeasuredCurve Through(const MeasuredCurve& room, const std::vector<PeqBand>& bands, double offsetDb = 0.0)
{
    MeasuredCurve c = room;
    for (std::size_t i = 0; i < c.Hz.size(); ++i) {
        for (PeqBand b : bands) {
            DesignBand(b);
            c.Db[i] += MagnitudeDb(b.Coef, float(c.Hz[i]));
        }
        c.Db[i] += offsetDb;
    }
    return c;
}

class VerifyTest : public ::testing::Test {
protected:
    void SetUp() override { BuildStepTables(); }
};

// The prediction is the fit's own, and what was measured after is judged
// against it: the room as predicted, the same room louder, and a box that
// never took the bands.
TEST_F(VerifyTest, TheVerifiedRoomIsJudgedAgainstTheFitsPrediction)
{
    const MeasuredCurve room = Room({Bell(80, 3, 8), Bell(400, 2, -5), Bell(2500, 4, 6)});
    const std::vector<PeqBand> flat = DefaultChannel(7);
    FitResult fit;
    ASSERT_TRUE(FitChannel(room.Hz, room.Db, {}, {}, flat, fit));
    ASSERT_LT(fit.After.RmsDb, fit.Before.RmsDb / 3);

    const struct {
        const char* name;
        MeasuredCurve after;
        double fromPredictionRms, level; // what the verification must find
        bool likePrediction;
    } cases[] = {
        {"as predicted", Through(room, fit.Bands), 0.0, 0.0, true},
        {"6 dB louder (a volume turned up)", Through(room, fit.Bands, 6.0), 0.0, 6.0, true},
        {"the bands never reached the box", room, -1.0, 0.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VerifyFigures v;
        std::string why;
        ASSERT_TRUE(VerifyFit(room, fit.Bands, c.after, {}, 40, 16000, v, &why)) << why;
        EXPECT_EQ(v.Hz, fit.Hz);
        // The fit's "before" adds the channel's bands as they were (the
        // defaults: nearly flat); verify's is the measurement as it was.
        EXPECT_NEAR(v.Before.RmsDb, fit.Before.RmsDb, 0.01);
        EXPECT_NEAR(v.Predicted.RmsDb, fit.After.RmsDb, 1e-6);
        EXPECT_NEAR(v.Predicted.LargestDb, fit.After.LargestDb, 1e-6);
        for (std::size_t i = 0; i < v.Hz.size(); ++i)
            ASSERT_NEAR(v.PredictedDb[i], fit.PredictedDb[i], 1e-6) << v.Hz[i] << " Hz";
        // The measurements' points lie between the grid's: within what
        // interpolating between them moves.
        if (c.likePrediction) {
            EXPECT_NEAR(v.LevelFromPredictionDb, c.level, 0.005);
            EXPECT_NEAR(v.Verified.RmsDb, v.Predicted.RmsDb, 0.005);
            EXPECT_NEAR(v.FromPrediction.RmsDb, c.fromPredictionRms, 0.005);
        } else {
            // Without the fit's cuts the level stands higher by what they take.
            EXPECT_NEAR(v.LevelFromPredictionDb, -fit.LevelChangeDb, 0.05);
            EXPECT_NEAR(v.Verified.RmsDb, v.Before.RmsDb, 1e-9);
            EXPECT_GT(v.FromPrediction.RmsDb, 1.0);
        }
        // The target stands at the prediction's mean level.
        double predicted = 0, target = 0;
        for (std::size_t i = 0; i < v.Hz.size(); ++i) {
            predicted += v.PredictedDb[i];
            target += v.TargetDb[i];
        }
        EXPECT_NEAR(predicted, target, 1e-6 * double(v.Hz.size()));
    }
}

// Only the range both measurements cover is judged; bad input is refused.
TEST_F(VerifyTest, RangeAndRefusals)
{
    const MeasuredCurve room = Room({Bell(300, 2, 6)});
    MeasuredCurve narrow;
    for (std::size_t i = 0; i < room.Hz.size(); ++i)
        if (room.Hz[i] >= 100 && room.Hz[i] <= 5000) {
            narrow.Hz.push_back(room.Hz[i]);
            narrow.Db.push_back(room.Db[i]);
        }
    VerifyFigures v;
    ASSERT_TRUE(VerifyFit(room, DefaultChannel(7), narrow, {}, 40, 16000, v));
    EXPECT_NEAR(v.LowHz, narrow.Hz.front(), 1e-9);
    EXPECT_NEAR(v.HighHz, narrow.Hz.back(), 1e-9);

    MeasuredCurve unordered = room;
    std::swap(unordered.Hz[3], unordered.Hz[4]);
    MeasuredCurve high{{8000, 16000, 20000}, {0, 0, 0}};
    MeasuredCurve nan = room;
    nan.Db[10] = std::nan("");
    const struct {
        const char* name;
        MeasuredCurve after;
    } bad[] = {{"frequencies out of order", unordered},
               {"less than an octave shared", MeasuredCurve{{10, 30}, {0, 0}}},
               {"a level that is no number", nan},
               {"one point", MeasuredCurve{{100}, {0}}}};
    for (const auto& b : bad) {
        std::string why;
        EXPECT_FALSE(VerifyFit(room, DefaultChannel(7), b.after, {}, 40, 16000, v, &why)) << b.name;
        EXPECT_FALSE(why.empty()) << b.name;
    }
    std::string why;
    EXPECT_FALSE(VerifyFit(room, DefaultChannel(7), high, {}, 40, 8100, v, &why));
}

TEST_F(VerifyTest, PositionsArePowerAveragedOverTheRangeTheyShare)
{
    MeasuredCurve a{{100, 200, 400, 800}, {0, 0, 0, 0}};
    MeasuredCurve b{{150, 300, 600, 1200}, {10, 10, 10, 10}};
    MeasuredCurve avg;
    ASSERT_TRUE(PowerAverageCurves(std::vector{a, b}, avg));
    EXPECT_EQ(avg.Hz, (std::vector<double>{200, 400, 800}));
    for (double db : avg.Db)
        EXPECT_NEAR(db, 10 * std::log10((1 + 10) / 2.0), 1e-12);
    // Interpolated in log frequency: halfway in octaves between 0 and 6 dB is 3 dB.
    MeasuredCurve c{{100, 400}, {0, 6}};
    ASSERT_TRUE(PowerAverageCurves(std::vector{MeasuredCurve{{200, 300}, {3, 3}}, c}, avg));
    EXPECT_NEAR(avg.Db[0], 3.0, 1e-12);
    std::string why;
    EXPECT_FALSE(PowerAverageCurves(std::vector{a, MeasuredCurve{{1000, 2000}, {0, 0}}}, avg, &why));
    EXPECT_FALSE(why.empty());
    EXPECT_FALSE(PowerAverageCurves({}, avg, &why));
}

// Three positions share a bass resonance; two of them also have a peak at
// 2.5 kHz that the third has not. Fitted on those two and checked on the
// third, the cut at 2.5 kHz makes the third worse and is named; the bass
// band helps it and is not. Put back, the named band leaves the third
// position better than with it. Alike positions name no band.
TEST_F(VerifyTest, LeavingAPositionOutNamesTheBandsThatMakeItWorse)
{
    const PeqBand bass = Bell(80, 3, 8), peak = Bell(2500, 3, 7);
    const std::vector<MeasuredCurve> positions = {Room({bass, peak}, 0.2, 1), Room({bass, peak}, 0.2, 2),
                                                  Room({bass}, 0.2, 3)};
    const std::vector<PeqBand> flat = DefaultChannel(7);
    FitOptions options;
    options.UseBands = 0x3; // two bands: one for each deviation
    HoldOutFigures h;
    std::string why;
    ASSERT_TRUE(FitHoldingOneOut(positions, 2, {}, options, flat, h, &why)) << why;
    EXPECT_EQ(h.HeldOut, 2u);
    ASSERT_EQ(h.Worse.size(), 1u);
    const PeqBand& named = h.Fit.Bands[std::size_t(h.Worse[0].Band)];
    EXPECT_NEAR(std::log2(named.Fc / 2500.0), 0.0, 0.25) << named.Fc;
    EXPECT_LT(named.Gain, -3.0f);
    EXPECT_GT(h.Worse[0].WithDb - h.Worse[0].WithoutDb, 0.5);
    EXPECT_NEAR(h.Worse[0].WithDb, h.HeldOutAfter.RmsDb, 1e-12);

    const std::vector<PeqBand> kept = PutBack(h.Fit.Bands, flat, h.Worse);
    EXPECT_EQ(kept[std::size_t(h.Worse[0].Band)].Gain, flat[std::size_t(h.Worse[0].Band)].Gain);
    VerifyFigures v;
    ASSERT_TRUE(VerifyFit(positions[2], kept, positions[2], {}, h.Fit.LowHz, h.Fit.HighHz, v));
    EXPECT_NEAR(v.Predicted.RmsDb, h.Worse[0].WithoutDb, 1e-6);
    EXPECT_LT(v.Predicted.RmsDb, h.HeldOutBefore.RmsDb);

    // Positions alike but for their noise: the fit helps the one left out.
    const std::vector<MeasuredCurve> alike = {Room({bass, peak}, 0.2, 4), Room({bass, peak}, 0.2, 5),
                                              Room({bass, peak}, 0.2, 6)};
    for (std::size_t out = 0; out < alike.size(); ++out) {
        ASSERT_TRUE(FitHoldingOneOut(alike, out, {}, options, flat, h, &why)) << why;
        EXPECT_TRUE(h.Worse.empty()) << "left out " << out;
        EXPECT_LT(h.HeldOutAfter.RmsDb, h.HeldOutBefore.RmsDb / 3);
    }

    EXPECT_FALSE(FitHoldingOneOut(std::vector{alike[0]}, 0, {}, options, flat, h, &why));
    EXPECT_FALSE(why.empty());
    EXPECT_FALSE(FitHoldingOneOut(alike, 3, {}, options, flat, h, &why));
}

} // namespace
} // namespace ktv
