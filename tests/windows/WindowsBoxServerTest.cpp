// The box's named-pipe server in-process, the Windows platform's virtual
// boxes and the watcher's events, in a temporary virtual-box folder.
#include "base/WideTextWindows.h"
#include "box/BoxServer.h"
#include "core/TestSupport.h"
#include "device/HidPro.h"
#include "device/platform/DeviceWatcher.h"
#include "device/platform/PlatformHelpers.h"
#include "device/platform/PlatformHelpersWindows.h"
#include "device/platform/SystemHidPlatform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <windows.h>

#include <dbt.h>
#include <sddl.h>
extern "C" {
#include <hidsdi.h>
}

namespace ktv {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// A Link request as the transport frames it: report ID, marker, address,
// length, payload, checksum.
Bytes LinkRequest() { return test::Frame({0x2A, 0x01}); }

// One box served by a thread of its own; its log kept for the test.
class RunningBox {
public:
    RunningBox(const std::string& dir, const std::string& name = "1", std::chrono::milliseconds idle = 0ms)
        : server(box, {dir, name, idle})
    {
        // The callback is installed before Listen so that lines written while listening are kept,
        // such as the stale-file replacement one test counts right after construction. It runs on
        // the server's thread while the test reads on its own thread, so every access to log takes
        // the mutex.
        server.Log = [this](const std::string& line) {
            const std::lock_guard lock(mutex);
            log.push_back(line);
        };
        // A server that fails to listen gets no thread, and error holds why. Stop still works in
        // that case because the thread is not joinable.
        listening = server.Listen(error);
        if (listening)
            thread = std::thread([this] {
                std::string why;
                // Stop joins this thread, so it relies on server.Stop making Run return. The
                // reason Run gives for ending is discarded.
                server.Run(-1, why);
            });
    }
    ~RunningBox() { Stop(); }
    // Stop comes first so that Run ends, then the join, then Close, so the server is never closed
    // while Run is still using it. Tests may call this and then the destructor calls it again.
    void Stop()
    {
        server.Stop();
        if (thread.joinable())
            thread.join();
        server.Close();
    }
    // Returns a copy taken under the lock, so callers iterate without holding the mutex while the
    // server keeps logging.
    std::vector<std::string> Log()
    {
        const std::lock_guard lock(mutex);
        return log;
    }
    // Counts lines that contain text, each line at most once. For example, "Link on=1 | ok"
    // matches both "#1 Link on=1 | ok" and "#2 Link on=1 | ok", giving 2.
    std::size_t Count(const std::string& text)
    {
        std::size_t n = 0;
        for (const std::string& line : Log())
            n += line.find(text) != std::string::npos;
        return n;
    }

