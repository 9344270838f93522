/*
 * Connects this window to a venue of remote rooms. A venue file is read and checked, and a room
 * client is connected. The client's rooms then show in a dock tree. One room at a time can be
 * opened: the HID device is switched to a remote platform, so the window's normal link, read and
 * write paths reach that room's box through its agent. Several rooms can be acted on at once:
 * writing a preset, recalling a slot or restoring a history entry. Each of these runs in parallel,
 * and the results appear in a per-room dialog. Room updates from the client are queued to
 * StateChanged, which tracks offline times, marks a lost open room and starts background
 * comparisons with a reference preset; a 200 ms timer collects those comparisons. Blocking calls
 * go through Await, which sets busy_ so most actions refuse to start while another is waiting.
 * Staff users get a reduced window that swaps the tuning pages for a volume and recall panel.
 */
#include "app/VenueControl.h"

#include "app/Wording.h"
#include "app/Form.h"
#include "base/UserInterface.h"
#include "device/HidPro.h"
#include "params/BoxLink.h"
#include "params/Commands.h"
#include "params/Gloable.h"
#include "params/ImageDiff.h"
#include "venue/RemotePlatform.h"
#include "venue/Roles.h"
#include "venue/RoomClient.h"
#include "venue/VenueFile.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSlider>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <chrono>

namespace ktv {

using venue::Json;

namespace {

// A whole change waits longer: the agent reads and writes the box in between.
constexpr int WholeTimeoutMs = 3 * venue::RemoteTimeoutMs;

// Indices of the room tree's columns. The header labels in BuildView follow this order, and
// ColCount bounds the column loop in RefreshView.
enum Column { ColRoom, ColState, ColSince, ColBox, ColTuner, ColChange, ColPreset, ColReference, ColNextRecall, ColCount };

// Room2 before Room10: runs of digits compare as numbers.
int NaturalCompare(const QString& a, const QString& b)
{
    // Returns negative, zero or positive like QString::compare, walking both strings in step. For
    // example, "Room2" against "Room10": the letters compare equal regardless of case, then the
    // digit runs "2" and "10" differ in length, so the shorter one is smaller and the result is
    // -1.
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ei = i, ej = j;
            while (ei < a.size() && a[ei].isDigit())
                ++ei;
            while (ej < b.size() && b[ej].isDigit())
                ++ej;
            // Digit runs of equal length compare correctly as text, since their digits line up by
            // place. A run with leading zeros is longer, so "2" sorts before "02".
            const QString na = a.mid(i, ei - i), nb = b.mid(j, ej - j);
            if (na.size() != nb.size())
                return na.size() < nb.size() ? -1 : 1;
            if (const int c = na.compare(nb); c != 0)
                return c;
            i = ei;
            j = ej;
        } else {
            // Non-digit characters compare one at a time, ignoring case, so "room3" and "Room3"
            // come out equal at this step.
            if (const int c = QString(a[i]).compare(QString(b[j]), Qt::CaseInsensitive); c != 0)
                return c;
            ++i;
            ++j;
        }
    }
    // One string ran out while all compared parts were equal, so the one with more left sorts
    // after: "Room" comes before "Room1", and equal rests give 0.
    return int(a.size() - i) - int(b.size() - j);
}

// Rooms sort naturally by any column, then by name.
class RoomItem final : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // QTreeWidget sorts sibling rows, group rows included, with this. Equal texts in the sort
    // column fall back to the room name, so rows with the same state still keep a stable natural
    // order.
    bool operator<(const QTreeWidgetItem& other) const override
    {
        // With no tree attached, column 0 (the room name) decides.
        const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
        const int order = NaturalCompare(text(column), other.text(column));
        return order != 0 ? order < 0 : NaturalCompare(text(ColRoom), other.text(ColRoom)) < 0;
    }
};

// Converts the client's std::string values, read as UTF-8, for display.
QString Q(const std::string& text) { return QString::fromStdString(text); }

// Gives an empty string for a non-object, a missing key or a non-string value, so the view can
// read any optional field of a state without checking it first.
std::string Str(const Json& j, const char* key)
{
    if (!j.is_object() || !j.contains(key) || !j[key].is_string())
        return {};
    return j[key].get<std::string>();
}

// A room can take commands only when its agent is online and reports its box present. A missing
// key counts as false.
bool Usable(const Json& state) { return state.value("online", false) && state.value("boxPresent", false); }

// A preset's settings as an image of their own, over `base` (a room's box):
// the fields a preset does not carry stay as the box has them.
DspParamsImage Decoded(const DapBytes& bytes, const DspParamsImage* base, bool whole)
{
    // The conversion functions work on the global DspParams, so it serves as scratch space here.
    // It is saved first, then set to the base (or to the defaults), the bytes are applied, the
    // result is copied out, and the saved image is put back. The window's own image is unchanged
    // on return. The apply result is discarded, so bytes that fail to apply leave the base as it
    // was.
    const DspParamsImage keep = DspParams;
    if (base)
        DspParams = *base;
    else
        LoadDefaults();
    // A whole image replaces every field. A preset is applied with ApplyDap, which leaves the
    // fields it does not carry as they are in the base.
    if (whole)
        (void)ApplyDapWhole(bytes.data(), bytes.size());
    else
        (void)ApplyDap(bytes.data(), bytes.size());
    const DspParamsImage out = DspParams;
    DspParams = keep;
    return out;
}

// Turns the agent's hex "dap" field into fixed-size bytes. Gives nothing when the answer is not an
// object or when FromHex reports failure.
std::optional<DapBytes> DapOf(const Json& answer)
{
    DapBytes bytes{};
    if (!answer.is_object() || !venue::FromHex(Str(answer, "dap"), bytes.data(), bytes.size()))
        return std::nullopt;
    return bytes;
}

// A time of today without its date ("13:07:00"); another day's whole.
QString Short(const QString& when)
{
    // The prefix is today's date in the agent's "yyyy-MM-dd" form plus a space. So a time stamped
    // today shows only as "13:07:00", and any other day's stamp is shown whole.
    const QString today = QDate::currentDate().toString("yyyy-MM-dd") + ' ';
    return when.startsWith(today) ? when.mid(today.size()) : when;
}

// Whether a room's name matches a group pattern ("VIP*") or the filter text
// (a part of the name, or a pattern).
bool Matches(const QString& pattern, const QString& room)
{
    // With a wildcard the whole name must match, so "VIP*" matches "VIP 3" but not "Old VIP".
    if (pattern.contains('*') || pattern.contains('?'))
        return QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern),
                                  QRegularExpression::CaseInsensitiveOption)
            .match(room)
            .hasMatch();
    // Without a wildcard, any part of the name matches, ignoring case.
    return room.contains(pattern, Qt::CaseInsensitive);
}

} // namespace

// Adds the venue actions to the File menu, the room status panel and the polling timer. Nothing
// connects until OpenVenue.
VenueControl::VenueControl(TFormMain& form) : QObject(&form), form_(form)
{
    // The File menu and the Exit action are found by object name. With a null Exit, insertAction
    // appends, so the new actions still land at the menu's end.
    QMenu* file = form_.menuBar()->findChild<QMenu*>("File1");
    QAction* exit = form_.findChild<QAction*>("Exit1");
    openVenue_ = new QAction(tr("Open venue…"), file);
    openVenue_->setObjectName("OpenVenue1");
    closeVenue_ = new QAction(tr("Close venue"), file);
    closeVenue_->setObjectName("CloseVenue1");
    // Enabled only once a venue is open, and disabled again in CloseVenue.
    closeVenue_->setEnabled(false);
    if (file) {
        file->insertAction(exit, openVenue_);
        file->insertAction(exit, closeVenue_);
        file->insertSeparator(exit);
    }
    connect(openVenue_, &QAction::triggered, this, &VenueControl::OpenVenue1Click);
    connect(closeVenue_, &QAction::triggered, this, &VenueControl::CloseVenue);

    // A permanent status-bar label for the open room. ShowRoomPanel shows it only while a room is
    // open.
    roomPanel_ = new QLabel(form_.statusBar());
    roomPanel_->setObjectName("StatusPanelRoom");
    roomPanel_->setFrameShape(QFrame::Panel);
    roomPanel_->setFrameShadow(QFrame::Sunken);
    roomPanel_->hide();
    form_.statusBar()->addPermanentWidget(roomPanel_);

    // Started in OpenVenue and stopped in CloseVenue. Each tick collects finished reference
    // comparisons and watches the open room's count of unsent edits.
    tick_ = new QTimer(this);
    tick_->setInterval(200);
    connect(tick_, &QTimer::timeout, this, [this] {
        TakeReferenceResults();
        // The open room's row says how many edits did not reach its box.
        if (Link().Unsent().size() != unsentShown_) {
            unsentShown_ = Link().Unsent().size();
            RefreshView();
        }
    });
}

