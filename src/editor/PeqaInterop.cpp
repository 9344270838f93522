// The editor's side of other tools' files: imported bands and a measurement.

#include "editor/Peqa.h"
#include "interop/FilterImport.h"
#include "interop/Measurement.h"
#include "params/Commands.h"

#include <cmath>

namespace ktv {

namespace {

// The range whose mean becomes 0 dB on the chart.
constexpr double NormaliseLowHz = 200.0;
constexpr double NormaliseHighHz = 2000.0;

} // namespace

void TFormPEQA::ApplyImport(const ImportPlan& plan)
{
    // ApplyFilterImport writes the plan's bands into the image; the rows and chart are brought up
    // to date below.
    ApplyFilterImport(plan);
    // The bypass boxes follow the new flags without their own reactions:
    // the whole channel goes to the box as one run below.
    for (int r = 1; r <= BandCount && r <= ShownRows; ++r)
        rows_->ShowBypassed(r, (RowBand(r).Flags & FlagBandOn) == 0, true);
    RefreshBands();
    // The whole channel, BandCount bands from FirstBand, goes as one run rather than a request per
    // row.
    SendBandRun(FirstBand, BandCount);
}

// ---- measurement ----

namespace {

// The response on a log scale, shifted so that its mean over 200 Hz..2 kHz
// sits at 0 dB.
std::shared_ptr<MeasuredResponse> Normalised(const Measurement& m)
{
    // Db is shifted for the chart while LoadedHz and LoadedDb keep the file's values, which the
    // fit takes and ShiftDb relates back.
    auto stored = std::make_shared<MeasuredResponse>();
    stored->LogHz.reserve(m.Hz.size());
    for (double hz : m.Hz)
        stored->LogHz.push_back(std::log(hz));
    stored->Db = m.Db;
    stored->LoadedHz = m.Hz;
    stored->LoadedDb = m.Db;
    // Mean over 200 Hz..2 kHz on a 1/48-octave scale, whatever the file's
    // spacing; the whole file when it does not reach that range.
    double sum = 0;
    int count = 0;
    // Steps of 2^(1/48) from 200 Hz; 200 to 2000 Hz spans about 3.32 octaves, so about 160 points.
    // The 1.0001 margin keeps the last point when rounding lands it just above 2000.
    for (double hz = NormaliseLowHz; hz <= NormaliseHighHz * 1.0001; hz *= std::exp2(1.0 / 48.0)) {
        const double v = stored->At(std::log(hz));
        // A NaN from At is a point the curve does not cover and is left out of the mean.
        if (!std::isnan(v)) {
            sum += v;
            ++count;
        }
    }
    // No point inside the range: the mean is taken over every value in the file.
    if (count == 0)
        for (double v : stored->Db) {
            sum += v;
            ++count;
        }
    // An empty response leaves count 0 and no shift.
    const double mean = count ? sum / count : 0.0;
    for (double& v : stored->Db)
        v -= mean;
    // The mean is kept, so later curves can be shifted by the same amount: a mean of 75.3 dB moves
    // every value down 75.3.
    stored->ShiftDb = mean;
    stored->Impulse = m.Impulse;
    stored->ImpulseRate = m.ImpulseRate;
    // Phase is kept only with one value per frequency.
    if (m.Phase.size() == m.Hz.size())
        stored->LoadedPhase = m.Phase;
    // Each measuring position is stored as loaded, unshifted.
    for (const Measurement::Position& p : m.Positions) {
        stored->PositionHz.push_back(p.Hz);
        stored->PositionDb.push_back(p.Db);
    }
    return stored;
}

// A curve of the verification on the chart: shifted as the measurement is.
std::shared_ptr<MeasuredResponse> Shifted(const std::vector<double>& hz, const std::vector<double>& db, double shift)
{
    auto c = std::make_shared<MeasuredResponse>();
    // Pairs up to the shorter of the two lists; the loaded copies below keep both whole.
    for (std::size_t i = 0; i < hz.size() && i < db.size(); ++i) {
        c->LogHz.push_back(std::log(hz[i]));
        c->Db.push_back(db[i] - shift);
    }
    c->LoadedHz = hz;
    c->LoadedDb = db;
    c->ShiftDb = shift;
    return c;
}

QString Figures(const FitError& e)
{
    // Two decimals each, as "RMS 1.23 dB, largest 4.56 dB".
    return TFormPEQA::tr("RMS %1 dB, largest %2 dB").arg(e.RmsDb, 0, 'f', 2).arg(e.LargestDb, 0, 'f', 2);
}

} // namespace

void TFormPEQA::SetMeasurement(const Measurement& m)
{
    measurements_[std::size_t(Channel % EqChannelCount)] = Normalised(m);
    // A new measurement ends the channel's verification.
    verifications_[std::size_t(Channel % EqChannelCount)].reset();
    chart_->ShowMeasurement(ShownResponse());
    chart_->ShowVerified(nullptr);
}

std::vector<MeasuredCurve> TFormPEQA::ShownPositions() const
{
    std::vector<MeasuredCurve> out;
    // No measurement, or one made at a single position, gives an empty list.
    if (const auto& shown = ShownResponse())
        for (std::size_t p = 0; p < shown->PositionHz.size(); ++p)
            out.push_back({shown->PositionHz[p], shown->PositionDb[p]});
    return out;
}

void TFormPEQA::ShowVerification(const VerifyFigures& v, const Measurement& after)
{
    const auto& shown = ShownResponse();
    // Without a measurement there is no shift to match, so nothing is shown.
    if (!shown)
        return;
    auto overlay = std::make_shared<VerifiedOverlay>();
    // The new measurement is shifted by the first one's mean, not its own, so both curves share
    // one 0 dB.
    auto verified = Shifted(after.Hz, after.Db, shown->ShiftDb);
    verified->Impulse = after.Impulse;
    verified->ImpulseRate = after.ImpulseRate;
    if (after.Phase.size() == after.Hz.size())
        verified->LoadedPhase = after.Phase;
    overlay->Verified = verified;
    overlay->Target = Shifted(v.Hz, v.TargetDb, shown->ShiftDb);
    overlay->MeasurementName = tr("Before: %1").arg(Figures(v.Before));
    overlay->PredictionName = tr("Prediction: %1").arg(Figures(v.Predicted));
    overlay->VerifiedName =
        tr("Verified: %1 (%2 dB RMS from the prediction)").arg(Figures(v.Verified)).arg(v.FromPrediction.RmsDb, 0, 'f', 2);
    overlay->TargetName = tr("Target, %1 to %2 Hz").arg(v.LowHz, 0, 'f', 0).arg(v.HighHz, 0, 'f', 0);
    verifications_[std::size_t(Channel % EqChannelCount)] = overlay;
    chart_->ShowVerified(overlay);
}

// Normalised as a measurement, but only the chart holds it; measurements_ is left alone.
void TFormPEQA::ShowAnalyserTrace(const Measurement& frame) { chart_->ShowAnalyser(Normalised(frame)); }

void TFormPEQA::ClearAnalyserTrace() { chart_->ShowAnalyser(nullptr); }

void TFormPEQA::ClearMeasurement()
{
    measurements_[std::size_t(Channel % EqChannelCount)].reset();
    verifications_[std::size_t(Channel % EqChannelCount)].reset();
    chart_->ShowMeasurement(ShownResponse());
    chart_->ShowVerified(nullptr);
}

bool TFormPEQA::HasMeasurement() const { return ShownResponse() != nullptr; }

bool TFormPEQA::ShownMeasurement(std::vector<double>& hz, std::vector<double>& db) const
{
    const std::shared_ptr<const MeasuredResponse>& shown = ShownResponse();
    if (!shown)
        return false;
    // The loaded values, before the shift the chart shows.
    hz = shown->LoadedHz;
    db = shown->LoadedDb;
    return true;
}

} // namespace ktv
