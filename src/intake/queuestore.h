#pragma once
// The receipt queue: the four tables every document passes through, their
// status and type codes, and the queries the queue printer, the registry and
// the exchanges rely on.
#include <QString>

namespace vkp {

class TKelDatabase;

namespace queue {

// Table-definition texts (the key column `id` is added to every table).
extern const QString kReceiptsTable;
extern const QString kReceiptsBody;
extern const QString kItemsTable;
extern const QString kItemsBody;
extern const QString kLinesTable;
extern const QString kLinesBody;
extern const QString kXmlTable;
extern const QString kXmlBody;
// The commands of XML job documents: one row per document whose commands
// were taken (by the document's id or digest), so that they run once.
extern const QString kXmlCommandsTable;
extern const QString kXmlCommandsBody;
// Job files: one row per job name, the progress of the job run last under it.
extern const QString kJobsTable;
extern const QString kJobsBody;

enum Status : int {
    StatusEntering = 0,  // header written, items may follow
    StatusQueued = 1,    // complete, waiting for the queue printer
    StatusPrinted = 3,   // printed (also every daily-report record)
    StatusPrinting = 4,  // the queue printer has begun printing it
    StatusStartError = 10,
    StatusItemError = 11,
    StatusEndError = 12,
};

enum Type : int { TypeReceipt = 0, TypeInvoice = 1, TypeDailyReport = 2 };

// Creates the tables that are missing and adds missing columns to the others,
// keeping every row. Throws vkp::Exception when the database refuses.
void CreateTables(TKelDatabase &lDB);

// Names the registry shows.
QString StatusName(int lStatus);
QString TypeName(int lType);

// Conditions of the queries other parts of the server rely on.
// Documents waiting for the queue printer.
QString PendingCondition();
// The documents of one printer: bind the printer's id (documents stored
// before printers had ids belong to "main").
QString PrinterCondition();
// The documents of a printer still to print or in hand (states 0, 1 and 4).
int WaitingDocuments(TKelDatabase &lDB, const QString &lPrinterId);
// Outcomes not yet reported back to an XML sender.
QString UnreportedCondition();
// The registry list, newest first; at most 100 rows unless lAll.
QString RegistrySQL(bool lAll);
// Whether a document with this sender identifier and step is already stored.
bool DocumentExists(TKelDatabase &lDB, const QString &lLocId, int lLocIdStep);
// The key of a stored XML document with this digest (0: none).
qint64 XmlDocumentByDigest(TKelDatabase &lDB, const QString &lDigest);
// Deletes one document's rows from the three document tables.
void DeleteDocument(TKelDatabase &lDB, qint64 lID);

} // namespace queue
} // namespace vkp
