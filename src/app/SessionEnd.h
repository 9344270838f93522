#pragma once
// The end of the user's session closes the window as its close box does, so
// what it remembers is saved. One implementation per system, chosen by CMake:
// SessionEndLinux.cpp (SIGTERM of a logout, SIGHUP and SIGINT through a
// self-pipe the event loop watches) and SessionEndWindows.cpp (the session's
// end quits the event loop without closing the window: close it first).

#include <memory>

class QApplication;
class QObject;
class QWidget;

namespace ktv {

// Called first thing in main(), before the application is built: a signal
// that comes while the window is being built waits until it is shown.
void CatchSessionEnd();

// Closes `window` when the session ends. What it returns keeps watching
// until it is destroyed.
[[nodiscard]] std::unique_ptr<QObject> CloseOnSessionEnd(QApplication& app, QWidget& window);

} // namespace ktv
