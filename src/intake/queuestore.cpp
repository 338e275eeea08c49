/*
 * Defines the six queue tables, creates or widens them, and supplies the SQL conditions and small
 * queries that the queue printer, the registry and the exchanges share. CreateTables runs the
 * table set-up, adds the two lookup indexes and gives printerless rows to the main printer. The
 * other functions read through that schema, but WaitingDocuments first checks that the table and
 * the pprinter column exist, so it also works on an older queue file. StatusName and TypeName turn
 * the status and type codes into the names the registry shows.
 */
#include "intake/queuestore.h"

#include "foundation/database/keldatabase.h"
#include "foundation/utils/exception.h"
#include "service/printerconfig.h"

namespace vkp::queue {

const QString kReceiptsTable = QStringLiteral("vkp_receipts");
// Each column appears as "name;type;;" and columns are joined by '@'; a new column is added by
// appending an entry in the same form.
const QString kReceiptsBody = QStringLiteral(
    "pstatus;int;;@ptype;int;;@pdate;datetime;;@pprintdate;datetime;;@pnodoc;varchar;;@ptotal;double;;"
    "@pcash;double;;@pvisa;double;;@pother;double;;@pothers;varchar;;@pout;double;;@pcomm;varchar;;"
    "@prnodoc;int;;@pridn;varchar;;@pidxml;int;;@plocsymbol;varchar;;@pinfo;varchar;;@pbarcode;varchar;;"
    "@pnip;varchar;;@pbuyer;varchar;;@ppaymentdate;varchar;;@ppaymentform;varchar;;@pperson1;varchar;;"
    "@pperson2;varchar;;@preturned;int;;@plocid;varchar;;@plocidstep;int;;@pscode;varchar;;@pdrawer;int;;"
    "@prabatname;varchar;;@prabatproc;int;;@prabatvalue;double;;@pprinter;varchar;;");
const QString kItemsTable = QStringLiteral("vkp_receipts_pr");
const QString kItemsBody = QStringLiteral(
    "idr;int;;@pname;varchar;;@pquantity;double;;@pprice;double;;@ptotal;double;;@prate;varchar;;"
    "@punit;varchar;;@ppkwiu;varchar;;@prabatname;varchar;;@prabat;int;;@prabatproc;int;;@prabatvalue;double;;");
const QString kLinesTable = QStringLiteral("vkp_lines_pr");
const QString kLinesBody = QStringLiteral("idr;int;;@lid;varchar;;@lstr;varchar;;");
const QString kXmlTable = QStringLiteral("vkp_xml");
const QString kXmlBody = QStringLiteral("pdate;datetime;;@pdata;BLOB;;@pdigest;varchar;;");
const QString kXmlCommandsTable = QStringLiteral("vkp_xml_commands");
const QString kXmlCommandsBody =
    QStringLiteral("pkey;varchar;;@pidxml;int;;@pstate;int;;@pdate;datetime;;@pwaitfor;varchar;;");
const QString kJobsTable = QStringLiteral("vkp_jobs");
const QString kJobsBody = QStringLiteral(
    "pname;varchar;;@psource;varchar;;@pdigest;varchar;;@pstate;int;;@pline;int;;@pdocs;int;;@panswers;varchar;;"
    "@pfailed;varchar;;@pdate;datetime;;");

void CreateTables(TKelDatabase &lDB)
{
    // Pairs of name and body, altered in this order; pointers avoid copying the definition
    // strings.
    const std::pair<const QString *, const QString *> tables[] = {
        {&kReceiptsTable, &kReceiptsBody},
        {&kItemsTable, &kItemsBody},
        {&kLinesTable, &kLinesBody},
        {&kXmlTable, &kXmlBody},
        {&kXmlCommandsTable, &kXmlCommandsBody},
        {&kJobsTable, &kJobsBody},
    };
    for (const auto &[name, body] : tables) {
        // The first refused table throws and stops the loop; tables altered before it keep their
        // changes.
        if (!lDB.AlterTable(*name, *body))
            throw Exception(QStringLiteral("Nie udało się przygotować tabeli ") + *name + QLatin1Char('.'));
    }
    // The duplicate test of every document taken in (DocumentExists) looks a
    // document up by its sender's id and step: without an index each test
    // read the whole queue. Made also in a queue file of an older version; an
    // engine that refuses the statement keeps working without it.
    try {
        lDB.ExecSQLInline(QStringLiteral("@CREATE INDEX IF NOT EXISTS ivkp_receipts_plocid ON vkp_receipts (plocid, plocidstep)"));
    } catch (const std::exception &) {
    }
    try {
        lDB.ExecSQLInline(QStringLiteral("@CREATE INDEX IF NOT EXISTS ivkp_receipts_pr_idr ON vkp_receipts_pr (idr)"));
    } catch (const std::exception &) {
    }
    // Documents stored before printers had ids belong to the main printer.
    lDB.ExecSQLParams(QStringLiteral("UPDATE vkp_receipts SET pprinter=? WHERE pprinter IS NULL OR pprinter=''"),
                      {TKelBoundValue(QVariant(kMainPrinterId))});
}

// NULL and empty pprinter both fold to 'main', so binding "main" matches rows stored before
// printers had ids, while binding any other id matches only rows carrying that id.
QString PrinterCondition() { return QStringLiteral("COALESCE(NULLIF(pprinter,''),'main')=?"); }

// Counts states 0, 1 and 4, i.e. documents being entered, queued or left in printing; it is 0 when
// the receipts table does not exist yet.
int WaitingDocuments(TKelDatabase &lDB, const QString &lPrinterId)
{
    if (!lDB.TableExists(kReceiptsTable))
        return 0;
    // A queue of a version before printer ids holds only the main printer's documents.
    if (!lDB.FieldExists(QStringLiteral("pprinter"), kReceiptsTable))
        return IsMainPrinter(lPrinterId) ? static_cast<int>(lDB.GetValueI(
                                               QStringLiteral("SELECT COUNT(*) FROM vkp_receipts WHERE pstatus IN (0,1,4)")))
                                         : 0;
    return static_cast<int>(lDB.GetValueI(
        QStringLiteral("SELECT COUNT(*) FROM vkp_receipts WHERE pstatus IN (0,1,4) AND ") + PrinterCondition(), 0,
        {TKelBoundValue(QVariant(lPrinterId))}));
}

// The three error codes share one name; state 2 and any other unlisted value fall to the default.
QString StatusName(int lStatus)
{
    switch (lStatus) {
    case StatusEntering:
        return QStringLiteral("Wprowadzanie");
    case StatusQueued:
        return QStringLiteral("W kolejce");
    case StatusPrinted:
        return QStringLiteral("Wydrukowano");
    case StatusPrinting:
        return QStringLiteral("W trakcie wydruku");
    case StatusStartError:
    case StatusItemError:
    case StatusEndError:
        return QStringLiteral("Błąd");
    default:
        return QStringLiteral("Nieznany");
    }
}

// Any type other than 0, 1 or 2 gives an empty name.
QString TypeName(int lType)
{
    switch (lType) {
    case TypeReceipt:
        return QStringLiteral("Paragon");
    case TypeInvoice:
        return QStringLiteral("Faktura");
    case TypeDailyReport:
        return QStringLiteral("Raport dobowy");
    default:
        return QString();
    }
}

// Only state 1 counts, so a document left in state 4 is never picked up again here; daily reports
// (type 2) are excluded too.
QString PendingCondition() { return QStringLiteral("pstatus=1 AND (ptype=0 OR ptype=1)"); }

QString UnreportedCondition()
{
    // Final outcomes only: printed (3) or any error (10 and up), from a sender that gave an
    // identifier, not yet confirmed (preturned 0). Documents without a plocid never enter a
    // report.
    return QStringLiteral("(pstatus=3 OR pstatus>=10) AND plocid IS NOT NULL AND plocid<>'' AND preturned=0");
}

QString RegistrySQL(bool lAll)
{
    // pstatus>0 hides documents still being entered (state 0).
    QString sql = QStringLiteral("SELECT * FROM vkp_receipts WHERE pstatus>0 ORDER BY id DESC");
    if (!lAll)
        sql += QStringLiteral(" LIMIT 100");
    return sql;
}

bool DocumentExists(TKelDatabase &lDB, const QString &lLocId, int lLocIdStep)
{
    // Matches both columns of the ivkp_receipts_plocid index made in CreateTables.
    return lDB.RowExists(kReceiptsTable, QStringLiteral("plocid=? AND plocidstep=?"),
                         {TKelBoundValue(QVariant(lLocId)), TKelBoundValue(QVariant(static_cast<qint64>(lLocIdStep)))});
}

qint64 XmlDocumentByDigest(TKelDatabase &lDB, const QString &lDigest)
{
    // MIN(id) picks the earliest of several rows sharing one digest.
    return lDB.GetValueI(QStringLiteral("SELECT MIN(id) FROM vkp_xml WHERE pdigest=?"), 0,
                         {TKelBoundValue(QVariant(lDigest))});
}

void DeleteDocument(TKelDatabase &lDB, qint64 lID)
{
    // The id is written into the SQL as a number; the header row goes first, then the item and
    // line rows that point at it through idr.
    const QString id = QString::number(lID);
    lDB.ExecSQL(QStringLiteral("DELETE FROM vkp_receipts WHERE id=") + id);
    lDB.ExecSQL(QStringLiteral("DELETE FROM vkp_receipts_pr WHERE idr=") + id);
    lDB.ExecSQL(QStringLiteral("DELETE FROM vkp_lines_pr WHERE idr=") + id);
}

} // namespace vkp::queue
