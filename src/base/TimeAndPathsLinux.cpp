/*
 * On Linux, gives local time through the reentrant localtime_r, and picks the user's data
 * directory from XDG_DATA_HOME or HOME.
 */
#include "base/TimeAndPaths.h"

#include <cstdlib>

namespace ktv {

std::tm LocalTime(std::time_t t)
{
    std::tm local{};
    localtime_r(&t, &local);
    return local;
}

std::string DataDirectory()
{
    // A relative XDG_DATA_HOME is ignored, and HOME is used instead.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/')
        return std::string(data) + "/ktvtune";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.local/share/ktvtune";
    return {};
}

} // namespace ktv
