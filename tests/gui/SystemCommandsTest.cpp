// The main window's commands: Connect with AUTO, device arrival and removal,
// write-all, read-all, storing and recalling slots, and the preset files.

#include "support/GuiHarness.h"

#include "app/Theme.h"
#include "device/platform/DeviceWatcher.h"

#ifdef _WIN32
#include <windows.h>

#include <dbt.h>
extern "C" { // MinGW's hidsdi.h declares its functions without C linkage
#include <hidsdi.h>
}
#endif
#include "params/Commands.h"
#include "presets/DapFile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#ifndef _WIN32
#include <sys/stat.h>
#endif

using namespace ktv;
using namespace ktv::test;
using Event = RecordingUi::Event;

namespace {

// The in-process box the harness opens.
constexpr const char* BoxPath = InProcessBox::DefaultInstanceId;

// Returns 0 for an empty payload, so a caller can read the command byte of any request without
// first checking its length.
std::uint8_t Command(const Bytes& payload) { return payload.empty() ? 0 : payload[0]; }

// The nine requests of a write-all, as command byte and first band.
std::vector<std::pair<int, int>> Shape(const std::vector<Bytes>& requests)
{
    // Each payload is read at p[0] without a length check, and a 0x20 payload also at p[1] and
    // p[2], so every request passed in must be non-empty and every 0x20 request at least three
    // bytes long.
    std::vector<std::pair<int, int>> shape;
    for (const Bytes& p : requests)
        shape.emplace_back(p[0], p[0] == 0x20 ? p[1] * 100 + p[2] : -1);
    return shape;
}

// The order matters: the tests compare these pairs one by one against the traffic, so the
// write-all must send its requests in exactly this order.
const std::vector<std::pair<int, int>> WriteAllShape{{0x01, -1},  {0x02, -1},  {0x20, 6},    {0x20, 606},
                                                     {0x20, 1206}, {0x20, 1806}, {0x20, 2406}, {0x20, 3006},
                                                     {0x20, 3603}};

#ifdef _WIN32
// The window as the system sees it: its native event handler.
struct NativeForm : TFormMain {
    using TFormMain::TFormMain;
    // Makes the window's protected nativeEvent callable from the tests. "windows_generic_MSG" is
    // the event type Qt uses for a Windows MSG, so the window handles it as a real system message.
    bool Native(MSG& msg, qintptr& result) { return nativeEvent("windows_generic_MSG", &msg, &result); }
};

// A HID interface's WM_DEVICECHANGE data, as the system sends it.
std::vector<std::uint8_t> HidBroadcast(const std::wstring& name, bool hidClass = true)
{
    // Space for the struct plus one wide character per name character. The struct already holds
    // one dbcc_name element and the vector starts zero-filled, so the copied name ends with a
    // terminating zero.
    std::vector<std::uint8_t> bytes(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) + name.size() * sizeof(wchar_t));
    // The byte buffer is treated as the broadcast header, the way the system delivers it through
    // lParam.
    auto* b = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(bytes.data());
    b->dbcc_size = DWORD(bytes.size());
    b->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    // The class GUID comes from the HID library, so a plain broadcast carries the same class the
    // window registered for.
    HidD_GetHidGuid(&b->dbcc_classguid);
    if (!hidClass)
        b->dbcc_classguid.Data1 ^= 1;
    std::copy(name.begin(), name.end(), b->dbcc_name);
    return bytes;
}
#endif

} // namespace

class SystemCommandsTest : public QObject {
    Q_OBJECT
    GuiHarness h;
    // Points into the harness's working folder and is not owned here; it is valid only between
    // init and cleanup.
    QTemporaryDir* dir = nullptr; // the window's working folder

    QPushButton* Button(const char* name) { return h.Find<QPushButton>(name); }
    QComboBox* Combo(const char* name) { return h.Find<QComboBox>(name); }
    std::vector<std::string>& Messages() { return h.ui.rec.messages; }
    // Paths are built inside the temporary folder, so presets the tests write never touch the real
    // working directory.
    QString PathOf(const char* name) { return QDir(dir->path()).filePath(name); }

private slots:
    void init()
    {
        // Must be set before Start, so the harness creates its temporary working folder as the
        // window starts.
        h.inTempFolder = true;
        h.Start();
        // Read after Start, once the harness holds the folder.
        dir = h.workDir.get();
    }
    void cleanup() { h.Stop(); }

    // ---- Connect and device events ----

    void connectLinksAndASecondClickDisconnects()
    {
        // The slot is called directly the first time, while the second press below goes through
        // the button, so both routes are covered.
        h.Form().ConnectBitBtnClick();
        QVERIFY(Hid().Linked);
        QCOMPARE(h.Form().StatusText(0), QString("Connect:ok!"));
        // The link request carries 1 here and 0 on disconnect. With AUTO unticked, nothing else
        // may follow it.
        QCOMPARE(h.TakeRequests(), (std::vector<Bytes>{{0x2A, 1}}));
        QVERIFY(Messages().empty()); // AUTO unticked: nothing read
        // Checks that the two connect glyphs differ, so the ShowsConnectGlyph checks below can
        // tell the linked state from the unlinked one.
        QVERIFY(ConnectGlyph(0).toImage() != ConnectGlyph(1).toImage());
        QVERIFY(ShowsConnectGlyph(Button("ConnectBitBtn"), 1));

        Button("ConnectBitBtn")->click();
        QVERIFY(!Hid().Linked);
        QVERIFY(!Hid().Opened);
        QCOMPARE(h.Form().StatusText(0), QString("Connect:no!"));
        QCOMPARE(h.TakeRequests(), (std::vector<Bytes>{{0x2A, 0}}));
        QVERIFY(ShowsConnectGlyph(Button("ConnectBitBtn"), 0));
    }

