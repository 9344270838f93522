#pragma once
// What ktvtune-agent does differently on each system: how it is told to
// stop, where it keeps a room's journal by default, and how it runs as a
// service (a Windows service it installs and controls itself; on Linux the
// systemd unit ktvtune-agent@ROOM.service, which needs nothing of it).

#include <atomic>
#include <string>

namespace ktv::agent {

// The agent's command line.
struct AgentCommand {
    std::string VenueFile; // empty: the system's default (a service's)
    std::string Room;      // empty: the room the venue file names
    std::string Device;
    std::string Data;
    int HoldIdle = 300;
};

// Serves the room until `stop` is set; the exit status (2: the venue file
// is not the room's agent file).
int RunAgent(AgentCommand command, const std::atomic<bool>& stop);

// Sets `stop` on Ctrl+C or the system's request to end.
void StopOnRequest(std::atomic<bool>& stop);

// The room's journal folder when --data is not given.
std::string DefaultDataDir(const std::string& site, const std::string& room);

// The venue file a service reads when --venue is not given (empty: none).
std::string DefaultVenueFile();

// `ktvtune-agent service ACTION`: install, start, stop, remove, or run (what
// the service manager starts); the exit status.
int ServiceAction(const std::string& action, const AgentCommand& command);

} // namespace ktv::agent
