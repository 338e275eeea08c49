/*
 * Asks the update service for news and carries out what it answers. UpdateRequest builds a POST
 * from UpdateIdentity's lines. TAktualizacje sends it on a worker thread, and ApplyUpdateAnswer
 * reads the XML answer: plain result values, files to save in the data folder, and commands passed
 * to an IUpdateOperator. RunNoticeFile works through a local "command@params" notice file,
 * removing each line it acts on before acting. TInstallerDownload fetches an offered installer
 * over HTTP(S) or anonymous FTP and keeps it only when its SHA-256 matches the given digest.
 * AttachUpdates wires the check and the notices into a THomeService, whose closing or destruction
 * stops the worker.
 */
#include "intake/aktualizacje.h"

#include "foundation/ftp/kelftp.h"
#include "foundation/utils/exception.h"
#include "foundation/xml/xmldocument.h"
#include "service/homeservice.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QRegularExpression>
#include <QUrl>

namespace vkp {

// --- the operator side without a window ---------------------------------------------------

void THeadlessUpdateOperator::ShowMessage(const QString &lText, bool lError)
{
    // An error gets the title and code 16; any other message gets an empty title and code 64. Both
    // are passed to the home service as they stand.
    fHome.ShowMessage(lText, lError ? QStringLiteral("Uwaga!") : QString(), lError ? 16 : 64);
}

// With no window, nothing is opened; the address only reaches the log.
void THeadlessUpdateOperator::OpenAddress(const QString &lUrl)
{
    fHome.Logs(QStringLiteral("Aktualizacje: adres do otwarcia (bez okna): ") + lUrl);
}

void THeadlessUpdateOperator::ShowWeb(const QStringList &lFields)
{
    fHome.Logs(QStringLiteral("Aktualizacje: komunikat WWW (bez okna): ") + lFields.value(0));
}

// Only the title and address are logged; the HTML text and the last argument are dropped, and
// nothing is downloaded.
void THeadlessUpdateOperator::OfferUpdate(const QString &lHtml, const QString &lTitle, const QString &lUrl,
                                          const QString &)
{
    fHome.Logs(QStringLiteral("Aktualizacje: dostępna nowa wersja (bez okna, nic nie pobrano): ") + lTitle +
               QStringLiteral(" ") + lUrl);
}

void THeadlessUpdateOperator::AskOpen(const QString &lText, const QString &, const QString &lUrl)
{
    fHome.Logs(QStringLiteral("Aktualizacje: pytanie (bez okna): ") + lText + QStringLiteral(" ") + lUrl);
}

// The request is logged before the home service is asked to close, so the reason is on record.
void THeadlessUpdateOperator::Terminate()
{
    fHome.Logs(QStringLiteral("Aktualizacje: zamknięcie programu na polecenie serwisu aktualizacji."));
    fHome.RequestClose();
}

// --- the request ----------------------------------------------------------------------------

bool IsOpenableAddress(const QString &lUrl)
{
    const QUrl u(lUrl.trimmed(), QUrl::StrictMode);
    const QString scheme = u.scheme().toLower();
    return u.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !u.host().isEmpty();
}

// With no "=" at index 1 or later of the first line, the lines are sent whole as one "xml" field
// joined by CR LF. Otherwise each line with "=" becomes one field, and lines without "=" are
// skipped. A name starting with "@" uploads the file named by the value; an unreadable file is
// still sent, with an empty body.
QList<THttpFormField> UpdateFormFields(const QStringList &lLines)
{
    QList<THttpFormField> fields;
    if (lLines.isEmpty())
        return fields;
    if (lLines.first().indexOf(QLatin1Char('='), 1) < 0) {
        fields << THttpFormField::Text(QStringLiteral("xml"), lLines.join(QStringLiteral("\r\n")));
        return fields;
    }
    for (const QString &line : lLines) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString name = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (name.startsWith(QLatin1Char('@'))) {
            THttpFormField f;
            f.name = name.mid(1);
            QFile file(value);
            if (file.open(QIODevice::ReadOnly))
                f.value = file.readAll();
            f.contentType = "application/octet-stream";
            f.transferEncoding = "8bit";
            f.fileName = QFileInfo(value).fileName();
            fields << f;
        } else {
            fields << THttpFormField::Text(name, value);
        }
    }
    return fields;
}

