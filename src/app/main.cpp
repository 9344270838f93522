// ktvtune: the tuning window.

#include "app/Form.h"
#include "app/SessionEnd.h"
#include "app/Settings.h"
#include "app/Theme.h"
#include "app/Translations.h"
#include "device/HidPro.h"
#include "device/platform/DeviceWatcher.h"
#include "device/platform/SystemHidPlatform.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

namespace {

// Without a display Qt ends the program with a fatal message and a core
// dump. While the application is being built, messages are held back; a
// fatal one becomes a single line and exit status 1.
QtMessageHandler previousHandler = nullptr;
QList<std::pair<QtMsgType, QString>>* heldMessages = nullptr;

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
    previousHandler = qInstallMessageHandler(HoldWhileStarting);
    QApplication app(argc, argv);
    qInstallMessageHandler(previousHandler);
    heldMessages = nullptr;
    for (const auto& [type, text] : held)
        qt_message_output(type, QMessageLogContext(), text);
    ktv::ApplyTheme(app);
    ktv::InstallTranslations(app);
    QApplication::setApplicationName("ktvtune");
    QApplication::setApplicationDisplayName(ktv::ProductName);

    const QStringList args = QApplication::arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == "--reset-settings") {
            ktv::ResetSettings();
        } else if (args[i] == "-h" || args[i] == "--help") {
            std::fputs("Usage: ktvtune [--reset-settings]\n\n"
                       "  --reset-settings  forget the remembered window size and place, last tab,\n"
                       "                    AUTO and folders, and start as on the first run\n",
                       stdout);
            return 0;
        } else {
            std::fprintf(stderr, "ktvtune: unknown argument '%s'\nTry 'ktvtune --help'.\n", qPrintable(args[i]));
            return 2;
        }
    }

    // Real boxes and the virtual boxes of this user; the window hears of
    // them arriving and leaving through the watcher (on Windows it registers
    // itself for device notification with it).
    ktv::SystemHidPlatform platform;
    ktv::Hid().SetPlatform(&platform);
    ktv::DeviceWatcher watcher;
    ktv::TFormMain form(nullptr, &watcher);
    ktv::SetUserInterface(&form.Interface());
    form.show();

    const std::unique_ptr<QObject> sessionEnd = ktv::CloseOnSessionEnd(app, form);

    const int code = app.exec();
    ktv::SetUserInterface(nullptr);
    ktv::Hid().CloseDevice();
    ktv::Hid().SetPlatform(nullptr);
    return code;
}
