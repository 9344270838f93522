/*
 * Watches the link's handle with a QWinEventNotifier that this object owns, which fires when the
 * handle is signalled; each activation runs the stored callback, and SetEnabled switches it.
 */
#include "app/LinkNotifier.h"

#include <QWinEventNotifier>

namespace ktv {

LinkNotifier::LinkNotifier(LinkWatch watch, std::function<void()> activity, QObject* parent)
    : QObject(parent)
    , watch_(watch)
{
    auto* notifier = new QWinEventNotifier(reinterpret_cast<Qt::HANDLE>(watch), this);
    connect(notifier, &QWinEventNotifier::activated, this, [activity = std::move(activity)] { activity(); });
    notifier_ = notifier;
}

void LinkNotifier::SetEnabled(bool enabled) { static_cast<QWinEventNotifier*>(notifier_)->setEnabled(enabled); }

} // namespace ktv
