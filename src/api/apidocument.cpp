/*
 * Reads and checks the JSON bodies of the API (receipts, invoices, cash in and out) into
 * TApiDocument values, and stops at the first failure with a TApiProblem naming the field.
 * ReadDocument runs JsonDepth before parsing, then uses TReader for every field and readDiscount
 * for item discounts, and works out the total, payments and change. StoreDocument writes a checked
 * document into the queue's receipt and item tables, together with its request key, in one
 * transaction. vkp_api_requests (set up by CreateApiTables) maps each key to its document, or, for
 * device actions through ClaimAction and StoreActionAnswer, to a stored answer. DocumentJson,
 * StateName and FinalState turn a queue row back into the API's view.
 */
#include "api/apidocument.h"

#include "foundation/database/keldatabase.h"
#include "foundation/database/keltable.h"
#include "foundation/utils/exception.h"
#include "intake/documentcheck.h"
#include "intake/queuestore.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <cmath>
#include <memory>

namespace vkp::api {

namespace {

// Column type names given to TKelInsertUpdateRow with each value written below.
const QString kInt = QStringLiteral("int");
const QString kVarchar = QStringLiteral("varchar");
const QString kDouble = QStringLiteral("double");
const QString kDateTime = QStringLiteral("datetime");
const QString kNoValue = QStringLiteral("'"); // an invoice field left out, as the queue keeps it
// One row per request key: either a stored document (pidr above zero) or a device action (pidr 0
// with its answer in presult).
const QString kRequestsTable = QStringLiteral("vkp_api_requests");
// pidr: the document stored under the key (0 for a device action); presult:
// an action's status and answer ("200 {...}"), empty until it is known.
const QString kRequestsBody =
    QStringLiteral("pkey;varchar;;@phash;varchar;;@pidr;int;;@pdate;datetime;;@presult;varchar;;");
// Upper bound for every amount read and for the sum of a document's items; amount() and
// ReadDocument refuse anything above it.
constexpr double kMaxAmount = 99999999.99;

// Field reader that records only the first problem: every check returns false once it has called
// fail, so callers chain checks with || and return at once.
struct TReader {
    // The caller's problem record. Only fail writes it, and it must outlive the reader.
    TApiProblem &problem;
    // Marks the request as a 400 with the given code ("validation" unless stated). It always
    // returns false, so `return r.fail(...)` ends the check. An empty field means the body as a
    // whole.
    bool fail(const QString &lField, const QString &lText, const QString &lCode = QStringLiteral("validation"))
    {
        problem.status = 400;
        problem.code = lCode;
        problem.field = lField;
        problem.text = lText;
        return false;
    }
    // A text of at most kMaxTextLength characters without control characters.
    bool text(const QJsonObject &o, const QString &lKey, const QString &lField, QString &lOut, bool lRequired = false)
    {
        // A missing key and a JSON null are treated alike. An optional field left out keeps
        // whatever lOut already holds, which is the default after ReadDocument resets the
        // document.
        const QJsonValue v = o.value(lKey);
        if (v.isUndefined() || v.isNull()) {
            if (lRequired)
                return fail(lField, QStringLiteral("is required"));
            return true;
        }
        // Numbers, booleans and objects are refused, not converted to text.
        if (!v.isString())
            return fail(lField, QStringLiteral("must be a string"));
        return plain(v.toString(), lField, lOut);
    }
    bool plain(const QString &s, const QString &lField, QString &lOut)
    {
        // The length is counted in QString units (UTF-16), not in bytes.
        if (s.size() > kMaxTextLength)
            return fail(lField, QStringLiteral("is longer than %1 characters").arg(kMaxTextLength));
        // Tab, newline and carriage return are control characters too, so a text field is always a
        // single line.
        for (const QChar c : s)
            if (c.category() == QChar::Other_Control)
                return fail(lField, QStringLiteral("holds a control character"));
        // lOut is written only once the whole text has passed.
        lOut = s;
        return true;
    }
    // A decimal: a string ("12.50", "12,50") or a JSON number, within 0..99999999.99
    // and at most lDecimals places.
    bool amount(const QJsonValue &v, const QString &lField, int lDecimals, double &lOut, bool lPositive)
    {
        double value = 0;
        // String path: ReadPlainDecimal rounds, so the regex counts the places actually written.
        // "12.505" for a two-place field captures "505" and is refused whatever ReadPlainDecimal
        // returns.
        if (v.isString()) {
            const QString t = v.toString().trimmed();
            // ReadPlainDecimal rounds; more places than the field holds are refused here.
            static const QRegularExpression places(QStringLiteral("[.,](\\d+)$"));
            const auto m = places.match(t);
            if (!ReadPlainDecimal(t, lDecimals, value) || (m.hasMatch() && m.captured(1).size() > lDecimals))
                return fail(lField, QStringLiteral("is not a decimal with at most %1 places").arg(lDecimals));
        } else if (v.isDouble()) {
            // Number path: the value is scaled to whole places, and a fraction left over beyond
            // 1e-6 is refused. For 12.345 at 2 places the scaled value is 1234.5, which is
            // refused. For 0.1 the scaled value is 10.000000000000002, which passes the tolerance.
            value = v.toDouble();
            const double scaled = value * std::pow(10.0, lDecimals);
            // NaN, infinities and negative numbers are refused here with the same message as too
            // many places.
            if (!std::isfinite(value) || value < 0 || std::fabs(scaled - std::round(scaled)) > 1e-6)
                return fail(lField, QStringLiteral("is not a decimal with at most %1 places").arg(lDecimals));
        } else {
            return fail(lField, QStringLiteral("must be a decimal string or a number"));
        }
        // Applies to both the string and the number path.
        if (value > kMaxAmount)
            return fail(lField, QStringLiteral("is out of range"));
        // Zero passes only when lPositive is false, as for a discount amount.
        if (lPositive && value <= 0)
            return fail(lField, QStringLiteral("must be above zero"));
        // On any failure lOut keeps its previous value.
        lOut = value;
        return true;
    }
    // Refuses the first key not in lKeys and reports it with the prefix, e.g. "items[2].colour".
    // Keys that are allowed but missing are not checked here.
    bool known(const QJsonObject &o, const QStringList &lKeys, const QString &lPrefix)
    {
        for (auto it = o.begin(); it != o.end(); ++it)
            if (!lKeys.contains(it.key()))
                return fail(lPrefix + it.key(), QStringLiteral("is not a known field"));
        return true;
    }
};

// Rounds half away from zero to whole grosze: 0.125 becomes 12.5, then 13, then 0.13. Every stored
// sum and value goes through it, so later comparisons use 0.001 as tolerance.
double round2(double v) { return std::round(v * 100.0) / 100.0; }

// An item's "discount": {"amount": ...} or {"percent": ...}, one of them. The
// item keeps a value above zero after it (a device refuses a line worth nothing).
bool readDiscount(TReader &r, const QJsonValue &lValue, const QString &lField, TApiItem &lItem)
{
    if (!lValue.isObject())
        return r.fail(lField, QStringLiteral("must be an object with \"amount\" or \"percent\""));
    const QJsonObject o = lValue.toObject();
    if (!r.known(o, {QStringLiteral("amount"), QStringLiteral("percent")}, lField + QLatin1Char('.')))
        return false;
    const bool byAmount = o.contains(QStringLiteral("amount"));
    const bool byPercent = o.contains(QStringLiteral("percent"));
    // Both keys, or neither, is refused.
    if (byAmount == byPercent)
        return r.fail(lField, QStringLiteral("must hold one of \"amount\" and \"percent\""));
    if (byAmount) {
        const QString field = lField + QStringLiteral(".amount");
        const QJsonValue v = o.value(QStringLiteral("amount"));
        // A negative number gets its own message here. Through amount() it would only be called
        // "not a decimal".
        if (v.isDouble() && v.toDouble() < 0)
            return r.fail(field, QStringLiteral("must not be negative"));
        // Not positive: a zero amount is accepted and leaves the item without a discount.
        if (!r.amount(v, field, 2, lItem.discountAmount, false))
            return false;
        lItem.discount = lItem.discountAmount;
        // With a value of 10.00, a discount of 10.00 gives 10.001 > 10 and is refused. A discount
        // of 9.99 is accepted and leaves 0.01.
        if (lItem.discount > 0 && lItem.discount + 0.001 > lItem.value)
            return r.fail(field, QStringLiteral("is %1, not less than the item's value %2")
                                     .arg(AmountText(lItem.discount), AmountText(lItem.value)));
        return true;
    }
    const QString field = lField + QStringLiteral(".percent");
    const QJsonValue v = o.value(QStringLiteral("percent"));
    // The queue keeps a whole percentage, as for the other intakes' items.
    int percent = -1;
    if (v.isString()) {
        if (!ReadPercent(v.toString(), percent))
            percent = -1;
    } else if (v.isDouble() && v.toDouble() == std::floor(v.toDouble()) && v.toDouble() >= 0 && v.toDouble() <= 100) {
        percent = int(v.toDouble());
    }
    // Also catches a value outside 0-100 that ReadPercent returned.
    if (percent < 0 || percent > 100)
        return r.fail(field, QStringLiteral("is not a whole percentage 0-100"));
    lItem.discountPercent = percent;
    // The percentage is turned into grosze at once: 33.33 at 10% gives 3.333, stored as 3.33.
    lItem.discount = round2(lItem.value * percent / 100.0);
    // 100% would leave nothing and is refused. 0% is accepted and gives no discount.
    if (percent > 0 && lItem.discount + 0.001 > lItem.value)
        return r.fail(field, QStringLiteral("leaves the item worth nothing"));
    return true;
}

} // namespace

// Measures nesting without parsing, so an over-deep body is refused before QJsonDocument sees it.
// Brackets inside strings, including after an escaped quote, are ignored: `{"a":[{}]}` gives 3.
// Stray closing brackets may drive depth below zero, but only the deepest level reached is
// returned, and malformed input still gives a number.
int JsonDepth(const QByteArray &lBody)
{
    int depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (const char c : lBody) {
        // A backslash makes the next character ordinary, so \" does not end the string and \\"
        // does.
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '{' || c == '[')
            deepest = std::max(deepest, ++depth);
        else if (c == '}' || c == ']')
            --depth;
    }
    return deepest;
}

