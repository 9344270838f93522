// ktvtune: the tuning window.

#include "app/Form.h"
#include "app/Program.h"
#include "app/SessionEnd.h"
#include "app/Settings.h"
#include "app/Theme.h"
#include "app/Translations.h"
#ifdef KTV_VENUE
#include "app/VenueControl.h"
#endif
#include "device/HidPro.h"
#include "device/platform/DeviceWatcher.h"
#include "device/platform/SystemHidPlatform.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

namespace {

// Without a display Qt ends the program with a fatal message and a core
// dump. While the application is being built, messages are held back; a
// fatal one becomes a single line and exit status 1.
QtMessageHandler previousHandler = nullptr;
// Points at main's local list only while the QApplication is being built; once it is null again,
// any message that reaches the handler is dropped.
QList<std::pair<QtMsgType, QString>>* heldMessages = nullptr;

// A fatal message ends the program at once through _Exit(1), which skips destructors and atexit
// handlers, so the core dump Qt would otherwise produce never happens. Any other message is queued
// to be replayed later.
void HoldWhileStarting(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtFatalMsg) {
        std::fputs("ktvtune: cannot open a window: no display could be reached (is DISPLAY or WAYLAND_DISPLAY set?)\n",
                   stderr);
        std::_Exit(1);
    }
    if (heldMessages)
        heldMessages->append({type, text});
}

} // namespace

int main(int argc, char** argv)
{
    ktv::CatchSessionEnd();
    ktv::WarmUpFonts();
    QList<std::pair<QtMsgType, QString>> held;
    heldMessages = &held;
    // The handler must be installed before QApplication is constructed, because a failure to reach
    // a display is reported from inside that constructor.
    previousHandler = qInstallMessageHandler(HoldWhileStarting);
    QApplication app(argc, argv);
    // The previous handler is restored before the replay, so the held messages reach Qt's normal
    // output and are not held again.
    qInstallMessageHandler(previousHandler);
    heldMessages = nullptr;
    // Held messages are replayed in the order they arrived, with an empty context.
    for (const auto& [type, text] : held)
        qt_message_output(type, QMessageLogContext(), text);
    ktv::ApplyTheme(app);
    ktv::InstallTranslations(app);
    QApplication::setApplicationName("ktvtune");
    QApplication::setApplicationDisplayName(ktv::ProductName);

    const QStringList args = QApplication::arguments();
    QString venueFile;
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == "--reset-settings") {
            ktv::ResetSettings();
#ifdef KTV_VENUE
        } else if (args[i] == "--venue" || args[i].startsWith("--venue=")) {
            // "--venue FILE" takes the next argument and consumes it through ++i; "--venue=FILE"
            // takes the text after the 8 characters of "--venue=". So "--venue=" alone, or
            // "--venue" as the last argument, leaves the name empty.
            venueFile = args[i] == "--venue" ? (i + 1 < args.size() ? args[++i] : QString()) : args[i].mid(8);
            if (venueFile.isEmpty()) {
                std::fputs("ktvtune: --venue needs a FILE.venue\nTry 'ktvtune --help'.\n", stderr);
                return 2;
            }
#endif
        } else if (args[i] == "-h" || args[i] == "--help") {
            std::fputs("Usage: ktvtune [--reset-settings]"
#ifdef KTV_VENUE
                       " [--venue FILE.venue]"
#endif
                       "\n\n"
                       "  --reset-settings  forget the remembered window size and place, last tab,\n"
                       "                    AUTO and folders, and start as on the first run\n"
#ifdef KTV_VENUE
                       "  --venue FILE      open the venue of this .venue file: its rooms beside the\n"
                       "                    tuning window (a staff user's file opens the staff window)\n"
#endif
                       ,
                       stdout);
            // Help is printed to stdout and the program returns 0 before any device or window is
            // set up.
            return 0;
        } else {
            std::fprintf(stderr, "ktvtune: unknown argument '%s'\nTry 'ktvtune --help'.\n", qPrintable(args[i]));
            // Any argument that is not recognised ends the program with status 2, the same as a
            // --venue without a file.
            return 2;
        }
    }

    // Real boxes and the virtual boxes of this user; the window hears of
    // them arriving and leaving through the watcher (on Windows it registers
    // itself for device notification with it).
    ktv::SystemHidPlatform platform;
    // The transport keeps the address of this local platform, so it must be cleared again before
    // main returns.
    ktv::Hid().SetPlatform(&platform);
    ktv::DeviceWatcher watcher;
    ktv::TFormMain form(nullptr, &watcher);
    // From here on, the core's messages and status texts go to the form instead of stderr.
    ktv::SetUserInterface(&form.Interface());
    form.show();
#ifdef KTV_VENUE
    // A zero-delay single shot opens the venue only once the event loop is running and the window
    // is shown. Capturing form by reference is valid because form lives until main returns; the
    // open's result is discarded.
    if (!venueFile.isEmpty())
        QTimer::singleShot(0, &form, [&form, venueFile] { (void)form.Venue()->OpenVenue(venueFile); });
#endif

    // The returned object is held for the whole event loop and destroyed only when main ends.
    const std::unique_ptr<QObject> sessionEnd = ktv::CloseOnSessionEnd(app, form);

    const int code = app.exec();
    // Teardown runs in this order: first the interface is detached, so later core output goes back
    // to stderr. Then the device is closed and the platform is cleared while the local platform
    // still exists. Last, device events are stopped.
    ktv::SetUserInterface(nullptr);
    ktv::Hid().CloseDevice();
    ktv::Hid().SetPlatform(nullptr);
    watcher.Unregister();
    ktv::EndProgram(code);
}
