// ring-out: raises the box's microphone volume until feedback takes hold,
// cuts each howl with a narrow band on the MIC channel, and reports the gain
// before feedback gained.

#include "../Command.h"

#include "params/Commands.h"

#ifndef KTV_CLI_NO_SOUND
#include "dsp/Filter.h"
#include "measure/Analyser.h"
#include "measure/RingOut.h"
#include "measure/portaudio/PortAudioDevice.h"
#endif

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <mutex>
#include <sstream>
#include <thread>

namespace ktv::cli {

#ifndef KTV_CLI_NO_SOUND
namespace {

// The assistant's requests as the box's own commands, through the image.
class SendingBox final : public measure::RingOutBox {
public:
    // Each setter changes the shared DspParams image first and then sends only the matching
    // command, so the image always holds what was last sent; the simulated room reads that same
    // image.
    bool SetMicVolume(int level) override
    {
        // The level is cast to the image's byte field; no range check happens here.
        DspParams.MicVol = std::uint8_t(level);
        return SendMasterVolume();
    }
    bool SetBand(int band, const PeqBand& value) override
    {
        DspParams.Band[std::size_t(band)] = value;
        // The band is designed in place in the image, so what is sent is the designed copy rather
        // than the value passed in.
        DesignBand(DspParams.Band[std::size_t(band)]);
        // Sends one band, starting at this band's index.
        return SendPeqBands(std::uint8_t(band), 1);
    }
    bool SetFbx(int level) override
    {
        DspParams.Fbx = std::uint8_t(level);
        return SendFbx();
    }
};

// Set by the SIGINT handler and polled by the feeding loops, which call Stop themselves; atomic so
// the handler's write is seen by the loop.
std::atomic<bool> interrupted{false};

extern "C" void OnInterrupt(int) { interrupted = true; }

// Running has no text of its own in the switch and falls through to "running".
const char* EndText(measure::RingOutEnd end)
{
    switch (end) {
    case measure::RingOutEnd::TargetReached:
        return "the gain asked for is there";
    case measure::RingOutEnd::BandsUsed:
        return "a howl came with no band left for it";
    case measure::RingOutEnd::LimitReached:
        return "the volume limit came first";
    case measure::RingOutEnd::Stopped:
        return "stopped";
    case measure::RingOutEnd::BoxFailed:
        return "the box stopped answering";
    case measure::RingOutEnd::Running:
        break;
    }
    return "running";
}

// A negative level means no level was found and prints "none"; otherwise the level is followed by
// its dB value from VolumeDb.
std::string Level(int level)
{
    if (level < 0)
        return "none";
    return std::to_string(level) + " (" + Decimal(measure::VolumeDb(level), 1) + " dB)";
}

std::string BandText(const PeqBand& b)
{
    // A band is shown as on only when both its own flag and its channel's EQ flag are set; the low
    // three bits of Flags select the filter type's name.
    const bool on = (b.Flags & FlagBandOn) && (b.Flags & FlagChannelEqOn);
    return std::string(FilterTypeTexts[b.Flags & 7].Name) + " " + Decimal(b.Fc, 0) + " Hz Q " + Decimal(b.Q, 1) + " " +
           Decimal(b.Gain, 1) + " dB" + (on ? "" : " (off)");
}

// The report, as the window shows it too.
std::string ReportText(const measure::RingOut& run)
{
    // Lines come in a fixed order: how it ended, the gain before feedback, each cut, each
    // feedback-suppression trial, then the state left behind.
    const measure::RingOutReport& r = run.Report();
    std::ostringstream out;
    out << "Ended: " << EndText(r.End) << " after " << Decimal(r.Seconds, 1) << " s\n";
    // FirstStable below zero means no feedback was ever found, so only the highest level reached
    // is given.
    if (r.FirstStable < 0)
        out << "Gain before feedback: no feedback up to mic volume " << Level(r.FinalStable) << "\n";
    else
        out << "Gain before feedback: mic volume " << Level(r.FirstStable) << " before, " << Level(r.FinalStable)
            << " after: " << Decimal(r.GainedDb(), 1) << " dB gained\n";
    // Bands are held zero-based and shown one-based, as the --bands option numbers them.
    for (const measure::PlacedCut& c : r.Cuts)
        out << "Cut on MIC band " << c.Band + 1 << " for the howl at " << Decimal(c.HowlHz, 0)
            << " Hz: " << BandText(c.Value) << " (" << c.Howls << (c.Howls == 1 ? " howl)\n" : " howls)\n");
    // A suppression level of 0 is shown as "off".
    for (const measure::FbxTrial& t : r.Fbx)
        out << "Feedback suppression " << (t.Level ? std::to_string(t.Level) : std::string("off")) << ": stable up to "
            << Level(t.StableVolume) << (t.Howled ? "\n" : ", no feedback up to the limit\n");
    // When the box failed, what it last held (mic volume, suppression and all seven MIC bands) is
    // listed, so the user can see what was left on it.
    if (r.End == measure::RingOutEnd::BoxFailed) {
        out << "The box did not take: " << r.FailedAction << "\nWhat the box last held: mic volume "
            << run.Held().MicVolume << ", feedback suppression " << run.Held().Fbx << "\n";
        for (int i = 0; i < 7; ++i)
            out << "  MIC band " << i + 1 << ": " << BandText(run.Held().MicBands[std::size_t(i)]) << "\n";
    } else {
        out << "Mic volume left at " << r.FinalVolume << "\n";
    }
    return out.str();
}

// "1,3,5" gives {0,2,4}; any item that is not a whole number 1..7 rejects the whole list, as does
// a list with no items. Repeated numbers are kept.
std::optional<std::vector<int>> ParseBands(const std::string& text)
{
    std::vector<int> bands;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        const auto v = ParseNumber(item);
        if (!v || *v != std::floor(*v) || *v < 1 || *v > 7)
            return std::nullopt;
        bands.push_back(int(*v) - 1);
    }
    if (bands.empty())
        return std::nullopt;
    return bands;
}

} // namespace
#endif

