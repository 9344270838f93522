/*
 * Watches the link's descriptor for readability with a QSocketNotifier that this object owns; each
 * activation runs the stored callback, and SetEnabled switches that notifier on or off.
 */
#include "app/LinkNotifier.h"

#include <QSocketNotifier>

namespace ktv {

LinkNotifier::LinkNotifier(LinkWatch watch, std::function<void()> activity, QObject* parent)
    : QObject(parent)
    , watch_(watch)
{
    auto* notifier = new QSocketNotifier(qintptr(watch), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [activity = std::move(activity)] { activity(); });
    notifier_ = notifier;
}

void LinkNotifier::SetEnabled(bool enabled) { static_cast<QSocketNotifier*>(notifier_)->setEnabled(enabled); }

} // namespace ktv
