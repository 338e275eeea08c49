/*
 * Checks incoming document text before it becomes a job. CheckXmlShape judges XML text in one
 * forward scan, keeping a stack of open element names and building no tree; DecodeXmlBytes first
 * turns the raw bytes into that text. ParseCsv splits text into records with a small state machine
 * driven by quotes. The item readers share plainNumberText, which accepts only plain decimals, and
 * ItemProblem runs the name, price, quantity and VAT checks in that order, returning the first
 * problem as log text or an empty string. LogExcerpt shortens any text quoted in these reasons.
 */
#include "intake/documentcheck.h"

#include "foundation/utils/codepage.h"
#include "foundation/utils/kelfmutils.h"
#include "printer/kelprinterdriver.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <charconv>
#include <cmath>

namespace vkp {

namespace {

// U+FEFF counts as blank, so a byte-order mark left at the start of decoded text is not reported
// as text before the document.
bool isBlank(QChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == QChar(0xFEFF); }

// A tag name stops at a blank, ">" or "/", so "<a/>" gives the name "a" and "<a x='1'>" gives "a".
bool endsName(QChar c) { return isBlank(c) || c == u'>' || c == u'/'; }

QString closeTag(const QString &lName) { return QStringLiteral("</") + lName + QLatin1Char('>'); }

} // namespace

// --- XML ---------------------------------------------------------------------------------------

TXmlShape CheckXmlShape(const QString &lText, QString *lWhy)
{
    // Sets lWhy only when a pointer was given and hands the shape back, so each early exit is a
    // single return.
    auto verdict = [lWhy](TXmlShape lShape, const QString &lReason) {
        if (lWhy)
            *lWhy = lReason;
        return lShape;
    };
    const qsizetype n = lText.size();
    QStringList open; // the elements open now, outermost first
    // Becomes true once the root element closes (or a self-closing root is read); any element that
    // opens after that is a second root.
    bool rootDone = false;
    QString rootName;
    qsizetype i = 0;
    while (i < n) {
        const QChar c = lText.at(i);
        if (c != u'<') {
            // Text: only blanks may stand outside the root element.
            const qsizetype next = lText.indexOf(QLatin1Char('<'), i);
            const qsizetype end = next < 0 ? n : next;
            // Text inside an element is skipped unchecked; only outside the root must it be blank.
            // Example: "Error\n<a/>" stops at "E" with TextAround.
            if (open.isEmpty()) {
                for (qsizetype k = i; k < end; ++k)
                    if (!isBlank(lText.at(k)))
                        return verdict(TXmlShape::TextAround,
                                       (rootDone ? QStringLiteral("tekst poza elementem głównym <") + rootName +
                                                       QStringLiteral(">: ")
                                                 : QStringLiteral("tekst przed dokumentem XML: ")) +
                                           LogExcerpt(lText.mid(k, end - k)));
            }
            i = end;
            continue;
        }
        // The position after lEnd, -1 when the text ends before it.
        auto find = [&](const QString &lEnd) -> qsizetype {
            const qsizetype e = lText.indexOf(lEnd, i);
            return e < 0 ? -1 : e + lEnd.size();
        };
        // Processing instructions are skipped wherever they stand, before, inside or after the
        // root.
        if (QStringView(lText).mid(i).startsWith(u"<?")) {
            const qsizetype e = find(QStringLiteral("?>"));
            if (e < 0)
                return verdict(TXmlShape::Cut, QStringLiteral("tekst kończy się w instrukcji <?...?>"));
            i = e;
            continue;
        }
        if (QStringView(lText).mid(i).startsWith(u"<!--")) {
            const qsizetype e = find(QStringLiteral("-->"));
            if (e < 0)
                return verdict(TXmlShape::Cut, QStringLiteral("tekst kończy się w komentarzu"));
            i = e;
            continue;
        }
        // CDATA before or after the root would be text outside it, so it is refused as TextAround,
        // not skipped.
        if (QStringView(lText).mid(i).startsWith(u"<![CDATA[")) {
            if (open.isEmpty())
                return verdict(TXmlShape::TextAround, QStringLiteral("sekcja CDATA poza elementem głównym"));
            const qsizetype e = find(QStringLiteral("]]>"));
            if (e < 0)
                return verdict(TXmlShape::Cut, QStringLiteral("tekst kończy się w sekcji CDATA"));
            i = e;
            continue;
        }
        if (QStringView(lText).mid(i).startsWith(u"<!")) {
            // A declaration such as <!DOCTYPE ...>, with its internal subset in brackets.
            int depth = 0;
            qsizetype k = i + 2;
            for (; k < n; ++k) {
                const QChar d = lText.at(k);
                if (d == u'[')
                    ++depth;
                else if (d == u']')
                    --depth;
                else if (d == u'>' && depth <= 0)
                    break;
            }
            if (k >= n)
                return verdict(TXmlShape::Cut, QStringLiteral("tekst kończy się w deklaracji <!...>"));
            i = k + 1;
            continue;
        }
        const bool closing = i + 1 < n && lText.at(i + 1) == u'/';
        qsizetype k = i + (closing ? 2 : 1);
        const qsizetype nameStart = k;
        while (k < n && !endsName(lText.at(k)))
            ++k;
        const QString name = lText.mid(nameStart, k - nameStart);
        // The rest of the tag; a ">" inside a quoted attribute value does not end it.
        QChar quote;
        bool selfClosing = false;
        for (; k < n; ++k) {
            const QChar d = lText.at(k);
            if (!quote.isNull()) {
                if (d == quote)
                    quote = QChar();
            } else if (d == u'"' || d == u'\'') {
                quote = d;
            } else if (d == u'>') {
                // Only an opening tag whose ">" directly follows "/" is self-closing; for "</a/>"
                // the flag stays false.
                selfClosing = !closing && lText.at(k - 1) == u'/';
                break;
            } else if (d == u'<') {
                // A tag broken off before its end and another one begun.
                return verdict(TXmlShape::Malformed, QStringLiteral("niedokończony znacznik <") + name);
            }
        }
        // The loop ran to the end of the text without a ">" outside quotes, so the text was cut in
        // the tag.
        if (k >= n)
            return verdict(TXmlShape::Cut, QStringLiteral("tekst kończy się w znaczniku <") +
                                               (closing ? QStringLiteral("/") : QString()) + name);
        if (name.isEmpty())
            return verdict(TXmlShape::Malformed, QStringLiteral("znacznik bez nazwy"));
        i = k + 1;
        // A closing tag must match the innermost open name exactly (case-sensitive); "<a><b></a>"
        // is Malformed, naming "</b>" as the expected tag.
        if (closing) {
            if (open.isEmpty())
                return verdict(TXmlShape::Malformed, QStringLiteral("znacznik ") + closeTag(name) +
                                                         QStringLiteral(" bez otwarcia"));
            if (open.last() != name)
                return verdict(TXmlShape::Malformed, QStringLiteral("znacznik ") + closeTag(name) +
                                                         QStringLiteral(" w miejscu ") + closeTag(open.last()));
            open.removeLast();
            if (open.isEmpty())
                rootDone = true;
            continue;
        }
        // Nothing is open but the root already closed, so this tag starts a second root element.
        if (open.isEmpty() && rootDone)
            return verdict(TXmlShape::TextAround, QStringLiteral("drugi element główny <") + name +
                                                      QStringLiteral("> po elemencie <") + rootName +
                                                      QLatin1Char('>'));
        if (open.isEmpty())
            rootName = name;
        // A self-closing root finishes the document at once and is never pushed; a self-closing
        // inner element changes nothing.
        if (selfClosing) {
            if (open.isEmpty())
                rootDone = true;
        } else {
            open << name;
        }
    }
    // Elements still open at the end mean the text was cut; the reason names the innermost one,
    // the first that would have to close.
    if (!open.isEmpty())
        return verdict(TXmlShape::Cut, QStringLiteral("brak znacznika ") + closeTag(open.last()));
    if (!rootDone)
        return verdict(TXmlShape::Empty, QStringLiteral("brak elementu XML"));
    // Cleared on success so a reason left from an earlier call is not read as a problem.
    if (lWhy)
        lWhy->clear();
    return TXmlShape::Whole;
}

QString DecodeXmlBytes(const QByteArray &lBytes)
{
    // A UTF-8 byte-order mark decides the encoding; the three mark bytes are dropped before
    // decoding.
    if (lBytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(lBytes.mid(3));
    if (lBytes.startsWith("\xFF\xFE") || lBytes.startsWith("\xFE\xFF")) {
        // The byte order of the mark picks the UTF-16 decoder; the two mark bytes are skipped.
        QStringDecoder utf16(lBytes.startsWith("\xFF\xFE") ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
        return utf16.decode(lBytes.mid(2));
    }
    // The declaration is ASCII in every encoding it may name.
    static const QRegularExpression declaration(
        QStringLiteral("^\\s*<\\?xml[^>]*?\\sencoding\\s*=\\s*[\"']([A-Za-z0-9._:-]{1,40})[\"']"));
    // Only the first 400 bytes are matched, read as Latin-1 so each byte is one character and the
    // ASCII declaration matches whatever encoding follows.
    const QRegularExpressionMatch m = declaration.match(QString::fromLatin1(lBytes.left(400)));
    if (m.hasMatch()) {
        const QString name = m.captured(1).toLower();
        // UTF-8 names are compared in lower case; bytes that fail strict UTF-8 decoding fall back
        // to the Windows code page.
        if (name == QLatin1String("utf-8") || name == QLatin1String("utf8")) {
            QStringDecoder utf8(QStringDecoder::Utf8);
            const QString text = utf8.decode(lBytes);
            if (!utf8.hasError())
                return text;
            // Declared UTF-8, written in the Windows code page: read as written.
            return fromCp1250(lBytes);
        }
        // Any other declared name goes to fromCodePage as written. An empty result for non-empty
        // bytes is taken as an unknown name, and the code falls through to the undeclared path.
        const QString text = fromCodePage(lBytes, m.captured(1).toLatin1().constData());
        if (!text.isEmpty() || lBytes.isEmpty())
            return text;
        // A name iconv does not know: read as an undeclared text.
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(lBytes);
    return utf8.hasError() ? fromCp1250(lBytes) : text;
}

// --- CSV ---------------------------------------------------------------------------------------

TCsvText ParseCsv(const QString &lText, QChar lSeparator)
{
    TCsvText out;
    QStringList record;
    QString field;
    bool quoted = false;    // inside quotes
    bool wasQuoted = false; // the field began with a quote
    bool fieldStarted = false;
    // Every separator ends a field even when it is empty, so "a;;b" gives three fields, the middle
    // one empty.
    auto endField = [&] {
        record << field;
        field.clear();
        wasQuoted = false;
        fieldStarted = false;
    };
    // A record holding one blank field is a blank line and is dropped; a line of only separators
    // is kept.
    auto endRecord = [&] {
        endField();
        // A blank line is no record.
        if (!(record.size() == 1 && record.first().trimmed().isEmpty()))
            out.records << record;
        record.clear();
    };
    const qsizetype n = lText.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = lText.at(i);
        // Inside quotes, separators and line breaks are plain characters; a doubled quote adds one
        // quote and a single quote closes the field.
        if (quoted) {
            if (c == u'"') {
                if (i + 1 < n && lText.at(i + 1) == u'"') {
                    field += u'"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        if (c == lSeparator) {
            endField();
        } else if (c == u'\r' || c == u'\n') {
            // CR followed by LF is one line break, not two records.
            if (c == u'\r' && i + 1 < n && lText.at(i + 1) == u'\n')
                ++i;
            endRecord();
        } else if (c == u'"' && (!fieldStarted || field.trimmed().isEmpty()) && !wasQuoted) {
            // A quote opens a quoted field (blanks before it are dropped).
            field.clear();
            // An opening quote counts only at the field's start or after blanks, and only once:
            // for "ab"c the c is appended and gives abc, and a further quote is literal because
            // wasQuoted stays set.
            quoted = wasQuoted = fieldStarted = true;
        } else {
            field += c;
            fieldStarted = true;
        }
    }
    // The partial field is still kept in the record; callers decide from openQuote whether the
    // text is whole.
    out.openQuote = quoted;
    // Closes a last record with no line break after it; "a;" ends with the fields "a" and "". A
    // text ending in a line break leaves nothing here, so no extra record.
    if (fieldStarted || !field.isEmpty() || !record.isEmpty())
        endRecord();
    return out;
}

// --- item values -------------------------------------------------------------------------------

namespace {

// Whether t is 1..maxWhole digits, then optionally "." or "," and 1..maxDecimals
// digits (ASCII digits only; with onlyZeros the decimals must all be 0).
bool plainNumberText(const QString &t, int maxWhole, int maxDecimals, bool onlyZeros)
{
    qsizetype i = 0;
    const qsizetype n = t.size();
    // Only ASCII 0..9 count, so other Unicode digits make the text invalid.
    auto digit = [&](qsizetype k) { return t.at(k).unicode() >= u'0' && t.at(k).unicode() <= u'9'; };
    while (i < n && digit(i))
        ++i;
    // The whole part needs 1..maxWhole digits, so ".5" and "" are refused.
    if (i < 1 || i > maxWhole)
        return false;
    if (i == n)
        return true;
    if (t.at(i) != QLatin1Char('.') && t.at(i) != QLatin1Char(','))
        return false;
    // Exactly one "." or "," is allowed; "12." fails because at least one decimal digit must
    // follow.
    const qsizetype start = ++i;
    // With onlyZeros the scan halts at a non-zero digit, so "5.50" leaves i short of n and is
    // refused.
    while (i < n && digit(i) && (!onlyZeros || t.at(i) == QLatin1Char('0')))
        ++i;
    return i == n && i - start >= 1 && i - start <= maxDecimals;
}

} // namespace

bool ReadPlainDecimal(const QString &lText, int lDecimals, double &lValue)
{
    const QString t = lText.trimmed();
    if (!plainNumberText(t, 12, 8, false)) // ^[0-9]{1,12}([.,][0-9]{1,8})?$
        return false;
    // At most 21 ASCII characters: read as a plain decimal (the nearest double, as QString::toDouble reads it).
    char dotted[24];
    // The shape check allows at most 12 + 1 + 8 = 21 characters, which fit dotted; the comma
    // becomes a dot because from_chars reads only ".".
    for (qsizetype i = 0; i < t.size(); ++i)
        dotted[i] = t.at(i) == QLatin1Char(',') ? '.' : char(t.at(i).unicode());
    double v = 0;
    if (std::from_chars(dotted, dotted + t.size(), v).ec != std::errc() || !std::isfinite(v))
        return false;
    // The parsed value is passed through CorrectD2D with lDecimals before being handed back.
    lValue = CorrectD2D(v, lDecimals);
    return true;
}

bool ReadableVatRate(const QString &lText)
{
    // The common form, a rate's letter ("A" to "G" in either case), answered
    // without the full reading.
    if (lText.size() == 1) {
        // Or-ing 0x20 folds ASCII "A".."G" onto "a".."g", so either case passes without
        // ReadVatText.
        const char16_t c = lText.at(0).unicode() | 0x20;
        if (c >= u'a' && c <= u'g')
            return true;
    }
    QString rate;
    // Any other text gets the full reading; only whether it succeeds matters, the rate is
    // discarded.
    return ReadVatText(lText, rate);
}

bool ReadPercent(const QString &lText, int &lValue)
{
    const QString t = lText.trimmed();
    double v = 0;
    // The shape is checked first, then the value: "100.00" is taken, "150" fails at v > 100,
    // "23.5" fails the shape.
    if (!plainNumberText(t, 3, 4, true) || !ReadPlainDecimal(t, 0, v) || v > 100) // ^[0-9]{1,3}([.,]0{1,4})?$
        return false;
    // Only zeros may follow the separator, so the conversion to int drops nothing.
    lValue = int(v);
    return true;
}

QString ItemProblem(const QString &lWhat, const TItemText &lItem, const TItemFieldNames &lFields)
{
    // The names of the fields are written only into a problem found.
    auto field = [&](const QString &lName, const QString &lPolish) {
        // The field's own name is added in parentheses only when the source gave one, as for the
        // VAT field of XML orders.
        return lName.isEmpty() ? lPolish : lPolish + QStringLiteral(" (") + lName + QLatin1Char(')');
    };
    const auto price = [&] { return field(lFields.price, QStringLiteral("cena")); };
    const auto quantity = [&] { return field(lFields.quantity, QStringLiteral("ilość")); };
    const auto vat = [&] { return field(lFields.vat, QStringLiteral("stawka VAT")); };
    // Checks run in a fixed order and the first failure is returned; an empty field is reported as
    // missing before it is read. Price is read with 2 decimals and quantity with 4; v holds each
    // in turn. Example: price "1 299,00" keeps its inner blank after trimming and is reported as
    // no valid amount.
    double v = 0;
    if (lItem.name.trimmed().isEmpty())
        return lWhat + QStringLiteral(": brak nazwy");
    if (lItem.price.trimmed().isEmpty())
        return lWhat + QStringLiteral(": brak pola ") + price();
    if (!ReadPlainDecimal(lItem.price, 2, v))
        return lWhat + QStringLiteral(": pole ") + price() + QStringLiteral(" \"") + lItem.price.trimmed() +
               QStringLiteral("\" nie jest poprawną kwotą");
    if (v <= 0)
        return lWhat + QStringLiteral(": pole ") + price() + QStringLiteral(" musi być większe od zera");
    if (lItem.quantity.trimmed().isEmpty())
        return lWhat + QStringLiteral(": brak pola ") + quantity();
    if (!ReadPlainDecimal(lItem.quantity, 4, v))
        return lWhat + QStringLiteral(": pole ") + quantity() + QStringLiteral(" \"") + lItem.quantity.trimmed() +
               QStringLiteral("\" nie jest liczbą");
    if (v <= 0)
        return lWhat + QStringLiteral(": pole ") + quantity() + QStringLiteral(" musi być większe od zera");
    if (lItem.vat.trimmed().isEmpty())
        return lWhat + QStringLiteral(": brak pola ") + vat();
    if (!ReadableVatRate(lItem.vat))
        return lWhat + QStringLiteral(": pole ") + vat() + QStringLiteral(" \"") + lItem.vat.trimmed() +
               QStringLiteral("\" nie jest stawką VAT");
    return QString();
}

QString LogExcerpt(const QString &lText, int lMax)
{
    // Runs of whitespace, line breaks included, collapse to one blank and the ends are trimmed.
    QString s = lText.simplified();
    // Cut to lMax characters with "..." added, so the result may be lMax + 3 long.
    if (s.size() > lMax)
        s = s.left(lMax) + QStringLiteral("...");
    return s;
}

} // namespace vkp
