#include "venue/VenueFile.h"

#include <nlohmann/json.hpp>

#include <windows.h>

#include <filesystem>
#include <fstream>

namespace ktv::venue {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// The file is kept in a folder of its owner's (the venue folder, or the
// agent's under %ProgramData%, which only administrators change).
bool WriteVenueFile(const std::string& path, const VenueAccess& a, std::string* why)
{
    Json j = {{"host", a.Host}, {"port", a.Port}, {"site", a.Site}, {"user", a.User},
              {"password", a.Password}, {"role", a.Role}, {"room", a.Room}, {"ca", a.CaPem}};
    const std::string text = j.dump(2) + "\n";
    const fs::path target = fs::u8path(path), temp = fs::u8path(path + ".new");
    bool ok = false;
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        ok = bool(out.flush());
    }
    ok = ok && MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING);
    if (!ok) {
        if (why)
            *why = path + ": could not be written";
        std::error_code ec;
        fs::remove(temp, ec);
    }
    return ok;
}

} // namespace ktv::venue
