// ktvtune-box: a virtual DSP box. It listens on a SOCK_SEQPACKET socket in the
// runtime directory, where ktvtune and ktvtune-cli find it like a plugged-in
// box, answers each 65-byte output report as the box would, and prints one
// line per exchange.

#include "box/BoxServer.h"
#ifdef KTV_BOX_AUDIO
#include "box/BoxAudio.h"
#endif
#include "common/Console.h"
#include "common/ToolText.h"
#include "device/platform/PlatformHelpers.h"
#include "presets/PresetIo.h"
#include "protocol/CommandTable.h"
#include "sim/VirtualBox.h"

#include <optional>
#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>


using namespace ktv;

namespace {

// The lines of the transport (where the box listens, how it ends) are the
// system's own.
const std::string Usage =
    std::string("Usage: ktvtune-box [OPTIONS]\n"
                "\n"
                "Runs a virtual KTV DSP box that ktvtune and ktvtune-cli find like a\n"
                "plugged-in box, and prints one line per exchange.\n"
                "\n"
                "Options:\n") +
    tools::BoxServer::PlaceHelp +
    "  --state FILE     keep the settings and the eight slots in FILE across runs\n"
    "                   (read at start if it exists, rewritten after every change)\n"
    "  --fault KIND     misbehave on purpose: silent, bad-checksum, wrong-address,\n"
    "                   wrong-length, wrong-reply-code, short-report,\n"
    "                   foreign-band-run, foreign-band-count\n"
    "  --from N         misbehave from the N-th request on (default: 1)\n"
    "  --only COMMAND   misbehave only for this command, by name (Link, PeqBands,\n"
    "                   ReadSystem, ...) or code (0x2a)\n"
    "  --idle SECONDS   close a connection quiet for this long (default: never)\n"
#ifdef KTV_BOX_AUDIO
    "  --audio          pass sound as the box would: microphone (input channel 1)\n"
    "                   and music (channel 2; a one-channel input feeds both)\n"
    "                   through the volumes, equalisers, mix, delays and mutes\n"
    "                   the box holds, to six output lines, at 48 kHz\n"
    "  --in DEVICE      the sound input (default: the system's)\n"
    "  --out DEVICE     the sound output (default: the system's); it needs six\n"
    "                   channels: MAIN L, MAIN R, CENTER, SUB, SRS L, SRS R\n"
    "  --stereo         fold the six lines to two channels\n"
#endif
    "  -h, --help       show this help\n"
    "\n" +
    tools::BoxServer::EndHelp;

// The help is the text above, word for word, whatever CLI11 would make of it.
class UsageText : public CLI::Formatter {
public:
    std::string make_help(const CLI::App*, std::string, CLI::AppFormatMode) const override { return Usage; }
};

struct Options {
    std::string Name = "1";
    std::string Dir;
    std::string StateFile;
    VirtualBox::FaultPlan Faults;
    std::chrono::seconds IdleLimit{0}; // zero: idle connections stay
    bool Audio = false;
    std::string In, Out;
    bool Stereo = false;
};

int UsageError(const std::string& what)
{
    std::fprintf(stderr, "ktvtune-box: %s\nTry 'ktvtune-box --help'.\n", what.c_str());
    return 2;
}

// A whole decimal number from `low` to `high`.
bool ParseNumber(const std::string& text, long low, long high, long& n)
{
    char* end = nullptr;
    n = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && !*end && n >= low && n <= high;
}

// 0: parsed (or help shown when `help` is set); otherwise the exit status.
int ParseOptions(int argc, char** argv, Options& o, bool& help)
{
    CLI::App app{"ktvtune-box"};
    app.formatter(std::make_shared<UsageText>());
    // Unknown arguments are reported as this program always has, not as CLI11 words it.
    app.allow_extras();
    // A repeated option takes its last value.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    std::string fault, from, only, idle;
    app.add_option("--name", o.Name);
    app.add_option("--dir", o.Dir);
    app.add_option("--state", o.StateFile);
    app.add_option("--fault", fault);
    app.add_option("--from", from);
    app.add_option("--only", only);
    app.add_option("--idle", idle);
#ifdef KTV_BOX_AUDIO
    bool audio = false, stereo = false;
    CLI::Option* in = app.add_option("--in", o.In);
    CLI::Option* out = app.add_option("--out", o.Out);
    app.add_flag("--audio", audio);
    CLI::Option* stereoFlag = app.add_flag("--stereo", stereo);
#endif
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        help = true;
        return 0;
    } catch (const CLI::ArgumentMismatch& e) {
        // "--name: 1 required TEXT missing"
        const std::string what = e.what();
        return UsageError(what.substr(0, what.find(':')) + " needs a value");
    } catch (const CLI::ParseError& e) {
        return UsageError(e.what());
    }
    if (!app.remaining().empty())
        return UsageError("unknown argument '" + app.remaining().front() + "'");
#ifdef KTV_BOX_AUDIO
    o.Audio = audio;
    o.Stereo = stereo;
    for (const CLI::Option* given : {in, out, stereoFlag})
        if (given->count() && !audio)
            return UsageError(given->get_name() + " needs --audio");
    if ((in->count() && o.In.empty()) || (out->count() && o.Out.empty()))
        return UsageError("a sound device name must not be empty");
#endif

