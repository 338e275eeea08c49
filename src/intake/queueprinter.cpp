/*
 * Prints the documents queued in vkp_receipts on one printer and reports their outcomes as XML.
 * QueeTest is the entry point: it collects this printer's pending ids and hands each to
 * PrintReceiptsFromQuee. That method takes the printer service's device lock, checks the offline,
 * busy and connected states, sets LockPrintingFromQuee and calls PrintLocked, which validates the
 * document, commits state 4 and drives the device through start, items, close and trailing lines.
 * OutcomesToReport and StatusReport then build the report, and ConfirmReported sets preturned=1
 * once a sender accepts it. AttachQueuePrinter gives every printer service its own TQueuePrinter.
 */
#include "intake/queueprinter.h"

#include "foundation/database/keldatabase.h"
#include "foundation/database/keltable.h"
#include "foundation/utils/codepage.h"
#include "foundation/utils/kelfmutils.h"
#include "intake/queuestore.h"

#include <QDateTime>

#include <chrono>
#include <memory>
#include <thread>

namespace vkp {

namespace {

// Column type names, passed with each value to the TKelInsertUpdateRow writes below.
const QString kInt = QStringLiteral("int");
const QString kVarchar = QStringLiteral("varchar");
const QString kDateTime = QStringLiteral("datetime");

// Local time to the second, written to pprintdate when a document prints.
QString nowText() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")); }

// A column the row lacks reads as empty text rather than raising an error.
QString field(const TKelTable &t, const char *lName) { return t.FieldByNameIfExists(QLatin1String(lName), QString()); }

// Trims the text, then parses it; empty, missing or non-numeric text reads as 0. For example " 4 "
// gives 4 and "x" gives 0.
int intField(const TKelTable &t, const char *lName)
{
    bool ok = false;
    const int v = field(t, lName).trimmed().toInt(&ok);
    return ok ? v : 0;
}

// CorrectS2D parses to lDecimals places; this file uses 4 for quantities and 2 for money.
double amount(const TKelTable &t, const char *lName, int lDecimals) { return CorrectS2D(field(t, lName), lDecimals); }

// Two-decimal text, used only in log lines and messages.
QString d2(double v) { return CorrectD2S(v, 2); }

// Runs lCleanup when it goes out of scope, however the scope is left.
template <typename F>
class Finally {
public:
    // Holds the callable by value. Copying is deleted, so the cleanup runs exactly once, from this
    // one object.
    explicit Finally(F f) : fF(std::move(f)) {}
    // Runs during stack unwinding as well, so an early return or an exception still restores the
    // state that PrintReceiptsFromQuee and QueeTest set.
    ~Finally() { fF(); }
    Finally(const Finally &) = delete;
    Finally &operator=(const Finally &) = delete;

private:
    F fF;
};

} // namespace

// Keeps references to the printer service and its home service, so this object must not outlive
// lPrinter.
TQueuePrinter::TQueuePrinter(TPrinterService &lPrinter) : fDev(lPrinter), fHome(lPrinter.Home()) {}

void TQueuePrinter::Pause() const
{
    // Sleeps on the calling thread while it still holds the device lock. A zero or negative fPause
    // means no wait; attachTo copies the value from the main printer.
    if (fPause > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(fPause));
}

// Writes only pstatus. Returns false when Execute reports a negative result, which stops
// PrintLocked before the device is touched. An exception goes on to PrintLocked's handler while
// failCode is still 0.
bool TQueuePrinter::SetStatus(qint64 lID, int lStatus)
{
    TKelInsertUpdateRow w(fDev.KelDB(), queue::kReceiptsTable);
    w.AddL(QStringLiteral("pstatus"), kInt, lStatus);
    return w.Execute(lID) >= 0;
}

// The document failed with lCode: its state and the facade's error text go
// into the row, the device's open document is cancelled, and the facade keeps
// the error text it had before the cancel.
void TQueuePrinter::MarkFailed(qint64 lID, int lCode)
{
    TKelPrinter &p = fDev.fPrinter;
    // Read before TransactionCancel, which may replace the facade's last error.
    const QString error = p.LastErrorStr();
    // The facade's own form of the text ("#E" + code + "#" + message) so that
    // its error code survives the cancel too.
    const QString raw = (!error.isEmpty() && p.LastErrorCode() != 250) ? QStringLiteral("#E") + error : error;
    // A database failure here is only logged, so the device's open document is cancelled whatever
    // happens to the row.
    try {
        TKelInsertUpdateRow w(fDev.KelDB(), queue::kReceiptsTable);
        w.AddL(QStringLiteral("pstatus"), kInt, lCode);
        w.AddS(QStringLiteral("pinfo"), kVarchar, error);
        if (w.Execute(lID) < 0)
            fDev.Logs(QStringLiteral("  LOW-SEND-STATUS: FAIL! Nie udało się zapisać stanu %1 dokumentu %2.")
                           .arg(lCode)
                           .arg(lID));
    } catch (const std::exception &e) {
        fDev.Logs(QStringLiteral("  LOW-SEND-STATUS: FAIL! ") + QString::fromUtf8(e.what()));
    }
    // The cancel comes after the row is written. The next line then puts back the saved text over
    // whatever the cancel left.
    p.TransactionCancel();
    p.setLastErrorStr(raw);
}

// Walks from the cursor's current position to Eof, counting items from 1, and returns a message
// for the first bad item, stopping there. On success the cursor is left at Eof, which is why
// PrintLocked calls MoveFirst afterwards. For example, a third item with price 0 gives a message
// naming item 3.
QString TQueuePrinter::UnprintableItem(TKelTable &lItems)
{
    int n = 0;
    for (; !lItems.Eof(); lItems.Next()) {
        ++n;
        const QString name = field(lItems, "pname").trimmed();
        const QString rate = field(lItems, "prate").trimmed();
        const double quantity = amount(lItems, "pquantity", 4);
        const double price = amount(lItems, "pprice", 2);
        const double value = amount(lItems, "ptotal", 2);
        QString readRate;
        // Rejects an empty name, a rate that ReadVatText cannot read, and any quantity, price or
        // value that is zero or negative.
        if (name.isEmpty() || !ReadVatText(rate, readRate) || quantity <= 0 || price <= 0 || value <= 0) {
            fDev.Logs(QStringLiteral("  LOW-ITEM-CANCEL (") + name + QLatin1Char(':') + rate + QLatin1Char(':') +
                       d2(price) + QLatin1Char(':') + d2(quantity) + QLatin1Char(':') + d2(value) + QLatin1Char(')'));
            return QStringLiteral("Pozycja %1 (%2) nie może zostać wydrukowana: nazwa, stawka VAT \"%3\", ilość %4, "
                                  "cena %5, wartość %6; dokumentu nie wydrukowano.")
                .arg(n)
                .arg(name, rate, CorrectD2S(quantity, 4), d2(price), d2(value));
        }
    }
    return QString();
}

// Used only before state 4, while the device has heard nothing, so there is nothing to cancel. The
// Execute result is ignored. The reason becomes the facade's last error, so the caller sees it.
void TQueuePrinter::FailUnstarted(qint64 lID, int lCode, const QString &lReason)
{
    fDev.Logs(QStringLiteral("  LOW-SEND-STATUS: FAIL! ") + lReason);
    try {
        TKelInsertUpdateRow w(fDev.KelDB(), queue::kReceiptsTable);
        w.AddL(QStringLiteral("pstatus"), kInt, lCode);
        w.AddS(QStringLiteral("pinfo"), kVarchar, lReason);
        w.Execute(lID);
    } catch (const std::exception &e) {
        fDev.Logs(QStringLiteral("  LOW-SEND-STATUS: FAIL! ") + ExceptionText(e));
    }
    fDev.fPrinter.setLastErrorStr(lReason);
}

// Writes only pinfo. pstatus stays at state 4, which PrintLocked committed earlier, so the row
// keeps saying its outcome is unknown.
void TQueuePrinter::KeepOutcomeUnknown(qint64 lID)
{
    TKelPrinter &p = fDev.fPrinter;
    const QString error = p.LastErrorStr();
    fDev.Logs(QStringLiteral("  LOW-SEND-STATUS: Dokument %1: ").arg(lID) + error);
    try {
        TKelInsertUpdateRow w(fDev.KelDB(), queue::kReceiptsTable);
        w.AddS(QStringLiteral("pinfo"), kVarchar, error);
        w.Execute(lID);
    } catch (const std::exception &e) {
        fDev.Logs(QStringLiteral("  LOW-SEND-STATUS: FAIL! ") + ExceptionText(e));
    }
    // The "#E" prefix puts the text back into the facade's own error form.
    p.setLastErrorStr(QStringLiteral("#E") + error);
}

// Runs when a queue printer is attached. It logs the ids of this printer's documents still in
// state 4. Errors are logged only, never thrown.
void TQueuePrinter::LogDocumentsInHand()
{
    TKelDatabase *db = fDev.KelDB();
    if (!db)
        return;
    try {
        // The single bound value fills PrinterCondition's parameter with this printer's id.
        std::unique_ptr<TKelTable> t(db->GetTable(
            QStringLiteral("SELECT id FROM vkp_receipts WHERE pstatus=%1 AND ").arg(int(queue::StatusPrinting)) +
                queue::PrinterCondition() + QStringLiteral(" ORDER BY id"),
            0, 0, {TKelBoundValue(QVariant(fDev.Id()))}));
        QStringList ids;
        for (; !t->Eof(); t->Next())
            ids << QString::number(t->FieldAsInteger(0));
        if (!ids.isEmpty())
            fDev.Logs(QStringLiteral("Kolejka: dokumenty, których wydruk nie został potwierdzony (stan 4; sprawdź "
                                      "ostatnie wydruki drukarki i rozlicz je w rejestrze): ") +
                       ids.join(QStringLiteral(", ")));
    } catch (const std::exception &e) {
        fDev.Logs(QStringLiteral("Kolejka: ") + ExceptionText(e));
    }
}

bool TQueuePrinter::PrintReceiptsFromQuee(const QString &ID, bool lNoTest)
{
    TKelPrinter &p = fDev.fPrinter;
    // An offline printer's documents wait untouched for its reconnect; the
    // device lock is not waited for (the reconnect may hold it).
    if (fDev.Offline) {
        // try_to_lock: the offline text is set only if no other thread holds the device. Either
        // way the call returns false without waiting.
        std::unique_lock<TPrinterService::TDeviceLock> device(fDev.DeviceLock(), std::try_to_lock);
        if (device.owns_lock())
            p.setLastErrorStr(kOfflineText);
        return false;
    }
    // Held through the whole of PrintLocked. OutcomesToReport, ConfirmReported and QueeTest's id
    // read take the same lock, so they wait for the print to finish.
    std::lock_guard<TPrinterService::TDeviceLock> device(fDev.DeviceLock());
    if (!fDev.KelDB()) {
        p.setLastErrorStr(QStringLiteral("Brak bazy danych kolejki dokumentów."));
        return false;
    }
    // 1-2: never over a print in progress or an open document; connect on
    // demand. A document the server itself left open on the device, with no
    // source owning it any more, is cancelled rather than blocking the queue.
    if (!fDev.LockPrintingFromQuee && fDev.DocumentOwner == 0 && p.Connected())
        p.CancelStaleDeviceDocument();
    // Checked after the stale-document cancel, so a document still open on the device means the
    // printer is busy.
    if (fDev.LockPrintingFromQuee || p.InTransaction()) {
        p.setLastErrorStr(QStringLiteral("Drukarka jest zajęta innym dokumentem."));
        return false;
    }
    if (!p.Connected()) {
        // Connects on demand. If the connection fails, the device's own error text is kept when
        // there is one.
        fDev.ConnectToPrinter();
        if (!p.Connected()) {
            if (p.LastErrorStr().isEmpty())
                p.setLastErrorStr(QStringLiteral("Drukarka nie jest podłączona."));
            return false;
        }
    }
    // 3: the operations below go to the device; the switch and the lock are
    // restored however the print ends.
    fDev.RestartCountdown();
    // Set under the device lock. The Finally below clears it however PrintLocked ends.
    fDev.LockPrintingFromQuee = true;
    const bool buffers = p.BuffersReceipts();
    // Receipt buffering is switched off for this print. The earlier setting is saved in buffers
    // and put back afterwards.
    p.setBuffersReceipts(false);
    // Captures by reference. It runs after PrintLocked returns or throws, restoring buffering,
    // clearing the lock and then calling NoteDeviceSilence, in that order.
    Finally restore([&] {
        p.setBuffersReceipts(buffers);
        fDev.LockPrintingFromQuee = false;
        fDev.NoteDeviceSilence();
    });
    return PrintLocked(ID, lNoTest);
}

// Expects the device lock held, LockPrintingFromQuee set and the printer connected, as
// PrintReceiptsFromQuee arranges.
bool TQueuePrinter::PrintLocked(const QString &ID, bool lNoTest)
{
    TKelPrinter &p = fDev.fPrinter;
    TKelDatabase *db = fDev.KelDB();
    fDev.Logs(QStringLiteral("  LOW-SEND-START:") + ID + QLatin1Char(':') + fHome.ApplicationName() +
               QStringLiteral(" v") + THomeService::VersionFull());

    bool idOk = false;
    // A non-numeric id, or an id of 0 or below (for example "abc" or "0"), runs no query and is
    // reported as not found.
    const qint64 id = ID.trimmed().toLongLong(&idOk);
    // What a failure in the middle leaves: before state 4 nothing, after it the
    // state of the step (10 start and items read, 11 items, 12 close), and once
    // the device closed the document nothing more (it stays in state 4 for the
    // operator rather than be reported as failed).
    int failCode = 0;
    try {
        std::unique_ptr<TKelTable> doc;
        if (idOk && id > 0)
            doc.reset(db->GetTable(QStringLiteral("SELECT * FROM vkp_receipts WHERE id=?"), 0, 0,
                                   {TKelBoundValue(QVariant(id))}));
        if (!doc || doc->Eof()) {
            fDev.Logs(QStringLiteral("  LOW-SEND-STATUS: FAIL! NOT FOUND"));
            p.setLastErrorStr(QStringLiteral("Nie znaleziono dokumentu ") + ID + QStringLiteral(" w kolejce."));
            return false;
        }
        // A document is printed only by the printer it was given to.
        const QString owner = doc->GetFieldValueS(QStringLiteral("pprinter"));
        // An empty pprinter lets any printer print the document. Otherwise the ids are compared
        // case-insensitively.
        if (!owner.isEmpty() && owner.compare(fDev.Id(), Qt::CaseInsensitive) != 0) {
            fDev.Logs(QStringLiteral("  LOW-SEND-STATUS: FAIL! PRINTER ") + owner);
            p.setLastErrorStr(QStringLiteral("Dokument ") + ID + QStringLiteral(" należy do drukarki ") + owner +
                              QLatin1Char('.'));
            return false;
        }
        // 5: the duplicate test.
        const int status = intField(*doc, "pstatus");
        fDev.Logs(QStringLiteral("  LOW-SEND-STATUS:") + QString::number(status));
        // lNoTest skips this check; QueeTest always passes false.
        if (!lNoTest && (status == queue::StatusPrinted || status == queue::StatusPrinting)) {
            fDev.Logs(QStringLiteral("  LOW-SEND-STATUS: FAIL! DUPLICATED"));
            p.setLastErrorStr(QStringLiteral("Dokument ") + ID + QStringLiteral(" został już wydrukowany."));
            return false;
        }
        // Every item is one the device can print, or the document is not
        // started at all: a receipt never prints short of an item.
        std::unique_ptr<TKelTable> items(db->GetTable(
            QStringLiteral("SELECT * FROM vkp_receipts_pr WHERE idr=? ORDER BY id"), 0, 0, {TKelBoundValue(QVariant(id))}));
        // No items gives StatusStartError and a bad item gives StatusItemError. Both are written
        // before state 4, so the device is never contacted.
        const QString problem = items->Eof() ? QStringLiteral("Dokument nie zawiera pozycji.") : UnprintableItem(*items);
        if (!problem.isEmpty()) {
            FailUnstarted(id, items->Eof() ? queue::StatusStartError : queue::StatusItemError, problem);
            return false;
        }
        // Rewinds, because UnprintableItem left the cursor at Eof.
        items->MoveFirst();
        // 6: state 4 is committed before the device hears of the document; a
        // document that cannot be marked is not printed.
        if (!SetStatus(id, queue::StatusPrinting)) {
            p.setLastErrorStr(QStringLiteral("Nie udało się oznaczyć dokumentu ") + ID +
                              QStringLiteral(" jako drukowanego."));
            fDev.Logs(QStringLiteral("  LOW-SEND-STATUS: FAIL! ") + p.LastErrorStr());
            return false;
        }
        // From here on, an exception marks the row with failCode and cancels the device's
        // document.
        failCode = queue::StatusStartError;

        // 7: start.
        const int type = intField(*doc, "ptype");
        // A nonzero ptype starts an invoice with the buyer fields, while 0 starts a receipt with
        // the barcode. The comment further on is sent only when ptype is exactly 1.
        const bool started =
            type != 0 ? p.TransactionStartInvoice(field(*doc, "pnodoc"), field(*doc, "pnip"), field(*doc, "pbuyer"),
                                                  field(*doc, "ppaymentdate"), field(*doc, "ppaymentform"),
                                                  field(*doc, "pperson1"), field(*doc, "pperson2"))
                      : p.TransactionStart(field(*doc, "pbarcode"));
        if (!started) {
            MarkFailed(id, queue::StatusStartError);
            return false;
        }

        // 8-9: the items (each checked above).
        failCode = queue::StatusItemError;
        for (; !items->Eof(); items->Next()) {
            const QString name = field(*items, "pname").trimmed();
            const QString rate = field(*items, "prate").trimmed();
            const QString unit = field(*items, "punit").trimmed();
            const QString pkwiu = field(*items, "ppkwiu").trimmed();
            const QString discountName = field(*items, "prabatname").trimmed();
            const double quantity = amount(*items, "pquantity", 4);
            const double price = amount(*items, "pprice", 2);
            const double value = amount(*items, "ptotal", 2);
            const double discountValue = amount(*items, "prabatvalue", 2);
            const int discountKind = intField(*items, "prabat");
            const int discountPercent = intField(*items, "prabatproc");
            // Each item restarts the countdown. The two Pause calls add 2×fPause per item; for
            // example, 50 ms and 10 items add one second.
            fDev.RestartCountdown();
            if (!p.TransactionLine(name, quantity, price, value, rate, -1, unit, pkwiu, discountKind, discountName,
                                   discountPercent, Currency::fromDouble(discountValue))) {
                MarkFailed(id, queue::StatusItemError);
                return false;
            }
            Pause();
            Pause();
        }

        // 10: the invoice comment.
        const QString comment = field(*doc, "pcomm");
        if (!comment.isEmpty() && type == 1)
            p.InvoiceComments(comment);

        // 11-12: trailing lines, printed only by devices that can.
        fDev.RestartCountdown();
        std::unique_ptr<TKelTable> lines(db->GetTable(
            QStringLiteral("SELECT * FROM vkp_lines_pr WHERE idr=? ORDER BY id"), 0, 0, {TKelBoundValue(QVariant(id))}));
        // Built once, on the first print. The device's protocol is lowercased before it is looked
        // up.
        static const QStringList kLineProtocols = {QStringLiteral("posnet"), QStringLiteral("thermal"),
                                                   QStringLiteral("novitus"), QStringLiteral("elzab")};
        // True when there are no trailing lines, when the protocol is not in the list, when the
        // linesafter option is missing, or in payments variant 1. In that case TransactionEnd
        // closes everything and step 16 is skipped.
        const bool closeAtOnce = lines->Eof() || !kLineProtocols.contains(p.Protocol().toLower()) ||
                                 !p.CheckOptions(QStringLiteral("linesafter")) || fPaymentsVariant == 1;

        // 13-14: payments.
        const double total = amount(*doc, "ptotal", 2);
        double cash = amount(*doc, "pcash", 2);
        const double card = amount(*doc, "pvisa", 2);
        double other = amount(*doc, "pother", 2);
        const QString otherName = field(*doc, "pothers");
        const QString discountName = field(*doc, "prabatname").trimmed();
        const double discountValue = amount(*doc, "prabatvalue", 2);
        const int discountPercent = intField(*doc, "prabatproc");
        // Variant 1 folds other into cash. For example, cash 10.00 and other 5.50 become cash
        // 15.50 and other 0.
        if (fPaymentsVariant == 1) {
            fDev.Logs(QStringLiteral("  LOW-SEND-VARIANT:1"));
            if (other > 0) {
                cash = CorrectD2D(cash + other, 2);
                other = 0;
            }
        }
        if (fHome.DeveloperMode())
            fDev.Logs(QStringLiteral("  LOW-SEND-TRANSACTIONEND:") + QString::number(id) + QLatin1Char(':') +
                       d2(total) + QLatin1Char(':') + d2(cash) + QLatin1Char(':') + d2(card) + QLatin1Char(':') +
                       d2(other) + QLatin1Char(':') + otherName);

        // 15: close. The register code goes to the device as 8-bit text.
        failCode = queue::StatusEndError;
        // The round trip through Cp1250 leaves only what that code page can hold, as the
        // conversion maps it.
        const QString code = fromCp1250(toCp1250(field(*doc, "pscode")));
        if (!p.TransactionEnd(total, cash, card, other, otherName, closeAtOnce, code, discountName, discountPercent,
                              Currency::fromDouble(discountValue))) {
            // The device could not tell whether the document closed: it stays
            // in state 4 with the reason, for the operator to check against the
            // last printout; nothing is cancelled and nothing is retried.
            if (p.LastErrorCode() == kOutcomeUnknownCode) {
                // pstatus stays at 4 and only pinfo changes, so no cancel is sent and no
                // StatusEndError is written.
                KeepOutcomeUnknown(id);
                return false;
            }
            MarkFailed(id, queue::StatusEndError);
            return false;
        }
        // The device has closed the document. From here an exception only sets the last error, and
        // the row keeps state 4.
        failCode = 0;

        // 16: trailing lines.
        if (!closeAtOnce) {
            for (; !lines->Eof(); lines->Next()) {
                bool ok = false;
                // An lid that cannot be parsed is sent as 0.
                int lid = field(*lines, "lid").trimmed().toInt(&ok);
                if (!ok)
                    lid = 0;
                p.LineAfterTransaction(lid, field(*lines, "lstr"));
            }
            p.EndLinesAfterTransaction();
        }

        // 17-18: the device's numbers and the outcome.
        Pause();
        const qint64 number = p.LastDocNumber(false);
        Pause();
        const QString idn = p.LastDocIdn();
        fDev.RestartCountdown();
        // pridn and pinfo both receive the device's idn. A failed write is logged, yet the call
        // still returns true, because the document did print.
        TKelInsertUpdateRow w(db, queue::kReceiptsTable);
        w.AddL(QStringLiteral("pstatus"), kInt, queue::StatusPrinted);
        w.AddL(QStringLiteral("prnodoc"), kInt, number);
        w.AddS(QStringLiteral("pridn"), kVarchar, idn);
        w.AddS(QStringLiteral("pinfo"), kVarchar, idn);
        w.AddS(QStringLiteral("pprintdate"), kDateTime, nowText());
        if (w.Execute(id) < 0)
            fDev.Logs(QStringLiteral("  LOW-SEND-STATUS: FAIL! Dokument %1 wydrukowano, ale nie udało się zapisać "
                                      "wyniku; pozostaje w stanie 4.")
                           .arg(id));

        // 19.
        if (intField(*doc, "pdrawer") == 1)
            p.OpenDrawer();
        // Reached only after a successful close. The drawer opens only when pdrawer is exactly 1.
        fDev.Logs(QStringLiteral("LOW-END"));
        return true;
    } catch (const std::exception &e) {
        // A database failure while reading or writing the document.
        const QString text = ExceptionText(e);
        fDev.Logs(QStringLiteral("  LOW-SEND-STATUS: FAIL! ") + text);
        p.setLastErrorStr(text);
        // failCode is nonzero only between state 4 and the close, so earlier failures leave the
        // row untouched.
        if (failCode != 0)
            MarkFailed(id, failCode);
        return false;
    }
}

// With ID 0 it returns every unreported row of this printer. With any other ID it returns that one
// row, whatever its printer or reported flag.
QList<TQueueOutcome> TQueuePrinter::OutcomesToReport(int ID)
{
    QList<TQueueOutcome> out;
    TKelDatabase *db = fDev.KelDB();
    if (!db)
        return out;
    // The queue is read under the device lock, as it is written (a TCP command
    // may be buffering a document on another thread).
    std::lock_guard<TPrinterService::TDeviceLock> device(fDev.DeviceLock());
    std::unique_ptr<TKelTable> t(
        ID == 0 ? db->GetTable(QStringLiteral("SELECT * FROM vkp_receipts WHERE ") + queue::UnreportedCondition() +
                                   QStringLiteral(" AND ") + queue::PrinterCondition() + QStringLiteral(" ORDER BY id"),
                               0, 0, {TKelBoundValue(QVariant(fDev.Id()))})
                : db->GetTable(QStringLiteral("SELECT * FROM vkp_receipts WHERE id=?"), 0, 0,
                               {TKelBoundValue(QVariant(static_cast<qint64>(ID)))}));
    for (; !t->Eof(); t->Next()) {
        TQueueOutcome o;
        // An id that cannot be parsed becomes 0.
        o.id = field(*t, "id").toLongLong();
        o.pstatus = intField(*t, "pstatus");
        o.plocid = field(*t, "plocid");
        o.pridn = field(*t, "pridn");
        o.pprintdate = field(*t, "pprintdate");
        o.pinfo = field(*t, "pinfo");
        out << o;
    }
    return out;
}

// Escapes &, <, > and " and passes apostrophes through unchanged; StatusReport's attributes are
// double-quoted. CR, LF and tab become numeric references, and other characters below 0x20 are
// dropped. For example "a<b\n" gives "a&lt;b&#10;".
QString TQueuePrinter::EscapeXML(const QString &S)
{
    QString r;
    r.reserve(S.size());
    for (const QChar c : S) {
        switch (c.unicode()) {
        case '&': r += QLatin1String("&amp;"); break;
        case '<': r += QLatin1String("&lt;"); break;
        case '>': r += QLatin1String("&gt;"); break;
        case '"': r += QLatin1String("&quot;"); break;
        default:
            // Line breaks and tabs would be read back as blanks; other control
            // characters are not allowed in XML 1.0 at all.
            if (c.unicode() < 0x20) {
                if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QLatin1Char('\t'))
                    r += QStringLiteral("&#%1;").arg(c.unicode());
            } else {
                r += c;
            }
        }
    }
    return r;
}

