#pragma once
// The main window on a venue: File › Open venue… (or ktvtune --venue FILE)
// shows the Venue view beside the tuning window, listing every room from the
// states their agents keep on the broker. A room opened from it becomes the
// box the window tunes: single edits travel as the box's own requests through
// the room's agent, whole changes (write, recall, restore) as one request to
// it. Rooms chosen in the view take a preset, a slot recall or a journal
// entry together, with one confirmation and a result per room. A staff
// user's venue file gives the staff window: the master volumes within the
// room's limits and slot recall, nothing else.
//
// Nothing here waits on the network in the window's thread for longer than
// an exchange with the box plus one round trip: whole changes, the venue's
// connection and the reference comparison run beside the event loop, which
// keeps painting meanwhile.

#include "device/HidPlatform.h"
#include "presets/DapFile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <array>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QDockWidget;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSlider;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace ktv {

namespace venue {
class RoomClient;
class RemoteHidPlatform;
} // namespace venue

class TFormMain;

// Part of the main window: its texts are the window's.
class VenueControl : public QObject {
    Q_DECLARE_TR_FUNCTIONS(ktv::TFormMain)

public:
    using Json = nlohmann::json;

    // One exchange with a room's box waits at most the box's own wait plus
    // this, for the trip through the broker and the agent.
    static constexpr int RoundTripMs = 1000;

    explicit VenueControl(TFormMain& form);
    ~VenueControl() override;

    // File › Open venue…
    void OpenVenue1Click();
    // Connects with the venue file at `path` and shows the view; false after
    // telling the user why.
    bool OpenVenue(const QString& path);
    void CloseVenue();
    bool VenueOpen() const { return client_ != nullptr; }
    bool Staff() const { return role_ == "staff"; }

    // Makes `room` the box the window tunes; false after saying why.
    bool OpenRoom(const QString& room);
    // Back to the boxes on this computer.
    void CloseRoom();
    QString OpenedRoom() const { return room_; }

    // The rooms chosen in the view, in its order.
    QStringList SelectedRooms() const;
    void SelectRooms(const QStringList& rooms);

    // The same whole change on several rooms at once, after one question
    // naming them; the result of each is shown and kept.
    struct RoomResult {
        QString Room;
        bool Ok = false;
        QString Text;
    };
    void WritePresetToRooms(const QStringList& rooms, const QString& path);
    void RecallSlotOnRooms(const QStringList& rooms, int slot);
    void RestoreEntryToRooms(const QStringList& rooms, const QString& fromRoom, int entry);
    const std::vector<RoomResult>& LastResults() const { return results_; }

    // A room's journal: who changed what and when, a diff of two entries, restore.
    void ShowHistory(const QString& room);
    // The settings of entry `n` (1 = newest) of the room's journal.
    std::optional<DapBytes> Entry(const QString& room, int n, QString* why = nullptr);

    // The reference preset the view compares every room with.
    bool SetReference(const QString& path);

    // Chosen by the user unless a test puts its own choice in.
    std::function<QString()> ChoosePreset;
    std::function<int()> ChooseSlot;

    QDockWidget* Dock() const { return dock_; }
    QTreeWidget* Rooms() const { return tree_; }

    // Whole changes of the open room, for the window's own commands; nullopt
    // when no room is open (the USB way applies).
    std::optional<bool> WriteOnRoom(const QString& name);
    std::optional<bool> RecallOnRoom(int slot);

private:
    void BuildView();
    void BuildStaffPanel();
    void ShowStaffMode(bool on);
    void RefreshView();
    void RefreshStaffPanel();
    void StateChanged(const QString& room);
    void Say(const QString& text);
    void ShowRoomPanel();
    void CheckReference();
    void TakeReferenceResults();
    QString RoomText(const Json& state) const;

    // Runs `work` beside the event loop and returns its result; the window
    // keeps painting, input waits until it is done.
    template <class F> auto Await(F work) -> decltype(work());
    std::vector<RoomResult> OnRooms(const QStringList& rooms, const Json& body);
    void ShowResults(const QString& what);
    // Plays an agent's answer to a whole change through the window's
    // interface, as the same change over USB shows it; whether it went through.
    bool PlayAnswer(const std::optional<Json>& answer, const std::string& why);
    // Reads the open room's box into the window again, quietly.
    void RereadOpenRoom();
    // One question with Yes and No; whether the answer was Yes.
    static bool Confirmed(const QString& question);

    TFormMain& form_;
    QAction* openVenue_ = nullptr;
    QAction* closeVenue_ = nullptr;
    QDockWidget* dock_ = nullptr;
    QTreeWidget* tree_ = nullptr;
    QLineEdit* filter_ = nullptr;
    QLineEdit* groups_ = nullptr;
    QLabel* reference_ = nullptr;
    QLabel* roomPanel_ = nullptr; // the status bar's: the room and its agent
    QTimer* tick_ = nullptr;

    std::unique_ptr<venue::RoomClient> client_;
    std::unique_ptr<venue::RemoteHidPlatform> platform_;
    HidPlatform* local_ = nullptr; // the boxes on this computer
    std::string site_, user_, role_, staffRoom_;
    QString room_;      // the open room
    QString lastSaid_;  // the last thing said of it
    bool roomLost_ = false;
    std::map<std::string, QDateTime> offlineSeen_; // when the view saw a room go offline
    std::map<std::string, bool> wasOnline_;
    std::vector<RoomResult> results_;
    bool busy_ = false;
    std::size_t unsentShown_ = 0; // the open room's edits not on its box, as the view shows them

    // The reference preset and each room's difference from it.
    QString referencePath_;
    std::optional<DapBytes> referenceBytes_;
    std::map<std::string, QString> referenceText_, referenceTip_;
    std::map<std::string, std::string> referenceChange_; // the last change seen when compared
    std::map<std::string, std::future<std::optional<Json>>> referencePending_;

    // The staff window.
    QWidget* staffPanel_ = nullptr;
    QWidget* tuningPages_ = nullptr; // the central widget while the staff panel stands in
    QLabel* staffTitle_ = nullptr;
    std::array<QSlider*, 3> staffBars_{};
    std::array<QLabel*, 3> staffLabels_{};
    struct HiddenAction {
        QPointer<QAction> Action;
        bool Visible, Enabled;
    };
    std::vector<HiddenAction> hiddenActions_;
};

} // namespace ktv
