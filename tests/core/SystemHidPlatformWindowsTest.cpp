// The Windows platform meets no box under Wine: what it does without one,
// and how it reports the system's errors.
#include "core/TestSupport.h"
#include "device/HidPro.h"
#include "device/platform/PlatformHelpersWindows.h"
#include "device/platform/SystemHidPlatform.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <windows.h>

using namespace ktv;
using namespace ktv::test;

namespace {

// Each row pairs a Windows error code with what PlatformErrorOf must return; several codes share
// one platform error, and the last row shows that a code with no mapping comes back unchanged as
// its own value.
TEST(SystemHidPlatformWindows, ErrorsMapToThePlatformsOwn)
{
    const struct {
        DWORD windows;
        std::uint32_t expected;
    } cases[] = {
        {ERROR_SUCCESS, PlatformError::None},
        {ERROR_ACCESS_DENIED, PlatformError::AccessDenied},
        {ERROR_SHARING_VIOLATION, PlatformError::AccessDenied},
        {ERROR_INVALID_HANDLE, PlatformError::InvalidHandle},
        {ERROR_TIMEOUT, PlatformError::Timeout},
        {ERROR_OPERATION_ABORTED, PlatformError::Timeout},
        {ERROR_DEVICE_NOT_CONNECTED, PlatformError::NotConnected},
        {ERROR_FILE_NOT_FOUND, PlatformError::NotConnected},
        {ERROR_GEN_FAILURE, PlatformError::NotConnected},
        {ERROR_DEV_NOT_EXIST, PlatformError::NotConnected},
        // A virtual box's pipe that ended or was closed by the box.
        {ERROR_BROKEN_PIPE, PlatformError::NotConnected},
        {ERROR_NO_DATA, PlatformError::NotConnected},
        {ERROR_PIPE_NOT_CONNECTED, PlatformError::NotConnected},
        {ERROR_NOT_ENOUGH_MEMORY, ERROR_NOT_ENOUGH_MEMORY},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::PlatformErrorOf(c.windows), c.expected) << c.windows;
}

TEST(SystemHidPlatformWindows, NoBoxPresent)
{
    // BoxSession first opens the in-process box; the system platform only replaces it further
    // down.
    RecordingUi ui;
    const BoxSession session(ui); // the core's shared state, undone at the end
    SystemHidPlatform platform;
    const auto interfaces = platform.ListInterfaces();
    // No interface listed by the system may carry the box's vendor and product pair in its
    // instance id.
    EXPECT_TRUE(std::none_of(interfaces.begin(), interfaces.end(), [](const HidInterface& i) {
        return i.InstanceId.find("VID_2B5E&PID_61D3") != std::string::npos;
    }));

    Hid().SetPlatform(&platform);
    // Clearing drops what the session's own opening recorded, so only this open's messages are
    // compared.
    ui.Clear();
    Hid().OpenDevice();
    EXPECT_FALSE(Hid().Opened);
    EXPECT_EQ(ui.messages, std::vector<std::string>{"no usb device 2"});
    // The platform is a local that is destroyed before the session, so Hid must stop pointing at
    // it before the session's destructor closes the device.
    Hid().SetPlatform(nullptr);
}

TEST(SystemHidPlatformWindows, MissingInterfaceAndUnknownHandlesFailWithoutWaiting)
{
    SystemHidPlatform platform;
    // A well-formed path with no device behind it gives InvalidHandle and leaves NotConnected as
    // the last error.
    EXPECT_EQ(platform.Open("\\\\?\\hid#vid_2b5e&pid_61d3#0&0000&0#{4d1e55b2-f16f-11cf-88cb-001111000030}"),
              InvalidHandle);
    EXPECT_EQ(platform.LastError(), PlatformError::NotConnected);
    EXPECT_EQ(platform.Open(""), InvalidHandle);

    Report report{};
    // Starting at 7 shows that a failed Read sets the count back to zero rather than leaving it
    // alone.
    std::size_t bytesRead = 7;
    // Open never returned 42, so Read and Write refuse it at once with InvalidHandle instead of
    // waiting out the timeout.
    EXPECT_FALSE(platform.Read(42, report, bytesRead, ReadTimeoutMs));
    EXPECT_EQ(bytesRead, 0u);
    EXPECT_EQ(platform.LastError(), PlatformError::InvalidHandle);
    EXPECT_FALSE(platform.Write(42, report));
    EXPECT_EQ(platform.LastError(), PlatformError::InvalidHandle);
    platform.Close(42); // unknown: nothing happens
}

} // namespace