// Tears down in an order where nothing is left pointing at freed objects: the staff panel first,
// then the HID's remote platform, then the pending futures, then the client.
VenueControl::~VenueControl()
{
    // The tuning pages go back to the window, which owns them and the editor in them.
    ShowStaffMode(false);
    // The HID is handed back to the local platform only if it still uses this object's remote one.
    // Otherwise the HID would keep a pointer to the platform_ destroyed with this object.
    if (platform_ && Hid().Platform() == platform_.get()) {
        Hid().CloseDevice();
        Hid().Linked = false;
        Hid().SetPlatform(local_);
    }
    // The client's network thread ends with it; what it posted to this
    // object is dropped with the object.
    referencePending_.clear(); // waits for the comparisons still running
    // Reset after the futures are cleared, because each running comparison holds a raw pointer to
    // this client.
    client_.reset();
    // Once staff mode has ended, the panel has no parent and nothing else deletes it. While it is
    // still the central widget, the form owns it.
    if (staffPanel_ && !staffPanel_->parent())
        delete staffPanel_;
}

// Runs the work on a separate thread and returns its result; an exception thrown by the work is
// rethrown here by get(). While the work runs, a nested event loop keeps the window painting, and
// a 5 ms timer ends the loop once the future is ready. User input is held back, but queued calls
// such as StateChanged and the tick still run inside the wait. busy_ tells the entry points to
// refuse re-entry.
template <class F> auto VenueControl::Await(F work) -> decltype(work())
{
    using namespace std::chrono_literals;
    auto future = std::async(std::launch::async, std::move(work));
    // Work that is already done skips the loop and the busy cursor entirely.
    if (future.wait_for(0ms) != std::future_status::ready) {
        QEventLoop loop;
        QTimer poll;
        poll.setInterval(5);
        connect(&poll, &QTimer::timeout, &loop, [&] {
            if (future.wait_for(0ms) == std::future_status::ready)
                loop.quit();
        });
        poll.start();
        busy_ = true;
        Ui().SetBusyCursor(true);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        Ui().SetBusyCursor(false);
        busy_ = false;
    }
    return future.get();
}

// ---- the venue ----

void VenueControl::OpenVenue1Click()
{
    const QString path = form_.Files().Open("Venue", tr("Open venue"), tr("Venue files (*.venue)"));
    // An empty path means the file dialog was cancelled.
    if (!path.isEmpty())
        OpenVenue(path);
}

// Returns true only once the venue is connected and shown. Every failure leaves a message and
// returns false.
bool VenueControl::OpenVenue(const QString& path)
{
    std::string why;
    const auto access = venue::ReadVenueFile(path.toStdString(), &why);
    if (!access) {
        Ui().ShowMessage(tr("Venue not opened: %1").arg(Q(why)).toStdString());
        return false;
    }
    // Only technician and staff files are accepted. This check runs before anything is closed, so
    // a rejected file leaves any open venue as it was.
    if (access->Role != "technician" && access->Role != "staff") {
        Ui().ShowMessage(tr("Venue not opened: %1 is an agent's file; open a technician's or a staff user's.")
                             .arg(QFileInfo(path).fileName())
                             .toStdString());
        return false;
    }
    // The old venue closes after the file's checks pass but before connecting. A failed connection
    // therefore leaves no venue open.
    CloseVenue();
    auto client = std::make_unique<venue::RoomClient>(*access);
    // The client may call this from another thread. The queued call carries a copy of the room
    // name, so StateChanged always runs on this object's thread.
    client->OnState = [this](const std::string& room) {
        QMetaObject::invokeMethod(this, [this, room] { StateChanged(Q(room)); }, Qt::QueuedConnection);
    };
    venue::RoomClient* c = client.get();
    // Connecting can block, so it runs through Await. On failure, the local unique_ptr destroys
    // the client on return.
    const bool connected = Await([c, &why] { return c->Connect(why); });
    if (!connected) {
        Ui().ShowMessage(tr("Venue not opened: %1").arg(Q(why)).toStdString());
        return false;
    }
    // client_ is set only after a successful connection, so every "!client_" check elsewhere means
    // no venue is open.
    client_ = std::move(client);
    site_ = access->Site;
    user_ = access->User;
    role_ = access->Role;
    staffRoom_ = access->Room;
    // Seeds the online memory, so the first update that reports a room offline is seen as a drop.
    for (const auto& [room, state] : client_->States())
        wasOnline_[room] = state.value("online", false);
    // The dock is built once and reused by later venues, so the window grows only the first time.
    if (!dock_) {
        BuildView();
        // The view takes room below the tuning pages: the window grows by
        // it where the screen has the room, so the chart keeps its height.
        if (const QScreen* screen = form_.screen()) {
            // The growth is the dock's preferred height, capped by the free screen below the
            // window's frame. For example, a 200 px dock with 150 px free grows the window by 150
            // px; with no room free, "more" is not positive and nothing changes.
            const int more = std::min(dock_->sizeHint().height(),
                                      screen->availableGeometry().bottom() - form_.frameGeometry().bottom());
            if (more > 0 && !form_.isMaximized())
                form_.resize(form_.width(), form_.height() + more);
        }
    }
    dock_->setWindowTitle(tr("Venue %1: %2 (%3)").arg(Q(site_), Q(user_), Staff() ? tr("staff") : tr("technician")));
    dock_->show();
    closeVenue_->setEnabled(true);
    tick_->start();
    RefreshView();
    // Staff go straight to the reduced window. A room named in the staff user's file opens at
    // once.
    if (Staff()) {
        ShowStaffMode(true);
        if (!staffRoom_.empty())
            OpenRoom(Q(staffRoom_));
    }
    return true;
}

// Does nothing without a venue. The room closes first, while the client its remote platform relies
// on still exists.
void VenueControl::CloseVenue()
{
    if (!client_)
        return;
    CloseRoom();
    if (Staff())
        ShowStaffMode(false);
    tick_->stop();
    // Clearing waits for any comparison still running; the tasks hold raw pointers to the client
    // reset just below.
    referencePending_.clear();
    client_.reset();
    role_.clear();
    offlineSeen_.clear();
    wasOnline_.clear();
    referenceText_.clear();
    referenceTip_.clear();
    if (dock_)
        dock_->hide();
    closeVenue_->setEnabled(false);
}

