/*
 * Holds a configured library path for each maker in a mutex-guarded map keyed by the lowercased
 * maker name, and falls back to the platform's default file name. TMakerLibrary owns at most one
 * QLibrary: Load replaces it, and Resolve looks up function addresses in it. A failure in either
 * throws a vkp::Exception naming the path. MakerText and MakerBytes convert the libraries'
 * Windows-1250 text buffers to and from QString.
 */
#include "printer/makerlib/makerlibrary.h"

#include "foundation/utils/codepage.h"
#include "foundation/utils/exception.h"
#include "printer/kelprinterdriver.h"

#include <QHash>
#include <QLibrary>

#include <cstring>
#include <mutex>

namespace vkp {

namespace {

std::mutex gPathsMutex;
// The map is a function-local static, so it is built on first use.
QHash<QString, QString> &paths()
{
    static QHash<QString, QString> p;
    return p;
}

QString defaultFor(const QString &lMaker)
{
    // An unknown maker gives an empty name, which MakerLibraryPath passes on and Load then
    // rejects.
    if (lMaker.compare(QLatin1String("Elzab"), Qt::CaseInsensitive) == 0)
        return kDefaultElzabLibrary;
    if (lMaker.compare(QLatin1String("Farex"), Qt::CaseInsensitive) == 0)
        return kDefaultFarexLibrary;
    return QString();
}

} // namespace

QString MakerLibraryPath(const QString &lMaker)
{
    std::lock_guard<std::mutex> g(gPathsMutex);
    // The key is lowercased, so "ELZAB" and "elzab" share one entry; a blank stored path falls
    // back to the default.
    const QString p = paths().value(lMaker.toLower()).trimmed();
    return p.isEmpty() ? defaultFor(lMaker) : p;
}

void SetMakerLibraryPath(const QString &lMaker, const QString &lPath)
{
    std::lock_guard<std::mutex> g(gPathsMutex);
    paths().insert(lMaker.toLower(), lPath);
}

TMakerLibrary::TMakerLibrary() = default;

TMakerLibrary::~TMakerLibrary() { Unload(); }

void TMakerLibrary::Load(const QString &lPath)
{
    // The same path is kept loaded; any other path unloads first, so a failed Load leaves no
    // library loaded.
    if (IsLoaded() && fPath == lPath)
        return;
    Unload();
    if (lPath.trimmed().isEmpty())
        throw Exception(QStringLiteral("Nie można załadować biblioteki drukarki: nie podano jej nazwy."));
    auto lib = std::make_unique<QLibrary>(lPath);
    if (!lib->load())
        throw Exception(QStringLiteral("Nie można załadować biblioteki %1: %2").arg(lPath, lib->errorString()));
    // Handle and path are stored only after a successful load.
    fLibrary = std::move(lib);
    fPath = lPath;
}

void TMakerLibrary::Unload()
{
    // QLibrary leaves the library mapped when its object goes (other users of the
    // same file may hold it); dropping our handle is all that is needed.
    fLibrary.reset();
    fPath.clear();
}

bool TMakerLibrary::IsLoaded() const { return fLibrary && fLibrary->isLoaded(); }

void *TMakerLibrary::Resolve(const char *lName) const
{
    // With no library loaded, the lookup yields null and the exception names an empty path.
    void *f = fLibrary ? reinterpret_cast<void *>(fLibrary->resolve(lName)) : nullptr;
    if (!f)
        throw Exception(QStringLiteral("Biblioteka %1 nie zawiera funkcji %2.").arg(fPath, QLatin1String(lName)));
    return f;
}

QString MakerText(const char *lBuffer, int lSize)
{
    if (!lBuffer || lSize <= 0)
        return QString();
    const void *zero = std::memchr(lBuffer, 0, static_cast<size_t>(lSize));
    // A buffer "AB\0..." gives 2 bytes; with no zero within lSize, all lSize bytes are read.
    const int n = zero ? static_cast<int>(static_cast<const char *>(zero) - lBuffer) : lSize;
    return fromCp1250(QByteArray(lBuffer, n));
}

QByteArray MakerBytes(const QString &lText) { return toCp1250(ScrubDeviceText(lText)); }

} // namespace vkp
