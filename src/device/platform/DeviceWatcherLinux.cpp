#include "device/platform/DeviceWatcher.h"

#include "device/platform/PlatformHelpers.h"

#include <libudev.h>

#include <cerrno>
#include <map>
#include <climits>
#include <cstring>
#include <sys/epoll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace ktv {

using namespace platform;

namespace {

// Closing the last descriptor of an inotify instance that watched something
// makes the kernel wait out a grace period before close() returns: 10 to
// 40 ms, more on a busy machine, and a program that ends with the instance
// open spends it in its exit. A helper that ends at once takes a copy of the
// descriptor and so pays for it in our place; it is reaped by a thread of
// ours (or, once we are gone, by init). Without the helper we close it
// ourselves and wait.
void CloseInotify(int fd)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, STDERR_FILENO + 1); // kept across exec
    char name[] = "true";
    char* args[] = {name, nullptr};
    char* noEnvironment[] = {nullptr};
    pid_t helper = 0;
    // posix_spawn returns once the helper runs /bin/true, holding the copy.
    const bool handedOver = posix_spawn(&helper, "/bin/true", &actions, nullptr, args, noEnvironment) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(fd);
    if (handedOver)
        std::thread([helper] { waitpid(helper, nullptr, 0); }).detach();
}

} // namespace

// A udev monitor for hidraw nodes and an inotify watch on the virtual-box
// directory, both behind one epoll descriptor.
class DeviceWatcher::Impl {
public:
    Impl(std::string virtualBoxDir, const bool& useUdev)
        : UseUdev(useUdev)
        , dir_(virtualBoxDir.empty() ? VirtualBoxDirectory() : std::move(virtualBoxDir))
    {
    }
    ~Impl() { Unregister(); }

    bool Register(Callback callback);
    void Unregister();
    bool Registered() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    int ProcessPendingEvents();

    const bool& UseUdev;

private:
    void DrainUdev(int& delivered);
    void DrainInotify(int& delivered);
    void Deliver(DeviceEventKind kind, std::string path, std::string devicePath, int& delivered);
    std::string UdevInterfacePath(udev_device* device, const std::string& devnode, bool removal);

    std::string dir_;
    Callback callback_;
    int fd_ = -1; // epoll over the two sources
    int inotify_ = -1;
    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    // Interface path of each hidraw node seen, so a removal is recognised
    // even when nothing about the device can be looked up any more.
    std::map<std::string, std::string> known_;
};

bool DeviceWatcher::Impl::Register(Callback callback)
{
    callback_ = std::move(callback);
    if (Registered())
        return true;

    fd_ = epoll_create1(EPOLL_CLOEXEC);
    if (fd_ < 0)
        return false;
    bool watching = false;

    if (EnsureVirtualBoxDirectory(dir_)) {
        inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // A box binds under a temporary name and renames it into place once it
        // listens, so IN_MOVED_TO is its arrival; IN_CREATE covers other tools.
        if (inotify_ >= 0 &&
            inotify_add_watch(inotify_, dir_.c_str(), IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM) >= 0) {
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.fd = inotify_;
            watching = epoll_ctl(fd_, EPOLL_CTL_ADD, inotify_, &ev) == 0;
        }
        if (!watching && inotify_ >= 0) {
            close(inotify_);
            inotify_ = -1;
        }
    }

    if (UseUdev && (udev_ = udev_new())) {
        monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
        if (monitor_ && udev_monitor_filter_add_match_subsystem_devtype(monitor_, "hidraw", nullptr) >= 0 &&
            udev_monitor_enable_receiving(monitor_) >= 0) {
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.fd = udev_monitor_get_fd(monitor_);
            if (epoll_ctl(fd_, EPOLL_CTL_ADD, ev.data.fd, &ev) == 0) {
                watching = true;
                // Remember the nodes present now, for their removal later.
                if (udev_enumerate* en = udev_enumerate_new(udev_)) {
                    udev_enumerate_add_match_subsystem(en, "hidraw");
                    udev_enumerate_scan_devices(en);
                    udev_list_entry* entry;
                    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(en))
                    {
                        if (udev_device* dev = udev_device_new_from_syspath(udev_, udev_list_entry_get_name(entry))) {
                            if (const char* node = udev_device_get_devnode(dev))
                                known_[node] = UdevInterfacePath(dev, node, false);
                            udev_device_unref(dev);
                        }
                    }
                    udev_enumerate_unref(en);
                }
            } else {
                udev_monitor_unref(monitor_);
                monitor_ = nullptr;
            }
        } else if (monitor_) {
            udev_monitor_unref(monitor_);
            monitor_ = nullptr;
        }
    }

    if (!watching) {
        Unregister();
        return false;
    }
    return true;
}

