/*
 * Runs the transport's device services on Linux over two kinds of link, chosen in Open by whether
 * the path is a socket: hidraw nodes through hidapi for real boxes, and connected sockets for
 * virtual boxes. Each open link is an Entry kept in a map under a handle, and Write, Read,
 * WatchLink, HungUp and Close look it up by that handle. When a virtual box drops the connection
 * but still listens, Write and HungUp connect its socket again through Reconnect. hid_init runs on
 * the first listing or opening of a node, and hid_exit runs only if it succeeded.
 */
#include "device/platform/SystemHidPlatform.h"

#include "device/platform/PlatformHelpers.h"
#include "device/platform/PlatformHelpersLinux.h"

#include <hidapi.h>

#include <algorithm>
#include <map>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace ktv {

using namespace platform;

// Open sets one link per entry: Device for a hidraw node, or Socket with the path it connected to,
// which Reconnect uses again.
struct SystemHidPlatform::Entry {
    hid_device_* Device = nullptr; // a real box
    int Socket = -1;               // a virtual box
    std::string SocketPath;        // where it listens
};

struct SystemHidPlatform::Entries : std::map<PlatformHandle, Entry> {};

SystemHidPlatform::SystemHidPlatform(std::string virtualBoxDir)
    : virtualBoxDir_(virtualBoxDir.empty() ? VirtualBoxDirectory() : std::move(virtualBoxDir))
    , open_(std::make_unique<Entries>())
{
}

SystemHidPlatform::~SystemHidPlatform()
{
    // Close erases the entry it is given, so taking the first one each time empties the map before
    // hid_exit runs.
    while (!open_->empty())
        Close(open_->begin()->first);
    if (librariesReady_)
        hid_exit();
}

bool SystemHidPlatform::Fail(std::uint32_t code)
{
    lastError_ = code;
    return false;
}

SystemHidPlatform::Entry* SystemHidPlatform::Find(PlatformHandle handle)
{
    const auto it = open_->find(handle);
    return it == open_->end() ? nullptr : &it->second;
}

std::vector<HidInterface> SystemHidPlatform::ListInterfaces()
{
    std::vector<HidInterface> interfaces;
    if (UseHidapi) {
        // A failed hid_init leaves librariesReady_ false, so the next call tries again, and this
        // listing holds only virtual boxes.
        if (!librariesReady_)
            librariesReady_ = hid_init() == 0;
        if (librariesReady_) {
            hid_device_info* list = hid_enumerate(0, 0);
            // hidapi may list one node once per usage; the transport needs it once.
            std::set<std::string> seen;
            for (const hid_device_info* d = list; d; d = d->next) {
                // Entries without a path are skipped; insert reports false for a path already
                // listed.
                if (!d->path || !seen.insert(d->path).second)
                    continue;
                interfaces.push_back({RealInstanceId({d->vendor_id, d->product_id}, d->path), d->path});
            }
            hid_free_enumeration(list);
        }
    }
    // A box is listed only if its socket accepts a connection now, so files left by ended boxes
    // drop out.
    if (EnsureVirtualBoxDirectory(virtualBoxDir_)) {
        for (const HidInterface& box : ListVirtualBoxes(virtualBoxDir_))
            if (SomeoneListens(box.Path))
                interfaces.push_back(box);
    }
    // The listing reports no error even when hidapi could not start or the folder could not be
    // made.
    lastError_ = PlatformError::None;
    return interfaces;
}

PlatformHandle SystemHidPlatform::Open(const std::string& path)
{
    Entry entry;
    struct stat st{};
    // stat tells a socket from a device node; a path that does not exist fails here with its errno
    // mapped.
    if (stat(path.c_str(), &st) != 0) {
        Fail(ErrnoToPlatformError(errno));
        return InvalidHandle;
    }
    if (S_ISSOCK(st.st_mode)) {
        const int fd = ConnectWithin(path, ConnectTimeoutMs);
        if (fd < 0) {
            Fail(ErrnoToPlatformError(errno));
            return InvalidHandle;
        }
        entry.Socket = fd;
        entry.SocketPath = path;
    } else {
        if (!librariesReady_)
            librariesReady_ = hid_init() == 0;
        entry.Device = librariesReady_ ? hid_open_path(path.c_str()) : nullptr;
        if (!entry.Device) {
            // hidapi keeps only a text; open the node ourselves to learn why,
            // above all to tell a missing permission from a missing box.
            const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            // If open succeeds where hidapi failed, there is no errno to report, so the failure is
            // reported as EIO.
            const int err = fd < 0 ? errno : EIO;
            if (fd >= 0)
                close(fd);
            Fail(ErrnoToPlatformError(err));
            return InvalidHandle;
        }
    }
    // Handles start at 1 and only grow, so a closed handle never names a later link.
    const PlatformHandle handle = nextHandle_++;
    (*open_)[handle] = entry;
    lastError_ = PlatformError::None;
    return handle;
}

