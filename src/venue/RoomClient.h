#pragma once
// A laptop's side of the venue: one connection to the broker, the rooms'
// retained states, and requests to a room's agent that wait for the answer
// at most a bounded time.

#include "base/Outcome.h"
#include "venue/Mqtt.h"
#include "venue/Schedule.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace ktv::venue {

using Json = nlohmann::json;

// A fresh request id: every request carries one, so a request delivered
// twice is carried out once.
std::string NewRequestId();

// The outcome an agent's event carries, for the client to word as over USB;
// nothing when it carries only words (or a value this program does not know).
std::optional<Outcome> RelayedOutcome(const Json& event);

class RoomClient {
public:
    explicit RoomClient(const VenueAccess& access);
    ~RoomClient();

    // Called on the network thread whenever a room's retained state arrives
    // or changes (set before Connect): a window learns at once that a room
    // went offline.
    std::function<void(const std::string& room)> OnState;

    // Connects and takes in every room's state; false with why.
    bool Connect(std::string& why, int timeoutMs = RemoteTimeoutMs);

    // Sends `request` (its id and client are filled in) to the room's agent
    // and waits for the answer. nullopt with why when none came in time.
    std::optional<Json> Call(const std::string& room, Json request, std::string& why,
                             int timeoutMs = RemoteTimeoutMs);
    // Sends a request without waiting (the answer is dropped).
    bool Send(const std::string& room, Json request);

    // The rooms' states as retained on the broker, by room name.
    std::map<std::string, Json> States() const;
    std::optional<Json> State(const std::string& room) const;

    // The venue's time-of-day tunings as retained on the broker, by name.
    std::map<std::string, ScheduleEntry> Schedule() const;
    // Sets (or replaces) an entry, or removes one, and waits until the broker
    // hands the change back: false with why when it did not (a user who may
    // not change the schedule has its message dropped by the broker).
    bool SetSchedule(const ScheduleEntry& entry, std::string& why, int timeoutMs = RemoteTimeoutMs);
    bool RemoveSchedule(const std::string& name, std::string& why, int timeoutMs = RemoteTimeoutMs);

    const VenueAccess& Access() const { return access_; }

private:
    VenueAccess access_;
    std::string clientId_;
    std::unique_ptr<MqttClient> mqtt_;
    mutable std::mutex mutex_;
    std::condition_variable answered_;
    std::map<std::string, Json> states_;
    std::map<std::string, Json> answers_; // by request id
    std::map<std::string, ScheduleEntry> schedule_;
    std::map<std::string, std::string> schedulePayloads_; // as last received, by name
    bool synced_ = false;
};

} // namespace ktv::venue
