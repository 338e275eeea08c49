/*
 * Keeps a numbered, bounded history of events as ready Server-Sent Events text under one mutex,
 * and wakes waiting streams with a condition variable. Publish appends and drops the oldest
 * entries. Take blocks until an event newer than the caller's mark exists or Close is called. Last
 * and Closed only read the shared state.
 */
#include "api/apievents.h"

#include <QJsonDocument>

#include <chrono>

namespace vkp::api {

qint64 TApiEvents::Publish(const QByteArray &lName, const QJsonObject &lData)
{
    qint64 n = 0;
    {
        std::lock_guard<std::mutex> g(fMutex);
        n = ++fLast;
        fEvents.emplace_back(n, "id: " + QByteArray::number(n) + "\nevent: " + lName + "\ndata: " +
                                    QJsonDocument(lData).toJson(QJsonDocument::Compact) + "\n\n");
        // At most kKept entries stay. Numbers only rise, so the front is always the oldest.
        while (fEvents.size() > size_t(kKept))
            fEvents.pop_front();
    }
    fChanged.notify_all();
    return n;
}

qint64 TApiEvents::Last() const
{
    std::lock_guard<std::mutex> g(fMutex);
    return fLast;
}

QList<QByteArray> TApiEvents::Take(qint64 &lAfter, int lWaitMs, bool &lMissed)
{
    std::unique_lock<std::mutex> g(fMutex);
    lMissed = false;
    fChanged.wait_for(g, std::chrono::milliseconds(lWaitMs), [&] { return fClosed || fLast > lAfter; });
    QList<QByteArray> out;
    if (fClosed || fLast <= lAfter)
        return out;
    // A gap before the oldest kept number means events were dropped. For example, with the front
    // at 501 and lAfter at 400, events 401..500 are gone.
    if (fEvents.empty() || fEvents.front().first > lAfter + 1)
        lMissed = true;
    for (const auto &[n, text] : fEvents) {
        if (n > lAfter)
            out << text;
    }
    lAfter = fLast;
    return out;
}

void TApiEvents::Close()
{
    {
        std::lock_guard<std::mutex> g(fMutex);
        fClosed = true;
    }
    fChanged.notify_all();
}

bool TApiEvents::Closed() const
{
    std::lock_guard<std::mutex> g(fMutex);
    return fClosed;
}

} // namespace vkp::api
