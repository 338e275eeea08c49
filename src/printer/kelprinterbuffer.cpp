// The buffered path of the facade: while BuffersReceipts is on and a queue
// database is attached, a receipt or invoice is written into the queue tables
// instead of the device and handed to the queue printer once it is complete.
// Every function answers false when the operation is not buffered (the
// caller then takes the direct path to the device), true with lResult set
// when it handled the operation.
#include "printer/kelprinter.h"

#include "foundation/database/keldatabase.h"
#include "foundation/database/keltable.h"

#include <QDateTime>

namespace vkp {

namespace {

QString nowText() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")); }

const QString kInt = QStringLiteral("int");
const QString kVarchar = QStringLiteral("varchar");
const QString kDouble = QStringLiteral("double");
const QString kDateTime = QStringLiteral("datetime");

// Rows of a document that is still being entered need not reach the disk one
// by one: until its close (status 1) the document is never printed, and the
// close's synced commit carries every earlier row with it. A crash before the
// close leaves at most an unfinished document, which is never printed anyway.
class EnteringWrites {
public:
    explicit EnteringWrites(TKelDatabase *lDB) : fDB(lDB) { fDB->ExecSQL(QStringLiteral("PRAGMA synchronous=NORMAL")); }
    ~EnteringWrites()
    {
        try {
            fDB->ExecSQL(QStringLiteral("PRAGMA synchronous=FULL"));
        } catch (...) {
        }
    }
    EnteringWrites(const EnteringWrites &) = delete;
    EnteringWrites &operator=(const EnteringWrites &) = delete;

private:
    TKelDatabase *fDB;
};

} // namespace

bool TKelPrinter::bufferingOn() const { return fBuffers && fKelDB != nullptr; }

// Runs one buffered step; a database failure becomes the error text, a failed
// result line and False, as any failure of the facade does.
template <typename F>
static bool guarded(TKelPrinter &p, QString &lastError, const QString &lName, bool &lResult, F &&step)
{
    try {
        lResult = step();
    } catch (const std::exception &e) {
        lastError = ExceptionText(e);
        if (lastError.isEmpty())
            lastError = QStringLiteral("Nieznany błąd kolejki dokumentów.");
        lResult = false;
        p.LogOperation(lName, false);
    }
    return true;
}

// The id of a document row just inserted; a failed insert (a database that
// stayed locked) is a failure of the start, never an open document.
static qint64 insertedDocument(qint64 lId)
{
    if (lId <= 0)
        throw Exception(QStringLiteral("Nie udało się zapisać dokumentu w kolejce (baza danych zajęta lub niedostępna)."));
    return lId;
}

// The columns every new document starts with.
static void addDocumentHeader(TKelInsertUpdateRow &w, int lType, const QString &lPrinter)
{
    w.AddS(QStringLiteral("pprinter"), kVarchar, lPrinter);
    w.AddL(QStringLiteral("pstatus"), kInt, 0);
    w.AddL(QStringLiteral("preturned"), kInt, 0);
    w.AddL(QStringLiteral("ptype"), kInt, lType);
    w.AddS(QStringLiteral("pdate"), kDateTime, nowText());
}

bool TKelPrinter::BufferedStart(const QString &lBarCode, bool &lResult)
{
    if (!bufferingOn())
        return false;
    // A new start replaces a document still open (which stays as it was); a
    // start that cannot be stored leaves none open.
    fTransactionID = 0;
    guarded(*this, lLastErrorStr, QStringLiteral("TransactionStart"), lResult, [&] {
        EnteringWrites relaxed(fKelDB);
        TKelInsertUpdateRow w(fKelDB, QStringLiteral("vkp_receipts"));
        addDocumentHeader(w, 0, fQueuePrinterId);
        w.AddS(QStringLiteral("pbarcode"), kVarchar, lBarCode);
        fTransactionID = insertedDocument(w.Execute(0));
        LogOperation(QStringLiteral("TransactionStart(Buffer:%1)").arg(fTransactionID), true);
        return true;
    });
    raiseIfNeeded();
    return true;
}

bool TKelPrinter::BufferedStartInvoice(const QString &lNumerFaktury, const QString &lNIP, const QString &lNabywca,
                                       const QString &lTerminPlatnosci, const QString &lFormaPlatnosci,
                                       const QString &lOdbiorca, const QString &lNadawca, bool &lResult)
{
    if (!bufferingOn())
        return false;
    // A new start replaces a document still open (which stays as it was); a
    // start that cannot be stored leaves none open.
    fTransactionID = 0;
    guarded(*this, lLastErrorStr, QStringLiteral("TransactionStart"), lResult, [&] {
        EnteringWrites relaxed(fKelDB);
        TKelInsertUpdateRow w(fKelDB, QStringLiteral("vkp_receipts"));
        addDocumentHeader(w, 1, fQueuePrinterId);
        w.AddS(QStringLiteral("pnodoc"), kVarchar, lNumerFaktury);
        w.AddS(QStringLiteral("pnip"), kVarchar, lNIP);
        w.AddS(QStringLiteral("pbuyer"), kVarchar, lNabywca);
        w.AddS(QStringLiteral("ppaymentdate"), kVarchar, lTerminPlatnosci);
        w.AddS(QStringLiteral("ppaymentform"), kVarchar, lFormaPlatnosci);
        w.AddS(QStringLiteral("pperson1"), kVarchar, lOdbiorca);
        w.AddS(QStringLiteral("pperson2"), kVarchar, lNadawca);
        fTransactionID = insertedDocument(w.Execute(0));
        LogOperation(QStringLiteral("TransactionStart(Buffer:%1)").arg(fTransactionID), true);
        return true;
    });
    raiseIfNeeded();
    return true;
}

bool TKelPrinter::BufferedLine(const QString &lNazwa, double lIlosc, double lCena, double lWartosc,
                               const QString &lVAT, const QString &lJednostka, const QString &lPKWiU,
                               int lRabatNarzut, const QString &lNazwaRabatu, int lRabatNarzutProc,
                               Currency lRabatNarzutWartosc, bool &lResult)
{
    if (!documentOpen())
        return false;
    guarded(*this, lLastErrorStr, QStringLiteral("TransactionLine"), lResult, [&] {
        EnteringWrites relaxed(fKelDB);
        TKelInsertUpdateRow w(fKelDB, QStringLiteral("vkp_receipts_pr"));
        w.AddL(QStringLiteral("idr"), kInt, fTransactionID);
        w.AddS(QStringLiteral("pname"), kVarchar, lNazwa);
        w.AddF(QStringLiteral("pquantity"), kDouble, lIlosc);
        w.AddF(QStringLiteral("pprice"), kDouble, lCena);
        w.AddF(QStringLiteral("ptotal"), kDouble, lWartosc);
        w.AddS(QStringLiteral("prate"), kVarchar, lVAT);
        w.AddS(QStringLiteral("punit"), kVarchar, lJednostka);
        w.AddS(QStringLiteral("ppkwiu"), kVarchar, lPKWiU);
        w.AddS(QStringLiteral("prabatname"), kVarchar, lNazwaRabatu);
        w.AddL(QStringLiteral("prabat"), kInt, lRabatNarzut);
        w.AddL(QStringLiteral("prabatproc"), kInt, lRabatNarzutProc);
        w.AddF(QStringLiteral("prabatvalue"), kDouble, lRabatNarzutWartosc.toDouble());
        const qint64 lineId = w.Execute(0);
        if (lineId < 0)
            throw Exception(QStringLiteral("Nie udało się zapisać pozycji dokumentu %1 w kolejce.").arg(fTransactionID));
        LogOperation(QStringLiteral("TransactionLine(Buffer:%1:%2:%3:%4:%5:%6)")
                         .arg(fTransactionID)
                         .arg(lineId)
                         .arg(lNazwa, CorrectD2S(lIlosc, 0), CorrectD2S(lCena, 0), CorrectD2S(lWartosc, 0)),
                     true);
        return true;
    });
    raiseIfNeeded();
    return true;
}

bool TKelPrinter::BufferedComments(const QString &lKomentarz, bool &lResult)
{
    if (!documentOpen())
        return false;
    guarded(*this, lLastErrorStr, QStringLiteral("InvoiceComments"), lResult, [&] {
        EnteringWrites relaxed(fKelDB);
        TKelInsertUpdateRow w(fKelDB, QStringLiteral("vkp_receipts"));
        w.AddS(QStringLiteral("pcomm"), kVarchar, lKomentarz);
        if (w.Execute(fTransactionID) < 0)
            throw Exception(QStringLiteral("Nie udało się zapisać komentarza dokumentu %1 w kolejce.").arg(fTransactionID));
        LogOperation(QStringLiteral("InvoiceComments(Buffer:%1)").arg(fTransactionID), true);
        return true;
    });
    raiseIfNeeded();
    return true;
}

bool TKelPrinter::BufferedEnd(double lTotal, double lWplataG, double lWplataK, double lWplataO,
                              const QString &lWplataON, bool lZakonczTransakcje, const QString &sKodKasy,
                              const QString &lRabatNazwa, int lRabatProc, Currency lRabatKwota, bool &lResult)
{
    if (!documentOpen())
        return false;
    guarded(*this, lLastErrorStr, QStringLiteral("TransactionEnd"), lResult, [&] {
        TKelInsertUpdateRow w(fKelDB, QStringLiteral("vkp_receipts"));
        w.AddL(QStringLiteral("pstatus"), kInt, lZakonczTransakcje ? 1 : 0);
        w.AddF(QStringLiteral("ptotal"), kDouble, lTotal);
        w.AddF(QStringLiteral("pcash"), kDouble, lWplataG);
        w.AddF(QStringLiteral("pvisa"), kDouble, lWplataK);
        w.AddF(QStringLiteral("pother"), kDouble, lWplataO);
        w.AddS(QStringLiteral("pothers"), kVarchar, lWplataON);
        w.AddS(QStringLiteral("pprintdate"), kDateTime, nowText());
        w.AddS(QStringLiteral("pscode"), kVarchar, sKodKasy);
        w.AddS(QStringLiteral("prabatname"), kVarchar, lRabatNazwa);
        w.AddL(QStringLiteral("prabatproc"), kInt, lRabatProc);
        w.AddF(QStringLiteral("prabatvalue"), kDouble, lRabatKwota.toDouble());
        if (w.Execute(fTransactionID) < 0)
            throw Exception(QStringLiteral("Nie udało się zamknąć dokumentu %1 w kolejce.").arg(fTransactionID));
        LogOperation(QStringLiteral("TransactionEnd(Buffer:%1)").arg(fTransactionID), true);
        if (!lZakonczTransakcje)
            return true;
        // The queue printer refuses to start while a transaction is open, so the
        // document is closed here before it is handed over.
        const qint64 id = fTransactionID;
        fTransactionID = 0;
        return QueuePrinter ? QueuePrinter(QString::number(id), false) : true;
    });
    raiseIfNeeded();
    return true;
}

bool TKelPrinter::BufferedLineAfter(int lID, const QString &lS, bool &lResult)
{
    if (!documentOpen())
        return false;
    guarded(*this, lLastErrorStr, QStringLiteral("LineAfterTransaction"), lResult, [&] {
        EnteringWrites relaxed(fKelDB);
        TKelInsertUpdateRow w(fKelDB, QStringLiteral("vkp_lines_pr"));
        w.AddL(QStringLiteral("idr"), kInt, fTransactionID);
        w.AddL(QStringLiteral("lid"), kInt, lID);
        w.AddS(QStringLiteral("lstr"), kVarchar, lS);
        if (w.Execute(0) < 0)
            throw Exception(QStringLiteral("Nie udało się zapisać linii dokumentu %1 w kolejce.").arg(fTransactionID));
        LogOperation(QStringLiteral("LineAfterTransaction(Buffer:%1)").arg(fTransactionID), true);
        return true;
    });
    raiseIfNeeded();
    return true;
}

bool TKelPrinter::BufferedEndLines(bool &lResult)
{
    if (!documentOpen())
        return false;
    try {
        TKelInsertUpdateRow w(fKelDB, QStringLiteral("vkp_receipts"));
        w.AddL(QStringLiteral("pstatus"), kInt, 1);
        if (w.Execute(fTransactionID) < 0)
            throw Exception(QStringLiteral("Nie udało się zamknąć dokumentu %1 w kolejce.").arg(fTransactionID));
        const qint64 id = fTransactionID;
        fTransactionID = 0;
        lResult = QueuePrinter ? QueuePrinter(QString::number(id), false) : true;
        fTransactionID = 0;
    } catch (const std::exception &e) {
        lLastErrorStr = ExceptionText(e);
        lResult = false;
    }
    raiseIfNeeded();
    return true;
}

bool TKelPrinter::BufferedCancel(bool &lResult)
{
    if (!documentOpen())
        return false;
    guarded(*this, lLastErrorStr, QStringLiteral("TransactionCancel"), lResult, [&] {
        const QString id = QString::number(fTransactionID);
        fKelDB->ExecSQL(QStringLiteral("DELETE FROM vkp_receipts WHERE id=") + id);
        fKelDB->ExecSQL(QStringLiteral("DELETE FROM vkp_receipts_pr WHERE idr=") + id);
        fKelDB->ExecSQL(QStringLiteral("DELETE FROM vkp_lines_pr WHERE idr=") + id);
        fTransactionID = 0;
        LogOperation(QStringLiteral("TransactionCancel(Buffer:") + id + QLatin1Char(')'), true);
        return true;
    });
    raiseIfNeeded();
    return true;
}

void TKelPrinter::WriteDailyReportRecord()
{
    TKelInsertUpdateRow w(fKelDB, QStringLiteral("vkp_receipts"));
    w.AddL(QStringLiteral("pstatus"), kInt, 3);
    w.AddL(QStringLiteral("ptype"), kInt, 2);
    w.AddL(QStringLiteral("preturned"), kInt, 0);
    w.AddS(QStringLiteral("pdate"), kDateTime, nowText());
    if (w.Execute(0) < 0)
        throw Exception(QStringLiteral("Nie udało się zapisać raportu dobowego w kolejce."));
}

} // namespace vkp
