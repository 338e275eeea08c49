// Command lines of the TCP language: each input line goes through RunServerCMD
// (word, fields, each command's checks) on a simulated device with a queue,
// and its arguments through CommandFields. Every line gets exactly one answer.
// The lines of one input come from one client, which leaves at the input's end.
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
    // One input is one client: its lines share one source (a document one line
    // opens belongs to the next), and the source ends with the input, as when
    // a connection closes, so that no document stays open for the next input.
    static QStringList answers;
    const TReplyTarget client(&answers);
    const QString text = QString::fromUtf8(fuzz::bytes(data, size));
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QString t = line.trimmed();
        const qsizetype sep = t.indexOf(QLatin1Char('#'), 1);
        const QString word = (sep < 0 ? t.mid(1) : t.mid(1, sep - 1)).toUpper();
        if (word == QLatin1String("SETPRINTER") || word == QLatin1String("CONNECT"))
            continue;
        (void)CommandFields(sep < 0 ? QString() : t.mid(sep + 1));
        answers.clear();
        RunServerCMD(*core.home, client, line);
        if (answers.size() != 1)
            std::abort(); // exactly one answer per line
    }
    EndCommandSource(*core.home, CommandSource(client));
    return 0;
}
