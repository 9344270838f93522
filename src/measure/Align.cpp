/*
 * Finds where a line's sound arrives in an impulse response and turns several lines' arrivals into
 * box delays. FindArrival judges the largest peak against the RMS of the rest of the response,
 * while PlanAlignment times every heard line against a common zero and levels all of them with the
 * latest.
 */
#include "measure/Align.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

namespace ktv::measure {

namespace {
// A peak this far above the rest of the response (its RMS away from the
// peak) is a line heard; a line that is not connected leaves noise, whose
// largest peak stands some 15 dB above its RMS.
constexpr double HeardAboveNoiseDb = 25;

// Indexed by line number 0..5; OutputLineName and OutputLineByName both read it, so its order is
// the line numbering.
constexpr std::array<const char*, 6> LineNames{"MAIN L", "MAIN R", "CENTER", "SUB", "SRS L", "SRS R"};
} // namespace

Arrival FindArrival(const std::vector<double>& ir)
{
    Arrival a;
    const std::size_t n = ir.size() / 2;
    if (n < 3)
        return a;
    std::size_t p = 0;
    for (std::size_t i = 1; i < n; ++i)
        if (std::abs(ir[i]) > std::abs(ir[p]))
            p = i;
    const double peak = std::abs(ir[p]);
    if (!(peak > 0))
        return a;
    // The rest: all but 5 ms either side of the peak (at 48 kHz).
    constexpr std::size_t Near = 240;
    double energy = 0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (i + Near < p || i > p + Near) {
            energy += ir[i] * ir[i];
            ++count;
        }
    const double typical = count ? std::sqrt(energy / double(count)) : 0;
    // With no energy away from the peak the ratio has no finite value; 400 dB is used so such a
    // response counts as heard.
    a.AboveNoiseDb = typical > 0 ? 20 * std::log10(peak / typical) : 400;
    a.Found = a.AboveNoiseDb >= HeardAboveNoiseDb;
    a.Inverted = ir[p] < 0;
    a.At = double(p);
    if (p > 0 && p + 1 < n) {
        const double s = a.Inverted ? -1 : 1;
        const double y0 = s * ir[p - 1], y1 = s * ir[p], y2 = s * ir[p + 1];
        const double bend = y0 - 2 * y1 + y2;
        // Vertex of the parabola through the three samples, with the peak's sign made positive.
        // Neighbours 0.5 and 0.7 around 1 give a bend of -0.8 and a shift of +0.125 toward the
        // larger neighbour; the bend is negative only at a true maximum.
        if (bend < 0)
            a.At += 0.5 * (y0 - y2) / bend;
    }
    return a;
}

bool PlanAlignment(const std::vector<LineTake>& takes, double rate, AlignPlan& plan, std::string* why)
{
    plan = {};
    // Loopback timing only when every take has a loopback response; one take without it puts all
    // lines on the reference line's timing.
    plan.Loopback = !takes.empty() && std::all_of(takes.begin(), takes.end(),
                                                   [](const LineTake& t) { return !t.Loopback.empty(); });
    std::optional<double> reference; // without a loopback: the first line heard
    for (const LineTake& t : takes) {
        AlignedLine line;
        line.Line = t.Line;
        line.HeldDelay = t.HeldDelay;
        line.NewDelay = t.HeldDelay;
        line.Heard = FindArrival(t.Ir);
        if (line.Heard.Found) {
            double at = line.Heard.At;
            if (plan.Loopback) {
                const Arrival loop = FindArrival(t.Loopback);
                if (!loop.Found) {
                    if (why)
                        *why = std::string("The loopback channel is silent while ") + OutputLineName(t.Line) +
                               " plays; check its cable or choose no loopback.";
                    return false;
                }
                at -= loop.At;
            } else if (!reference) {
                reference = at;
                plan.ReferenceLine = t.Line;
            }
            if (!plan.Loopback)
                at -= *reference;
            // Arrival in ms less the delay the box held: 96 samples at 48 kHz is 2 ms, and 441
            // held samples (10 ms) taken out leaves -8 ms.
            line.ArrivalMs = 1000 * at / rate - 1000 * t.HeldDelay / BoxDelayRate;
        }
        plan.Lines.push_back(line);
    }
    double latest = -1e300;
    for (const AlignedLine& l : plan.Lines)
        if (l.Heard.Found)
            latest = std::max(latest, l.ArrivalMs);
    if (latest == -1e300) {
        if (why)
            *why = "No line was heard: check that the box's outputs reach the microphone.";
        return false;
    }
    for (AlignedLine& l : plan.Lines) {
        if (!l.Heard.Found)
            continue;
        // The delay that brings this line level with the latest: a latest of 3 ms and this line at
        // 1 ms give 2 ms, or lround(88.2) = 88 box samples. It is never negative because latest is
        // the maximum.
        const long wanted = std::lround((latest - l.ArrivalMs) * BoxDelayRate / 1000);
        l.Beyond = wanted > BoxMaxDelay;
        l.NewDelay = int(std::clamp<long>(wanted, 0, BoxMaxDelay));
    }
    return true;
}

const char* OutputLineName(int line) { return line >= 0 && line < 6 ? LineNames[std::size_t(line)] : "?"; }

std::optional<int> OutputLineByName(std::string text)
{
    for (char& c : text)
        c = (c == '-' || c == '_') ? ' ' : char(std::toupper(static_cast<unsigned char>(c)));
    if (text.size() == 1 && text[0] >= '1' && text[0] <= '6')
        return text[0] - '1';
    for (int i = 0; i < 6; ++i)
        if (text == LineNames[std::size_t(i)])
            return i;
    return std::nullopt;
}

} // namespace ktv::measure
