/*
 * Packs a folder tree into a deflated zip archive and extracts an archive into a folder, both
 * through libzip, with libzip and file failures raised as vkp::Exception by zipError. ZIPFolder
 * collects the file list first and registers one libzip source per file; the files are read and
 * compressed only at zip_close. During that close a Progress state, handed to libzip's callbacks,
 * turns the fraction done into per-file events and keeps any exception the caller's event throws
 * until libzip has returned. UnzipFile checks every entry name before writing anything, then
 * copies each entry into its file in 64 KiB chunks, checking that each folder it creates resolves
 * below the target folder.
 */
#include "foundation/utils/kelzip.h"

#include "foundation/utils/exception.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <zip.h>

#include <exception>
#include <memory>

namespace vkp {

namespace {

[[noreturn]] void zipError(const QString &archive, const QString &reason)
{
    throw Exception(QStringLiteral("Archiwum ZIP \"%1\": %2").arg(QDir::toNativeSeparators(archive), reason));
}

// The zip_error_t must be finalised after use, so its message is copied into a QString before
// zip_error_fini.
QString libzipMessage(int code)
{
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    const QString m = QString::fromLocal8Bit(zip_error_strerror(&e));
    zip_error_fini(&e);
    return m;
}

// Trailing separators are dropped but one character is kept: "data//" becomes "data", while "/"
// stays "/".
QString folderArg(const QString &s)
{
    QString f = s;
    while (f.size() > 1 && (f.endsWith(u'/') || f.endsWith(u'\\')))
        f.chop(1);
    return f;
}

// The caller's event during zip_close: an exception it throws must not
// cross libzip's C frames, so it is kept, the writing is cancelled, and the
// exception is thrown again once libzip has returned.
struct Progress {
    const TZipProgressEvent *event;
    QString archive;
    // count is the number of files; reported is how many events have been sent so far and only
    // grows, so each file index is reported at most once.
    int count;
    int reported;
    void *object;
    // Holds the first exception the event threw; once it is set, upTo sends no more events and the
    // cancel callback stops libzip.
    std::exception_ptr failure;
    // Sends events for the indexes from reported up to n-1, capped at count. Example: count 4 and
    // done 0.5 give n 2, so indexes 0 and 1 are reported with Max 3.
    void upTo(int n)
    {
        try {
            for (; !failure && reported < n && reported < count; ++reported)
                (*event)(archive, reported, count - 1, object);
        } catch (...) {
            failure = std::current_exception();
        }
    }
};

// The entry name with "/" separators, or empty when it is absolute or
// climbs out of the target folder.
QString safeEntryName(const QString &raw)
{
    QString n = raw;
    n.replace(u'\\', u'/');
    // Backslashes become "/" first, so "\\server\x" is refused as well; a second character ":"
    // catches drive forms such as "C:x".
    if (n.startsWith(u'/') || (n.size() >= 2 && n.at(1) == u':'))
        return QString();
    // Any ".." part is refused, even one that a later part would cancel, as in "a/../b".
    for (const QString &part : n.split(u'/'))
        if (part == QLatin1String(".."))
            return QString();
    return n;
}

} // namespace

void ZIPFolder(const QString &aFile, const QString &aPath, bool lInFolder, const TZipProgressEvent &lEvent,
               void *lObject)
{
    const QString root = folderArg(aPath);
    if (!QFileInfo(root).isDir())
        zipError(aFile, QStringLiteral("brak folderu \"%1\"").arg(QDir::toNativeSeparators(root)));
    // When the old archive cannot be removed, the call raises before any files are gathered.
    if (QFileInfo::exists(aFile) && !QFile::remove(aFile))
        zipError(aFile, QStringLiteral("nie można usunąć starego archiwum"));

    QStringList files;
    // Only files, hidden ones included, become entries, so an empty subfolder leaves nothing in
    // the archive.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    const QDir base(root);
    // The prefix is the last name of the absolute path: a root of "C:/work/data" gives "data/".
    const QString prefix = lInFolder ? QFileInfo(QDir(root).absolutePath()).fileName() + u'/' : QString();

    int err = 0;
    zip_t *za = zip_open(QFile::encodeName(aFile).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za)
        zipError(aFile, libzipMessage(err));
    // zipError never returns, so fail discards the unwritten archive and the loop goes no further.
    auto fail = [&](const QString &why) {
        zip_discard(za);
        zipError(aFile, why);
    };
    for (const QString &path : files) {
        const QString name = prefix + base.relativeFilePath(path);
        zip_source_t *src = zip_source_file(za, QFile::encodeName(path).constData(), 0, -1);
        if (!src)
            fail(QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(zip_strerror(za))));
        const zip_int64_t idx = zip_file_add(za, name.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (idx < 0) {
            // A source that zip_file_add did not accept is still the caller's to free.
            zip_source_free(src);
            fail(QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(zip_strerror(za))));
        }
        // Compression flags 0 select the method's default level.
        zip_set_file_compression(za, zip_uint64_t(idx), ZIP_CM_DEFLATE, 0);
    }
    // Files are read and deflated when the archive is closed; the progress of
    // that writing tells which file has been done.
    Progress progress{&lEvent, aFile, int(files.size()), 0, lObject, nullptr};
    // Progress callbacks are registered only when there is an event and at least one file; a step
    // of 1/(4·files) asks libzip for about four reports per file.
    if (lEvent && !files.isEmpty()) {
        zip_register_progress_callback_with_state(
            za, 1.0 / (4.0 * files.size()),
            [](zip_t *, double done, void *ud) {
                auto *p = static_cast<Progress *>(ud);
                // done runs from 0 to 1 over the whole close; multiplied by count, it gives the
                // number of files finished.
                p->upTo(int(done * p->count));
            },
            nullptr, &progress);
        // Returning 1 cancels zip_close once the event has thrown, so no further files are
        // written.
        zip_register_cancel_callback_with_state(
            za, [](zip_t *, void *ud) { return static_cast<Progress *>(ud)->failure ? 1 : 0; }, nullptr, &progress);
    }
    // After a failed close the handle must still be discarded, and the partial file is removed; an
    // exception kept from the event is raised in place of libzip's cancel message.
    if (zip_close(za) != 0) {
        const QString why = QString::fromLocal8Bit(zip_strerror(za));
        zip_discard(za);
        QFile::remove(aFile);
        if (progress.failure)
            std::rethrow_exception(progress.failure);
        zipError(aFile, why);
    }
    // The last libzip report may come before every file is counted, so the remaining indexes are
    // sent after a successful close.
    if (lEvent)
        progress.upTo(progress.count);
    if (progress.failure)
        std::rethrow_exception(progress.failure);
}

