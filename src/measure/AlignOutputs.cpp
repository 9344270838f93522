/*
 * Aligns the box's output lines by measuring each one alone, planning delays and sending them,
 * while keeping the box's earlier mutes and delays to put back. AlignOutputs checks the settings
 * and reads the held Mute and Delay from DspParams. It then runs MeasureLines, which solos each
 * line through SoloLine and takes a sweep through MeasureLine, plans with PlanAlignment and sends
 * the new delays. Last, it may measure again and restores the mutes. Every exchange with the box
 * goes through events.OnBox when that is set.
 */
#include "measure/AlignOutputs.h"

#include "params/Commands.h"
#include "params/Gloable.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace ktv::measure {

namespace {
constexpr std::uint8_t AllLines = 0x3F;

// One line alone: the box mutes the others (the bits above the six lines
// stay as the box held them). The box's delays stay as they are.
bool SoloLine(int line, std::uint8_t held)
{
    DspParams.Mute = std::uint8_t((held & ~AllLines) | (AllLines & ~(1u << line)));
    return SendMute();
}

// One take of line `line`; false with the reason when the card failed or
// no clean take came in s.Takes tries.
using Delays = std::array<std::uint16_t, OutputLineCount>;

bool MeasureLine(AudioDevice& dev, const AlignSettings& s, const AlignEvents& events, int line, int delay,
                 LineTake& out, std::string& why)
{
    auto sweep = MakeSweep(s.Sweep);
    // Leading silence goes before the sweep, and frames adds a tail after it, so the recording
    // holds the whole sweep plus that tail.
    sweep.insert(sweep.begin(), static_cast<std::size_t>(kLeadSeconds * s.Sweep.Rate), 0.0f);
    const std::size_t frames = sweep.size() + static_cast<std::size_t>(kTailSeconds * s.Sweep.Rate);
    // Recording reaches up to the loopback channel: channels 1..LoopbackChannel are taken, the
    // microphone at index 0 of each frame and the loopback at index LoopbackChannel-1.
    const int channels = s.LoopbackChannel > 0 ? s.LoopbackChannel : 1;
    for (int take = 1;; ++take) {
        std::vector<float> rec;
        std::optional<Dropout> dropout;
        if (!dev.PlayRecordChannels(s.OutName, s.InName, s.Sweep.Rate, sweep, frames, channels, rec, dropout, {},
                                    &why))
            return false;
        std::vector<float> mic(frames), loop;
        for (std::size_t i = 0; i < frames; ++i)
            mic[i] = rec[i * std::size_t(channels)];
        if (s.LoopbackChannel > 0) {
            loop.resize(frames);
            for (std::size_t i = 0; i < frames; ++i)
                loop[i] = rec[i * std::size_t(channels) + std::size_t(s.LoopbackChannel - 1)];
        }
        std::vector<double> ir;
        // A take the card reported as broken is not deconvolved; otherwise FindBreak can still
        // mark a break it finds in the recording and response.
        if (!dropout) {
            ir = Deconvolve(mic, s.Sweep);
            dropout = FindBreak(mic, ir, s.Sweep, 500);
        }
        if (!dropout) {
            out.Line = line;
            out.Ir = std::move(ir);
            out.Loopback = loop.empty() ? std::vector<double>{} : Deconvolve(loop, s.Sweep);
            out.HeldDelay = delay;
            return true;
        }
        // take starts at 1, so a Takes of 0 or less still gives exactly one try before failing.
        if (take >= s.Takes) {
            why = "No clean take of " + std::string(OutputLineName(line)) + " in " + std::to_string(s.Takes) +
                  (s.Takes == 1 ? " try" : " tries") + ": " + DropoutText(*dropout) + ".";
            return false;
        }
        if (events.Retake)
            events.Retake(DropoutText(*dropout) + ", measuring again (take " + std::to_string(take + 1) + " of " +
                          std::to_string(s.Takes) + ").");
    }
}

// Every line of s.Lines alone, in order.
AlignOutcome MeasureLines(AudioDevice& dev, const AlignSettings& s, const AlignEvents& events, std::uint8_t heldMute,
                          const Delays& delays, std::vector<LineTake>& takes, std::string& why)
{
    takes.clear();
    for (std::size_t k = 0; k < s.Lines.size(); ++k) {
        const int line = s.Lines[k];
        if (events.BeforeLine && !events.BeforeLine(int(k)))
            return AlignOutcome::Cancelled;
        const auto solo = [&] { return SoloLine(line, heldMute); };
        // The solo goes through OnBox when it is set, so the box is driven where its link lives.
        if (!(events.OnBox ? events.OnBox(solo) : solo())) {
            why = "The box did not take the mutes.";
            return AlignOutcome::Failed;
        }
        LineTake take;
        // HeldDelay comes from the delays passed in: the held ones before alignment, the aligned
        // ones on the second pass.
        if (!MeasureLine(dev, s, events, line, delays[std::size_t(line)], take, why))
            return AlignOutcome::Failed;
        takes.push_back(std::move(take));
    }
    return AlignOutcome::Done;
}
} // namespace