void VenueControl::BuildView()
{
    dock_ = new QDockWidget(&form_);
    dock_->setObjectName("VenueDock");
    // Without the closable feature, the dock has no close button of its own; only CloseVenue hides
    // it.
    dock_->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    auto* body = new QWidget(dock_);
    auto* v = new QVBoxLayout(body);
    v->setContentsMargins(4, 4, 4, 4);

    auto* top = new QHBoxLayout;
    filter_ = new QLineEdit(body);
    filter_->setObjectName("VenueFilter");
    filter_->setPlaceholderText(tr("Filter by name"));
    filter_->setClearButtonEnabled(true);
    groups_ = new QLineEdit(body);
    groups_->setObjectName("VenueGroups");
    groups_->setPlaceholderText(tr("Group by: VIP*, Room*"));
    groups_->setToolTip(tr("Name patterns, separated by commas: each makes a group of the rooms it matches"));
    top->addWidget(filter_, 1);
    top->addWidget(groups_, 1);
    v->addLayout(top);

    // One row per room, under optional group rows. ExtendedSelection lets the batch buttons act on
    // many rooms at once.
    tree_ = new QTreeWidget(body);
    tree_->setObjectName("VenueRooms");
    tree_->setColumnCount(ColCount);
    tree_->setHeaderLabels({tr("Room"), tr("State"), tr("Since"), tr("Box"), tr("Tuned by"), tr("Last change"),
                            tr("Preset"), tr("Reference"), tr("Next recall")});
    tree_->headerItem()->setToolTip(ColNextRecall, tr("The next time-of-day recall, as the room's agent announces it"));
    tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree_->setSortingEnabled(true);
    tree_->sortByColumn(ColRoom, Qt::AscendingOrder);
    tree_->setRootIsDecorated(false);
    tree_->setUniformRowHeights(true);
    tree_->setMinimumHeight(160);
    tree_->header()->setSectionResizeMode(QHeaderView::Interactive);
    v->addWidget(tree_, 1);

    auto* ref = new QHBoxLayout;
    reference_ = new QLabel(tr("Reference preset: none"), body);
    reference_->setObjectName("VenueReference");
    auto* chooseRef = new QPushButton(tr("Reference preset…"), body);
    chooseRef->setObjectName("VenueChooseReference");
    ref->addWidget(reference_, 1);
    ref->addWidget(chooseRef);
    v->addLayout(ref);

    auto* buttons = new QHBoxLayout;
    auto button = [&](const QString& text, const char* name) {
        auto* b = new QPushButton(text, body);
        b->setObjectName(name);
        buttons->addWidget(b);
        return b;
    };
    QPushButton* open = button(tr("Open room"), "VenueOpenRoom");
    QPushButton* write = button(tr("Write preset…"), "VenueWritePreset");
    QPushButton* recall = button(tr("Recall slot…"), "VenueRecallSlot");
    QPushButton* history = button(tr("History…"), "VenueHistory");
    QPushButton* usb = button(tr("Close room"), "VenueCloseRoom");
    buttons->addStretch(1);
    v->addLayout(buttons);
    dock_->setWidget(body);
    form_.addDockWidget(Qt::BottomDockWidgetArea, dock_);

    connect(filter_, &QLineEdit::textChanged, this, &VenueControl::RefreshView);
    connect(groups_, &QLineEdit::textChanged, this, &VenueControl::RefreshView);
    // Group rows carry no room name in UserRole, so double-clicking them does nothing.
    // Double-clicks are also ignored while an Await is running.
    connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        const QString room = item->data(ColRoom, Qt::UserRole).toString();
        if (!room.isEmpty() && !busy_)
            OpenRoom(room);
    });
    connect(open, &QPushButton::clicked, this, [this] {
        const QStringList rooms = SelectedRooms();
        if (rooms.size() == 1)
            OpenRoom(rooms.front());
        else
            Ui().ShowMessage(tr("Choose one room to open.").toStdString());
    });
    connect(usb, &QPushButton::clicked, this, &VenueControl::CloseRoom);
    connect(write, &QPushButton::clicked, this, [this] {
        const QStringList rooms = SelectedRooms();
        if (rooms.isEmpty()) {
            Ui().ShowMessage(tr("Choose the rooms first.").toStdString());
            return;
        }
        // ChoosePreset, when set, replaces the file dialog; an empty path cancels.
        const QString path = ChoosePreset ? ChoosePreset()
                                          : form_.Files().Open("VenuePreset", tr("Write preset to rooms"),
                                                               tr("DAP files (*.dap)"));
        if (!path.isEmpty())
            WritePresetToRooms(rooms, path);
    });
    connect(recall, &QPushButton::clicked, this, [this] {
        const QStringList rooms = SelectedRooms();
        if (rooms.isEmpty()) {
            Ui().ShowMessage(tr("Choose the rooms first.").toStdString());
            return;
        }
        bool ok = true;
        // ChooseSlot, when set, replaces the dialog. The dialog allows 1 to SlotCount, starting at
        // 1, and clears ok on cancel.
        const int slot = ChooseSlot ? ChooseSlot()
                                    : QInputDialog::getInt(&form_, tr("Recall slot"), tr("Slot to recall in every chosen room:"),
                                                           1, 1, SlotCount, 1, &ok);
        if (ok && slot >= 1)
            RecallSlotOnRooms(rooms, slot);
    });
    connect(history, &QPushButton::clicked, this, [this] {
        const QStringList rooms = SelectedRooms();
        if (rooms.size() == 1)
            ShowHistory(rooms.front());
        else
            Ui().ShowMessage(tr("Choose one room to see its history.").toStdString());
    });
    connect(chooseRef, &QPushButton::clicked, this, [this] {
        const QString path = form_.Files().Open("VenueReference", tr("Reference preset"), tr("DAP files (*.dap)"));
        if (!path.isEmpty())
            SetReference(path);
    });
}

// Three states: "offline" when the agent is gone, "box gone" when the agent is online without its
// box, and "online" when both are there.
QString VenueControl::RoomText(const Json& s) const
{
    if (!s.value("online", false))
        return tr("offline");
    return s.value("boxPresent", false) ? tr("online") : tr("box gone");
}

// Rebuilds the whole tree from the client's states each time. The selection is saved by room name
// before the tree is cleared and restored row by row. Sorting is off while filling, so inserted
// rows do not move; turning it back on re-sorts by the header's current column.
void VenueControl::RefreshView()
{
    if (!tree_ || !client_)
        return;
    const QStringList selected = SelectedRooms();
    tree_->setSortingEnabled(false);
    tree_->clear();
    QStringList patterns;
    // Patterns are separated by commas, semicolons or spaces: "VIP*, Room*" gives two groups.
    for (const QString& p : groups_->text().split(QRegularExpression("[,;\\s]+"), Qt::SkipEmptyParts))
        patterns << p;
    tree_->setRootIsDecorated(!patterns.isEmpty());
    std::vector<QTreeWidgetItem*> groupItems;
    QTreeWidgetItem* others = nullptr;
    for (const QString& p : patterns) {
        auto* g = new RoomItem(tree_);
        g->setText(ColRoom, p);
        // Group rows get only the enabled flag, so they cannot be picked as items themselves. They
        // carry no room name in UserRole.
        g->setFlags(Qt::ItemIsEnabled);
        g->setExpanded(true);
        QFont bold = g->font(ColRoom);
        bold.setBold(true);
        g->setFont(ColRoom, bold);
        groupItems.push_back(g);
    }
    const QString filter = filter_->text().trimmed();
    for (const auto& [name, s] : client_->States()) {
        const QString room = Q(name);
        if (!filter.isEmpty() && !Matches(filter, room))
            continue;
        QTreeWidgetItem* parent = nullptr;
        // Each room goes under the first group whose pattern takes it. A pattern without wildcards
        // must also be a prefix, not just any part of the name, so "Room" groups "Room5" but not
        // "VIP Room".
        for (std::size_t i = 0; i < groupItems.size() && !parent; ++i)
            if (Matches(patterns[qsizetype(i)], room) &&
                (patterns[qsizetype(i)].contains('*') || patterns[qsizetype(i)].contains('?') ||
                 room.startsWith(patterns[qsizetype(i)], Qt::CaseInsensitive)))
                parent = groupItems[i];
        // Once any groups exist, rooms matching none of them go under one "Other rooms" row,
        // created the first time one is needed. Without groups, all rooms are top-level rows.
        if (!parent && !groupItems.empty()) {
            if (!others) {
                others = new RoomItem(tree_);
                others->setText(ColRoom, tr("Other rooms"));
                others->setFlags(Qt::ItemIsEnabled);
                others->setExpanded(true);
            }
            parent = others;
        }
        auto* item = parent ? new RoomItem(parent) : new RoomItem(tree_);
        // The room name in UserRole is what SelectedRooms, SelectRooms and the double-click
        // handler read. The displayed text can gain extras, but this stays the plain name.
        item->setData(ColRoom, Qt::UserRole, room);
        item->setText(ColRoom, room);
        QString state = RoomText(s);
        if (room == room_) {
            state += ' ' + tr("(open)");
            // Unsent edits are counted only for the open room, because Link() belongs to the
            // window's single link.
            if (!Link().Unsent().empty())
                state += ' ' + tr("%n edit(s) not on the box", "", int(Link().Unsent().size()));
        }
        item->setText(ColState, state);
        const bool online = s.value("online", false);
        if (!online)
            item->setForeground(ColState, QBrush(QColor(0xb0, 0x20, 0x20)));
        QString since = Q(Str(s, "since"));
        // For an offline room, the local time at which this session saw it drop is preferred. A
        // room that was already offline when first seen shows the agent's "seen" value instead.
        if (!online) {
            const auto seen = offlineSeen_.find(name);
            since = seen != offlineSeen_.end() ? seen->second.toString("yyyy-MM-dd HH:mm:ss")
                                               : tr("last seen %1").arg(Q(Str(s, "seen")));
        }
        item->setText(ColSince, Short(since));
        item->setToolTip(ColSince, since);
        item->setText(ColBox, Q(Str(s, "box")));
        item->setToolTip(ColBox, item->text(ColBox));
        if (s.contains("tuner") && s["tuner"].is_object())
            item->setText(ColTuner,
                          tr("%1 since %2").arg(Q(Str(s["tuner"], "user")), Short(Q(Str(s["tuner"], "since")))));
        if (s.contains("lastChange") && s["lastChange"].is_object()) {
            const Json& c = s["lastChange"];
            item->setText(ColChange,
                          tr("%1, %2: %3").arg(Q(Str(c, "user")), Short(Q(Str(c, "when"))), Q(Str(c, "what"))));
            item->setToolTip(ColChange, tr("%1, %2: %3").arg(Q(Str(c, "user")), Q(Str(c, "when")), Q(Str(c, "what"))));
        }
        // An interrupted change replaces the last-change text, in red, because it matters more.
        if (s.contains("interrupted")) {
            item->setText(ColChange, tr("Interrupted: %1").arg(Q(Str(s, "interrupted"))));
            item->setToolTip(ColChange, item->text(ColChange));
            item->setForeground(ColChange, QBrush(QColor(0xb0, 0x20, 0x20)));
        }
        item->setText(ColPreset, Q(Str(s, "preset")));
        // The Reference column is filled only while a reference is loaded. Rooms never compared
        // read "not compared".
        if (referenceBytes_) {
            const auto text = referenceText_.find(name);
            item->setText(ColReference, text != referenceText_.end() ? text->second : tr("not compared"));
            const auto tip = referenceTip_.find(name);
            if (tip != referenceTip_.end())
                item->setToolTip(ColReference, tip->second);
        }
        // The agent's time-of-day recall waiting to be carried out (the box
        // away or a technician holding the room), else the next one due.
        const char* recallKey = s.contains("pendingSchedule") && s["pendingSchedule"].is_object() ? "pendingSchedule"
                                                                                                 : "nextSchedule";
        // A plain string is shown as sent. An object is formatted, and the result is trimmed for
        // when "name" is empty: {"slot": 3, "at": "18:00"} shows "slot 3 at 18:00".
        if (s.contains(recallKey)) {
            const Json& n = s[recallKey];
            if (n.is_string())
                item->setText(ColNextRecall, Q(n.get<std::string>()));
            else if (n.is_object())
                item->setText(ColNextRecall, tr("slot %1 at %2 %3")
                                                 .arg(n.value("slot", 0))
                                                 .arg(Q(Str(n, "at")), Q(Str(n, "name")))
                                                 .trimmed());
        }
        if (selected.contains(room))
            item->setSelected(true);
    }
    // Turning sorting back on applies RoomItem's ordering to all rows at once.
    tree_->setSortingEnabled(true);
    tree_->expandAll();
    for (int c = 0; c < ColCount; ++c) {
        tree_->resizeColumnToContents(c);
        // A long change or box name is cut short; its tooltip has it whole.
        tree_->setColumnWidth(c, std::min(tree_->columnWidth(c), c == ColChange ? 320 : 260));
    }
}

