#pragma once
// Program updates and notices.
//
// - TAktualizacje: the update check. Once per run it posts the program's
//   identity to the update service ("UpdateURL") on a thread of its own and acts
//   on the XML answer: "save" elements become files in the data folder (plain
//   names only), "command" elements go to the operator side (messages, an
//   address to open, the end of the program). Unknown commands are logged.
// - RunNoticeFile: one look at a notice file ("update<id>-<n>.res" in the data
//   folder) by the service tick: its lines are carried out in order and the
//   carried-out ones removed.
// Everything the operator should see goes through IUpdateOperator, which the
// window implements (message windows, the download window, the desktop's
// opener) and which logs only when there is no window.
#include "foundation/http/httpclient.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vkp {

class THomeService;

// What updates and notices ask of the operator side. The update check calls
// it from its own thread, the notices from the core thread: implementations
// hand the work to their own thread and never block the caller.
class IUpdateOperator {
public:
    virtual ~IUpdateOperator() = default;
    // An information (lError false) or error message.
    virtual void ShowMessage(const QString &lText, bool lError) = 0;
    // Opens an http(s) address (checked by the caller) with the desktop's opener.
    virtual void OpenAddress(const QString &lUrl) = 0;
    // The web message window: address, width, height, resizable, modal.
    virtual void ShowWeb(const QStringList &lFields) = 0;
    // An offer of a new version: the question (HTML) and, on Yes, the download
    // window for lUrl; lSha256 is the installer's expected digest (hex).
    virtual void OfferUpdate(const QString &lHtml, const QString &lTitle, const QString &lUrl,
                             const QString &lSha256) = 0;
    // A Yes/No question that opens lUrl on Yes.
    virtual void AskOpen(const QString &lText, const QString &lCaption, const QString &lUrl) = 0;
    // The program is asked to end.
    virtual void Terminate() = 0;
};

// Without a window: messages to the main log (THomeService::ShowMessage),
// everything else logged only; "terminate" ends the service.
class THeadlessUpdateOperator : public IUpdateOperator {
public:
    explicit THeadlessUpdateOperator(THomeService &lHome) : fHome(lHome) {}
    void ShowMessage(const QString &lText, bool lError) override;
    void OpenAddress(const QString &lUrl) override;
    void ShowWeb(const QStringList &lFields) override;
    void OfferUpdate(const QString &lHtml, const QString &lTitle, const QString &lUrl, const QString &lSha256) override;
    void AskOpen(const QString &lText, const QString &lCaption, const QString &lUrl) override;
    void Terminate() override;

private:
    THomeService &fHome;
};

using TUpdateLog = std::function<void(const QString &)>;

// An address the operator side may open: http or https with a host.
bool IsOpenableAddress(const QString &lUrl);

// The request's form fields from lines "name=value" (trimmed, split at the
// first "="); "@name=file" makes a file field; a list whose first line has no
// "=" after its first character is sent whole as one field "xml".
QList<THttpFormField> UpdateFormFields(const QStringList &lLines);
// The identity lines of the update request.
QStringList UpdateIdentity(const QString &lAppName, const QString &lVersion, const QString &lInstallId);
// The whole request (HTTP settings of the update check).
THttpRequest UpdateRequest(const QString &lUrl, const QStringList &lLines, const QString &lCAFile);

// The file a "save" name may be written to: "{pathwrite}" (and a separator
// after it) stands for the data folder; what remains must be a plain file name
// (no path, "..", control character or colon), not a link, not an executable
// file. Empty with lReason set when refused.
QString UpdateSaveTarget(const QString &lName, const QString &lDataFolder, QString &lReason);

struct TUpdateAnswer {
    int result = 0;
    QStringList results;
    QString resultValue, resultValue2;
    QStringList saved;    // files written
    QStringList commands; // commands carried out (lower case)
};

// Acts on an answer of the update service; false when it has no root element.
bool ApplyUpdateAnswer(const QByteArray &lBody, const QString &lDataFolder, IUpdateOperator &lOperator,
                       const TUpdateLog &lLog, TUpdateAnswer *lAnswer = nullptr);