QString TQueuePrinter::StatusReport(const QList<TQueueOutcome> &lOutcomes)
{
    const QString crlf = QStringLiteral("\r\n");
    // The XML declaration and every line end in CRLF.
    QString r = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>") + crlf + QStringLiteral("<root>") + crlf;
    // Each outcome becomes one self-closing receipt element. TQueueOutcome decides its status
    // number and whether errorstr is added.
    for (const TQueueOutcome &o : lOutcomes) {
        r += QStringLiteral("  <receipt status=\"") + QString::number(o.ReportStatus()) + QStringLiteral("\" id=\"") +
             EscapeXML(o.plocid) + QStringLiteral("\" idreceipt=\"") + EscapeXML(o.pridn) +
             QStringLiteral("\" date=\"") + EscapeXML(o.pprintdate) + QStringLiteral("\" ");
        if (o.Failed())
            r += QStringLiteral("errorstr=\"") + EscapeXML(o.pinfo) + QStringLiteral("\" ");
        r += QStringLiteral(" />") + crlf;
    }
    r += QStringLiteral("</root>") + crlf;
    return r;
}

// Returns -1 when the printer is offline or cannot connect. Returns 0 when the server's queue lock
// is set, another run holds QueueRunning, or there is no database. Otherwise it returns the number
// printed in this run.
int TQueuePrinter::QueeTest(int ID, const QString &inLP)
{
    // 1: no device, no run and no report; an offline printer's documents wait.
    if (fDev.Offline || !fDev.ConnectToPrinter())
        return -1;
    // 2: one run at a time for this printer, none while the server's queue lock is set.
    if (fHome.LockAllQuee || fDev.QueueRunning.exchange(true))
        return 0;
    // Installed only after exchange has set the flag for this call, so a call turned away never
    // clears another run's flag.
    Finally unlock([&] { fDev.QueueRunning = false; });
    TKelDatabase *db = fDev.KelDB();
    if (!db)
        return 0;

    int printed = 0;
    try {
        // 3: print.
        QList<qint64> ids;
        // The ids are read once, before printing starts, so documents queued during the run wait
        // for the next run.
        if (ID == 0) {
            // ConnectToPrinter has let the device lock go; the queue is read under it.
            std::lock_guard<TPrinterService::TDeviceLock> device(fDev.DeviceLock());
            // The lock ends with this block. Each PrintReceiptsFromQuee call then takes it again,
            // once per document.
            std::unique_ptr<TKelTable> t(db->GetTable(QStringLiteral("SELECT id FROM vkp_receipts WHERE ") +
                                                          queue::PendingCondition() + QStringLiteral(" AND ") +
                                                          queue::PrinterCondition() + QStringLiteral(" ORDER BY id"),
                                                      0, 0, {TKelBoundValue(QVariant(fDev.Id()))}));
            for (; !t->Eof(); t->Next())
                ids << t->FieldAsInteger(0);
        } else {
            ids << ID;
        }
        for (const qint64 id : ids) {
            // A close request stops the run between documents, never in the middle of one.
            if (fHome.CloseRequested())
                break;
            // A failed document only goes uncounted. Its reason stays in its row, or in the
            // facade's last error when it is refused before any write.
            if (PrintReceiptsFromQuee(QString::number(id), false))
                ++printed;
        }

        // 4: report.
        const QList<TQueueOutcome> outcomes = OutcomesToReport(ID);
        // With nothing to report, no report is built and nothing is sent.
        if (outcomes.isEmpty())
            return printed;
        const QString report = StatusReport(outcomes);
        // The per-document callback runs only for a single-ID call, with inLP passed through
        // unchanged.
        if (ID > 0 && fOnReceiptStatus) {
            for (const TQueueOutcome &o : outcomes)
                fOnReceiptStatus(inLP, o.plocid, o.ReportStatus(), o.pinfo);
        }
        // 5: send; an accepted report confirms the final outcomes it carried.
        QList<qint64> reported;
        for (const TQueueOutcome &o : outcomes)
            reported << o.id;
        // The asynchronous path confirms from its callback, which captures this and the id list.
        // This object must therefore still exist when that callback runs. The synchronous path
        // confirms only when SendReport returns true.
        if (SendReportAsync)
            SendReportAsync(report, [this, reported] { ConfirmReported(reported); });
        else if (SendReport && SendReport(report))
            ConfirmReported(reported);
    } catch (const std::exception &e) {
        // The message of an Exception is used when the error is one; otherwise the what() text is
        // used.
        const auto *ke = dynamic_cast<const Exception *>(&e);
        fDev.Logs(QStringLiteral("  LOW-QUEUE: FAIL! ") + (ke ? ke->message() : QString::fromUtf8(e.what())));
    }
    return printed;
}

