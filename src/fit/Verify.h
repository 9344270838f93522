#pragma once
// The loop after a fit: the room measured again with the fitted bands in
// place, judged beside the measurement the fit started from and the fit's
// own prediction; and, with several measuring positions, the fit made on
// all but one of them and checked on the one left out, naming any band that
// makes that position worse.

#include "fit/Fit.h"

#include <span>
#include <string>
#include <vector>

namespace ktv {

// A measured magnitude response: frequencies rising, levels in dB.
struct MeasuredCurve {
    std::vector<double> Hz, Db;
};

struct VerifyFigures {
    double LowHz = 0.0, HighHz = 0.0; // the range judged
    // On the fit's grid (FitPointsPerOctave, log-spaced over the range):
    std::vector<double> Hz;
    std::vector<double> BeforeDb;    // the measurement the fit started from
    std::vector<double> PredictedDb; // it with the channel's bands as applied
    std::vector<double> VerifiedDb;  // the room measured again with them
    std::vector<double> TargetDb;    // the target at the prediction's mean level
    // Each against the target, around its own mean level, as the fit judges.
    FitError Before, Predicted, Verified;
    // The verified measurement against the prediction: its spread around the
    // mean difference, and that mean difference (a level the prediction did
    // not know of, such as a volume changed between the two measurements).
    FitError FromPrediction;
    double LevelFromPredictionDb = 0.0;
};

// before: the room as measured for the fit (without the channel's EQ, as the
// fit takes it); bands: the channel's bands as they are now on the box;
// after: the room measured again with them. The range is held to what both
// measurements cover. False with a reason on bad input.
[[nodiscard]] bool VerifyFit(const MeasuredCurve& before, std::span<const PeqBand> bands, const MeasuredCurve& after,
                             const FitTarget& target, double lowHz, double highHz, VerifyFigures& out,
                             std::string* why = nullptr);

// Power average of responses (several measuring positions), on the first
// one's frequencies; the others are interpolated in log frequency where their
// frequencies differ, over the range all of them cover.
[[nodiscard]] bool PowerAverageCurves(std::span<const MeasuredCurve> in, MeasuredCurve& out, std::string* why = nullptr);

// What a fitted band does to the position left out: its error (RMS around
// the mean) with every fitted band, and with this one put back as it was.
struct BandOnHeldOut {
    int Band = 0; // index in the channel's bands, from 0
    double WithDb = 0.0, WithoutDb = 0.0;
};

struct HoldOutFigures {
    std::size_t HeldOut = 0;             // which position was left out, from 0
    FitResult Fit;                       // made on the power average of the others
    FitError HeldOutBefore, HeldOutAfter; // the position left out with the bands before and after the fit
    std::vector<BandOnHeldOut> Worse;    // the fitted bands it is better without, most harmful first
};

// A band whose removal lowers the left-out position's error by less than
// this is no worse for it: the measurement's own noise moves the error by
// about that much.
inline constexpr double HoldOutWorseDb = 0.02;

// Fits the power average of every position but `heldOut`, then judges the
// fit on that one. Needs two positions or more.
[[nodiscard]] bool FitHoldingOneOut(std::span<const MeasuredCurve> positions, std::size_t heldOut,
                                    const FitTarget& target, const FitOptions& options, std::span<const PeqBand> bands,
                                    HoldOutFigures& out, std::string* why = nullptr);

// The fitted bands with the named ones put back as they were before the
// fit (`before`: the channel's bands the fit started from).
[[nodiscard]] std::vector<PeqBand> PutBack(std::span<const PeqBand> fitted, std::span<const PeqBand> before,
                                           std::span<const BandOnHeldOut> bands);

} // namespace ktv
