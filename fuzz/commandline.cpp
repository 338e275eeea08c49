// Command lines of the TCP language: each input line goes through RunServerCMD
// (word, fields, each command's checks) on a simulated device with a queue,
// and its arguments through CommandFields. Every line gets exactly one answer.
// SETPRINTER and CONNECT are left out: they open the device file the line names.
#include "fuzzcore.h"
#include "intake/commandlanguage.h"

#include <cstdlib>

using namespace vkp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static fuzz::Core core;
    core.trim();
    core.home->ConnectToPrinter();
    const QString text = QString::fromUtf8(fuzz::bytes(data, size));
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QString t = line.trimmed();
        const qsizetype sep = t.indexOf(QLatin1Char('#'), 1);
        const QString word = (sep < 0 ? t.mid(1) : t.mid(1, sep - 1)).toUpper();
        if (word == QLatin1String("SETPRINTER") || word == QLatin1String("CONNECT"))
            continue;
        (void)CommandFields(sep < 0 ? QString() : t.mid(sep + 1));
        QStringList answers;
        RunServerCMD(*core.home, TReplyTarget(&answers), line);
        if (answers.size() != 1)
            std::abort(); // exactly one answer per line
    }
    return 0;
}
