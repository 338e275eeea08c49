#pragma once
// Documents of the JSON API: the body of a receipt or invoice read and checked
// (the same item checks as every other intake), stored in the printer's queue
// together with the client's request key in one transaction, and a stored
// document given back as JSON.
//
// Exactly once: a request key (the "Idempotency-Key" header) is stored in
// vkp_api_requests with a hash of the body and the document's id in the same
// transaction as the document's rows, and the document becomes waiting (state
// 1) only in that transaction. A retry with the key finds the row and answers
// the stored document, whatever happened to the process in between; the queue
// printer prints a document at most once (see intake/queueprinter.h).
#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace vkp {

class TKelDatabase;

namespace api {

// Limits of a request body.
inline constexpr int kMaxJsonDepth = 8;
inline constexpr int kMaxTextLength = 255; // any text field, in characters
inline constexpr int kMaxItems = 1000;
inline constexpr int kMaxLines = 50;        // buyer and footer lines
inline constexpr int kMaxKeyLength = 255;   // of a request key

struct TApiItem {
    QString name, vat, unit;
    double quantity = 1, unitPrice = 0, value = 0; // value: quantity x price, rounded to grosze
    // A discount: an amount, or a whole percentage of the value (rounded half
    // up to grosze); discount is what it takes off the value (0: none).
    double discountAmount = 0, discount = 0;
    int discountPercent = 0;
};

struct TApiDocument {
    bool invoice = false;
    QList<TApiItem> items;
    double total = 0, cash = 0, card = 0, other = 0, change = 0;
    QString otherName; // the kind of the non-cash, non-card payment
    QString reference, systemNumber, cashier; // cashier: invoices
    // Invoices.
    QString number, nip, paymentForm, dueDate;
    QStringList buyer;
};

// A request problem: the field it is about ("items[2].vat", empty for the
// whole body), its stable code and text.
struct TApiProblem {
    int status = 400;
    QString code, field, text;
    bool isEmpty() const { return code.isEmpty(); }
};

// Reads a body; false with lProblem set for anything not taken (nothing is stored).
bool ReadDocument(const QByteArray &lBody, bool lInvoice, TApiDocument &lDoc, TApiProblem &lProblem);
// The nesting depth of a JSON text (brackets outside strings).
int JsonDepth(const QByteArray &lBody);
// Whether a request key is 1..255 visible ASCII characters.
bool ValidRequestKey(const QString &lKey);
// The hash a request key is stored with: the kind of document and its body.
QString BodyHash(const QString &lKind, const QByteArray &lBody);

// Creates the API's table (the request keys) when missing.
void CreateApiTables(TKelDatabase &lDB);
// Forgets the request keys older than lDays days; the number forgotten.
int ForgetOldKeys(TKelDatabase &lDB, int lDays);

// The outcome of storing: the document's id, whether it was stored by an
// earlier request with the same key, and a key conflict (another body).
struct TStoreResult {
    qint64 id = 0;
    bool earlier = false;
    bool conflict = false;
};
// Stores the document for lPrinterId, waiting for the queue printer, in one
// transaction with the key (when given). Throws vkp::Exception on a database failure.
TStoreResult StoreDocument(TKelDatabase &lDB, const QString &lPrinterId, const TApiDocument &lDoc,
                           const QString &lKey, const QString &lHash);
// The document stored under a request key (0: none).
qint64 DocumentByKey(TKelDatabase &lDB, const QString &lKey);

// The body of a cash operation: {"operation":"in"|"out","amount":...}.
bool ReadCashBody(const QByteArray &lBody, bool &lIn, double &lAmount, TApiProblem &lProblem);

// Device actions (reports, cash, drawer) under a request key: the key is
// stored before the device hears of the action and the answer after it, so a
// retry replays the answer and never runs the action again. An action whose
// answer was never stored (still running, or the process ended meanwhile)
// answers "outcome unknown" to a retry.
struct TActionClaim {
    bool claimed = false;  // stored now: run the action
    bool conflict = false; // the key belongs to another request
    QByteArray answer;     // the stored answer of an earlier run (empty: unknown)
};
TActionClaim ClaimAction(TKelDatabase &lDB, const QString &lKey, const QString &lHash);
void StoreActionAnswer(TKelDatabase &lDB, const QString &lKey, int lStatus, const QByteArray &lAnswer);

// A stored document as the API shows it; empty when there is none.
QJsonObject DocumentJson(TKelDatabase &lDB, qint64 lId);
// The API's name of a queue state: queued, printing, printed, failed.
QString StateName(int lStatus);
// Whether a state is final (printed or failed).
bool FinalState(int lStatus);
// Amounts as the API writes them: decimal strings with two places.
QString AmountText(double lValue);

} // namespace api
} // namespace vkp
