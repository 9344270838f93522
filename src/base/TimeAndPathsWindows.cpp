#include "base/TimeAndPaths.h"

#include "base/Utf8Path.h"

#include <cstdlib>
#include <filesystem>

namespace ktv {

std::tm LocalTime(std::time_t t)
{
    std::tm local{};
    localtime_s(&local, &t);
    return local;
}

std::string DataDirectory()
{
    // The wide form: the narrow one loses a user name outside the ANSI code page.
    if (const wchar_t* local = _wgetenv(L"LOCALAPPDATA"); local && *local)
        return Utf8String(std::filesystem::path(local) / "ktvtune");
    return {};
}

} // namespace ktv
