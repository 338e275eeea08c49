#pragma once
// XML job documents: a batch of receipts and invoices, and fiscal commands,
// sent as one XML document (usually fetched by the HTTP exchange).
//
//   <anything>
//     <receipts>
//       <receipt id="A1" step="0" total="12.30" ...>
//         <item name="Bread" price="2.50" quantity="2" vatrate="A" .../>
//       </receipt>
//     </receipts>
//     <commands>
//       <command name="#CASHIN#100.00"/>
//     </commands>
//   </anything>
//
// The document itself is kept in `vkp_xml`; each receipt not stored before
// (same sender id and step) goes into the queue ready for printing; then the
// commands run through the command language, stopping at the first one the
// device refuses.
//
// The commands of a document run once: they are kept in `vkp_xml_commands`
// by the document's "id" (an attribute of the root or of <commands>) or, for
// a document without one, by the digest of its text (remembered for a day).
// The same commands in a document fetched again are logged and not run.
// Receipts that stand before <commands> in the document are printed first
// (a queue run); while one of them is still waiting for the device, the
// commands wait too (RunWaitingXMLCommands runs them later). The row is
// marked done before the first command, so they never run twice.
#include <QString>

namespace vkp {

class THomeService;
class TPrinterService;

inline const QString kXMLJobOk = QStringLiteral("0#Połączenie nawiązano poprawnie.");
inline const QString kXMLJobBad = QStringLiteral("-2#Nieprawidłowa odpowiedź serwera.");

// Reads the document lCode into the queue of lHome and runs its commands.
// Result: kXMLJobOk when the text is an XML document, kXMLJobBad otherwise
// (then logged as "ERROR:" + result and nothing else is done). LP: the number
// of receipts stored by this call. With RunPool the queue run is started for
// the last receipt stored (or for the whole queue when none was), handing on
// inLP. A failing database write raises vkp::Exception; the receipts stored
// before it stay in the queue, the one being stored is removed whole.
//
// Only a whole document is taken (CheckXmlShape): a cut or malformed one, or
// one with text before or after its root element, is refused with
// "-2#Nieprawidłowa odpowiedź serwera: <reason>." and nothing of it is stored.
// A receipt with an item that cannot be printed as written (ItemProblem; an
// amount that is not a plain decimal, a "rabatproc" that is not a whole
// percentage) is stored without items in the item-error state with the reason,
// so the status report tells the sender; it is never printed by a queue run.
// Receipts without an id and receipts stored before are left out and logged.
// The document's text is kept once in `vkp_xml` (found again by its digest).
//
// The document belongs to lPrinter: its receipts carry its id (only its queue
// run prints them), its commands run on it. The THomeService form is main's.
QString parseXMLCode(THomeService &lHome, const QString &lCode, int &LP, bool RunPool, const QString &inLP);
QString parseXMLCode(TPrinterService &lPrinter, const QString &lCode, int &LP, bool RunPool, const QString &inLP);

// Runs the kept commands still waiting for their receipts, once those have
// printed or failed (the exchange calls it after each cycle's queue run).
// Each printer runs only its own.
void RunWaitingXMLCommands(THomeService &lHome);
void RunWaitingXMLCommands(TPrinterService &lPrinter);

// The digest a document is known by: SHA-256 (hex) of its text without the
// blanks around it.
QString XmlDocumentDigest(const QString &lCode);

} // namespace vkp