AlignResult AlignOutputs(AudioDevice& dev, const AlignSettings& s, const AlignEvents& events)
{
    AlignResult r;
    r.Rate = s.Sweep.Rate;
    if (s.Lines.empty()) {
        r.Why = "Pick at least one output line.";
        return r;
    }
    for (int line : s.Lines)
        if (line < 0 || line >= OutputLineCount) {
            r.Why = "There is no output line " + std::to_string(line + 1) + ".";
            return r;
        }
    // Channel 1 is the microphone, so the loopback must be 0 (none) or 2..32.
    if (s.LoopbackChannel == 1 || s.LoopbackChannel < 0 || s.LoopbackChannel > 32) {
        r.Why = "The loopback channel must be an input channel from 2 on.";
        return r;
    }
    if (!CheckSweepPlan(s.Sweep, &r.Why))
        return r;
    std::uint8_t heldMute = 0;
    Delays heldDelay{};
    (events.OnBox ? events.OnBox : [](const std::function<bool()>& f) { return f(); })([&] {
        heldMute = DspParams.Mute;
        heldDelay = DspParams.Delay;
        return true;
    });
    // Whatever happens, the box gets its own mutes back, and its own
    // delays unless new ones were worked out.
    const auto onBox = [&](const std::function<bool()>& exchange) {
        return events.OnBox ? events.OnBox(exchange) : exchange();
    };
    // Mutes always go back, delays only when asked. SendDelay sits before the && so it still runs
    // when SendMute failed.
    const auto restore = [&](bool delays) {
        return onBox([&] {
            DspParams.Mute = heldMute;
            bool ok = SendMute();
            if (delays) {
                DspParams.Delay = heldDelay;
                ok = SendDelay() && ok;
            }
            return ok;
        });
    };

    r.Outcome = MeasureLines(dev, s, events, heldMute, heldDelay, r.Before, r.Why);
    if (r.Outcome == AlignOutcome::Done && !PlanAlignment(r.Before, s.Sweep.Rate, r.Plan, &r.Why))
        r.Outcome = AlignOutcome::Failed;
    if (r.Outcome != AlignOutcome::Done) {
        restore(true);
        return r;
    }
    // Starts from the held delays so that lines not measured keep theirs; a line not heard already
    // has a NewDelay equal to its held delay.
    Delays aligned = heldDelay;
    for (const AlignedLine& l : r.Plan.Lines)
        aligned[std::size_t(l.Line)] = std::uint16_t(l.NewDelay);
    const bool sent = onBox([&] {
        DspParams.Delay = aligned;
        return SendDelay();
    });
    if (!sent) {
        r.Outcome = AlignOutcome::Failed;
        r.Why = "The box did not take the new delays.";
        restore(true);
        return r;
    }
    if (s.MeasureAfter) {
        std::string why;
        // Without BeforeLine the second pass cannot be cancelled part way.
        AlignEvents quiet;
        quiet.Retake = events.Retake;
        quiet.OnBox = events.OnBox;
        // A failure here leaves the delays set: the plot just lacks its "after".
        if (MeasureLines(dev, s, quiet, heldMute, aligned, r.After, why) != AlignOutcome::Done)
            r.After.clear();
    }
    // Only the mutes here, since the new delays stay; a failure turns the outcome to Failed even
    // though the new delays are on the box.
    if (!restore(false)) {
        r.Outcome = AlignOutcome::Failed;
        r.Why = "The box did not take its mutes back.";
    }
    return r;
}

std::vector<std::string> DescribePlan(const AlignPlan& plan)
{
    std::vector<std::string> lines;
    char text[160];
    for (const AlignedLine& l : plan.Lines) {
        if (!l.Heard.Found) {
            // Box samples to ms at 44.1 per ms, so 100 samples prints 2.3 ms; %-7s pads names to
            // seven characters so the columns line up.
            std::snprintf(text, sizeof text, "%-7s not heard: its delay stays %.1f ms", OutputLineName(l.Line),
                          l.HeldDelay / 44.1);
        } else {
            std::snprintf(text, sizeof text, "%-7s arrives %8.3f ms  delay %.1f -> %.1f ms (%d samples)%s%s",
                          OutputLineName(l.Line), l.ArrivalMs, l.HeldDelay / 44.1, l.NewDelay / 44.1, l.NewDelay,
                          l.Heard.Inverted ? "  polarity inverted" : "",
                          l.Beyond ? "  needs more than the box's 50 ms" : "");
        }
        lines.push_back(text);
    }
    return lines;
}

} // namespace ktv::measure
