/*
 * Tests the HID transport `HidPro` that `Hid()` returns: framing, checksums, report checks, box
 * selection and opening, error display and discarding late replies. `ScriptedPlatform` plays the
 * operating system with fixed interface lists, open errors and replies, and records which paths
 * were opened and which handles closed. `HidProTest` gives each test a fresh transport wired to
 * that platform and a `RecordingUi`, whose panel 1 status and messages the tests check.
 * `TransportOverBox` runs the same transport against the virtual box from `CoreFixture`, whose log
 * keeps every request that reached it.
 */
#include "core/TestSupport.h"

#include "device/HidPro.h"

#include <algorithm>
#include <deque>
#include <string>

namespace ktv::test {
namespace {

// Platform services that hand out scripted replies and record what the
// transport asked of them.
class ScriptedPlatform final : public HidPlatform {
public:
    // Handed out by `ListInterfaces` in this order, so list position decides which matching box is
    // found first.
    std::vector<HidInterface> interfaces;
    // A nonzero code makes `Open` fail with `InvalidHandle` and become `LastError`.
    std::uint32_t openError = PlatformError::None;
    // Each path given to `Open`, in call order; a successful open's handle is the number of opens
    // so far.
    std::vector<std::string> opened;
    // Each handle given to `Close`, so tests can count how often a handle was released.
    std::vector<PlatformHandle> closed;
    Bytes reply;                // what the next read returns (bytesRead = size)
    std::deque<Bytes> waiting;  // reports already queued: read first, and without waiting
    // Counts every `Read` call, including those served from `waiting`.
    int reads = 0;
    // Makes a read that would wait fail with `readError`; queued reports are still served first.
    bool readFails = false;
    std::uint32_t readError = PlatformError::Timeout;
    std::uint32_t lastError = 0;