    // A box that vanishes without a removal event must still be seen as removed, and a new one
    // linked by a single press.
    void aBoxThatDiesIsARemovalAtOnceAndOneConnectLinksItsReplacement()
    {
        h.Form().ConnectBitBtnClick();
        QVERIFY(Hid().Linked);
        // Clears the connect traffic, so the empty-traffic check after the box dies only sees what
        // was sent after the link.
        h.ClearTraffic();
        // Killed: no removal is reported, the connection just hangs up.
        h.box->Die();
        // The hang-up is found asynchronously, so the check polls for up to two seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!Hid().Linked, 2000);
        QCOMPARE(Messages(), std::vector<std::string>{"DSP USB Plugout!"});
        QCOMPARE(h.Form().StatusText(0), QString("Connect:no!"));
        QVERIFY(ShowsConnectGlyph(Button("ConnectBitBtn"), 0));
        QVERIFY(h.TakeRequests().empty());

        // Another box in its place: one press links it.
        h.box->Replace();
        Button("ConnectBitBtn")->click();
        QVERIFY(Hid().Linked);
        QCOMPARE(h.Form().StatusText(0), QString("Connect:ok!"));
        // Read from the replacement box's own record rather than the session traffic, so only what
        // the new box received is counted: exactly one link request.
        QCOMPARE(h.box->Box.ReceivedPayloads(), (std::vector<Bytes>{{0x2A, 1}}));
    }

    void connectWithoutABox()
    {
        // Closes the device and marks the box absent, so Connect cannot find a box at all.
        Hid().CloseDevice();
        h.box->Present = false;
        h.Find<QCheckBox>("CheckBoxAuto")->setChecked(true); // a failed connect reads nothing
        h.Form().ConnectBitBtnClick();
        QCOMPARE(Messages(), std::vector<std::string>{"no usb device 2"});
        QCOMPARE(h.Form().StatusText(0), QString("Connect:no!"));
        QVERIFY(ShowsConnectGlyph(Button("ConnectBitBtn"), 0));
        QVERIFY(h.TakeRequests().empty());
        QVERIFY(!Hid().Linked);
        QVERIFY(!Hid().Opened);
    }

    void connectToASilentBoxClosesIt()
    {
        // Every request from the first one on goes unanswered, so the link request itself fails;
        // the window must close the device and report the failed read.
        h.session->FailFrom(1);
        h.Form().ConnectBitBtnClick();
        QVERIFY(!Hid().Linked);
        QVERIFY(!Hid().Opened);
        QCOMPARE(h.Form().StatusText(0), QString("Connect:no!"));
        QCOMPARE(h.Form().StatusText(1), QString("Read:fault!"));
    }

    void connectWithAutoReadsTheBox()
    {
        // Clearing System[1] makes the connect read take the box's image as it is, so the band
        // gain set below must be overwritten by the box's 0.
        h.box->Box.Current.System[1] = 0; // nothing special: the box's own image
        DspParams.Band[0].Gain = 7.0f;    // differs from the box
        h.Find<QCheckBox>("CheckBoxAuto")->setChecked(true);
        h.Form().ConnectBitBtnClick();
        const auto requests = h.TakeRequests();
        QVERIFY(requests.size() > 2);
        QCOMPARE(requests[0], (Bytes{0x2A, 1}));
        // The request right after the link is the first read, which shows that AUTO reads the box
        // as part of Connect.
        QCOMPARE(int(Command(requests[1])), 0x81);
        QCOMPARE(Messages(), std::vector<std::string>{"Read dsp ok!"});
        // The value was 7 before the read; after it, both the image and the edit field show the
        // box's 0.
        QCOMPARE(DspParams.Band[0].Gain, 0.0f);
        QCOMPARE(h.Find<QLineEdit>("FGainEdit1")->text(), QString("0.0"));
    }

