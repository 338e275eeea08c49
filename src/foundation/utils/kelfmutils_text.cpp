/*
 * Text helpers: trimming and collapsing blanks, 1-based searching, HTML to plain text, hex and
 * byte-string conversion, swapping Polish letters between code-page readings, identifiers and
 * condition text, numbered symbols encoded and decoded by a format, and address parts. The pair
 * TextToByteString and ByteStringToText decides how text becomes bytes for hex encoding and for
 * the scrambling in the files code. hexNumber serves every hex decoder here. DecodeSymbols turns a
 * format into a regular expression, and DecodeSymbols2 feeds its results back into EncodeSymbols.
 */
#include "foundation/utils/kelfmutils_text.h"

#include "foundation/utils/kelfmutils.h"
#include "foundation/utils/textprivate.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>

namespace vkp {

namespace {

using detail::trimBlanks;

QString breaksToBlanks(QString s)
{
    // "\r\n" goes first, so a pair becomes one blank, not two.
    s.replace(QLatin1String("\r\n"), QLatin1String(" "));
    s.replace(QLatin1Char('\r'), QLatin1Char(' '));
    s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return s;
}

QString reduceBlanks(QString s)
{
    // One replace pass is not enough, because four blanks only become two; the loop repeats until
    // no pair is left.
    while (s.contains(QLatin1String("  ")))
        s.replace(QLatin1String("  "), QLatin1String(" "));
    return s;
}

bool isAsciiLetter(QChar c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }
bool isAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

int hexValue(QChar c)
{
    if (c >= u'0' && c <= u'9')
        return c.unicode() - u'0';
    if (c >= u'A' && c <= u'F')
        return c.unicode() - u'A' + 10;
    if (c >= u'a' && c <= u'f')
        return c.unicode() - u'a' + 10;
    return -1;
}

// The value of the hexadecimal digits of s, or -1 when one is not a digit.
int hexNumber(QStringView s)
{
    int v = 0;
    for (QChar c : s) {
        const int d = hexValue(c);
        if (d < 0)
            return -1;
        v = v * 16 + d;
    }
    return v;
}

// The Polish letters and their plain forms, in one table.
constexpr char16_t kPolish[] = u"ąćęłńóśźżĄĆĘŁŃÓŚŹŻ";
constexpr char16_t kPlain[] = u"acelnoszzACELNOSZZ";

// kPolish and kPlain are index-aligned, so a match at position i returns the plain letter at the
// same i.
QChar plainLetter(QChar c)
{
    for (int i = 0; kPolish[i]; ++i)
        if (c == QChar(kPolish[i]))
            return QChar(kPlain[i]);
    return c;
}

// Replaces each character of from by the character at the same index of to.
QString mapChars(QString s, const char16_t *from, const char16_t *to)
{
    // The break makes each character change at most once, so a character that appears in both
    // tables is not mapped twice in one call.
    for (QChar &c : s)
        for (int i = 0; from[i]; ++i)
            if (c == QChar(from[i])) {
                c = QChar(to[i]);
                break;
            }
    return s;
}

// Case-insensitive prefix test that also requires a name boundary after it, so "p" does not match
// the tag "pre".
bool startsWithTagName(const QString &s, qsizetype i, QLatin1String name)
{
    if (s.mid(i, name.size()).compare(name, Qt::CaseInsensitive) != 0)
        return false;
    const qsizetype e = i + name.size();
    return e >= s.size() || !(s.at(e).isLetterOrNumber());
}

// Decodes the entity at s[i] ('&'); appends the character and returns the
// index after it, or appends '&' and returns i + 1 when it is not one we know.
qsizetype decodeEntity(const QString &s, qsizetype i, QString &out)
{
    const qsizetype semi = s.indexOf(u';', i);
    if (semi > i && semi - i <= 10) {
        const QStringView name = QStringView(s).mid(i + 1, semi - i - 1);
        static const struct {
            const char *name;
            char16_t ch;
        } named[] = {{"nbsp", u' '}, {"lt", u'<'}, {"gt", u'>'}, {"amp", u'&'}, {"quot", u'"'}};
        for (const auto &n : named)
            if (name.compare(QLatin1String(n.name), Qt::CaseInsensitive) == 0) {
                out += QChar(n.ch);
                return semi + 1;
            }
        if (name.startsWith(u'#') && name.size() > 1) {
            bool ok = false;
            uint code = (name.at(1) == u'x' || name.at(1) == u'X') ? name.mid(2).toUInt(&ok, 16)
                                                                    : name.mid(1).toUInt(&ok, 10);
            if (ok && code > 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF)) {
                out += QString::fromUcs4(reinterpret_cast<const char32_t *>(&code), 1);
                return semi + 1;
            }
        }
    }
    out += u'&';
    return i + 1;
}

} // namespace

