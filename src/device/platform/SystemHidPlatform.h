#pragma once
// The transport's platform services of the system the program is built for:
// the real boxes, then the current user's virtual boxes that answer in the
// virtual-box folder. One implementation per system, chosen by CMake:
// SystemHidPlatformLinux.cpp (hidapi's hidraw backend; each virtual box a
// SOCK_SEQPACKET socket carrying one 65-byte report per datagram) and
// SystemHidPlatformWindows.cpp (SetupAPI and the HID class driver, read with
// overlapped I/O so that a wait never outlasts its bound; each virtual box a
// message-mode named pipe, PlatformHelpersWindows.h).

#include "device/HidPlatform.h"

#include <memory>
#include <string>

namespace ktv {

class SystemHidPlatform final : public HidPlatform {
public:
    // Empty: the default virtual-box folder. Tests point it elsewhere.
    explicit SystemHidPlatform(std::string virtualBoxDir = {});
    ~SystemHidPlatform() override;
    SystemHidPlatform(const SystemHidPlatform&) = delete;
    SystemHidPlatform& operator=(const SystemHidPlatform&) = delete;

    // Real boxes and other HID devices first, then the virtual boxes that
    // answer (a socket or file left by a killed box is not a box).
    std::vector<HidInterface> ListInterfaces() override;
    PlatformHandle Open(const std::string& path) override;
    bool Write(PlatformHandle handle, const Report& report) override;
    bool Read(PlatformHandle handle, Report& report, std::size_t& bytesRead, int timeoutMs) override;
    void Close(PlatformHandle handle) override;
    std::uint32_t LastError() override { return lastError_; }
    // A virtual box: its connection (Linux) or its process (Windows), which
    // fires when the box ends.
    LinkWatch WatchLink(PlatformHandle handle) override;
    bool HungUp(PlatformHandle handle) override;

    const std::string& VirtualBoxDir() const { return virtualBoxDir_; }

    // Whether the system's own HID devices are listed (off in tests that
    // must not see the machine's own devices). Linux only; Windows lists them.
    bool UseHidapi = true;

private:
    struct Entry;   // one open interface, as the system holds it
    struct Entries; // the open interfaces by handle
    Entry* Find(PlatformHandle handle);
    // Records the error (the system's own code) and returns false.
    bool Fail(std::uint32_t code);
    // Connects a virtual box's entry again; false (the error left as it was)
    // when its socket or pipe does not answer.
    bool Reconnect(Entry& entry);

    std::string virtualBoxDir_;
    std::unique_ptr<Entries> open_;
    PlatformHandle nextHandle_ = 1;
    std::uint32_t lastError_ = PlatformError::None;
    bool librariesReady_ = false; // Linux: hid_init() done
};

} // namespace ktv
