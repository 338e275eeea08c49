/*
 * Answers a device's questions from the option list it was built with and reports itself connected
 * on every port. It records cash operations and the monthly report as "name:count" strings under
 * gate, so a test thread can read them while the driver runs elsewhere. The day report always
 * throws. The cash report blocks while hold is true, until release() clears it and wakes the
 * waiter, which lets a test catch a request in flight. optionAsks and reportCash are atomic, so
 * they can be read without the lock.
 */
#pragma once
// A device for the window tests: the options it claims, and a record of the
// cash operations and reports it is asked for.
#include "foundation/utils/exception.h"
#include "printer/kelprinterdriver.h"

#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace vkp::test {

// A device with a chosen set of options that records what it is asked to do.
class FakeDevice : public TKelPrinterDriver {
public:
    explicit FakeDevice(QStringList lOptions) : options(std::move(lOptions)) {}
    QString ProtocolName() const override { return QStringLiteral("Simulate"); }
    bool Connect(const QString &, bool) override { return true; }
    void Disconnect() override {}
    bool Connected() override { return true; }
    QString COM() const override { return QString(); }
    QString Version() const override { return QStringLiteral("Fake 1.0"); }
    // Counts every query, including those for options not in the list, so a test can tell whether
    // a dialog asked at all.
    bool CheckOptions(const QString &o) override
    {
        ++optionAsks;
        return options.contains(o);
    }
    std::atomic<int> optionAsks{0};

    bool CashIn(Currency k) override { return record(QStringLiteral("CashIn"), k); }
    bool CashOut(Currency k) override { return record(QStringLiteral("CashOut"), k); }
    bool CashBack(Currency k) override { return record(QStringLiteral("CashBack"), k); }
    bool ReportMonthly(double D) override
    {
        monthly = D;
        return record(QStringLiteral("ReportMonthly"), {});
    }
    // Always throws, so tests reach the error path of the day report; nothing is recorded.
    bool ReportDay() override { throw Exception(QStringLiteral("Brak papieru")); }
    // The counter rises before the wait, so a test sees reportCash change while the call is still
    // held; it returns only once hold is false.
    bool ReportCash() override
    {
        ++reportCash;
        std::unique_lock<std::mutex> g(gate);
        opened.wait(g, [this] { return !hold; });
        return true;
    }
    // hold is cleared under gate before the wake-up, so the waiting predicate cannot miss the
    // change between its check and its sleep.
    void release()
    {
        {
            std::lock_guard<std::mutex> g(gate);
            hold = false;
        }
        opened.notify_all();
    }

    // Appends, for example, "CashIn:250" for a Currency whose count is 250; ReportMonthly passes a
    // value-initialized Currency.
    bool record(const QString &op, Currency k)
    {
        std::lock_guard<std::mutex> g(gate);
        calls << op + QLatin1Char(':') + QString::number(k.count);
        return true;
    }
    // Returns a copy taken under the lock, so the caller can inspect it while the driver keeps
    // recording.
    QStringList recorded()
    {
        std::lock_guard<std::mutex> g(gate);
        return calls;
    }

    QStringList options;
    QStringList calls;
    double monthly = 0;
    std::atomic<int> reportCash{0};
    std::mutex gate;
    std::condition_variable opened;
    // While true, ReportCash waits on opened; only release() sets it back to false here.
    bool hold = false;
};

inline const QStringList kAllOptions = {
    QStringLiteral("invoice"),    QStringLiteral("receipt"),           QStringLiteral("reportcash"),
    QStringLiteral("cashin"),     QStringLiteral("cashout"),           QStringLiteral("cashback"),
    QStringLiteral("drawer"),     QStringLiteral("reportday"),         QStringLiteral("reportdaynofiscal"),
    QStringLiteral("reportmonth"), QStringLiteral("getlastdocid"),     QStringLiteral("getdatetime"),
    QStringLiteral("programming")};

} // namespace vkp::test
