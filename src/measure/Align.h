#pragma once
// Aligning the box's output lines in time: where each line's sound arrives in
// its impulse response, and the line delays that make every line arrive with
// the latest. Pure functions; driving the box and the sound card is
// AlignOutputs' business.

#include <optional>
#include <string>
#include <vector>

namespace ktv::measure {

// The box counts line delays in samples at 44.1 kHz, up to 50 ms.
inline constexpr double BoxDelayRate = 44100.0;
inline constexpr int BoxMaxDelay = 2205;

struct Arrival {
    bool Found = false;    // a clear peak stands above the noise
    double At = 0;         // samples into the response, to a fraction
    bool Inverted = false; // the peak is negative
    double AboveNoiseDb = 0;
};

// The arrival in an impulse response: its largest peak, placed to a fraction
// of a sample by a parabola through it and its neighbours. Only the first
// half is searched: the sweep's distortion lands at the end.
[[nodiscard]] Arrival FindArrival(const std::vector<double>& ir);

// One line measured alone: its impulse response, that of the loopback
// channel in the same take if the card has one, and the delay the box held
// for the line while it was measured.
struct LineTake {
    int Line = 0;
    std::vector<double> Ir;
    std::vector<double> Loopback; // empty: no loopback channel
    int HeldDelay = 0;
};

struct AlignedLine {
    int Line = 0;
    Arrival Heard;
    double ArrivalMs = 0;  // after the reference, with the box's delay for the line taken out
    int HeldDelay = 0;     // box samples
    int NewDelay = 0;      // box samples; the held delay for a line not found
    bool Beyond = false;   // it would need more than the box's 50 ms: set to 50 ms
};

struct AlignPlan {
    std::vector<AlignedLine> Lines;
    bool Loopback = false; // timed against the loopback channel, else against ReferenceLine
    int ReferenceLine = -1;
};

// The delays that make every line found arrive with the latest one. False
// with the reason when no line was heard at all.
[[nodiscard]] bool PlanAlignment(const std::vector<LineTake>& takes, double rate, AlignPlan& plan,
                                 std::string* why = nullptr);

// The output lines as the box and its users name them: "MAIN L", ... "SRS R".
[[nodiscard]] const char* OutputLineName(int line);
// A line by its name (any case, "MAIN-L" or "main_l" too) or number 1..6.
[[nodiscard]] std::optional<int> OutputLineByName(std::string text);

} // namespace ktv::measure
