#include "intake/printertick.h"

#include "service/homeservice.h"

#include <QTimer>

#include <mutex>

namespace vkp {

TPrinterIntakeTick &TPrinterIntakeTick::Of(TPrinterService &lPrinter)
{
    static std::mutex creating;
    std::lock_guard<std::mutex> guard(creating);
    if (auto *t = lPrinter.findChild<TPrinterIntakeTick *>(QString(), Qt::FindDirectChildrenOnly))
        return *t;
    return *new TPrinterIntakeTick(lPrinter);
}

TPrinterIntakeTick::TPrinterIntakeTick(TPrinterService &lPrinter) : QObject(&lPrinter), fPrinter(lPrinter)
{
    fTimer = new QTimer(this);
    fTimer->setInterval(250);
    connect(fTimer, &QTimer::timeout, this, &TPrinterIntakeTick::Tick);
    // Started by the printer's event loop: a posted call moves with the object
    // to the printer's thread, so the timer starts there.
    QMetaObject::invokeMethod(this, &TPrinterIntakeTick::start, Qt::QueuedConnection);
}

void TPrinterIntakeTick::start()
{
    if (!fPrinter.Home().CloseRequested())
        fTimer->start();
}

void TPrinterIntakeTick::Add(std::function<void(int)> lWork) { fWork.append(std::move(lWork)); }

void TPrinterIntakeTick::Tick()
{
    THomeService &home = fPrinter.Home();
    if (home.CloseRequested()) {
        fTimer->stop();
        return;
    }
    // A queue lock of the whole server holds every intake; work that waits
    // for the device never overlaps itself.
    if (fInTick || home.LockAllQuee)
        return;
    fInTick = true;
    const int n = ++fCount;
    for (const auto &w : fWork) {
        // One intake's failure never stops the others (each logs its own errors).
        try {
            w(n);
        } catch (const std::exception &e) {
            fPrinter.Logs(QStringLiteral("Intake: Error msg=") + QString::fromUtf8(e.what()));
        } catch (...) {
            fPrinter.Logs(QStringLiteral("Intake: Error msg=Nieoczekiwany błąd"));
        }
    }
    fInTick = false;
}

} // namespace vkp
