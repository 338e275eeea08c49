#pragma once
// The system folders the start-up needs, kept in a unit of their own: the
// toolbox header that provides them declares a settings-store interface of the
// same name as the service's.
#include <QString>

namespace vkp::startupfolders {

QString ProgramDir();   // with a trailing "/"
QString UserDataDir();  // $XDG_DATA_HOME or ~/.local/share, without a trailing "/"
QString TempDir();      // with a trailing "/"
QString DocumentsDir(); // empty when it cannot be told

} // namespace vkp::startupfolders