    void deviceEventsOfTheBox()
    {
        h.Form().ConnectBitBtnClick();
        h.ClearTraffic();
        // An arrival for the box that is already linked is reported and keeps the link.
        h.Form().DeviceChange(DeviceEventKind::Arrival, BoxPath);
        QCOMPARE(Messages(), std::vector<std::string>{"DSP USB Plugin!"});
        QCOMPARE(h.Form().StatusText(0), QString("Connect:ok!"));
        QVERIFY(Hid().Linked);

        // Another device, or the identifier in lower case: nothing.
        Messages().clear();
        // The removal and the arrival here are for identifiers other than the box's, so no message
        // and no change of link may follow.
        h.Form().DeviceChange(DeviceEventKind::Removal, "HID\\VID_046D&PID_C077\\/dev/hidraw1");
        h.Form().DeviceChange(DeviceEventKind::Arrival, "HID\\vid_2b5e&pid_61d3\\/dev/hidraw4");
        h.Form().DeviceChange(DeviceEventKind::Removal, "HID\\vid_2b5e&pid_61d3\\/dev/hidraw4");
        QVERIFY(Messages().empty());
        QVERIFY(Hid().Linked);

        // Removal of the box unlinks and closes it, and reports without sending anything.
        h.Form().DeviceChange(DeviceEventKind::Removal, BoxPath);
        QCOMPARE(Messages(), std::vector<std::string>{"DSP USB Plugout!"});
        QVERIFY(!Hid().Linked);
        QVERIFY(!Hid().Opened);
        QCOMPARE(h.Form().StatusText(0), QString("Connect:no!"));
        QVERIFY(ShowsConnectGlyph(Button("ConnectBitBtn"), 0));
        QVERIFY(h.TakeRequests().empty());

        // Afterwards every command fails until the next Connect.
        h.Find<QSlider>("TrackBarEffectVol")->setValue(5);
        QCOMPARE(h.Form().StatusText(1), QString("Write:fault!"));
    }

    void removalWhileNotConnectedStillReports()
    {
        // The removal message appears even though the box was never linked.
        h.Form().DeviceChange(DeviceEventKind::Removal, BoxPath);
        QCOMPARE(Messages(), std::vector<std::string>{"DSP USB Plugout!"});
        QCOMPARE(h.Form().StatusText(0), QString("Connect:no!"));
    }

#ifdef _WIN32
    void theWindowIsRegisteredWithTheWatcherUntilItCloses()
    {
        // The offscreen window has no system window for device notification;
        // the virtual-box folder is watched all the same.
        QTemporaryDir boxes;
        DeviceWatcher watcher(boxes.path().toStdString());
        // Building the window with the watcher registers it at once; no system window is needed
        // for that.
        auto form = std::make_unique<TFormMain>(nullptr, &watcher);
        QVERIFY(watcher.Registered());
        QVERIFY(watcher.Watch() != NoLinkWatch);
        // Closing, not destroying, the window must end the registration; reset comes after the
        // check so destruction plays no part in it.
        form->close();
        QVERIFY(!watcher.Registered());
        form.reset();
    }

    void deviceMessagesReachThePresenceHandling()
    {
        // WM_DEVICECHANGE through the window's native event handler: a box's
        // arrival and removal are reported as on Linux; other classes and
        // other messages go on to Qt.
        // The offscreen window has no system window to register: a
        // message-only one stands in, registered before the window takes
        // the watcher over.
        QTemporaryDir boxes;
        DeviceWatcher watcher(boxes.path().toStdString());
        // A message-only window stands in for the window's own system window, which the offscreen
        // platform lacks.
        const HWND system = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        QVERIFY(system);
        // Registered before the window is built, so the window takes over a watcher that already
        // has a system window.
        QVERIFY(watcher.Register({}, system));
        NativeForm form(nullptr, &watcher);
        // The interface name in the form the system uses for a HID device path.
        const std::wstring box = L"\\\\?\\hid#vid_2b5e&pid_61d3#7&1a2b3c&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
        auto data = HidBroadcast(box);
        auto foreign = HidBroadcast(box, false);
        MSG msg{};
        msg.message = WM_DEVICECHANGE;
        qintptr result = 0;

        msg.wParam = DBT_DEVICEARRIVAL;
        msg.lParam = LPARAM(foreign.data());
        // The foreign-class broadcast comes first and must return false, so it goes on to Qt and
        // reports nothing.
        QVERIFY(!form.Native(msg, result));
        msg.lParam = LPARAM(data.data());
        // The same name with the HID class is handled: it returns true and sets the result to
        // TRUE.
        QVERIFY(form.Native(msg, result));
        QCOMPARE(result, qintptr(TRUE));
        QCOMPARE(Messages(), std::vector<std::string>{"DSP USB Plugin!"});

        // The removal reuses the same broadcast data; only wParam changes.
        msg.wParam = DBT_DEVICEREMOVECOMPLETE;
        QVERIFY(form.Native(msg, result));
        QCOMPARE(Messages(), (std::vector<std::string>{"DSP USB Plugin!", "DSP USB Plugout!"}));

        // A message other than WM_DEVICECHANGE is not handled and goes on to Qt.
        msg.message = WM_SIZE;
        QVERIFY(!form.Native(msg, result));
        form.close();
        QVERIFY(!watcher.Registered());
        // Destroyed only after the window has closed and let go of the registration.
        DestroyWindow(system);
    }
#else
    void deviceEventsArriveThroughTheEventLoop()
    {
        // A window built with a watcher over its own virtual-box directory:
        // a box socket appearing and leaving reaches it as the event loop runs.
        QTemporaryDir boxes;
        DeviceWatcher watcher(boxes.path().toStdString());
        // With udev off, only the virtual-box folder is watched, so the test depends only on files
        // it creates itself.
        watcher.UseUdev = false;
        auto form = std::make_unique<TFormMain>(nullptr, &watcher);
        QVERIFY(watcher.Registered());

        const QString socket = QDir(boxes.path()).filePath("box-w.sock");
        // Creates a non-socket file first; the single expected Plugin message shows that it is
        // ignored.
        QFile other(QDir(boxes.path()).filePath("notes.txt"));
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.close();
        QFile file(socket);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // The watcher reports through the event loop, so the check polls until the message
        // arrives.
        QTRY_COMPARE(Messages(), std::vector<std::string>{"DSP USB Plugin!"});

        QVERIFY(QFile::remove(socket));
        QTRY_COMPARE(Messages(), (std::vector<std::string>{"DSP USB Plugin!", "DSP USB Plugout!"}));
        // The removal leaves the window unlinked and its device closed.
        QCOMPARE(h.ui.rec.status[0], std::string("Connect:no!"));
        QVERIFY(!Hid().Opened);

        // Closed: the window no longer listens.
        form->close();
        QVERIFY(!watcher.Registered());
        // Creating the socket again after close must add no message; the 50 ms wait gives any late
        // notification time to arrive.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QTest::qWait(50);
        QCOMPARE(Messages().size(), std::size_t(2));
        form.reset();
    }
#endif

