#pragma once
// Checks of documents as they come in (job orders, XML job documents): only
// whole input is taken, and only items a fiscal device can print as written.
//
// - XML: the text must be one whole element tree (every element closed, in
//   order, nothing but blanks, comments and processing instructions around
//   the root); a text cut in the middle or a notice printed before the
//   document is not taken. The encoding declaration is honoured.
// - CSV: fields separated by ";", quoted with '"' (a quoted field may hold
//   ";", line breaks and doubled quotes); every record has the header's
//   number of fields.
// - Items: quantity and price are plain decimals above zero ("12", "12.50",
//   "12,50"; no thousands separators, signs or units), the VAT rate is one the
//   drivers read ("A".."G", "PTUA".."PTUG", "zw", or a whole percentage such as
//   "23" or "23.00").
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace vkp {

// --- XML ---------------------------------------------------------------------------------------

enum class TXmlShape {
    Whole,       // one complete root element
    Cut,         // ends inside markup or with elements still open (still being written, or cut off)
    Malformed,   // closing tags out of order, a second root
    TextAround,  // text (a notice, an HTML page) before or after the root element
    Empty,       // no element at all
};

// The shape of lText; lWhy (when given) says what is wrong in words for the
// log (the missing closing tag, the text found before the document, ...).
TXmlShape CheckXmlShape(const QString &lText, QString *lWhy = nullptr);

// XML bytes as text: a byte-order mark first, then the declared encoding
// ("UTF-8", "ISO-8859-2", "Windows-1250", any other name iconv knows); without
// either, UTF-8 when the bytes are valid UTF-8, else Windows-1250.
QString DecodeXmlBytes(const QByteArray &lBytes);

// --- CSV ---------------------------------------------------------------------------------------

struct TCsvText {
    QList<QStringList> records; // blank lines left out
    bool openQuote = false;     // the text ends inside a quoted field
};
// Splits lText into records of fields (quotes removed, doubled quotes made
// single). Line breaks inside a quoted field stay in the field.
TCsvText ParseCsv(const QString &lText, QChar lSeparator = QLatin1Char(';'));

// --- item values -------------------------------------------------------------------------------

// A plain decimal ("12", "12.5", "0,75"; blanks around allowed): true with its
// value rounded to lDecimals. False for anything else, "1,299.00" included.
bool ReadPlainDecimal(const QString &lText, int lDecimals, double &lValue);
// Whether the drivers read this VAT text as the rate it names.
bool ReadableVatRate(const QString &lText);
// A whole percentage 0..100 ("5", "5.00"): an item's "rabatproc".
bool ReadPercent(const QString &lText, int &lValue);

// An item as a source wrote it, and the names its source gives the fields
// (for the reason in the log: "Cena_brutto", "price", ...).
struct TItemText {
    QString name, price, quantity, vat;
};
struct TItemFieldNames {
    QString price, quantity, vat;
};
// What keeps an item from being printed as written (empty when nothing):
// lWhat names the item in the text ("pozycja 2 (Rower)").
QString ItemProblem(const QString &lWhat, const TItemText &lItem, const TItemFieldNames &lFields);

// A short, single-line excerpt of a text for the log.
QString LogExcerpt(const QString &lText, int lMax = 120);

} // namespace vkp
