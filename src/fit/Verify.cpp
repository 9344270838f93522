/*
 * Checks a fit against measurements it did not see. VerifyFit puts a room measured before, the
 * channel's bands and the room measured again onto the fit's grid, then scores the target error
 * before, as predicted and as verified, plus how far the verified response strays from the
 * prediction. PowerAverageCurves merges measuring positions by averaging power. FitHoldingOneOut
 * fits the average of all positions but one, then judges each fitted band on the position left
 * out, using PutBack to restore a band's earlier setting. All go through the fit's own grid,
 * resampling and error helpers, so the figures match FitChannel's.
 */
#include "fit/Verify.h"

#include "dsp/Filter.h"
#include "dsp/Math.h"

#include <algorithm>
#include <cmath>

namespace ktv {

namespace {

// Returns false so callers can write return Fail(...); the reason is kept only when a string is
// given.
bool Fail(std::string* why, const char* text)
{
    if (why)
        *why = text;
    return false;
}

// The negated comparisons also reject NaN frequencies; frequencies must rise strictly, so equal
// neighbours fail too.
bool Usable(const MeasuredCurve& c)
{
    if (c.Hz.size() != c.Db.size() || c.Hz.size() < 2)
        return false;
    for (std::size_t i = 0; i < c.Hz.size(); ++i)
        if (!(c.Hz[i] > 0.0) || !std::isfinite(c.Db[i]) || (i > 0 && !(c.Hz[i] > c.Hz[i - 1])))
            return false;
    return true;
}

// The channel's EQ in dB at each point: every band as the box holds it,
// through the box's own design and response.
std::vector<double> ChannelDb(std::span<const PeqBand> bands, std::span<const double> hz)
{
    std::vector<double> sum(hz.size(), 0.0);
    // The band is a copy, so DesignBand fills its Coef without touching the caller's bands; the
    // bands' dB values add because cascaded magnitudes multiply.
    for (PeqBand band : bands) {
        DesignBand(band);
        for (std::size_t i = 0; i < hz.size(); ++i)
            sum[i] += MagnitudeDb(band.Coef, float(hz[i]));
    }
    return sum;
}

// Element-wise a + sign·b, with sign -1 giving a difference; b must be at least as long as a.
std::vector<double> Plus(std::span<const double> a, std::span<const double> b, double sign = 1.0)
{
    std::vector<double> out(a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        out[i] = a[i] + sign * b[i];
    return out;
}

// dB at `hz` by straight lines in log frequency, the end values beyond.
double At(const MeasuredCurve& c, double hz)
{
    if (hz <= c.Hz.front())
        return c.Db.front();
    if (hz >= c.Hz.back())
        return c.Db.back();
    // The point lies strictly inside, so hi is at least 1 and lo is valid; a point equal to a
    // sample lands with t = 0. Example: 0 dB at 100 Hz and 6 dB at 200 Hz give 3 dB at 141.4 Hz.
    const std::size_t hi = std::size_t(std::upper_bound(c.Hz.begin(), c.Hz.end(), hz) - c.Hz.begin());
    const std::size_t lo = hi - 1;
    const double t = std::log(hz / c.Hz[lo]) / std::log(c.Hz[hi] / c.Hz[lo]);
    return c.Db[lo] + t * (c.Db[hi] - c.Db[lo]);
}

} // namespace

bool VerifyFit(const MeasuredCurve& before, std::span<const PeqBand> bands, const MeasuredCurve& after,
               const FitTarget& target, double lowHz, double highHz, VerifyFigures& out, std::string* why)
{
    if (!Usable(before) || !Usable(after))
        return Fail(why, "each measurement needs at least two points with rising frequencies and numbers for levels");
    // The asked range is narrowed to what both measurements cover; e.g. 40..70 Hz is under an
    // octave and fails below, as does a NaN bound.
    const double lo = std::max({lowHz, before.Hz.front(), after.Hz.front()});
    const double hi = std::min({highHz, before.Hz.back(), after.Hz.back()});
    if (!(lo > 0.0 && hi >= 2.0 * lo))
        return Fail(why, "the two measurements share less than an octave of the range");
    out = {};
    out.LowHz = lo;
    out.HighHz = hi;
    out.Hz = FitGridHz(lo, hi);
    out.BeforeDb = OnFitGrid(lo, hi, before.Hz, before.Db);
    out.VerifiedDb = OnFitGrid(lo, hi, after.Hz, after.Db);
    // The prediction is the old room plus the summed response of the bands as the box holds them.
    out.PredictedDb = Plus(out.BeforeDb, ChannelDb(bands, out.Hz));
    const std::vector<double> goal = TargetOnGrid(target, out.Hz);
    double predictedLevel = 0.0;
    out.Before = ErrorAroundMean(Plus(out.BeforeDb, goal, -1.0));
    out.Predicted = ErrorAroundMean(Plus(out.PredictedDb, goal, -1.0), &predictedLevel);
    out.Verified = ErrorAroundMean(Plus(out.VerifiedDb, goal, -1.0));
    // Its mean is the plain level offset between the verified and predicted curves, which is kept
    // apart from the error, as with a volume change.
    out.FromPrediction = ErrorAroundMean(Plus(out.VerifiedDb, out.PredictedDb, -1.0), &out.LevelFromPredictionDb);
    out.TargetDb.resize(goal.size());
    // As in FitResult, the target is drawn at the predicted curve's mean level.
    for (std::size_t i = 0; i < goal.size(); ++i)
        out.TargetDb[i] = goal[i] + predictedLevel;
    return true;
}

bool PowerAverageCurves(std::span<const MeasuredCurve> in, MeasuredCurve& out, std::string* why)
{
    if (in.empty())
        return Fail(why, "there is no measurement to average");
    // These start wide open and narrow to the range every curve covers.
    double lo = 0.0, hi = 1e300;
    for (const MeasuredCurve& c : in) {
        if (!Usable(c))
            return Fail(why, "each measurement needs at least two points with rising frequencies and numbers for levels");
        lo = std::max(lo, c.Hz.front());
        hi = std::min(hi, c.Hz.back());
    }
    MeasuredCurve avg;
    // Only the first curve's frequencies are used; the others are interpolated there. Example: 0
    // and -10 dB give powers 1 and 0.1, a mean of 0.55 and about -2.6 dB, not -5 dB.
    for (double hz : in.front().Hz) {
        if (hz < lo || hz > hi)
            continue;
        double power = 0.0;
        for (const MeasuredCurve& c : in)
            power += std::pow(10.0, At(c, hz) / 10.0);
        avg.Hz.push_back(hz);
        avg.Db.push_back(10.0 * std::log10(power / double(in.size())));
    }
    if (avg.Hz.size() < 2)
        return Fail(why, "the measurements share no range to average over");
    out = std::move(avg);
    return true;
}

bool FitHoldingOneOut(std::span<const MeasuredCurve> positions, std::size_t heldOut, const FitTarget& target,
                      const FitOptions& options, std::span<const PeqBand> bands, HoldOutFigures& out, std::string* why)
{
    if (positions.size() < 2)
        return Fail(why, "leaving a position out needs at least two positions");
    if (heldOut >= positions.size())
        return Fail(why, "the position to leave out is not among the measurements");
    std::vector<MeasuredCurve> others;
    for (std::size_t p = 0; p < positions.size(); ++p)
        if (p != heldOut)
            others.push_back(positions[p]);
    MeasuredCurve average;
    if (!PowerAverageCurves(others, average, why))
        return false;
    const MeasuredCurve& held = positions[heldOut];
    // The held position never reached PowerAverageCurves, so it is checked here.
    if (!Usable(held))
        return Fail(why, "each measurement needs at least two points with rising frequencies and numbers for levels");
    HoldOutFigures figures;
    figures.HeldOut = heldOut;
    if (!FitChannel(average.Hz, average.Db, target, options, bands, figures.Fit, why))
        return false;
    const FitResult& fit = figures.Fit;
    const std::vector<double> grid = fit.Hz;
    // The held room minus the target; adding a band set's response gives the residual being
    // scored.
    const std::vector<double> room =
        Plus(OnFitGrid(fit.LowHz, fit.HighHz, held.Hz, held.Db), TargetOnGrid(target, grid), -1.0);
    const auto error = [&](std::span<const PeqBand> with) { return ErrorAroundMean(Plus(room, ChannelDb(with, grid))); };
    figures.HeldOutBefore = error(bands);
    figures.HeldOutAfter = error(fit.Bands);
    // Each fitted band is put back alone. If that lowers the held-out RMS by more than
    // HoldOutWorseDb, the band is listed as worse there; PutBack reads only the Band field of the
    // one entry.
    for (std::size_t k = 0; k < fit.Bands.size(); ++k) {
        if (!fit.Fitted[k])
            continue;
        const BandOnHeldOut one{int(k), figures.HeldOutAfter.RmsDb, 0.0};
        std::vector<PeqBand> without = PutBack(fit.Bands, bands, std::span(&one, 1));
        const double withoutDb = error(without).RmsDb;
        if (figures.HeldOutAfter.RmsDb - withoutDb > HoldOutWorseDb)
            figures.Worse.push_back({int(k), figures.HeldOutAfter.RmsDb, withoutDb});
    }
    // Largest harm first; stable, so ties keep the order of the bands.
    std::stable_sort(figures.Worse.begin(), figures.Worse.end(), [](const BandOnHeldOut& a, const BandOnHeldOut& b) {
        return a.WithDb - a.WithoutDb > b.WithDb - b.WithoutDb;
    });
    out = std::move(figures);
    return true;
}

std::vector<PeqBand> PutBack(std::span<const PeqBand> fitted, std::span<const PeqBand> before,
                             std::span<const BandOnHeldOut> named)
{
    // Named bands take their earlier values and are redesigned so Coef matches them; indices
    // outside either list are skipped.
    std::vector<PeqBand> out(fitted.begin(), fitted.end());
    for (const BandOnHeldOut& b : named) {
        const auto k = std::size_t(b.Band);
        if (k >= out.size() || k >= before.size())
            continue;
        out[k] = before[k];
        DesignBand(out[k]);
    }
    return out;
}

} // namespace ktv