// Every line holds "=", so UpdateFormFields sends these as separate form fields. For example,
// "cmd=getalldata" has its "=" at index 3.
QStringList UpdateIdentity(const QString &lAppName, const QString &lVersion, const QString &lInstallId)
{
    return {QStringLiteral("cmd=getalldata"),        QStringLiteral("pname=") + lAppName,
            QStringLiteral("pversion=") + lVersion,  QStringLiteral("puserid=999"),
            QStringLiteral("pdevid=") + lInstallId, QStringLiteral("pplatform=Windows"),
            QStringLiteral("pbit=32")};
}

// Timeouts allow 2 s to connect and 6 s in all. The answer is capped at 4 MiB, and TLS is verified
// against lCAFile.
THttpRequest UpdateRequest(const QString &lUrl, const QStringList &lLines, const QString &lCAFile)
{
    THttpRequest r;
    r.method = "POST";
    r.url = lUrl;
    r.form = UpdateFormFields(lLines);
    r.acceptCookies = false;
    r.followRedirects = true;
    r.connectTimeoutMs = 2000;
    r.totalTimeoutMs = 2000 + 4000; // connect, then the read time-out
    r.acceptEncoding = "gzip, deflate";
    r.headers << qMakePair(QByteArray("Accept"), QByteArray("text/html, */*"));
    r.userAgent = "VKP";
    r.maxResponseBytes = 4 * 1024 * 1024;
    r.verifyTls = true;
    r.caFile = lCAFile;
    return r;
}

// --- the answer -----------------------------------------------------------------------------

QString UpdateSaveTarget(const QString &lName, const QString &lDataFolder, QString &lReason)
{
    // A leading "{pathwrite}" (any case) and one slash after it are dropped. For example,
    // "{PATHWRITE}\cfg.ini" gives "cfg.ini" and thus lDataFolder/cfg.ini. "{pathwrite}/a/b" leaves
    // "a/b", which is refused. On refusal the result is empty and lReason says why.
    QString name = lName.trimmed();
    static const QString tpl = QStringLiteral("{pathwrite}");
    if (name.startsWith(tpl, Qt::CaseInsensitive)) {
        name = name.mid(tpl.size());
        if (name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\')))
            name = name.mid(1);
    }
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QLatin1Char(':')) ||
        name.startsWith(QLatin1Char('.'))) {
        lReason = QStringLiteral("nazwa nie jest zwykłą nazwą pliku");
        return QString();
    }
    for (const QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            lReason = QStringLiteral("znak sterujący w nazwie");
            return QString();
        }
    const QString target = QDir(lDataFolder).filePath(name);
    const QFileInfo info(target);
    // A target that does not exist yet is allowed. An existing one must be a regular file that is
    // neither a link nor executable.
    if (info.isSymLink() || (info.exists() && !info.isFile())) {
        lReason = QStringLiteral("cel jest dowiązaniem lub folderem");
        return QString();
    }
    if (info.exists() && info.isExecutable()) {
        lReason = QStringLiteral("cel jest plikiem programu");
        return QString();
    }
    return target;
}