// Removes every occurrence anywhere in S, not only at the ends, and compares in any case, so "a"
// in chars removes "A" too.
QString TrimChars(const QString &S, const QString &chars)
{
    QString r;
    r.reserve(S.size());
    for (QChar c : S)
        if (!chars.contains(c, Qt::CaseInsensitive))
            r += c;
    return trimBlanks(r);
}

QString TrimNL(const QString &S) { return reduceBlanks(trimBlanks(breaksToBlanks(S))); }

// A "\r\n" becomes two blanks. Because the replace runs only once, five blanks shrink to three,
// not one, unlike TrimNL.
QString TrimNewLines(const QString &S)
{
    QString s = S;
    s.replace(QLatin1Char('\r'), QLatin1Char(' '));
    s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    s = trimBlanks(s);
    s.replace(QLatin1String("  "), QLatin1String(" ")); // one pass
    return trimBlanks(s);
}

QString TXT2XMLValue(const QString &S)
{
    QString s = S;
    // '&' is escaped first so the '&' of the entities added next is not escaped again; quotes are
    // left alone.
    s.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    s.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    s.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    return s;
}

// The third argument is unused. A cut result is maxL characters plus "..."; with a negative maxL
// even an empty S gives "...".
QString StrCut(const QString &S, int maxL, int)
{
    if (S.size() <= maxL)
        return S;
    return S.left(qMax(0, maxL)) + QLatin1String("...");
}

int Pos(const QString &lFind, const QString &lText) { return PosFrom(lFind, lText, 0); }

// The result is 1-based with 0 for not found, while lFrom is a 0-based index: PosFrom("b", "abcb",
// 2) returns 4.
int PosFrom(const QString &lFind, const QString &lText, int lFrom)
{
    if (lFind.isEmpty() || lFrom < 0 || lFrom >= lText.size())
        return 0;
    return int(lText.indexOf(lFind, lFrom)) + 1;
}

int LastPos(const QString &lFind, const QString &lText)
{
    if (lFind.isEmpty())
        return 0;
    return int(lText.lastIndexOf(lFind)) + 1;
}

// Uses the first lFrom and the first lTo after it: "x[a]y[b]" with "[" and "]" gives "a".
QString TextBetween(const QString &lText, const QString &lFrom, const QString &lTo)
{
    if (lFrom.isEmpty() || lTo.isEmpty())
        return QString();
    const qsizetype a = lText.indexOf(lFrom);
    if (a < 0)
        return QString();
    const qsizetype start = a + lFrom.size();
    const qsizetype b = lText.indexOf(lTo, start);
    if (b < 0)
        return QString();
    return lText.mid(start, b - start);
}

QString ExplodeEmail(const QString &S, bool lEmail)
{
    const qsizetype lt = S.indexOf(u'<');
    if (lt < 0)
        return trimBlanks(S);
    if (!lEmail)
        return trimBlanks(S.left(lt));
    QString a = S.mid(lt + 1);
    const qsizetype gt = a.indexOf(u'>');
    if (gt >= 0)
        a.truncate(gt);
    const qsizetype comma = a.indexOf(u',');
    if (comma >= 0)
        a.truncate(comma);
    return trimBlanks(a);
}

