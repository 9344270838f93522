// verify: the room measured again after a fit was applied, beside the
// measurement the fit started from and the fit's prediction.

#include "Channel.h"
#include "Sweeping.h"

#include "common/ToolText.h"
#include "dsp/StepTables.h"
#include "fit/Verify.h"
#include "interop/Measurement.h"
#include "params/Commands.h"

#include <cstdio>

namespace ktv::cli {

namespace {

// One row of the table: the label left-aligned in 24 columns, then RMS and largest error
// right-aligned in 8 and 13 columns to sit under the header in VerifyText. snprintf cuts off
// anything longer than the 96-byte buffer.
[[maybe_unused]] std::string ErrorRow(const char* what, const FitError& e)
{
    char line[96];
    std::snprintf(line, sizeof line, "%-24s %8s %13s\n", what, Decimal(e.RmsDb, 2).c_str(), Decimal(e.LargestDb, 2).c_str());
    return line;
}

} // namespace

// The figures, as verify prints them.
std::string VerifyText(EqChannel channel, const VerifyFigures& v)
{
    // The heading gives the channel and the judged range in whole hertz, such as "... over
    // 40-16000 Hz, against the target".
    std::string t = std::string(tools::ChannelName(channel)) + " over " + Decimal(v.LowHz, 0) + "-" +
                    Decimal(v.HighHz, 0) + " Hz, against the target\n" +
                    "                         RMS (dB)  largest (dB)\n";
    t += ErrorRow("measured before", v.Before);
    t += ErrorRow("predicted by the fit", v.Predicted);
    t += ErrorRow("verified (measured now)", v.Verified);
    // The last line compares the new measurement with the prediction instead of the target, and
    // adds the level difference between them.
    t += "verified against the prediction: RMS " + Decimal(v.FromPrediction.RmsDb, 2) + " dB, largest " +
         Decimal(v.FromPrediction.LargestDb, 2) + " dB, level " + Decimal(v.LevelFromPredictionDb, 2) + " dB\n";
    return t;
}

// With KTV_CLI_NO_SOUND defined, Run is NoSoundCard and none of the sweep code is built.
extern const Command VerifyCommand{
    .Name = "verify",
    .Summaries = {"measure the room again after a fit and judge it against the prediction"},
    .MoreOptions = true,
    .Options = {Free("BEFORE.txt"), ChannelOption,
        {nullptr, "--target", "FILE", Synopsis | Optional | Table, "target curve in a measurement format (default: flat)"},
        {nullptr, "--tilt", "DB_PER_OCT", Synopsis | Either | Table,
         "a straight target falling or rising by this much per octave"},
        {nullptr, "--range", "LO-HI", Synopsis | Optional | Break | Table,
         "frequency range judged, in Hz (default 40-16000; SUB 20-250)"},
        {nullptr, "--preset", "IN.dap", Synopsis | Optional | Table,
         "the channel's bands from this preset instead of from the box"},
        {"-o", "--output", "AFTER.txt", Synopsis | Optional | Table, "write the verified measurement as REW text"},
        {nullptr, "--max-deviation", "DB", Synopsis | Optional | Break | Table,
         "fail (exit status 1) when the verified measurement strays\nfrom the prediction by more than this, RMS"},
        {nullptr, "--out", "DEVICE", Synopsis | Optional | Break | Table, "the sound card's output, as for measure"},
        {nullptr, "--in", "DEVICE", Synopsis | Optional | Table, "the sound card's input, as for measure"},
        {nullptr, "--level", "DBFS", Synopsis | Optional | Table, "the sweep's peak level"},
        {nullptr, "--length", "SECONDS", Synopsis | Optional | Break | Table, "the sweep's length"},
        {nullptr, "--calibration", "FILE", Synopsis | Optional | Table, "the microphone's calibration file"},
        {nullptr, "--gate", "MS", Synopsis | Optional | Table, "the window after the impulse"},
        {nullptr, "--takes", "N", Synopsis | Optional | Table, "tries before a dropout fails (default 3)"},
    },
    .Description = R"(After a fit was applied to the box (fit, then write or import), measures the
room again through the sound card with the sweep that measured BEFORE.txt
(as its note says; --level, --length and --gate change it) and prints, over
the range and against the target, the error of the measurement before the
fit, of the fit's prediction (BEFORE.txt with the channel's bands as the
box holds them now) and of the new measurement, and how far the new
measurement lies from the prediction. BEFORE.txt is the room as the fit
took it, measured without the channel's EQ. The box is read, not changed.
)",
#ifdef KTV_CLI_NO_SOUND
    .Run = NoSoundCard,