namespace {

// The name is compared with the lower-cased command attribute. run receives the command's params,
// keyed by lower-cased param name.
struct TAnswerCommand {
    const char *name;
    void (*run)(const QMap<QString, QString> &lParams, IUpdateOperator &lOperator, const TUpdateLog &lLog);
};

// The commands an answer may carry; any other is logged and ignored.
const TAnswerCommand kAnswerCommands[] = {
    {"terminate", [](const QMap<QString, QString> &, IUpdateOperator &o, const TUpdateLog &) { o.Terminate(); }},
    {"run",
     [](const QMap<QString, QString> &p, IUpdateOperator &o, const TUpdateLog &lLog) {
         // Only an http/https address in param p1 is opened; anything else is logged and dropped.
         const QString url = p.value(QStringLiteral("p1"));
         if (IsOpenableAddress(url))
             o.OpenAddress(url);
         else
             lLog(QStringLiteral("Aktualizacje: pominięto polecenie run (tylko adresy http/https): ") + url);
     }},
    {"showmessageerror",
     [](const QMap<QString, QString> &p, IUpdateOperator &o, const TUpdateLog &) {
         o.ShowMessage(p.value(QStringLiteral("body")), true);
     }},
    {"showmessage",
     [](const QMap<QString, QString> &p, IUpdateOperator &o, const TUpdateLog &) {
         o.ShowMessage(p.value(QStringLiteral("body")), false);
     }},
    {"showmessageinfo",
     [](const QMap<QString, QString> &p, IUpdateOperator &o, const TUpdateLog &) {
         o.ShowMessage(p.value(QStringLiteral("body")), false);
     }},
};

// Control characters become "?" and the text is cut to 200 characters, so a value taken from an
// answer stays on one log line.
QString logSafe(QString s)
{
    for (QChar &c : s)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char('?');
    return s.left(200);
}

} // namespace

// Returns false only when parsing raises or there is no document element; otherwise true, even if
// nothing was applied. Three passes over the top-level children mean values are read, then files
// saved, then commands run, whatever the order in the document. lAnswer may be null.
bool ApplyUpdateAnswer(const QByteArray &lBody, const QString &lDataFolder, IUpdateOperator &lOperator,
                       const TUpdateLog &lLog, TUpdateAnswer *lAnswer)
{
    TXMLDocument doc;
    doc.LoadFromCode(QString::fromUtf8(lBody));
    // Per the reader's rules, only nesting past MaxDepth raises here.
    try {
        doc.setActive(true);
    } catch (const std::exception &) {
        return false;
    }
    const IXMLNode root = doc.DocumentElement();
    if (!root)
        return false;
    TUpdateAnswer a;
    const IXMLNodeList children = root.ChildNodes();
    // The plain values first.
    for (int i = 0; i < children.Count(); ++i) {
        const IXMLNode n = children[i];
        const QString name = n.NodeName().toLower();
        if (name == QLatin1String("result")) {
            bool ok = false;
            // An unreadable number gives 0. When the element repeats, the last one wins, as for
            // the other values.
            const int v = n.Text().trimmed().toInt(&ok);
            a.result = ok ? v : 0;
        } else if (name == QLatin1String("results")) {
            // Line breaks of any kind (CR LF, LF or CR) split the text into results.
            a.results = n.Text().trimmed().split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
        } else if (name == QLatin1String("resultvalue")) {
            a.resultValue = n.Text().trimmed();
        } else if (name == QLatin1String("resultvalue2")) {
            a.resultValue2 = n.Text().trimmed();
        }
    }
    // The files.
    for (int i = 0; i < children.Count(); ++i) {
        const IXMLNode save = children[i];
        if (save.NodeName().toLower() != QLatin1String("save"))
            continue;
        const IXMLNodeList files = save.ChildNodes();
        for (int j = 0; j < files.Count(); ++j) {
            const IXMLNode file = files[j];
            if (file.NodeName().toLower() != QLatin1String("file"))
                continue;
            // A file element without a name attribute is skipped silently; a name refused by
            // UpdateSaveTarget is logged.
            const QString name = file.getAttr(QStringLiteral("name"), QString());
            if (name.isEmpty())
                continue;
            QString reason;
            const QString target = UpdateSaveTarget(name, lDataFolder, reason);
            if (target.isEmpty()) {
                lLog(QStringLiteral("Aktualizacje: odrzucono zapis pliku \"") + logSafe(name) + QStringLiteral("\": ") +
                     reason);
                continue;
            }
            const QStringList lines = save.SubText().split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
            // Every kind of line break becomes CR LF. QSaveFile replaces the target only on a
            // successful commit, so a failed write leaves the old file, and only committed files
            // reach a.saved.
            QSaveFile out(target);
            if (out.open(QIODevice::WriteOnly)) {
                out.write(lines.join(QStringLiteral("\r\n")).toUtf8());
                if (out.commit())
                    a.saved << target;
            } // write errors are ignored
        }
    }
    // The commands, in document order.
    for (int i = 0; i < children.Count(); ++i) {
        const IXMLNode cmd = children[i];
        if (cmd.NodeName().toLower() != QLatin1String("command"))
            continue;
        // A param without a name is stored under "". Of duplicate param names, the later one
        // replaces the earlier in the map.
        const QString name = cmd.getAttr(QStringLiteral("name"), QString()).trimmed().toLower();
        QMap<QString, QString> params;
        const IXMLNodeList ps = cmd.ChildNodes();
        for (int j = 0; j < ps.Count(); ++j)
            if (ps[j].NodeName().toLower() == QLatin1String("param"))
                params.insert(ps[j].getAttr(QStringLiteral("name"), QString()).toLower(), ps[j].Text());
        const TAnswerCommand *found = nullptr;
        // The table names are distinct, so at most one entry matches.
        for (const TAnswerCommand &c : kAnswerCommands)
            if (name == QLatin1String(c.name))
                found = &c;
        if (!found) {
            lLog(QStringLiteral("Aktualizacje: nieznane polecenie pominięte: ") + logSafe(name));
            continue;
        }
        // a.commands lists only the known commands that were run, in document order.
        found->run(params, lOperator, lLog);
        a.commands << name;
    }
    if (lAnswer)
        *lAnswer = a;
    return true;
}