    VirtualBox box;
    tools::BoxServer server;
    bool listening = false;
    std::string error;

private:
    std::thread thread;
    std::mutex mutex;
    std::vector<std::string> log;
};

// A raw client of the pipe, for what the platform never sends.
struct RawClient {
    // ConnectToBox waits up to 2000 ms. On failure h is INVALID_HANDLE_VALUE, which callers check
    // before use.
    explicit RawClient(const std::string& pipe) : h(platform::ConnectToBox(pipe, 2000)) {}
    ~RawClient()
    {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
    // A message of `bytes`, without waiting longer than a second.
    bool Send(const Bytes& bytes)
    {
        // Kept on the heap and given up when the write is stuck: Wine does
        // not end a cancelled write to a pipe whose server has gone.
        auto* ov = new OVERLAPPED{};
        // The bytes are copied to the heap as well, so the buffer stays valid for a write that
        // never completes.
        auto* data = new Bytes(bytes);
        ov->hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        DWORD done = 0;
        // The write counts as started when WriteFile completes at once or reports
        // ERROR_IO_PENDING. Any other failure skips the waits, and ok ends up false.
        const bool started = WriteFile(h, data->data(), DWORD(data->size()), nullptr, ov) ||
                             GetLastError() == ERROR_IO_PENDING;
        // After a one-second timeout the write is cancelled, and the cancel gets another second.
        // If that also runs out, false is returned and the OVERLAPPED, the event and the bytes are
        // all left allocated.
        if (started && WaitForSingleObject(ov->hEvent, 1000) != WAIT_OBJECT_0) {
            CancelIoEx(h, ov);
            if (WaitForSingleObject(ov->hEvent, 1000) != WAIT_OBJECT_0)
                return false;
        }
        // Only a write of every byte counts. A short write returns false just like a failed one.
        const bool ok = started && GetOverlappedResult(h, ov, &done, FALSE) && done == data->size();
        CloseHandle(ov->hEvent);
        delete ov;
        delete data;
        return ok;
    }
    // The next message, empty when none came within a second.
    Bytes Receive()
    {
        // A message larger than 256 bytes does not fit in this buffer, so it cannot be read whole.
        Bytes buffer(256);
        OVERLAPPED ov{};
        ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        DWORD done = 0;
        // Only a read that is pending after a second is cancelled. GetOverlappedResult with wait
        // set to TRUE then blocks until the cancel or the read has finished, so the stack
        // OVERLAPPED is no longer in use when this returns.
        if (!ReadFile(h, buffer.data(), DWORD(buffer.size()), nullptr, &ov) && GetLastError() == ERROR_IO_PENDING &&
            WaitForSingleObject(ov.hEvent, 1000) != WAIT_OBJECT_0)
            CancelIoEx(h, &ov);
        if (!GetOverlappedResult(h, &ov, &done, TRUE))
            done = 0;
        CloseHandle(ov.hEvent);
        // done is 0 after a cancel or a failure, so the buffer shrinks to empty.
        buffer.resize(done);
        return buffer;
    }
    HANDLE h;
};

// The virtual boxes among what the platform lists (Wine has HID devices of its own).
std::vector<HidInterface> VirtualBoxes(SystemHidPlatform& platform)
{
    std::vector<HidInterface> found;
    // Keeps only interfaces whose InstanceId starts with "VIRTUAL\", as the listed box's id in the
    // first test shows.
    for (HidInterface& i : platform.ListInterfaces())
        if (i.InstanceId.starts_with("VIRTUAL\\"))
            found.push_back(std::move(i));
    return found;
}

class WindowsBoxes : public ::testing::Test {
protected:
    // temp is declared before dir, so temp.Path() is ready when dir is initialised.
    test::TempDir temp;
    const std::string dir = temp.Path() + "\\boxes";
    // Maps a box name to its pipe the way the platform does, from the folder and the file name
    // "box-<name>.sock".
    std::string Pipe(const std::string& name = "1") { return platform::VirtualBoxPipe(dir, "box-" + name + ".sock"); }
};

TEST_F(WindowsBoxes, ListedOpenedAndAnsweredOneReportPerMessage)
{
    RunningBox running(dir);
    ASSERT_TRUE(running.listening) << running.error;
    EXPECT_EQ(running.server.Path(), Pipe());
    EXPECT_TRUE(std::filesystem::exists(dir + "\\box-1.sock"));

    SystemHidPlatform platform(dir);
    const std::vector<HidInterface> found = VirtualBoxes(platform);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].InstanceId, "VIRTUAL\\VID_2B5E&PID_61D3\\box-1.sock");
    EXPECT_EQ(found[0].Path, Pipe());

    const PlatformHandle h = platform.Open(found[0].Path);
    ASSERT_NE(h, InvalidHandle) << platform.LastError();
    Report request, reply;
    const Bytes link = LinkRequest();
    std::copy(link.begin(), link.end(), request);
    std::size_t got = 0;
    ASSERT_TRUE(platform.Write(h, request));
    ASSERT_TRUE(platform.Read(h, reply, got, ReadTimeoutMs)) << platform.LastError();
    EXPECT_EQ(got, ReportSize);
    // Compares bytes 1 through 6 only; byte 0, the report ID, is left out of the comparison.
    EXPECT_EQ(Bytes(reply + 1, reply + 7), Bytes(link.begin() + 1, link.begin() + 7));
    // Nothing more comes: the wait ends at its bound.
    const auto start = std::chrono::steady_clock::now();
    // With no request outstanding, the 100 ms read must fail with Timeout and return well within
    // the 2 s bound.
    EXPECT_FALSE(platform.Read(h, reply, got, 100));
    EXPECT_EQ(platform.LastError(), PlatformError::Timeout);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(running.Count("#1 Link on=1 | ok"), 1u);

