// The tuning window on a venue, against a real Mosquitto and real agents on
// virtual boxes: the Venue view lists the rooms as their agents keep them;
// a room opened in the window takes a chart drag as the exact bytes at its
// box; several rooms take a preset at once, an offline one saying so; a staff
// user's file opens the staff window, which refuses a band edit itself; a
// room that goes offline while open is shown at once, its edits marked.

#include "../e2e/CliTestSupport.h"
#include "VenueHarness.h"

#include "app/Form.h"
#include "app/VenueControl.h"
#include "base/UserInterface.h"
#include "core/TestSupport.h"
#include "device/HidPro.h"
#include "editor/Peqa.h"
#include "params/BoxLink.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDockWidget>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>

#include <functional>

namespace ktv::venuetest {
namespace {

using namespace std::chrono_literals;
using test::RecordingUi;

// Records what the core shows (no modal box ever blocks) and still writes
// the status bar, as the window's own interface does.
class WindowUi final : public UserInterface {
public:
    RecordingUi rec;
    TFormMain* form = nullptr;
    void ShowMessage(std::string_view text) override { rec.ShowMessage(text); }
    void SetStatusText(StatusPanel panel, std::string_view text) override
    {
        rec.SetStatusText(panel, text);
        if (form)
            form->SetStatusText(panel, QString::fromUtf8(text.data(), qsizetype(text.size())));
    }
    void Show(const ktv::Outcome& outcome) override { rec.Show(outcome); }
    void SetStatus(StatusPanel panel, const ktv::Outcome& outcome) override
    {
        rec.SetStatus(panel, outcome);
        if (form)
            form->SetStatus(panel, outcome);
    }
    void SetBusyCursor(bool busy) override { rec.SetBusyCursor(busy); }
    void Sleep(int ms) override { rec.Sleep(ms); }
    int Ask(std::string_view question, const std::vector<std::string>& answers) override
    {
        return rec.Ask(question, answers);
    }
    void SetExchangeWarning(bool on) override
    {
        rec.SetExchangeWarning(on);
        if (form)
            form->SetExchangeWarning(on);
    }
};

void SendMouse(QWidget* widget, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(pos), QPointF(widget->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Spins the event loop until `done` or the limit.
bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s)
{
    const auto start = Clock::now();
    while (!done()) {
        if (Clock::now() - start > limit)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class VenueWindow : public Venue {
protected:
    WindowUi ui;
    std::unique_ptr<TFormMain> form;

    void SetUp() override
    {
        Venue::SetUp();
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(File("settings")));
        InitVenue();
        StartBroker();
        DspParams = {};
        LoadDefaults();
        Link() = BoxLink();
        SetUserInterface(&ui);
        Hid().SetPlatform(nullptr); // no box on this computer
    }

    void TearDown() override
    {
        if (form) {
            form->close();
            form.reset();
        }
        Hid().CloseDevice();
        Hid().Linked = false;
        Hid().SetPlatform(nullptr);
        SetUserInterface(nullptr);
        Venue::TearDown();
    }

    VenueControl& V() { return *form->Venue(); }

    void OpenWindow(const std::string& venueFile)
    {
        form = std::make_unique<TFormMain>();
        ui.form = form.get();
        form->show();
        QApplication::processEvents();
        ASSERT_TRUE(V().OpenVenue(QString::fromStdString(venueFile))) << (ui.rec.messages.empty() ? "" : ui.rec.messages.back());
    }

    std::vector<Bytes> Requests(const std::string& box) { return LoggedRequests(ReadText(BoxLog(box))); }
    // The requests box `box` got after the first `from`.
    std::vector<Bytes> PayloadsSince(const std::string& box, std::size_t from)
    {
        std::vector<Bytes> payloads;
        const std::vector<Bytes> all = Requests(box);
        for (std::size_t i = from; i < all.size(); ++i)
            payloads.push_back(PayloadOf(all[i]));
        return payloads;
    }

    // The view's rows: room, its parent (a group) or "", and the state column.
    struct Row {
        std::string Room, Group, State, Box, Change, Preset, Reference;
    };
    std::vector<Row> Rows()
    {
        std::vector<Row> rows;
        for (QTreeWidgetItemIterator it(V().Rooms()); *it; ++it) {
            const QString room = (*it)->data(0, Qt::UserRole).toString();
            if (room.isEmpty())
                continue;
            rows.push_back({room.toStdString(), (*it)->parent() ? (*it)->parent()->text(0).toStdString() : "",
                            (*it)->text(1).toStdString(), (*it)->text(3).toStdString(), (*it)->text(5).toStdString(),
                            (*it)->text(6).toStdString(), (*it)->text(7).toStdString()});
        }
        return rows;
    }

    QString RoomPanel() { return form->findChild<QLabel*>("StatusPanelRoom")->text(); }
};

TEST_F(VenueWindow, TheViewListsEveryRoomFiltersGroupsAndComparesWithAReference)
{
    for (const char* b : {"v1", "v2", "v10", "h"})
        StartBox(b);
    StartAgent("VIP1", "v1");
    StartAgent("VIP2", "v2");
    StartAgent("VIP10", "v10");
    const pid_t hall = StartAgent("Hall", "h");
    kill(hall, SIGTERM); // a clean stop: offline at once
    WaitFor(hall, 10s);
    const std::string preset = WritePreset(File("house.dap"), 2);
    ASSERT_EQ(On(Tech(), "VIP1", {"write", preset}).Status, 0);

    OpenWindow(Tech());
    EXPECT_TRUE(V().Dock()->isVisible());
    ASSERT_TRUE(Eventually([&] { return Rows().size() == 4; }));
    std::vector<Row> rows = Rows();
    // Room names in natural order: VIP2 before VIP10.
    EXPECT_EQ(rows[0].Room, "Hall");
    EXPECT_EQ(rows[1].Room, "VIP1");
    EXPECT_EQ(rows[2].Room, "VIP2");
    EXPECT_EQ(rows[3].Room, "VIP10");
    EXPECT_EQ(rows[0].State, "offline");
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(rows[std::size_t(i)].State, "online");
        EXPECT_NE(rows[std::size_t(i)].Box.find("VID_2B5E&PID_61D3"), std::string::npos) << rows[std::size_t(i)].Box;
    }
    EXPECT_TRUE(rows[1].Change.starts_with("technician, ")) << rows[1].Change;
    EXPECT_NE(rows[1].Change.find(": write"), std::string::npos) << rows[1].Change;
    EXPECT_EQ(rows[1].Preset, "house.dap");
    EXPECT_EQ(rows[2].Preset, "");

    form->findChild<QLineEdit*>("VenueFilter")->setText("vip1");
    rows = Rows();
    ASSERT_EQ(rows.size(), 2u); // VIP1 and VIP10
    EXPECT_EQ(rows[0].Room, "VIP1");
    EXPECT_EQ(rows[1].Room, "VIP10");
    form->findChild<QLineEdit*>("VenueFilter")->clear();

    form->findChild<QLineEdit*>("VenueGroups")->setText("VIP*");
    rows = Rows();
    ASSERT_EQ(rows.size(), 4u);
    for (const Row& r : rows)
        EXPECT_EQ(r.Group, r.Room == "Hall" ? "Other rooms" : "VIP*") << r.Room;

    // The reference: the room given it holds it, the others differ, the offline one is unknown.
    ASSERT_TRUE(V().SetReference(QString::fromStdString(preset)));
    ASSERT_TRUE(Eventually([&] {
        for (const Row& r : Rows())
            if (r.Reference == "comparing…")
                return false;
        return true;
    }));
    for (const Row& r : Rows()) {
        if (r.Room == "VIP1")
            EXPECT_EQ(r.Reference, "same");
        else if (r.Room == "Hall")
            EXPECT_EQ(r.Reference, "unknown: the room is offline");
        else
            EXPECT_TRUE(r.Reference.starts_with("differs in ")) << r.Room << ": " << r.Reference;
    }
}

TEST_F(VenueWindow, AnOpenRoomTakesAChartDragAsTheExactBytesAtItsBox)
{
    StartBox("r1");
    StartAgent("R1", "r1");
    OpenWindow(Tech());
    ASSERT_TRUE(V().OpenRoom("R1"));
    EXPECT_TRUE(Hid().Linked);
    EXPECT_EQ(form->StatusText(0).toStdString(), "Connect:ok!");
    EXPECT_TRUE(RoomPanel().startsWith("Room R1 through agent-R1")) << RoomPanel().toStdString();
    // The room was read first: the window holds what its box holds.
    EXPECT_TRUE(Link().ImageFromBox());

    const std::size_t before = Requests("r1").size();
    const PeqBand was = DspParams.Band[2];
    TFormPEQA& editor = *form->FormPEQA();
    QWidget* chart = reinterpret_cast<QWidget*>(editor.ChartFR());
    const QPoint start = editor.PointPixel(3);
    SendMouse(chart, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    for (int i = 1; i <= 5; ++i) {
        SendMouse(chart, QEvent::MouseMove, start + QPoint(8 * i, -6 * i), Qt::NoButton, Qt::LeftButton);
        QApplication::processEvents();
    }
    SendMouse(chart, QEvent::MouseButtonRelease, start + QPoint(40, -30), Qt::LeftButton, Qt::NoButton);
    QApplication::processEvents();
    const PeqBand dragged = DspParams.Band[2];
    ASSERT_TRUE(dragged.Fc != was.Fc && dragged.Gain != was.Gain);
    Bytes expected{std::uint8_t(DspCommand::PeqBands), 2, 1};
    std::uint8_t record[BandRecordSize];
    EncodeBandRecord(dragged, record);
    expected.insert(expected.end(), record, record + BandRecordSize);
    EXPECT_EQ(PayloadsSince("r1", before), std::vector<Bytes>{expected});
    EXPECT_EQ(form->StatusText(1).toStdString(), "Read:Ok!");
    EXPECT_TRUE(Link().Unsent().empty());

    // Undo sends the band back, again as the box's own request.
    form->Changes().Undo1Click();
    EncodeBandRecord(was, record);
    Bytes back{std::uint8_t(DspCommand::PeqBands), 2, 1};
    back.insert(back.end(), record, record + BandRecordSize);
    EXPECT_EQ(PayloadsSince("r1", before + 1), std::vector<Bytes>{back});

    // "Write to dsp" is one whole change at the agent: journalled there, with who.
    ui.rec.messages.clear();
    form->UpdatePc2DspClick();
    EXPECT_EQ(ui.rec.messages, std::vector<std::string>{"Write dsp ok!"});
    const Outcome history = On(Tech(), "R1", {"history"});
    EXPECT_NE(history.Out.find("\ttechnician"), std::string::npos) << history.Out << history.Err;
}

TEST_F(VenueWindow, APresetToSeveralRoomsReachesEveryOnlineBoxAndTheOfflineRoomSaysSo)
{
    for (const char* b : {"a", "b", "c", "d"})
        StartBox(b);
    StartAgent("Room1", "a");
    StartAgent("Room2", "b");
    StartAgent("Room3", "c");
    const pid_t gone = StartAgent("Room4", "d");
    kill(gone, SIGTERM);
    WaitFor(gone, 10s);
    const std::string preset = WritePreset(File("house.dap"), 4);
    DspParams = {};
    LoadDefaults();

    OpenWindow(Tech());
    ASSERT_TRUE(Eventually([&] { return Rows().size() == 4; }));
    const QStringList rooms = {"Room1", "Room2", "Room3", "Room4"};
    V().SelectRooms(rooms);
    EXPECT_EQ(V().SelectedRooms(), rooms);
    const std::size_t before[] = {Requests("a").size(), Requests("b").size(), Requests("c").size(), Requests("d").size()};
    V().ChoosePreset = [&] { return QString::fromStdString(preset); };
    ui.rec.answers = {0};
    form->findChild<QPushButton*>("VenueWritePreset")->click();

    // One question naming every room.
    ASSERT_EQ(ui.rec.questions.size(), 1u);
    const std::string question = ui.rec.questions[0][0];
    EXPECT_EQ(question, "Write house.dap to 4 room(s): Room1, Room2, Room3, Room4?");
    const auto& results = V().LastResults();
    ASSERT_EQ(results.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(results[std::size_t(i)].Ok) << results[std::size_t(i)].Text.toStdString();
        EXPECT_EQ(results[std::size_t(i)].Text.toStdString(), "Write dsp ok!");
    }
    EXPECT_FALSE(results[3].Ok);
    EXPECT_EQ(results[3].Text.toStdString(), "offline: nothing was sent");
    auto* dialog = form->findChild<QDialog*>("VenueResultsDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->findChild<QTableWidget*>("VenueResults")->rowCount(), 4);

    // Each online box got the preset's write-all byte for byte, after the
    // agent's read of what it held; the offline room's box got nothing.
    const std::vector<Bytes> expected = ExpectedWriteAll(preset);
    const char* boxes[] = {"a", "b", "c"};
    for (int i = 0; i < 3; ++i) {
        const std::vector<Bytes> got = PayloadsSince(boxes[i], before[i]);
        ASSERT_GE(got.size(), expected.size()) << boxes[i];
        // Link, the nine reads, then the nine writes and Link off.
        const std::vector<Bytes> writes(got.end() - long(expected.size()) - 1, got.end() - 1);
        EXPECT_EQ(writes, expected) << boxes[i];
    }
    EXPECT_EQ(Requests("d").size(), before[3]);
    ASSERT_TRUE(Eventually([&] {
        for (const Row& r : Rows())
            if (r.Room != "Room4" && r.Preset != "house.dap")
                return false;
        return true;
    }));
}

TEST_F(VenueWindow, AStaffFileOpensTheStaffWindowWhichRefusesABandEditItself)
{
    StartBox("r1");
    StartAgent("R1", "r1");
    ASSERT_EQ(Cli({"--venue", Tech(), "--room", "R1", "venue", "limits", "--music", "40"}).Status, 0);
    const std::string staff = AddUser("bar", "staff", "R1");
    OpenWindow(staff);
    EXPECT_TRUE(V().Staff());
    EXPECT_EQ(V().OpenedRoom(), "R1");
    EXPECT_TRUE(Hid().Linked);
    auto* panel = form->findChild<QWidget*>("StaffPanel");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(form->centralWidget(), panel);
    EXPECT_FALSE(form->PageControl1()->isVisible());
    // Only the venue, the exit and the help in the menus.
    for (QAction* menu : form->menuBar()->actions()) {
        if (menu->isVisible()) {
            EXPECT_TRUE(menu->menu()->objectName() == "File1" || menu->menu()->objectName() == "Help1")
                << menu->text().toStdString();
        }
    }
    EXPECT_FALSE(form->findChild<QAction*>("Open1")->isVisible());
    EXPECT_FALSE(form->findChild<QAction*>("Open1")->isEnabled());
    // The limits are shown, and the bar goes no further.
    auto* music = form->findChild<QSlider*>("StaffMusicVol");
    EXPECT_EQ(music->maximum(), 40);
    EXPECT_EQ(form->findChild<QLabel*>("StaffMusicVolLabel")->text().toStdString(), "Music: 0 (limit 40)");

    const std::size_t before = Requests("r1").size();
    // A band edit, as the editor sends it: refused in the window, nothing reaches the broker.
    DspParams.Band[2].Gain = 6.0f;
    EXPECT_FALSE(SendPeqBands(2, 1));
    EXPECT_EQ(Requests("r1").size(), before);
    EXPECT_TRUE(RoomPanel().contains("not sent to room R1: staff may change only the master volumes and recall slots"))
        << RoomPanel().toStdString();
    EXPECT_TRUE(Link().BandUnsent(2));

    // A volume within the limit goes to the box.
    music->setValue(30);
    QApplication::processEvents();
    const std::vector<Bytes> sent = PayloadsSince("r1", before);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (Bytes{std::uint8_t(DspCommand::MasterVolume), 0, 30, 0}));
    EXPECT_EQ(form->findChild<QLabel*>("StaffMusicVolLabel")->text().toStdString(), "Music: 30 (limit 40)");
}

TEST_F(VenueWindow, ARoomGoingOfflineWhileOpenIsShownAtOnceAndItsEditsAreMarked)
{
    StartBox("r1");
    const pid_t agent = StartAgent("R1", "r1");
    OpenWindow(Tech());
    ASSERT_TRUE(V().OpenRoom("R1"));

    kill(agent, SIGTERM); // its offline state reaches the window as it stops
    ASSERT_TRUE(Eventually([&] { return !Hid().Linked; }, 10s));
    EXPECT_EQ(form->StatusText(0).toStdString(), "Connect:no!");
    EXPECT_TRUE(RoomPanel().contains("offline")) << RoomPanel().toStdString();
    ASSERT_TRUE(Eventually([&] {
        const auto rows = Rows();
        return rows.size() == 1 && rows[0].State.starts_with("offline");
    }));

    // An edit now waits for nothing and is marked as not on the box.
    const auto start = Clock::now();
    DspParams.Band[4].Gain = -4.0f;
    (void)SendPeqBands(4, 1);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(ReadTimeoutMs));
    EXPECT_TRUE(Link().BandUnsent(4));
    EXPECT_TRUE(ui.rec.exchangeWarning);
    ASSERT_TRUE(Eventually([&] {
        const auto rows = Rows();
        return rows.size() == 1 && rows[0].State.find("1 edit(s) not on the box") != std::string::npos;
    }));

    // A silent agent (stopped, not dead) bounds each exchange by the box's wait and one round trip.
    StartAgent("R1", "r1");
    ASSERT_TRUE(Eventually([&] {
        const auto rows = Rows();
        return rows.size() == 1 && rows[0].State.starts_with("online");
    }));
    ASSERT_TRUE(V().OpenRoom("R1"));
    const pid_t again = started.back();
    kill(again, SIGSTOP);
    const auto t0 = Clock::now();
    DspParams.Band[5].Gain = -2.0f;
    EXPECT_FALSE(SendPeqBands(5, 1));
    const auto took = Clock::now() - t0;
    kill(again, SIGCONT);
    EXPECT_LT(took, std::chrono::milliseconds(2 * (ReadTimeoutMs + VenueControl::RoundTripMs)));
    EXPECT_TRUE(Link().BandUnsent(5));
}

TEST_F(VenueWindow, ARoomsHistoryShowsWhoChangedWhatDiffsTwoEntriesAndRestores)
{
    StartBox("r1");
    StartAgent("R1", "r1");
    ASSERT_EQ(On(Tech(), "R1", {"write", WritePreset(File("a.dap"), 1)}).Status, 0);
    ASSERT_EQ(On(Tech(), "R1", {"read", "-o", File("after-a.dap")}).Status, 0);
    ASSERT_EQ(On(Tech(), "R1", {"write", WritePreset(File("b.dap"), 2)}).Status, 0);
    OpenWindow(Tech());
    V().ShowHistory("R1");
    auto* dialog = form->findChild<QDialog*>("RoomHistoryDialog");
    ASSERT_NE(dialog, nullptr);
    auto* table = dialog->findChild<QTableWidget*>("RoomHistoryTable");
    ASSERT_EQ(table->rowCount(), 2);
    for (int r = 0; r < 2; ++r)
        EXPECT_EQ(table->item(r, 3)->text().toStdString(), "technician");
    EXPECT_TRUE(table->item(1, 2)->text().startsWith("write")) << table->item(1, 2)->text().toStdString();

    // The state before the second write (preset a) against the one before the first (the factory's).
    const auto select = [&](std::initializer_list<int> rows) {
        table->clearSelection();
        for (const int r : rows)
            table->selectionModel()->select(table->model()->index(r, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    };
    select({0, 1});
    dialog->findChild<QPushButton*>("RoomHistoryDiff")->click();
    const QString diff = dialog->findChild<QPlainTextEdit*>("RoomHistoryDiffText")->toPlainText();
    EXPECT_TRUE(diff.startsWith("From entry 2 to entry 1: ")) << diff.toStdString();
    EXPECT_TRUE(diff.contains("MAIN band 1 Fc: ")) << diff.toStdString();

    // Restoring entry 1 puts preset a back on the box, journalled again with who.
    select({0});
    ui.rec.answers = {0};
    dialog->findChild<QPushButton*>("RoomHistoryRestore")->click();
    ASSERT_EQ(V().LastResults().size(), 1u);
    EXPECT_TRUE(V().LastResults()[0].Ok) << V().LastResults()[0].Text.toStdString();
    ASSERT_EQ(On(Tech(), "R1", {"read", "-o", File("now.dap")}).Status, 0);
    const Outcome d = Cli({"diff", File("now.dap"), File("after-a.dap")});
    EXPECT_EQ(d.Out, "") << d.Out;
    EXPECT_EQ(Lines(On(Tech(), "R1", {"history"}).Out).size(), 3u);
}

} // namespace
} // namespace ktv::venuetest

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
