#include "app/SessionEnd.h"

#include <QApplication>
#include <QWidget>

namespace ktv {

void CatchSessionEnd() {}

std::unique_ptr<QObject> CloseOnSessionEnd(QApplication& app, QWidget& window)
{
    // Ending the session quits the event loop without closing the window:
    // close it first, so what it remembers is saved.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &window, [&window] { window.close(); });
    return nullptr;
}

} // namespace ktv