bool SystemHidPlatform::Write(PlatformHandle handle, const Report& report)
{
    Entry* entry = Find(handle);
    if (!entry)
        return Fail(PlatformError::InvalidHandle);
    if (entry->Device) {
        // Clearing errno lets a failure that set none be reported as NotConnected.
        errno = 0;
        const int rc = hid_write(entry->Device, report, ReportSize);
        if (rc < 0)
            return Fail(errno ? ErrnoToPlatformError(errno) : PlatformError::NotConnected);
        // A short write counts as failed: only whole reports are sent.
        if (std::size_t(rc) != ReportSize)
            return Fail(PlatformError::IoError);
    } else {
        // MSG_NOSIGNAL makes a write to a closed connection return EPIPE rather than raise
        // SIGPIPE.
        ssize_t rc = send(entry->Socket, report, ReportSize, MSG_NOSIGNAL);
        // A box that closed our connection (an older box drops idle ones)
        // but still listens is the same box: connect again once, silently,
        // as a real box's link never drops while it is plugged in.
        if (rc < 0 && (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN) && Reconnect(*entry))
            rc = send(entry->Socket, report, ReportSize, MSG_NOSIGNAL);
        if (rc < 0)
            return Fail(ErrnoToPlatformError(errno));
        if (std::size_t(rc) != ReportSize)
            return Fail(PlatformError::IoError);
    }
    lastError_ = PlatformError::None;
    return true;
}

bool SystemHidPlatform::Read(PlatformHandle handle, Report& report, std::size_t& bytesRead, int timeoutMs)
{
    bytesRead = 0;
    Entry* entry = Find(handle);
    if (!entry)
        return Fail(PlatformError::InvalidHandle);
    if (entry->Device) {
        std::uint8_t data[ReportSize];
        errno = 0;
        // hidapi returns 0 when nothing arrives within timeoutMs and less than 0 on error; both
        // are mapped from rc and errno.
        const int rc = hid_read_timeout(entry->Device, data, sizeof data, timeoutMs);
        if (rc <= 0)
            return Fail(HidReadErrorCode(rc, errno));
        ReframeInputReport(data, std::size_t(rc), report, bytesRead);
    } else {
        pollfd pfd{entry->Socket, POLLIN, 0};
        int ready;
        // A poll restarted after a signal waits the full timeoutMs again; a negative timeoutMs
        // waits without bound.
        do
            ready = poll(&pfd, 1, timeoutMs);
        while (ready < 0 && errno == EINTR);
        if (ready < 0)
            return Fail(ErrnoToPlatformError(errno));
        if (ready == 0)
            return Fail(PlatformError::Timeout);
        // The datagram is the whole input report, report ID included.
        const ssize_t rc = recv(entry->Socket, report, ReportSize, 0);
        if (rc < 0)
            return Fail(ErrnoToPlatformError(errno));
        if (rc == 0) // the box closed its end
            return Fail(PlatformError::NotConnected);
        bytesRead = std::size_t(rc);
        // A datagram shorter than a report leaves the rest zeroed, so no bytes of an earlier
        // report remain.
        std::fill(report + bytesRead, report + ReportSize, std::uint8_t(0));
    }
    lastError_ = PlatformError::None;
    return true;
}

bool SystemHidPlatform::Reconnect(Entry& entry)
{
    // A failed connect may change errno, and the caller maps errno after Reconnect fails.
    const int saved = errno;
    const int fd = ConnectWithin(entry.SocketPath, ConnectTimeoutMs);
    if (fd < 0) {
        errno = saved; // the failure reported is the one of the old connection
        return false;
    }
    // The old socket is closed only after the new one connects, so a failed attempt leaves the
    // entry unchanged.
    close(entry.Socket);
    entry.Socket = fd;
    return true;
}

LinkWatch SystemHidPlatform::WatchLink(PlatformHandle handle)
{
    const Entry* entry = Find(handle);
    // Only a socket is watched; a real box's entry holds Socket -1.
    return entry ? entry->Socket : NoLinkWatch;
}

bool SystemHidPlatform::HungUp(PlatformHandle handle)
{
    Entry* entry = Find(handle);
    if (!entry || entry->Socket < 0)
        return false;
    // Drains without blocking: leftover replies are dropped, and nothing readable or a would-block
    // or interrupted recv means the link is up.
    for (;;) {
        pollfd pfd{entry->Socket, POLLIN, 0};
        if (poll(&pfd, 1, 0) <= 0)
            return false;
        std::uint8_t stale[ReportSize];
        const ssize_t rc = recv(entry->Socket, stale, sizeof stale, MSG_DONTWAIT);
        if (rc > 0)
            continue; // a reply nobody waits for any more
        if (rc < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return false;
        // The box closed its end: gone, unless its socket still accepts.
        return !Reconnect(*entry);
    }
}

void SystemHidPlatform::Close(PlatformHandle handle)
{
    const auto it = open_->find(handle);
    // An unknown handle is ignored, so closing twice does nothing.
    if (it == open_->end())
        return;
    if (it->second.Device)
        hid_close(it->second.Device);
    if (it->second.Socket >= 0)
        close(it->second.Socket);
    open_->erase(it);
}

} // namespace ktv