    // ---- whole image ----

    void writeToDspSendsNineRequestsUnderTheBusyCursor()
    {
        // The write-all sends the nine requests in order, with one 20 ms pause between each pair,
        // which makes eight pauses. The busy cursor goes on first and off last, and the result
        // message comes just before it goes off.
        Button("UpdatePc2Dsp")->click();
        QCOMPARE(Shape(h.TakeRequests()), WriteAllShape);
        QCOMPARE(Messages(), std::vector<std::string>{"Write dsp ok!"});
        QCOMPARE(h.ui.rec.sleeps, std::vector<int>(8, 20));
        const auto& events = h.ui.rec.events;
        QCOMPARE(int(events.front().kind), int(Event::Busy));
        QCOMPARE(events.front().value, 1);
        QCOMPARE(int(events.back().kind), int(Event::Busy));
        QCOMPARE(events.back().value, 0);
        QCOMPARE(int(events[events.size() - 2].kind), int(Event::Message));
    }

    void writeToDspStopsAtTheFirstFailure()
    {
        // Requests one and two are the first two commands, and three to five are band requests, so
        // request five is the third band request. Only five requests are sent: the write-all stops
        // at the first unanswered one.
        h.session->FailFrom(5); // the third band request
        Button("UpdatePc2Dsp")->click();
        QCOMPARE(h.TakeRequests().size(), std::size_t(5));
        QCOMPARE(Messages(), std::vector<std::string>{"Write dsp fault!"});
        // The busy cursor is turned off even when the write fails.
        QCOMPARE(h.ui.rec.events.back().value, 0);
    }

    void readFromDspRefreshesTheWindow()
    {
        DspParams.MusicVol = 30;
        DspParams.Band[2].Gain = 5.0f;
        // Puts the values into the box, then resets the window's image, so only a read can bring
        // them back.
        QVERIFY(WriteAllToDevice());
        DspParams.MusicVol = 0;
        DspParams.Band[2].Gain = 0.0f;
        h.ClearTraffic();
        h.ui.rec.Clear();

        // The read must bring back 5 dB and volume 30, and show them in the edit field, the bar
        // and the caption.
        Button("UpdateDsp2Pc")->click();
        QCOMPARE(Messages(), std::vector<std::string>{"Read dsp ok!"});
        QCOMPARE(DspParams.Band[2].Gain, 5.0f);
        QCOMPARE(h.Find<QLineEdit>("FGainEdit3")->text(), QString("5.0"));
        QCOMPARE(h.Find<QSlider>("TrackBarMusicVol")->value(), 30);
        QCOMPARE(h.Find<CaptionPanel>("PanelMusicVol")->Caption(), QString("Music:30"));
        // The moved bar sent its request after the nine reads.
        const auto requests = h.TakeRequests();
        // The refresh moves the music bar, and the bar sends its own request after the reads, so
        // that request is the last one.
        QCOMPARE(requests.back(), (Bytes{0x1F, 0, 30, 0}));
        QCOMPARE(h.ui.rec.events.front().value, 1);
        QCOMPARE(h.ui.rec.events.back().value, 0);
    }

    void readFromDspFailureRefreshesNothing()
    {
        DspParams.Band[2].Gain = 4.0f; // not shown yet
        // The first read fails, so the gain field keeps "0.0" even though the image already holds
        // 4.
        h.session->FailFrom(1);
        Button("UpdateDsp2Pc")->click();
        QCOMPARE(Messages(), std::vector<std::string>{"Read dsp fault!"});
        QCOMPARE(h.Find<QLineEdit>("FGainEdit3")->text(), QString("0.0"));
    }