    // The messages keep their bounds: a longer and a shorter one are each one
    // request the box refuses, and the next report is answered as usual.
    RawClient raw(Pipe());
    ASSERT_NE(raw.h, INVALID_HANDLE_VALUE);
    // A message of 300 bytes: the Link frame padded with 0x55, longer than one report.
    Bytes longer = link;
    longer.resize(300, 0x55);
    ASSERT_TRUE(raw.Send(longer));
    ASSERT_TRUE(raw.Send(Bytes(link.begin(), link.begin() + 10)));
    ASSERT_TRUE(raw.Send(link));
    const Bytes answer = raw.Receive();
    ASSERT_EQ(answer.size(), ReportSize);
    EXPECT_EQ(answer[4], 0x2A);
    const std::vector<std::string> lines = running.Log();
    // The box numbers requests across connections: #1 came through the platform, #2 and #3 are the
    // long and short messages, and #4 is the raw client's Link.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[1].find("#2 "), std::string::npos);
    EXPECT_EQ(lines[1].find("| ok"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2].find("| ok"), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find("#4 Link on=1 | ok"), std::string::npos) << lines[3];

    platform.Close(h);
    // Stop leaves `running` for its destructor to stop again; the checks below need the box gone
    // now.
    running.Stop();
    // Its file goes with it, and with it the box from the list.
    EXPECT_FALSE(std::filesystem::exists(dir + "\\box-1.sock"));
    EXPECT_TRUE(VirtualBoxes(platform).empty());
    EXPECT_EQ(platform.Open(Pipe()), InvalidHandle);
    EXPECT_EQ(platform.LastError(), PlatformError::NotConnected);
}

TEST_F(WindowsBoxes, ASecondBoxOfTheSameNameIsRefusedAStaleFileReplaced)
{
    // A file left without its box is no box, and a box takes its place.
    std::filesystem::create_directories(dir);
    { std::ofstream(dir + "\\box-1.sock"); }
    SystemHidPlatform platform(dir);
    EXPECT_TRUE(VirtualBoxes(platform).empty());

    RunningBox first(dir);
    ASSERT_TRUE(first.listening) << first.error;
    // The first box finds the leftover file with no listener and replaces it, logging once.
    EXPECT_EQ(first.Count("replacing stale file"), 1u);
    RunningBox second(dir);
    EXPECT_FALSE(second.listening);
    EXPECT_NE(second.error.find("another box is already listening"), std::string::npos) << second.error;
    // The same name in another folder is another box.
    test::TempDir other;
    RunningBox elsewhere(other.Path());
    EXPECT_TRUE(elsewhere.listening) << elsewhere.error;
    // The platform scans only dir, so the box in the other folder is not listed and the count
    // stays at one.
    EXPECT_EQ(VirtualBoxes(platform).size(), 1u);
}

TEST_F(WindowsBoxes, APipeOfAnotherOwnerIsNeitherListedNorOpened)
{
    // Someone else's pipe under the name our box would have.
    ASSERT_TRUE(platform::EnsureVirtualBoxDirectory(dir));
    { std::ofstream(dir + "\\box-1.sock"); }
    PSECURITY_DESCRIPTOR sd = nullptr;
    // SDDL with the owner set to the built-in Administrators group and a DACL granting everyone
    // generic all. The pipe is reachable but owned by another principal.
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:BAD:(A;;GA;;;WD)", SDDL_REVISION_1, &sd,
                                                                     nullptr));
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    const HANDLE foreign = CreateNamedPipeW(win::Wide(Pipe()).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                            PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 4, 4096, 4096, 0, &sa);
    LocalFree(sd);
    ASSERT_NE(foreign, INVALID_HANDLE_VALUE);
    OVERLAPPED waiting{};
    waiting.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // An overlapped connect, so the server end listens without blocking the test.
    ConnectNamedPipe(foreign, &waiting);
    if (platform::OwnedByCurrentUser(foreign)) {
        CloseHandle(foreign);
        GTEST_SKIP() << "this system makes every pipe the creator's";
    }
    // (The pipe has one instance, and each check takes it.)
    SystemHidPlatform platform(dir);
    EXPECT_EQ(platform.Open(Pipe()), InvalidHandle);
    EXPECT_EQ(platform.LastError(), PlatformError::AccessDenied);
    // The Open above used up the single instance. The server end is disconnected and set listening
    // again so the listing has an instance to probe.
    DisconnectNamedPipe(foreign);
    ResetEvent(waiting.hEvent);
    ConnectNamedPipe(foreign, &waiting);
    EXPECT_TRUE(VirtualBoxes(platform).empty());
    CloseHandle(foreign);
    CloseHandle(waiting.hEvent);
}

