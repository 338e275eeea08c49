#pragma once
// Folders, program version, computer name, the desktop's "open" action and a
// few process services.
//
// Folders on this platform (each may be overridden by an environment variable,
// which is how tests and system-wide installations move them):
//   GetAppDir          the machine's shared application-data folder:
//                      $VKP_COMMON_APPDATA, else the XDG data home
//                      ($XDG_DATA_HOME or ~/.local/share); the data folder of
//                      the service is this + "/VKP Printer".
//   GetMyDocumentsDir  $VKP_DOCUMENTS_DIR, else the XDG documents folder
//                      (~/Documents or what xdg-user-dirs names).
//   GetTempDir         $TMPDIR, else /tmp; with a trailing "/".
//   GetProgramDir      the folder of the running executable, with a trailing "/".
#include "foundation/utils/configstore.h"

#include <QString>

#include <cstdint>

namespace vkp {

// Without a trailing separator; raise vkp::Exception("Could not determine My
// Documents path") when the folder cannot be told.
QString GetAppDir();
QString GetMyDocumentsDir();
// With a trailing separator; empty when the system cannot tell it.
QString GetTempDir();
QString GetProgramDir();

// The version of the program file App (the running program when empty) as
// "major.minor" with SHORT, else "major.minor.release.build". Executables here
// carry no version resource: the running program reports the version it was
// built with; any other file, existing or not, gives zeros ("0.0", "0.0.0.0").
QString ExeVersion(bool SHORT, const QString &App = QString());

// The host name; else $COMPUTERNAME; else "WIN" + a number from 100 to 1098.
QString GetComputerName();

// Hand S (a program, document, folder or address) to the desktop's "open"
// action (xdg-open); Execute starts S directly when it is an executable file.
// Nothing is reported, whether the target opened or not.
void Execute(const QString &S);
void Open(const QString &S);
void OpenURL(const QString &S);

// Milliseconds of a monotonic system clock, wrapping at 2^32.
std::uint32_t GetTickCount();
// Does nothing; 0.
std::int16_t setCursor(std::int16_t L);

// The value Name of the store when it exists, else Def.
int ReadIntFromReg(const IConfigStore &Reg, const QString &Name, int Def);
bool ReadBoolFromReg(const IConfigStore &Reg, const QString &Name, bool Def);
QString ReadStringFromReg(const IConfigStore &Reg, const QString &Name, const QString &Def);

// Named process-wide flags (names lower-cased): V = -1 asks whether the flag is
// set; V = 1 sets it and gives true; any other V clears it and gives false.
// Safe to call from any thread.
bool GlobalLock(const QString &N, int V);

} // namespace vkp