#else
    .Run = [](Context& cx, const Arguments& a) {
        EqChannel channel{};
        // FileAndChannel gives a non-zero status once it has refused, and fills `channel`
        // otherwise.
        if (const int refused = FileAndChannel(cx, a, "the measurement before the fit is needed", channel))
            return refused;
        const std::string &beforeFile = a.Free[0], &targetFile = a.Value("--target"), &preset = a.Value("--preset"),
                          &out = a.Value("--output");
        FitTarget target;
        // The judged range starts as the channel's own defaults from FitRangeOf, and --range
        // replaces both ends.
        const FitRange defaults = FitRangeOf(channel);
        double lo = defaults.LowHz, hi = defaults.HighHz;
        if (a.Given("--range")) {
            const std::string_view r = a.Value("--range");
            // The search starts at index 1 so a leading minus is not taken as the separator.
            // "40-16000" splits into 40 and 16000, "-5-100" gives -5 and fails *l > 0, and text
            // with no dash leaves h empty and is refused.
            const auto dash = r.find('-', 1);
            const auto l = ParseNumber(r.substr(0, dash));
            const auto h = dash == std::string::npos ? std::nullopt : ParseNumber(r.substr(dash + 1));
            if (!l || !h || !(*l > 0 && *h > *l))
                return Refuse(cx, a, "the range must be LO-HI in Hz, not '" + a.Value("--range") + "'");
            lo = *l;
            hi = *h;
        }
        if (a.Given("--tilt")) {
            const auto t = ParseNumber(a.Value("--tilt"));
            if (!t)
                return Refuse(cx, a, "--tilt needs a number, not '" + a.Value("--tilt") + "'");
            // The tilt is stored before the clash with --target is checked, but a clash returns at
            // once, so the stored tilt never goes any further.
            target.Kind = FitTargetKind::Tilt;
            target.TiltDbPerOctave = *t;
            if (!targetFile.empty())
                return Refuse(cx, a, "give either --target or --tilt, not both");
        }
        std::optional<double> limit;
        // limit is assigned inside the condition. It must parse and be at least 0, so "-1" is
        // refused.
        if (a.Given("--max-deviation") && !((limit = ParseNumber(a.Value("--max-deviation"))) && *limit >= 0))
            return Refuse(cx, a, "--max-deviation needs a number of dB, not '" + a.Value("--max-deviation") + "'");
        measure::MeasureSettings s;
        // The note in BEFORE.txt is read first and the options are applied over it, so a --level
        // or --length given wins. Passing nullptr as rangeOption leaves the note's sweep range as
        // it is.
        ReadSweepNote(beforeFile, s);
        if (const int refused = SweepSettings(cx, a, nullptr, s))
            return refused;
        s.Positions = 1;

        Measurement before;
        std::string why;
        // A before-file that cannot be read is treated as a usage error, not as a measurement
        // failure.
        if (!ReadMeasurementFile(beforeFile, before, &why)) {
            cx.Say("ktvtune-cli: %s: %s\n", beforeFile.c_str(), why.c_str());
            return ExitUsage;
        }
        if (!targetFile.empty()) {
            Measurement curve;
            if (!ReadMeasurementFile(targetFile, curve, &why)) {
                cx.Say("ktvtune-cli: %s: %s\n", targetFile.c_str(), why.c_str());
                return ExitUsage;
            }
            // The curve target carries no tilt, and its frequencies and levels come straight from
            // the file.
            target = {FitTargetKind::Curve, 0.0, curve.Hz, curve.Db};
        }
        // The output path is checked before the box is touched or a sweep is played, so a bad path
        // fails early.
        if (!out.empty() && !OutputWritable(cx, out))
            return ExitUsage;
        // The bands the sweep will pass through: the box's own, or a preset's.
        LoadDefaults();
        // LoadDefaults runs first; then the preset or the box's own bands overwrite DspParams, and
        // the box itself is only read.
        if (!preset.empty()) {
            if (!LoadPresetOrSay(cx, preset))
                return ExitUsage;
        } else if (const int status = WithBox(cx, [&] {
                       if (!ReadAllFromDevice()) {
                           Ui().ShowMessage("Read dsp fault!");
                           return ExitFailed;
                       }
                       return ExitOk;
                   });
                   status != ExitOk) {
            return status;
        }
        const BandGroup group = GroupOf(channel);
        // This copies the channel's bands, from FirstBand for BandCount entries of DspParams.Band,
        // which is what the prediction is built from.
        const std::vector<PeqBand> bands(DspParams.Band.begin() + group.FirstBand,
                                         DspParams.Band.begin() + group.FirstBand + group.BandCount);

        measure::Response now;
        if (!RunSweep(cx, s, now))
            return ExitFailed;
        if (!out.empty()) {
            std::FILE* f = std::fopen(out.c_str(), "wb");
            // The file's note is the sweep note plus "verifying BEFORE.txt", so ReadSweepNote can
            // take the same sweep back from this file later.
            const std::string text = measure::RewText(now, SweepNote(s) + ", verifying " + beforeFile);
            // A failed open, a short write or a failed close all count as failure.
            bool ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
            if (f && std::fclose(f) != 0)
                ok = false;
            if (!ok) {
                cx.Say("ktvtune-cli: cannot write %s\n", out.c_str());
                return ExitUsage;
            }
        }
        VerifyFigures v;
        // VerifyFit compares before, the prediction from `bands` and now against the target over
        // lo..hi; if it cannot, that is reported as a usage error.
        if (!VerifyFit({before.Hz, before.Db}, bands, {now.Hz, now.Db}, target, lo, hi, v, &why)) {
            cx.Say("ktvtune-cli: cannot verify: %s\n", why.c_str());
            return ExitUsage;
        }
        // The figures are printed before the limit check, so a run that fails on --max-deviation
        // still shows them.
        std::fputs(VerifyText(channel, v).c_str(), cx.Out);
        if (limit && v.FromPrediction.RmsDb > *limit) {
            cx.Say("ktvtune-cli: the verified measurement strays %s dB RMS from the prediction, more than %s dB\n",
                   Decimal(v.FromPrediction.RmsDb, 2).c_str(), Decimal(*limit, 2).c_str());
            return ExitFailed;
        }
        return ExitOk;
    },
#endif
};

} // namespace ktv::cli
