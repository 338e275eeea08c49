#pragma once
// How the operator windows reach the service core without waiting for it.
//
// A window never touches the device or the queue database itself: it posts
// the work to the core's thread (`OnCore`), where it runs under the device
// lock as every other user of the device does, and the core posts the outcome
// back (`PostToWindow`). The window stays painted and usable meanwhile; a
// window closed before the answer comes simply never sees it.
#include "service/homeservice.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <functional>

namespace vkp {

// Runs f on the core's thread (queued: never inside the caller).
inline void OnCore(THomeService &lHome, std::function<void()> f)
{
    QMetaObject::invokeMethod(&lHome, std::move(f), Qt::QueuedConnection);
}

// Runs g on the window's thread with the window, unless it is gone by then.
// Posted through the application object, which outlives every window.
template <class W>
void PostToWindow(const QPointer<W> &lWindow, std::function<void(W &)> g)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [lWindow, g = std::move(g)] {
            if (lWindow)
                g(*lWindow);
        },
        Qt::QueuedConnection);
}

} // namespace vkp
