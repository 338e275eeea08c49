#pragma once
// The events of GET /api/v1/events (Server-Sent Events): a small broadcaster
// that keeps the latest events with rising numbers. One thread publishes (the
// API's change watcher, see apiserver.h); each stream waits on its own
// request thread for the events after the last one it sent, so a slow or
// stalled client holds up nothing but its own stream.
#include <QByteArray>
#include <QJsonObject>
#include <QList>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace vkp::api {

class TApiEvents {
public:
    static constexpr int kKept = 1000; // events kept for streams that fall behind or resume

    // Adds an event ("document", "printer") and wakes the streams; its number.
    qint64 Publish(const QByteArray &lName, const QJsonObject &lData);
    // The number of the newest event (0: none yet).
    qint64 Last() const;
    // The events after lAfter as SSE text ("id: N\nevent: ...\ndata: {...}\n\n"),
    // waiting at most lWaitMs for one; lAfter becomes the last one given.
    // lMissed: events after lAfter were no longer kept.
    QList<QByteArray> Take(qint64 &lAfter, int lWaitMs, bool &lMissed);
    // Ends every wait at once (the server stops); Take answers nothing from then on.
    void Close();
    bool Closed() const;

private:
    mutable std::mutex fMutex;
    std::condition_variable fChanged;
    std::deque<std::pair<qint64, QByteArray>> fEvents;
    qint64 fLast = 0;
    bool fClosed = false;
};

} // namespace vkp::api