TEST_F(WindowsBoxes, AClientThatNeverReadsIsDroppedWhileOthersAreServed)
{
    RunningBox running(dir);
    ASSERT_TRUE(running.listening) << running.error;
    RawClient greedy(Pipe());
    ASSERT_NE(greedy.h, INVALID_HANDLE_VALUE);
    // Requests without ever reading a reply, until the box lets go.
    int sent = 0;
    // Send returns false once a write stays stuck for a second or the box has closed the pipe.
    // 2000 is an upper bound, so a box that never lets go fails the check below.
    while (sent < 2000 && greedy.Send(LinkRequest()))
        ++sent;
    EXPECT_LT(sent, 2000);

    SystemHidPlatform platform(dir);
    const PlatformHandle h = platform.Open(Pipe());
    ASSERT_NE(h, InvalidHandle);
    Report request, reply;
    const Bytes link = LinkRequest();
    std::copy(link.begin(), link.end(), request);
    std::size_t got = 0;
    // A second client is still answered after the greedy one, and the box logs exactly one drop.
    EXPECT_TRUE(platform.Write(h, request));
    EXPECT_TRUE(platform.Read(h, reply, got, ReadTimeoutMs));
    EXPECT_EQ(running.Count("closing a client that does not read its replies"), 1u);
    platform.Close(h);
}

TEST_F(WindowsBoxes, AnIdleConnectionIsClosedAndTheLinkMadeAgainSilently)
{
    // An idle limit of 200 ms, well under the 700 ms pause below.
    RunningBox running(dir, "1", 200ms);
    ASSERT_TRUE(running.listening) << running.error;
    SystemHidPlatform platform(dir);
    const PlatformHandle h = platform.Open(Pipe());
    ASSERT_NE(h, InvalidHandle);
    Report request, reply;
    const Bytes link = LinkRequest();
    std::copy(link.begin(), link.end(), request);
    std::size_t got = 0;
    ASSERT_TRUE(platform.Write(h, request));
    ASSERT_TRUE(platform.Read(h, reply, got, ReadTimeoutMs));
    std::this_thread::sleep_for(700ms); // the box closes our end meanwhile
    // The write succeeds although the box closed the connection, and the log shows a second Link.
    // The platform has connected again and repeated the link without reporting an error.
    EXPECT_TRUE(platform.Write(h, request)) << platform.LastError();
    EXPECT_TRUE(platform.Read(h, reply, got, ReadTimeoutMs)) << platform.LastError();
    EXPECT_EQ(running.Count("Link on=1 | ok"), 2u);
    platform.Close(h);
}

TEST_F(WindowsBoxes, TheTransportOpensTheFirstBoxAndTellsAMissingOne)
{
    test::RecordingUi ui;
    const test::BoxSession session(ui);
    SystemHidPlatform platform(dir);
    Hid().SetPlatform(&platform);
    Hid().OpenDevice();
    EXPECT_FALSE(Hid().Opened);
    // With no box in the folder, OpenDevice fails and shows exactly this one message.
    EXPECT_EQ(ui.messages, std::vector<std::string>{"no usb device 2"});
    {
        RunningBox running(dir);
        ASSERT_TRUE(running.listening);
        ui.Clear();
        Hid().OpenDevice();
        EXPECT_TRUE(Hid().Opened);
        EXPECT_EQ(Hid().OpenedId, "VIRTUAL\\VID_2B5E&PID_61D3\\box-1.sock");
        Hid().CloseDevice();
    }
    // Hid() keeps a pointer to the local platform, so it is cleared before that platform is
    // destroyed.
    Hid().SetPlatform(nullptr);
}

