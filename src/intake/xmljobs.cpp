#include "intake/xmljobs.h"

#include "foundation/database/keldatabase.h"
#include "foundation/database/keltable.h"
#include "foundation/utils/currency.h"
#include "foundation/utils/exception.h"
#include "foundation/utils/kelfmutils.h"
#include "foundation/xml/xmldocument.h"
#include "intake/commandlanguage.h"
#include "intake/documentcheck.h"
#include "intake/queuestore.h"
#include "service/homeservice.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDateTime>

#include <mutex>
#include <variant>

namespace vkp {

namespace {

const QString kInt = QStringLiteral("int");
const QString kVarchar = QStringLiteral("varchar");
const QString kDouble = QStringLiteral("double");
const QString kDateTime = QStringLiteral("datetime");
// The invoice fields a sender leaves out are stored as a single apostrophe.
const QString kNoValue = QStringLiteral("'");

Currency amount(const IXMLNode &n, const QString &lName)
{
    return Currency::fromDouble(CorrectS2D(n.getAttr(lName, QStringLiteral("0")), 2));
}

// lWhat and lId name what is written; the message is made only for a failure.
qint64 insert(TKelInsertUpdateRow &w, const QString &lWhat, const QString &lId = QString())
{
    const qint64 id = w.Execute(0);
    if (id < 0)
        throw Exception(QStringLiteral("Nie udało się zapisać ") + lWhat + lId + QStringLiteral(" w kolejce."));
    return id;
}

// The document itself, kept once: a document fetched again is found by its digest.
qint64 storeXmlRow(TKelDatabase &db, const QString &lCode, const QString &lDigest)
{
    if (const qint64 known = queue::XmlDocumentByDigest(db, lDigest); known > 0)
        return known;
    TKelInsertUpdateRow w(&db, queue::kXmlTable);
    w.AddS(QStringLiteral("pdate"), kDateTime,
           QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
    w.AddBlob(QStringLiteral("pdata"), lCode.toUtf8());
    w.AddS(QStringLiteral("pdigest"), kVarchar, lDigest);
    return insert(w, QStringLiteral("dokumentu XML"));
}

// A signed plain decimal (payments may be written as negative: "nothing paid so").
bool plainAmount(const QString &lText)
{
    QString t = lText.trimmed();
    if (t.isEmpty())
        return true;
    if (t.startsWith(QLatin1Char('-')))
        t.remove(0, 1);
    double v = 0;
    return ReadPlainDecimal(t, 2, v);
}

// What keeps the receipt from being printed as its sender wrote it (empty: nothing).
QString receiptProblem(const IXMLNode &r)
{
    for (const char *a : {"total", "cash", "visa", "other", "rest"}) {
        const QString v = r.getAttr(QLatin1String(a), QString());
        if (!plainAmount(v))
            return QStringLiteral("pole ") + QLatin1String(a) + QStringLiteral(" \"") + v.trimmed() +
                   QStringLiteral("\" nie jest poprawną kwotą");
    }
    int n = 0;
    const TItemFieldNames fields{QStringLiteral("price"), QStringLiteral("quantity"), QStringLiteral("vatrate")};
    for (IXMLNode it = r.FindNode(QStringLiteral("item")); it; it = it.Next()) {
        const QString name = it.getAttr(QStringLiteral("name"), QString());
        ++n;
        // The item's description is written only for a problem found.
        auto what = [&] { return QStringLiteral("pozycja %1 (%2)").arg(n).arg(name.trimmed()); };
        const TItemText item{name, it.getAttr(QStringLiteral("price"), QString()),
                             it.getAttr(QStringLiteral("quantity"), QString()),
                             it.getAttr(QStringLiteral("vatrate"), QString())};
        if (!ItemProblem(QString(), item, fields).isEmpty())
            return ItemProblem(what(), item, fields);
        double v = 0;
        for (const char *a : {"total", "rabatvalue"}) {
            const QString t = it.getAttr(QLatin1String(a), QString());
            if (!t.trimmed().isEmpty() && !ReadPlainDecimal(t, 2, v))
                return what() + QStringLiteral(": pole ") + QLatin1String(a) + QStringLiteral(" \"") + t.trimmed() +
                       QStringLiteral("\" nie jest poprawną kwotą");
        }
        int percent = 0;
        const QString proc = it.getAttr(QStringLiteral("rabatproc"), QString());
        if (!proc.trimmed().isEmpty() && !ReadPercent(proc, percent))
            return what() + QStringLiteral(": pole rabatproc \"") + proc.trimmed() +
                   QStringLiteral("\" nie jest liczbą całkowitą procentów 0-100");
    }
    return QString();
}

// The writers of a document's receipts, kept from one receipt to the next:
// each keeps the kinds and names it has read and its statement text, so only
// the values are new for the next receipt.
struct TReceiptWriters {
    TKelInsertUpdateRow header, line, items;
    explicit TReceiptWriters(TKelDatabase &db)
        : header(&db, queue::kReceiptsTable), line(&db, queue::kLinesTable), items(&db, queue::kItemsTable)
    {
    }
};

// The header, the symbol line and the items of one receipt; then state 1.
// A receipt refused at intake (lRefusal not empty) keeps its header only, in
// the item-error state with the reason, so that the sender's report says why
// it was not printed; it is never printed by a queue run.
qint64 storeReceipt(TKelDatabase &db, TReceiptWriters &lWriters, const IXMLNode &r, qint64 lXmlId, const QString &lId,
                    const QString &lSymbol, int lStep, const QString &lBarcode, const QString &lRefusal,
                    const QString &lPrinterId)
{
    const Currency total = amount(r, QStringLiteral("total"));
    Currency cash = amount(r, QStringLiteral("cash"));
    const Currency card = amount(r, QStringLiteral("visa"));
    const Currency other = amount(r, QStringLiteral("other"));
    Currency rest = amount(r, QStringLiteral("rest"));
    const Currency zero;
    if (cash <= zero && card <= zero && other <= zero)
        cash = total;
    if (rest <= zero)
        rest = card + cash + other - total;

    TKelInsertUpdateRow &w = lWriters.header;
    w.Clear();
    w.AddL(QStringLiteral("pstatus"), kInt, lRefusal.isEmpty() ? queue::StatusEntering : queue::StatusItemError);
    w.AddL(QStringLiteral("preturned"), kInt, 0);
    w.AddL(QStringLiteral("pidxml"), kInt, lXmlId);
    w.AddL(QStringLiteral("ptype"), kInt, r.getAttr(QStringLiteral("type"), 0));
    w.AddS(QStringLiteral("pdate"), kVarchar,
           r.getAttr(QStringLiteral("date"), QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))));
    w.AddS(QStringLiteral("pbarcode"), kVarchar, lBarcode);
    w.AddS(QStringLiteral("plocid"), kVarchar, lId);
    w.AddS(QStringLiteral("plocsymbol"), kVarchar, lSymbol);
    w.AddL(QStringLiteral("plocidstep"), kInt, lStep);
    w.AddF(QStringLiteral("ptotal"), kDouble, total.toDouble());
    w.AddF(QStringLiteral("pvisa"), kDouble, card.toDouble());
    w.AddF(QStringLiteral("pcash"), kDouble, cash.toDouble());
    w.AddF(QStringLiteral("pother"), kDouble, other.toDouble());
    w.AddS(QStringLiteral("pothers"), kVarchar, r.getAttr(QStringLiteral("othername"), QString()));
    w.AddF(QStringLiteral("pout"), kDouble, rest.toDouble());
    // A number, as the queue printer reads it (text that is none gives 0).
    w.AddL(QStringLiteral("pdrawer"), kInt, r.getAttr(QStringLiteral("drawer"), 0));
    // The printer whose intake took the document: only its queue run prints it.
    w.AddS(QStringLiteral("pprinter"), kVarchar, lPrinterId);
    for (const char *field : {"nodoc", "nip", "buyer", "paymentdate", "paymentform", "person1", "person2"})
        w.AddS(QLatin1Char('p') + QLatin1String(field), kVarchar, r.getAttr(QLatin1String(field), kNoValue));
    if (!lRefusal.isEmpty()) {
        w.AddS(QStringLiteral("pinfo"), kVarchar, lRefusal);
        return insert(w, QStringLiteral("dokumentu "), lId);
    }
    const qint64 id = insert(w, QStringLiteral("dokumentu "), lId);

