/*
 * Gives command-line tools a view of a venue over MQTT through one MqttClient. Its message handler
 * runs on the network thread, keeps the rooms' retained states, schedule entries and request
 * answers in maps under mutex_, and signals answered_. Connect must come first: it subscribes,
 * then waits for its own sync echo so that the retained states are in. Call publishes a request
 * with an id and waits for the answer with that id. SetSchedule and RemoveSchedule wait for the
 * broker to echo the retained entry back.
 */
#include "venue/RoomClient.h"

#include "venue/Topics.h"

#include <atomic>
#include <chrono>
#include <random>

namespace ktv::venue {

std::string NewRequestId()
{
    // The prefix is drawn once per process from random_device, and each call adds the next counter
    // value, so ids read "<16 hex digits>-1", then "-2", and so on.
    static std::atomic<unsigned> counter{0};
    static const std::string prefix = [] {
        std::random_device device;
        char text[24];
        std::snprintf(text, sizeof text, "%08x%08x", device(), device());
        return std::string(text);
    }();
    return prefix + "-" + std::to_string(++counter);
}

std::optional<Outcome> RelayedOutcome(const Json& event)
{
    const auto notice = event.find("notice");
    if (notice == event.end() || !notice->is_number_integer())
        return std::nullopt;
    const auto value = notice->get<std::int64_t>();
    if (value < 0 || value >= NoticeCount)
        return std::nullopt;
    // For example, a notice within range with "number":5 gets Number 5. A "number" of -1, or one
    // above UINT32_MAX, is ignored and the notice is kept.
    Outcome outcome{Notice(value)};
    if (const auto number = event.find("number"); number != event.end() && number->is_number_unsigned() &&
                                                   number->get<std::uint64_t>() <= UINT32_MAX)
        outcome.Number = std::uint32_t(number->get<std::uint64_t>());
    return outcome;
}

RoomClient::RoomClient(const VenueAccess& access) : access_(access)
{
    const std::string id = NewRequestId();
    // The client id is "cli-" followed by the process's random prefix, without the counter.
    clientId_ = "cli-" + id.substr(0, id.find('-'));
    mqtt_ = std::make_unique<MqttClient>(access_, clientId_);
    // Runs on the MQTT network thread.
    mqtt_->OnMessage = [this](const std::string& topic, const std::string& payload, bool) {
        if (topic == SyncTopic(access_.User, clientId_)) {
            std::lock_guard lock(mutex_);
            synced_ = true;
            answered_.notify_all();
            return;
        }
        // ktv/<site>/<room>/state or ktv/<site>/<room>/reply/<user>/<client>
        const std::string head = "ktv/" + access_.Site + "/";
        if (!topic.starts_with(head))
            return;
        const std::string rest = topic.substr(head.size());
        const std::size_t slash = rest.find('/');
        if (slash == std::string::npos)
            return;
        // For example, ktv/<site>/r1/state gives room r1 and kind state, and
        // ktv/<site>/r1/reply/u/c gives kind reply/u/c.
        const std::string room = rest.substr(0, slash), kind = rest.substr(slash + 1);
        // Parsed without exceptions; text that is not JSON yields a value that is not an object.
        Json j = Json::parse(payload, nullptr, false);
        if (room == "schedule") {
            // ktv/<site>/schedule/<name>: an entry, or its removal.
            std::lock_guard lock(mutex_);
            // The raw payload is kept for Echoed even when it does not parse. An entry is kept
            // only if its own name matches the topic, and an empty removal payload erases it.
            schedulePayloads_[kind] = payload;
            const auto entry = ScheduleFromJson(j);
            if (entry && entry->Name == kind)
                schedule_[kind] = *entry;
            else
                schedule_.erase(kind);
            answered_.notify_all();
            return;
        }
        if (kind == "state") {
            {
                std::lock_guard lock(mutex_);
                // A retained state that has been emptied, or one that is not an object, makes the
                // room forgotten.
                if (payload.empty() || !j.is_object())
                    states_.erase(room);
                else
                    states_[room] = std::move(j);
            }
            // Called outside the lock, so it may read States or State.
            if (OnState)
                OnState(room);
            return;
        }
        std::lock_guard lock(mutex_);
        if (kind.starts_with("reply/") && j.is_object() && j.contains("id") && j["id"].is_string()) {
            const std::string id = j["id"];
            answers_[id] = std::move(j);
            answered_.notify_all();
        }
    };
}

// Stops the network thread before any member is destroyed, so the handler never runs against a
// half-destroyed object.
RoomClient::~RoomClient() { mqtt_->Stop(); }

bool RoomClient::Connect(std::string& why, int timeoutMs)
{
    if (!mqtt_->Start(&why) || !mqtt_->WaitConnected(timeoutMs, &why))
        return false;
    // Each subscription is acknowledged, one by one, before the sync echo is sent, so the echo
    // cannot arrive unseen.
    if (!mqtt_->SubscribeAndWait(ReplyFilter(access_.Site, access_.User, clientId_), timeoutMs) ||
        !mqtt_->SubscribeAndWait(AllStatesTopic(access_.Site), timeoutMs) ||
        !mqtt_->SubscribeAndWait(ScheduleFilter(access_.Site), timeoutMs) ||
        !mqtt_->SubscribeAndWait(SyncTopic(access_.User, clientId_), timeoutMs)) {
        why = "the broker did not take the subscriptions in time";
        return false;
    }
    // The echo comes back behind the retained states: then every room is known.
    mqtt_->Publish(SyncTopic(access_.User, clientId_), "sync", false, 1);
    std::unique_lock lock(mutex_);
    if (!answered_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return synced_; })) {
        why = "the broker did not send the rooms' states in time";
        return false;
    }
    return true;
}

