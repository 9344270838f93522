/*
 * Parses, checks and formats schedule entries, and works out which entry governs a room at a given
 * local time. Local seconds are turned into calendar dates and back by counting days, and days are
 * floored so that times before 1970 still land on the right day. EntriesFor picks out a room's
 * entries. CurrentOccurrence takes the latest start at or before a time, breaks ties with Before,
 * and asks NextStartAfter for the end. NextOccurrence reuses CurrentOccurrence at the next start,
 * so ties and ends come out the same way there.
 */
#include "venue/Schedule.h"

#include "venue/VenueFile.h"

#include <algorithm>
#include <cstdio>

namespace ktv::venue {

using Json = nlohmann::json;

namespace {

constexpr LocalSeconds Day = 86400;
constexpr int SlotCount = 8;

// Days from 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's
// civil-date algorithms).
long long DaysFromCivil(int y, int m, int d)
{
    // January and February count with the previous year, so each counted year starts in March and
    // a leap day falls at its end.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = unsigned((153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1);
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + (long long)doe - 719468;
}

void CivilFromDays(long long z, int& y, int& m, int& d)
{
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = int(yoe + era * 400 + (m <= 2));
}

// Floors rather than truncates: FloorDay(-1) gives (-1 - 86400 + 1) / 86400 = -1 days, that is
// -86400, the start of the previous day rather than 0.
LocalSeconds FloorDay(LocalSeconds t) { return (t >= 0 ? t / Day : (t - Day + 1) / Day) * Day; }

// Two entries at the same time: a room named outright comes before a
// pattern, then the later name; one of them is the room's.
bool Before(const ScheduleEntry& a, const ScheduleEntry& b)
{
    // True when a should win the tie: a name without '*' or '?' beats a pattern, and between two
    // of the same kind the greater name wins.
    const bool pa = a.Rooms.find_first_of("*?") != std::string::npos;
    const bool pb = b.Rooms.find_first_of("*?") != std::string::npos;
    if (pa != pb)
        return !pa;
    return a.Name > b.Name;
}

// The start of the first occurrence of any entry strictly after `t`.
LocalSeconds NextStartAfter(const std::vector<ScheduleEntry>& entries, LocalSeconds t)
{
    // Every entry's next start lies within a day of t, so this bound comes back only for an empty
    // list.
    LocalSeconds best = t + 2 * Day;
    for (const ScheduleEntry& e : entries) {
        // Each entry recurs daily: its start on t's day, moved a day later unless it is strictly
        // after t.
        LocalSeconds s = FloorDay(t) + e.Minute * 60;
        if (s <= t)
            s += Day;
        best = std::min(best, s);
    }
    return best;
}

} // namespace

Json ScheduleJson(const ScheduleEntry& e)
{
    return {{"name", e.Name}, {"rooms", e.Rooms}, {"time", TimeOfDayText(e.Minute)}, {"slot", e.Slot}};
}

std::optional<ScheduleEntry> ScheduleFromJson(const Json& j, std::string* why)
{
    auto fail = [&](const std::string& text) -> std::optional<ScheduleEntry> {
        if (why)
            *why = text;
        return std::nullopt;
    };
    if (!j.is_object())
        return fail("a schedule entry is a JSON object");
    ScheduleEntry e;
    const Json name = j.value("name", Json()), rooms = j.value("rooms", Json()), time = j.value("time", Json()),
               slot = j.value("slot", Json());
    // A missing key reads as null, which fails the type check just as a wrong type does.
    if (!name.is_string() || !IsPlainName(name.get<std::string>()))
        return fail("a schedule entry's name takes letters, digits, '-', '_' and '.'");
    e.Name = name;
    if (!rooms.is_string() || !IsRoomPattern(rooms.get<std::string>()))
        return fail("a schedule entry names a room or a room pattern ('VIP*')");
    e.Rooms = rooms;
    const auto minute = time.is_string() ? ParseTimeOfDay(time.get<std::string>()) : std::nullopt;
    if (!minute)
        return fail("a schedule entry's time is HH:MM, 00:00 to 23:59");
    e.Minute = *minute;
    // A float such as 1.0, a string or a missing slot is refused; only an integer from 1 to
    // SlotCount passes.
    if (!slot.is_number_integer() || slot.get<int>() < 1 || slot.get<int>() > SlotCount)
        return fail("a schedule entry's slot is 1..8");
    e.Slot = slot;
    return e;
}

std::optional<int> ParseTimeOfDay(const std::string& text)
{
    int h = -1, m = -1;
    char end = 0;
    // The length, colon and digit checks refuse a sign or a space that %2d would accept; "07:30"
    // gives 450.
    if (text.size() != 5 || text[2] != ':' || std::sscanf(text.c_str(), "%2d:%2d%c", &h, &m, &end) != 2)
        return std::nullopt;
    for (const int i : {0, 1, 3, 4})
        if (text[std::size_t(i)] < '0' || text[std::size_t(i)] > '9')
            return std::nullopt;
    if (h > 23 || m > 59)
        return std::nullopt;
    return h * 60 + m;
}

std::string TimeOfDayText(int minute)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02d:%02d", (minute / 60) % 24, minute % 60);
    return text;
}

