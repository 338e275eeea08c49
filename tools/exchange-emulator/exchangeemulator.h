#pragma once
// A remote exchange script in software: the HTTP(S) end that the print
// server's HTTP exchange talks to.
//
// - A POST with the form field "cmd" = "getreceipts" is answered with the next
//   of the documents it was given (in order, each once); when none is left,
//   with the idle answer ("<root></root>" unless told otherwise).
// - Any other POST (a report with "cmd" = "results", a post to an export
//   registration with a field of its own) is answered with the next of the
//   results answers ("ok" unless told otherwise; the last one repeats).
// - A GET is answered like "getreceipts", unless its path (without the query)
//   names a file given with SetFile: then with that file's bytes
//   ("application/octet-stream"), sent in pieces with SetFileChunkDelayMs.
// - Every request is recorded (method, path, headers the server cares about,
//   every form field with its content type and transfer encoding) and, with a
//   journal file, appended to it as one JSON object per line.
// - A path beginning with "/r/" is first answered with a 307 redirect to the
//   same path without "/r" that sets the cookie "vkpsession=1" (redirects and
//   cookies of a client can be tried with it).
// - Faults (see TFault) can be set for the next n requests or for all.
//
// It listens on a loopback address, plain or with TLS (a certificate and key
// in PEM files), on a thread of its own, one thread per connection, one
// request per connection. Every public call is thread-safe.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace vkp {

struct TExchangePart {
    QString name;
    QString value;
    QString contentType;
    QString transferEncoding;
};

struct TExchangeRequest {
    int seq = 0;
    QString time;
    QString method, path;
    QString userAgent, accept, cookie, contentType;
    QList<TExchangePart> fields;
    // The value of the first field of that name ("" when absent).
    QString field(const QString &lName) const;
    bool hasField(const QString &lName) const;
    QByteArray toJson() const;
    static TExchangeRequest fromJson(const QByteArray &lLine);
};

enum class TFault {
    None,
    Hang,    // reads the request and never answers (until stopped)
    Html,    // an HTML error page with status 200
    Empty,   // an empty answer
    Cut,     // announces 100000 bytes, sends a few, closes
    Huge,    // an answer of HugeBytes bytes (XML-like filler)
    Error500, // status 500
    Notice,  // the next document with a script's HTML notice printed before it (handed out)
    Truncate // the first half of the next document, as a script dying mid-output sends it (kept for later)
};

class TExchangeEmulator {
public:
    TExchangeEmulator();
    ~TExchangeEmulator();
    TExchangeEmulator(const TExchangeEmulator &) = delete;
    TExchangeEmulator &operator=(const TExchangeEmulator &) = delete;

    // TLS when both files are given. Call before Start.
    void SetTls(const QString &lCertFile, const QString &lKeyFile);
    // Listens on lHost:lPort (0: a free port); false with the reason.
    bool Start(QString &lError, quint16 lPort = 0, const QString &lHost = QStringLiteral("127.0.0.1"));
    void Stop();
    quint16 Port() const { return fPort; }
    bool Tls() const { return !fCertFile.isEmpty(); }
    // "http(s)://host:port" + lPath.
    QString Url(const QString &lPath = QStringLiteral("/exchange.php")) const;

    // Documents for "getreceipts", handed out in order (texts go out as UTF-8).
    void SetDocuments(const QStringList &lDocuments);
    void AddDocument(const QString &lDocument);
    // A document sent as these bytes (another encoding than UTF-8).
    void AddDocumentBytes(const QByteArray &lDocument);
    // Every "*.xml" file of a folder (by name) or one file, sent byte for
    // byte as the file holds it; false when unreadable.
    bool AddDocumentsFrom(const QString &lPath);
    int DocumentsLeft() const;
    void SetIdleAnswer(const QString &lAnswer);
    // A POST carrying a field of this name is answered like "getreceipts"
    // (an import registered with a field of its own instead of "cmd").
    void SetImportField(const QString &lName);
    // Answers to every other POST, in order; the last one repeats.
    void SetResultsAnswers(const QStringList &lAnswers);
    // A fault for the next lCount requests (0: every request until cleared).
    void SetFault(TFault lFault, int lCount = 0);
    void SetHugeBytes(qint64 lBytes) { fHugeBytes = lBytes; }
    // Milliseconds waited before every answer.
    void SetDelayMs(int lMs) { fDelayMs = lMs; }
    // A file served to a GET of lPath ("/download/setup.deb").
    void SetFile(const QString &lPath, const QByteArray &lContent);
    // Milliseconds waited between the 16 KiB pieces of a served file (a slow line).
    void SetFileChunkDelayMs(int lMs) { fFileChunkDelayMs = lMs; }
    // Appends every request as a JSON line to this file.
    void SetJournalFile(const QString &lPath);

    QList<TExchangeRequest> Requests() const;
    // Requests whose "cmd" field is lCmd.
    QList<TExchangeRequest> Requests(const QString &lCmd) const;
    void ClearRequests();
    int RequestCount() const;

    static TFault FaultFromName(const QString &lName, bool *ok = nullptr);
    // Reads a journal file written by an emulator.
    static QList<TExchangeRequest> ReadJournal(const QString &lPath);

private:
    struct Connection;
    void acceptLoop();
    void serve(int lFd);
    QByteArray answerFor(const TExchangeRequest &lRequest, TFault lFault, int &lStatus, QByteArray &lExtraHeaders);

    QString fCertFile, fKeyFile;
    void *fSslCtx = nullptr;
    int fListenFd = -1;
    quint16 fPort = 0;
    QString fHost;
    std::atomic<bool> fStopping{false};
    std::thread fAcceptThread;

    mutable std::mutex fMutex;
    int fActive = 0; // connection threads still running (detached)
    std::condition_variable fActiveDone;
    std::set<int> fOpenFds;
    QList<QByteArray> fDocuments;
    QString fIdleAnswer = QStringLiteral("<root></root>");
    QString fImportField;
    QStringList fResultsAnswers{QStringLiteral("ok")};
    int fResultsIndex = 0;
    TFault fFault = TFault::None;
    int fFaultCount = 0;
    std::atomic<qint64> fHugeBytes{64LL * 1024 * 1024};
    std::atomic<int> fDelayMs{0};
    std::atomic<int> fFileChunkDelayMs{0};
    QMap<QString, QByteArray> fFiles;
    QString fJournal;
    QList<TExchangeRequest> fRequests;
    int fSeq = 0;
};

} // namespace vkp