// Returns room names in the view's order without duplicates. Group rows add nothing themselves; a
// room counts when its own row or its parent row is selected.
QStringList VenueControl::SelectedRooms() const
{
    QStringList rooms;
    if (!tree_)
        return rooms;
    // In the view's order, a group's rooms when the group is chosen.
    for (QTreeWidgetItemIterator it(tree_); *it; ++it) {
        const QString room = (*it)->data(ColRoom, Qt::UserRole).toString();
        if (!room.isEmpty() && ((*it)->isSelected() || ((*it)->parent() && (*it)->parent()->isSelected())) &&
            !rooms.contains(room))
            rooms << room;
    }
    return rooms;
}

// Selects exactly the rows whose room name is listed. Names not in the tree are ignored.
void VenueControl::SelectRooms(const QStringList& rooms)
{
    if (!tree_)
        return;
    tree_->clearSelection();
    for (QTreeWidgetItemIterator it(tree_); *it; ++it)
        if (rooms.contains((*it)->data(ColRoom, Qt::UserRole).toString()))
            (*it)->setSelected(true);
}

void VenueControl::StateChanged(const QString& roomName)
{
    if (!client_)
        return;
    const std::string room = roomName.toStdString();
    const auto state = client_->State(room);
    const bool online = state && state->value("online", false);
    // A room not seen before takes its current state as its previous one, so first sight never
    // counts as a drop.
    const bool was = wasOnline_.count(room) ? wasOnline_[room] : online;
    // The drop time is recorded only on an online-to-offline change and forgotten when the room
    // returns. A room that stays offline keeps its first drop time.
    if (was && !online)
        offlineSeen_[room] = QDateTime::currentDateTime();
    if (online)
        offlineSeen_.erase(room);
    wasOnline_[room] = online;

    if (roomName == room_) {
        // roomLost_ latches, so the unlink and the message happen once per loss, not on every
        // update while the room stays down.
        if ((!state || !Usable(*state)) && !roomLost_) {
            // At once: the link ends as when a USB box is pulled out, and
            // every edit from now on is marked as not on the box.
            roomLost_ = true;
            if (Hid().Linked)
                form_.Connection().RoomGone();
            Say(state && state->value("online", false) ? tr("box gone: its agent is online, the box is not")
                                                         : tr("offline: edits stay in the window, marked as not on the box"));
        } else if (state && Usable(*state) && roomLost_) {
            roomLost_ = false;
            Say(tr("online again: Connect links the room again"));
        }
        if (Staff())
            RefreshStaffPanel();
    }
    // A room changed since it was compared with the reference is compared again.
    if (referenceBytes_ && state) {
        const std::string change = state->value("lastChange", Json()).dump();
        if (Usable(*state) && referenceChange_[room] != change && !referencePending_.count(room)) {
            referenceChange_[room] = change;
            venue::RoomClient* c = client_.get();
            // The future is collected by TakeReferenceResults on the tick. The task copies the
            // client pointer and the room name, and touches no member of this object.
            referencePending_[room] = std::async(std::launch::async, [c, room]() -> std::optional<Json> {
                std::string why;
                return c->Call(room, {{"op", "image"}}, why, WholeTimeoutMs);
            });
            referenceText_[room] = tr("comparing…");
        }
    }
    RefreshView();
}

// Keeps the newest message, so ShowRoomPanel can repeat it after the room line.
void VenueControl::Say(const QString& text)
{
    lastSaid_ = text;
    ShowRoomPanel();
}

// Hidden when no room is open. Otherwise shows the room, its agent and the last message, on red
// when the room is lost or its state is not usable.
void VenueControl::ShowRoomPanel()
{
    if (room_.isEmpty()) {
        roomPanel_->hide();
        return;
    }
    const auto state = client_ ? client_->State(room_.toStdString()) : std::nullopt;
    QString text = tr("Room %1 through %2").arg(room_, state ? Q(Str(*state, "agent")) : tr("its agent"));
    if (!lastSaid_.isEmpty())
        text += QStringLiteral(": ") + lastSaid_;
    roomPanel_->setText(text);
    roomPanel_->setToolTip(text);
    const bool bad = roomLost_ || (state && !Usable(*state));
    roomPanel_->setStyleSheet(bad ? QStringLiteral("QLabel { background: #d9534f; color: white; }") : QString());
    roomPanel_->show();
}

// ---- a room in the window ----

