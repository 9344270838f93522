// fit: a channel's bands fitted to a measured response, into a preset.

#include "Channel.h"

#include "common/ToolText.h"
#include "dsp/StepTables.h"
#include "fit/Fit.h"
#include "fit/Verify.h"
#include "interop/Measurement.h"
#include "params/Commands.h"

#include <algorithm>
#include <cmath>

namespace ktv::cli {

namespace {

// Which positions the fit was made on, how the one left out fares, and the
// bands that make it worse.
std::string HeldOutText(const std::vector<std::string>& files, const HoldOutFigures& h)
{
    // Lists every file except the held-out one, then the held-out file's errors before and after
    // the fit.
    std::string t = "fitted on the average of";
    for (std::size_t p = 0; p < files.size(); ++p)
        if (p != h.HeldOut)
            t += " " + files[p];
    const std::string& out = files[h.HeldOut];
    t += "; checked on " + out + " (left out)\n";
    t += out + ": error before RMS " + Decimal(h.HeldOutBefore.RmsDb, 2) + " dB, largest " +
         Decimal(h.HeldOutBefore.LargestDb, 2) + " dB; after RMS " + Decimal(h.HeldOutAfter.RmsDb, 2) +
         " dB, largest " + Decimal(h.HeldOutAfter.LargestDb, 2) + " dB\n";
    for (const BandOnHeldOut& b : h.Worse) {
        const PeqBand& band = h.Fit.Bands[std::size_t(b.Band)];
        // Bands are numbered from 1. Fc gets one decimal below 100 Hz, so 63.5 prints as "63.5"
        // and 1000 as "1000".
        t += "band " + std::to_string(b.Band + 1) + " (" + Decimal(band.Fc, band.Fc < 100 ? 1 : 0) + " Hz, " +
             Decimal(band.Gain, 1) + " dB) makes " + out + " worse: RMS " + Decimal(b.WithDb, 2) + " dB with it, " +
             Decimal(b.WithoutDb, 2) + " dB without\n";
    }
    if (h.Worse.empty())
        t += "no band makes " + out + " worse\n";
    return t;
}

} // namespace

extern const Command FitCommand{
    .Name = "fit",
    .Summaries = {"fit a channel's bands to a measured response (no box needed)"},
    .MoreOptions = true,
    .Options = {Free("MEASUREMENT..."), ChannelOption,
        {nullptr, "--target", "FILE", Synopsis | Optional | Table, "target curve in a measurement format (default: flat)"},
        {nullptr, "--tilt", "DB_PER_OCT", Synopsis | Either | Table,
         "a straight target falling or rising by this much per octave"},
        {nullptr, "--range", "LO-HI", Synopsis | Optional | Break | Table,
         "frequency range in Hz (default 40-16000; SUB 20-250)"},
        {nullptr, "--max-boost", "DB", Synopsis | Optional | Table, "largest boost, 0..12 (default 0: cuts only)"},
        {nullptr, "--max-cut", "DB", Synopsis | Optional | Table, "largest cut, -24..0 (default -12)"},
        {nullptr, "--max-level-drop", "DB", Synopsis | Optional | Table,
         "the most the fit may lower the channel's level (default:\nno limit; a cuts-only fit of a headphone can cost 8 dB)"},
        {nullptr, "--preset", "IN.dap", Synopsis | Optional | Break | Table,
         "start from this preset instead of the defaults"},
        {"-o", "--output", "OUT.dap", Synopsis | Brief},
        {nullptr, "--hold-out", "N", Synopsis | Optional | Break | Table,
         "with several measurements: the one left out to check the fit\non (default: the last)"},
        {nullptr, "--drop-worse", nullptr, Synopsis | Optional | Table,
         "put back as they were the bands that make the position left\nout worse"},
    },
    .Description = R"(Fits the bands of the channel (NAME: MIC, MUSIC, EFFECT, MAIN, CENTER, SUB,
SRS) to a measured response (REW text export, .frd or CSV) of the room
without the channel's EQ, on the box's own Fc and Q steps, and writes the
preset with the fitted bands to OUT.dap. Bypassed bands are left alone.
Prints the bands and the error with the bands before and after the fit (RMS
and largest, around the mean level, over the range). No box is needed.
With several measurements (one per microphone position), the fit is made
on the power average of all but one (--hold-out N, default the last) and
checked on the one left out: a band that makes that position worse is
named, and kept unless --drop-worse puts it back as it was.
)",
    .Run = [](Context& cx, const Arguments& a) {
        EqChannel channel{};
        // Several measurements: one per position; the check of one file and
        // its channel sees only the first.
        Arguments first = a;
        // Only the first file goes through FileAndChannel; every file is read below.
        if (first.Free.size() > 1)
            first.Free.resize(1);
        if (const int refused = FileAndChannel(cx, first, "a measurement file is needed", channel))
            return refused;
        // By default the last file is held out. With one file this is 0, and it goes unused
        // because a single position is fitted directly.
        std::size_t heldOut = a.Free.size() - 1;
        if (a.Given("--hold-out")) {
            const auto n = ParseNumber(a.Value("--hold-out"));
            if (a.Free.size() < 2)
                return Refuse(cx, a, "--hold-out needs two measurements or more");
            // The count is checked first, so --hold-out with one file is refused even when N is
            // valid. N is 1-based and whole, and is converted to a 0-based index.
            if (!n || *n != std::floor(*n) || *n < 1 || *n > double(a.Free.size()))
                return Refuse(cx, a, "--hold-out takes the number of a measurement, 1.." + std::to_string(a.Free.size()));
            heldOut = std::size_t(*n) - 1;
        }
        if (a.Flag("--drop-worse") && a.Free.size() < 2)
            return Refuse(cx, a, "--drop-worse needs two measurements or more");
        const std::string &out = a.Value("--output");
        if (out.empty())
            return Refuse(cx, a, "-o OUT.dap is needed");
        const std::string &targetFile = a.Value("--target"), &preset = a.Value("--preset");
        FitTarget target;
        FitOptions options;
        const FitRange range = FitRangeOf(channel);
        options.LowHz = range.LowHz;
        options.HighHz = range.HighHz;
        if (a.Given("--range")) {
            const std::string_view r = a.Value("--range");
            // The dash is searched for from position 1, so a minus at the very start is not taken
            // as the separator; "40-16000" gives 40 and 16000. With no dash, hi is empty and the
            // range is refused.
            const auto dash = r.find('-', 1);
            const auto lo = ParseNumber(r.substr(0, dash));
            const auto hi = dash == std::string::npos ? std::nullopt : ParseNumber(r.substr(dash + 1));
            if (!lo || !hi)
                return Refuse(cx, a, "the range must be LO-HI in Hz, not '" + a.Value("--range") + "'");
            options.LowHz = *lo;
            options.HighHz = *hi;
        }
        // Each given option must parse as a number into its field. The limits from the option help
        // are not checked here.
        const struct {
            const char* Option;
            double* Value;
        } numbers[] = {{"--tilt", &target.TiltDbPerOctave},
                       {"--max-boost", &options.MaxBoostDb},
                       {"--max-cut", &options.MaxCutDb},
                   {"--max-level-drop", &options.MaxLevelDropDb}};
        for (const auto& n : numbers) {
            if (!a.Given(n.Option))
                continue;
            const std::string& text = a.Value(n.Option);
            const auto v = ParseNumber(text);
            if (!v)
                return Refuse(cx, a, std::string(n.Option) + " needs a number, not '" + text + "'");
            *n.Value = *v;
        }
        // --tilt switches the target kind, and combining it with --target is refused.
        if (a.Given("--tilt"))
            target.Kind = FitTargetKind::Tilt;
        if (!targetFile.empty() && target.Kind == FitTargetKind::Tilt)
            return Refuse(cx, a, "give either --target or --tilt, not both");

        std::vector<MeasuredCurve> positions;
        std::string why;
        for (const std::string& file : a.Free) {
            Measurement m;
            if (!ReadMeasurementFile(file, m, &why)) {
                cx.Say("ktvtune-cli: %s: %s\n", file.c_str(), why.c_str());
                return ExitUsage;
            }
            positions.push_back({std::move(m.Hz), std::move(m.Db)});
        }
        if (!targetFile.empty()) {
            Measurement curve;
            if (!ReadMeasurementFile(targetFile, curve, &why)) {
                cx.Say("ktvtune-cli: %s: %s\n", targetFile.c_str(), why.c_str());
                return ExitUsage;
            }
            // A target file replaces the whole target, with a tilt of 0.
            target = {FitTargetKind::Curve, 0.0, curve.Hz, curve.Db};
        }
        // Defaults are loaded before the optional preset is read, and the preset's bytes are kept
        // for SaveChannel.
        LoadDefaults();
        DapBytes presetBytes{};
        if (!preset.empty() && !LoadPresetOrSay(cx, preset, presetBytes))
            return ExitUsage;
        // The step tables are built before fitting, so the fit lands on the box's own Fc and Q
        // steps.
        BuildStepTables();

        const BandGroup group = GroupOf(channel);
        // A view of the channel's bands inside DspParams; writing through it changes the global
        // parameters.
        const std::span<PeqBand> bands(DspParams.Band.data() + group.FirstBand, std::size_t(group.BandCount));
        FitResult fit;
        std::string heldOutText;
        // One position is fitted directly; several are fitted on all but the held-out one.
        if (positions.size() == 1) {
            if (!FitChannel(positions[0].Hz, positions[0].Db, target, options, bands, fit, &why)) {
                cx.Say("ktvtune-cli: cannot fit: %s\n", why.c_str());
                return ExitUsage;
            }
        } else {
            HoldOutFigures h;
            if (!FitHoldingOneOut(positions, heldOut, target, options, bands, h, &why)) {
                cx.Say("ktvtune-cli: cannot fit: %s\n", why.c_str());
                return ExitUsage;
            }
            fit = h.Fit;
            heldOutText = HeldOutText(a.Free, h);
            if (a.Flag("--drop-worse") && !h.Worse.empty()) {
                // The worse bands are put back from bands, which still hold their values from
                // before the fit until the copy below. They are then marked as not fitted, so the
                // table shows them as left alone.
                fit.Bands = PutBack(fit.Bands, bands, h.Worse);
                for (const BandOnHeldOut& b : h.Worse)
                    fit.Fitted[std::size_t(b.Band)] = false;
                heldOutText += "put back as they were: band";
                for (const BandOnHeldOut& b : h.Worse)
                    heldOutText += " " + std::to_string(b.Band + 1);
                heldOutText += " (the errors above are with them)\n";
            } else if (!h.Worse.empty()) {
                heldOutText += "kept; --drop-worse puts such bands back as they were\n";
            }
        }
        // The fitted bands go into DspParams before the channel is saved.
        std::copy(fit.Bands.begin(), fit.Bands.end(), bands.begin());
        if (!SaveChannel(cx, out, preset.empty() ? nullptr : &presetBytes, group))
            return ExitUsage;

        std::string text = std::string(tools::ChannelName(channel)) + " over " + Decimal(fit.LowHz, 0) + "-" +
                           Decimal(fit.HighHz, 0) + " Hz\nband  type        Fc (Hz)     Q  gain (dB)\n";
        for (std::size_t k = 0; k < fit.Bands.size(); ++k) {
            const PeqBand& b = fit.Bands[k];
            char line[128];
            // A band that was not fitted is labelled "left alone" when it is on, and "bypassed,
            // left alone" when it is off.
            std::snprintf(line, sizeof line, "%4zu  %-10s %8s %5s %10s%s\n", k + 1, tools::FilterTypeName(b.Flags),
                          Decimal(b.Fc, b.Fc < 100 ? 1 : 0).c_str(), Decimal(b.Q, 1).c_str(), Decimal(b.Gain, 1).c_str(),
                          fit.Fitted[k] ? "" : (b.Flags & FlagBandOn) ? "  (left alone)" : "  (bypassed, left alone)");
            text += line;
        }
        text += "error before: RMS " + Decimal(fit.Before.RmsDb, 2) + " dB, largest " + Decimal(fit.Before.LargestDb, 2) +
                " dB\nerror after:  RMS " + Decimal(fit.After.RmsDb, 2) + " dB, largest " +
                Decimal(fit.After.LargestDb, 2) + " dB\n";
        // The error is taken around the mean level: what the fit costs in level
        // is said apart, or a channel would grow quieter without a word.
        if (fit.LevelChangeDb <= -0.05)
            text += "the fit lowers the level by " + Decimal(-fit.LevelChangeDb, 1) + " dB\n";
        else if (fit.LevelChangeDb >= 0.05)
            text += "the fit raises the level by " + Decimal(fit.LevelChangeDb, 1) + " dB\n";
        text += heldOutText;
        std::fputs(text.c_str(), cx.Out);
        return ExitOk;
    },
};

} // namespace ktv::cli
