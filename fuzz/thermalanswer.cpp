// What a Thermal/Innova or Novitus printer sends back: the answer unframing, the
// device information record "23#s", the error number of "#n", the rate fields
// and the readable log form; the item-name conversion on the text that came out.
// Beside "never crashes": anything framed by Frame() without a check byte is
// accepted back by ParseAnswer.
#include "foundation/utils/codepage.h"
#include "fuzzcore.h"
#include "printer/thermal/thermalprotocol.h"

#include <cstdlib>

using namespace vkp;
using namespace vkp::thermal;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = fuzz::bytes(data, size);
    (void)Readable(bytes);
    (void)CommandOf(bytes);
    (void)CheckText(bytes);
    (void)SentWithoutCheck(bytes);

    const auto t = ParseAnswer(bytes);
    const QString text = t ? fromCp1250(*t) : fromCp1250(bytes);
    TKelPrinertThermalStan23 info;
    ParseStan23(text, info);
    for (int i = -1; i < 9; ++i)
        (void)info.rate(i);
    bool ok = false;
    const int code = QString::fromLatin1(t ? *t : bytes).trimmed().toInt(&ok);
    (void)DecodeErrorCode(ok ? code : 254);
    (void)ErrorMessage(code);
    (void)WholePart(text);
    (void)TrimQuantity(text);
    (void)ToMazovia(text);

    if (!ParseAnswer(Frame(bytes, false)))
        abort();
    return 0;
}