// --- notices --------------------------------------------------------------------------------

QString NoticeFileName(const QString &lDataFolder, const QString &lInstallId, int n)
{
    // With folder "/data", id "abc" and n = 3, the result is "/data/updateabc-3.res".
    return QDir(lDataFolder).filePath(QStringLiteral("update") + lInstallId + QLatin1Char('-') + QString::number(n) +
                                      QStringLiteral(".res"));
}

namespace {

// The file is replaced only when fully written; false when it cannot be opened or committed.
bool saveLines(const QString &lFile, const QStringList &lLines)
{
    QSaveFile out(lFile);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    out.write(lLines.join(QStringLiteral("\r\n")).toUtf8());
    return out.commit();
}

} // namespace

// Each line is "command@params", with params split by "#". A missing file, a link or a non-file is
// ignored, and trailing blank lines are dropped. "get" stops and keeps the rest. "terminate" stops
// and keeps its line. Lines with other commands, or without "@", stay and are passed over. run,
// showie and show are carried out and removed.
void RunNoticeFile(const QString &lFile, IUpdateOperator &lOperator, const TUpdateLog &lLog)
{
    const QFileInfo info(lFile);
    if (!info.exists() || info.isSymLink() || !info.isFile())
        return;
    QFile in(lFile);
    if (!in.open(QIODevice::ReadOnly))
        return;
    QStringList lines = QString::fromUtf8(in.readAll()).split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
    in.close();
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
        lines.removeLast();

    int i = 0;
    while (i < lines.size()) {
        const QString line = lines[i].trimmed();
        const qsizetype at = line.indexOf(QLatin1Char('@'));
        // For example, "Show@Hello#s" gives command "show", params "Hello#s", f = ["Hello", "s"],
        // kind "s", and so ShowMessage("Hello").
        const QString command = at < 0 ? QString() : line.left(at).trimmed().toLower();
        const QString params = at < 0 ? QString() : line.mid(at + 1).trimmed();
        if (command == QLatin1String("get"))
            return; // the rest waits, the file stays as it is
        if (command == QLatin1String("terminate")) {
            lOperator.Terminate(); // the line stays in the file
            return;
        }
        if (command != QLatin1String("run") && command != QLatin1String("showie") && command != QLatin1String("show")) {
            ++i; // stays, does nothing
            continue;
        }
        // Carried out once: the line goes before anything is shown.
        lines.removeAt(i);
        // Rewriting the file before acting means the action is not repeated on the next look, even
        // if it closes the program.
        saveLines(lFile, lines);
        const QStringList f = params.split(QLatin1Char('#'));
        if (command == QLatin1String("run")) {
            if (IsOpenableAddress(f.value(0)))
                lOperator.OpenAddress(f.value(0).trimmed());
            else
                lLog(QStringLiteral("Aktualizacje: pominięto run (tylko adresy http/https): ") + logSafe(f.value(0)));
        } else if (command == QLatin1String("showie")) {
            if (IsOpenableAddress(f.value(0)))
                lOperator.ShowWeb(f);
            else
                lLog(QStringLiteral("Aktualizacje: pominięto showie (tylko adresy http/https): ") + logSafe(f.value(0)));
        } else if (f.size() >= 2) {
            // The letters are tried in the order s, n, d, so kind "sn" shows a message. A show
            // line with fewer than two fields, or with an unknown kind, is removed without showing
            // anything.
            const QString kind = f[1].toLower();
            if (kind.contains(QLatin1Char('s'))) {
                lOperator.ShowMessage(f[0], false);
            } else if (kind.contains(QLatin1Char('n')) && f.size() >= 4) {
                QString text = f[0];
                // "$" marks a line break in the notice. For example, "a$b" becomes "a\nb" and then
                // "a<br>b".
                text.replace(QLatin1Char('$'), QLatin1Char('\n'));
                text.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
                // An offer needs text#kind#title#address, plus an optional fifth field that is
                // passed on. Its address may also be ftp.
                if (IsDownloadAddress(f[3]))
                    lOperator.OfferUpdate(text, f[2], f[3].trimmed(), f.value(4).trimmed());
                else
                    lLog(QStringLiteral("Aktualizacje: pominięto ofertę (tylko adresy http/https/ftp): ") + logSafe(f[3]));
                return; // one offer per look
            } else if (kind.contains(QLatin1Char('d')) && f.size() >= 4) {
                // "d" asks the operator to open f[3], with f[0] as the question and f[2] passed
                // along.
                if (IsOpenableAddress(f[3]))
                    lOperator.AskOpen(f[0], f[2], f[3].trimmed());
                else
                    lLog(QStringLiteral("Aktualizacje: pominięto adres (tylko http/https): ") + logSafe(f[3]));
            }
        }
    }
}

