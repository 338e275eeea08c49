/*
 * Slows password tries per peer address and logs bursts of failures. Admit gives each try a turn
 * from the address's next slot. Failed counts a failure, pushes next later by spacingMs and logs
 * the burst's start or its running count. Succeeded ends the burst and forgets the address. Every
 * public call holds fMutex over fAddresses. Admit and Failed first run expire, so a burst that has
 * been quiet long enough is closed before it is used, and forgetQuietest caps the table at
 * kMaxAddresses.
 */
#include "service/loginguard.h"

#include <algorithm>

namespace vkp {

namespace {

using namespace std::chrono;

// A burst of failures ends after this long without one (at least).
constexpr auto kQuietEnd = seconds(120);
// While a burst lasts, its count is logged at most this often.
constexpr auto kLogEvery = seconds(60);

qint64 msBetween(TLoginGuard::Clock::time_point a, TLoginGuard::Clock::time_point b)
{
    // Negative when b is before a; Admit passes a slot that is never before now, so its wait is
    // zero or more.
    return duration_cast<milliseconds>(b - a).count();
}

} // namespace

TLoginGuard::TLoginGuard(std::function<void(const QString &)> lLog) : fLog(std::move(lLog)) {}

// With kFreeFailures 3, base 500 and max 8000: failures 1 to 3 give 500, 4 gives 1000, 5 gives
// 2000, 7 gives 8000, and 8 would give 16000 but is capped at 8000. A base of 0 or less turns
// spacing off.
qint64 TLoginGuard::spacingMs(int lFailures, int lBaseMs, int lMaxMs)
{
    if (lBaseMs <= 0)
        return 0;
    const qint64 cap = std::max(lBaseMs, lMaxMs);
    if (lFailures <= kFreeFailures)
        return lBaseMs;
    const int doublings = std::min(lFailures - kFreeFailures, 40);
    return std::min<qint64>(qint64(lBaseMs) << doublings, cap);
}

void TLoginGuard::endBurst(const QString &lAddress, TAddress &a)
{
    // A lone failure with no refusals writes no closing line, because its opening line already
    // said all there is.
    if ((a.failures > 1 || a.refused > 0) && fLog)
        fLog(QStringLiteral("Serwer: Koniec serii nieudanych logowań z adresu %1: prób %2, odrzuconych bez sprawdzenia %3")
                 .arg(lAddress)
                 .arg(a.failures)
                 .arg(a.refused));
    a = TAddress{};
}

void TLoginGuard::expire(const QString &lAddress, TAddress &a, Clock::time_point now, int lMaxMs)
{
    // The quiet window is the larger of 120 s and twice the max spacing; for example, lMaxMs 90000
    // gives 180 s.
    if (a.failures > 0 && now - a.last > std::max<Clock::duration>(kQuietEnd, milliseconds(2 * qint64(lMaxMs))))
        endBurst(lAddress, a);
}

void TLoginGuard::forgetQuietest()
{
    while (fAddresses.size() > kMaxAddresses) {
        auto quietest = fAddresses.begin();
        for (auto it = fAddresses.begin(); it != fAddresses.end(); ++it)
            if (it->last < quietest->last)
                quietest = it;
        fAddresses.erase(quietest);
    }
}

qint64 TLoginGuard::Admit(const QString &lAddress, int lBaseMs, int lMaxMs)
{
    std::lock_guard<std::mutex> g(fMutex);
    auto it = fAddresses.find(lAddress);
    if (it == fAddresses.end())
        return 0; // no failure on record: at once
    const Clock::time_point now = Clock::now();
    TAddress &a = *it;
    expire(lAddress, a, now, lMaxMs);
    if (a.failures == 0) {
        fAddresses.erase(it);
        return 0;
    }
    // Each admitted try takes a slot and moves next on by the spacing, so parallel connections
    // queue up. With base 500 and two failures, one try waits 0 and a second one at the same
    // moment waits 500.
    const Clock::time_point slot = std::max(now, a.next);
    const qint64 wait = msBetween(now, slot);
    // A refused try leaves next unchanged, so it takes no slot.
    if (wait > std::max(lBaseMs, lMaxMs)) {
        // Enough tries of this address are waiting already.
        ++a.refused;
        return -1;
    }
    a.next = slot + milliseconds(spacingMs(a.failures, lBaseMs, lMaxMs));
    return wait;
}

void TLoginGuard::Failed(const QString &lAddress, int lBaseMs, int lMaxMs)
{
    std::lock_guard<std::mutex> g(fMutex);
    const Clock::time_point now = Clock::now();
    TAddress &a = fAddresses[lAddress];
    expire(lAddress, a, now, lMaxMs);
    if (a.failures == 0) {
        if (fLog)
            fLog(QStringLiteral("Serwer: Nieudane logowanie z adresu ") + lAddress);
        a.logged = now;
    } else {
        ++a.unlogged;
    }
    ++a.failures;
    a.last = now;
    // The max keeps a slot that Admit has already reserved from being moved earlier.
    a.next = std::max(a.next, now + milliseconds(spacingMs(a.failures, lBaseMs, lMaxMs)));
    if ((a.unlogged > 0 || a.refused > 0) && now - a.logged >= kLogEvery) {
        if (fLog)
            fLog(QStringLiteral("Serwer: Nieudane logowania z adresu %1 trwają: prób %2, odrzuconych bez sprawdzenia %3")
                     .arg(lAddress)
                     .arg(a.failures)
                     .arg(a.refused));
        a.unlogged = 0;
        a.logged = now;
    }
    forgetQuietest();
}

void TLoginGuard::Succeeded(const QString &lAddress)
{
    std::lock_guard<std::mutex> g(fMutex);
    auto it = fAddresses.find(lAddress);
    if (it == fAddresses.end())
        return;
    endBurst(lAddress, *it);
    fAddresses.erase(it);
}

int TLoginGuard::Failures(const QString &lAddress) const
{
    std::lock_guard<std::mutex> g(fMutex);
    auto it = fAddresses.constFind(lAddress);
    // No expire runs here, so a burst past its quiet window still counts until the next Admit or
    // Failed.
    return it == fAddresses.constEnd() ? 0 : it->failures;
}

} // namespace vkp
