/*
 * Connects the system page's buttons to the box and to preset files: whole-image write and read,
 * slot store and recall, DAP presets and journaled box states. Steps that change the window's
 * image run inside history_.RecordStep so they can be undone, and writes to the box first keep its
 * current state with KeepBoxState. The optional hooks WriteOnRoom, RecallOnRoom and RestoreOnRoom
 * can take over a step; when they report it handled, the box path is skipped. Preset loads and
 * restores all end in LoadTail, which refreshes the controls with sends held and then writes the
 * whole image.
 */
#include "app/PresetControl.h"

#include "app/Wording.h"
#include "app/HistoryControl.h"
#include "app/SystemPage.h"
#include "base/UserInterface.h"
#include "device/HidPro.h"
#include "editor/FileDialogs.h"
#include "params/Commands.h"
#include "params/Gloable.h"
#include "presets/BoxJournal.h"
#include "presets/DapFile.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QTableWidget>
#include <QVBoxLayout>

namespace ktv {

// History and file dialogs are held by reference and must outlive this object, which the window
// owns as its parent.
PresetControl::PresetControl(QWidget* window, TSystemPage* system, HistoryControl& history, FileDialogs& files,
                             std::function<void()> refresh)
    : QObject(window), window_(window), system_(system), history_(history), files_(files), refresh_(std::move(refresh))
{
}

// The preset folder is whatever folder the system page shows.
QString PresetControl::PresetDirectory() const { return system_->Folder(); }

// ---- whole image and slots ----

void PresetControl::UpdatePc2DspClick()
{
    // A hook that returns true has handled the write itself, and the box is not written here.
    if (WriteOnRoom && WriteOnRoom(QString()))
        return;
    Ui().SetBusyCursor(true);
    // The box's state is kept before it is overwritten.
    history_.KeepBoxState(QStringLiteral("Write to dsp"));
    const bool ok = WriteAllToDevice();
    Ui().Show(ok ? Notice::WriteDspOk : Notice::WriteDspFault);
    Ui().SetBusyCursor(false);
}

void PresetControl::UpdateDsp2PcClick()
{
    bool read = false;
    // `read` is set from inside the recorded step and checked after RecordStep returns.
    history_.RecordStep(tr("Read from dsp"), true, [this, &read] {
        Ui().SetBusyCursor(true);
        read = ReadAllFromDevice();
        if (read) {
            // The controls are refreshed only after a successful read.
            refresh_();
            Ui().Show(Notice::ReadDspOk);
        } else {
            Ui().Show(Notice::ReadDspFault);
        }
        Ui().SetBusyCursor(false);
    });
    // What the box holds is where its history begins: an undo past the read
    // would write the window's earlier image (start-up defaults, another
    // box's tuning) over a tuning that never came from this window.
    if (read)
        history_.StartBoxHistory();
}

bool PresetControl::SlotNumber(QComboBox* box, int& slot)
{
    bool ok = false;
    const QString text = box->currentText();
    // The text is trimmed before parsing, so " 3 " gives 3; "3a" fails with a message. Callers
    // check the range.
    slot = text.trimmed().toInt(&ok);
    if (!ok) {
        Ui().ShowMessage(tr("'%1' is not a valid integer value").arg(text).toStdString());
        return false;
    }
    return true;
}

void PresetControl::BitBtnSaveClick()
{
    int slot = 0;
    if (!SlotNumber(system_->SaveSlotBox(), slot))
        return;
    // Slots run from 1 to 8; 0 or 9 gives StoreSlotError.
    if (slot < 1 || slot > 8) {
        Ui().Show(Notice::StoreSlotError);
        return;
    }
    // Storing replaces what the slot held, perhaps a room's only copy of
    // its tuning: asked first, as a recall is.
    const int answer = Ui().Ask(tr("Replace slot %1 with the window's settings?").arg(slot).toStdString(),
                                {tr("Yes").toStdString(), tr("No").toStdString()});
    // Anything but the first choice, Yes, leaves the slot untouched.
    if (answer != 0)
        return;
    Ui().SetBusyCursor(true);
    const SlotOutcome outcome = StoreSlot(std::uint8_t(slot));
    // Only SlotOutcome::Ok counts as stored.
    Ui().Show(outcome == SlotOutcome::Ok ? Notice::StoreSlotOk : Notice::StoreSlotFault);
    Ui().SetBusyCursor(false);
}

void PresetControl::BitBtnRecallClick()
{
    int slot = 0;
    if (!SlotNumber(system_->RecallSlotBox(), slot))
        return;
    if (slot < 1 || slot > 8) {
        Ui().Show(Notice::RecallSlotError);
        return;
    }
    // A recall overwrites everything the box holds, and a slot never stored
    // holds the factory defaults: a slip must not cost the room its tuning.
    const int answer = Ui().Ask(tr("Replace the box's settings with slot %1?").arg(slot).toStdString(),
                                {tr("Yes").toStdString(), tr("No").toStdString()});
    if (answer != 0)
        return;
    history_.RecordStep(tr("Recall slot %1").arg(slot), true, [this, slot] {
        // A hook result holding a value means the room handled the recall, and the controls
        // refresh only when that value is true; an empty result falls through to the box.
        if (RecallOnRoom)
            if (const auto ok = RecallOnRoom(slot)) {
                if (*ok)
                    refresh_();
                return;
            }
        Ui().SetBusyCursor(true);
        // The box's state is kept before the recall replaces it.
        history_.KeepBoxState(QStringLiteral("Recall slot %1").arg(slot));
        const SlotOutcome outcome = RecallSlot(std::uint8_t(slot));
        // The controls are refreshed only when the recall succeeded, so a failed recall leaves the
        // window as it was.
        if (outcome == SlotOutcome::Ok)
            refresh_();
        Ui().Show(outcome == SlotOutcome::Ok ? Notice::RecallSlotOk : Notice::RecallSlotFault);
        Ui().SetBusyCursor(false);
    });
}

// ---- presets ----

void PresetControl::LoadTail(const QString& keepAs)
{
    {
        // The write-all below sends everything; the controls taking the image
        // over must not send their parts first.
        HoldSends hold;
        refresh_();
    }
    // The preset's file name is handed to the hook, which skips the box write when it returns
    // true.
    if (WriteOnRoom && WriteOnRoom(loading_))
        return;
    Ui().SetBusyCursor(true);
    // An empty name skips keeping the box's state; the restore passes one because it has already
    // kept its own.
    if (!keepAs.isEmpty())
        history_.KeepBoxState(keepAs);
    const bool ok = WriteAllToDevice();
    Ui().Show(ok ? Notice::WriteDspOk : Notice::WriteDspFault);
    Ui().SetBusyCursor(false);
}

bool PresetControl::LoadPreset(const QString& path)
{
    DapReadError error = DapReadError::None;
    bool read = false;
    // The read runs as a recorded step; loading_ takes the file name whether or not the read
    // succeeds, and LoadTail runs only after a good read.
    history_.RecordStep(tr("Open %1").arg(QFileInfo(path).fileName()), true, [&] {
        read = ReadDapFile(path.toStdString(), &error);
        loading_ = QFileInfo(path).fileName();
        if (read)
            LoadTail(QString::fromStdString(BoxJournal::LoadPresetStep(QFileInfo(path).fileName().toStdString())));
    });
    if (!read) {
        // A refused file changes nothing and sends nothing; saying "Write dsp
        // ok!" here would tell the user a preset was applied when it was not.
        Ui().ShowMessage(
            tr("Preset not loaded: %1: %2.").arg(QDir::toNativeSeparators(path), Worded(error)).toStdString());
        return false;
    }
    return true;
}

bool PresetControl::SavePreset(const QString& path)
{
    FileWriteError error = FileWriteError::None;
    // A successful save shows nothing; a failure names the path with native separators and the
    // reason.
    if (WriteDapFile(path.toStdString(), &error))
        return true;
    Ui().ShowMessage(tr("Preset not saved: %1: %2.")
                         .arg(QDir::toNativeSeparators(path), Worded(error))
                         .toStdString());
    return false;
}

void PresetControl::Open1Click()
{
    // An empty path means cancelled; the absolute path is used for loading and for any message.
    const QString path = files_.Open("Open", tr("Open"), tr("DAP files (*.dap)"));
    if (path.isEmpty())
        return;
    LoadPreset(QFileInfo(path).absoluteFilePath());
}

void PresetControl::Save1Click()
{
    QString path = files_.Save("Save", tr("Save"), tr("DAP files (*.dap)"));
    if (path.isEmpty())
        return;
    // The extension is added only when missing, ignoring case: "a.DAP" stays, "a" becomes "a.dap".
    if (!path.endsWith(".dap", Qt::CaseInsensitive))
        path += ".dap";
    SavePreset(path);
}

void PresetControl::ButtonFolderClick()
{
    // The folder dialog starts in the current preset folder; cancelling leaves it unchanged.
    const QString folder = files_.Folder("PresetFolder", tr("Preset folder"), PresetDirectory());
    if (folder.isEmpty())
        return;
    system_->ShowFolder(QFileInfo(folder).absoluteFilePath());
}

// Shows the current folder again, relisting its files.
void PresetControl::ButtonReshClick() { system_->ShowFolder(PresetDirectory()); }

void PresetControl::Button1Click()
{
    const QString name = system_->SelectedFile();
    // With no file selected, nothing is saved and FileNameError is shown.
    if (name.isEmpty()) {
        Ui().Show(Notice::FileNameError);
        return;
    }
    // The selected preset is overwritten: a slip of the mouse must not cost it.
    const int answer = Ui().Ask(tr("Replace %1 with the window's settings?").arg(name).toStdString(),
                                {tr("Yes").toStdString(), tr("No").toStdString()});
    if (answer != 0)
        return;
    // The preset is written into the preset folder, and "Preset saved" appears only on success.
    if (SavePreset(QDir(PresetDirectory()).filePath(name)))
        Ui().ShowMessage(tr("Preset saved").toStdString());
}

void PresetControl::Button2Click()
{
    const QString name = system_->SelectedFile();
    if (name.isEmpty()) {
        Ui().Show(Notice::FileNameError);
        return;
    }
    LoadPreset(QDir(PresetDirectory()).filePath(name));
}

// ---- the box's kept states ----

void PresetControl::RestoreBoxState1Click()
{
    // A hook that returns true has restored the state itself.
    if (RestoreOnRoom && RestoreOnRoom())
        return;
    // The journal is kept per opened box, so a linked box is needed to list it.
    if (!Hid().Linked) {
        Ui().ShowMessage(tr("Connect to a box first.").toStdString());
        return;
    }
    const std::vector<JournalEntry> entries = BoxJournal(Hid().OpenedId).List();
    if (entries.empty()) {
        Ui().ShowMessage(tr("No saved state of this box yet.").toStdString());
        return;
    }
    const int chosen = ChooseBoxState ? ChooseBoxState(entries) : AskBoxState(entries);
    // A negative or out-of-range choice means cancelled.
    if (chosen < 0 || chosen >= int(entries.size()))
        return;
    DapBytes bytes{};
    const JournalEntry& entry = entries[std::size_t(chosen)];
    // The file is loaded before any step is recorded, so an unreadable one changes nothing.
    const DapReadError error = LoadDapFile(entry.Path, bytes);
    if (error != DapReadError::None) {
        Ui().ShowMessage(tr("Cannot restore %1: %2.").arg(QString::fromStdString(entry.Path), Worded(error))
                             .toStdString());
        return;
    }
    // The step keeps the box's current state, applies the whole image ignoring its result, then
    // writes it through LoadTail with an empty name to avoid a second kept state.
    history_.RecordStep(tr("Restore box state of %1").arg(QString::fromStdString(entry.Time)), true, [&] {
        history_.KeepBoxState(QStringLiteral("Restore"));
        (void)ApplyDapWhole(bytes.data(), bytes.size());
        LoadTail({});
    });
}

int PresetControl::AskBoxState(const std::vector<JournalEntry>& entries)
{
    // A modal table with one row per entry in the order List returned them; the current row is
    // returned on accept, -1 otherwise.
    QDialog dialog(window_);
    dialog.setObjectName("RestoreBoxStateDialog");
    dialog.setWindowTitle(tr("Restore box state"));
    dialog.resize(560, 420);
    auto* v = new QVBoxLayout(&dialog);
    auto* table = new QTableWidget(int(entries.size()), 2, &dialog);
    table->setObjectName("TableBoxStates");
    table->setHorizontalHeaderLabels({tr("Saved"), tr("What came after")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->verticalHeader()->hide();
    // The times whole, in any font; the steps take the rest.
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    for (int r = 0; r < int(entries.size()); ++r) {
        table->setItem(r, 0, new QTableWidgetItem(QString::fromStdString(entries[std::size_t(r)].Time)));
        auto* after = new QTableWidgetItem(QString::fromStdString(entries[std::size_t(r)].After));
        after->setToolTip(after->text()); // a long preset name, whole
        table->setItem(r, 1, after);
    }
    // The first row is preselected, so Write to box without a click picks the first entry.
    table->selectRow(0);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, &dialog);
    buttons->addButton(tr("Write to box"), QDialogButtonBox::AcceptRole);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // A double-click accepts with the clicked row current.
    connect(table, &QTableWidget::cellDoubleClicked, &dialog, &QDialog::accept);
    v->addWidget(table, 1);
    v->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return -1;
    // The caller range-checks this row, so a missing current row reads as cancelled.
    return table->currentRow();
}

} // namespace ktv