extern const Command RingOutCommand{
    .Name = "ring-out",
    .Summaries = {"raise the mic volume until feedback, cutting each howl with a narrow MIC band"},
    .MoreOptions = true,
    .Options = {
        {nullptr, "--in", "DEVICE", Synopsis | Optional},
        {nullptr, "--out", "DEVICE", Synopsis | Optional},
        {nullptr, "--limit", "N", Synopsis | Optional},
        {nullptr, "--target", "DB", Synopsis | Optional | Break},
        {nullptr, "--bands", "LIST", Synopsis | Optional},
        {nullptr, "--margin", "N", Synopsis | Optional},
        {nullptr, "--step", "N", Synopsis | Optional | Break},
        {nullptr, "--noise", "DBFS", Synopsis | Optional},
        {nullptr, "--fbx", nullptr, Synopsis | Optional},
        {nullptr, "--simulate", "SEED", Synopsis | Optional | Break},
    },
    .MostWords = 0,
    .Description = R"(With the microphone path live (microphone, box, speakers, microphone),
starts from the box's mic volume and raises it a step at a time (--step,
default 1) up to --limit (default 100, never above the box's mic maximum),
listening on --in (a measuring microphone; default: the system's input).
A narrow peak that grows from frame to frame and stands well above the
rest of the spectrum is feedback taking hold: the volume goes down at once,
and a narrow cut goes on a free MIC band at its frequency, on the box's own
Fc, Q and gain steps; a second howl at the same place deepens that cut.
--bands LIST names the MIC bands it may use (as 1,2,3; default: those that
do nothing now, at most four). It stops when the bands are used or --target
dB (default 9) is gained, and leaves the volume --margin levels (default 6,
3 dB) below the highest stable one. --fbx also measures the gain before
feedback with each of the box's feedback-suppression levels and puts the
box's own level back. --noise plays pink noise at that level on --out to
excite a quiet room (default: silence). Ctrl+C stops at once and leaves
the volume at the last stable level. The box's state is kept in its
journal first. --simulate SEED runs against a simulated room instead of
the sound card (the box still gets every request).
)",
#ifdef KTV_CLI_NO_SOUND
    .Run = NoSoundCard,
#else
    .Run = [](Context& cx, const Arguments& a) {
        measure::RingOutSettings s;
        // An option not given keeps its default and passes; a given one must parse and lie within
        // lo..hi inclusive.
        const auto number = [&](const char* option, double lo, double hi, double& into) {
            if (!a.Given(option))
                return true;
            const auto v = ParseNumber(a.Value(option));
            if (!v || *v < lo || *v > hi)
                return false;
            into = *v;
            return true;
        };
        // noise -200 and seed -1 mean "not given"; both lie outside the accepted ranges, so they
        // cannot come from the user.
        double limit = 100, target = s.TargetGainDb, margin = s.MarginSteps, step = s.Step, noise = -200, seed = -1;
        // The whole-number test comes after the range test: --limit 50.5 is refused.
        if (!number("--limit", 0, 100, limit) || limit != std::floor(limit))
            return Refuse(cx, a, "--limit takes a volume level, 0..100");
        if (!number("--target", 0.5, 40, target))
            return Refuse(cx, a, "--target takes the gain to reach in dB, 0.5..40");
        if (!number("--margin", 0, 40, margin) || margin != std::floor(margin))
            return Refuse(cx, a, "--margin takes volume levels, 0..40");
        if (!number("--step", 1, 10, step) || step != std::floor(step))
            return Refuse(cx, a, "--step takes volume levels, 1..10");
        if (!number("--noise", -90, -10, noise))
            return Refuse(cx, a, "--noise takes a level in dBFS, -90..-10");
        if (!number("--simulate", 0, 1e9, seed) || seed != std::floor(seed))
            return Refuse(cx, a, "--simulate takes a whole number, the simulated room's seed");
        // The list also caps the number of cuts at its length: "--bands 2,5" allows at most two
        // cuts.
        if (a.Given("--bands")) {
            const auto bands = ParseBands(a.Value("--bands"));
            if (!bands)
                return Refuse(cx, a, "--bands takes MIC band numbers 1..7, as 1,2,3");
            s.Bands = *bands;
            s.MaxCuts = int(bands->size());
        }
        s.VolumeLimit = int(limit);
        s.TargetGainDb = target;
        s.MarginSteps = int(margin);
        s.Step = int(step);
        s.TryFbx = a.Flag("--fbx");

        return WithBox(cx, [&] {
            // The image is reset and filled from the box before anything is sent; if the read
            // fails nothing has been changed.
            LoadDefaults();
            if (!ReadAllFromDevice()) {
                cx.Say("ktvtune-cli: the box could not be read, so nothing was changed\n");
                return ExitFailed;
            }
            // The journal entry is made after the read and before the first change.
            Journal(cx, "ring-out");
            constexpr double Rate = 48000;
            SendingBox box;
            // Rate must match the stream opened below and the simulated loop.
            measure::RingOut run(s, DspParams, box, Rate);
            interrupted = false;
            // The previous SIGINT handler is put back on every way out of this lambda.
            const auto previous = std::signal(SIGINT, OnInterrupt);
            // A seed of 0 or more runs against the simulated room.
            if (seed >= 0) {
                // The simulated room hears what the box was sent.
                measure::FeedbackLoop loop(measure::RandomFeedbackRoom(std::uint32_t(seed)), Rate);
                std::vector<float> mic(256);
                // Blocks of 256 samples, capped at 600 s of sound: 600 * 48000 / 256 = 112500
                // blocks.
                for (int blocks = 0; !run.Finished() && blocks < int(600 * Rate / 256); ++blocks) {
                    if (interrupted)
                        run.Stop();
                    // The path is refreshed each block, so the room hears the volume and bands
                    // just sent.
                    loop.SetPath(DspParams);
                    loop.Run(mic.data(), mic.size());
                    (void)run.Feed(mic.data(), mic.size());
                }
            } else {
                measure::PortAudioDevice audio;
                std::mutex lock;
                std::vector<float> pending;
                // Without --noise the generator is built at -90 but never used, since play is
                // false.
                measure::PinkNoise pink(noise > -200 ? noise : -90);
                const bool play = noise > -200;
                std::string why;
                const bool started = audio.StartStream(
                    a.Value("--out"), a.Value("--in"), Rate,
                    [&](float* out, std::size_t frames) {
                        if (play)
                            pink.Fill(out, frames);
                        else
                            std::fill(out, out + frames, 0.0f);
                    },
                    [&](const float* in, std::size_t frames) {
                        // The audio thread only appends under the lock; the main loop takes
                        // everything in one swap.
                        std::lock_guard<std::mutex> g(lock);
                        pending.insert(pending.end(), in, in + frames);
                    },
                    &why);
                if (!started) {
                    std::signal(SIGINT, previous);
                    cx.Say("ktvtune-cli: %s\n", why.c_str());
                    return ExitFailed;
                }
                std::vector<float> take;
                // An input that stops delivering would leave the volume where
                // it is with nobody listening: stop as the user would.
                auto heard = std::chrono::steady_clock::now();
                bool deaf = false;
                // The loop polls every 5 ms and feeds whatever arrived since the last pass.
                while (!run.Finished()) {
                    if (interrupted)
                        run.Stop();
                    {
                        std::lock_guard<std::mutex> g(lock);
                        // The swap hands over the whole pending buffer and leaves pending with the
                        // cleared storage of take.
                        take.swap(pending);
                    }
                    const auto now = std::chrono::steady_clock::now();
                    if (!take.empty()) {
                        heard = now;
                        (void)run.Feed(take.data(), take.size());
                    } else if (now - heard > std::chrono::seconds(2)) {
                        deaf = true;
                        run.Stop();
                    }
                    take.clear();
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                // The stream is stopped before the report, so no callback runs after this lambda
                // returns.
                audio.StopStream();
                if (deaf) {
                    std::signal(SIGINT, previous);
                    cx.Say("ktvtune-cli: the input gave no sound for 2 s, so the ring-out stopped\n%s",
                           ReportText(run).c_str());
                    return ExitFailed;
                }
            }
            std::signal(SIGINT, previous);
            // The simulation can reach its block cap without finishing; stopping gives the report
            // an end.
            if (!run.Finished())
                run.Stop();
            const std::string report = ReportText(run);
            // A box failure goes through Say with an error and ExitFailed; any other end prints
            // the report through Print and succeeds.
            if (run.Report().End == measure::RingOutEnd::BoxFailed) {
                cx.Say("ktvtune-cli: the box stopped answering; the ring-out stopped\n%s", report.c_str());
                return ExitFailed;
            }
            cx.Print("%s", report.c_str());
            return ExitOk;
        });
    },
#endif
};

} // namespace ktv::cli
