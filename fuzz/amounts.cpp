// The amount, number and date readers every intake path uses on outside text.
#include "foundation/utils/keldates.h"
#include "foundation/utils/kelfmutils.h"
#include "fuzzcore.h"

using namespace vkp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString s = QString::fromUtf8(fuzz::bytes(data, size));
    // Each text goes through every reader and writer at four precisions, including negative ones.
    for (const int p : {0, 2, 4, -100}) {
        // The number read from the text is passed back into the writers, so any value the reader
        // returns gets formatted too.
        const double d = CorrectS2D(s, p);
        (void)CorrectD2S(d, p);
        (void)CorrectD2D(d, p);
        (void)CorrectDS2S(s, p);
        (void)CorrectDDS2S(s, p);
        (void)S2Currency(s, p, QStringLiteral(" zł"), QString());
    }
    (void)CorrectIS2S(s);
    (void)S2I(s, -1);
    (void)StrFormat(s, QStringLiteral("iban"));
    TDateTime t = 0;
    // Formats the date only if the text was read as one.
    if (TryStrToDateTime(s, t))
        (void)DateTimeToStr(t);
    (void)StrToDateTimeDef(s, 0);
    (void)detectDateStr(s);
    (void)detectTimeStr(s);
    (void)detectDateTimeStr(s);
    (void)DateTimeToStr(detectDate(s));
    (void)DateTimeToStr(detectDateTime(s));
    return 0;
}