// A key is 1 to kMaxKeyLength printable ASCII characters. Space, control characters and anything
// outside ASCII are refused.
bool ValidRequestKey(const QString &lKey)
{
    if (lKey.isEmpty() || lKey.size() > kMaxKeyLength)
        return false;
    for (const QChar c : lKey)
        if (c.unicode() < 0x21 || c.unicode() > 0x7e)
            return false;
    return true;
}

// SHA-256 over the kind, a NUL byte and the raw body, as 64 lowercase hex digits. The NUL keeps
// kind "ab" with body "c" apart from kind "a" with body "bc". Because the raw bytes are hashed, a
// resent body that differs only in spacing or key order hashes differently.
QString BodyHash(const QString &lKind, const QByteArray &lBody)
{
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(lKind.toUtf8());
    h.addData(QByteArray(1, '\0'));
    h.addData(lBody);
    return QString::fromLatin1(h.result().toHex());
}

// Checks run in this order: depth, JSON syntax, unknown top-level keys, texts, buyer, items,
// total, payments. The first failure returns false and may leave lDoc partly filled, so lDoc is
// meant to be used only after true.
bool ReadDocument(const QByteArray &lBody, bool lInvoice, TApiDocument &lDoc, TApiProblem &lProblem)
{
    TReader r{lProblem};
    if (JsonDepth(lBody) > kMaxJsonDepth)
        return r.fail(QString(), QStringLiteral("is nested deeper than %1 levels").arg(kMaxJsonDepth),
                      QStringLiteral("malformed-json"));
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(lBody, &error);
    if (error.error != QJsonParseError::NoError)
        return r.fail(QString(), QStringLiteral("is not JSON: %1 at offset %2").arg(error.errorString()).arg(error.offset),
                      QStringLiteral("malformed-json"));
    if (!json.isObject())
        return r.fail(QString(), QStringLiteral("must be a JSON object"), QStringLiteral("malformed-json"));
    const QJsonObject o = json.object();
    // Invoice-only keys are absent from a receipt's list, so known() refuses them on a receipt.
    QStringList keys = {QStringLiteral("items"), QStringLiteral("payments"), QStringLiteral("total"),
                        QStringLiteral("reference"), QStringLiteral("systemNumber")};
    if (lInvoice)
        keys << QStringLiteral("cashier") << QStringLiteral("number") << QStringLiteral("buyer") << QStringLiteral("nip")
             << QStringLiteral("paymentForm") << QStringLiteral("dueDate");
    if (!r.known(o, keys, QString()))
        return false;
    // Reset only after the top-level keys pass, so every field left out keeps TApiDocument's
    // default.
    lDoc = TApiDocument();
    lDoc.invoice = lInvoice;
    // "cashier" is known only for invoices, so for a receipt this read always finds it absent and
    // passes.
    if (!r.text(o, QStringLiteral("reference"), QStringLiteral("reference"), lDoc.reference) ||
        !r.text(o, QStringLiteral("systemNumber"), QStringLiteral("systemNumber"), lDoc.systemNumber) ||
        !r.text(o, QStringLiteral("cashier"), QStringLiteral("cashier"), lDoc.cashier))
        return false;
    if (lInvoice) {
        // An invoice needs its number. The other invoice texts are optional.
        if (!r.text(o, QStringLiteral("number"), QStringLiteral("number"), lDoc.number, true) ||
            !r.text(o, QStringLiteral("nip"), QStringLiteral("nip"), lDoc.nip) ||
            !r.text(o, QStringLiteral("paymentForm"), QStringLiteral("paymentForm"), lDoc.paymentForm) ||
            !r.text(o, QStringLiteral("dueDate"), QStringLiteral("dueDate"), lDoc.dueDate))
            return false;
        const QJsonValue buyer = o.value(QStringLiteral("buyer"));
        // Unlike the text fields, a null buyer is not treated as missing: it is not an array, so
        // it is refused.
        if (!buyer.isUndefined()) {
            if (!buyer.isArray())
                return r.fail(QStringLiteral("buyer"), QStringLiteral("must be an array of lines"));
            const QJsonArray lines = buyer.toArray();
            if (lines.size() > kMaxLines)
                return r.fail(QStringLiteral("buyer"), QStringLiteral("has more than %1 lines").arg(kMaxLines));
            // Each buyer line gets the same length and control-character check as any text field.
            for (int i = 0; i < lines.size(); ++i) {
                const QString field = QStringLiteral("buyer[%1]").arg(i);
                QString line;
                if (!lines[i].isString())
                    return r.fail(field, QStringLiteral("must be a string"));
                if (!r.plain(lines[i].toString(), field, line))
                    return false;
                lDoc.buyer << line;
            }
        }
    }

    const QJsonValue items = o.value(QStringLiteral("items"));
    // A missing "items" is undefined and fails here, so every document has 1 to kMaxItems items.
    if (!items.isArray())
        return r.fail(QStringLiteral("items"), QStringLiteral("must be an array of items"));
    const QJsonArray list = items.toArray();
    if (list.isEmpty())
        return r.fail(QStringLiteral("items"), QStringLiteral("must hold at least one item"));
    if (list.size() > kMaxItems)
        return r.fail(QStringLiteral("items"), QStringLiteral("has more than %1 items").arg(kMaxItems));
    const QStringList itemKeys = {QStringLiteral("name"), QStringLiteral("quantity"), QStringLiteral("unitPrice"),
                                  QStringLiteral("vat"), QStringLiteral("unit"), QStringLiteral("discount")};
    double sum = 0;
    for (int i = 0; i < list.size(); ++i) {
        // Prefix for the item's fields. chopped(1) drops the trailing dot when the whole item is
        // at fault, giving "items[3]".
        const QString at = QStringLiteral("items[%1].").arg(i);
        if (!list[i].isObject())
            return r.fail(at.chopped(1), QStringLiteral("must be an object"));
        const QJsonObject it = list[i].toObject();
        if (!r.known(it, itemKeys, at))
            return false;
        TApiItem item;
        if (!r.text(it, QStringLiteral("name"), at + QStringLiteral("name"), item.name, true) ||
            !r.text(it, QStringLiteral("unit"), at + QStringLiteral("unit"), item.unit))
            return false;
        // A numeric rate becomes text: 23 gives "23" and 8.5 gives "8.5". A missing rate fails as
        // a required text.
        const QJsonValue vat = it.value(QStringLiteral("vat"));
        if (vat.isDouble())
            item.vat = QString::number(vat.toDouble());
        else if (!r.text(it, QStringLiteral("vat"), at + QStringLiteral("vat"), item.vat, true))
            return false;
        if (!ReadableVatRate(item.vat.trimmed()))
            return r.fail(at + QStringLiteral("vat"), QStringLiteral("is not a VAT rate (A-G or a percentage such as 23)"),
                          QStringLiteral("wrong-vat-rate"));
        // unitPrice is required: a missing value is undefined and is refused as neither string nor
        // number.
        if (!r.amount(it.value(QStringLiteral("unitPrice")), at + QStringLiteral("unitPrice"), 2, item.unitPrice, true))
            return false;
        const QJsonValue quantity = it.value(QStringLiteral("quantity"));
        // quantity is optional and, when left out, keeps TApiItem's default. It allows three
        // places.
        if (!quantity.isUndefined() && !r.amount(quantity, at + QStringLiteral("quantity"), 3, item.quantity, true))
            return false;
        // The checks every intake makes of an item (name, price, quantity, rate).
        const TItemText text{item.name, QString::number(item.unitPrice, 'f', 2), QString::number(item.quantity, 'f', 4),
                             item.vat.trimmed()};
        // The check is given the price at 2 places and the quantity at 4, as the other intakes
        // give them.
        const QString why = ItemProblem(QStringLiteral("items[%1]").arg(i), text,
                                        {QStringLiteral("unitPrice"), QStringLiteral("quantity"), QStringLiteral("vat")});
        if (!why.isEmpty())
            return r.fail(at.chopped(1), why);
        // The value is rounded to grosze, so a tiny line can round to nothing: 0.01 × 0.001 =
        // 0.00001 becomes 0 and is refused next.
        item.value = round2(item.unitPrice * item.quantity);
        if (item.value <= 0)
            return r.fail(at.chopped(1), QStringLiteral("is worth nothing once rounded"));
        // Read after the value is known, since readDiscount measures against it.
        const QJsonValue discount = it.value(QStringLiteral("discount"));
        if (!discount.isUndefined() && !readDiscount(r, discount, at + QStringLiteral("discount"), item))
            return false;
        // Rounded at every step so floating drift cannot add up over many items.
        sum = round2(sum + item.value - item.discount);
        lDoc.items << item;
    }
    // Each value stays within kMaxAmount, but their sum may not.
    if (sum > kMaxAmount)
        return r.fail(QStringLiteral("items"), QStringLiteral("are worth more than a document may hold"));
    lDoc.total = sum;
    // A total given by the client must equal the items' sum to the grosz. When it is left out, the
    // sum is used.
    const QJsonValue total = o.value(QStringLiteral("total"));
    if (!total.isUndefined()) {
        double given = 0;
        if (!r.amount(total, QStringLiteral("total"), 2, given, true))
            return false;
        if (std::fabs(given - sum) > 0.001)
            return r.fail(QStringLiteral("total"),
                          QStringLiteral("is %1 but the items add up to %2").arg(AmountText(given), AmountText(sum)),
                          QStringLiteral("total-mismatch"));
    }

    const QJsonValue payments = o.value(QStringLiteral("payments"));
    if (!payments.isUndefined()) {
        if (!payments.isArray())
            return r.fail(QStringLiteral("payments"), QStringLiteral("must be an array of payments"));
        const QJsonArray pays = payments.toArray();
        // The same line limit as the buyer's lines.
        if (pays.size() > kMaxLines)
            return r.fail(QStringLiteral("payments"), QStringLiteral("has more than %1 payments").arg(kMaxLines));
        static const QStringList kinds = {QStringLiteral("cash"),    QStringLiteral("card"),   QStringLiteral("cheque"),
                                          QStringLiteral("voucher"), QStringLiteral("credit"), QStringLiteral("transfer"),
                                          QStringLiteral("other")};
        for (int i = 0; i < pays.size(); ++i) {
            const QString at = QStringLiteral("payments[%1].").arg(i);
            if (!pays[i].isObject())
                return r.fail(at.chopped(1), QStringLiteral("must be an object"));
            const QJsonObject p = pays[i].toObject();
            if (!r.known(p, {QStringLiteral("type"), QStringLiteral("amount")}, at))
                return false;
            QString type;
            if (!r.text(p, QStringLiteral("type"), at + QStringLiteral("type"), type, true))
                return false;
            // Payment kinds are matched exactly and with case: "Cash" is refused.
            if (!kinds.contains(type))
                return r.fail(at + QStringLiteral("type"), QStringLiteral("is none of ") + kinds.join(QStringLiteral(", ")));
            double value = 0;
            if (!r.amount(p.value(QStringLiteral("amount")), at + QStringLiteral("amount"), 2, value, true))
                return false;
            // Payments of the same kind add up: two cash entries of 10 give cash 20.
            if (type == QLatin1String("cash")) {
                lDoc.cash = round2(lDoc.cash + value);
            } else if (type == QLatin1String("card")) {
                lDoc.card = round2(lDoc.card + value);
            } else {
                // The queue keeps one further kind of payment per document.
                if (!lDoc.otherName.isEmpty() && lDoc.otherName != type)
                    return r.fail(at + QStringLiteral("type"),
                                  QStringLiteral("a document may hold one payment kind besides cash and card"));
                lDoc.otherName = type;
                lDoc.other = round2(lDoc.other + value);
            }
        }
    }
    // With no payments the whole total is cash and there is no change. Total 50 with card 60 gives
    // 60-0-50 = 10 beyond cash, so it is refused. Cash 20 with card 40 gives 60-20-50 = -10, so it
    // is accepted with change 10.
    const double paid = round2(lDoc.cash + lDoc.card + lDoc.other);
    if (paid <= 0) {
        lDoc.cash = lDoc.total;
    } else if (paid + 0.001 < lDoc.total) {
        return r.fail(QStringLiteral("payments"),
                      QStringLiteral("add up to %1, less than the total %2").arg(AmountText(paid), AmountText(lDoc.total)),
                      QStringLiteral("total-mismatch"));
    } else if (paid - lDoc.total > 0.001 && paid - lDoc.cash - lDoc.total > 0.001) {
        // Change comes only out of cash.
        return r.fail(QStringLiteral("payments"), QStringLiteral("exceed the total by more than the cash paid"),
                      QStringLiteral("total-mismatch"));
    }
    lDoc.change = paid > 0 ? round2(paid - lDoc.total) : 0;
    return true;
}