bool VenueControl::OpenRoom(const QString& room)
{
    // Refused without a venue or during another wait. Returns whether the window is now linked to
    // the room.
    if (!client_ || busy_)
        return false;
    if (Hid().Linked)
        form_.ConnectBitBtnClick(); // whatever is linked now lets go first
    // The local platform is remembered only when the HID is not already on this object's remote
    // one. Moving from room to room keeps the original local platform instead of the previous
    // room's.
    if (!platform_ || Hid().Platform() != platform_.get())
        local_ = Hid().Platform();
    auto platform = std::make_unique<venue::RemoteHidPlatform>(
        *client_, room.toStdString(), [this](const std::string& text) { Say(Q(text)); }, ReadTimeoutMs + RoundTripMs);
    if (Staff())
        platform->CheckAs(role_);
    // The HID switches before platform_ is replaced. The previous remote platform is destroyed by
    // the move below only once nothing points to it.
    Hid().SetPlatform(platform.get());
    platform_ = std::move(platform);
    room_ = room;
    roomLost_ = false;
    lastSaid_.clear();
    ShowRoomPanel();
    // The same button used above to unlink now links through the room. Hid().Linked tells whether
    // that worked.
    form_.ConnectBitBtnClick();
    // A failed link keeps the room open but marked lost, so its panel turns red and a later
    // Connect can retry.
    if (!Hid().Linked) {
        roomLost_ = true;
        ShowRoomPanel();
        RefreshView();
        return false;
    }
    // A room's tuning is read before anything is sent to it.
    if (!form_.findChild<QCheckBox*>("CheckBoxAuto") || !form_.findChild<QCheckBox*>("CheckBoxAuto")->isChecked())
        RereadOpenRoom();
    if (Staff())
        RefreshStaffPanel();
    RefreshView();
    return true;
}

// Does nothing when no room is open. Unlinks only a link that uses this room's platform, and hands
// the HID back to the local platform before platform_ is destroyed.
void VenueControl::CloseRoom()
{
    if (room_.isEmpty())
        return;
    if (Hid().Linked && Hid().Platform() == platform_.get())
        form_.ConnectBitBtnClick();
    Hid().CloseDevice();
    if (Hid().Platform() == platform_.get())
        Hid().SetPlatform(local_);
    platform_.reset();
    room_.clear();
    lastSaid_.clear();
    roomLost_ = false;
    ShowRoomPanel();
    RefreshView();
}

// The read is recorded as one "Read from dsp" step in the window's change history. The box history
// starts only after a successful read, so it begins from what the box really holds.
void VenueControl::RereadOpenRoom()
{
    bool read = false;
    form_.Changes().RecordStep(tr("Read from dsp"), true, [this, &read] {
        HoldSends hold;
        read = ReadAllFromDevice();
        if (read)
            form_.ShowImage();
    });
    if (read)
        form_.Changes().StartBoxHistory();
}

// Reports an agent's answer in the room panel and the window and returns true only when "status"
// is 0; a missing status counts as 1. The checks run in a fixed order: no answer, refused, box
// gone; the first that matches ends the call.
bool VenueControl::PlayAnswer(const std::optional<Json>& answer, const std::string& why)
{
    if (!answer) {
        Say(Q(why));
        Ui().ShowMessage(tr("Room %1: %2. The room's journal keeps its state from before any change.")
                             .arg(room_, Q(why))
                             .toStdString());
        return false;
    }
    if (answer->contains("refused")) {
        Say(tr("refused: %1").arg(Q(Str(*answer, "refused"))));
        Ui().ShowMessage(tr("Room %1 refused the request: %2 (nothing was sent to the box)")
                             .arg(room_, Q(Str(*answer, "refused")))
                             .toStdString());
        return false;
    }
    if (answer->value("gone", false)) {
        Say(tr("box gone: its agent is online, the box is not"));
        Ui().SetStatus(StatusPanel::Connection, Notice::ConnectNo);
        return false;
    }
    if (answer->contains("say"))
        Say(Q(Str(*answer, "say")));
    // The agent relays the box's own notices as events. Those with a known outcome are worded
    // locally, others are shown with the raw text. A status goes to the panel the event names, or
    // panel 0 if it names none.
    if (answer->contains("events") && (*answer)["events"].is_array())
        for (const Json& e : (*answer)["events"]) {
            const std::optional<Outcome> outcome = venue::RelayedOutcome(e);
            if (e.contains("status")) {
                if (outcome)
                    Ui().SetStatus(StatusPanel(e.value("panel", 0)), *outcome);
                else
                    Ui().SetStatusText(StatusPanel(e.value("panel", 0)), Str(e, "status"));
            } else if (e.contains("message")) {
                if (outcome)
                    Ui().Show(*outcome);
                else
                    Ui().ShowMessage(Str(e, "message"));
            }
            else if (e.contains("say"))
                Say(Q(Str(e, "say")));
        }
    return answer->value("status", 1) == 0;
}

// Empty when no room or venue is open. false when the room cannot take the write or the agent's
// answer reports failure.
std::optional<bool> VenueControl::WriteOnRoom(const QString& name)
{
    if (room_.isEmpty() || !client_)
        return std::nullopt;
    const DapBytes image = EncodeDap();
    // The window's whole image, volumes and mutes too, as "Write to dsp" sends over USB.
    const Json body = {{"op", "write"}, {"dap", venue::Hex(image.data(), image.size())}, {"whole", true},
                       {"name", name.toStdString()}};
    if (const auto state = client_->State(room_.toStdString()); !state || !Usable(*state)) {
        Say(tr("offline: nothing was sent"));
        Ui().SetStatus(StatusPanel::Connection, Notice::ConnectNo);
        return false;
    }
    venue::RoomClient* c = client_.get();
    const std::string room = room_.toStdString();
    std::string why;
    // The lambda copies the room and the body, so the thread reads no member. why is filled by the
    // call and read by PlayAnswer only after Await returns.
    const auto answer = Await([c, room, body, &why] { return c->Call(room, body, why, WholeTimeoutMs); });
    const bool ok = PlayAnswer(answer, why);
    if (ok) {
        // The agent wrote the preset over what the box held: read back, the
        // window shows exactly what the room has.
        HoldSends hold;
        if (ReadAllFromDevice())
            form_.ShowImage();
    }
    return ok;
}

// Empty when no room or venue is open, otherwise the answer's success. An agent that sends back
// the box's image after the recall has it applied to the window directly, with no extra read.
// Without that image, the window keeps its old settings.
std::optional<bool> VenueControl::RecallOnRoom(int slot)
{
    if (room_.isEmpty() || !client_)
        return std::nullopt;
    if (const auto state = client_->State(room_.toStdString()); !state || !Usable(*state)) {
        Say(tr("offline: nothing was sent"));
        Ui().Show(Notice::RecallSlotFault);
        return false;
    }
    venue::RoomClient* c = client_.get();
    const std::string room = room_.toStdString();
    std::string why;
    const Json body = {{"op", "recall"}, {"slot", slot}};
    const auto answer = Await([c, room, body, &why] { return c->Call(room, body, why, WholeTimeoutMs); });
    const bool ok = PlayAnswer(answer, why);
    if (ok)
        if (const auto bytes = answer ? DapOf(*answer) : std::nullopt) {
            (void)ApplyDapWhole(bytes->data(), bytes->size());
            Link().ImageMatchesBox();
        }
    return ok;
}

// ---- several rooms at once ----

std::vector<VenueControl::RoomResult> VenueControl::OnRooms(const QStringList& rooms, const Json& body)
{
    std::vector<RoomResult> results;
    using Answer = std::pair<std::optional<Json>, std::string>;
    std::vector<std::future<Answer>> answers(std::size_t(rooms.size()));
    venue::RoomClient* c = client_.get();
    for (qsizetype i = 0; i < rooms.size(); ++i) {
        const std::string room = rooms[i].toStdString();
        const auto state = c->State(room);
        RoomResult r{rooms[i], false, {}};
        if (!state)
            r.Text = tr("no such room is known to the broker: nothing was sent");
        else if (!state->value("online", false))
            r.Text = tr("offline: nothing was sent");
        else if (!state->value("boxPresent", false))
            r.Text = tr("box gone: nothing was sent");
        else
            answers[std::size_t(i)] = std::async(std::launch::async, [c, room, body]() -> Answer {
                std::string why;
                auto answer = c->Call(room, body, why, WholeTimeoutMs);
                return {std::move(answer), why};
            });
        results.push_back(r);
    }
    // Every room at once; the window paints meanwhile.
    Await([&answers] {
        for (auto& a : answers)
            if (a.valid())
                a.wait();
        return true;
    });
    for (std::size_t i = 0; i < answers.size(); ++i) {
        // Rooms refused above have no future; their result text was set in the first loop.
        if (!answers[i].valid())
            continue;
        const auto [answer, why] = answers[i].get();
        RoomResult& r = results[i];
        if (!answer) {
            r.Text = tr("no answer: %1").arg(Q(why));
        } else if (answer->contains("refused")) {
            r.Text = tr("refused: %1").arg(Q(Str(*answer, "refused")));
        } else if (answer->value("gone", false)) {
            r.Text = tr("box gone: nothing was sent");
        } else {
            // Later texts win: "done" or "failed", then the answer's "say", then the text of the
            // last "message" event. Ok still follows only the status.
            r.Ok = answer->value("status", 1) == 0;
            r.Text = r.Ok ? tr("done") : tr("failed");
            if (answer->contains("say"))
                r.Text = Q(Str(*answer, "say"));
            if (answer->contains("events") && (*answer)["events"].is_array())
                for (const Json& e : (*answer)["events"])
                    if (e.contains("message")) {
                        const std::optional<Outcome> outcome = venue::RelayedOutcome(e);
                        r.Text = outcome ? Worded(*outcome) : Q(Str(e, "message"));
                    }
        }
    }
    return results;
}

