#pragma once
// Time and paths as the system gives them. One implementation per system,
// chosen by CMake: TimeAndPathsLinux.cpp and TimeAndPathsWindows.cpp.

#include <ctime>
#include <string>

namespace ktv {

// The calendar time `t` in the local time zone (the C library's
// localtime_r, localtime_s on Windows: each call has its own result).
std::tm LocalTime(std::time_t t);

// Where the program keeps the user's data, in UTF-8:
// $XDG_DATA_HOME/ktvtune when that is absolute, else
// $HOME/.local/share/ktvtune (Windows: %LOCALAPPDATA%\ktvtune); empty when
// none of these is set.
std::string DataDirectory();

} // namespace ktv
