#include "app/ConnectionControl.h"

#include "app/LinkNotifier.h"
#include "app/Theme.h"
#include "base/UserInterface.h"
#include "device/HidPro.h"
#include "device/platform/DeviceWatcher.h"
#include "params/BoxLink.h"

#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

namespace ktv {

ConnectionControl::ConnectionControl(QWidget* window, DeviceWatcher* watcher, Controls controls,
                                     std::function<void()> readFromBox)
    : QObject(window), window_(window), watcher_(watcher), controls_(controls), readFromBox_(std::move(readFromBox))
{
    ChooseBox = [this](const QStringList& identifiers) {
        bool ok = false;
        const QString chosen = QInputDialog::getItem(window_, tr("Connect"), tr("Several boxes are present. Link to:"),
                                                     identifiers, 0, false, &ok);
        return ok ? int(identifiers.indexOf(chosen)) : -1;
    };

    BoxLink& link = Link();
    // The rest of the action that asked is dropped until the event loop
    // takes over again; then edits go out (or ask) as before.
    const auto resumeWhenIdle = [this] { QTimer::singleShot(0, this, [] { Link().ResumeEdits(); }); };
    link.ReadFromBox = [this, resumeWhenIdle] {
        if (ReadKeepingEdit)
            ReadKeepingEdit();
        else
            readFromBox_();
        resumeWhenIdle();
        ReleaseAfterQuestion();
    };
    link.EditCancelled = [this, resumeWhenIdle] {
        if (TakeEditBack)
            TakeEditBack();
        resumeWhenIdle();
    };
    link.BoxGone = [this] {
        // A box that stopped answering for good is gone, whether or not its
        // removal was ever reported.
        Unlink();
        Ui().Show(Notice::BoxPluggedOut);
    };
    link.AskUnread = [this] {
        if (QGuiApplication::mouseButtons() != Qt::NoButton)
            pressedAtQuestion_ = QApplication::widgetAt(QCursor::pos());
        const int answer = Ui().Ask(tr("KTV Tune has not read this box's settings yet. Read them first?").toStdString(),
                                    {tr("Read from box").toStdString(), tr("Send my change").toStdString(),
                                     tr("Cancel").toStdString()});
        if (answer != AnswerReadFirst)
            ReleaseAfterQuestion(); // otherwise after the read and its message
        return answer;
    };
}

ConnectionControl::~ConnectionControl()
{
    BoxLink& link = Link();
    link.ReadFromBox = nullptr;
    link.EditCancelled = nullptr;
    link.BoxGone = nullptr;
    link.AskUnread = nullptr;
}

void ConnectionControl::WatchDevices()
{
    if (!watcher_)
        return;
    // Only a window of the Windows platform receives the system's device
    // broadcasts (the tests' offscreen one has no system window); elsewhere
    // the watcher needs no window.
    void* window = nullptr;
    if (QGuiApplication::platformName() == QLatin1String("windows"))
        window = reinterpret_cast<void*>(window_->winId());
    // Arrival and removal reach us through the event loop: the watcher's
    // watch fires, no thread involved.
    if (!watcher_->Register([this](const DeviceEvent& e) { DeviceChange(e.Kind, e.Path); }, window))
        return;
    if (const LinkWatch pending = watcher_->Watch(); pending != NoLinkWatch)
        devicesNotifier_ = new LinkNotifier(
            pending,
            [this] {
                if (watcher_ && watcher_->Registered())
                    watcher_->ProcessPendingEvents();
            },
            this);
}

bool ConnectionControl::DeviceMessage(std::string_view kind, const void* message)
{
    return watcher_ && watcher_->HandleWindowMessage(kind, message);
}

void ConnectionControl::Close()
{
    StopWatchingLink();
    CloseBoxLink();
    StopWatchingDevices();
}

void ConnectionControl::StopWatchingDevices()
{
    // The notifier goes before what it watches is closed.
    delete devicesNotifier_;
    devicesNotifier_ = nullptr;
    if (watcher_)
        watcher_->Unregister();
}

void ConnectionControl::SetConnectGlyph(int index) { controls_.Connect->setIcon(QIcon(ConnectGlyph(index))); }

void ConnectionControl::ConnectBitBtnClick()
{
    HidPro& hid = Hid();
    StopWatchingLink();
    if (hid.Linked) {
        CloseBoxLink();
    } else {
        const std::vector<HidInterface> boxes = hid.ListBoxes();
        std::size_t chosen = 0;
        if (boxes.size() > 1) {
            QStringList identifiers;
            for (const HidInterface& b : boxes)
                identifiers << QString::fromStdString(b.InstanceId);
            const int index = ChooseBox ? ChooseBox(identifiers) : 0;
            if (index < 0 || index >= identifiers.size())
                return; // cancelled: nothing was opened, nothing changes
            chosen = std::size_t(index);
        }
        (void)OpenBoxLink(boxes.empty() ? std::string() : boxes[chosen].Path);
    }

    ShowLinkedBox(hid.Linked ? QString::fromStdString(hid.OpenedId) : QString());
    if (hid.Linked) {
        Link().LinkMade();
        WatchLink();
        Ui().SetStatus(StatusPanel::Connection, Notice::ConnectOk);
        SetConnectGlyph(1);
        if (controls_.Auto->isChecked())
            readFromBox_();
    } else {
        Ui().SetStatus(StatusPanel::Connection, Notice::ConnectNo);
        SetConnectGlyph(0);
    }
}

void ConnectionControl::DeviceChange(DeviceEventKind kind, const std::string& path)
{
    if (path.find(BoxIdentifier) == std::string::npos)
        return;
    if (kind == DeviceEventKind::Arrival) {
        Ui().Show(Notice::BoxPluggedIn);
        return;
    }
    Ui().Show(Notice::BoxPluggedOut);
    // A second box of the same kind leaving does not end the link.
    if (Hid().Linked && path != Hid().OpenedId)
        return;
    Unlink();
}

void ConnectionControl::WatchLink()
{
    StopWatchingLink();
    HidPlatform* platform = Hid().Platform();
    const LinkWatch watch = platform ? platform->WatchLink(Hid().Handle) : NoLinkWatch;
    if (watch == NoLinkWatch)
        return;
    linkNotifier_ = new LinkNotifier(watch, [this] { LinkActivity(); }, this);
}

void ConnectionControl::StopWatchingLink()
{
    if (!linkNotifier_)
        return;
    // It may be the notifier whose signal is running.
    linkNotifier_->SetEnabled(false);
    linkNotifier_->deleteLater();
    linkNotifier_ = nullptr;
}

void ConnectionControl::LinkActivity()
{
    HidPro& hid = Hid();
    if (!hid.Linked || !hid.Platform()) {
        StopWatchingLink();
        return;
    }
    if (hid.Platform()->HungUp(hid.Handle)) {
        Unlink();
        Ui().Show(Notice::BoxPluggedOut);
        return;
    }
    // Connected again to a box that had closed the connection.
    if (linkNotifier_ && hid.Platform()->WatchLink(hid.Handle) != linkNotifier_->Watched())
        WatchLink();
}

void ConnectionControl::Unlink()
{
    StopWatchingLink();
    Hid().Linked = false;
    Hid().CloseDevice();
    Ui().SetStatus(StatusPanel::Connection, Notice::ConnectNo);
    SetConnectGlyph(0);
    ShowLinkedBox(QString());
}

void ConnectionControl::ShowLinkedBox(const QString& identifier) { controls_.LinkedBox->setText(identifier); }

void ConnectionControl::ReleaseAfterQuestion()
{
    // The control pressed when the question came up never saw its release,
    // which went to the question: a slider would go on stepping. Its press
    // handler is still running under us and starts that stepping when it
    // returns; the posted release arrives after it, as no modal box follows.
    QWidget* pressed = pressedAtQuestion_;
    pressedAtQuestion_ = nullptr;
    if (!pressed)
        return;
    const QPoint at = QCursor::pos();
    QCoreApplication::postEvent(pressed, new QMouseEvent(QEvent::MouseButtonRelease, QPointF(pressed->mapFromGlobal(at)),
                                                         QPointF(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
}

} // namespace ktv
