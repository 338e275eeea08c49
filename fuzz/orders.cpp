// Orders dropped into the watched folder: the file is read as the folder watch
// reads it (UTF-8 test, else Windows-1250), then converted by the CSV and the
// XML ("eform") order converters.
#include "foundation/utils/keltextfiles.h"
#include "fuzzcore.h"
#include "intake/folderlook.h"

#include <QFile>

using namespace vkp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral("order.csv"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(fuzz::bytes(data, size));
    }
    QStringList lines;
    LoadLinesFromFile(path, lines);
    QStringList job;
    ConvertCSV2IN(lines, job);
    job.clear();
    ConvertXML2IN(lines, job);
    return 0;
}
