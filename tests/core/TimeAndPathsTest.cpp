// The time service, the same on every system.
#include "base/TimeAndPaths.h"

#include <gtest/gtest.h>

#include <ctime>

namespace ktv {
namespace {

TEST(TimeAndPaths, LocalTimeIsTheCalendarTimeOfTheSameInstant)
{
    // Around now, and in winter and summer (daylight saving, where it is kept).
    for (const std::time_t t : {std::time(nullptr), std::time_t(1767225600), std::time_t(1783000000)}) {
        std::tm local = LocalTime(t);
        EXPECT_GE(local.tm_year, 100);
        EXPECT_EQ(std::mktime(&local), t);
    }
}

} // namespace
} // namespace ktv
