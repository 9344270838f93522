/*
 * Puts the venue's CA text in a file named by a 64-bit hash of its bytes, inside a private
 * per-user folder. An existing file of that name is reused; otherwise a temporary copy is renamed
 * into place.
 */
#include "venue/CaFile.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ktv::venue {

std::string WriteCaFile(const std::string& pem)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string dir = runtime && *runtime == '/' ? std::string(runtime) + "/ktvtune-venue"
                                                       : "/tmp/ktvtune-venue-" + std::to_string(getuid());
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat st{};
    // lstat is used so that a symlink is refused. The folder must belong to this user and give no
    // rights to group or others.
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077))
        return {};
    std::uint64_t hash = 1469598103934665603ull; // FNV-1a
    for (const char c : pem)
        hash = (hash ^ std::uint8_t(c)) * 1099511628211ull;
    char name[32];
    std::snprintf(name, sizeof name, "/ca-%016llx.pem", static_cast<unsigned long long>(hash));
    const std::string path = dir + name;
    if (access(path.c_str(), R_OK) == 0)
        return path;
    // The temporary name carries the process id and is renamed only once it is complete, so no
    // reader sees a half-written file.
    const std::string temp = path + "." + std::to_string(getpid());
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return {};
    const bool ok = write(fd, pem.data(), pem.size()) == ssize_t(pem.size());
    close(fd);
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return {};
    }
    return path;
}

} // namespace ktv::venue