// An over-deep body and a parse error both yield a null document here, so each is reported only as
// "must be a JSON object". lIn is true for "in", and the amount must be above zero with at most
// two places.
bool ReadCashBody(const QByteArray &lBody, bool &lIn, double &lAmount, TApiProblem &lProblem)
{
    TReader r{lProblem};
    QJsonParseError error;
    const QJsonDocument json = JsonDepth(lBody) > kMaxJsonDepth ? QJsonDocument() : QJsonDocument::fromJson(lBody, &error);
    if (!json.isObject())
        return r.fail(QString(), QStringLiteral("must be a JSON object"), QStringLiteral("malformed-json"));
    const QJsonObject o = json.object();
    if (!r.known(o, {QStringLiteral("operation"), QStringLiteral("amount")}, QString()))
        return false;
    QString operation;
    if (!r.text(o, QStringLiteral("operation"), QStringLiteral("operation"), operation, true))
        return false;
    if (operation != QLatin1String("in") && operation != QLatin1String("out"))
        return r.fail(QStringLiteral("operation"), QStringLiteral("must be \"in\" or \"out\""));
    lIn = operation == QLatin1String("in");
    return r.amount(o.value(QStringLiteral("amount")), QStringLiteral("amount"), 2, lAmount, true);
}

// Must run before the key functions below. A failure to set up the table throws. A failure to
// create the unique index is ignored.
void CreateApiTables(TKelDatabase &lDB)
{
    if (!lDB.AlterTable(kRequestsTable, kRequestsBody))
        throw Exception(QStringLiteral("Nie udało się przygotować tabeli ") + kRequestsTable + QLatin1Char('.'));
    // One document per key also at the database's level (the API's own lock
    // already orders the requests of this process). An engine that refuses
    // the statement keeps working without it.
    try {
        lDB.ExecSQLInline(QStringLiteral("@CREATE UNIQUE INDEX IF NOT EXISTS ivkp_api_requests_pkey ON vkp_api_requests (pkey)"));
    } catch (const std::exception &) {
    }
}

