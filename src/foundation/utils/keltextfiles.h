#pragma once
// Text files whose encoding nobody declared, and Base64.
//
// Reading (LoadLinesFromFileConvert without a charset): a UTF-16 file with its
// byte-order mark is read as UTF-16; otherwise a file whose bytes look like
// UTF-8 (FileMayBeUTF8) is read as UTF-8, its byte-order mark skipped, falling
// back to Windows-1250 when the bytes are not valid UTF-8 or give only blanks;
// anything else is Windows-1250. Lines break at CR LF, LF or CR.
//
// A file that cannot be opened or written raises vkp::Exception with the
// reason; a missing file is not an error for the readers.
#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QStringList>

namespace vkp {

// Whether the file's bytes look like UTF-8: in 128-byte blocks, a continuation
// byte after a lead byte (>= 0xC0) counts for, after an ASCII byte against;
// ties count as UTF-8 (plain ASCII is UTF-8).
bool FileMayBeUTF8(const QString &FileName);

// The lines of nFile in the encoding lCharset names ("cp852"/"ibm852",
// "iso-8859-2"/"iso8859-2"/"iso88592") or detected (anything else, including
// "utf8" and "windows-1250"). A leading "file://" is dropped. When the file
// does not exist L is returned unchanged; otherwise its lines replace L's.
QStringList &LoadLinesFromFileConvert(const QString &nFile, QStringList &L, const QString &lCharset);
// The same into a new list.
QStringList LoadLinesFromFileConvert(const QString &nFile, const QString &lCharset);
QStringList &LoadLinesFromFile(const QString &nFile, QStringList &L);
// The lines joined, each ended by CR LF; empty for a missing file.
QString LoadTextFromFile(const QString &nFile);

// Writes lContent (each line ended by CR LF) and returns the file name; an
// empty lFileName makes a new file in the temporary folder. lCharset (any
// case): "cp852"/"ibm852", "iso-8859-2"/"iso8859-2"/"iso88592",
// "windows-1250"/"windows1250", "utf8-nobom"/"utf8nobom"; anything else UTF-8
// with a byte-order mark.
QString SaveTextToFile(const QString &lContent, const QString &lFileName, const QString &lCharset);
QString SaveTextToUTF8File(const QString &lContent, const QString &lFileName);
// With an empty password the same as the plain forms; protected files are not
// supported: with a password nothing is written ("" returned), nothing read
// ("" returned, L unchanged).
QString SaveTextToUTF8FileExt(const QString &lContent, const QString &lFileName, const QString &lPassword);
QString LoadTextFromFileExt(const QString &nFile, const QString &lPassword);
QStringList &LoadLinesFromFileExt(const QString &nFile, QStringList &L, const QString &lPassword);

// Text split into lines the way a string list takes a text: CR LF, LF or CR
// end a line; a final line break adds no empty line.
QStringList SplitTextLines(const QString &text);

// Base64 (RFC 2045): lines of 76 characters separated by CR LF; empty input
// gives an empty text.
QString FileToBase64(const QString &lIn);
QString StreamToBase64(const QByteArray &lIn);
// The device's bytes from its start (or from where it stands, if sequential).
QString StreamToBase64(QIODevice &lIn);
// The decoded bytes; characters outside the Base64 alphabet are skipped.
QByteArray Base64Stream(const QString &lIn);
// The same for Base64 text held as bytes, whose last byte (a terminator) is not read.
QByteArray Base64Stream(const QByteArray &lIn);
// Decoded and read as UTF-8.
QString Base64Str(const QString &lIn);
// The text in Windows-1250, encoded.
QString Base64StrEnc(const QString &lIn);
// The decoded bytes written to lFileName when there are any; true when written.
bool Base64StreamToFile(const QString &lIn, const QString &lFileName);
bool Base64StreamBytesToFile(const QByteArray &lIn, const QString &lFileName);

} // namespace vkp