QString ClearHTML(const QString &S)
{
    // Only all-lower or all-upper "<body" is found; any other casing, or a missing '>' or closing
    // tag, returns the whole text trimmed.
    qsizetype open = S.indexOf(QLatin1String("<body"));
    if (open < 0)
        open = S.indexOf(QLatin1String("<BODY"));
    const qsizetype openEnd = open < 0 ? -1 : S.indexOf(u'>', open);
    if (openEnd < 0)
        return trimBlanks(S);
    qsizetype close = S.indexOf(QLatin1String("</body"), openEnd);
    if (close < 0)
        close = S.indexOf(QLatin1String("</BODY"), openEnd);
    if (close < 0)
        return trimBlanks(S);
    return trimBlanks(S.mid(openEnd + 1, close - openEnd - 1));
}

// Walks S once. Tags are dropped; <br> and closing </div> or </p> emit "\r\n"; comments and the
// contents of <title> and <style> are skipped; entities are decoded. Without lWhiteSpace each run
// of input blanks, tabs and line breaks becomes one blank.
QString GetPlainFromHTMLExt(const QString &S, bool lWhiteSpace)
{
    QString out;
    out.reserve(S.size());
    bool blankRun = false;
    qsizetype i = 0;
    const qsizetype n = S.size();
    while (i < n) {
        const QChar c = S.at(i);
        if (c == u'<') {
            if (S.mid(i, 4) == QLatin1String("<!--")) {
                const qsizetype e = S.indexOf(QLatin1String("-->"), i + 4);
                i = e < 0 ? n : e + 3;
                continue;
            }
            const qsizetype end = S.indexOf(u'>', i);
            if (end < 0)
                break; // an unterminated tag ends the text
            const bool closing = i + 1 < n && S.at(i + 1) == u'/';
            const qsizetype nameAt = i + (closing ? 2 : 1);
            // A self-closing "<title/>" has no contents to skip, so it must not start the search
            // for a closing tag.
            const bool selfClosing = S.at(end - 1) == u'/';
            i = end + 1;
            if (startsWithTagName(S, nameAt, QLatin1String("br"))) {
                out += QLatin1String("\r\n");
                blankRun = false;
            } else if (closing && (startsWithTagName(S, nameAt, QLatin1String("div")) ||
                                   startsWithTagName(S, nameAt, QLatin1String("p")))) {
                out += QLatin1String("\r\n");
                blankRun = false;
            } else if (!closing && !selfClosing) {
                for (QLatin1String skip : {QLatin1String("title"), QLatin1String("style")})
                    if (startsWithTagName(S, nameAt, skip)) {
                        // Without a closing tag, everything after the opening one is dropped.
                        const qsizetype e = S.indexOf(QLatin1String("</") + skip, i, Qt::CaseInsensitive);
                        const qsizetype gt = e < 0 ? -1 : S.indexOf(u'>', e);
                        i = gt < 0 ? n : gt + 1;
                        break;
                    }
            }
            continue;
        }
        // A line break emitted by a tag resets blankRun, so a blank may follow it.
        if (!lWhiteSpace && (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n')) {
            if (!blankRun)
                out += u' ';
            blankRun = true;
            ++i;
            continue;
        }
        blankRun = false;
        if (c == u'&') {
            i = decodeEntity(S, i, out);
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

QString GetPlainFromHTML(const QString &S) { return GetPlainFromHTMLExt(S, false); }

QString SimpleEncodeHexStr(const QByteArray &S) { return QString::fromLatin1(S.toHex().toUpper()); }

QByteArray SimpleDecodeHexBytes(const QString &S)
{
    QByteArray r;
    r.reserve(S.size() / 2);
    // Pairs are read from the start. A pair with a non-hex digit is skipped without stopping, and
    // an odd last character is ignored: "4G41" gives the one byte 0x41.
    for (qsizetype i = 0; i + 1 < S.size(); i += 2) {
        const int v = hexNumber(QStringView(S).mid(i, 2));
        if (v >= 0)
            r += char(v);
    }
    return r;
}

// One byte per character when every character fits Latin-1; otherwise the whole text is encoded as
// UTF-8.
QByteArray TextToByteString(const QString &S)
{
    const bool narrow = std::all_of(S.begin(), S.end(), [](QChar c) { return c.unicode() <= 0xFF; });
    return narrow ? S.toLatin1() : S.toUtf8();
}

// UTF-8 is accepted only when it is valid and yields a character above U+00FF; any other input is
// read as Latin-1. This mirrors TextToByteString, so text it encoded comes back unchanged.
QString ByteStringToText(const QByteArray &S)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString wide = utf8.decode(S);
    if (!utf8.hasError() && std::any_of(wide.begin(), wide.end(), [](QChar c) { return c.unicode() > 0xFF; }))
        return wide;
    return QString::fromLatin1(S);
}

QString SimpleEncodeHexStr(const QString &S) { return SimpleEncodeHexStr(TextToByteString(S)); }

QString SimpleDecodeHexStr(const QString &S) { return ByteStringToText(SimpleDecodeHexBytes(S)); }

QChar HexToStr(const QString &Value)
{
    // Any length other than 2 or 4, or a non-hex digit, gives U+0000.
    if (Value.size() != 2 && Value.size() != 4)
        return QChar(0);
    const int v = hexNumber(Value);
    return QChar(char16_t(v < 0 ? 0 : v));
}

// Every character except ASCII letters, digits and '_' becomes '#' and four uppercase hex digits
// of its UTF-16 unit. The prefix is added only when something was encoded, so "a b" gives
// "%SPCENCODE%a#0020b" while "ab" stays "ab".
QString SimpleEncodeSpcChars(const QString &S)
{
    QString r;
    bool any = false;
    for (QChar c : S) {
        if (isAsciiLetter(c) || isAsciiDigit(c) || c == u'_') {
            r += c;
        } else {
            r += QStringLiteral("#%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper();
            any = true;
        }
    }
    return any ? QStringLiteral("%SPCENCODE%") + r : r;
}

QString SimpleDecodeSpcChars(const QString &S)
{
    static const QLatin1String prefix("%SPCENCODE%");
    if (!S.startsWith(prefix))
        return S;
    QString r;
    for (qsizetype i = prefix.size(); i < S.size(); ++i) {
        // The bound requires four characters after '#'. A '#' without four hex digits after it is
        // copied as it is.
        if (S.at(i) == u'#' && i + 4 < S.size()) {
            const int v = hexNumber(QStringView(S).mid(i + 1, 4));
            if (v >= 0) {
                r += QChar(char16_t(v));
                i += 4;
                continue;
            }
        }
        r += S.at(i);
    }
    return r;
}

// After Prefix, each pair of hex digits becomes one character XORed with Key and cut to 16 bits;
// bad pairs are skipped. An empty Prefix matches every text. With Key 1 and Prefix "X", "X41"
// gives U+0040.
QString SDecryptText(const QString &S, int Key, const QString &Prefix)
{
    if (!S.startsWith(Prefix))
        return S;
    QString r;
    for (qsizetype i = Prefix.size(); i + 1 < S.size(); i += 2) {
        const int v = hexNumber(QStringView(S).mid(i, 2));
        if (v >= 0)
            r += QChar(char16_t((v ^ Key) & 0xFFFF));
    }
    return r;
}

QString StrToUpper(const QString &A) { return A.toUpper(); }
QString StrToLower(const QString &A) { return A.toLower(); }

// The six letters whose codes differ between the two code pages, as each
// wrong reading shows them: ą Ą ś Ś ź Ź.
constexpr char16_t kProper[] = u"ąĄśŚźŹ";
// ISO-8859-2 bytes B1 A1 B6 A6 BC AC read as Windows-1250.
constexpr char16_t kIsoAsCp[] = u"±ˇ¶¦Ľ¬";
// Windows-1250 bytes B9 A5 9C 8C 9F 8F read as ISO-8859-2.
constexpr char16_t kCpAsIso[] = u"šĽ\u009C\u008C\u009F\u008F";

QString ISO8852ToUTF(const QString &A) { return mapChars(A, kIsoAsCp, kProper); }
QString UTFtoISO8852(const QString &A) { return mapChars(A, kProper, kIsoAsCp); }
QString CP1250ToUTF(const QString &A) { return mapChars(A, kCpAsIso, kProper); }
QString UTF2NOPL(const QString &A) { return mapChars(A, kPolish, kPlain); }

// At variant 0 other characters are dropped, and from variant 1 they become '_'. From variant 2
// Polish letters are made plain first. Variant 3 also keeps "!#-.@", merges runs of '_' and trims
// them at the ends, so "ąb  c" gives "ab_c". isLetter accepts any letter, so variants 0 and 1 keep
// Polish letters.
QString toIdentifier(const QString &S, int lVariant)
{
    const QString s = trimBlanks(reduceBlanks(breaksToBlanks(S)));
    QString r;
    r.reserve(s.size());
    for (QChar c : s) {
        if (lVariant >= 2)
            c = plainLetter(c);
        if (c.isLetter() || isAsciiDigit(c) || c == u'_' ||
            (lVariant == 3 && QStringView(u"!#-.@").contains(c)))
            r += c;
        else if (lVariant >= 1)
            r += u'_';
    }
    if (lVariant == 3) {
        while (r.contains(QLatin1String("__")))
            r.replace(QLatin1String("__"), QLatin1String("_"));
        while (r.startsWith(u'_'))
            r.remove(0, 1);
        while (r.endsWith(u'_'))
            r.chop(1);
    }
    return r;
}

// Stricter than toIdentifier: only ASCII letters, digits and '_' survive, and nothing is replaced.
QString CorrectIdentName(const QString &S)
{
    QString r;
    for (QChar c : S)
        if (isAsciiLetter(c) || isAsciiDigit(c) || c == u'_')
            r += c;
    return r;
}

// Zero and negative values both count as no value, so IN2S2(0, "ID") gives "(ID is NULL OR ID=0)".
QString IN2S(std::int64_t L) { return L > 0 ? QStringLiteral(" = %1").arg(L) : QStringLiteral(" is NULL"); }

QString IN2S2(std::int64_t L, const QString &lName)
{
    return L > 0 ? QStringLiteral("%1 = %2").arg(lName).arg(L) : QStringLiteral("(%1 is NULL OR %1=0)").arg(lName);
}

QString GIDREL(std::int64_t L) { return L > 0 ? QString::number(L) : QStringLiteral("NULL"); }

QString GIDRELS(const QString &L)
{
    long long v = 0;
    // Text that detail::readWhole cannot read as a 64-bit whole number becomes 0, and so "NULL".
    if (!detail::readWhole(trimBlanks(L), v, INT64_MIN, INT64_MAX))
        v = 0;
    return GIDREL(v);
}

QString RandKey(int L, const QString &S)
{
    QString r;
    if (L <= 0 || S.isEmpty())
        return r;
    r.reserve(L);
    // Characters are drawn independently and may repeat; bounded gives an index in 0..size-1.
    for (int i = 0; i < L; ++i)
        r += S.at(QRandomGenerator::global()->bounded(int(S.size())));
    return r;
}

QString EncodeSymbols(const QString &lN, const QString &lY, const QString &lM, const QString &lD)
{
    // No number (zero or less) gives an empty result. The day part is added only when it is above
    // zero, and the widths passed to IntToStrFill are 2 for the month, 3 for the day and 8 for the
    // number.
    const int n = S2I(lN, 0);
    if (n <= 0)
        return QString();
    const int d = S2I(lD, 0);
    return QString::number(S2I(lY, 2014)) + IntToStrFill(S2I(lM, 0), 2, QStringLiteral("0")) +
           (d > 0 ? IntToStrFill(d, 3, QStringLiteral("0")) : QString()) + IntToStrFill(n, 8, QStringLiteral("0"));
}

QString EncodeSymbols2(const QString &lN)
{
    const QStringList p = lN.split(u';');
    // The input is "N;Y;M;D"; missing trailing parts are passed as empty texts.
    auto at = [&p](int i) { return i < p.size() ? p.at(i) : QString(); };
    return EncodeSymbols(at(0), at(1), at(2), at(3));
}

// Builds an anchored, case-insensitive expression from Format: literal text is escaped. #Y# takes
// four digits and #y# two, stored with "20" before them. #M#/#D# take exactly two digits and
// #m#/#d# one or two. #L# takes any digits and #nL# at least n. #U# takes any text, which is
// ignored. Numbers lose leading zeros: Format "A#L#-#M#" with "A0042-07" gives N "42" and M "7".
bool DecodeSymbols(const QString &A, const QString &Format, QString &lOutN, QString &lOutY, QString &lOutM,
                   QString &lOutD)
{
    lOutN.clear();
    lOutY.clear();
    lOutM.clear();
    lOutD.clear();
    enum Field { None, Year4, Year2, Month, Day, Number };
    static const QRegularExpression marker(QStringLiteral("#(Y|y|M|m|D|d|L|[0-6]L|U)#"));
    QString pattern = QStringLiteral("^");
    QList<Field> fields;
    qsizetype at = 0;
    for (auto it = marker.globalMatch(Format); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        pattern += QRegularExpression::escape(Format.mid(at, m.capturedStart() - at));
        at = m.capturedEnd();
        const QString k = m.captured(1);
        if (k == QLatin1String("Y")) {
            pattern += QLatin1String("(\\d{4})");
            fields << Year4;
        } else if (k == QLatin1String("y")) {
            pattern += QLatin1String("(\\d{2})");
            fields << Year2;
        } else if (k == QLatin1String("M") || k == QLatin1String("m")) {
            pattern += k == QLatin1String("M") ? QLatin1String("(\\d{2})") : QLatin1String("(\\d{1,2})");
            fields << Month;
        } else if (k == QLatin1String("D") || k == QLatin1String("d")) {
            pattern += k == QLatin1String("D") ? QLatin1String("(\\d{2})") : QLatin1String("(\\d{1,2})");
            fields << Day;
        } else if (k == QLatin1String("U")) {
            pattern += QLatin1String("(.*?)");
            fields << None;
        } else {
            // "0L" gives width 0 and so behaves like a plain #L#.
            const int width = k.size() == 2 ? k.at(0).unicode() - u'0' : 0;
            pattern += width > 0 ? QStringLiteral("(\\d{%1,})").arg(width) : QStringLiteral("(\\d+)");
            fields << Number;
        }
    }
    pattern += QRegularExpression::escape(Format.mid(at)) + QLatin1Char('$');
    const QRegularExpression re(pattern, QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(trimBlanks(A));
    if (!m.hasMatch())
        return false;
    for (int i = 0; i < fields.size(); ++i) {
        // Escaped literals add no groups, so group i + 1 belongs to fields[i].
        const QString v = m.captured(i + 1);
        const QString num = QString::number(v.toLongLong());
        switch (fields.at(i)) {
        case Year4: lOutY = v; break;
        case Year2: lOutY = QStringLiteral("20") + v; break;
        case Month: lOutM = num; break;
        case Day: lOutD = num; break;
        case Number: lOutN = num; break;
        case None: break;
        }
    }
    return true;
}

// Empty both when A does not fit Format and when no positive number was found, since EncodeSymbols
// then gives nothing.
QString DecodeSymbols2(const QString &A, const QString &Format)
{
    QString n, y, m, d;
    if (!DecodeSymbols(A, Format, n, y, m, d))
        return QString();
    return EncodeSymbols(n, y, m, d);
}

// The town is the post name, or the city when there is none. The first part is street and number;
// without a street, it is the city and number when the city differs from the town, else the town
// and number only if a number exists. Parts that trim to empty are left out, and so is a country
// equal to "polska" in any case. V == 1 joins the parts with line breaks, any other V with ", ".
QString friendlyAddress(int V, const QString &lPostcode, const QString &lPost, const QString &lCity,
                        const QString &lStreet, const QString &lStreetN, const QString &lCountry)
{
    const QString street = trimBlanks(lStreet), number = trimBlanks(lStreetN), city = trimBlanks(lCity),
                  post = trimBlanks(lPost), code = trimBlanks(lPostcode), country = trimBlanks(lCountry);
    const QString town = post.isEmpty() ? city : post;
    QStringList parts;
    auto add = [&parts](const QString &s) {
        const QString t = trimBlanks(s);
        if (!t.isEmpty())
            parts << t;
    };
    if (!street.isEmpty())
        add(street + u' ' + number);
    else if (!city.isEmpty() && city.compare(town, Qt::CaseInsensitive) != 0)
        add(city + u' ' + number);
    else
        add(number.isEmpty() ? QString() : town + u' ' + number);
    add(code + u' ' + town);
    if (country.compare(QLatin1String("polska"), Qt::CaseInsensitive) != 0)
        add(country);
    return parts.join(V == 1 ? QStringLiteral("\r\n") : QStringLiteral(", "));
}

// Works only when S2 is blank. The last word other than the first one that starts with a digit
// begins S2. A flat word before it, with a digit-led word before that, moves the split back two
// words: "A B 12 m. 4" gives "A B" and "12 m. 4".
void ExplodeStreetData(QString &S1, QString &S2)
{
    if (!trimBlanks(S2).isEmpty())
        return;
    const QStringList w = trimBlanks(S1).split(u' ', Qt::SkipEmptyParts);
    auto digitFirst = [&w](qsizetype i) { return !w.at(i).isEmpty() && isAsciiDigit(w.at(i).at(0)); };
    qsizetype at = -1;
    for (qsizetype i = w.size() - 1; i >= 1; --i)
        if (digitFirst(i)) {
            at = i;
            break;
        }
    if (at < 0)
        return;
    static const QStringList flatWords = {QStringLiteral("m."), QStringLiteral("m"), QStringLiteral("lok."),
                                          QStringLiteral("lok")};
    // at >= 3 keeps at least one word in S1 after moving back two.
    if (at >= 3 && flatWords.contains(w.at(at - 1), Qt::CaseInsensitive) && digitFirst(at - 2))
        at -= 2;
    S1 = w.mid(0, at).join(u' ');
    S2 = w.mid(at).join(u' ');
}

QString ExplodeStreetDataS1(const QString &S)
{
    QString s1 = S, s2;
    ExplodeStreetData(s1, s2);
    return s1;
}

QString ExplodeStreetDataS2(const QString &S)
{
    QString s1 = S, s2;
    ExplodeStreetData(s1, s2);
    return s2;
}

QString URLEncode(const QString &S)
{
    // Only blanks are encoded; every other character passes unchanged.
    QString s = S;
    return trimBlanks(s.replace(QLatin1Char(' '), QLatin1String("%20")));
}

QString URLDecode(const QString &S)
{
    QString s = S;
    return trimBlanks(s.replace(QLatin1String("%20"), QLatin1String(" ")));
}

QString URLAddParams(const QString &URL, const QString &S)
{
    // S is appended as given, after '&' when URL already has a query and after '?' otherwise.
    return URL + (URL.contains(u'?') ? QLatin1Char('&') : QLatin1Char('?')) + S;
}

} // namespace vkp