// --- the check ------------------------------------------------------------------------------

TAktualizacje::~TAktualizacje()
{
    // Stopping in the destructor means the worker never outlives the object it captures.
    Stop();
}

// Setting the flag under fGate means a worker that has not yet taken the gate reports nothing. A
// worker already holding it finishes first, since this lock waits for it. Cancel cuts a running
// transfer short before the join.
void TAktualizacje::Stop()
{
    {
        std::lock_guard<std::mutex> g(fGate);
        fStopping = true;
    }
    fClient.Cancel();
    Wait();
}

void TAktualizacje::Wait()
{
    if (fThread.joinable())
        fThread.join();
}

// Runs at most once per object; later calls return at once, even after the first check ended.
// lOperator must stay valid until the worker ends, and the operator and lLog are called on the
// worker thread.
void TAktualizacje::Start(const THttpRequest &lRequest, const QString &lDataFolder, IUpdateOperator *lOperator,
                          TUpdateLog lLog)
{
    if (fStarted)
        return;
    fStarted = true;
    fThread = std::thread([this, lRequest, lDataFolder, lOperator, lLog = std::move(lLog)] {
        // The "update" subfolder of the data folder is made before the request is sent.
        QDir(lDataFolder).mkpath(QStringLiteral("update"));
        const THttpResponse r = fClient.Execute(lRequest);
        // Nothing reaches the log or the operator once Stop was asked.
        std::lock_guard<std::mutex> g(fGate);
        if (fStopping)
            return;
        if (!r.completed() || r.status >= 400) {
            // Status 500 gives -901. Any other failure, including a transfer that did not
            // complete, gives -900.
            fResult = r.status == 500 ? -901 : -900;
            lLog(QStringLiteral("Aktualizacje: brak odpowiedzi serwisu aktualizacji: ") + r.failureText());
            return;
        }
        TUpdateAnswer a;
        if (!ApplyUpdateAnswer(r.body, lDataFolder, *lOperator, lLog, &a)) {
            // An answer that is not XML with an element gives result 0.
            fResult = 0;
            return;
        }
        fResult = a.result;
    });
}