void DeviceWatcher::Impl::Unregister()
{
    if (monitor_)
        udev_monitor_unref(monitor_);
    monitor_ = nullptr;
    if (udev_)
        udev_unref(udev_);
    udev_ = nullptr;
    if (inotify_ >= 0)
        CloseInotify(inotify_);
    inotify_ = -1;
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
    known_.clear();
}

int DeviceWatcher::Impl::ProcessPendingEvents()
{
    int delivered = 0;
    if (!Registered())
        return 0;
    // Both sources are non-blocking and level-triggered: draining them clears
    // the readiness of the one descriptor.
    DrainInotify(delivered);
    if (Registered()) // the callback may have unregistered
        DrainUdev(delivered);
    return delivered;
}

void DeviceWatcher::Impl::Deliver(DeviceEventKind kind, std::string path, std::string devicePath, int& delivered)
{
    ++delivered;
    if (callback_)
        callback_(DeviceEvent{kind, std::move(path), std::move(devicePath)});
}

void DeviceWatcher::Impl::DrainInotify(int& delivered)
{
    if (inotify_ < 0)
        return;
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (;;) {
        const ssize_t n = read(inotify_, buffer, sizeof buffer);
        if (n <= 0)
            return;
        for (ssize_t at = 0; at < n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + ev->len);
            if (!ev->len || !IsVirtualBoxSocketName(ev->name))
                continue;
            const std::string name = ev->name;
            const bool removal = ev->mask & (IN_DELETE | IN_MOVED_FROM);
            Deliver(removal ? DeviceEventKind::Removal : DeviceEventKind::Arrival, VirtualInstanceId(name),
                    dir_ + "/" + name, delivered);
            if (inotify_ < 0) // the callback unregistered
                return;
        }
    }
}

std::string DeviceWatcher::Impl::UdevInterfacePath(udev_device* device, const std::string& devnode, bool removal)
{
    std::optional<UsbIds> ids;
    // The HID parent's HID_ID while the device is there ...
    if (!removal)
        if (udev_device* hid = udev_device_get_parent_with_subsystem_devtype(device, "hid", nullptr))
            if (const char* hidId = udev_device_get_property_value(hid, "HID_ID"))
                ids = ParseHidId(hidId);
    // ... otherwise the HID device name inside the node's own device path,
    // which the removal event still carries.
    if (!ids)
        if (const char* devpath = udev_device_get_devpath(device))
            ids = ParseHidDevpath(devpath);
    if (!ids) {
        if (const auto it = known_.find(devnode); it != known_.end())
            return it->second;
        return "HID\\" + devnode;
    }
    return RealInstanceId(*ids, devnode);
}

void DeviceWatcher::Impl::DrainUdev(int& delivered)
{
    while (monitor_) {
        udev_device* device = udev_monitor_receive_device(monitor_);
        if (!device)
            return;
        const char* action = udev_device_get_action(device);
        const char* node = udev_device_get_devnode(device);
        if (action && node) {
            const std::string devnode = node;
            if (std::strcmp(action, "add") == 0) {
                std::string path = UdevInterfacePath(device, devnode, false);
                known_[devnode] = path;
                Deliver(DeviceEventKind::Arrival, std::move(path), devnode, delivered);
            } else if (std::strcmp(action, "remove") == 0) {
                std::string path = UdevInterfacePath(device, devnode, true);
                known_.erase(devnode);
                Deliver(DeviceEventKind::Removal, std::move(path), devnode, delivered);
            }
        }
        udev_device_unref(device);
    }
}

DeviceWatcher::DeviceWatcher(std::string virtualBoxDir)
    : impl_(std::make_unique<Impl>(std::move(virtualBoxDir), UseUdev))
{
}

DeviceWatcher::~DeviceWatcher() = default;

bool DeviceWatcher::Register(Callback callback, void* /*window*/) { return impl_->Register(std::move(callback)); }

void DeviceWatcher::Unregister() { impl_->Unregister(); }

bool DeviceWatcher::Registered() const { return impl_->Registered(); }

LinkWatch DeviceWatcher::Watch() const { return impl_->Registered() ? LinkWatch(impl_->Fd()) : NoLinkWatch; }

int DeviceWatcher::ProcessPendingEvents() { return impl_->ProcessPendingEvents(); }

// Every event comes through the descriptor.
bool DeviceWatcher::HandleWindowMessage(std::string_view, const void*) { return false; }

} // namespace ktv
