#pragma once
// Widget work asked for from another thread (a script host on the core
// thread) runs on the GUI thread with a blocking queued call: the caller
// waits for the GUI, the GUI never waits for the caller. On the GUI thread
// itself the work runs at once.
#include <QCoreApplication>
#include <QMetaObject>
#include <QString>
#include <QThread>

#include <type_traits>
#include <utility>

namespace vkp {

inline bool OnGuiThread()
{
    QCoreApplication *app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

// A plain text for the HTML body of a message window: tags cannot come
// through, quotes stay as they are.
inline QString PlainToHtml(QString S)
{
    return S.replace(QLatin1Char('<'), QLatin1String("&lt;")).replace(QLatin1Char('>'), QLatin1String("&gt;"));
}

// Runs f on the GUI thread and returns its result. f must not throw.
template <class F>
auto RunOnGui(F &&f) -> decltype(f())
{
    using R = decltype(f());
    if (OnGuiThread())
        return f();
    if constexpr (std::is_void_v<R>) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::forward<F>(f), Qt::BlockingQueuedConnection);
    } else {
        R r{};
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&r, &f] { r = f(); }, Qt::BlockingQueuedConnection);
        return r;
    }
}

} // namespace vkp
