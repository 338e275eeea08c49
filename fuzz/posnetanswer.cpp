// Posnet answers as the device (or anything on the line) sends them: the frame
// parser, its check value, the error decoding and the field reader; the
// buyer wrapping on whatever text came out.
#include "fuzzcore.h"
#include "printer/posnet/kelprinterposnet.h"

using namespace vkp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static TKelPrinterPosnet drv;
    const QByteArray answer = fuzz::bytes(data, size);
    QString text;
    drv.ParseAnswer(answer, false, &text);
    (void)drv.GetField(QString());
    (void)drv.GetField(QStringLiteral("da"));
    (void)drv.ParseAnswer(answer, true);
    (void)TKelPrinterPosnet::DumpFrame(answer);
    (void)TKelPrinterPosnet::WrapText(text, 38);
    return 0;
}