    if (!lSymbol.isEmpty()) {
        TKelInsertUpdateRow &l = lWriters.line;
        l.Clear();
        l.AddL(QStringLiteral("idr"), kInt, id);
        l.AddS(QStringLiteral("lid"), kVarchar, QStringLiteral("25"));
        l.AddS(QStringLiteral("lstr"), kVarchar, lSymbol);
        insert(l, QStringLiteral("symbolu dokumentu "), lId);
    }

    // One writer for all the items: the same columns each time, so its
    // statement is made once.
    TKelInsertUpdateRow &p = lWriters.items;
    for (IXMLNode it = r.FindNode(QStringLiteral("item")); it; it = it.Next()) {
        const Currency price = amount(it, QStringLiteral("price"));
        const double quantity = CorrectS2D(it.getAttr(QStringLiteral("quantity"), QStringLiteral("0")), 4);
        Currency value = amount(it, QStringLiteral("total"));
        if (price > zero && value <= zero)
            value = Currency::fromDouble(price.toDouble() * quantity);
        p.Clear();
        p.AddL(QStringLiteral("idr"), kInt, id);
        p.AddS(QStringLiteral("pname"), kVarchar, it.getAttr(QStringLiteral("name"), QString()));
        p.AddF(QStringLiteral("pprice"), kDouble, price.toDouble());
        p.AddF(QStringLiteral("pquantity"), kDouble, quantity);
        p.AddF(QStringLiteral("ptotal"), kDouble, value.toDouble());
        p.AddS(QStringLiteral("prate"), kVarchar, it.getAttr(QStringLiteral("vatrate"), QString()));
        p.AddS(QStringLiteral("prabatname"), kVarchar, it.getAttr(QStringLiteral("rabatname"), QString()));
        p.AddL(QStringLiteral("prabat"), kInt, it.getAttr(QStringLiteral("rabatnarzut"), 0));
        p.AddF(QStringLiteral("prabatvalue"), kDouble, amount(it, QStringLiteral("rabatvalue")).toDouble());
        int percent = 0;
        ReadPercent(it.getAttr(QStringLiteral("rabatproc"), QStringLiteral("0")), percent);
        // The queue keeps an item's percent as the facade takes it, in hundredths
        // of a percent (a "#ITEM" line's 1000 is 10 %); "rabatproc" is whole percent.
        p.AddL(QStringLiteral("prabatproc"), kInt, percent * 100);
        insert(p, QStringLiteral("pozycji dokumentu "), lId);
    }