// One results dialog is made once and then found again by object name. Close only hides it. Each
// call fills it from results_.
void VenueControl::ShowResults(const QString& what)
{
    auto* dialog = form_.findChild<QDialog*>("VenueResultsDialog");
    QTableWidget* table = nullptr;
    QLabel* title = nullptr;
    if (!dialog) {
        dialog = new QDialog(&form_);
        dialog->setObjectName("VenueResultsDialog");
        dialog->resize(560, 320);
        auto* v = new QVBoxLayout(dialog);
        title = new QLabel(dialog);
        title->setObjectName("VenueResultsTitle");
        title->setWordWrap(true);
        table = new QTableWidget(0, 2, dialog);
        table->setObjectName("VenueResults");
        table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        table->verticalHeader()->hide();
        table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
        connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::hide);
        v->addWidget(title);
        v->addWidget(table, 1);
        v->addWidget(buttons);
    }
    table = dialog->findChild<QTableWidget*>("VenueResults");
    title = dialog->findChild<QLabel*>("VenueResultsTitle");
    dialog->setWindowTitle(tr("Result per room"));
    table->setHorizontalHeaderLabels({tr("Room"), tr("Result")});
    title->setText(what);
    table->setRowCount(int(results_.size()));
    for (int r = 0; r < int(results_.size()); ++r) {
        const RoomResult& result = results_[std::size_t(r)];
        table->setItem(r, 0, new QTableWidgetItem(result.Room));
        auto* text = new QTableWidgetItem(result.Text);
        text->setForeground(QBrush(result.Ok ? QColor(0x20, 0x80, 0x20) : QColor(0xb0, 0x20, 0x20)));
        table->setItem(r, 1, text);
    }
    table->resizeColumnToContents(0);
    dialog->show();
    dialog->raise();
}

bool VenueControl::Confirmed(const QString& question)
{
    // Ask returns the index of the chosen answer; 0 is "Yes".
    return Ui().Ask(question.toStdString(), {tr("Yes").toStdString(), tr("No").toStdString()}) == 0;
}

// The file is loaded and checked before anything is asked. Unlike WriteOnRoom, the body has no
// "whole" flag. When the open, linked room is one of the targets, it is read back so the window
// shows what the write left on its box.
void VenueControl::WritePresetToRooms(const QStringList& rooms, const QString& path)
{
    if (!client_ || rooms.isEmpty() || busy_)
        return;
    DapBytes bytes{};
    if (const DapReadError error = LoadDapFile(path.toStdString(), bytes); error != DapReadError::None) {
        Ui().ShowMessage(tr("Preset not loaded: %1: %2.").arg(path, Worded(error)).toStdString());
        return;
    }
    const QString name = QFileInfo(path).fileName();
    if (!Confirmed(tr("Write %1 to %n room(s): %2?", "", int(rooms.size())).arg(name, rooms.join(", "))))
        return;
    const Json body = {{"op", "write"}, {"dap", venue::Hex(bytes.data(), bytes.size())}, {"name", name.toStdString()}};
    results_ = OnRooms(rooms, body);
    if (rooms.contains(room_) && Hid().Linked)
        RereadOpenRoom();
    ShowResults(tr("Write %1").arg(name));
}

void VenueControl::RecallSlotOnRooms(const QStringList& rooms, int slot)
{
    if (!client_ || rooms.isEmpty() || busy_)
        return;
    // The range is checked here too, so the ChooseSlot hook and other callers cannot send a slot
    // outside 1 to SlotCount.
    if (slot < 1 || slot > SlotCount) {
        Ui().Show(Notice::RecallSlotError);
        return;
    }
    if (!Confirmed(tr("Recall slot %1 in %n room(s): %2?", "", int(rooms.size())).arg(slot).arg(rooms.join(", "))))
        return;
    results_ = OnRooms(rooms, {{"op", "recall"}, {"slot", slot}});
    if (rooms.contains(room_) && Hid().Linked)
        RereadOpenRoom();
    ShowResults(tr("Recall slot %1").arg(slot));
}

void VenueControl::RestoreEntryToRooms(const QStringList& rooms, const QString& fromRoom, int entry)
{
    if (!client_ || rooms.isEmpty() || busy_)
        return;
    QString why;
    // The entry is fetched from its own room first. Nothing is asked or sent when that fails.
    const auto bytes = Entry(fromRoom, entry, &why);
    if (!bytes) {
        Ui().ShowMessage(tr("Room %1: %2").arg(fromRoom, why).toStdString());
        return;
    }
    const QString what = tr("%1's saved state %2").arg(fromRoom).arg(entry);
    if (!Confirmed(tr("Write %1 to %n room(s): %2?", "", int(rooms.size())).arg(what, rooms.join(", "))))
        return;
    // Each room's agent journals its own state first, as for any whole change.
    const Json body = {{"op", "write"},
                       {"dap", venue::Hex(bytes->data(), bytes->size())},
                       {"name", (fromRoom + " #" + QString::number(entry)).toStdString()}};
    results_ = OnRooms(rooms, body);
    if (rooms.contains(room_) && Hid().Linked)
        RereadOpenRoom();
    ShowResults(tr("Restore %1").arg(what));
}

// ---- a room's history ----

std::optional<DapBytes> VenueControl::Entry(const QString& room, int n, QString* why)
{
    if (!client_)
        return std::nullopt;
    venue::RoomClient* c = client_.get();
    const std::string r = room.toStdString();
    std::string w;
    const auto answer = Await([c, r, n, &w] { return c->Call(r, {{"op", "entry"}, {"n", n}}, w, WholeTimeoutMs); });
    if (!answer || !DapOf(*answer)) {
        if (why)
            *why = !answer ? Q(w) : answer->contains("refused") ? Q(Str(*answer, "refused")) : Q(Str(*answer, "say"));
        return std::nullopt;
    }
    return DapOf(*answer);
}

