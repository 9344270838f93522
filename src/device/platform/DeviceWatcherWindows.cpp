/*
 * Watches for HID devices and virtual boxes coming and going on Windows, and hands each change to
 * one callback as an arrival or a removal event. DeviceWatcher forwards every call to its Impl,
 * which holds two independent sources. The first is a device notification on a caller's window,
 * fed in through HandleWindowMessage. The second is a change notification on the virtual-box
 * folder, polled through ProcessPendingEvents once the handle from Watch is signalled. Real
 * devices are named by their system instance identifier, and virtual boxes are found by comparing
 * the folder's listing with the last one seen; Unregister, also run by the destructor, drops both
 * sources and all remembered state.
 */
#include "device/platform/DeviceWatcher.h"

#include "base/WideTextWindows.h"
#include "device/platform/PlatformHelpers.h"
#include "device/platform/PlatformHelpersWindows.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>

#include <windows.h>

#include <dbt.h>
#include <setupapi.h>
extern "C" { // MinGW's hidsdi.h declares its functions without C linkage
#include <hidsdi.h>
}

namespace ktv {
namespace {

std::string Upper(std::string text)
{
    // The cast to unsigned char keeps bytes above 0x7F, as found in UTF-8 text, valid arguments to
    // toupper.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return text;
}

// The system's own instance identifier of a present interface; empty when
// it cannot be asked for.
std::string InstanceIdOf(const std::wstring& interfacePath)
{
    // A fresh, empty list is made only so that this one interface can be opened into it; an
    // invalid list ends the lookup with an empty result.
    const win::Owned<HDEVINFO, SetupDiDestroyDeviceInfoList> list(SetupDiCreateDeviceInfoList(nullptr, nullptr));
    if (list.get() == INVALID_HANDLE_VALUE)
        return {};
    SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = sizeof iface;
    if (!SetupDiOpenDeviceInterfaceW(list.get(), interfacePath.c_str(), 0, &iface))
        return {};
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    // Asked with no buffer, this call fails with ERROR_INSUFFICIENT_BUFFER yet still fills device,
    // which is all that is needed here; any other failure gives up.
    if (!SetupDiGetDeviceInterfaceDetailW(list.get(), &iface, nullptr, 0, nullptr, &device) &&
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return {};
    // An identifier longer than this buffer makes the next call fail, and the result is then
    // empty.
    wchar_t instance[512];
    if (!SetupDiGetDeviceInstanceIdW(list.get(), &device, instance, DWORD(std::size(instance)), nullptr))
        return {};
    return win::Utf8(instance);
}

} // namespace

// The window registered for the HID interface class's device notification
// (RegisterDeviceNotificationW) and a change notification on the
// virtual-box folder.
class DeviceWatcher::Impl {
public:
    // An empty folder name falls back to the platform's default virtual-box folder.
    explicit Impl(std::string virtualBoxDir)
        : dir_(virtualBoxDir.empty() ? platform::VirtualBoxDirectory() : std::move(virtualBoxDir))
    {
    }
    ~Impl() { Unregister(); }

    bool Register(void* window, Callback callback);
    void Unregister();
    // Either source alone counts as registered, so Register succeeds with only a window or only a
    // folder.
    bool Registered() const { return notification_ || folderChange_; }
    // The window's WM_DEVICECHANGE, its wParam and lParam as they came.
    bool HandleDeviceChange(std::uintptr_t wParam, std::intptr_t lParam);
    void* FolderChangeHandle() const { return folderChange_; }
    int ProcessPendingEvents();

private:
    void Deliver(DeviceEventKind kind, std::string path, std::string devicePath, int& delivered);
    std::map<std::string, std::string> ListBoxes() const; // identifier -> pipe