    void storingASlotAsksThenWritesAllThenTheSlot()
    {
        Combo("ComboBoxSave")->setEditText("8");
        // Asked first: what the slot holds is replaced. "No", or closing the
        // question, sends nothing.
        h.ui.rec.answers = {1, -1};
        Button("BitBtnSave")->click();
        Button("BitBtnSave")->click();
        const std::vector<std::string> question{"Replace slot 8 with the window's settings?", "Yes", "No"};
        QCOMPARE(h.ui.rec.questions, (std::vector<std::vector<std::string>>{question, question}));
        QVERIFY(h.TakeRequests().empty());
        QVERIFY(Messages().empty());

        h.ui.rec.answers = {0};
        Button("BitBtnSave")->click();
        auto requests = h.TakeRequests();
        // "Yes" sends ten requests: the full write-all, then the slot request with 1 and slot 8.
        QCOMPARE(requests.size(), std::size_t(10));
        QCOMPARE(requests.back(), (Bytes{0x28, 1, 8}));
        requests.pop_back();
        QCOMPARE(Shape(requests), WriteAllShape);
        QCOMPARE(Messages(), std::vector<std::string>{"Set factory mode ok!"});

        // A failing write-all sends no FactoryMode.
        Messages().clear();
        // The second write-all request fails, so only two are sent and no slot request follows.
        h.session->FailFrom(2);
        h.ui.rec.answers = {0};
        Button("BitBtnSave")->click();
        QCOMPARE(h.TakeRequests().size(), std::size_t(2));
        QCOMPARE(Messages(), std::vector<std::string>{"Set factory mode fault!"});
    }

    void recallingASlotReadsItBackAndRefreshes()
    {
        // Slot 3 holds a tuning the window then moves away from.
        DspParams.Band[0].Gain = 3.0f;
        // The threshold is stored as -150 and shown as "-15dB": the label shows a tenth of the
        // value.
        DspParams.Dyn[0].Threshold = -150;
        DspParams.MicVol = 40;
        Combo("ComboBoxSave")->setEditText("3");
        h.ui.rec.answers = {0};
        // Stores the tuning in slot 3, then moves the image away from it, so only the recall can
        // bring it back.
        Button("BitBtnSave")->click();
        DspParams.Band[0].Gain = 0.0f;
        DspParams.Dyn[0].Threshold = 0;
        DspParams.MicVol = 0;
        h.ClearTraffic();
        h.ui.rec.Clear();

        Combo("ComboBoxRecall")->setEditText("3");
        // Asked first; "No" sends nothing.
        h.ui.rec.answers = {1};
        Button("BitBtnRecall")->click();
        const std::vector<std::vector<std::string>> asked{{"Replace the box's settings with slot 3?", "Yes", "No"}};
        QCOMPARE(h.ui.rec.questions, asked);
        QVERIFY(h.TakeRequests().empty());
        QVERIFY(Messages().empty());
        // -1 stands for a closed question, which behaves like "No".
        h.ui.rec.answers = {-1}; // closed: as "No"
        Button("BitBtnRecall")->click();
        QVERIFY(h.TakeRequests().empty());
        h.ui.rec.answers = {0};
        Button("BitBtnRecall")->click();
        QCOMPARE(h.ui.rec.questions.size(), std::size_t(3));
        const auto requests = h.TakeRequests();
        // The recall sends the slot request with 2 and slot 3 first, then a read-all starting at
        // 0x81, after a 100 ms pause.
        QCOMPARE(requests.front(), (Bytes{0x28, 2, 3}));
        QCOMPARE(int(Command(requests[1])), 0x81);
        QCOMPARE(h.ui.rec.sleeps.front(), 100);
        QCOMPARE(Messages(), std::vector<std::string>{"Reset factory mode Ok!"});
        QCOMPARE(DspParams.Band[0].Gain, 3.0f);
        // The rows, the settings page and the volume bars show the slot, as
        // after "Read from dsp".
        QCOMPARE(h.Find<QLineEdit>("FGainEdit1")->text(), QString("3.0"));
        QCOMPARE(h.Find<QSlider>("TrackBarMicTH")->value(), -150);
        QCOMPARE(h.Find<QLabel>("LabelMicTH")->text(), QString("-15dB"));
        QCOMPARE(h.Find<QSlider>("TrackBarMicVol")->value(), 40);
        QCOMPARE(h.Find<CaptionPanel>("PanelMicVol")->Caption(), QString("Mic:40"));
    }

