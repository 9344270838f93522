// align: the box's output lines aligned in time by a sweep on each.

#include "../Command.h"

#ifndef KTV_CLI_NO_SOUND
#include "measure/AlignOutputs.h"
#include "measure/portaudio/PortAudioDevice.h"
#include "params/Commands.h"
#endif

#include <cmath>
#include <sstream>

namespace ktv::cli {

// Without sound support, Run is NoSoundCard, and the options are still listed.
extern const Command AlignCommand{
    .Name = "align",
    .Summaries = {"set the output lines' delays so that all arrive together"},
    .MoreOptions = true,
    .Options = {
        {nullptr, "--lines", "LIST", Synopsis | Brief | Optional},
        {nullptr, "--out", "DEVICE", Synopsis | Optional},
        {nullptr, "--in", "DEVICE", Synopsis | Optional},
        {nullptr, "--loopback", "N", Synopsis | Optional | Break},
        {nullptr, "--level", "DBFS", Synopsis | Optional},
        {nullptr, "--length", "SECONDS", Synopsis | Optional},
        {nullptr, "--takes", "N", Synopsis | Optional | Break},
        {nullptr, "--dry-run", nullptr, Synopsis | Optional},
    },
    .MostWords = 0,
    .Description = R"(Measures each output line of the box alone, the others muted through the
box, by a sweep from the sound card's output into the box, and finds when
its sound reaches the microphone. Then sets each line's delay so that all
arrive with the latest, gives the box back its own mutes, and prints one
line per output line: its arrival, its delay before and after, and
whether its polarity is inverted, it was not heard (its delay stays), or
it needs more than the box's 50 ms (it gets 50 ms). --lines takes the
lines to align, by name or number, comma-separated (default: all six:
MAIN-L,MAIN-R,CENTER,SUB,SRS-L,SRS-R). Arrivals are timed against input
channel --loopback N when the card loops its output back there, else
against the first line measured (then the card's latency must not change
between takes). --dry-run measures and prints but gives the box back its
delays. The box's state is kept in its journal before anything changes;
a failure gives the box back its mutes and delays. --level, --length
and --takes are those of 'measure'.
)",
#ifdef KTV_CLI_NO_SOUND
    .Run = NoSoundCard,
#else
    .Run = [](Context& cx, const Arguments& a) {
        measure::AlignSettings s;
        s.OutName = a.Value("--out");
        s.InName = a.Value("--in");
        // An option that is not given leaves its default and passes. A given option that does not
        // parse returns false.
        const auto number = [&](const char* option, double& into) {
            if (!a.Given(option))
                return true;
            const auto v = ParseNumber(a.Value(option));
            if (!v)
                return false;
            into = *v;
            return true;
        };
        // Three takes by default; a loopback of 0 means none.
        double takes = 3, loopback = 0;
        if (!number("--level", s.Sweep.LevelDbfs) || !number("--length", s.Sweep.Seconds) ||
            !number("--takes", takes) || !number("--loopback", loopback))
            return Refuse(cx, a, "--level, --length, --takes and --loopback take numbers");
        // The number of takes must be whole and between 1 and 10. --loopback is checked only when
        // given, and must be a whole channel from 2 to 32.
        if (takes != std::floor(takes) || takes < 1 || takes > 10)
            return Refuse(cx, a, "--takes takes a whole number of takes, 1..10");
        if (a.Given("--loopback") && (loopback != std::floor(loopback) || loopback < 2 || loopback > 32))
            return Refuse(cx, a, "--loopback takes the input channel the output is looped back to, 2..32");
        s.Takes = int(takes);
        s.LoopbackChannel = int(loopback);
        std::string why;
        // The sweep plan is checked before the sound card or the box is opened.
        if (!measure::CheckSweepPlan(s.Sweep, &why))
            return Refuse(cx, a, why);
        if (a.Given("--lines")) {
            std::stringstream list(a.Value("--lines"));
            std::string item;
            // Each comma-separated item must name a line, and no line may be named twice. An empty
            // --lines value yields no items and is refused below.
            while (std::getline(list, item, ',')) {
                const auto line = measure::OutputLineByName(item);
                if (!line)
                    return Refuse(cx, a, "--lines takes MAIN-L, MAIN-R, CENTER, SUB, SRS-L, SRS-R or 1..6, not '" +
                                             item + "'");
                if (std::find(s.Lines.begin(), s.Lines.end(), *line) != s.Lines.end())
                    return Refuse(cx, a, "--lines names " + std::string(measure::OutputLineName(*line)) + " twice");
                s.Lines.push_back(*line);
            }
            if (s.Lines.empty())
                return Refuse(cx, a, "--lines names no line");
        } else {
            // With no --lines, all six line indexes 0 to 5 are aligned.
            s.Lines = {0, 1, 2, 3, 4, 5};
        }
        const bool dryRun = a.Flag("--dry-run");
        // The sound card is checked before the box is opened, so a missing card changes nothing.
        measure::PortAudioDevice audio;
        if (!audio.Ready(&why)) {
            cx.Say("ktvtune-cli: %s\n", why.c_str());
            return ExitFailed;
        }
        LoadDefaults();
        return WithBox(cx, [&] {
            if (!ReadAllFromDevice()) {
                Ui().ShowMessage("Read dsp fault!");
                return ExitFailed;
            }
            // The journal entry is written only when delays will really change.
            if (!dryRun)
                Journal(cx, "align");
            // A copy of the delays read from the box, sent back after a dry run.
            const auto held = DspParams.Delay;
            measure::AlignEvents events;
            events.BeforeLine = [&](int k) {
                cx.Say("Measuring %s...\n", measure::OutputLineName(s.Lines[std::size_t(k)]));
                return true;
            };
            events.Retake = [&](const std::string& reason) { cx.Say("%s\n", reason.c_str()); };
            // The second measurement is taken only when the new delays are kept.
            s.MeasureAfter = !dryRun;
            const measure::AlignResult r = measure::AlignOutputs(audio, s, events);
            if (r.Outcome != measure::AlignOutcome::Done) {
                cx.Say("ktvtune-cli: %s The box holds its own mutes and delays again.\n", r.Why.c_str());
                return ExitFailed;
            }
            for (const std::string& line : measure::DescribePlan(r.Plan))
                cx.Print("%s\n", line.c_str());
            cx.Print("timed against %s\n", r.Plan.Loopback ? "the loopback channel"
                                                            : (std::string("the first line measured, ") +
                                                               measure::OutputLineName(r.Plan.ReferenceLine))
                                                                  .c_str());
            if (!r.After.empty()) {
                measure::AlignPlan after;
                if (measure::PlanAlignment(r.After, r.Rate, after)) {
                    // lo and hi start at extremes so the first heard line sets both. HeldDelay is
                    // divided by 44.1 to give ms, so 441 becomes 10 ms. hi >= lo holds only if
                    // some line was heard.
                    double lo = 1e300, hi = -1e300;
                    for (const auto& l : after.Lines)
                        if (l.Heard.Found) {
                            const double at = l.ArrivalMs + l.HeldDelay / 44.1;
                            lo = std::min(lo, at);
                            hi = std::max(hi, at);
                        }
                    if (hi >= lo)
                        cx.Print("measured again: the lines arrive within %.3f ms of each other\n", hi - lo);
                }
            }
            // A dry run sends the saved delays back, so the box ends as it began.
            if (dryRun) {
                DspParams.Delay = held;
                if (!SendDelay()) {
                    cx.Say("ktvtune-cli: the box did not take its delays back\n");
                    return ExitFailed;
                }
            }
            return ExitOk;
        });
    },
#endif
};

} // namespace ktv::cli
