// The buffered path of the facade: while BuffersReceipts is on and a queue
// database is attached, receipts are written into the queue instead of the
// device and handed to the queue printer when complete.
//
// The queue store is not part of this build yet, so no operation is buffered:
// every receipt operation takes the direct path to the device.
#include "printer/kelprinter.h"

namespace vkp {

bool TKelPrinter::bufferingOn() const { return false; }

bool TKelPrinter::BufferedStart(const QString &, bool &) { return false; }
bool TKelPrinter::BufferedStartInvoice(const QString &, const QString &, const QString &, const QString &,
                                       const QString &, const QString &, const QString &, bool &)
{
    return false;
}
bool TKelPrinter::BufferedLine(const QString &, double, double, double, const QString &, const QString &,
                               const QString &, int, const QString &, int, Currency, bool &)
{
    return false;
}
bool TKelPrinter::BufferedComments(const QString &, bool &) { return false; }
bool TKelPrinter::BufferedEnd(double, double, double, double, const QString &, bool, const QString &,
                              const QString &, int, Currency, bool &)
{
    return false;
}
bool TKelPrinter::BufferedLineAfter(int, const QString &, bool &) { return false; }
bool TKelPrinter::BufferedEndLines(bool &) { return false; }
bool TKelPrinter::BufferedCancel(bool &) { return false; }
void TKelPrinter::WriteDailyReportRecord() {}

} // namespace vkp
