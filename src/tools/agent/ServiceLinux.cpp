/*
 * Supplies the Linux side of the agent. SIGINT and SIGTERM set the flag given to StopOnRequest. A
 * room's journal defaults to a folder under DataDirectory, or under the current folder when that
 * is empty. There is no default venue file, and every service action only prints how to run the
 * systemd unit and returns 2.
 */
#include "Service.h"

#include "presets/BoxJournal.h"

#include <csignal>
#include <cstdio>

namespace ktv::agent {

namespace {
std::atomic<bool>* stopFlag = nullptr;
}

void StopOnRequest(std::atomic<bool>& stop)
{
    stopFlag = &stop;
    std::signal(SIGINT, [](int) { *stopFlag = true; });
    std::signal(SIGTERM, [](int) { *stopFlag = true; });
    // Ignored so that writing to a closed socket or pipe fails with an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
}

std::string DefaultDataDir(const std::string& site, const std::string& room)
{
    const std::string home = DataDirectory();
    return (home.empty() ? std::string(".") : home) + "/venue/" + site + "/" + room;
}

std::string DefaultVenueFile() { return {}; }

int ServiceAction(const std::string&, const AgentCommand& c)
{
    const std::string room = c.Room.empty() ? "ROOM" : c.Room;
    std::fprintf(stderr,
                 "ktvtune-agent: on Linux the agent runs as the systemd unit ktvtune-agent@%s.service:\n"
                 "  sudo install -m 600 AGENT.venue /etc/ktvtune/agents/%s.venue\n"
                 "  sudo systemctl enable --now ktvtune-agent@%s\n",
                 room.c_str(), room.c_str(), room.c_str());
    return 2;
}

} // namespace ktv::agent
