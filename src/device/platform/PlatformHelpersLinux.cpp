/*
 * Implements the Linux socket helpers and the Linux side of the virtual-box folder. ConnectWithin
 * builds a Unix address with FillAddress and connects within a bounded wait, and SomeoneListens
 * probes a box through it. The folder is chosen from the environment, created and vetted before
 * use, and ListVirtualBoxes returns only the entries that are sockets with box names, sorted.
 */
#include "device/platform/PlatformHelpersLinux.h"

#include "device/platform/PlatformHelpers.h"

#include <algorithm>
#include <cstdlib>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace ktv::platform {

bool FillAddress(sockaddr_un& addr, const std::string& path)
{
    // The path must leave room for its terminating NUL, so a path of exactly sizeof sun_path
    // characters is refused.
    if (path.size() >= sizeof addr.sun_path)
        return false;
    addr = {};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

int ConnectWithin(const std::string& path, int timeoutMs)
{
    sockaddr_un addr;
    if (!FillAddress(addr, path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // A Unix socket connect waits only while the listener's queue is full,
    // and that wait is bounded by the send timeout (EAGAIN when it runs out).
    const timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    int rc = setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (rc == 0) {
        // A connect interrupted by a signal is retried; any other failure ends the attempt.
        do
            rc = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
        while (rc != 0 && errno == EINTR);
    }
    if (rc != 0) {
        // errno is saved around close so the caller sees the connect's error, not close's.
        const int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

bool SomeoneListens(const std::string& path)
{
    const int fd = ConnectWithin(path, ConnectTimeoutMs);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

std::string VirtualBoxDirectory() { return VirtualBoxDirectory(std::getenv("XDG_RUNTIME_DIR"), unsigned(getuid())); }

bool EnsureVirtualBoxDirectory(const std::string& dir, std::string* error)
{
    auto fail = [&](std::string why) {
        if (error)
            *error = dir + ": " + why;
        return false;
    };
    // An existing entry is accepted here; the checks below decide whether it may be used.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(std::strerror(errno));
    struct stat st{};
    // lstat does not follow links, so a symlink shows as not a directory and is refused.
    if (lstat(dir.c_str(), &st) != 0)
        return fail(std::strerror(errno));
    if (!S_ISDIR(st.st_mode))
        return fail("not a directory");
    if (st.st_uid != getuid())
        return fail("belongs to another user");
    // Any group or other permission bit, as in mode 0750, is refused.
    if (st.st_mode & 077)
        return fail("open to other users (mode must be 0700)");
    return true;
}

std::vector<HidInterface> ListVirtualBoxes(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* entry = readdir(d))
            if (IsVirtualBoxSocketName(entry->d_name))
                names.emplace_back(entry->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    std::vector<HidInterface> boxes;
    for (const std::string& name : names) {
        const std::string path = dir + "/" + name;
        struct stat st{};
        // lstat checks each name in turn, so a regular file or a link that carries a box name is
        // left out.
        if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
            boxes.push_back({VirtualInstanceId(name), path});
    }
    return boxes;
}

} // namespace ktv::platform
