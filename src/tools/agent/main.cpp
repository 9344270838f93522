// ktvtune-agent: serves one room's box to the venue. It runs on the PC the
// box is plugged into, holds the box's link and connects out to the venue's
// broker; nothing listens on the room's PC.

#include "Agent.h"
#include "Service.h"

#include "base/UserInterface.h"
#include "common/Console.h"
#include "device/platform/SystemHidPlatform.h"
#include "presets/BoxJournal.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace ktv::agent {
namespace {

// The agent shows nothing: status texts and messages go to its log.
class LogUi final : public ktv::UserInterface {
public:
    // Messages, status texts and the busy cursor are dropped; only Sleep does anything, blocking
    // the calling thread.
    void ShowMessage(std::string_view) override {}
    void SetStatusText(ktv::StatusPanel, std::string_view) override {}
    void SetBusyCursor(bool) override {}
    void Sleep(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

} // namespace

int RunAgent(AgentCommand c, const std::atomic<bool>& stop)
{
    if (c.VenueFile.empty())
        c.VenueFile = DefaultVenueFile();
    std::string why;
    const auto access = venue::ReadVenueFile(c.VenueFile, &why);
    // Every refusal of the venue file returns 2, which the Windows service reads as "look at the
    // file again later".
    if (!access) {
        std::fprintf(stderr, "ktvtune-agent: %s\n", why.c_str());
        return 2;
    }
    if (c.Room.empty())
        c.Room = access->Room;
    // Checked before the name becomes part of the journal's folder path.
    if (!venue::IsPlainName(c.Room)) {
        std::fprintf(stderr, "ktvtune-agent: a room name takes letters, digits, '-', '_' and '.'\n");
        return 2;
    }
    // Both the role and the room must match, so a user's venue file or another room's agent file
    // is refused.
    if (access->Role != "agent" || access->Room != c.Room) {
        std::fprintf(stderr, "ktvtune-agent: %s is not the agent file of room %s\n", c.VenueFile.c_str(),
                     c.Room.c_str());
        return 2;
    }
    if (c.Data.empty())
        c.Data = DefaultDataDir(access->Site, c.Room);
    LogUi ui;
    // Installed for the agent's lifetime and restored afterwards, so anything reporting through
    // the global interface is silenced while the room is served.
    UserInterface* before = SetUserInterface(&ui);
    SystemHidPlatform platform;
    // The test clock for the schedule comes only from the environment, never from the command
    // line.
    const char* clock = std::getenv("KTV_AGENT_CLOCK_FILE");
    int status = 0;
    {
        // Scoped so the agent is destroyed before the earlier interface is put back.
        Agent agent({*access, c.Room, c.Device, c.Data, std::chrono::seconds(c.HoldIdle), clock ? clock : ""},
                    platform);
        status = agent.Run(stop);
    }
    SetUserInterface(before);
    return status;
}

} // namespace ktv::agent

int main(int argc, char** argv)
{
    // Each line is flushed at once, so a log or pipe shows messages as they happen.
    ktv::tools::FlushEachLine(stderr);
    CLI::App app{"Serves one room's KTV DSP box to the venue through its broker."};
    ktv::agent::AgentCommand c;
    // The same options go on the top level and on the service subcommand, so they may follow
    // either one.
    auto common = [&](CLI::App& a) {
        a.add_option("--venue", c.VenueFile, "the agent's FILE.venue ('ktvtune-cli venue add-user')");
        a.add_option("--room", c.Room, "the room this box is in (default: the one the venue file names)");
        a.add_option("--device", c.Device, "the box to serve: identifier, path or number (default: the first)");
        a.add_option("--data", c.Data, "where the room's journal is kept (default: the user's data folder)");
        a.add_option("--hold-idle", c.HoldIdle, "seconds without a change after which a tuner's hold lapses (300)")
            ->check(CLI::Range(1, 86400));
    };
    common(app);
    std::string action;
    CLI::App* service = app.add_subcommand("service", "run as a service: install, start, stop, remove (Windows)");
    service->add_option("action", action, "install, start, stop, remove or run")
        ->required()
        ->check(CLI::IsMember({"install", "start", "stop", "remove", "run"}));
    common(*service);
    CLI11_PARSE(app, argc, argv);
    if (service->parsed())
        return ktv::agent::ServiceAction(action, c);
    // Only a direct run requires --venue; a service falls back to the machine's agent.venue.
    if (c.VenueFile.empty()) {
        std::fprintf(stderr, "ktvtune-agent: --venue FILE.venue is needed\n");
        return 2;
    }
    // Static, so the pointer the stop handlers keep stays valid for the life of the process.
    static std::atomic<bool> stopping{false};
    ktv::agent::StopOnRequest(stopping);
    return ktv::agent::RunAgent(c, stopping);
}
