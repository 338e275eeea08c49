/*
 * Gives startup code the program, user data, temporary and documents folders; a failed documents
 * lookup yields an empty string.
 */
#include "service/startupfolders.h"

#include "foundation/utils/kelsystem.h"

namespace vkp::startupfolders {

QString ProgramDir() { return GetProgramDir(); }
QString UserDataDir() { return GetAppDir(); }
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