    TKelInsertUpdateRow s(&db, queue::kReceiptsTable);
    s.AddL(QStringLiteral("pstatus"), kInt, queue::StatusQueued);
    if (s.Execute(id) < 0)
        throw Exception(QStringLiteral("Nie udało się zapisać dokumentu ") + lId + QStringLiteral(" w kolejce."));
    return id;
}

// Stores one receipt all or nothing: a receipt left half-written would stay
// in state 0 for ever and, through the duplicate test, keep the sender from
// ever delivering it again.
qint64 storeReceiptWhole(TKelDatabase &db, TReceiptWriters &lWriters, const IXMLNode &r, qint64 lXmlId,
                         const QString &lId, const QString &lSymbol, int lStep, const QString &lBarcode,
                         const QString &lRefusal, const QString &lPrinterId)
{
    const bool own = !db.InTransaction() && db.BeginTransaction();
    qint64 id = 0;
    try {
        id = storeReceipt(db, lWriters, r, lXmlId, lId, lSymbol, lStep, lBarcode, lRefusal, lPrinterId);
        if (own && !db.Commit())
            throw Exception(QStringLiteral("Nie udało się zapisać dokumentu ") + lId + QStringLiteral(" w kolejce."));
        return id;
    } catch (...) {
        try {
            if (own)
                db.Rollback();
            // Without a transaction of our own, remove what was written.
            else if (const qint64 partial = db.GetValueI(
                         QStringLiteral("SELECT MAX(id) FROM vkp_receipts WHERE plocid=? AND plocidstep=? AND pstatus=0"),
                         0, {TKelBoundValue(QVariant(lId)), TKelBoundValue(QVariant(qint64(lStep)))});
                     partial > 0)
                queue::DeleteDocument(db, partial);
        } catch (...) {
            // The first failure is the one to report.
        }
        throw;
    }
}

// --- the commands of a document ----------------------------------------------------------------

enum TCommandsState { CommandsWaiting = 0, CommandsDone = 1 };

// A document without an id of its own is known by its digest for this long:
// the same text fetched again within it is the same document; later, it is
// taken as a new one (a daily "close the day" sent as the same text).
constexpr int kDigestMemorySecs = 24 * 3600;

const QString kTimeFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss");

QString nowText() { return QDateTime::currentDateTime().toString(kTimeFormat); }

// The key the commands of a document are kept by: its "id" (on the root or
// on <commands>), else its digest.
// A log line of the document's printer (main's as they always were).
void xmlLog(TPrinterService &lPrinter, const QString &S)
{
    if (lPrinter.IsMain())
        lPrinter.Home().Logs(S);
    else
        lPrinter.Logs(S);
}

// The kept commands of a printer other than "main" are keyed "@<id>:" + the
// document's key, so that each printer runs only its own waiting ones.
QString keyPrefix(const TPrinterService &lPrinter)
{
    return lPrinter.IsMain() ? QString() : QLatin1Char('@') + lPrinter.Id() + QLatin1Char(':');
}

bool ownKey(const TPrinterService &lPrinter, const QString &lKey)
{
    if (lPrinter.IsMain())
        return !lKey.startsWith(QLatin1Char('@'));
    return lKey.startsWith(keyPrefix(lPrinter), Qt::CaseInsensitive);
}

QString commandsKey(const IXMLNode &lRoot, const IXMLNode &lCommands, const QString &lDigest)
{
    QString id = lCommands.getAttr(QStringLiteral("id"), QString()).trimmed();
    if (id.isEmpty())
        id = lRoot.getAttr(QStringLiteral("id"), QString()).trimmed();
    return id.isEmpty() ? QStringLiteral("sha256:") + lDigest : QStringLiteral("id:") + id;
}

// The queue keys of the document's receipts (stored now or before) that stand
// before its commands.
QString receiptsBefore(TKelDatabase &db, const IXMLNode &lReceipts, const IXMLNode &lCommands)
{
    if (!lReceipts || lReceipts.SpanStart() > lCommands.SpanStart())
        return QString();
    QStringList ids;
    for (IXMLNode r = lReceipts.FindNode(QStringLiteral("receipt")); r; r = r.Next()) {
        const QString id = r.getAttr(QStringLiteral("id"), QString()).trimmed();
        if (id.isEmpty())
            continue;
        const qint64 key = db.GetValueI(QStringLiteral("SELECT MAX(id) FROM vkp_receipts WHERE plocid=? AND plocidstep=?"),
                                        0, {TKelBoundValue(QVariant(id)),
                                            TKelBoundValue(QVariant(qint64(r.getAttr(QStringLiteral("step"), 0))))});
        if (key > 0)
            ids << QString::number(key);
    }
    return ids.join(QLatin1Char(','));
}

// The waited-for receipts not printed yet (still entering or queued), as their senders' ids.
QStringList stillToPrint(TKelDatabase &db, const QString &lWaitFor)
{
    QStringList out;
    if (lWaitFor.isEmpty())
        return out;
    std::unique_ptr<TKelTable> t(db.GetTable(QStringLiteral("SELECT plocid FROM vkp_receipts WHERE pstatus IN (0,1) AND id IN (") +
                                             lWaitFor + QStringLiteral(") ORDER BY id")));
    for (; !t->Eof(); t->Next())
        out << t->FieldAsString(0);
    return out;
}

// Runs the commands of a taken document once its waited-for receipts have
// printed (or failed). The row is marked done before the first command runs,
// so a process ended in the middle never runs them a second time.
void runCommands(TPrinterService &lPrinter, TKelDatabase &db, qint64 lRow, const QString &lKey, const QString &lWaitFor,
                 const IXMLNode &lCommands, bool lRunQueue)
{
    {
        std::lock_guard<TPrinterService::TDeviceLock> device(lPrinter.DeviceLock());
        if (stillToPrint(db, lWaitFor).isEmpty())
            lRunQueue = false;
    }
    // The receipts before the commands print first ("close the day" after the day's receipts).
    if (lRunQueue)
        lPrinter.QueeTest(0);
    {
        std::lock_guard<TPrinterService::TDeviceLock> device(lPrinter.DeviceLock());
        const QStringList waiting = stillToPrint(db, lWaitFor);
        if (!waiting.isEmpty()) {
            xmlLog(lPrinter, QStringLiteral("XML: Polecenia dokumentu ") + lKey.left(24) +
                             QStringLiteral(" czekają na wydruk dokumentów przed nimi: ") + waiting.join(QStringLiteral(", ")));
            return;
        }
        TKelInsertUpdateRow w(&db, queue::kXmlCommandsTable);
        w.AddL(QStringLiteral("pstate"), kInt, CommandsDone);
        w.AddS(QStringLiteral("pdate"), kDateTime, nowText());
        if (w.Execute(lRow) < 0)
            throw Exception(QStringLiteral("Nie udało się zapisać wykonania poleceń dokumentu XML."));
    }
    for (IXMLNode c = lCommands.FindNode(QStringLiteral("command")); c; c = c.Next()) {
        const QString line = c.getAttr(QStringLiteral("name"), QString());
        xmlLog(lPrinter, QStringLiteral("XML[") + lKey.left(24) + QStringLiteral("]:") + line);
        if (!RunServerCMD(lPrinter, std::monostate{}, line)) {
            xmlLog(lPrinter, QStringLiteral("XML: Urządzenie odmówiło polecenia ") + line +
                             QStringLiteral("; dalszych poleceń dokumentu nie wykonano."));
            break;
        }
    }
    // A document the commands left open is cancelled.
    EndCommandSource(lPrinter.Home(), CommandSource(std::monostate{}));
}

// Takes the commands of a document: run once per document, repeats logged.
void takeCommands(TPrinterService &lPrinter, TKelDatabase &db, const IXMLNode &lRoot, const IXMLNode &lReceipts,
                  const IXMLNode &lCommands, qint64 lXmlId, const QString &lDigest)
{
    const QString bare = commandsKey(lRoot, lCommands, lDigest);
    const QString key = keyPrefix(lPrinter) + bare;
    qint64 row = 0;
    QString waitFor;
    {
        std::lock_guard<TPrinterService::TDeviceLock> device(lPrinter.DeviceLock());
        std::unique_ptr<TKelTable> known(db.GetTable(
            QStringLiteral("SELECT id, pstate, pdate, pwaitfor FROM vkp_xml_commands WHERE pkey=? ORDER BY id DESC"), 0,
            0, {TKelBoundValue(QVariant(key))}));
        waitFor = receiptsBefore(db, lReceipts, lCommands);
        if (!known->Eof()) {
            row = known->FieldAsInteger(0);
            const int state = int(known->FieldAsInteger(1));
            const QDateTime when = QDateTime::fromString(known->FieldAsString(2), kTimeFormat);
            const bool remembered = bare.startsWith(QLatin1String("id:")) || !when.isValid() ||
                                    when.secsTo(QDateTime::currentDateTime()) < kDigestMemorySecs;
            if (state == CommandsDone && remembered) {
                xmlLog(lPrinter, QStringLiteral("XML: Polecenia dokumentu ") + key.left(24) +
                                 QStringLiteral(" wykonano już ") + known->FieldAsString(2) +
                                 QStringLiteral("; powtórzonych w ponownie pobranym dokumencie nie wykonano."));
                return;
            }
            if (state == CommandsWaiting)
                waitFor = known->FieldAsString(3);
            else
                row = 0; // a document of the same text long after: a new one
        }
        if (row == 0) {
            TKelInsertUpdateRow w(&db, queue::kXmlCommandsTable);
            w.AddS(QStringLiteral("pkey"), kVarchar, key);
            w.AddL(QStringLiteral("pidxml"), kInt, lXmlId);
            w.AddL(QStringLiteral("pstate"), kInt, CommandsWaiting);
            w.AddS(QStringLiteral("pdate"), kDateTime, nowText());
            w.AddS(QStringLiteral("pwaitfor"), kVarchar, waitFor);
            row = insert(w, QStringLiteral("poleceń dokumentu XML"));
        }
    }
    runCommands(lPrinter, db, row, key, waitFor, lCommands, true);
}

// Runs the kept commands still waiting whose receipts have printed.
void runWaiting(TPrinterService &lPrinter, TKelDatabase &lDB)
{
    TKelDatabase *db = &lDB;
    struct TWaiting {
        qint64 row;
        QString key, waitFor, code;
    };
    QList<TWaiting> waiting;
    {
        std::lock_guard<TPrinterService::TDeviceLock> device(lPrinter.DeviceLock());
        std::unique_ptr<TKelTable> t(db->GetTable(
            QStringLiteral("SELECT c.id, c.pkey, c.pwaitfor, x.pdata FROM vkp_xml_commands c JOIN vkp_xml x ON "
                           "x.id=c.pidxml WHERE c.pstate=0 ORDER BY c.id")));
        for (; !t->Eof(); t->Next())
            if (ownKey(lPrinter, t->FieldAsString(1)))
                waiting.append({t->FieldAsInteger(0), t->FieldAsString(1), t->FieldAsString(2),
                                QString::fromUtf8(t->GetAnsiFieldByName(QStringLiteral("pdata")))});
    }
    for (const TWaiting &w : waiting) {
        if (lPrinter.Home().CloseRequested())
            return;
        TXMLDocument doc;
        doc.LoadFromCode(w.code);
        try {
            doc.setActive(true);
        } catch (const std::exception &) {
            continue;
        }
        // The queue run has just been made by the caller.
        runCommands(lPrinter, *db, w.row, w.key, w.waitFor, doc.DE().FindNode(QStringLiteral("commands")), false);
    }
}

} // namespace