// The cutoff is local time as text. The "yyyy-MM-dd hh:mm:ss" form sorts as text in time order, so
// pdate<? picks older rows. Returns the count taken before the delete. With lDays 0, every key
// older than now goes.
int ForgetOldKeys(TKelDatabase &lDB, int lDays)
{
    const QString before =
        QDateTime::currentDateTime().addDays(-lDays).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    const int n = int(lDB.GetValueI(QStringLiteral("SELECT COUNT(*) FROM vkp_api_requests WHERE pdate<?"), 0,
                                    {TKelBoundValue(QVariant(before))}));
    if (n > 0)
        lDB.ExecSQLParams(QStringLiteral("DELETE FROM vkp_api_requests WHERE pdate<?"), {TKelBoundValue(QVariant(before))});
    return n;
}

// Returns 0 both for an unknown key and for a device action's key, whose pidr is 0.
qint64 DocumentByKey(TKelDatabase &lDB, const QString &lKey)
{
    return lDB.GetValueI(QStringLiteral("SELECT pidr FROM vkp_api_requests WHERE pkey=?"), 0,
                         {TKelBoundValue(QVariant(lKey))});
}

// Runs in one transaction. A known key writes nothing: it returns the earlier id, with conflict
// set when the body's hash differs. A new document is inserted as StatusEntering, its items and
// key are added, and only then is it switched to StatusQueued and committed. Any failure rolls
// back and rethrows.
TStoreResult StoreDocument(TKelDatabase &lDB, const QString &lPrinterId, const TApiDocument &lDoc, const QString &lKey,
                           const QString &lHash)
{
    // Builds the exception thrown for each failed write, naming what failed to be saved.
    auto failed = [](const QString &what) {
        return Exception(QStringLiteral("Nie udało się zapisać ") + what + QStringLiteral(" w kolejce."));
    };
    if (!lDB.BeginTransaction())
        throw failed(QStringLiteral("dokumentu"));
    try {
        TStoreResult result;
        if (!lKey.isEmpty()) {
            std::unique_ptr<TKelTable> known(lDB.GetTable(
                QStringLiteral("SELECT pidr, phash FROM vkp_api_requests WHERE pkey=?"), 0, 0, {TKelBoundValue(QVariant(lKey))}));
            if (!known->Eof()) {
                result.id = known->GetIntFieldByName(QStringLiteral("pidr"));
                result.earlier = true;
                // The same key with another body is a conflict. The earlier id is still returned
                // so the caller can name it.
                result.conflict = known->GetFieldByName(QStringLiteral("phash")) != lHash;
                lDB.Rollback();
                return result;
            }
        }
        const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        // Execute(0) inserts and returns the new row's id. Execute(id) later updates that row.
        TKelInsertUpdateRow w(&lDB, queue::kReceiptsTable);
        w.AddL(QStringLiteral("pstatus"), kInt, queue::StatusEntering);
        // Never part of the XML exchange's status reports.
        w.AddL(QStringLiteral("preturned"), kInt, 1);
        w.AddL(QStringLiteral("ptype"), kInt, lDoc.invoice ? queue::TypeInvoice : queue::TypeReceipt);
        w.AddS(QStringLiteral("pdate"), kVarchar, now);
        w.AddS(QStringLiteral("plocid"), kVarchar, lDoc.reference);
        w.AddL(QStringLiteral("plocidstep"), kInt, 0);
        w.AddF(QStringLiteral("ptotal"), kDouble, lDoc.total);
        w.AddF(QStringLiteral("pcash"), kDouble, lDoc.cash);
        w.AddF(QStringLiteral("pvisa"), kDouble, lDoc.card);
        w.AddF(QStringLiteral("pother"), kDouble, lDoc.other);
        w.AddS(QStringLiteral("pothers"), kVarchar, lDoc.otherName);
        w.AddF(QStringLiteral("pout"), kDouble, lDoc.change);
        w.AddL(QStringLiteral("pdrawer"), kInt, 0);
        w.AddS(QStringLiteral("pprinter"), kVarchar, lPrinterId);
        w.AddS(QStringLiteral("pscode"), kVarchar, lDoc.systemNumber);
        // Invoice fields left empty are stored as kNoValue, as the queue keeps a missing field.
        if (lDoc.invoice) {
            auto orNone = [](const QString &s) { return s.isEmpty() ? kNoValue : s; };
            w.AddS(QStringLiteral("pnodoc"), kVarchar, lDoc.number);
            w.AddS(QStringLiteral("pnip"), kVarchar, orNone(lDoc.nip));
            w.AddS(QStringLiteral("pbuyer"), kVarchar, orNone(lDoc.buyer.join(QLatin1Char('\n'))));
            w.AddS(QStringLiteral("ppaymentdate"), kVarchar, orNone(lDoc.dueDate));
            w.AddS(QStringLiteral("ppaymentform"), kVarchar, orNone(lDoc.paymentForm));
            // pperson1 is always left out; pperson2 carries the cashier.
            w.AddS(QStringLiteral("pperson1"), kVarchar, kNoValue);
            w.AddS(QStringLiteral("pperson2"), kVarchar, orNone(lDoc.cashier));
        }
        const qint64 id = w.Execute(0);
        if (id <= 0)
            throw failed(QStringLiteral("dokumentu"));
        // One writer is reused for all items and cleared before each row.
        TKelInsertUpdateRow p(&lDB, queue::kItemsTable);
        for (const TApiItem &item : lDoc.items) {
            p.Clear();
            // idr links each item row to the receipt inserted above.
            p.AddL(QStringLiteral("idr"), kInt, id);
            p.AddS(QStringLiteral("pname"), kVarchar, item.name);
            p.AddF(QStringLiteral("pprice"), kDouble, item.unitPrice);
            p.AddF(QStringLiteral("pquantity"), kDouble, item.quantity);
            p.AddF(QStringLiteral("ptotal"), kDouble, item.value);
            p.AddS(QStringLiteral("prate"), kVarchar, item.vat.trimmed());
            p.AddS(QStringLiteral("punit"), kVarchar, item.unit);
            // 1: a discount (2 would be a surcharge), always as its amount in
            // grosze: a percentage is sent as the amount it was worked out to,
            // so the device takes off exactly what the total was checked with
            // (the drivers do not agree on the scale of a percentage). Its name
            // on the printout tells the percentage.
            p.AddL(QStringLiteral("prabat"), kInt, item.discount > 0 ? 1 : 0);
            p.AddS(QStringLiteral("prabatname"), kVarchar,
                   item.discountPercent > 0 ? QStringLiteral("%1%").arg(item.discountPercent) : QString());
            // Always 0, since a percentage is stored only as the amount it was worked out to.
            p.AddL(QStringLiteral("prabatproc"), kInt, 0);
            p.AddF(QStringLiteral("prabatvalue"), kDouble, item.discount);
            if (p.Execute(0) < 0)
                throw failed(QStringLiteral("pozycji dokumentu"));
        }
        // Written in the same transaction as the document, so a key and its document are committed
        // together or not at all.
        if (!lKey.isEmpty()) {
            TKelInsertUpdateRow k(&lDB, kRequestsTable);
            k.AddS(QStringLiteral("pkey"), kVarchar, lKey);
            k.AddS(QStringLiteral("phash"), kVarchar, lHash);
            k.AddL(QStringLiteral("pidr"), kInt, id);
            k.AddS(QStringLiteral("pdate"), kDateTime, now);
            if (k.Execute(0) < 0)
                throw failed(QStringLiteral("klucza żądania"));
        }
        // The last write before the commit: once committed, the row is queued with its items and
        // key already in place.
        TKelInsertUpdateRow s(&lDB, queue::kReceiptsTable);
        s.AddL(QStringLiteral("pstatus"), kInt, queue::StatusQueued);
        if (s.Execute(id) < 0 || !lDB.Commit())
            throw failed(QStringLiteral("dokumentu"));
        result.id = id;
        return result;
    } catch (...) {
        try {
            if (lDB.InTransaction())
                lDB.Rollback();
        } catch (...) {
        }
        throw;
    }
}