// --- the download -----------------------------------------------------------------------------

QString InstallerFileName(const QString &lUrl)
{
    const QUrl u(lUrl.trimmed());
    QString name = u.path(QUrl::FullyDecoded);
    name = name.mid(qMax(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\'))) + 1);
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')) || name.contains(QLatin1Char(':')))
        return QString();
    for (const QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return QString();
    return name;
}

bool IsSha256Hex(const QString &lDigest)
{
    // Exactly 64 hexadecimal digits after trimming, in either case.
    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{64}$"));
    return hex.match(lDigest.trimmed()).hasMatch();
}

// Download offers also accept an ftp URL that has a host.
bool IsDownloadAddress(const QString &lUrl)
{
    if (IsOpenableAddress(lUrl))
        return true;
    const QUrl u(lUrl.trimmed(), QUrl::StrictMode);
    return u.isValid() && u.scheme().toLower() == QLatin1String("ftp") && !u.host().isEmpty();
}

// fAbort is read by the FTP transfer and by Run; the client cancel ends an HTTP transfer in
// progress.
void TInstallerDownload::Cancel()
{
    fAbort = true;
    fClient.Cancel();
}

namespace {

// The HTTP(S) transfer into lPart, hashed as the bytes arrive; an error text or "".
QString fetchHttp(THttpClient &lClient, const QString &lUrl, const QString &lCAFile, QFile &lPart,
                  QCryptographicHash &lHash, const TInstallerDownload::TStage &lStage,
                  const TInstallerDownload::TProgress &lProgress, bool &lCancelled)
{
    // Each chunk is added to the hash and written to lPart, and a short write is reported by
    // returning false. Limits are 10 s to connect, one hour in all, and 2 GiB.
    if (lStage)
        lStage(QStringLiteral("Pobieranie pliku..."));
    THttpRequest r;
    r.url = lUrl;
    r.acceptCookies = false;
    r.followRedirects = true;
    r.connectTimeoutMs = 10000;
    r.totalTimeoutMs = 60 * 60 * 1000;
    r.maxResponseBytes = 2LL * 1024 * 1024 * 1024;
    r.userAgent = "VKP";
    r.verifyTls = true;
    r.caFile = lCAFile;
    r.onBodyData = [&lPart, &lHash](const char *lData, qint64 lSize) {
        lHash.addData(QByteArrayView(lData, lSize));
        return lPart.write(lData, lSize) == lSize;
    };
    r.onProgress = lProgress;
    const THttpResponse response = lClient.Execute(r);
    // Closing flushes the buffered bytes, so a failed flush shows up in error() below.
    lPart.close();
    // This is set from the outcome even when other failures follow.
    lCancelled = response.outcome == THttpResponse::Outcome::Cancelled;
    if (!response.success())
        return response.failureText().isEmpty() ? QStringLiteral("pobieranie nie powiodło się") : response.failureText();
    if (lPart.error() != QFileDevice::NoError)
        return lPart.errorString();
    return QString();
}

// The anonymous FTP transfer into lPart, hashed afterwards; an error text or "".
QString fetchFtp(const QUrl &lUrl, const std::atomic<bool> &lAbort, QFile &lPart, QCryptographicHash &lHash,
                 const TInstallerDownload::TStage &lStage, const TInstallerDownload::TProgress &lProgress,
                 bool &lCancelled)
{
    // lPart is closed because TKelFTP writes the file by name itself; the hash is then taken by
    // reading the file back.
    lPart.close();
    TKelFTP ftp;
    ftp.setConnectTimeout(10);
    ftp.setOperationTimeout(60 * 60);
    ftp.setMaxFileSize(2LL * 1024 * 1024 * 1024);
    ftp.setAbortFlag(&lAbort);
    // Only "work" state events carry transfer progress to lProgress.
    ftp.OnStateEvent = [&lProgress](TKelFTP *, const QString &lCmd, const QString &, qint64 lDone, qint64 lTotal) {
        if (lProgress && lCmd == QLatin1String("work"))
            lProgress(lDone, lTotal);
    };
    try {
        if (lStage)
            lStage(QStringLiteral("Nawiązywanie połączenia..."));
        // Anonymous login, with an e-mail-like password as anonymous FTP expects.
        ftp.Connect(QStringLiteral("ftp"), lUrl.host(), lUrl.port(21), QStringLiteral("anonymous"),
                    QStringLiteral("vkpprinter@localhost"), QStringLiteral("/"), true);
        const QString remote = lUrl.path(QUrl::FullyDecoded);
        if (lStage)
            lStage(QStringLiteral("Sprawdzanie pliku..."));
        if (!ftp.FileExists(remote))
            throw Exception(QStringLiteral("brak pliku na serwerze FTP: ") + remote);
        if (lStage)
            lStage(QStringLiteral("Pobieranie pliku..."));
        ftp.GetFile(remote, lPart.fileName());
        ftp.Disconnect();
    } catch (const std::exception &e) {
        // A failure that happens while the abort flag is set counts as a cancel.
        lCancelled = lAbort;
        return QString::fromUtf8(e.what());
    }
    // An abort noticed after the transfer returned still counts as cancelled, and the file is not
    // kept.
    if (lAbort) {
        lCancelled = true;
        return QStringLiteral("pobieranie przerwano");
    }
    QFile in(lPart.fileName());
    if (!in.open(QIODevice::ReadOnly) || !lHash.addData(&in))
        return QStringLiteral("nie można odczytać pliku ") + lPart.fileName();
    return QString();
}

} // namespace

// Checks the address, file name and digest before touching the disk. It downloads into
// "<name>.download" under the data folder's "update" subfolder and deletes that part file on every
// failure. The target is replaced only when the digest matches.
TDownloadResult TInstallerDownload::Run(const QString &lUrl, const QString &lSha256, const QString &lDataFolder,
                                        const QString &lCAFile, const TStage &lStage, const TProgress &lProgress)
{
    TDownloadResult result;
    const QString name = InstallerFileName(lUrl);
    if (!IsDownloadAddress(lUrl) || name.isEmpty()) {
        result.error = QStringLiteral("adres instalatora nie wskazuje pliku http(s) ani ftp: ") + logSafe(lUrl);
        return result;
    }
    if (!IsSha256Hex(lSha256)) {
        result.error = QStringLiteral("oferta bez skrótu SHA-256 instalatora, nic nie pobrano");
        return result;
    }
    const QDir folder(QDir(lDataFolder).filePath(QStringLiteral("update")));
    if (!folder.mkpath(QStringLiteral("."))) {
        result.error = QStringLiteral("nie można utworzyć folderu ") + folder.path();
        return result;
    }
    const QString target = folder.filePath(name);
    const QString part = target + QStringLiteral(".download");
    // Removing first, then opening with NewOnly, makes the part file a new regular file; NewOnly
    // fails if anything has appeared at that path.
    QFile::remove(part); // a link or a leftover: created anew
    QFile out(part);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        result.error = QStringLiteral("nie można zapisać pliku ") + part;
        return result;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const QUrl url(lUrl.trimmed());
    bool cancelled = false;
    // The scheme, in any case, selects FTP; every other accepted address goes over HTTP(S).
    const QString error = url.scheme().toLower() == QLatin1String("ftp")
                              ? fetchFtp(url, fAbort, out, hash, lStage, lProgress, cancelled)
                              : fetchHttp(fClient, lUrl.trimmed(), lCAFile, out, hash, lStage, lProgress, cancelled);
    // Cancellation is checked before the error text, so an aborted download reports Cancelled
    // rather than the transfer's error.
    if (cancelled || fAbort) {
        QFile::remove(part);
        result.outcome = TDownloadResult::Outcome::Cancelled;
        result.error = QStringLiteral("pobieranie przerwano");
        return result;
    }
    if (!error.isEmpty()) {
        QFile::remove(part);
        result.error = error;
        return result;
    }
    if (lStage)
        lStage(QStringLiteral("Analiza pliku..."));
    // The hex is lower case, and the comparison ignores case, so an upper-case digest still
    // matches.
    result.sha256 = QString::fromLatin1(hash.result().toHex());
    if (result.sha256.compare(lSha256.trimmed(), Qt::CaseInsensitive) != 0) {
        QFile::remove(part);
        result.outcome = TDownloadResult::Outcome::DigestMismatch;
        result.error = QStringLiteral("skrót SHA-256 pobranego pliku (%1) nie zgadza się z podanym (%2), plik usunięto")
                           .arg(result.sha256, lSha256.trimmed().toLower());
        return result;
    }
    // QFile::rename does not overwrite, so an older installer of the same name is removed first.
    QFile::remove(target);
    if (!QFile::rename(part, target)) {
        QFile::remove(part);
        result.error = QStringLiteral("nie można zapisać pliku ") + target;
        return result;
    }
    result.outcome = TDownloadResult::Outcome::Ok;
    result.file = target;
    return result;
}

// --- the hooks ------------------------------------------------------------------------------

void AttachUpdates(THomeService &lHome, const QString &lInstallId, std::shared_ptr<IUpdateOperator> lOperator)
{
    // One TAktualizacje is shared by the hooks, so a check runs at most once per service. It is
    // stopped when the service closes, and again when it is destroyed.
    auto check = std::make_shared<TAktualizacje>();
    // The check ends with the service (cancelled and joined while the logs and
    // the operator side still exist).
    QObject::connect(&lHome, &THomeService::closed, [check] { check->Stop(); });
    QObject::connect(&lHome, &QObject::destroyed, [check, lOperator] { check->Stop(); });
    THomeService *home = &lHome;
    // Nothing happens without a configured update URL. The request is rebuilt on each call, but
    // Start acts only on the first.
    lHome.OnUpdateCheck = [home, check, lInstallId, lOperator] {
        const TConfig c = home->Config();
        if (c.lGlobalUpdateURL.trimmed().isEmpty())
            return;
        const THttpRequest r = UpdateRequest(
            c.lGlobalUpdateURL.trimmed(),
            UpdateIdentity(home->ApplicationName(), THomeService::VersionFull(), lInstallId), c.lGlobalHTTPCAFile);
        check->Start(r, home->DataFolder(), lOperator.get(), [home](const QString &S) { home->Logs(S); });
    };
    // n selects which notice file, from NoticeFileName, is worked through.
    lHome.OnUpdateNotice = [home, lInstallId, lOperator](int n) {
        RunNoticeFile(NoticeFileName(home->DataFolder(), lInstallId, n), *lOperator,
                      [home](const QString &S) { home->Logs(S); });
    };
}

} // namespace vkp