TEST_F(WindowsBoxes, TheWatcherReportsBoxesComingAndGoing)
{
    DeviceWatcher watcher(dir);
    std::vector<DeviceEvent> events;
    ASSERT_TRUE(watcher.Register([&](const DeviceEvent& e) { events.push_back(e); }));
    ASSERT_NE(watcher.Watch(), NoLinkWatch);
    // Polls for up to 300 times 20 ms, about 6 s. Events are processed only when the watch handle
    // is signalled.
    auto waitFor = [&](std::size_t n) {
        for (int i = 0; i < 300 && events.size() < n; ++i)
            if (WaitForSingleObject(HANDLE(watcher.Watch()), 20) == WAIT_OBJECT_0)
                watcher.ProcessPendingEvents();
    };
    {
        RunningBox running(dir, "7");
        ASSERT_TRUE(running.listening);
        waitFor(1);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].Kind, DeviceEventKind::Arrival);
        EXPECT_EQ(events[0].Path, "VIRTUAL\\VID_2B5E&PID_61D3\\box-7.sock");
        EXPECT_EQ(events[0].DevicePath, Pipe("7"));
    }
    // The box's scope has ended, so the next event is its removal.
    waitFor(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].Kind, DeviceEventKind::Removal);
    EXPECT_EQ(events[1].Path, "VIRTUAL\\VID_2B5E&PID_61D3\\box-7.sock");
    watcher.Unregister();
    EXPECT_FALSE(watcher.Registered());
    EXPECT_EQ(watcher.Watch(), NoLinkWatch);
}

// What the window forwards from WM_DEVICECHANGE, as the system sends it.
std::vector<std::uint8_t> Broadcast(const GUID& cls, const std::wstring& name)
{
    // sizeof the struct already holds one wchar_t of dbcc_name. For a name of 3 characters the
    // buffer has room for 4, and the fourth stays 0 from the vector's zero fill, ending the name.
    std::vector<std::uint8_t> bytes(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) + name.size() * sizeof(wchar_t));
    auto* b = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(bytes.data());
    b->dbcc_size = DWORD(bytes.size());
    b->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    b->dbcc_classguid = cls;
    std::copy(name.begin(), name.end(), b->dbcc_name);
    return bytes;
}

TEST_F(WindowsBoxes, TheWatcherTurnsTheWindowsDeviceMessagesIntoEvents)
{
    // A message-only window (HWND_MESSAGE), enough to receive device notifications without
    // anything shown.
    const HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    DeviceWatcher watcher(dir);
    std::vector<DeviceEvent> events;
    ASSERT_TRUE(watcher.Register([&](const DeviceEvent& e) { events.push_back(e); }, window));
    // The window's WM_DEVICECHANGE as Qt hands it over.
    auto deviceChange = [&](WPARAM wParam, const void* data) {
        MSG msg{};
        msg.hwnd = window;
        msg.message = WM_DEVICECHANGE;
        msg.wParam = wParam;
        msg.lParam = LPARAM(data);
        // "windows_generic_MSG" is the event type Qt uses for native Windows messages. The result
        // is true only when the watcher takes the message as its own.
        return watcher.HandleWindowMessage("windows_generic_MSG", &msg);
    };
    GUID hid;
    HidD_GetHidGuid(&hid);
    const std::wstring path = L"\\\\?\\hid#vid_2b5e&pid_61d3#7&1a2b3c&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    auto arrival = Broadcast(hid, path);
    EXPECT_TRUE(deviceChange(DBT_DEVICEARRIVAL, arrival.data()));
    EXPECT_TRUE(deviceChange(DBT_DEVICEREMOVECOMPLETE, arrival.data()));
    // Other classes, other messages and no data are none of ours.
    GUID other = hid;
    // Flipping one bit of Data1 gives a GUID that is no longer the HID class.
    other.Data1 ^= 1;
    auto foreign = Broadcast(other, path);
    EXPECT_FALSE(deviceChange(DBT_DEVICEARRIVAL, foreign.data()));
    EXPECT_FALSE(deviceChange(DBT_DEVNODES_CHANGED, nullptr));
    EXPECT_FALSE(deviceChange(DBT_DEVICEARRIVAL, nullptr));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].Kind, DeviceEventKind::Arrival);
    EXPECT_EQ(events[1].Kind, DeviceEventKind::Removal);
    // The expected Path drops the "\\?\" prefix and the class GUID, turns '#' into '\' and
    // upper-cases the rest. DevicePath keeps the name as sent.
    for (const DeviceEvent& e : events) {
        // The identifier in upper case, so the case-sensitive search finds the box.
        EXPECT_EQ(e.Path, "HID\\VID_2B5E&PID_61D3\\7&1A2B3C&0&0000");
        EXPECT_EQ(e.DevicePath, win::Utf8(path.c_str()));
    }
    watcher.Unregister();
    // After Unregister the same arrival is not handled, and no event is added.
    EXPECT_FALSE(deviceChange(DBT_DEVICEARRIVAL, arrival.data()));
    EXPECT_EQ(events.size(), 2u);
    DestroyWindow(window);
}

} // namespace
} // namespace ktv