// Each call makes a new dialog, deleted when closed. Staff can see and diff the history, but both
// restore buttons are disabled for them.
void VenueControl::ShowHistory(const QString& room)
{
    if (!client_ || busy_)
        return;
    venue::RoomClient* c = client_.get();
    const std::string r = room.toStdString();
    std::string why;
    const auto answer = Await([c, r, &why] { return c->Call(r, {{"op", "history"}}, why, WholeTimeoutMs); });
    if (!answer || answer->contains("refused")) {
        Ui().ShowMessage(
            tr("Room %1: %2").arg(room, answer ? Q(Str(*answer, "refused")) : Q(why)).toStdString());
        return;
    }
    auto* dialog = new QDialog(&form_);
    dialog->setObjectName("RoomHistoryDialog");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(tr("History of room %1").arg(room));
    dialog->resize(760, 520);
    auto* v = new QVBoxLayout(dialog);
    if (answer->contains("interrupted")) {
        auto* warning = new QLabel(tr("Interrupted: %1").arg(Q(Str(*answer, "interrupted"))), dialog);
        warning->setWordWrap(true);
        warning->setStyleSheet("QLabel { color: #b02020; }");
        v->addWidget(warning);
    }
    // A missing "entries" gives an empty table.
    const Json entries = answer->value("entries", Json::array());
    auto* table = new QTableWidget(int(entries.size()), 4, dialog);
    table->setObjectName("RoomHistoryTable");
    table->setHorizontalHeaderLabels({tr("No."), tr("Saved"), tr("What came after"), tr("Who")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::MultiSelection);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    int row = 0;
    for (const Json& e : entries) {
        // The "No." column and every number sent as "n" are the row index plus one.
        table->setItem(row, 0, new QTableWidgetItem(QString::number(row + 1)));
        table->setItem(row, 1, new QTableWidgetItem(Q(Str(e, "time"))));
        auto* after = new QTableWidgetItem(Q(Str(e, "after")));
        after->setToolTip(after->text());
        table->setItem(row, 2, after);
        table->setItem(row, 3, new QTableWidgetItem(Q(Str(e, "user"))));
        ++row;
    }
    table->resizeColumnToContents(0);
    table->resizeColumnToContents(1);
    v->addWidget(table, 2);
    auto* diff = new QPlainTextEdit(dialog);
    diff->setObjectName("RoomHistoryDiffText");
    diff->setReadOnly(true);
    diff->setPlaceholderText(tr("Choose two entries and press Diff; one entry and Diff shows how it differs from the box now."));
    v->addWidget(diff, 1);
    auto* buttons = new QHBoxLayout;
    auto* diffButton = new QPushButton(tr("Diff"), dialog);
    diffButton->setObjectName("RoomHistoryDiff");
    auto* restore = new QPushButton(tr("Restore"), dialog);
    restore->setObjectName("RoomHistoryRestore");
    auto* restoreRooms = new QPushButton(tr("Restore to chosen rooms…"), dialog);
    restoreRooms->setObjectName("RoomHistoryRestoreRooms");
    restoreRooms->setToolTip(tr("Writes this saved state to every room chosen in the venue view"));
    auto* close = new QPushButton(tr("Close"), dialog);
    buttons->addWidget(diffButton);
    buttons->addWidget(restore);
    buttons->addWidget(restoreRooms);
    buttons->addStretch(1);
    buttons->addWidget(close);
    v->addLayout(buttons);
    if (Staff()) {
        restore->setEnabled(false);
        restoreRooms->setEnabled(false);
    }
    connect(close, &QPushButton::clicked, dialog, &QDialog::close);
    // Returns the selected entry numbers in ascending order, so rows[0] is always the newest
    // chosen.
    const auto chosen = [table] {
        QList<int> rows;
        for (const QModelIndex& i : table->selectionModel()->selectedRows())
            rows << i.row() + 1;
        std::sort(rows.begin(), rows.end());
        return rows;
    };
    // Two entries are diffed with each other. One entry is diffed with the box's image now. More
    // than two, or none, only shows a hint.
    connect(diffButton, &QPushButton::clicked, dialog, [this, room, chosen, diff] {
        const QList<int> rows = chosen();
        if (rows.isEmpty() || rows.size() > 2) {
            diff->setPlainText(tr("Choose one or two entries."));
            return;
        }
        QString why;
        // why holds the latest failure only, since each step overwrites it.
        const auto a = Entry(room, rows[0], &why);
        std::optional<DapBytes> b;
        if (rows.size() == 2) {
            b = Entry(room, rows[1], &why);
        } else if (a) {
            venue::RoomClient* c = client_.get();
            const std::string r = room.toStdString();
            std::string w;
            const auto now = Await([c, r, &w] { return c->Call(r, {{"op", "image"}}, w, WholeTimeoutMs); });
            b = now ? DapOf(*now) : std::nullopt;
            if (!b)
                why = now ? Q(Str(*now, "say")) : Q(w);
        }
        if (!a || !b) {
            diff->setPlainText(why);
            return;
        }
        // The older entry first (a higher number is older).
        const DspParamsImage older = Decoded(rows.size() == 2 ? *b : *a, nullptr, true);
        const DspParamsImage newer = Decoded(rows.size() == 2 ? *a : *b, nullptr, true);
        const std::vector<ImageDifference> d = DiffImages(older, newer);
        QStringList lines;
        lines << (rows.size() == 2 ? tr("From entry %1 to entry %2: %n field(s) differ", "", int(d.size()))
                                         .arg(rows[1])
                                         .arg(rows[0])
                                   : tr("From entry %1 to the box now: %n field(s) differ", "", int(d.size())).arg(rows[0]));
        for (const ImageDifference& x : d)
            lines << QStringLiteral("%1: %2 → %3").arg(Q(x.Name), Q(x.Before), Q(x.After));
        diff->setPlainText(lines.join('\n'));
    });
    connect(restore, &QPushButton::clicked, dialog, [this, room, chosen] {
        const QList<int> rows = chosen();
        if (rows.size() != 1) {
            Ui().ShowMessage(tr("Choose one entry to restore.").toStdString());
            return;
        }
        if (!Confirmed(tr("Write saved state %1 back to room %2?").arg(rows[0]).arg(room)))
            return;
        // The agent restores its own entry by number, through OnRooms with a single room, so the
        // result dialog is the same as for batches.
        results_ = OnRooms({room}, {{"op", "restore"}, {"n", rows[0]}});
        if (room == room_ && Hid().Linked)
            RereadOpenRoom();
        ShowResults(tr("Restore saved state %1 of room %2").arg(rows[0]).arg(room));
    });
    connect(restoreRooms, &QPushButton::clicked, dialog, [this, room, chosen] {
        const QList<int> rows = chosen();
        if (rows.size() != 1) {
            Ui().ShowMessage(tr("Choose one entry to restore.").toStdString());
            return;
        }
        // Targets the rooms chosen in the venue view at the moment of the click.
        RestoreEntryToRooms(SelectedRooms(), room, rows[0]);
    });
    dialog->show();
}

// ---- the reference preset ----

bool VenueControl::SetReference(const QString& path)
{
    DapBytes bytes{};
    if (const DapReadError error = LoadDapFile(path.toStdString(), bytes); error != DapReadError::None) {
        Ui().ShowMessage(tr("Preset not loaded: %1: %2.").arg(path, Worded(error)).toStdString());
        return false;
    }
    referencePath_ = path;
    referenceBytes_ = bytes;
    reference_->setText(tr("Reference preset: %1").arg(QFileInfo(path).fileName()));
    CheckReference();
    return true;
}

// Forgets every earlier result and starts a comparison for each usable room. Offline rooms are
// marked unknown at once. A room whose comparison is still running keeps it, but its text was just
// cleared, so it shows "not compared" until that result arrives.
void VenueControl::CheckReference()
{
    if (!client_ || !referenceBytes_)
        return;
    referenceText_.clear();
    referenceTip_.clear();
    referenceChange_.clear();
    for (const auto& [room, state] : client_->States()) {
        if (!Usable(state)) {
            referenceText_[room] = tr("unknown: the room is offline");
            continue;
        }
        if (referencePending_.count(room))
            continue;
        referenceText_[room] = tr("comparing…");
        referenceChange_[room] = state.value("lastChange", Json()).dump();
        venue::RoomClient* c = client_.get();
        const std::string r = room;
        referencePending_[room] = std::async(std::launch::async, [c, r]() -> std::optional<Json> {
            std::string why;
            return c->Call(r, {{"op", "image"}}, why, WholeTimeoutMs);
        });
    }
    RefreshView();
}

// Polled by the tick. wait_for(0) never blocks, so unfinished comparisons stay in the map for a
// later tick.
void VenueControl::TakeReferenceResults()
{
    using namespace std::chrono_literals;
    bool changed = false;
    for (auto it = referencePending_.begin(); it != referencePending_.end();) {
        if (it->second.wait_for(0ms) != std::future_status::ready) {
            ++it;
            continue;
        }
        const auto answer = it->second.get();
        const auto bytes = answer ? DapOf(*answer) : std::nullopt;
        if (!bytes || !referenceBytes_) {
            referenceText_[it->first] = tr("unknown: the box could not be read");
        } else {
            // The reference preset is applied over the room's own box image, so fields it does not
            // carry equal the box's and never count. Only fields the preset sets can differ.
            const DspParamsImage box = Decoded(*bytes, nullptr, true);
            const DspParamsImage wanted = Decoded(*referenceBytes_, &box, false);
            const std::vector<ImageDifference> d = DiffImages(wanted, box);
            referenceText_[it->first] = d.empty() ? tr("same") : tr("differs in %n field(s)", "", int(d.size()));
            QStringList lines;
            // The tooltip lists at most 20 differences: with 23, the cell reads "differs in 23
            // field(s)" and the tooltip has 20 lines plus "…".
            for (std::size_t i = 0; i < d.size() && i < 20; ++i)
                lines << QStringLiteral("%1: %2 → %3").arg(Q(d[i].Name), Q(d[i].Before), Q(d[i].After));
            if (d.size() > 20)
                lines << QStringLiteral("…");
            referenceTip_[it->first] = lines.join('\n');
        }
        // get() has already been called, so erasing does not block on the future.
        it = referencePending_.erase(it);
        changed = true;
    }
    if (changed)
        RefreshView();
}

// ---- the staff window ----

void VenueControl::BuildStaffPanel()
{
    // Built without a parent: ShowStaffMode makes it the central widget and later detaches it, and
    // the destructor deletes it when detached. The sliders start with range 0 to 0 until
    // RefreshStaffPanel sets the room's limits.
    staffPanel_ = new QWidget;
    staffPanel_->setObjectName("StaffPanel");
    auto* v = new QVBoxLayout(staffPanel_);
    staffTitle_ = new QLabel(staffPanel_);
    staffTitle_->setObjectName("StaffTitle");
    QFont big = staffTitle_->font();
    // pointSizeF is -1 for a font sized in pixels, so the pixel size is scaled instead: 12 px
    // becomes 15 px, since integer division drops the fraction.
    if (big.pointSizeF() > 0)
        big.setPointSizeF(big.pointSizeF() * 1.3);
    else
        big.setPixelSize(big.pixelSize() * 13 / 10);
    big.setBold(true);
    staffTitle_->setFont(big);
    v->addWidget(staffTitle_);
    auto* note = new QLabel(tr("Staff may set the master volumes up to the room's limits and recall slots."), staffPanel_);
    note->setWordWrap(true);
    v->addWidget(note);
    auto* form = new QFormLayout;
    static const char* names[] = {"StaffMicVol", "StaffMusicVol", "StaffEffectVol"};
    for (int i = 0; i < 3; ++i) {
        auto* bar = new QSlider(Qt::Horizontal, staffPanel_);
        bar->setObjectName(names[i]);
        bar->setRange(0, 0);
        bar->setMinimumWidth(320);
        auto* label = new QLabel(staffPanel_);
        label->setObjectName(QStringLiteral("%1Label").arg(names[i]));
        label->setMinimumWidth(200);
        staffBars_[std::size_t(i)] = bar;
        staffLabels_[std::size_t(i)] = label;
        form->addRow(label, bar);
        // Moving a slider writes the window's DspParams field directly and then sends the master
        // volume. The equality check skips sending when the value has not changed.
        connect(bar, &QSlider::valueChanged, this, [this, i](int value) {
            std::uint8_t* field[] = {&DspParams.MicVol, &DspParams.MusicVol, &DspParams.EffectVol};
            if (*field[i] == value)
                return;
            *field[i] = std::uint8_t(value);
            RefreshStaffPanel();
            SendMasterVolume();
        });
    }
    v->addLayout(form);
    auto* recallRow = new QHBoxLayout;
    auto* slot = new QComboBox(staffPanel_);
    slot->setObjectName("StaffSlot");
    for (int s = 1; s <= SlotCount; ++s)
        slot->addItem(QString::number(s));
    auto* recall = new QPushButton(tr("Recall slot"), staffPanel_);
    recall->setObjectName("StaffRecall");
    recallRow->addWidget(new QLabel(tr("Slot:"), staffPanel_));
    recallRow->addWidget(slot);
    recallRow->addWidget(recall);
    recallRow->addStretch(1);
    v->addLayout(recallRow);
    v->addStretch(1);
    connect(recall, &QPushButton::clicked, this, [this, slot] {
        // The combo box lists 1 to SlotCount, so index plus one is the slot.
        const int n = slot->currentIndex() + 1;
        if (!Confirmed(tr("Replace the box's settings with slot %1?").arg(n)))
            return;
        if (RecallOnRoom(n).value_or(false))
            RefreshStaffPanel();
    });
}

// Matches the panel to the open room. Limits come from the room's state, with 255 for a missing
// key, and are capped at 100.
void VenueControl::RefreshStaffPanel()
{
    if (!staffPanel_)
        return;
    staffTitle_->setText(room_.isEmpty() ? tr("No room open") : tr("Room %1").arg(room_));
    venue::VolumeLimits limits;
    if (const auto state = client_ && !room_.isEmpty() ? client_->State(room_.toStdString()) : std::nullopt)
        if (state->contains("limits") && (*state)["limits"].is_object()) {
            const Json& l = (*state)["limits"];
            limits = {std::uint8_t(l.value("mic", 255)), std::uint8_t(l.value("music", 255)),
                      std::uint8_t(l.value("effect", 255))};
        }
    const int most[] = {std::min<int>(limits.Mic, 100), std::min<int>(limits.Music, 100),
                        std::min<int>(limits.Effect, 100)};
    // With a limit of 80 and a stored value of 95, the slider stops at 80 while its label still
    // reads "95 (limit 80)".
    const int value[] = {DspParams.MicVol, DspParams.MusicVol, DspParams.EffectVol};
    const QString caption[] = {tr("Mic: %1 (limit %2)"), tr("Music: %1 (limit %2)"), tr("Effect: %1 (limit %2)")};
    // Sliders and recall work only while the link is up and the room is not lost.
    const bool usable = Hid().Linked && !roomLost_;
    for (int i = 0; i < 3; ++i) {
        QSlider* bar = staffBars_[std::size_t(i)];
        // Blocks valueChanged while the range and value are set, so refreshing never sends a
        // volume to the room.
        const QSignalBlocker block(bar);
        bar->setRange(0, most[i]);
        bar->setValue(std::min(value[i], most[i]));
        bar->setEnabled(usable);
        staffLabels_[std::size_t(i)]->setText(caption[i].arg(value[i]).arg(most[i]));
    }
    if (auto* recall = staffPanel_->findChild<QPushButton*>("StaffRecall"))
        recall->setEnabled(usable);
}

// Switching on stores the tuning pages, puts the staff panel in their place and hides what staff
// may not use, recording how it was. Switching off puts all of it back. Calling either way twice
// is harmless, because tuningPages_ tells whether staff mode is on.
void VenueControl::ShowStaffMode(bool on)
{
    if (on) {
        if (!staffPanel_)
            BuildStaffPanel();
        if (tuningPages_)
            return;
        // What staff may not do is not offered: writing presets, the reference.
        for (const char* name : {"VenueWritePreset", "VenueChooseReference", "VenueReference"})
            if (QWidget* w = dock_ ? dock_->findChild<QWidget*>(name) : nullptr)
                w->hide();
        // The form gives up the tuning pages without deleting them; they are kept here until staff
        // mode ends.
        tuningPages_ = form_.takeCentralWidget();
        form_.setCentralWidget(staffPanel_);
        staffPanel_->show();
        // Only what staff may use: the venue, the exit and the help.
        const auto hide = [this](QAction* a) {
            // Each hidden action's earlier visibility and enabled state is recorded, so ending
            // staff mode restores exactly what was there, not just "visible and enabled".
            hiddenActions_.push_back({a, a->isVisible(), a->isEnabled()});
            a->setVisible(false);
            a->setEnabled(false);
        };
        // The Help menu is left alone. Every other top-level menu except File is hidden, and
        // inside each of those menus every item except the venue actions, Exit1 and separators is
        // hidden.
        for (QAction* menu : form_.menuBar()->actions()) {
            QMenu* m = menu->menu();
            const QString name = m ? m->objectName() : QString();
            if (name == "Help1")
                continue;
            if (name != "File1")
                hide(menu);
            if (m)
                for (QAction* a : m->actions())
                    if (a != openVenue_ && a != closeVenue_ && a->objectName() != "Exit1" && !a->isSeparator())
                        hide(a);
        }
        RefreshStaffPanel();
        return;
    }
    if (!tuningPages_)
        return;
    for (const char* name : {"VenueWritePreset", "VenueChooseReference", "VenueReference"})
        if (QWidget* w = dock_ ? dock_->findChild<QWidget*>(name) : nullptr)
            w->show();
    QWidget* panel = form_.takeCentralWidget();
    panel->hide();
    // Detached from the form so the panel survives for the next staff session. The destructor
    // deletes it while it has no parent.
    panel->setParent(nullptr);
    form_.setCentralWidget(tuningPages_);
    tuningPages_->show();
    tuningPages_ = nullptr;
    for (const HiddenAction& h : hiddenActions_)
        if (h.Action) {
            h.Action->setVisible(h.Visible);
            h.Action->setEnabled(h.Enabled);
        }
    hiddenActions_.clear();
}

} // namespace ktv
