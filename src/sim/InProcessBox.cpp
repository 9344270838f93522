/*
 * Stands in for the HID platform with an in-process VirtualBox. Only one handle is live at a time,
 * and each write is answered at once by the box, its reply kept until the next read. Die and
 * Replace model the box vanishing and another one appearing.
 */
#include "sim/InProcessBox.h"

#include <algorithm>

namespace ktv {

LinkWatch InProcessBox::WatchLink(PlatformHandle handle)
{
    // Only the current handle can be watched; stale or invalid handles get no watch.
    if (handle == InvalidHandle || handle != open_)
        return NoLinkWatch;
    return hangUp_.Watch(dead_);
}

bool InProcessBox::HungUp(PlatformHandle handle) { return handle != InvalidHandle && handle == open_ && dead_; }

void InProcessBox::Die()
{
    dead_ = true;
    hangUp_.Fire();
}

void InProcessBox::Replace()
{
    dead_ = false;
    // The new box starts from a default VirtualBox, losing all settings.
    Box = VirtualBox{};
    hangUp_.Reset(); // the next box has a watch of its own
}

std::vector<HidInterface> InProcessBox::ListInterfaces()
{
    std::vector<HidInterface> list = OtherDevices;
    if (Present)
        list.push_back({InstanceId, Path});
    return list;
}

PlatformHandle InProcessBox::Open(const std::string& path)
{
    // A wrong path, an absent box or a dead one all report NotConnected.
    if (path != Path || !Present || dead_) {
        lastError_ = PlatformError::NotConnected;
        return InvalidHandle;
    }
    if (DenyAccess) {
        lastError_ = PlatformError::AccessDenied;
        return InvalidHandle;
    }
    // A fresh number per open, so a handle kept from before a close stays dead.
    open_ = nextHandle_++;
    hasPending_ = false;
    lastError_ = PlatformError::None;
    return open_;
}

bool InProcessBox::Write(PlatformHandle handle, const Report& report)
{
    if (handle == InvalidHandle || handle != open_) {
        lastError_ = PlatformError::InvalidHandle;
        return false;
    }
    if (!Present || dead_) { // unplugged or dead while open
        lastError_ = PlatformError::NotConnected;
        return false;
    }
    // A new write replaces any reply not yet read; an empty reply leaves nothing to read.
    pending_ = Box.Handle(report, ReportSize);
    hasPending_ = !pending_.empty();
    if (AfterRequest)
        AfterRequest(Box);
    lastError_ = PlatformError::None;
    return true;
}

bool InProcessBox::Read(PlatformHandle handle, Report& report, std::size_t& bytesRead, int /*timeoutMs*/)
{
    bytesRead = 0;
    if (handle == InvalidHandle || handle != open_) {
        lastError_ = PlatformError::InvalidHandle;
        return false;
    }
    if (!hasPending_) {
        // Nothing will ever arrive; report the timeout at once instead of waiting.
        lastError_ = PlatformError::Timeout;
        return false;
    }
    // A reply longer than a report is cut to ReportSize.
    const std::size_t size = std::min(pending_.size(), ReportSize);
    std::copy_n(pending_.begin(), size, report);
    bytesRead = size;
    hasPending_ = false;
    lastError_ = PlatformError::None;
    return true;
}

void InProcessBox::Close(PlatformHandle handle)
{
    // Closing a stale or invalid handle does nothing.
    if (handle != InvalidHandle && handle == open_) {
        open_ = InvalidHandle;
        hasPending_ = false;
    }
}

} // namespace ktv
