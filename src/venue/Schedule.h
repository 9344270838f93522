#pragma once
// Time-of-day tunings: slot recalls a technician sets per room or room
// pattern ("daytime" at 10:00 slot 1, "late" at 22:00 slot 3, "closing" at
// 02:00 slot 8), each kept retained on the broker under its name and carried
// out by the room's agent. An entry's period runs from its time to the next
// time of any entry of the same room; a recall missed while the agent or the
// box was off is carried out when they return within that period, never
// after it.

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ktv::venue {

struct ScheduleEntry {
    std::string Name;  // a plain name: the entry's topic level
    std::string Rooms; // a room or a room pattern ('VIP*')
    int Minute = 0;    // the time of day, in minutes after midnight, the room PC's local time
    int Slot = 1;      // the box's slot recalled, 1..8
};

nlohmann::json ScheduleJson(const ScheduleEntry& entry);
// nullopt with why when `j` is not a valid entry.
std::optional<ScheduleEntry> ScheduleFromJson(const nlohmann::json& j, std::string* why = nullptr);

// "HH:MM" (00:00..23:59) and back.
std::optional<int> ParseTimeOfDay(const std::string& text);
std::string TimeOfDayText(int minute);

// A local date and time as the room's PC reads its clock, counted in seconds
// from 1970-01-01 00:00 of that calendar (no time zone is involved: the
// times of day are the room's own).
using LocalSeconds = long long;
LocalSeconds LocalFromCivil(int year, int month, int day, int hour, int minute, int second);
// "YYYY-MM-DD HH:MM:SS" and back.
std::optional<LocalSeconds> ParseLocalStamp(const std::string& text);
std::string LocalStampText(LocalSeconds t);

// One occurrence of an entry for a room.
struct ScheduleOccurrence {
    ScheduleEntry Entry;
    LocalSeconds Start = 0; // when its time came (or comes)
    LocalSeconds End = 0;   // when the next entry of the room takes over
    // Names the occurrence: an agent carries out each one once.
    std::string Key() const;
};

// The entries that apply to `room`, by name.
std::vector<ScheduleEntry> EntriesFor(const std::map<std::string, ScheduleEntry>& entries, const std::string& room);
// The occurrence whose period holds `now` (the latest start at or before
// it); nullopt when no entry applies to the room.
std::optional<ScheduleOccurrence> CurrentOccurrence(const std::vector<ScheduleEntry>& entries, LocalSeconds now);
// The first occurrence that starts after `now`.
std::optional<ScheduleOccurrence> NextOccurrence(const std::vector<ScheduleEntry>& entries, LocalSeconds now);

} // namespace ktv::venue
