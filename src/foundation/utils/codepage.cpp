#include "foundation/utils/codepage.h"

#include <iconv.h>

#include <cerrno>
#include <mutex>
#include <vector>

namespace vkp {

namespace {

// iconv descriptors are not thread-safe; each conversion opens its own. Opening
// costs a few microseconds, far below any device or file operation.
QByteArray convert(const QByteArray &in, const char *to, const char *from, char replacement,
                   int inUnit)
{
    iconv_t cd = iconv_open(to, from);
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

QByteArray toCp1250(const QString &text) { return toCodePage(text, "CP1250"); }
QString fromCp1250(const QByteArray &bytes) { return fromCodePage(bytes, "CP1250"); }

} // namespace vkp