bool RoomClient::Send(const std::string& room, Json request)
{
    if (!request.contains("id"))
        request["id"] = NewRequestId();
    request["client"] = clientId_;
    return mqtt_->Publish(RequestTopic(access_.Site, room, access_.Role, access_.User), request.dump());
}

std::optional<Json> RoomClient::Call(const std::string& room, Json request, std::string& why, int timeoutMs)
{
    // The id is fixed before Send so that the wait below knows which answer belongs to this
    // request.
    if (!request.contains("id"))
        request["id"] = NewRequestId();
    const std::string id = request["id"];
    if (!Send(room, request)) {
        why = "the request could not be sent to the broker";
        return std::nullopt;
    }
    std::unique_lock lock(mutex_);
    if (!answered_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return answers_.count(id) > 0; })) {
        // The seconds are whole: a timeoutMs of 2500 reads "within 2 s".
        why = "room " + room + " did not answer within " + std::to_string(timeoutMs / 1000) + " s" +
              (mqtt_->Connected() ? "" : " (the connection to the broker was lost)");
        return std::nullopt;
    }
    // The answer is taken out of the map, so each id is answered once.
    Json answer = std::move(answers_[id]);
    answers_.erase(id);
    return answer;
}

std::map<std::string, Json> RoomClient::States() const
{
    std::lock_guard lock(mutex_);
    return states_;
}

std::optional<Json> RoomClient::State(const std::string& room) const
{
    std::lock_guard lock(mutex_);
    const auto it = states_.find(room);
    if (it == states_.end())
        return std::nullopt;
    return it->second;
}

std::map<std::string, ScheduleEntry> RoomClient::Schedule() const
{
    std::lock_guard lock(mutex_);
    return schedule_;
}

namespace {

// Waits until the broker hands back `payload` under the entry's name.
bool Echoed(std::mutex& mutex, std::condition_variable& changed, const std::map<std::string, std::string>& payloads,
            const std::string& name, const std::string& payload, int timeoutMs)
{
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        const auto it = payloads.find(name);
        return it != payloads.end() && it->second == payload;
    });
}

} // namespace

bool RoomClient::SetSchedule(const ScheduleEntry& entry, std::string& why, int timeoutMs)
{
    const std::string payload = ScheduleJson(entry).dump();
    {
        std::lock_guard lock(mutex_);
        // An older echo of the same text must not count, so the stored payload is dropped before
        // publishing.
        schedulePayloads_.erase(entry.Name);
    }
    if (!mqtt_->Publish(ScheduleTopic(access_.Site, entry.Name), payload, true) ||
        !Echoed(mutex_, answered_, schedulePayloads_, entry.Name, payload, timeoutMs)) {
        // A publish that the broker drops for lack of rights is never echoed, and that shows here
        // as a timeout.
        why = "the broker did not take schedule entry '" + entry.Name + "' (only a technician sets the schedule)";
        return false;
    }
    return true;
}

bool RoomClient::RemoveSchedule(const std::string& name, std::string& why, int timeoutMs)
{
    {
        std::lock_guard lock(mutex_);
        if (!schedule_.count(name)) {
            why = "the schedule has no entry '" + name + "'";
            return false;
        }
        schedulePayloads_.erase(name);
    }
    // An empty retained publish clears the entry at the broker and comes back to subscribers as an
    // empty payload.
    if (!mqtt_->Publish(ScheduleTopic(access_.Site, name), std::string(), true) ||
        !Echoed(mutex_, answered_, schedulePayloads_, name, std::string(), timeoutMs)) {
        why = "the broker did not remove schedule entry '" + name + "' (only a technician changes the schedule)";
        return false;
    }
    return true;
}

} // namespace ktv::venue
