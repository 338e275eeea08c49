#pragma once
// Zip archives of folders, on libzip (deflate by zlib).
//
// Failures (a folder or archive that cannot be read or written, an archive
// that is damaged or names a file outside the target folder) raise
// vkp::Exception with the archive's name and the reason.
#include <QString>

#include <functional>

namespace vkp {

// Called after each file: the archive, the file's index as Position, the
// number of files - 1 as Max, and the caller's object.
using TZipProgressEvent = std::function<void(const QString &aFile, int Position, int Max, void *lObject)>;

// A new archive aFile (an old one deleted first) of all files below aPath,
// deflated, in name order; entry names are relative to aPath with "/"
// separators and, with lInFolder, prefixed by the folder's own name
// ("data/sub/x.txt"). Links to folders are not followed. A folder without
// files gives no archive (libzip writes no empty archives). A missing aPath
// raises.
void ZIPFolder(const QString &aFile, const QString &aPath, bool lInFolder = false,
               const TZipProgressEvent &lEvent = {}, void *lObject = nullptr);

// All entries of the archive extracted below aPath (created when missing);
// files there already are replaced. An archive with an entry whose name is
// absolute or climbs out with ".." is refused whole before anything is written.
void UnzipFile(const QString &aFile, const QString &aPath);

} // namespace vkp
