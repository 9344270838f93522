/*
 * Turns an impulse response into what the views plot. It finds the peak's time to a fraction of a
 * sample, and cuts a window around that peak scaled to the largest magnitude. It also computes
 * phase and group delay on a given frequency grid, either by a DFT at each grid frequency with
 * time counted from the peak, or from phases already in degrees. Both phase paths share the same
 * steps: unwrap, shift by whole turns near 1 kHz, then difference for group delay. Work is done in
 * radians and seconds; results come out in degrees and milliseconds.
 */
#include "measure/Views.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace ktv::measure {

namespace {
constexpr double kPi = std::numbers::pi;

// Whole turns off an unwrapped phase so that it lies within half a turn of
// zero at 1 kHz: the turns an unwrapping starts from are arbitrary, and a
// response with its delay taken off is near zero in the middle of the band.
void Anchor(std::vector<double>& phase, std::span<const double> hz)
{
    // `hz` must hold at least as many points as `phase`.
    if (phase.empty())
        return;
    std::size_t at = 0;
    for (std::size_t k = 1; k < phase.size(); ++k)
        if (std::abs(std::log(hz[k] / 1000)) < std::abs(std::log(hz[at] / 1000)))
            at = k;
    // For example, 13 rad at the point nearest 1 kHz rounds to 2 turns, so 4π comes off every
    // point and leaves about 0.43 rad there.
    const double turns = std::round(phase[at] / (2 * kPi));
    for (double& p : phase)
        p -= turns * 2 * kPi;
}
} // namespace

double ImpulsePeakSeconds(std::span<const double> ir, double rate)
{
    // The negated test also turns away a NaN rate.
    if (ir.empty() || !(rate > 0))
        return 0;
    // On equal magnitudes the earliest sample wins.
    std::size_t peak = 0;
    for (std::size_t i = 1; i < ir.size(); ++i)
        if (std::abs(ir[i]) > std::abs(ir[peak]))
            peak = i;
    double at = double(peak);
    // A parabola through the peak and its two neighbours. For a=0.5, b=1, c=0.7, curve is -0.8 and
    // the offset is 0.125 samples toward the larger neighbour. A flat top gives curve 0 and keeps
    // the whole sample.
    if (peak > 0 && peak + 1 < ir.size()) {
        const double a = std::abs(ir[peak - 1]), b = std::abs(ir[peak]), c = std::abs(ir[peak + 1]);
        const double curve = a - 2 * b + c;
        if (curve < 0)
            at += std::clamp(0.5 * (a - c) / curve, -0.5, 0.5);
    }
    return at / rate;
}

ImpulseView ViewImpulse(std::span<const double> ir, double rate, double beforeMs, double afterMs)
{
    ImpulseView v;
    if (ir.empty() || !(rate > 0))
        return v;
    const double peakS = ImpulsePeakSeconds(ir, rate);
    double top = 0;
    for (double x : ir)
        top = std::max(top, std::abs(x));
    // An all-zero response keeps its levels at 0 instead of dividing by zero.
    if (top == 0)
        top = 1;
    const auto first = std::size_t(std::max(0.0, std::floor((peakS - beforeMs / 1000) * rate)));
    // The +1 keeps the sample at the window's end, and the window is clipped to the response on
    // both sides.
    const auto last = std::min(ir.size(), std::size_t(std::ceil((peakS + afterMs / 1000) * rate)) + 1);
    for (std::size_t i = first; i < last; ++i) {
        // Times are counted from the interpolated peak, so the peak's own sample can be a fraction
        // of a sample off zero.
        v.Ms.push_back((double(i) / rate - peakS) * 1000);
        v.Level.push_back(ir[i] / top);
    }
    return v;
}

std::vector<double> UnwrapPhase(std::span<const double> wrapped)
{
    std::vector<double> out(wrapped.begin(), wrapped.end());
    for (std::size_t i = 1; i < out.size(); ++i) {
        const double step = out[i] - out[i - 1];
        // Each step from the already unwrapped neighbour is brought within half a turn. For
        // example, 3.0 then -3.0: the step -6 rounds to -1 turn, so the second point becomes about
        // 3.28.
        out[i] -= 2 * kPi * std::round(step / (2 * kPi));
    }
    return out;
}

std::vector<double> GroupDelay(std::span<const double> hz, std::span<const double> phase)
{
    const std::size_t n = std::min(hz.size(), phase.size());
    std::vector<double> out(n, 0.0);
    if (n < 2)
        return out;
    for (std::size_t i = 0; i < n; ++i) {
        // Central differences inside, one-sided at the two ends; fewer than two points leave all
        // zeros.
        const std::size_t a = i == 0 ? 0 : i - 1, b = i + 1 == n ? i : i + 1;
        out[i] = -(phase[b] - phase[a]) / (2 * kPi * (hz[b] - hz[a]));
    }
    return out;
}

PhaseView ViewPhase(std::span<const double> ir, double rate, std::span<const double> hz)
{
    PhaseView v;
    v.Hz.assign(hz.begin(), hz.end());
    if (ir.empty() || !(rate > 0))
        return v;
    const double peakS = ImpulsePeakSeconds(ir, rate);
    std::vector<double> phase(hz.size());
    for (std::size_t k = 0; k < hz.size(); ++k) {
        // The DFT at this very frequency, the sample times counted from the
        // peak: a rotation carried along the response, renewed now and then
        // so that rounding does not pile up.
        const double w = -2 * kPi * hz[k] / rate;
        const std::complex<double> step = std::polar(1.0, w);
        // Counting time from the peak takes the bulk delay off, so the phase does not spin through
        // many turns.
        std::complex<double> z = std::polar(1.0, -w * peakS * rate), sum = 0;
        for (std::size_t i = 0; i < ir.size(); ++i) {
            if (i % 4096 == 0)
                z = std::polar(1.0, w * (double(i) - peakS * rate));
            sum += ir[i] * z;
            z *= step;
        }
        phase[k] = std::arg(sum);
    }
    std::vector<double> unwrapped = UnwrapPhase(phase);
    Anchor(unwrapped, hz);
    // Anchoring moves every point by the same whole turns, so the group delay does not depend on
    // it.
    const std::vector<double> delay = GroupDelay(hz, unwrapped);
    for (std::size_t k = 0; k < hz.size(); ++k) {
        v.PhaseDeg.push_back(unwrapped[k] * 180 / kPi);
        v.GroupDelayMs.push_back(delay[k] * 1000);
    }
    return v;
}

PhaseView ViewPhaseFromDegrees(std::span<const double> hz, std::span<const double> degrees)
{
    PhaseView v;
    const std::size_t n = std::min(hz.size(), degrees.size());
    // Only as many points as both inputs share are kept.
    v.Hz.assign(hz.begin(), hz.begin() + std::ptrdiff_t(n));
    std::vector<double> radians(n);
    for (std::size_t i = 0; i < n; ++i)
        radians[i] = degrees[i] * kPi / 180;
    std::vector<double> unwrapped = UnwrapPhase(radians);
    Anchor(unwrapped, v.Hz);
    const std::vector<double> delay = GroupDelay(v.Hz, unwrapped);
    for (std::size_t i = 0; i < n; ++i) {
        v.PhaseDeg.push_back(unwrapped[i] * 180 / kPi);
        v.GroupDelayMs.push_back(delay[i] * 1000);
    }
    return v;
}

} // namespace ktv::measure