QString parseXMLCode(THomeService &lHome, const QString &lCode, int &LP, bool RunPool, const QString &inLP)
{
    return parseXMLCode(lHome.Main(), lCode, LP, RunPool, inLP);
}

QString parseXMLCode(TPrinterService &lPrinter, const QString &lCode, int &LP, bool RunPool, const QString &inLP)
{
    LP = 0;
    TXMLDocument doc;
    doc.LoadFromCode(lCode);
    bool parsed = false;
    try {
        doc.setActive(true);
        // A text without any element (an answer such as "ok") is not a document.
        parsed = bool(doc.DE());
    } catch (const std::exception &) {
        parsed = false;
    }
    if (!parsed) {
        xmlLog(lPrinter, QStringLiteral("ERROR:") + kXMLJobBad);
        return kXMLJobBad;
    }
    // Only a whole document is taken: one cut off in the middle (a script that
    // died mid-answer) or with a notice printed before it is refused and
    // nothing of it is stored; the sender's next delivery brings it whole.
    QString why;
    if (CheckXmlShape(lCode, &why) != TXmlShape::Whole) {
        const QString result = kXMLJobBad.chopped(1) + QStringLiteral(": ") + why + QLatin1Char('.');
        xmlLog(lPrinter, QStringLiteral("ERROR:") + result);
        return result;
    }

    const IXMLNode root = doc.DE();
    const IXMLNode receipts = root.FindNode(QStringLiteral("receipts"));
    const IXMLNode commands = root.FindNode(QStringLiteral("commands"));
    const bool hasCommands = bool(commands.FindNode(QStringLiteral("command")));
    TKelDatabase *db = lPrinter.KelDB();
    const QString digest = XmlDocumentDigest(lCode);
    qint64 lastId = 0, xmlId = 0;
    if (receipts.FindNode(QStringLiteral("receipt")) || (hasCommands && db)) {
        if (!db)
            throw Exception(QStringLiteral("Brak bazy danych kolejki dokumentów."));
        // The queue is written under the device lock, as every writer of it does.
        std::lock_guard<TPrinterService::TDeviceLock> device(lPrinter.DeviceLock());
        xmlId = storeXmlRow(*db, lCode, digest);
        QStringList known;
        TReceiptWriters writers(*db);
        int position = 0;
        for (IXMLNode r = receipts.FindNode(QStringLiteral("receipt")); r; r = r.Next()) {
            ++position;
            const QString id = r.getAttr(QStringLiteral("id"), QString()).trimmed();
            QString symbol = r.getAttr(QStringLiteral("symbol"), id).trimmed();
            if (symbol == QLatin1String("@"))
                symbol.clear();
            const int step = r.getAttr(QStringLiteral("step"), 0);
            const QString barcode = r.getAttr(QStringLiteral("barcode"), QString()).trimmed();
            if (id.isEmpty()) {
                xmlLog(lPrinter, QStringLiteral("XML: dokument nr %1 w odpowiedzi nie ma identyfikatora (id) - pominięty, "
                                                "nie zostanie wydrukowany ani zgłoszony.")
                                     .arg(position));
                continue;
            }
            if (queue::DocumentExists(*db, id, step)) {
                known << id + QLatin1Char('/') + QString::number(step);
                continue; // taken before: neither stored nor printed again
            }
            const QString refusal = receiptProblem(r);
            if (!refusal.isEmpty()) {
                xmlLog(lPrinter, QStringLiteral("XML: dokument ") + id + QStringLiteral(" odrzucony, nie zostanie wydrukowany: ") +
                                 refusal);
                storeReceiptWhole(*db, writers, r, xmlId, id, symbol, step, barcode, refusal, lPrinter.Id());
                continue;
            }
            lastId = storeReceiptWhole(*db, writers, r, xmlId, id, symbol, step, barcode, QString(), lPrinter.Id());
            ++LP;
        }
        if (!known.isEmpty())
            xmlLog(lPrinter, QStringLiteral("XML: pominięto dokumenty przyjęte już wcześniej (id/step): ") +
                             known.join(QStringLiteral(", ")));
    }

    if (RunPool)
        lPrinter.QueeTest(int(lastId), inLP);

    if (hasCommands) {
        if (db) {
            takeCommands(lPrinter, *db, root, receipts, commands, xmlId, digest);
        } else {
            // Without a queue there is nothing to print before them and nowhere to keep them.
            for (IXMLNode c = commands.FindNode(QStringLiteral("command")); c; c = c.Next())
                if (!RunServerCMD(lPrinter, std::monostate{}, c.getAttr(QStringLiteral("name"), QString())))
                    break;
            EndCommandSource(lPrinter.Home(), CommandSource(std::monostate{}));
        }
    }
    return kXMLJobOk;
}

void RunWaitingXMLCommands(THomeService &lHome) { RunWaitingXMLCommands(lHome.Main()); }

void RunWaitingXMLCommands(TPrinterService &lPrinter)
{
    TKelDatabase *db = lPrinter.KelDB();
    if (!db)
        return;
    try {
        runWaiting(lPrinter, *db);
    } catch (const std::exception &e) {
        const auto *ke = dynamic_cast<const Exception *>(&e);
        xmlLog(lPrinter, QStringLiteral("XML: Error msg=") + (ke ? ke->message() : QString::fromUtf8(e.what())));
    }
}


QString XmlDocumentDigest(const QString &lCode)
{
    return QString::fromLatin1(QCryptographicHash::hash(lCode.trimmed().toUtf8(), QCryptographicHash::Sha256).toHex());
}

} // namespace vkp
