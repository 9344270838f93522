/*
 * Writes every field as indented JSON to "path.new" with owner-only permissions, then renames it
 * over path so that only a complete file replaces the old one. On failure it reports errno and
 * removes the temporary file.
 */
#include "venue/VenueFile.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ktv::venue {

using Json = nlohmann::json;

bool WriteVenueFile(const std::string& path, const VenueAccess& a, std::string* why)
{
    Json j = {{"host", a.Host}, {"port", a.Port}, {"site", a.Site}, {"user", a.User},
              {"password", a.Password}, {"role", a.Role}, {"room", a.Room}, {"ca", a.CaPem}};
    const std::string text = j.dump(2) + "\n";
    const std::string temp = path + ".new";
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // fchmod also covers a leftover ".new" file whose mode open does not change. A short write
    // counts as failure.
    bool ok = fd >= 0 && fchmod(fd, 0600) == 0 && write(fd, text.data(), text.size()) == ssize_t(text.size());
    if (fd >= 0)
        ok = (close(fd) == 0) && ok;
    ok = ok && rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        if (why)
            *why = path + ": " + std::strerror(errno);
        unlink(temp.c_str());
    }
    return ok;
}

} // namespace ktv::venue
