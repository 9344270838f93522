#pragma once
// Arrival and removal of HID interfaces without a thread. One implementation
// per system, chosen by CMake:
// - DeviceWatcherLinux.cpp: a udev monitor for hidraw nodes and an inotify
//   watch on the virtual-box directory, both behind one descriptor.
// - DeviceWatcherWindows.cpp: the window registered for the HID interface
//   class's device notification (WM_DEVICECHANGE reaches it through
//   HandleWindowMessage), and a change notification on the virtual-box folder.
// The event loop watches Watch(); when it fires, ProcessPendingEvents()
// delivers what happened.

#include "device/HidPlatform.h"
#include "device/platform/DeviceEvents.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace ktv {

class DeviceWatcher {
public:
    using Callback = std::function<void(const DeviceEvent&)>;

    // Empty: the default virtual-box directory.
    explicit DeviceWatcher(std::string virtualBoxDir = {});
    ~DeviceWatcher();
    DeviceWatcher(const DeviceWatcher&) = delete;
    DeviceWatcher& operator=(const DeviceWatcher&) = delete;

    // Starts watching and delivers later events to `callback`. `window` is
    // the native window that receives the system's device messages (Windows:
    // its HWND; null: virtual boxes only; unused elsewhere). True when at
    // least one source is watched (a machine without udev still sees its
    // virtual boxes). A second call replaces the callback.
    bool Register(Callback callback, void* window = nullptr);
    // Stops watching; no event is delivered afterwards.
    void Unregister();
    bool Registered() const;

    // Fires (readable on Linux, signalled on Windows) while events are
    // pending; NoLinkWatch when nothing is watched.
    LinkWatch Watch() const;
    // Delivers every pending event without waiting; returns how many.
    int ProcessPendingEvents();

    // A native message of the registered window, of Qt's `kind`: a device
    // arrival or removal of a HID interface is delivered (true); anything
    // else is left alone (false, always on Linux).
    bool HandleWindowMessage(std::string_view kind, const void* message);

    // Whether the system's device monitor is used (Linux: udev; tests switch
    // it off).
    bool UseUdev = true;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace ktv