    void slotCommandFailures_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("failingRequest");
        QTest::addColumn<int>("requestsSent");
        QTest::addColumn<QString>("message");
        // Recall: FactoryMode (2, 1) unanswered, then a read-all failing midway.
        QTest::newRow("recall command") << "BitBtnRecall" << 1 << 1 << "Reset factory mode fault!";
        // The fourth request fails, so three reads get through before the failure and the recall
        // reports its own failure.
        QTest::newRow("recall read-all") << "BitBtnRecall" << 4 << 4 << "Reset factory mode fault!";
        // Store: the write-all goes through, FactoryMode (1, 1) is unanswered.
        QTest::newRow("store command") << "BitBtnSave" << 10 << 10 << "Set factory mode fault!";
    }
    void slotCommandFailures()
    {
        QFETCH(QString, button);
        QFETCH(int, failingRequest);
        QFETCH(int, requestsSent);
        QFETCH(QString, message);
        h.session->FailFrom(failingRequest);
        h.ui.rec.answers = {0};
        Button(qPrintable(button))->click();
        const auto requests = h.TakeRequests();
        QCOMPARE(int(requests.size()), requestsSent);
        const Bytes slotRequest{0x28, std::uint8_t(button == "BitBtnSave" ? 1 : 2), 1};
        // On Save the slot request comes after the write-all, at index 9; on Recall it comes
        // first.
        QCOMPARE(requests[button == "BitBtnSave" ? 9 : 0], slotRequest);
        QCOMPARE(Messages(), std::vector<std::string>{message.toStdString()});
        // Whatever fails, the last UI event is the busy cursor going off.
        QCOMPARE(h.ui.rec.events.back().value, 0);
        QCOMPARE(int(h.ui.rec.events.back().kind), int(Event::Busy));
    }

    void slotTextsThatDoNotPass_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("combo");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        // Slot 9 parses as a number but is out of range, so it gets the range error; text that
        // does not parse gets the integer message, with the text quoted.
        QTest::newRow("recall 9") << "BitBtnRecall" << "ComboBoxRecall" << "9" << "Reset factory mode error!";
        QTest::newRow("recall letter") << "BitBtnRecall" << "ComboBoxRecall" << "x" << "'x' is not a valid integer value";
        QTest::newRow("recall empty") << "BitBtnRecall" << "ComboBoxRecall" << "" << "'' is not a valid integer value";
        QTest::newRow("store 9") << "BitBtnSave" << "ComboBoxSave" << "9" << "Set factory mode error!";
        QTest::newRow("store minus") << "BitBtnSave" << "ComboBoxSave" << "-" << "'-' is not a valid integer value";
    }
    void slotTextsThatDoNotPass()
    {
        QFETCH(QString, button);
        QFETCH(QString, combo);
        QFETCH(QString, text);
        QFETCH(QString, message);
        Combo(qPrintable(combo))->setEditText(text);
        Button(qPrintable(button))->click();
        QCOMPARE(Messages(), std::vector<std::string>{message.toStdString()});
        QVERIFY(h.TakeRequests().empty());
        // No Busy event at all shows that the text is checked before the busy cursor or any
        // request.
        for (const Event& e : h.ui.rec.events)
            QVERIFY(e.kind != Event::Busy);
    }

    void slotZeroIsRefused()
    {
        // The recall box filters nothing: a typed 0 reaches the button.
        for (auto [combo, button, message] : {std::tuple{"ComboBoxRecall", "BitBtnRecall", "Reset factory mode error!"},
                                              std::tuple{"ComboBoxSave", "BitBtnSave", "Set factory mode error!"}}) {
            Messages().clear();
            Combo(combo)->setEditText("0");
            Button(button)->click();
            QCOMPARE(Messages(), std::vector<std::string>{message});
            QVERIFY(h.TakeRequests().empty());
        }
    }

    void storeSlotBoxTakesOnlyOneToEight()
    {
        QComboBox* box = Combo("ComboBoxSave");
        QLineEdit* edit = box->lineEdit();
        // The keys 9, 0 and a are refused. After them and a Backspace the box holds "1", and a
        // typed 5 leaves exactly "5".
        QTest::keyClicks(edit, "9");
        QTest::keyClicks(edit, "0");
        QTest::keyClicks(edit, "a");
        QTest::keyClick(edit, Qt::Key_Backspace);
        QCOMPARE(box->currentText(), QString("1"));
        QTest::keyClicks(edit, "5");
        QCOMPARE(box->currentText(), QString("5"));
        // Typing may open the drop-down, so it is closed to leave nothing open for the next test.
        box->hidePopup();
    }

    void storeSlotBoxFiltersKeysTypedIntoTheWindow()
    {
        // Keys go to the focused widget as they do for a user, not straight
        // to the box's edit.
        QComboBox* box = Combo("ComboBoxSave");
        h.SelectTab(7);
        // The window must be active, or keys sent to its QWindow never reach the focused combo.
        h.Form().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&h.Form()));
        box->setFocus();
        QVERIFY(box->hasFocus());
        QWindow* window = h.Form().windowHandle();
        box->setEditText("2");
        // Sent to the window, not to the line edit, so they pass through the window's key routing
        // and the combo's filtering as a user's keys would.
        for (Qt::Key key : {Qt::Key_9, Qt::Key_0, Qt::Key_A, Qt::Key_Space, Qt::Key_Backspace})
            QTest::keyClick(window, key);
        QCOMPARE(box->currentText(), QString("2"));
        QVERIFY(!box->view()->isVisible());

        QTest::keyClick(window, Qt::Key_7);
        QCOMPARE(box->currentText(), QString("7"));
        // An accepted key also opens the drop-down.
        QVERIFY(box->view()->isVisible()); // drops down as the user types
        box->hidePopup();

        // Only the store box is filtered: the recall box takes any character.
        QComboBox* recall = Combo("ComboBoxRecall");
        recall->setFocus();
        recall->setEditText("");
        // The recall box has no such filter, so 9 is taken.
        QTest::keyClick(window, Qt::Key_9);
        QCOMPARE(recall->currentText(), QString("9"));
    }

    // ---- presets ----

    void saveAppendsTheExtensionOnlyWhenMissing()
    {
        // The extension check ignores case: "LOUD.DAP" is kept as it is, and only "live" gets
        // ".dap" added.
        for (const char* typed : {"live", "other.dap", "LOUD.DAP"}) {
            h.Form().Files().Choose = [&](const FileQuestion&) { return PathOf(typed); };
            h.Form().Save1Click();
        }
        QVERIFY(QFile::exists(PathOf("live.dap")));
        QVERIFY(QFile::exists(PathOf("other.dap")));
        QVERIFY(!QFile::exists(PathOf("other.dap.dap")));
        QVERIFY(QFile::exists(PathOf("LOUD.DAP")));
        // Each saved preset is exactly DapFileSize bytes.
        QCOMPARE(QFile(PathOf("live.dap")).size(), qint64(DapFileSize));
        QVERIFY(Messages().empty());
        QVERIFY(h.TakeRequests().empty());

        // Cancelled: nothing.
        h.Form().Files().Choose = [](const FileQuestion&) { return QString(); };
        h.Form().Save1Click();
        // Still three files: a cancelled question writes nothing.
        QCOMPARE(QDir(dir->path()).entryList(QDir::Files).size(), 3);
    }

    void saveThatCannotWriteSaysSo()
    {
        h.Form().Files().Choose = [&](const FileQuestion&) { return PathOf("missing-folder/live"); };
        // The folder does not exist, so the write fails; the message names the file with the
        // extension already added.
        h.Form().Save1Click();
        QCOMPARE(Messages().size(), std::size_t(1));
        QVERIFY(QString::fromStdString(Messages()[0]).contains("live.dap"));
    }

    void openLoadsRefreshesAndWritesAll()
    {
        DspParams.Band[1].Gain = -6.0f;
        DspParams.MaxVol[1] = 40;
        QVERIFY(WriteDapFile(PathOf("a.dap").toStdString()));
        DspParams.Band[1].Gain = 0.0f;
        DspParams.MaxVol[1] = 100;

        h.Form().Files().Choose = [&](const FileQuestion&) { return PathOf("a.dap"); };
        h.Form().Open1Click();
        QCOMPARE(DspParams.Band[1].Gain, -6.0f);
        QCOMPARE(h.Find<QLineEdit>("FGainEdit2")->text(), QString("-6.0"));
        QCOMPARE(h.Find<QSlider>("TrackBarMusicMaxVol")->value(), 40);
        QCOMPARE(Messages(), std::vector<std::string>{"Write dsp ok!"});
        // Single requests of the refreshed controls, then the write-all.
        auto requests = h.TakeRequests();
        QVERIFY(requests.size() >= 9);
        // Refreshed controls send their own requests first, so only the last nine are compared
        // with the write-all.
        std::vector<Bytes> tail(requests.end() - 9, requests.end());
        QCOMPARE(Shape(tail), WriteAllShape);
        QCOMPARE(h.ui.rec.events.back().value, 0);

        // Cancelled: nothing.
        h.ui.rec.Clear();
        h.Form().Files().Choose = [](const FileQuestion&) { return QString(); };
        h.Form().Open1Click();
        QVERIFY(Messages().empty());
        QVERIFY(h.TakeRequests().empty());
    }

    void aRejectedPresetChangesAndSendsNothing()
    {
        QFile bad(PathOf("bad.dap"));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        // A file of the right size filled with 'x' fails the check; the message names the file and
        // mentions the marker.
        bad.write(QByteArray(DapFileSize, 'x'));
        bad.close();
        const DspParamsImage before = DspParams;
        h.Form().Files().Choose = [&](const FileQuestion&) { return PathOf("bad.dap"); };
        h.Form().Open1Click();
        QCOMPARE(Messages().size(), std::size_t(1));
        const QString message = QString::fromStdString(Messages()[0]);
        QVERIFY2(message.contains("bad.dap") && message.contains("marker"), qPrintable(message));
        QVERIFY(h.TakeRequests().empty());
        // The image is unchanged: a rejected file loads nothing.
        QCOMPARE(DspParams.Band[5].Fc, before.Band[5].Fc);
        QCOMPARE(DspParams.MaxVol, before.MaxVol);
    }

    void fileListCommands()
    {
        auto* list = h.Find<QListWidget>("FileListBox1");
        QCOMPARE(h.Form().PresetDirectory(), dir->path());
        QCOMPARE(list->count(), 0);

        // With nothing selected, Save to file reports a file-name error and Recall from file
        // reports one message too; neither sends a request.
        Button("Button1")->click();
        QCOMPARE(Messages(), std::vector<std::string>{"File name error!"});
        Button("Button2")->click();
        QCOMPARE(Messages().size(), std::size_t(2));
        QVERIFY(h.TakeRequests().empty());

        // Saved through the menu: listed after Refresh only.
        h.Form().Files().Choose = [&](const FileQuestion&) { return PathOf("b"); };
        h.Form().Save1Click();
        h.Form().Files().Choose = [&](const FileQuestion&) { return PathOf("a"); };
        h.Form().Save1Click();
        // The list does not follow the folder by itself; it changes only on Refresh.
        QCOMPARE(list->count(), 0);
        Button("ButtonResh")->click();
        QCOMPARE(list->count(), 2);
        // "a" is listed before "b", although it was saved second.
        QCOMPARE(list->item(0)->text(), QString("a.dap"));
        QVERIFY(!list->item(0)->icon().isNull());

        // Save to file rewrites the selected file with the image.
        list->setCurrentRow(1);
        DspParams.Band[3].Fc = 1500.0f;
        h.ui.rec.answers = {0}; // "Yes" to replacing it
        Button("Button1")->click();
        DspParams.Band[3].Fc = 1000.0f;
        Messages().clear();

        // Recall from file loads it and writes all.
        Button("Button2")->click();
        QCOMPARE(DspParams.Band[3].Fc, 1500.0f);
        QCOMPARE(h.Find<QLineEdit>("FcEdit4")->text(), QString("1500.0"));
        QCOMPARE(Messages(), std::vector<std::string>{"Write dsp ok!"});
        auto requests = h.TakeRequests();
        QVERIFY(requests.size() >= 9);
    }

    // A pipe nobody writes to, a folder or a device named as a preset is
    // refused with the reason, without waiting and without sending anything;
    // the same through the file list when a listed preset was replaced.
    void whatIsNotAPresetFileIsRefusedWithTheReason()
    {
#ifdef _WIN32
        // Windows keeps no pipes among files: a device's name stands in.
        const QString pipe = PathOf("con.dap");
        // NUL names the Windows null device.
        const QString device = "NUL";
#else
        const QString pipe = PathOf("pipe.dap");
        const QString device = "/dev/zero";
        // The pipe has no writer, so opening it for reading could block; the refusal must come
        // before any open that waits.
        QVERIFY(mkfifo(pipe.toLocal8Bit().constData(), 0600) == 0);
#endif
        QVERIFY(QDir(dir->path()).mkdir("folder.dap"));
        const DspParamsImage before = DspParams;
        struct Case {
            QString path;
            const char* reason;
        };
        const Case cases[] = {
            {pipe, "it is not a regular file"},
            {PathOf("folder.dap"), "it is a directory"},
            {device, "it is not a regular file"},
        };
        for (const Case& c : cases) {
            Messages().clear();
            // The lambda captures c by reference; that holds because Open1Click calls it
            // synchronously inside this iteration.
            h.Form().Files().Choose = [&](const FileQuestion&) { return c.path; };
            h.Form().Open1Click();
            QCOMPARE(Messages().size(), std::size_t(1));
            const QString message = QString::fromStdString(Messages()[0]);
            QVERIFY2(message.contains(c.reason), qPrintable(message));
        }
        QVERIFY(h.TakeRequests().empty());
        // After all three refusals the image is unchanged and nothing was sent.
        QCOMPARE(DspParams.MaxVol, before.MaxVol);

        // Listed as a preset, then replaced by a pipe before Recall.
        h.Form().Files().Choose = [&](const FileQuestion&) { return PathOf("listed"); };
        h.Form().Save1Click();
        Button("ButtonResh")->click();
        auto* list = h.Find<QListWidget>("FileListBox1");
        QCOMPARE(list->count(), 1);
        list->setCurrentRow(0);
        // The list still shows listed.dap, but the file under it is replaced, so Recall must check
        // the file again at that moment.
        QVERIFY(QFile::remove(PathOf("listed.dap")));
#ifdef _WIN32
        QVERIFY(QDir(dir->path()).mkdir("listed.dap"));
        const char* replacedReason = "it is a directory";
#else
        QVERIFY(mkfifo(PathOf("listed.dap").toLocal8Bit().constData(), 0600) == 0);
        const char* replacedReason = "it is not a regular file";
#endif
        Messages().clear();
        Button("Button2")->click();
        QCOMPARE(Messages().size(), std::size_t(1));
        QVERIFY2(QString::fromStdString(Messages()[0]).contains(replacedReason), Messages()[0].c_str());
        QVERIFY(h.TakeRequests().empty());

        // Saving over a pipe or a folder is refused and leaves them as they are.
        for (const QString& path : {pipe, PathOf("folder.dap")}) {
            Messages().clear();
            h.Form().Files().Choose = [&](const FileQuestion&) { return path; };
            h.Form().Save1Click();
            QCOMPARE(Messages().size(), std::size_t(1));
            QVERIFY2(QString::fromStdString(Messages()[0]).contains("Preset not saved"), Messages()[0].c_str());
        }
        QVERIFY(QFileInfo(PathOf("folder.dap")).isDir());
        QVERIFY(!QFileInfo(pipe).isFile());
    }

    void loadingWithoutABoxStillUpdatesTheWindow()
    {
        DspParams.Band[0].Q = 2.0f;
        QVERIFY(WriteDapFile(PathOf("q.dap").toStdString()));
        DspParams.Band[0].Q = 0.7f;
        // With no box, the load still updates the window; only the write-all that follows it
        // fails.
        Hid().CloseDevice();
        h.box->Present = false;
        h.Form().Files().Choose = [&](const FileQuestion&) { return PathOf("q.dap"); };
        h.Form().Open1Click();
        QCOMPARE(h.Find<QLineEdit>("FQEdit1")->text(), QString("2.0"));
        QCOMPARE(Messages(), std::vector<std::string>{"Write dsp fault!"});
    }
};

// Generates the test program's main. The .moc include is needed because the Q_OBJECT class is
// declared in this .cpp file.
QTEST_MAIN(SystemCommandsTest)
#include "SystemCommandsTest.moc"