// Sets preturned=1 only on listed rows that still match UnreportedCondition. Errors are logged and
// never thrown.
void TQueuePrinter::ConfirmReported(const QList<qint64> &lIds)
{
    TKelDatabase *db = fDev.KelDB();
    if (!db || lIds.isEmpty())
        return;
    QStringList ids;
    for (const qint64 id : lIds)
        ids << QString::number(id);
    try {
        std::lock_guard<TPrinterService::TDeviceLock> device(fDev.DeviceLock());
        // The ids are numbers formatted by this code, joined with commas inside IN (...).
        db->ExecSQL(QStringLiteral("UPDATE vkp_receipts SET preturned=1 WHERE id IN (") + ids.join(QLatin1Char(',')) +
                    QStringLiteral(") AND ") + queue::UnreportedCondition());
    } catch (const std::exception &e) {
        const auto *ke = dynamic_cast<const Exception *>(&e);
        fDev.Logs(QStringLiteral("  LOW-QUEUE: FAIL! ") + (ke ? ke->message() : QString::fromUtf8(e.what())));
    }
}

namespace {

// Copies the pause and the payments variant from lLike when one is given. The printer service
// takes ownership of the new object, and the documents still in state 4 are then logged.
TQueuePrinter *attachTo(TPrinterService &lPrinter, const TQueuePrinter *lLike)
{
    auto printer = std::make_unique<TQueuePrinter>(lPrinter);
    TQueuePrinter *result = printer.get();
    if (lLike) {
        result->fPaymentsVariant = lLike->fPaymentsVariant;
        result->fPause = lLike->fPause;
    }
    lPrinter.setQueuePrinter(std::move(printer));
    result->LogDocumentsInHand();
    return result;
}

} // namespace

TQueuePrinter *AttachQueuePrinter(THomeService &lHome)
{
    TQueuePrinter *main = nullptr;
    // main is set only after its own attach, so printers listed before the main one keep the
    // default pause and variant.
    for (TPrinterService *p : lHome.Printers()) {
        TQueuePrinter *q = attachTo(*p, main);
        if (p->IsMain())
            main = q;
    }
    // A printer that joins later takes the main one's pacing and variant.
    lHome.OnPrinterAdded = [&lHome](TPrinterService &p) { attachTo(p, QueuePrinterOf(lHome)); };
    return main;
}

TQueuePrinter *QueuePrinterOf(TPrinterService &lPrinter)
{
    // Null when the printer's queue printer is missing or is not a TQueuePrinter.
    return dynamic_cast<TQueuePrinter *>(lPrinter.QueuePrinter());
}

TQueuePrinter *QueuePrinterOf(THomeService &lHome) { return QueuePrinterOf(lHome.Main()); }

} // namespace vkp