    std::vector<HidInterface> ListInterfaces() override { return interfaces; }
    PlatformHandle Open(const std::string& path) override
    {
        opened.push_back(path);
        lastError = openError;
        // With no error the handle is 1 for the first open, 2 for the second, and so on.
        return openError ? InvalidHandle : PlatformHandle(opened.size());
    }
    bool Write(PlatformHandle handle, const Report&) override
    {
        // The report's content is ignored; only the handle decides success.
        lastError = handle == InvalidHandle ? PlatformError::InvalidHandle : 0;
        return handle != InvalidHandle;
    }
    bool Read(PlatformHandle, Report& report, std::size_t& bytesRead, int timeoutMs) override
    {
        ++reads;
        // Order: queued reports first, even for a zero timeout; then a zero-timeout poll fails
        // with `Timeout`; then `readFails`; then `reply`, which is not consumed and comes back on
        // every later read.
        if (!waiting.empty()) {
            std::copy(waiting.front().begin(), waiting.front().end(), report);
            bytesRead = waiting.front().size();
            waiting.pop_front();
            return true;
        }
        if (timeoutMs == 0) { // the reply to the next write has not come yet
            lastError = PlatformError::Timeout;
            return false;
        }
        if (readFails) {
            lastError = readError;
            return false;
        }
        std::copy(reply.begin(), reply.end(), report);
        bytesRead = reply.size();
        return true;
    }
    void Close(PlatformHandle handle) override { closed.push_back(handle); }
    std::uint32_t LastError() override { return lastError; }
};

// Wraps a payload in the transport's own frame, as the box would send it.
Bytes Reply(const Bytes& payload) { return Frame(payload); }

class HidProTest : public ::testing::Test {
protected:
    // The UI is set before the transport is replaced, and the fresh `HidPro` keeps no handle or
    // `DevicePath` from an earlier test.
    void SetUp() override
    {
        SetUserInterface(&ui);
        Hid() = HidPro{};
        Hid().SetPlatform(&platform);
    }
    void TearDown() override
    {
        // Closing before the platform is removed lets the close reach the scripted platform.
        Hid().CloseDevice();
        Hid().SetPlatform(nullptr);
        SetUserInterface(nullptr);
    }
    RecordingUi ui;
    ScriptedPlatform platform;
};

// The checksum is the byte sum modulo 256: 0xFF + 0x02 = 0x101 gives 0x01, and no bytes give 0.
TEST(Checksum, SumsModulo256)
{
    struct Case {
        Bytes data;
        std::uint8_t sum;
    };
    const Case cases[] = {
        {{}, 0x00},
        {{0x2A}, 0x2A},
        {{0xFF, 0x02}, 0x01},
        {{0x80, 0x80, 0x80}, 0x80},
        {Bytes(60, 0xFF), 0xC4}, // 60 * 255 = 15300 = 0x3BC4
    };
    for (const Case& c : cases)
        EXPECT_EQ(Checksum(c.data.data(), c.data.size()), c.sum) << c.data.size() << " bytes";
}

TEST_F(HidProTest, OpenTakesFirstInterfaceWhoseIdHoldsTheBoxIdentifier)
{
    // The identifier match is case-sensitive, and only the first matching entry is opened: one
    // `Open` call, for `/dev/box1`.
    platform.interfaces = {
        {"HID\\VID_046D&PID_C077\\7&1", "/dev/mouse"},
        {"HID\\vid_2b5e&pid_61d3\\7&2", "/dev/lower"}, // lower case does not match
        {"HID\\VID_2B5E&PID_61D3\\7&3", "/dev/box1"},
        {"HID\\VID_2B5E&PID_61D3\\7&4", "/dev/box2"},
    };
    Hid().OpenDevice();
    EXPECT_TRUE(Hid().Opened);
    EXPECT_EQ(platform.opened, std::vector<std::string>{"/dev/box1"});
    EXPECT_TRUE(ui.messages.empty());
}

TEST_F(HidProTest, OpenTakesTheChosenBoxAndNoOtherWhenItIsGone)
{
    platform.interfaces = {
        {"HID\\VID_046D&PID_C077\\7&1", "/dev/mouse"},
        {"HID\\VID_2B5E&PID_61D3\\7&3", "/dev/box1"},
        {"HID\\VID_2B5E&PID_61D3\\7&4", "/dev/box2"},
    };
    Hid().DevicePath = "/dev/box2";
    Hid().OpenDevice();
    EXPECT_TRUE(Hid().Opened);
    EXPECT_EQ(platform.opened, std::vector<std::string>{"/dev/box2"});

    // The chosen box unplugged: never fall back to another one, and a
    // non-box interface under that path is no box either.
    Hid().CloseDevice();
    platform.opened.clear();
    // Same path, but an identifier that is no box's, so the chosen path no longer names a box.
    platform.interfaces[2] = {"HID\\VID_046D&PID_C077\\7&4", "/dev/box2"};
    Hid().OpenDevice();
    EXPECT_FALSE(Hid().Opened);
    EXPECT_TRUE(platform.opened.empty());
    EXPECT_EQ(ui.messages, std::vector<std::string>{"no usb device 2"});
}

// A box is found by its exact identifier, its exact path, or its position counted from 1 in
// decimal. A path match wins: `"1"` picks the third entry, whose path is `"1"`, not the first.
// Zero, negatives, trailing text, out-of-range numbers and case-changed identifiers find none.
TEST(SelectBox, ByIdentifierPathOrPosition)
{
    const std::vector<HidInterface> boxes = {
        {"HID\\VID_2B5E&PID_61D3\\7&3", "/dev/hidraw3"},
        {"VIRTUAL\\VID_2B5E&PID_61D3\\box-2.sock", "/run/ktvtune/box-2.sock"},
        // A box whose path is all digits: the path wins over the position.
        {"VIRTUAL\\VID_2B5E&PID_61D3\\odd", "1"},
    };
    struct Case {
        const char* wanted;
        int index; // -1: no box
    };
    const Case cases[] = {
        {"HID\\VID_2B5E&PID_61D3\\7&3", 0},
        {"/run/ktvtune/box-2.sock", 1},
        {"VIRTUAL\\VID_2B5E&PID_61D3\\box-2.sock", 1},
        {"2", 1},
        {"3", 2},
        {"1", 2},
        {"4", -1},
        {"0", -1},
        {"-1", -1},
        {"2x", -1},
        {"", -1},
        {"00000000000000000002", -1}, // no wrap-around of a long number
        {"box-2.sock", -1},           // a part of the identifier is not enough
        {"hid\\vid_2b5e&pid_61d3\\7&3", -1},
    };
    for (const Case& c : cases) {
        const HidInterface* got = SelectBox(boxes, c.wanted);
        if (c.index < 0)
            EXPECT_EQ(got, nullptr) << "'" << c.wanted << "'";
        else
            EXPECT_EQ(got, &boxes[std::size_t(c.index)]) << "'" << c.wanted << "'";
    }
}

TEST_F(HidProTest, OpenWithoutBoxShowsNoUsbDevice)
{
    struct Case {
        const char* name;
        std::vector<HidInterface> interfaces;
    };
    const Case cases[] = {
        {"empty list", {}},
        {"other devices only", {{"HID\\VID_046D&PID_C077\\1", "/dev/mouse"}}},
        {"identifier in lower case", {{"HID\\VID_2b5e&PID_61d3\\1", "/dev/box"}}},
    };
    // In every case no `Open` is attempted and exactly one "no usb device 2" message appears.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui.Clear();
        platform.interfaces = c.interfaces;
        platform.opened.clear();
        Hid().OpenDevice();
        EXPECT_FALSE(Hid().Opened);
        EXPECT_TRUE(platform.opened.empty());
        EXPECT_EQ(ui.messages, std::vector<std::string>{"no usb device 2"});
    }
}

// With no platform there is nothing to list, and a later write fails and reports on panel 1.
TEST_F(HidProTest, OpenWithoutPlatformFindsNoBox)
{
    Hid().SetPlatform(nullptr);
    Hid().OpenDevice();
    EXPECT_FALSE(Hid().Opened);
    EXPECT_EQ(ui.messages, std::vector<std::string>{"no usb device 2"});
    const std::uint8_t payload = 0x2A;
    EXPECT_FALSE(Hid().WriteReport(&payload, 1));
    EXPECT_EQ(ui.status[1], "Write:error!");
}

// Only a denied open explains itself, in words that depend on the platform; a `NotConnected`
// failure leaves no message.
TEST_F(HidProTest, OpenFailureSaysWhyOnlyForMissingPermission)
{
    platform.interfaces = {{"HID\\VID_2B5E&PID_61D3\\1", "/dev/box"}};

    platform.openError = PlatformError::AccessDenied;
    Hid().OpenDevice();
    EXPECT_FALSE(Hid().Opened);
    ASSERT_EQ(ui.messages.size(), 1u);
#ifdef _WIN32
    // Windows has no udev: the box is held by another program.
    EXPECT_EQ(ui.messages[0].find("udev"), std::string::npos);
    EXPECT_NE(ui.messages[0].find("access denied"), std::string::npos);
    EXPECT_NE(ui.messages[0].find("other program"), std::string::npos);
#else
    EXPECT_NE(ui.messages[0].find("70-ktvtune.rules"), std::string::npos);
    EXPECT_NE(ui.messages[0].find("permission"), std::string::npos);
#endif

    ui.Clear();
    platform.openError = PlatformError::NotConnected;
    Hid().OpenDevice();
    EXPECT_FALSE(Hid().Opened);
    EXPECT_TRUE(ui.messages.empty());
}

// Opening again while open releases the old handle first; a second `CloseDevice` calls no `Close`,
// so two closes in all.
TEST_F(HidProTest, ReopenAndCloseReleaseTheHandleOnce)
{
    platform.interfaces = {{"HID\\VID_2B5E&PID_61D3\\1", "/dev/box"}};
    Hid().OpenDevice();
    const PlatformHandle first = Hid().Handle;
    Hid().OpenDevice(); // closes the earlier handle first
    EXPECT_EQ(platform.closed, std::vector<PlatformHandle>{first});
    EXPECT_TRUE(Hid().Opened);

    Hid().CloseDevice();
    Hid().CloseDevice(); // only clears Opened again
    EXPECT_EQ(platform.closed.size(), 2u);
    EXPECT_FALSE(Hid().Opened);
    EXPECT_EQ(Hid().Handle, InvalidHandle);
}

// A frame is report id, marker, address, length, payload, then the checksum at index n, so a read
// of n needs n + 1 bytes. The checks run length, then checksum, then address. Only a checksum
// failure writes to panel 1, with n appended.
TEST_F(HidProTest, ReadChecksLengthThenChecksumThenAddress)
{
    platform.interfaces = {{"HID\\VID_2B5E&PID_61D3\\1", "/dev/box"}};
    Hid().OpenDevice();

    const Bytes good6 = Reply({0x1E, 0x21});
    // Returns a copy of the frame with one byte replaced, so each case changes exactly the field
    // it names.
    auto with = [](Bytes r, std::size_t at, std::uint8_t v) {
        r[at] = v;
        return r;
    };
    Bytes shortRead = good6;
    // Six bytes end just before the checksum at index 6.
    shortRead.resize(6); // needs n + 1 = 7 bytes
    // 60 payload bytes fill the report: 4 header bytes, 60 bytes and the checksum at index 64.
    const Bytes good64 = Reply(Bytes(60, 0x11));

    struct Case {
        const char* name;
        Bytes reply;
        std::size_t n;
        ReadResult result;
        std::string status; // panel 1 afterwards ("" = untouched)
    };
    const Case cases[] = {
        {"valid", good6, 6, ReadResult::Ok, ""},
        {"wrong marker is not checked", with(good6, 1, 0x55), 6, ReadResult::Ok, ""},
        {"length byte 2 fits only n = 6", good6, 8, ReadResult::BadLength, ""},
        {"fewer than n + 1 bytes", shortRead, 6, ReadResult::BadLength, ""},
        {"bad checksum", with(good6, 6, 0x40), 6, ReadResult::BadChecksum, "CheckSum:error!6"},
        {"bad checksum, full report", with(good64, 64, 0), 64, ReadResult::BadChecksum, "CheckSum:error!64"},
        {"address 2", with(good6, 2, 2), 6, ReadResult::BadDeviceId, ""},
        {"length before checksum", with(with(good6, 3, 3), 6, 0), 6, ReadResult::BadLength, ""},
        {"checksum before address", with(with(good6, 2, 2), 6, 0), 6, ReadResult::BadChecksum, "CheckSum:error!6"},
        {"length before address", with(good6, 2, 2), 8, ReadResult::BadLength, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui.Clear();
        platform.reply = c.reply;
        EXPECT_EQ(Hid().ReadReport(c.n), c.result);
        EXPECT_EQ(ui.status[1], c.status);
        EXPECT_TRUE(ui.messages.empty());
        // The report stays in InReport whatever its verdict.
        EXPECT_TRUE(std::equal(c.reply.begin(), c.reply.end(), Hid().InReport));
    }
}

// Codes are shown by their low 16 bits: 0x8007001F shows as 31, 1167 stays 1167, and `Timeout`
// shows as 1460.
TEST_F(HidProTest, ReadErrorShowsLow16BitsOfTheCode)
{
    platform.readFails = true;
    const std::pair<std::uint32_t, std::string> cases[] = {
        {1167, "ReadFile:error!1167"},
        {PlatformError::Timeout, "ReadFile:error!1460"},
        {0x8007001F, "ReadFile:error!31"},
    };
    for (const auto& [code, text] : cases) {
        platform.readError = code;
        EXPECT_EQ(Hid().ReadReport(6), ReadResult::ReadError);
        EXPECT_EQ(ui.status[1], text);
    }
}

// Before writing, the transport reads queued reports with a zero timeout and drops them. The next
// read then gets this request's reply, whose byte 1 is 0x01, not the stale 0x00.
TEST_F(HidProTest, LateRepliesAreDiscardedBeforeTheNextRequest)
{
    platform.interfaces = {{"HID\\VID_2B5E&PID_61D3\\1", "/dev/box"}};
    Hid().OpenDevice();
    // Two replies that came after their waits ran out, then the reply to
    // this request.
    platform.waiting = {Reply({0x81, 0x01}), Reply({0x2A, 0x00})};
    platform.reply = Reply({0x2A, 0x01});
    const std::uint8_t link = 0x2A;
    ASSERT_TRUE(Hid().WriteReport(&link, 1));
    EXPECT_TRUE(platform.waiting.empty());
    ASSERT_EQ(Hid().ReadReport(6), ReadResult::Ok);
    EXPECT_EQ(Hid().ReplyByte(1), 0x01);

    // A device that never stops sending does not hold the write forever.
    platform.waiting.assign(1000, Reply({0x2A, 0x00}));
    ASSERT_TRUE(Hid().WriteReport(&link, 1));
    EXPECT_LT(platform.waiting.size(), 1000u);
    EXPECT_GT(platform.waiting.size(), 900u);
}

// `CoreFixture` supplies the opened transport, the UI and the virtual box `box`.
class TransportOverBox : public CoreFixture {};

TEST_F(TransportOverBox, WriteFramesPayloadAndKeepsOlderTailBytes)
{
    Bytes longPayload(60);
    for (std::size_t i = 0; i < longPayload.size(); ++i)
        longPayload[i] = std::uint8_t(0x01 + i);
    longPayload[0] = 0x01; // System
    ASSERT_TRUE(Hid().WriteReport(longPayload.data(), 60));
    EXPECT_EQ(ui.status[1], "Write:ok!");
    // `Log.back().Request` is the full report the box received for the last write.
    const Bytes first = box.Box.Log.back().Request;
    // Byte 3 carries the payload length.
    EXPECT_EQ(first[3], 60);
    EXPECT_EQ(first[64], Checksum(longPayload.data(), 60)); // last byte of the report

    const std::uint8_t mute[] = {0x1E, 0x21};
    ASSERT_TRUE(Hid().WriteReport(mute, 2));
    const Bytes second = box.Box.Log.back().Request;
    // Report id 0, marker 0xAA, address 0x01, length 2, payload, and checksum 0x1E + 0x21 = 0x3F.
    EXPECT_EQ(Bytes(second.begin(), second.begin() + 7), (Bytes{0x00, 0xAA, 0x01, 0x02, 0x1E, 0x21, 0x3F}));
    // Bytes after the checksum still hold what the longer report left.
    EXPECT_TRUE(std::equal(second.begin() + 7, second.end(), first.begin() + 7));
}

TEST_F(TransportOverBox, SilentBoxIsAReadErrorNotAHang)
{
    // The box takes requests but never answers, so the read ends in a timeout instead of waiting
    // forever.
    box.Box.Faults.Kind = VirtualBox::Fault::Silent;
    const std::uint8_t mute[] = {0x1E, 0x00};
    ASSERT_TRUE(Hid().WriteReport(mute, 2));
    EXPECT_EQ(Hid().ReadReport(6), ReadResult::ReadError);
    EXPECT_EQ(ui.status[1], "ReadFile:error!1460");
    // Handed over as a value with its code; the words are the front end's.
    EXPECT_TRUE(ui.outcomes.back() == Outcome(Notice::ReadFileError, 1460));
}

TEST_F(TransportOverBox, WriteFailsOnClosedOrUnpluggedBox)
{
    const std::uint8_t mute[] = {0x1E, 0x00};

    // Writing to an unplugged box fails, but the transport still counts itself open until closed.
    box.Present = false; // unplugged while open
    EXPECT_FALSE(Hid().WriteReport(mute, 2));
    EXPECT_EQ(ui.status[1], "Write:error!");
    EXPECT_TRUE(Hid().Opened); // a failure does not change Opened

    box.Present = true;
    Hid().CloseDevice();
    ui.Clear();
    EXPECT_FALSE(Hid().WriteReport(mute, 2));
    EXPECT_EQ(ui.status[1], "Write:error!");
    // On a closed transport the read fails and panel 1 shows code 6.
    EXPECT_EQ(Hid().ReadReport(6), ReadResult::ReadError);
    EXPECT_EQ(ui.status[1], "ReadFile:error!6");
    // Neither failed write reached the box.
    EXPECT_TRUE(box.Box.Log.empty());
}

TEST_F(TransportOverBox, OpenFindsTheBoxBehindOtherDevicesAndMissesItWhenAbsent)
{
    Hid().CloseDevice();
    // Another device is listed besides the box, and opening must pass over it.
    box.OtherDevices = {{"HID\\VID_046D&PID_C077\\1", "/dev/mouse"}};
    Hid().OpenDevice();
    EXPECT_TRUE(Hid().Opened);

    Hid().CloseDevice();
    box.Present = false;
    Hid().OpenDevice();
    EXPECT_FALSE(Hid().Opened);
    EXPECT_EQ(ui.messages, std::vector<std::string>{"no usb device 2"});

    ui.Clear();
    box.Present = true;
    // A denied open gives one message: "access denied" on Windows, otherwise the name of the udev
    // rules file.
    box.DenyAccess = true;
    Hid().OpenDevice();
    EXPECT_FALSE(Hid().Opened);
    ASSERT_EQ(ui.messages.size(), 1u);
#ifdef _WIN32
    EXPECT_NE(ui.messages[0].find("access denied"), std::string::npos);
#else
    EXPECT_NE(ui.messages[0].find("70-ktvtune.rules"), std::string::npos);
#endif
}

} // namespace
} // namespace ktv::test