void UnzipFile(const QString &aFile, const QString &aPath)
{
    int err = 0;
    // ZIP_CHECKCONS makes zip_open check the archive's consistency; zip_discard closes the archive
    // on every exit, raises included.
    std::unique_ptr<zip_t, decltype(&zip_discard)> za(
        zip_open(QFile::encodeName(aFile).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &err), &zip_discard);
    if (!za)
        zipError(aFile, libzipMessage(err));
    const zip_int64_t n = zip_get_num_entries(za.get(), 0);
    QStringList names;
    // Every name is checked before any folder is made, so a bad entry leaves the disk untouched.
    for (zip_int64_t i = 0; i < n; ++i) {
        // With ZIP_FL_ENC_GUESS libzip returns names as UTF-8, hence fromUtf8.
        const char *raw = zip_get_name(za.get(), zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        const QString name = raw ? safeEntryName(QString::fromUtf8(raw)) : QString();
        if (name.isEmpty())
            zipError(aFile, QStringLiteral("niedozwolona nazwa pozycji \"%1\"").arg(QString::fromUtf8(raw ? raw : "")));
        names << name;
    }
    const QString root = folderArg(aPath);
    if (!QDir().mkpath(root))
        zipError(aFile, QStringLiteral("nie można utworzyć folderu \"%1\"").arg(root));
    // Canonical paths resolve links in existing folders before the containment check.
    const QString rootReal = QFileInfo(root).canonicalFilePath();
    auto inside = [&rootReal](const QString &dir) {
        const QString real = QFileInfo(dir).canonicalFilePath();
        // The "/" after rootReal keeps a sibling such as "/out2" from passing for "/out".
        return real == rootReal || real.startsWith(rootReal + u'/');
    };
    QByteArray buf(64 * 1024, Qt::Uninitialized);
    for (zip_int64_t i = 0; i < n; ++i) {
        const QString target = root + u'/' + names.at(int(i));
        // A name ending in "/" is a folder entry.
        if (names.at(int(i)).endsWith(u'/')) {
            if (!QDir().mkpath(target) || !inside(target))
                zipError(aFile, QStringLiteral("nie można utworzyć folderu \"%1\"").arg(target));
            continue;
        }
        const QString dir = QFileInfo(target).absolutePath();
        if (!QDir().mkpath(dir) || !inside(dir))
            zipError(aFile, QStringLiteral("nie można utworzyć folderu \"%1\"").arg(dir));
        if (QFileInfo(target).isSymLink())
            QFile::remove(target); // write a file, never through a link
        // zip_fclose runs when each entry's loop ends, including when a write raises.
        std::unique_ptr<zip_file_t, decltype(&zip_fclose)> zf(zip_fopen_index(za.get(), zip_uint64_t(i), 0),
                                                               &zip_fclose);
        if (!zf)
            zipError(aFile, QString::fromLocal8Bit(zip_strerror(za.get())));
        QFile out(target);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            zipError(aFile, QStringLiteral("%1: %2").arg(target, out.errorString()));
        for (;;) {
            // zip_fread gives the number of bytes read, 0 at the end of the entry and -1 on an
            // error.
            const zip_int64_t got = zip_fread(zf.get(), buf.data(), zip_uint64_t(buf.size()));
            if (got < 0)
                zipError(aFile, QStringLiteral("%1: %2").arg(names.at(int(i)),
                                                              QString::fromLocal8Bit(zip_file_strerror(zf.get()))));
            if (got == 0)
                break;
            if (out.write(buf.constData(), got) != got)
                zipError(aFile, QStringLiteral("%1: %2").arg(target, out.errorString()));
        }
    }
}

} // namespace vkp
