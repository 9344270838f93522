// Where Linux keeps the user's data.
#include "base/TimeAndPaths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace ktv {
namespace {

TEST(TimeAndPaths, DataFolderFollowsXdgDataHomeThenHome)
{
    const char* savedData = std::getenv("XDG_DATA_HOME");
    // The old value is copied before setenv changes it, so it can be put back or removed at the
    // end.
    const std::string keepData = savedData ? savedData : "";
    setenv("XDG_DATA_HOME", "/srv/data", 1);
    EXPECT_EQ(DataDirectory(), "/srv/data/ktvtune");
    setenv("XDG_DATA_HOME", "relative", 1); // not absolute: ignored
    // With XDG_DATA_HOME not absolute, HOME decides; it is kept or set to /home/u so the expected
    // path exists.
    setenv("HOME", std::getenv("HOME") ? std::getenv("HOME") : "/home/u", 1);
    EXPECT_EQ(DataDirectory(), std::string(std::getenv("HOME")) + "/.local/share/ktvtune");
    if (savedData)
        setenv("XDG_DATA_HOME", keepData.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
}

} // namespace
} // namespace ktv
