#include "server/startupfolders.h"

#include "foundation/utils/kelsystem.h"

#include <QDir>

namespace vkp::startupfolders {

QString ProgramDir() { return GetProgramDir(); }
QString UserDataDir()
{
    // The XDG data home of the user (the shared folder may be redirected by
    // $VKP_COMMON_APPDATA, which GetAppDir honours; this one never is).
    QString d = qEnvironmentVariable("XDG_DATA_HOME");
    if (d.isEmpty())
        d = QDir::homePath() + QStringLiteral("/.local/share");
    return d;
}
QString TempDir() { return GetTempDir(); }

QString DocumentsDir()
{
    try {
        return GetMyDocumentsDir();
    } catch (const std::exception &) {
        return QString();
    }
}

} // namespace vkp::startupfolders
