#pragma once
// Run-time loading of a device maker's library (Elzab, Farex).
//
// The library is looked for only when its driver connects: a server that never
// drives such a device starts and runs without it, and a missing library or a
// missing function fails that driver's Connect with a text naming both.
#include "printer/makerlib/makerlib.h"

#include <QByteArray>
#include <QString>

#include <memory>

class QLibrary;

namespace vkp {

// The platform's usual file names of the makers' libraries.
#if defined(Q_OS_WIN) || defined(_WIN32)
inline const QString kDefaultElzabLibrary = QStringLiteral("elzabdr.dll");
inline const QString kDefaultFarexLibrary = QStringLiteral("fprnuser.dll");
#else
inline const QString kDefaultElzabLibrary = QStringLiteral("libelzabdr.so");
inline const QString kDefaultFarexLibrary = QStringLiteral("libfprnuser.so");
#endif

// The configured library of a maker ("Elzab", "Farex"); the service sets them from
// its configuration before it connects the device. An empty path means the
// default name above. Safe to call from any thread.
QString MakerLibraryPath(const QString &lMaker);
void SetMakerLibraryPath(const QString &lMaker, const QString &lPath);

class TMakerLibrary {
public:
    TMakerLibrary();
    ~TMakerLibrary();
    TMakerLibrary(const TMakerLibrary &) = delete;
    TMakerLibrary &operator=(const TMakerLibrary &) = delete;

    // Loads the library at lPath (a file path, or a bare name the system's library
    // search finds); the one already loaded stays when it is the same path.
    // Throws Exception "Nie można załadować biblioteki <path>: <reason>".
    void Load(const QString &lPath);
    void Unload();
    bool IsLoaded() const;
    QString Path() const { return fPath; }

    // The address of the function lName; throws Exception
    // "Biblioteka <path> nie zawiera funkcji <name>." when it is missing.
    void *Resolve(const char *lName) const;

private:
    std::unique_ptr<QLibrary> fLibrary;
    QString fPath;
};

// One member of a family's table of function pointers, for its X-macro list:
//   struct Api { VKP_ELZABDR_FUNCTIONS(VKP_MAKERLIB_POINTER) };
#define VKP_MAKERLIB_POINTER(ret, name, params) ret(VKP_MAKERLIB_CALL *name) params = nullptr;

// A text buffer the library filled: bytes up to the first zero, never more than
// lSize, read as Windows-1250.
QString MakerText(const char *lBuffer, int lSize = VKP_MAKERLIB_TEXT_SIZE);
// Text for the library: control characters blanked (ScrubDeviceText), then
// Windows-1250 bytes; the array's own terminating zero ends it for the library.
QByteArray MakerBytes(const QString &lText);

} // namespace vkp
