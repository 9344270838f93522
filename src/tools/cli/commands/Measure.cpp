// measure: the room's response by a sweep through the sound card.

#include "Sweeping.h"

#include <cstdio>

namespace ktv::cli {

// The run parses the sweep options, measures, writes the averaged response, and with
// --keep-positions also writes one file per position; measuring failures return ExitFailed, write
// failures ExitUsage.
extern const Command MeasureCommand{
    .Name = "measure",
    .Summaries = {"measure the room with a sweep through the sound card"},
    .MoreOptions = true,
    .Options = {
        {"-o", "--output", "OUT.txt", Synopsis | Brief | Needed},
        {nullptr, "--out", "DEVICE", Synopsis | Optional},
        {nullptr, "--in", "DEVICE", Synopsis | Optional},
        {nullptr, "--level", "DBFS", Synopsis | Optional},
        {nullptr, "--length", "SECONDS", Synopsis | Optional | Break},
        {nullptr, "--range", "LO-HI", Synopsis | Optional},
        {nullptr, "--calibration", "FILE", Synopsis | Optional},
        {nullptr, "--average", "N", Synopsis | Optional | Break},
        {nullptr, "--gate", "MS", Synopsis | Optional},
        {nullptr, "--takes", "N", Synopsis | Optional},
        {nullptr, "--keep-positions", nullptr, Synopsis | Optional},
    },
    .MostWords = 0,
    .Description = R"(Plays a sine sweep on the output (default: the system's), records the
microphone on the input, and writes the room's response to OUT.txt as
REW text, which 'fit' and the window read. --level is the sweep's peak
(default -20 dBFS), --length 1..10 s (default 3), --range the sweep's
range (default 20-20000 Hz), --calibration the microphone's calibration
file, --average N measures N positions and averages them (on a terminal
it waits for Enter between them), --gate the window after the impulse
(default 500 ms). Device names are those 'ktvtune-cli devices' lists.
A take in which the sound card dropped sound is measured again, up to
--takes times (default 3), saying where it dropped out; with no clean
take it fails with that reason and writes nothing. On a terminal the
take, the time left and the input level are shown as it measures.
--keep-positions writes each position's own response beside the average,
as OUT-1.txt, OUT-2.txt, ..., for 'fit' to leave one out and check on.
)",
#ifdef KTV_CLI_NO_SOUND
    .Run = NoSoundCard,
#else
    .Run = [](Context& cx, const Arguments& a) {
        const std::string& out = a.Value("--output");
        measure::MeasureSettings s;
        // A nonzero result is the exit code of a refusal SweepSettings has already reported;
        // "--range" is the name under which this command takes the sweep's frequency range.
        if (const int refused = SweepSettings(cx, a, "--range", s))
            return refused;
        measure::Response r;
        std::vector<measure::Response> each;
        // RunSweep reports its own reason on failure, so nothing more is said here; each receives
        // one response per measured position.
        if (!RunSweep(cx, s, r, &each))
            return ExitFailed;
        // A file counts as written only if it opened, the whole text went out and the close
        // succeeded, since buffered data may fail only at close; any failure is reported with the
        // path.
        const auto write = [&](const std::string& path, const measure::Response& response, const std::string& note) {
            std::FILE* f = std::fopen(path.c_str(), "wb");
            const std::string text = measure::RewText(response, note);
            bool ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
            if (f && std::fclose(f) != 0)
                ok = false;
            if (!ok)
                cx.Say("ktvtune-cli: cannot write %s\n", path.c_str());
            return ok;
        };
        if (!write(out, r, SweepNote(s)))
            return ExitUsage;
        // With one position there is nothing beside the average, so --keep-positions writes
        // nothing extra.
        if (a.Flag("--keep-positions") && each.size() > 1) {
            const auto dot = out.rfind('.');
            // A dot is taken as the extension only when no '/' follows it: "room.txt" gives
            // "room-1.txt", but "runs.d/out" gives "runs.d/out-1".
            const bool suffix = dot != std::string::npos && out.find('/', dot) == std::string::npos;
            // A copy with one position keeps SweepNote from adding "positions averaged" to a
            // single position's note.
            measure::MeasureSettings one = s;
            one.Positions = 1;
            for (std::size_t p = 0; p < each.size(); ++p) {
                const std::string path = (suffix ? out.substr(0, dot) : out) + "-" + std::to_string(p + 1) +
                                         (suffix ? out.substr(dot) : std::string());
                // The first failed position file stops the loop; files already written stay.
                if (!write(path, each[p], SweepNote(one) + ", position " + std::to_string(p + 1)))
                    return ExitUsage;
            }
        }
        return ExitOk;
    },
#endif
};

} // namespace ktv::cli