    // The values are checked in the order they were given, so the first
    // wrong one is the one reported.
    std::set<const CLI::Option*> checked;
    for (const CLI::Option* option : app.parse_order()) {
        if (!checked.insert(option).second)
            continue;
        const std::string name = option->get_name();
        long n = 0;
        if (name == "--name") {
            if (const std::string why = tools::BoxServer::NameRefusal(o.Name); !why.empty())
                return UsageError(why);
        } else if (name == "--fault") {
            const auto kind = VirtualBox::FaultByName(fault);
            if (!kind)
                return UsageError("unknown fault '" + fault + "'");
            o.Faults.Kind = *kind;
        } else if (name == "--from") {
            if (!ParseNumber(from, 1, 1000000000, n))
                return UsageError("--from needs a request number of 1 or more");
            o.Faults.FromRequest = int(n);
        } else if (name == "--idle") {
            if (!ParseNumber(idle, 1, 86400, n))
                return UsageError("--idle needs a number of seconds from 1 to 86400");
            o.IdleLimit = std::chrono::seconds(n);
        } else if (name == "--only") {
            o.Faults.OnlyCommand = tools::ParseCommand(only);
            if (!o.Faults.OnlyCommand)
                return UsageError("unknown command '" + only + "'");
        }
    }
    return 0;
}

// The box's settings and slots kept in a file across runs.
class StateFile {
public:
    StateFile(VirtualBox& box, std::string path)
        : box_(box)
        , path_(std::move(path))
    {
    }

    // Loads the file if it exists; 0, or the exit status after a message.
    int Load()
    {
        if (!path_.empty()) {
            // One byte more than a state file holds, so a longer file is seen as one.
            std::vector<std::uint8_t> bytes(box_.SaveState().size() + 1);
            std::size_t size = 0;
            const FileReadError error = ReadFileHead(path_, bytes.data(), bytes.size(), size);
            if (error != FileReadError::None && error != FileReadError::CannotOpen) {
                std::fprintf(stderr, "ktvtune-box: --state %s: %s\n", path_.c_str(), FileReadErrorText(error));
                return 2;
            }
            if (error == FileReadError::None) {
                bytes.resize(size);
                if (!box_.LoadState(bytes)) {
                    std::fprintf(stderr, "ktvtune-box: %s is not a box state file\n", path_.c_str());
                    return 2;
                }
                std::printf("state loaded from %s\n", path_.c_str());
            }
        }
        saved_ = box_.SaveState();
        return 0;
    }

    // Writes the state when it changed.
    void Save()
    {
        if (path_.empty())
            return;
        std::vector<std::uint8_t> state = box_.SaveState();
        if (state == saved_)
            return;
        // Through a temporary file, so a box killed mid-write never leaves half a state.
        const FileWriteError error = ReplaceFile(path_, state.data(), state.size());
        if (error == FileWriteError::None)
            saved_ = std::move(state);
        else
            std::fprintf(stderr, "ktvtune-box: cannot write %s: %s\n", path_.c_str(), FileWriteErrorText(error));
    }

private:
    VirtualBox& box_;
    std::string path_;
    std::vector<std::uint8_t> saved_;
};

} // namespace

int main(int argc, char** argv)
{
    tools::PrepareConsole(argc, argv);
    Options options;
    bool help = false;
    if (const int status = ParseOptions(argc, argv, options, help))
        return status;
    if (help) {
        std::fputs(Usage.c_str(), stdout);
        return 0;
    }
    // Someone watching the log wants each line as it happens.
    tools::FlushEachLine(stdout);

    VirtualBox box;
    box.Faults = options.Faults;
    StateFile state(box, options.StateFile);
    if (const int status = state.Load())
        return status;

    const std::string dir = options.Dir.empty() ? platform::VirtualBoxDirectory() : options.Dir;
    tools::BoxServer server(box, {dir, options.Name, options.IdleLimit});
    server.Log = [](const std::string& line) { std::printf("%s\n", line.c_str()); };
    server.AfterRequest = [&] { state.Save(); };

    std::string error;
    if (!server.StopOnSignals()) {
        std::fprintf(stderr, "ktvtune-box: cannot watch for signals\n");
        return 1;
    }
    if (!server.Listen(error)) {
        std::fprintf(stderr, "ktvtune-box: %s\n", error.c_str());
        return 1;
    }
    std::printf("listening on %s as %s\n", server.Path().c_str(), platform::VirtualInstanceId(server.FileName()).c_str());
    if (box.Faults.Kind != VirtualBox::Fault::None) {
        std::string only;
        if (const auto code = box.Faults.OnlyCommand) {
            const char* name = CommandName(*code);
            char number[16];
            std::snprintf(number, sizeof number, "command 0x%02X", *code);
            only = std::string(" for ") + (name ? name : number);
        }
        std::printf("misbehaving: %s from request %d%s\n", VirtualBox::FaultName(box.Faults.Kind),
                    box.Faults.FromRequest, only.c_str());
    }

#ifdef KTV_BOX_AUDIO
    // The sound follows every request the box takes; a device that cannot
    // be used ends the box before it takes any. The sound library is only
    // started when sound is asked for.
    std::optional<tools::BoxAudio> audio;
    if (options.Audio) {
        audio.emplace();
        if (!audio->Start({options.In, options.Out, options.Stereo}, box.Current, error)) {
            std::fprintf(stderr, "ktvtune-box: %s\n", error.c_str());
            server.Close();
            return 1;
        }
        server.AfterRequest = [&] {
            state.Save();
            audio->Follow(box.Current);
        };
        std::printf("%s\n", audio->Describe().c_str());
    }
#endif
    const int exitSignal = server.Run(error);
    if (exitSignal < 0)
        std::fprintf(stderr, "ktvtune-box: %s\n", error.c_str());
#ifdef KTV_BOX_AUDIO
    if (audio)
        audio->Stop();
#endif
    server.Close();
    state.Save();
    if (const std::string stopped = server.StopReport(exitSignal); !stopped.empty())
        std::printf("%s\n", stopped.c_str());
    return 0;
}