    std::string dir_;
    Callback callback_;
    void* notification_ = nullptr; // HDEVNOTIFY
    void* folderChange_ = nullptr; // the folder's change notification
    std::map<std::string, std::string> boxes_; // the virtual boxes known present
    // Identifier of each interface that arrived, by its path in upper case,
    // so its removal reports the same identifier.
    std::map<std::string, std::string> known_;
};

// Turns an interface path into an instance identifier by text alone. For example,
// "\\?\hid#vid_1234&pid_5678#7&1a&0&0000#{...}" loses its four-character prefix, is cut at its
// last "#{" and gets '#' turned into '\', giving "HID\VID_1234&PID_5678\7&1A&0&0000" after
// upper-casing.
std::string platform::InstanceIdFromInterfacePath(const std::string& path)
{
    std::string id = path;
    if (id.starts_with("\\\\?\\") || id.starts_with("\\\\.\\"))
        id.erase(0, 4);
    if (const auto cls = id.rfind("#{"); cls != std::string::npos)
        id.erase(cls);
    std::replace(id.begin(), id.end(), '#', '\\');
    return Upper(id);
}

// The callback is stored before the check, so a second Register swaps the callback and keeps the
// existing registrations. With a null window only the folder is watched; if the folder cannot be
// made or watched, only the device notification remains.
bool DeviceWatcher::Impl::Register(void* window, Callback callback)
{
    callback_ = std::move(callback);
    if (Registered())
        return true;
    if (window) {
        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        filter.dbcc_size = sizeof filter;
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        HidD_GetHidGuid(&filter.dbcc_classguid);
        // If registration fails, notification_ stays null, and HandleDeviceChange then refuses
        // every message.
        notification_ = RegisterDeviceNotificationW(static_cast<HWND>(window), &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    }
    if (platform::EnsureVirtualBoxDirectory(dir_)) {
        const std::wstring wide = win::Wide(dir_);
        const HANDLE change = FindFirstChangeNotificationW(wide.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
        if (change != INVALID_HANDLE_VALUE) {
            folderChange_ = change;
            boxes_ = ListBoxes(); // what is there now is no news
        }
    }
    return Registered();
}

// Each handle is released only while held and is then nulled, so an explicit Unregister followed
// by the destructor's call does no double release.
void DeviceWatcher::Impl::Unregister()
{
    if (notification_)
        UnregisterDeviceNotification(static_cast<HDEVNOTIFY>(notification_));
    notification_ = nullptr;
    if (folderChange_)
        FindCloseChangeNotification(folderChange_);
    folderChange_ = nullptr;
    boxes_.clear();
    known_.clear();
}

void DeviceWatcher::Impl::Deliver(DeviceEventKind kind, std::string path, std::string devicePath, int& delivered)
{
    // The event is counted even when no callback is set, so the return of ProcessPendingEvents
    // reflects what changed.
    ++delivered;
    if (callback_)
        callback_(DeviceEvent{kind, std::move(path), std::move(devicePath)});
}

bool DeviceWatcher::Impl::HandleDeviceChange(std::uintptr_t wParam, std::intptr_t lParam)
{
    // Only arrivals and completed removals are taken. Every refused message returns false, so the
    // caller can pass it on.
    if (!notification_ || (wParam != DBT_DEVICEARRIVAL && wParam != DBT_DEVICEREMOVECOMPLETE) || !lParam)
        return false;
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
    if (header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE)
        return false;
    const auto* iface = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(lParam);
    GUID hidClass;
    HidD_GetHidGuid(&hidClass);
    // Notifications of other interface classes arriving at the same window are left alone.
    if (!IsEqualGUID(iface->dbcc_classguid, hidClass))
        return false;
    const std::wstring wide(iface->dbcc_name);
    const std::string devicePath = win::Utf8(wide.c_str());
    // Keying by the upper-cased path lets a removal find its arrival even if the two paths differ
    // only in case.
    const std::string key = Upper(devicePath);
    int delivered = 0;
    if (wParam == DBT_DEVICEARRIVAL) {
        // At arrival the system can still be asked for the identifier; the path-derived form is
        // used only when that query fails.
        std::string id = InstanceIdOf(wide);
        if (id.empty())
            id = platform::InstanceIdFromInterfacePath(devicePath);
        known_[key] = id;
        Deliver(DeviceEventKind::Arrival, std::move(id), devicePath, delivered);
    } else {
        std::string id;
        // The remembered identifier is used and then forgotten. A removal never seen arriving,
        // such as a device present before Register, gets the identifier derived from its path.
        if (const auto it = known_.find(key); it != known_.end()) {
            id = it->second;
            known_.erase(it);
        } else {
            id = platform::InstanceIdFromInterfacePath(devicePath);
        }
        Deliver(DeviceEventKind::Removal, std::move(id), devicePath, delivered);
    }
    return true;
}

std::map<std::string, std::string> DeviceWatcher::Impl::ListBoxes() const
{
    std::map<std::string, std::string> boxes;
    for (HidInterface& box : platform::ListVirtualBoxes(dir_))
        boxes.emplace(std::move(box.InstanceId), std::move(box.Path));
    return boxes;
}

int DeviceWatcher::Impl::ProcessPendingEvents()
{
    int delivered = 0;
    // A zero wait makes this a poll: it returns 0 at once unless the folder handle is signalled.
    if (!folderChange_ || WaitForSingleObject(folderChange_, 0) != WAIT_OBJECT_0)
        return 0;
    // Watch again before looking, so a change made while we look is not missed.
    FindNextChangeNotification(folderChange_);
    std::map<std::string, std::string> now = ListBoxes();
    // boxes_ takes the new listing before any callback runs, and the loops walk local maps, so a
    // callback that unregisters and clears boxes_ does not disturb them. For example, with {A, B}
    // before and {B, C} now, A is reported removed and then C arrives.
    const std::map<std::string, std::string> before = std::move(boxes_);
    boxes_ = now;
    for (const auto& [id, pipe] : before)
        if (!now.contains(id)) {
            Deliver(DeviceEventKind::Removal, id, pipe, delivered);
            if (!folderChange_) // the callback unregistered
                return delivered;
        }
    for (const auto& [id, pipe] : now)
        if (!before.contains(id)) {
            Deliver(DeviceEventKind::Arrival, id, pipe, delivered);
            if (!folderChange_)
                return delivered;
        }
    return delivered;
}

DeviceWatcher::DeviceWatcher(std::string virtualBoxDir)
    : impl_(std::make_unique<Impl>(std::move(virtualBoxDir)))
{
}

DeviceWatcher::~DeviceWatcher() = default;

bool DeviceWatcher::Register(Callback callback, void* window) { return impl_->Register(window, std::move(callback)); }

void DeviceWatcher::Unregister() { impl_->Unregister(); }

bool DeviceWatcher::Registered() const { return impl_->Registered(); }

LinkWatch DeviceWatcher::Watch() const
{
    void* folder = impl_->FolderChangeHandle();
    // With no folder being watched, the caller gets NoLinkWatch and has nothing to wait on.
    return folder ? LinkWatch(folder) : NoLinkWatch;
}

int DeviceWatcher::ProcessPendingEvents() { return impl_->ProcessPendingEvents(); }

bool DeviceWatcher::HandleWindowMessage(std::string_view kind, const void* message)
{
    // Only a non-null message of kind "windows_generic_MSG" carrying WM_DEVICECHANGE reaches the
    // Impl; true means the watcher consumed it.
    const auto* msg = static_cast<const MSG*>(message);
    return kind == "windows_generic_MSG" && msg && msg->message == WM_DEVICECHANGE &&
           impl_->HandleDeviceChange(std::uintptr_t(msg->wParam), std::intptr_t(msg->lParam));
}

} // namespace ktv
