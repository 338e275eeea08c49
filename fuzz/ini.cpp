// INI files: the file is loaded plain or, when it does not begin like one,
// as encrypted with a pass phrase (the first input byte chooses whether one is
// given); every section and value is then read.
#include "foundation/ini/inifile.h"
#include "fuzzcore.h"

#include <QFile>

using namespace vkp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    static QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral("f.ini"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(fuzz::bytes(data + 1, size - 1));
    }
    const bool withPass = data[0] & 1;
    TIniFile ini(path, withPass ? QStringLiteral("haslo") : QString(), false);
    QStringList sections;
    ini.ReadSections(sections);
    for (const QString &s : sections) {
        QStringList names;
        ini.ReadFields(s, names);
        for (const QString &n : names) {
            (void)ini.ReadString(s, n, QString());
            (void)ini.ReadInteger(s, n, 0);
            (void)ini.ReadFloat(s, n, 0);
            (void)ini.ReadBool(s, n, false);
        }
        ini.ReadSection(s, names);
    }
    return 0;
}