LocalSeconds LocalFromCivil(int year, int month, int day, int hour, int minute, int second)
{
    return DaysFromCivil(year, month, day) * Day + hour * 3600 + minute * 60 + second;
}

std::optional<LocalSeconds> ParseLocalStamp(const std::string& text)
{
    int y, mo, d, h, mi, s;
    char end = 0;
    // Exactly six fields must match; anything after the seconds fills end and makes the count 7.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &end) != 6)
        return std::nullopt;
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60 || h < 0 || mi < 0 || s < 0)
        return std::nullopt;
    return LocalFromCivil(y, mo, d, h, mi, s);
}

std::string LocalStampText(LocalSeconds t)
{
    const LocalSeconds day = FloorDay(t);
    int y, m, d;
    CivilFromDays(day / Day, y, m, d);
    // day is a whole number of days, so the division above is exact and s stays in 0..86399.
    const int s = int(t - day);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", y, m, d, s / 3600, s / 60 % 60, s % 60);
    return text;
}

std::string ScheduleOccurrence::Key() const { return Entry.Name + "@" + LocalStampText(Start); }

std::vector<ScheduleEntry> EntriesFor(const std::map<std::string, ScheduleEntry>& entries, const std::string& room)
{
    std::vector<ScheduleEntry> mine;
    for (const auto& [name, e] : entries)
        if (MatchesPattern(e.Rooms, room))
            mine.push_back(e);
    return mine;
}

std::optional<ScheduleOccurrence> CurrentOccurrence(const std::vector<ScheduleEntry>& entries, LocalSeconds now)
{
    std::optional<ScheduleOccurrence> best;
    for (const ScheduleEntry& e : entries) {
        // The entry's latest start at or before now: its time on now's day, or the day before when
        // that is still ahead.
        LocalSeconds s = FloorDay(now) + e.Minute * 60;
        if (s > now)
            s -= Day;
        if (!best || s > best->Start || (s == best->Start && Before(e, best->Entry)))
            best = ScheduleOccurrence{e, s, 0};
    }
    // Example with entries at 10:00, 22:00 and 02:00, evaluated at 01:00: the starts are the
    // previous day's 10:00, 22:00 and 02:00, so 22:00 wins, and its end is the earliest start
    // after it, 02:00 on now's day. A lone entry ends a day after it starts.
    if (best)
        best->End = NextStartAfter(entries, best->Start);
    return best;
}

std::optional<ScheduleOccurrence> NextOccurrence(const std::vector<ScheduleEntry>& entries, LocalSeconds now)
{
    if (entries.empty())
        return std::nullopt;
    const LocalSeconds start = NextStartAfter(entries, now);
    // Evaluating at the start itself picks the same winner a later CurrentOccurrence call would,
    // and fills in its end.
    auto next = CurrentOccurrence(entries, start);
    return next;
}

} // namespace ktv::venue
