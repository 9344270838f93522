#pragma once
// Aligns the linked box's output lines: each line the user picked is
// measured alone (the others muted through the box) by a sweep, its arrival
// found, and the delays that make all arrive with the latest are set. The
// mutes the box held come back afterwards; on a cancel or a failure the
// delays it held do too. The caller keeps the journal and the undo step:
// this works on DspParams and sends Mute and Delay only.

#include "measure/Align.h"
#include "measure/Audio.h"
#include "measure/Measure.h"

#include <functional>
#include <string>
#include <vector>

namespace ktv::measure {

struct AlignSettings {
    SweepPlan Sweep;
    std::string OutName, InName;
    std::vector<int> Lines;  // output lines 0..5, in the order to measure
    int LoopbackChannel = 0; // input channel (2..) looped back from the output; 0: none
    int Takes = 3;
    bool MeasureAfter = true; // measure every line again once the delays are set
};

struct AlignEvents {
    // Before each line is measured (its index in Lines); false cancels.
    std::function<bool(int line)> BeforeLine;
    // A take that dropped out and is measured again, with the reason.
    std::function<void(const std::string& reason)> Retake;
    // Runs an exchange with the box where the box's link lives (the window
    // runs the measurement on a thread of its own); unset: right here.
    std::function<bool(const std::function<bool()>& exchange)> OnBox;
};

enum class AlignOutcome { Done, Cancelled, Failed };

struct AlignResult {
    AlignOutcome Outcome = AlignOutcome::Failed;
    std::string Why;           // for Failed
    AlignPlan Plan;            // for Done
    std::vector<LineTake> Before, After; // the responses as measured, for the plot
    double Rate = 48000;
};

// Runs the alignment on the linked box and `dev`. On Done the box holds the
// new delays and its own mutes; otherwise its own mutes and delays.
[[nodiscard]] AlignResult AlignOutputs(AudioDevice& dev, const AlignSettings& s, const AlignEvents& events = {});

// The figures of a plan, one line each: "MAIN L  arrives 1.234 ms  delay
// 0.0 -> 2.3 ms (100 samples)", with "polarity inverted", "not heard" and
// "needs more than 50 ms" where they apply.
[[nodiscard]] std::vector<std::string> DescribePlan(const AlignPlan& plan);

} // namespace ktv::measure
