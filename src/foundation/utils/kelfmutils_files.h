#pragma once
// Files, folders and streams, and a light scrambling of byte strings.
//
// Failing operations raise vkp::Exception with the file's name and the
// system's reason, unless a comment says otherwise (FileSize, FileDelete,
// FileCopy and DeleteFromFolder never raise). Masks are file-name patterns
// with "*" and "?" compared in any case ("*.txt", "*.*" meaning every file);
// several may be given separated by ";".
#include <QBuffer>
#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

namespace vkp {

// ---- streams ------------------------------------------------------------------

// The whole stream from its start as text, the encoding taken from a
// byte-order mark (UTF-8, UTF-16 LE/BE), Windows-1250 when there is none.
QString ReadTextStream(QIODevice &AStream);
// The whole stream from its start written to lFileName (replaced); true.
bool SaveStreamToFile(QIODevice &AStream, const QString &lFileName);
// The bytes written to lFileName (replaced); true when written.
bool StreamBytesToFile(const QByteArray &lIn, const QString &lFileName);
// The text's single-byte form written to lFileName: characters up to U+00FF
// as their byte (so byte strings held in text come out as they were), any
// other character in Windows-1250 ("?" when it has none); true when written.
bool StringBytesToFile(const QString &lIn, const QString &lFileName);

// ---- scrambling -----------------------------------------------------------------

// Each byte of S XOR the byte of P at the same position (P repeated; nothing
// changes when P is empty), written as: one byte holding the sum of the plain
// bytes mod 256, the decimal length, "f", the scrambled bytes.
QByteArray SimpleCrypt(const QByteArray &S, const QByteArray &P);
// The reverse. Empty when the length or the sum does not match or S does not
// have the form; with an empty P a text without the form comes back unchanged.
QByteArray SimpleDecrypt(const QByteArray &S, const QByteArray &P);
// Text forms with hexadecimal writing of the scrambled bytes; texts and
// passwords pass as byte strings (TextToByteString/ByteStringToText).
QString SimpleCryptH(const QString &S, const QString &P);
QString SimpleDecryptH(const QString &S, const QString &P);
// The stream from its start unscrambled into a new memory stream; no stream
// (nullptr) when the result is empty.
std::unique_ptr<QBuffer> SimpleDecrypt(QIODevice &sSource, const QByteArray &P);

// ---- files and folders ------------------------------------------------------------

// The size in bytes; 0 when the file cannot be opened.
std::int64_t FileSize(const QString &aFile);
bool FileExists(const QString &aFile);
bool DirectoryExists(const QString &aDirectory);
// Deletes the file when it exists; false only when deleting fails.
bool FileDelete(const QString &aFile);
// Copies an existing file; an existing target is not overwritten. False when
// the source is missing or copying fails (an existing target included).
bool FileCopy(const QString &aSource, const QString &aDestination);
// L filled with the full paths of the files of lPath (top level only,
// sorted) that match Maska; L cleared and left empty when lPath does not exist.
void FileList(QStringList &L, const QString &lPath, const QString &Maska);
// L filled with the subfolders of lPath (top level only, sorted), as full
// paths or, without lFullPath, as names; left empty when lPath does not exist.
void DirectoryList(QStringList &L, const QString &lPath, bool lFullPath);
// A trailing "/" or "\" is dropped first from every folder argument.
// Creates the folder with missing parents when absent.
void CreateDirectory(const QString &aDirectory);
// Copies the folder with everything below it into aDest (created; files that
// are there already are replaced) when aSource exists; links to folders are
// not followed. aDest inside aSource raises.
void CopyDirectory(const QString &aSource, const QString &aDest);
// Moves (renames, or copies and deletes across file systems) the folder when
// it exists; an existing aDest raises.
void MoveDirectory(const QString &aSource, const QString &aDest);
// Deletes the folder when it exists: with lRecursive everything below it
// (links are removed, never followed), without it only an empty folder.
void DeleteDirectory(const QString &aDirectory, bool lRecursive);
// Deletes every file of F (top level only) that matches Maska; failures are
// ignored; Opc takes no part.
void DeleteFromFolder(const QString &F, const QString &Maska, int Opc = 0);
// The user's documents folder; empty when it cannot be determined.
QString PathToHomeFolder();

} // namespace vkp
