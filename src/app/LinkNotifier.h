#pragma once
// The link watch in the window's event loop: calls back whenever a
// LinkWatch fires. One implementation per system, chosen by CMake:
// LinkNotifierLinux.cpp (a QSocketNotifier on the descriptor) and
// LinkNotifierWindows.cpp (a QWinEventNotifier on the handle).

#include "device/LinkWatch.h"

#include <QObject>

#include <functional>

namespace ktv {

class LinkNotifier : public QObject {
public:
    // `watch` is not NoLinkWatch; `activity` runs from the event loop.
    LinkNotifier(LinkWatch watch, std::function<void()> activity, QObject* parent);

    LinkWatch Watched() const { return watch_; }
    // A disabled notifier calls back no more (it may be the one whose call
    // is running when it is let go).
    void SetEnabled(bool enabled);

private:
    LinkWatch watch_;
    QObject* notifier_ = nullptr; // the system's notifier, a child of this
};

} // namespace ktv
