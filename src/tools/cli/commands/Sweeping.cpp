/*
 * Shared by the sweep-measuring commands: SweepSettings turns the command's options into a
 * MeasureSettings, RunSweep runs the measurement on the sound card with prompts and progress on
 * the error stream, and SweepNote and ReadSweepNote write and read back a one-line description of
 * the sweep. SweepSettings is meant to run before RunSweep, since RunSweep takes the settings as
 * they are. The sscanf pattern in ReadSweepNote mirrors the text SweepNote builds, so changing one
 * means changing the other.
 */
#include "Sweeping.h"

#ifndef KTV_CLI_NO_SOUND
#include "measure/portaudio/PortAudioDevice.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string_view>

namespace ktv::cli {

// Returns ExitOk or the exit code of a reported refusal; on refusal s may already be partly
// filled.
int SweepSettings(Context& cx, const Arguments& a, const char* rangeOption, measure::MeasureSettings& s)
{
    // Only the options the command takes: the parser knows no others.
    const auto given = [&](const char* option) {
        // An option is looked up in the command's own list before Given is asked, so a command
        // without e.g. --takes keeps the default.
        for (const Option& o : a.Of->OptionList())
            if (o.Long && std::string_view(o.Long) == option)
                return a.Given(option);
        return false;
    };
    if (given("--out"))
        s.OutName = a.Value("--out");
    if (given("--in"))
        s.InName = a.Value("--in");
    const auto number = [&](const char* option, double& into) {
        if (!given(option))
            return true;
        const auto v = ParseNumber(a.Value(option));
        if (!v)
            return false;
        into = *v;
        return true;
    };
    // Positions and takes are parsed as doubles so fractions can be refused: "--average 2.5" fails
    // the whole-number test.
    double positions = s.Positions, takes = s.Takes;
    if (!number("--level", s.Sweep.LevelDbfs) || !number("--length", s.Sweep.Seconds) ||
        !number("--gate", s.GateMs) || !number("--average", positions) || !number("--takes", takes))
        return Refuse(cx, a, "--level, --length, --gate, --average and --takes take numbers");
    if (positions != std::floor(positions) || positions < 1 || positions > 64)
        return Refuse(cx, a, "--average takes a whole number of positions, 1..64");
    if (takes != std::floor(takes) || takes < 1 || takes > 10)
        return Refuse(cx, a, "--takes takes a whole number of takes, 1..10");
    s.Positions = int(positions);
    s.Takes = int(takes);
    // The negated form also refuses a NaN gate.
    if (!(s.GateMs >= 10 && s.GateMs <= 5000))
        return Refuse(cx, a, "--gate must be 10..5000 ms");
    if (rangeOption && given(rangeOption)) {
        const std::string& range = a.Value(rangeOption);
        // The text splits at its first dash: "20-20000" gives 20 and 20000, while "20" with no
        // dash is refused.
        const auto dash = range.find('-');
        const auto lo = ParseNumber(range.substr(0, dash));
        const auto hi = dash == std::string::npos ? std::nullopt : ParseNumber(range.substr(dash + 1));
        if (!lo || !hi)
            return Refuse(cx, a, std::string(rangeOption) + " takes LO-HI in Hz, as 20-20000");
        s.Sweep.LoHz = *lo;
        s.Sweep.HiHz = *hi;
    }
    std::string why;
    // CheckSweepPlan judges level, length and range together and supplies the reason shown.
    if (!measure::CheckSweepPlan(s.Sweep, &why))
        return Refuse(cx, a, why);
    // A calibration file that cannot be read is reported directly with ExitUsage rather than
    // through Refuse.
    if (given("--calibration")) {
        measure::Calibration cal;
        if (!measure::ReadCalibrationFile(a.Value("--calibration"), cal, &why)) {
            cx.Say("ktvtune-cli: %s\n", why.c_str());
            return ExitUsage;
        }
        s.Cal = cal;
    }
    return ExitOk;
}

bool RunSweep(Context& cx, const measure::MeasureSettings& s, measure::Response& r,
              std::vector<measure::Response>* each)
{
    measure::PortAudioDevice audio;
    // Progress is one line rewritten in place on a terminal; in a pipe
    // only the lines that matter (a retake, a position to move to).
    bool shown = false;
    const auto clear = [&] {
        if (shown)
            cx.Say("\r%-72s\r", "");
        shown = false;
    };
    measure::MeasureEvents events;
    events.BeforePosition = [&](int p) {
        clear();
        cx.Say("Move the microphone to position %d%s\n", p + 1, cx.Terminal ? " and press Enter." : ".");
        if (cx.Terminal) {
            int c;
            // Waits for Enter by reading up to a newline; end of input also goes on.
            while ((c = std::getc(cx.In)) != '\n' && c != EOF) {
            }
        }
        return true;
    };
    events.Retake = [&](const std::string& reason) {
        clear();
        cx.Say("%s\n", reason.c_str());
    };
    // Progress is shown only when the error stream is a terminal.
    if (cx.ErrTerminal)
        events.Progress = [&](const measure::MeasureProgress& p) {
            std::string line;
            if (p.Positions > 1)
                line = "Position " + std::to_string(p.Position + 1) + " of " + std::to_string(p.Positions) + ", ";
            line += std::string(p.Positions > 1 ? "take " : "Take ") + std::to_string(p.Take) + " of " +
                    std::to_string(p.Takes) + ": " + Decimal(p.SecondsLeft, 1) + " s left, input " +
                    (p.LevelDbfs > -100 ? Decimal(p.LevelDbfs, 0) + " dBFS" : std::string("silent"));
            cx.Say("\r%-72s", line.c_str());
            // The progress line has no newline, so it is flushed to appear at once.
            std::fflush(cx.Err);
            shown = true;
        };
    std::string why;
    const bool ok = measure::MeasureSweep(audio, s, r, &why, events, each);
    // The line is cleared before any failure message so that message starts on a clean line.
    clear();
    if (!ok)
        cx.Say("ktvtune-cli: %s\n", why.c_str());
    return ok;
}

std::string SweepNote(const measure::MeasureSettings& s)
{
    return "Sweep " + Decimal(s.Sweep.LoHz, 0) + "-" + Decimal(s.Sweep.HiHz, 0) + " Hz, " + Decimal(s.Sweep.Seconds, 1) +
           " s, " + Decimal(s.Sweep.LevelDbfs, 1) + " dBFS, gate " + Decimal(s.GateMs, 0) + " ms" +
           (s.Positions > 1 ? ", " + std::to_string(s.Positions) + " positions averaged" : "");
}

void ReadSweepNote(const std::string& file, measure::MeasureSettings& s)
{
    std::ifstream in(file, std::ios::binary);
    std::string line;
    // Only the header is scanned: at most ten lines, stopping at the first empty line or one not
    // starting with '*'. A missing file reads no lines and leaves s as it was.
    for (int n = 0; n < 10 && std::getline(in, line) && !line.empty() && line[0] == '*'; ++n) {
        double lo, hi, seconds, level, gate;
        if (std::sscanf(line.c_str(), "* Sweep %lf-%lf Hz, %lf s, %lf dBFS, gate %lf ms", &lo, &hi, &seconds, &level,
                        &gate) == 5) {
            // The first matching line decides: its values go into a copy and reach s only if the
            // plan checks out and the gate is 10..5000 ms; either way scanning stops.
            measure::MeasureSettings read = s;
            read.Sweep.LoHz = lo;
            read.Sweep.HiHz = hi;
            read.Sweep.Seconds = seconds;
            read.Sweep.LevelDbfs = level;
            read.GateMs = gate;
            if (measure::CheckSweepPlan(read.Sweep) && gate >= 10 && gate <= 5000)
                s = read;
            return;
        }
    }
}

} // namespace ktv::cli
#endif
