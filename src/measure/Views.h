#pragma once
// What a sweep's impulse response shows besides the magnitude: the impulse
// itself around its peak, the phase and the group delay. Standard library
// only.

#include <span>
#include <vector>

namespace ktv::measure {

// Where the impulse response peaks, in seconds from its first sample, to a
// fraction of a sample: a parabola through the largest |h| and its two
// neighbours. 0 for an empty response.
[[nodiscard]] double ImpulsePeakSeconds(std::span<const double> ir, double rate);

// The impulse around its peak for a plot: time in ms from the peak, the
// response scaled so that its largest magnitude is 1 (the sign kept, so an
// inverted polarity shows).
struct ImpulseView {
    std::vector<double> Ms, Level;
};
[[nodiscard]] ImpulseView ViewImpulse(std::span<const double> ir, double rate, double beforeMs = 5,
                                      double afterMs = 50);

// Phase in radians brought onto one continuous line: each value moved by
// whole turns to within half a turn of the one before.
[[nodiscard]] std::vector<double> UnwrapPhase(std::span<const double> wrapped);

// The group delay -dphi/domega in seconds at each point, from an unwrapped
// phase (radians) over frequencies in Hz: central differences, one-sided at
// the ends.
[[nodiscard]] std::vector<double> GroupDelay(std::span<const double> hz, std::span<const double> phase);

// The phase and group delay of an impulse response at given frequencies,
// the delay up to its peak taken off (a plain delay shows as 0 degrees and
// 0 ms): the phase unwrapped in degrees (whole turns taken off to bring it
// within half a turn of zero at 1 kHz), the group delay in ms relative to
// the peak.
struct PhaseView {
    std::vector<double> Hz, PhaseDeg, GroupDelayMs;
};
[[nodiscard]] PhaseView ViewPhase(std::span<const double> ir, double rate, std::span<const double> hz);

// The same from a phase that a measurement file gave (degrees, wrapped or
// not), for a measurement without its impulse response.
[[nodiscard]] PhaseView ViewPhaseFromDegrees(std::span<const double> hz, std::span<const double> degrees);

} // namespace ktv::measure
