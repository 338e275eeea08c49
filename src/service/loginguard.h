#pragma once
// Password guessing over the network, slowed per peer address: whatever the
// number of connections an address opens, its password tries are admitted one
// after another, spaced by a wait that doubles with each failure after the
// first few (bounded by a maximum). Failed logins are logged by address, never
// with the text tried: one line when a burst of failures begins, then at most
// one a minute while it lasts, and one with the count when it ends.
//
// Thread safety: every call may come from any handler thread; the state has
// its own small lock, and waiting happens outside it.
#include <QHash>
#include <QString>

#include <chrono>
#include <functional>
#include <mutex>

namespace vkp {

class TLoginGuard {
public:
    using Clock = std::chrono::steady_clock;

    // Failures an address may make at the base spacing before the spacing doubles.
    static constexpr int kFreeFailures = 3;
    // Addresses remembered at once; the quietest are forgotten first.
    static constexpr int kMaxAddresses = 4096;

    // Where log lines go (the main log).
    explicit TLoginGuard(std::function<void(const QString &)> lLog = {});

    // The turn of one password try from lAddress. lBaseMs: the spacing of the
    // first failures ("PasswordFailDelay"); lMaxMs: the longest spacing
    // ("PasswordFailMaxDelay"). Returns the time to wait before comparing, or
    // -1 when the address would have to wait longer than lMaxMs: the try is
    // then refused without a comparison.
    qint64 Admit(const QString &lAddress, int lBaseMs, int lMaxMs);
    void Failed(const QString &lAddress, int lBaseMs, int lMaxMs);
    void Succeeded(const QString &lAddress);

    // Failures of the address's current burst (tests).
    int Failures(const QString &lAddress) const;

private:
    struct TAddress {
        int failures = 0;          // in the current burst
        int unlogged = 0;          // failures not yet in a log line
        int refused = 0;           // tries refused without a comparison, not yet logged
        Clock::time_point next{};  // the earliest turn of the next try
        Clock::time_point last{};  // the last failure
        Clock::time_point logged{};
    };
    static qint64 spacingMs(int lFailures, int lBaseMs, int lMaxMs);
    // Ends a burst that has been quiet long enough (its count is logged).
    void expire(const QString &lAddress, TAddress &a, Clock::time_point now, int lMaxMs);
    void endBurst(const QString &lAddress, TAddress &a);
    void forgetQuietest();

    std::function<void(const QString &)> fLog;
    mutable std::mutex fMutex;
    QHash<QString, TAddress> fAddresses;
};

} // namespace vkp
