#pragma once
// The download window `TfAutoPobieranie` and the window's side of updates and
// notices (`TWindowUpdateOperator`).
//
// The window fetches an offered installer into the data folder's "update"
// folder on a thread of its own (TInstallerDownload: HTTP(S) with the
// certificate verified or anonymous FTP, the SHA-256 digest checked against the
// one the offer carried) while it shows the stage in
// the group's caption and the progress in the bar; "&Anuluj" or Escape cancels
// the transfer and closes it. A file that arrived and matched is not started
// by itself: the operator is asked first, and only on Yes is it opened with
// the desktop's opener; the window's tag is then 1 and the main window closes.
// A failure (transfer, certificate, digest) shows "Nie udało się dokonać
// aktualizacji." and leaves nothing behind.
//
// TWindowUpdateOperator is called from the update check's thread and from the
// core's tick; it only posts to the window's thread, where the messages,
// questions and the download window are shown one after another.
#include "intake/aktualizacje.h"
#include "server/startup.h"

#include <QDialog>
#include <QPointer>
#include <QQueue>
#include <QUrl>

#include <functional>
#include <memory>
#include <thread>

class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace vkp {

class TfHome;

class TfAutoPobieranie : public QDialog {
    Q_OBJECT
public:
    struct TSetup {
        QString DataFolder;
        QString CAFile; // extra trusted certificates ("HTTPCAFile")
        TBranding Branding;
        std::function<void(const QUrl &)> Open;   // the desktop's opener
        std::function<void(const QString &)> Log; // the main log
    };

    TfAutoPobieranie(const TSetup &lSetup, QWidget *parent = nullptr);
    ~TfAutoPobieranie() override; // cancels a running transfer and waits for it

    // The installer's address and its expected SHA-256 digest (hex).
    QString URL;
    QString Sha256;
    bool Abort = false;
    // 1: the installer was started (the program should end); 0 otherwise.
    int Tag() const { return fTag; }

    QLabel *lHeader = nullptr;
    QLabel *lComment = nullptr;
    QLabel *imgLogo = nullptr;
    QGroupBox *GP = nullptr;
    QProgressBar *ProgressBar = nullptr;
    QPushButton *btnCancel = nullptr;

    // Starts the download (called 100 ms after the window is shown).
    void Uruchom();

Q_SIGNALS:
    // The transfer ended (whatever the outcome) and the window is about to
    // ask or close.
    void downloadFinished();

public Q_SLOTS:
    void reject() override; // "&Anuluj" and Escape

protected:
    void showEvent(QShowEvent *e) override;
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    void SetStage(const QString &lStage);
    void Progress(qint64 lReceived, qint64 lTotal);
    void Finished(const TDownloadResult &lResult);
    void Log(const QString &lText) const;

    TSetup fSetup;
    TInstallerDownload fDownload;
    std::thread fThread;
    bool fStarted = false;
    int fTag = 0;
};

class TWindowUpdateOperator : public IUpdateOperator {
public:
    TWindowUpdateOperator(TfHome &lWindow, const TBranding &lBranding);
    ~TWindowUpdateOperator() override;

    void ShowMessage(const QString &lText, bool lError) override;
    void OpenAddress(const QString &lUrl) override;
    void ShowWeb(const QStringList &lFields) override;
    void OfferUpdate(const QString &lHtml, const QString &lTitle, const QString &lUrl, const QString &lSha256) override;
    void AskOpen(const QString &lText, const QString &lCaption, const QString &lUrl) override;
    void Terminate() override;

    // The download window for lUrl, shown modally; closes the main window when
    // the installer was started. Window thread only.
    static void AutoPobieranie(TfHome &lWindow, const TBranding &lBranding, const QString &lUrl,
                              const QString &lSha256);

private:
    struct TQueue;
    // Runs lTask on the window's thread, after the tasks posted before it have ended.
    void post(std::function<void(TfHome &)> lTask);

    TQueue *fQueue; // a QObject living on the window's thread
    TBranding fBranding;
};

} // namespace vkp