// The notice file of number n: data folder + "update" + installation id + "-" + n + ".res".
QString NoticeFileName(const QString &lDataFolder, const QString &lInstallId, int n);
// One look at a notice file (see the header comment); nothing when it is missing.
void RunNoticeFile(const QString &lFile, IUpdateOperator &lOperator, const TUpdateLog &lLog);

// The update check of one run.
class TAktualizacje {
public:
    TAktualizacje() = default;
    ~TAktualizacje(); // cancels a running check and waits for its thread
    TAktualizacje(const TAktualizacje &) = delete;
    TAktualizacje &operator=(const TAktualizacje &) = delete;

    // Starts the check on a thread of its own (once; later calls do nothing).
    // lOperator must outlive this object.
    void Start(const THttpRequest &lRequest, const QString &lDataFolder, IUpdateOperator *lOperator, TUpdateLog lLog);
    void Wait();
    // Cancels a running check and waits for it; after it nothing reaches the
    // log or the operator side.
    void Stop();
    // 0 or more: the answer's "result"; -900 transport failure, -901 a status 500;
    // -1 while running or never started.
    int Result() const { return fResult; }

private:
    THttpClient fClient;
    std::mutex fGate; // held while the answer is acted on; guards fStopping
    bool fStopping = false;
    std::thread fThread;
    std::atomic<int> fResult{-1};
    bool fStarted = false;
};

// --- the download of an offered installer ----------------------------------------------------
//
// An offer of a new version comes as a notice line "show@text#n#title#address#sha256"
// (kind "n"), normally written into the data folder by a "save" element of
// the update service's answer, which came over a verified connection. The
// fifth field is the installer's SHA-256 digest (64 hex digits). The download
// keeps the file only when its digest matches; an offer without a digest is
// not downloaded at all. Nothing downloaded is ever started here: the window
// asks the operator first, without a window it is only logged.

// The installer's file name: the last part of the address's path. Empty when
// that is not a plain file name (nothing, ".", "..", a name starting with a dot).
QString InstallerFileName(const QString &lUrl);
// 64 hex digits.
bool IsSha256Hex(const QString &lDigest);
// An address an installer may be downloaded from: http, https or ftp with a host.
bool IsDownloadAddress(const QString &lUrl);

struct TDownloadResult {
    enum class Outcome { Ok, Failed, Cancelled, DigestMismatch };
    Outcome outcome = Outcome::Failed;
    QString file;   // the installer kept (Ok)
    QString sha256; // the digest of what arrived (lower-case hex; empty when nothing did)
    QString error;  // what went wrong, for the log
    bool ok() const { return outcome == Outcome::Ok; }
};

class TInstallerDownload {
public:
    using TProgress = std::function<void(qint64 lReceived, qint64 lTotal)>;
    using TStage = std::function<void(const QString &lStage)>;

    // Fetches lUrl into the data folder's "update" folder: written to name +
    // ".download", checked against lSha256, then renamed to name. http and
    // https (certificate verified, lCAFile trusted as well), or ftp with an
    // anonymous login (plain: the digest is what vouches for the file). A
    // failed, cancelled or mismatching transfer leaves nothing behind. Blocks
    // the calling thread; lStage ("Nawiązywanie połączenia...", "Sprawdzanie
    // pliku..." for ftp; "Pobieranie pliku...", "Analiza pliku...") and
    // lProgress are called on it.
    TDownloadResult Run(const QString &lUrl, const QString &lSha256, const QString &lDataFolder,
                        const QString &lCAFile, const TStage &lStage = {}, const TProgress &lProgress = {});
    // Any thread: ends a running Run as Cancelled.
    void Cancel();

private:
    THttpClient fClient;
    std::atomic<bool> fAbort{false};
};

// Hooks the update check and the notices into the service's ticks. lOperator
// (the window's or a headless one) must outlive lHome's ticks.
void AttachUpdates(THomeService &lHome, const QString &lInstallId, std::shared_ptr<IUpdateOperator> lOperator);

} // namespace vkp
