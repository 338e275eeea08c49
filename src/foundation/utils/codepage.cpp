#include "foundation/utils/codepage.h"

#include <QHash>

#include <iconv.h>

#include <cerrno>
#include <string>
#include <mutex>
#include <vector>

namespace vkp {

namespace {

// Set once a thread's converters are gone. Conversions can still come after
// that: thread-local and static objects destroyed later (a log written from a
// destructor at exit) convert text too; they get a descriptor of their own.
// A plain bool has no destructor, so it stays readable to the thread's end.
thread_local bool tConvertersGone = false;

// An iconv descriptor is not safe to share between threads, and opening one
// costs more than a short conversion; each thread keeps the ones it used.
class Converters {
public:
    ~Converters()
    {
        for (auto &e : fOpen)
            iconv_close(e.cd);
        fOpen.clear();
        tConvertersGone = true;
    }
    iconv_t get(const char *to, const char *from)
    {
        for (auto &e : fOpen) {
            if (e.to == to && e.from == from) {
                iconv(e.cd, nullptr, nullptr, nullptr, nullptr); // back to the initial state
                return e.cd;
            }
        }
        iconv_t cd = iconv_open(to, from);
        if (cd != reinterpret_cast<iconv_t>(-1) && fOpen.size() < 16)
            fOpen.push_back({to, from, cd});
        return cd;
    }
    bool cached(iconv_t cd) const
    {
        for (const auto &e : fOpen)
            if (e.cd == cd)
                return true;
        return false;
    }

private:
    struct Entry {
        std::string to;
        std::string from;
        iconv_t cd;
    };
    std::vector<Entry> fOpen;
};

thread_local Converters tConverters;

QByteArray convert(const QByteArray &in, const char *to, const char *from, char replacement,
                   int inUnit)
{
    const bool cache = !tConvertersGone;
    iconv_t cd = cache ? tConverters.get(to, from) : iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return {};
    QByteArray out;
    out.reserve(in.size() * 2 + 8);
    std::vector<char> buf(4096);
    char *inPtr = const_cast<char *>(in.constData());
    size_t inLeft = static_cast<size_t>(in.size());
    while (inLeft > 0) {
        char *outPtr = buf.data();
        size_t outLeft = buf.size();
        size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        out.append(buf.data(), static_cast<qsizetype>(buf.size() - outLeft));
        if (r == static_cast<size_t>(-1)) {
            if (errno == E2BIG)
                continue;
            // EILSEQ / EINVAL: skip one input unit and put the replacement in its place.
            size_t skip = std::min(inLeft, static_cast<size_t>(inUnit));
            inPtr += skip;
            inLeft -= skip;
            if (replacement == '?') {
                out.append('?');
            } else {
                out.append('\xFD');
                out.append('\xFF');
            }
        }
    }
    if (!cache || !tConverters.cached(cd))
        iconv_close(cd);
    return out;
}

} // namespace

QByteArray toCodePage(const QString &text, const char *codePage)
{
    QByteArray utf16(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    return convert(utf16, codePage, "UTF-16LE", '?', 2);
}

QString fromCodePage(const QByteArray &bytes, const char *codePage)
{
    QByteArray utf16 = convert(bytes, "UTF-16LE", codePage, 0, 1);
    return QString(reinterpret_cast<const QChar *>(utf16.constData()), utf16.size() / 2);
}

QString TransliterateForCp1250(const QString &text)
{
    // The upper half of the code page, read once from the code page itself.
    static const QString upper = [] {
        QByteArray bytes;
        for (int b = 0x80; b <= 0xFF; ++b)
            bytes.append(static_cast<char>(b));
        return fromCodePage(bytes, "CP1250");
    }();
    auto fits = [](QChar c) { return c.unicode() < 0x80 || upper.contains(c); };
    bool all = true;
    for (const QChar c : text)
        all = all && fits(c);
    if (all)
        return text;
    static const QHash<char16_t, QString> special = {
        {u'æ', QStringLiteral("ae")}, {u'Æ', QStringLiteral("AE")},
        {u'œ', QStringLiteral("oe")}, {u'Œ', QStringLiteral("OE")}, {u'ø', QStringLiteral("o")},
        {u'Ø', QStringLiteral("O")},  {u'đ', QStringLiteral("d")},  {u'Đ', QStringLiteral("D")},
        {u'ħ', QStringLiteral("h")},  {u'ı', QStringLiteral("i")},  {u'þ', QStringLiteral("th")},
        {u'Þ', QStringLiteral("TH")}, {u'ŀ', QStringLiteral("l")},  {u'ŧ', QStringLiteral("t")},
    };
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (fits(c)) {
            out += c;
            continue;
        }
        if (const auto it = special.constFind(c.unicode()); it != special.constEnd()) {
            out += *it;
            continue;
        }
        // The compatibility decomposition without its combining marks: é -> e,
        // ﬁ -> fi, ² -> 2, a full-width letter -> the letter.
        QString base;
        for (const QChar d : QString(c).normalized(QString::NormalizationForm_KD)) {
            if (d.category() == QChar::Mark_NonSpacing || d.category() == QChar::Mark_Enclosing)
                continue;
            if (!fits(d)) {
                base.clear();
                break;
            }
            base += d;
        }
        out += base.isEmpty() ? QStringLiteral("?") : base;
    }
    return out;
}

// The code page's lower half is ASCII: a text that stays in it is its own
// conversion (log lines, most values), without a round through iconv.
QByteArray toCp1250(const QString &text)
{
    for (const QChar c : text)
        if (c.unicode() >= 0x80)
            return toCodePage(TransliterateForCp1250(text), "CP1250");
    return text.toLatin1();
}

QString fromCp1250(const QByteArray &bytes)
{
    for (const char b : bytes)
        if (static_cast<unsigned char>(b) >= 0x80)
            return fromCodePage(bytes, "CP1250");
    return QString::fromLatin1(bytes);
}

} // namespace vkp
