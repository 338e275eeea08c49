#pragma once
// TKelFTP: one small, path-based interface to a remote folder over FTP (plain
// or with explicit TLS) or SFTP, on libcurl.
//
// Paths use "/" ("\" is turned into "/"). A file argument may carry a
// directory part; the operation works in that directory and the current
// directory stays where it was. The object keeps the current remote directory
// itself (always absolute) and names every remote file by its absolute path,
// so no server-side state outlives one operation.
//
// Failures of the transport raise vkp::Exception with the transport's (or the
// server's) message; listing failures are swallowed (the folder looks empty).
// A name holding a control character is refused before anything is sent
// (it could smuggle a second command onto an FTP control connection).
//
// Every operation is bounded: connecting by ConnectTimeout, the whole
// operation by OperationTimeout (seconds), a download by MaxFileSize. An
// abort flag (setAbortFlag) ends a running operation within about a second.
//
// SFTP server keys: a store "known_hosts" (OpenSSH format, one line per
// server "[host]:port" or "host" for port 22) in the DataFTP folder. An
// unknown server's key is recorded on first use; a known server that shows
// another key is refused (the message says so) and the store is left as it is.
//
// One thread at a time may use an object; it may be handed between threads.
#include <QIODevice>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace vkp {

class TKelFTP;

// One entry of a directory listing.
struct TFileInfo {
    QString name;
    bool isdir = false;
    QString month;      // as listed: an English abbreviation or two digits
    QString day;
    QString timeoryear; // "HH:MM" for recent entries, else the year
    QString owner;
    QString group;
    qint64 size = 0;
    QString permission; // "-rw-r--r--" or the numeric mode
    QString unknown;    // never set
    double dt = 0;      // date and time of the entry (TDateTime), 0 when unknown
};

// Progress and status: "begin" (Param2 = total bytes), "work" (Param2 = bytes so
// far, Param3 = total), "end", "status" (Param1 = status text). FTP only.
using TfOnStateEvent =
    std::function<void(TKelFTP *Sender, const QString &Cmd, const QString &Param1, qint64 Param2, qint64 Param3)>;

class TKelFTP {
public:
    TKelFTP();
    ~TKelFTP();
    TKelFTP(const TKelFTP &) = delete;
    TKelFTP &operator=(const TKelFTP &) = delete;

    // Connects and enters lFolder (created when missing). lProtocol "ftp",
    // "sftp" or "auto"/"" ("sftp" for ports 22 and 1022, else "ftp"); a port
    // of 0 or less is the protocol's own. True when connected; raises on
    // failure. A second call for the same FTP server returns to lFolder; for
    // the same SFTP server it answers false and changes nothing.
    bool Connect(const QString &lProtocol, const QString &lHost, int lPort, const QString &lUser,
                 const QString &lPass, const QString &lFolder, bool lPassive);
    bool Connected() const;
    // Closes the connection; errors are swallowed.
    void Disconnect();

    int ChangeDir(const QString &lDir);
    int ChangeDirUp();
    QString CurrentDir();
    int CreateFolder(const QString &lDir);
    // Creates and enters each part of lDir in turn, then returns to where it began.
    int ForceDirectories(const QString &lDir);
    int DeleteDir(const QString &lDir);
    int DeleteFile(const QString &lFile);
    // Within the file's directory; never replaces an existing file.
    int RenameFile(const QString &lFile, const QString &lNFile);
    int RenameDirectory(const QString &lFileOld, const QString &lFileNew);
    bool FileExists(const QString &lFile);
    bool DirectoryExists(const QString &lFile);
    // Appends the names of the current directory's entries to L (returned).
    QStringList &ListFiles(QStringList &L);
    int SendFile(const QString &lFile, const QString &dFile);
    int GetFile(const QString &dFile, const QString &lFile);
    // The remote text file's lines replace L's; L unchanged when it is missing.
    QStringList &LoadLinesFromFile(const QString &lName, QStringList &L);
    // Writes L as a UTF-8 text file with a byte-order mark.
    bool SaveLinesToFile(const QString &lName, const QStringList &L);
    int Noop();

    // One listing line (fact list, Unix or DOS form); false when it is none of them.
    static bool ParseListLine(const QString &lLine, TFileInfo &lInfo);
    // The entries of the last listed directory.
    const std::vector<TFileInfo> &Items() const { return fItems; }
    // Why the last listing failed (empty when it did not): listings swallow
    // their errors, callers that must tell "empty" from "failed" ask here.
    const QString &LastListError() const { return fLastListError; }
    // Raw names of the last SFTP directory read, each prefixed "d" or "f".
    const QStringList &LastSFTPFile() const { return fLastSFTPFile; }

    // --- settings (before Connect) ---------------------------------------------------
    TfOnStateEvent OnStateEvent;
    void setDataFTP(const QString &lFolder) { fDataFTP = lFolder; }
    QString DataFTP() const { return fDataFTP; }
    void setConnectTimeout(int lSeconds) { fConnectTimeout = lSeconds; }
    void setOperationTimeout(int lSeconds) { fOperationTimeout = lSeconds; }
    void setMaxFileSize(qint64 lBytes) { fMaxFileSize = lBytes; }
    // FTP: the whole session goes over TLS (AUTH TLS); the server's certificate
    // is checked against the system's authorities and lCAFile (PEM) when given.
    void setUseTLS(bool on) { fUseTLS = on; }
    void setCAFile(const QString &lFile) { fCAFile = lFile; }
    // A running operation ends (with an error) once *lFlag becomes true.
    void setAbortFlag(const std::atomic<bool> *lFlag) { fAbort = lFlag; }
    // Host-key events ("recorded", "refused") for the log; never a password.
    std::function<void(const QString &)> OnLog;

    QString StartDir() const { return fStartDir; }
    bool IsSFTP() const { return fSFTP; }

private:
    struct Curl;
    struct TOp;
    friend struct TOp;

    void ListFolder(const QString &lDir);
    QString absolute(const QString &lPath) const;
    QString filePath(const QString &lFile) const;
    QString baseUrl() const;
    QString dirUrl(const QString &lAbsDir) const;
    QString fileUrl(const QString &lAbsFile) const;
    QString knownHostsFile() const;
    void requireConnection();
    void quote(const QStringList &lCommands);
    bool dirReachable(const QString &lAbsDir);
    void sendDevice(QIODevice &lIn, const QString &lAbsFile);
    void dropConnection();

    std::unique_ptr<Curl> fCurl;
    bool fConnected = false;
    bool fSFTP = false;
    QString fHost, fUser, fPass;
    int fPort = 0;
    bool fPassive = true;
    QString fStartDir;
    QString fCurrent;
    QString fDataFTP;
    QStringList fLastSFTPFile;
    QString fLastListError;
    std::vector<TFileInfo> fItems;
    qint64 fmemMaxWork = 0;
    int fConnectTimeout = 15;
    int fOperationTimeout = 60;
    qint64 fMaxFileSize = 1024 * 1024;
    bool fUseTLS = false;
    QString fCAFile;
    const std::atomic<bool> *fAbort = nullptr;
};

} // namespace vkp