// Claims a key for a device action. A new key gets a row with pidr 0 and an empty presult and is
// returned claimed. A known key is not claimed: it returns the stored answer, which is empty while
// the first request has not finished. It is a conflict if the hash differs or the key already
// belongs to a document.
TActionClaim ClaimAction(TKelDatabase &lDB, const QString &lKey, const QString &lHash)
{
    TActionClaim claim;
    if (!lDB.BeginTransaction())
        throw Exception(QStringLiteral("Nie udało się zapisać klucza żądania."));
    try {
        std::unique_ptr<TKelTable> known(lDB.GetTable(QStringLiteral("SELECT pidr, phash, presult FROM vkp_api_requests WHERE pkey=?"),
                                                      0, 0, {TKelBoundValue(QVariant(lKey))}));
        if (!known->Eof()) {
            claim.conflict = known->GetFieldByName(QStringLiteral("phash")) != lHash ||
                             known->GetIntFieldByName(QStringLiteral("pidr")) != 0;
            claim.answer = known->GetFieldByName(QStringLiteral("presult")).toUtf8();
            lDB.Rollback();
            return claim;
        }
        TKelInsertUpdateRow k(&lDB, kRequestsTable);
        k.AddS(QStringLiteral("pkey"), kVarchar, lKey);
        k.AddS(QStringLiteral("phash"), kVarchar, lHash);
        k.AddL(QStringLiteral("pidr"), kInt, 0);
        k.AddS(QStringLiteral("pdate"), kDateTime, QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
        k.AddS(QStringLiteral("presult"), kVarchar, QString());
        if (k.Execute(0) < 0 || !lDB.Commit())
            throw Exception(QStringLiteral("Nie udało się zapisać klucza żądania."));
        claim.claimed = true;
        return claim;
    } catch (...) {
        try {
            if (lDB.InTransaction())
                lDB.Rollback();
        } catch (...) {
        }
        throw;
    }
}

// Stored as "status answer", e.g. 200 with {"ok":true} gives `200 {"ok":true}`. An unknown key
// updates no row.
void StoreActionAnswer(TKelDatabase &lDB, const QString &lKey, int lStatus, const QByteArray &lAnswer)
{
    lDB.ExecSQLParams(QStringLiteral("UPDATE vkp_api_requests SET presult=? WHERE pkey=?"),
                      {TKelBoundValue(QVariant(QString::number(lStatus) + QLatin1Char(' ') + QString::fromUtf8(lAnswer))),
                       TKelBoundValue(QVariant(lKey))});
}

// Always two places: 12.5 gives "12.50".
QString AmountText(double lValue) { return QString::number(lValue, 'f', 2); }

// StatusEntering and StatusQueued both read "queued". Every status not named here, the error ones
// included, reads "failed".
QString StateName(int lStatus)
{
    switch (lStatus) {
    case queue::StatusEntering:
    case queue::StatusQueued:
        return QStringLiteral("queued");
    case queue::StatusPrinting:
        return QStringLiteral("printing");
    case queue::StatusPrinted:
        return QStringLiteral("printed");
    default:
        return QStringLiteral("failed");
    }
}

// Treats every status numbered at or above StatusStartError as an error that will not change.
bool FinalState(int lStatus) { return lStatus == queue::StatusPrinted || lStatus >= queue::StatusStartError; }

// Returns an empty object when no row has the id, so callers can test isEmpty(). An empty printer
// is reported as "main". deviceNumber and printed appear only once the document is printed. Any
// error status adds an "error" object, whose code is "item-refused" only for StatusItemError.
QJsonObject DocumentJson(TKelDatabase &lDB, qint64 lId)
{
    std::unique_ptr<TKelTable> t(
        lDB.GetTable(QStringLiteral("SELECT * FROM vkp_receipts WHERE id=?"), 0, 0, {TKelBoundValue(QVariant(lId))}));
    if (t->Eof())
        return {};
    const int status = int(t->GetIntFieldByName(QStringLiteral("pstatus")));
    QJsonObject o;
    o.insert(QStringLiteral("id"), lId);
    QString printer = t->GetFieldByName(QStringLiteral("pprinter"));
    o.insert(QStringLiteral("printer"), printer.isEmpty() ? QStringLiteral("main") : printer);
    o.insert(QStringLiteral("type"), t->GetIntFieldByName(QStringLiteral("ptype")) == queue::TypeInvoice
                                         ? QStringLiteral("invoice")
                                         : QStringLiteral("receipt"));
    o.insert(QStringLiteral("reference"), t->GetFieldByName(QStringLiteral("plocid")));
    o.insert(QStringLiteral("state"), StateName(status));
    o.insert(QStringLiteral("queueState"), status);
    o.insert(QStringLiteral("total"), AmountText(t->GetFloatFieldByName(QStringLiteral("ptotal"))));
    o.insert(QStringLiteral("created"), t->GetFieldByName(QStringLiteral("pdate")));
    if (status == queue::StatusPrinted) {
        o.insert(QStringLiteral("deviceNumber"), t->GetIntFieldByName(QStringLiteral("prnodoc")));
        o.insert(QStringLiteral("printed"), t->GetFieldByName(QStringLiteral("pprintdate")));
    }
    const QString info = t->GetFieldByName(QStringLiteral("pinfo"));
    if (status >= queue::StatusStartError) {
        QJsonObject e;
        e.insert(QStringLiteral("code"), status == queue::StatusItemError ? QStringLiteral("item-refused")
                                                                          : QStringLiteral("device-error"));
        e.insert(QStringLiteral("text"), info);
        o.insert(QStringLiteral("error"), e);
    } else if (status == queue::StatusPrinting && !info.isEmpty()) {
        // Printing whose outcome the device could not tell: the operator checks it.
        o.insert(QStringLiteral("note"), info);
    }
    return o;
}

} // namespace vkp::api
