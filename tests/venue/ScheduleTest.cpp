// The schedule's arithmetic: which entry's period holds a time, when it
// ends, which comes next, across midnight and month ends, and the entries'
// own checks.

#include "venue/Schedule.h"

#include <gtest/gtest.h>

namespace ktv::venue {
namespace {

// Builds one entry; every time given here is a valid HH:MM, so the parsed value is used directly.
ScheduleEntry E(const char* name, const char* rooms, const char* time, int slot)
{
    return {name, rooms, *ParseTimeOfDay(time), slot};
}

// Every stamp passed here is valid, so the parsed value is used directly.
LocalSeconds T(const char* stamp) { return *ParseLocalStamp(stamp); }

TEST(Schedule, PeriodsRunToTheRoomsNextEntryAcrossMidnight)
{
    std::map<std::string, ScheduleEntry> all;
    // Entries are keyed by name, so a repeated name would replace the earlier entry.
    for (const ScheduleEntry& e : {E("daytime", "VIP*", "10:00", 1), E("late", "VIP*", "22:00", 3),
                                   E("closing", "VIP1", "02:00", 8), E("hall", "Hall", "23:00", 5)})
        all[e.Name] = e;
    // VIP1 matches "VIP*" and its own "closing" entry, which gives 3 entries; VIP2 gets only the
    // two "VIP*" entries, and "hall" matches neither room.
    const std::vector<ScheduleEntry> vip1 = EntriesFor(all, "VIP1"), vip2 = EntriesFor(all, "VIP2");
    ASSERT_EQ(vip1.size(), 3u);
    ASSERT_EQ(vip2.size(), 2u);

    // Each row gives the current entry with its start and end, then the next entry and its start.
    // For example, at 01:59:59 VIP1's "late" began at 22:00 the day before and runs to "closing"
    // at 02:00.
    struct Case {
        const std::vector<ScheduleEntry>* entries;
        const char* now;
        const char* current; // name, start, end
        const char* start;
        const char* end;
        const char* next;
        const char* nextAt;
    } cases[] = {
        {&vip1, "2026-12-12 21:59:59", "daytime", "2026-12-12 10:00:00", "2026-12-12 22:00:00", "late", "2026-12-12 22:00:00"},
        {&vip1, "2026-12-12 22:00:00", "late", "2026-12-12 22:00:00", "2026-12-13 02:00:00", "closing", "2026-12-13 02:00:00"},
        {&vip1, "2026-12-13 01:59:59", "late", "2026-12-12 22:00:00", "2026-12-13 02:00:00", "closing", "2026-12-13 02:00:00"},
        {&vip1, "2026-12-13 02:00:00", "closing", "2026-12-13 02:00:00", "2026-12-13 10:00:00", "daytime", "2026-12-13 10:00:00"},
        // VIP2 has no closing: late runs until the daytime recall.
        {&vip2, "2026-12-13 09:00:00", "late", "2026-12-12 22:00:00", "2026-12-13 10:00:00", "daytime", "2026-12-13 10:00:00"},
        // Month and year ends, and a leap day.
        {&vip1, "2027-01-01 00:30:00", "late", "2026-12-31 22:00:00", "2027-01-01 02:00:00", "closing", "2027-01-01 02:00:00"},
        {&vip1, "2028-03-01 01:00:00", "late", "2028-02-29 22:00:00", "2028-03-01 02:00:00", "closing", "2028-03-01 02:00:00"},
    };
    // Current and next are computed from the same instant; in every row the next start equals the
    // current end.
    for (const Case& c : cases) {
        const auto cur = CurrentOccurrence(*c.entries, T(c.now));
        ASSERT_TRUE(cur) << c.now;
        EXPECT_EQ(cur->Entry.Name, c.current) << c.now;
        EXPECT_EQ(LocalStampText(cur->Start), c.start) << c.now;
        EXPECT_EQ(LocalStampText(cur->End), c.end) << c.now;
        const auto next = NextOccurrence(*c.entries, T(c.now));
        ASSERT_TRUE(next) << c.now;
        EXPECT_EQ(next->Entry.Name, c.next) << c.now;
        EXPECT_EQ(LocalStampText(next->Start), c.nextAt) << c.now;
    }
    // One entry: its period is the whole day; each day's occurrence has its own key.
    const std::vector<ScheduleEntry> one = {E("only", "*", "06:00", 2)};
    // At 05:59:59 the current period is the one that began at 06:00 the day before, so it ends
    // today at 06:00; one second later a new period begins that ends tomorrow.
    const auto a = CurrentOccurrence(one, T("2026-12-12 05:59:59")), b = CurrentOccurrence(one, T("2026-12-12 06:00:00"));
    EXPECT_EQ(LocalStampText(a->End), "2026-12-12 06:00:00");
    EXPECT_EQ(LocalStampText(b->End), "2026-12-13 06:00:00");
    // The same entry on different days must give different keys.
    EXPECT_NE(a->Key(), b->Key());
    // An empty list has no current entry.
    EXPECT_FALSE(CurrentOccurrence({}, T("2026-12-12 06:00:00")));
    // No entry's rooms match "Lobby".
    EXPECT_TRUE(EntriesFor(all, "Lobby").empty());
}

TEST(Schedule, AtTheSameTimeTheRoomsOwnEntryWinsOverAPattern)
{
    // Both entries start at 22:00; the one naming VIP1 exactly must win over the "VIP*" pattern.
    const std::vector<ScheduleEntry> both = {E("all", "VIP*", "22:00", 3), E("mine", "VIP1", "22:00", 6)};
    // Both orders are tried, so the winner cannot depend on position in the list.
    for (const auto& order : {both, std::vector<ScheduleEntry>{both[1], both[0]}})
        EXPECT_EQ(CurrentOccurrence(order, T("2026-12-12 23:00:00"))->Entry.Name, "mine");
}

TEST(Schedule, EntriesAndTimesAreChecked)
{
    // The hour needs two digits, both parts must be in range, the separator must be ':', and no
    // sign or trailing text is allowed.
    for (const char* bad : {"", "7:00", "24:00", "12:60", "12-30", "ab:cd", "12:30x", "-1:30"})
        EXPECT_FALSE(ParseTimeOfDay(bad)) << bad;
    // The value is minutes since midnight, so "23:59" gives 23 * 60 + 59 = 1439.
    EXPECT_EQ(ParseTimeOfDay("00:00"), 0);
    EXPECT_EQ(ParseTimeOfDay("23:59"), 23 * 60 + 59);
    EXPECT_EQ(TimeOfDayText(22 * 60 + 5), "22:05");

    const nlohmann::json good = {{"name", "late"}, {"rooms", "VIP*"}, {"time", "22:00"}, {"slot", 3}};
    ASSERT_TRUE(ScheduleFromJson(good));
    // Converting back to JSON must reproduce the input exactly.
    EXPECT_EQ(ScheduleJson(*ScheduleFromJson(good)), good);
    struct Bad {
        const char* key;
        nlohmann::json value;
    } bad[] = {{"name", "a/b"}, {"name", 5}, {"rooms", "V#"}, {"rooms", ""}, {"time", "25:00"},
               {"slot", 0},     {"slot", 9}, {"slot", "3"}};
    // Each row changes one field of the good object; a slot given as the string "3" fails even
    // though the number 3 passes.
    for (const Bad& b : bad) {
        nlohmann::json j = good;
        j[b.key] = b.value;
        std::string why;
        EXPECT_FALSE(ScheduleFromJson(j, &why)) << j.dump();
        // Every rejection must say why.
        EXPECT_FALSE(why.empty());
    }
    // A JSON array is not an entry object.
    EXPECT_FALSE(ScheduleFromJson(nlohmann::json::array()));
    EXPECT_FALSE(ParseLocalStamp("2026-13-01 00:00:00"));
    // A stamp before 1970 must survive the round trip unchanged.
    EXPECT_EQ(LocalStampText(T("1969-12-31 23:59:59")), "1969-12-31 23:59:59");
}

} // namespace
} // namespace ktv::venue
