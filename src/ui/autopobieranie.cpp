/*
 * Runs an installer download in a modal dialog and queues update work onto the main window's
 * thread. TfAutoPobieranie starts 100 ms after it is shown and runs TInstallerDownload on a
 * std::thread. Stage, progress and the result come back as queued calls on the dialog. Abort
 * together with fDownload.Cancel silences the UI and stops the transfer, and the destructor joins
 * the thread. TWindowUpdateOperator turns each call into a task for a TQueue living on the
 * window's thread, which runs tasks one at a time. AutoPobieranie fills the setup from the home
 * service, runs the dialog and closes the main window when the tag is 1.
 */
#include "ui/autopobieranie.h"

#include "service/homeservice.h"
#include "ui/about.h"
#include "ui/home.h"
#include "ui/messagebox.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace vkp {

namespace {

// A smaller copy of the About window's painted logo, sized for the header.
QPixmap logoPixmap()
{
    QPixmap p(96, 30);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setBrush(QColor(0x1f, 0x5f, 0xa8));
    g.setPen(Qt::NoPen);
    g.drawRoundedRect(QRectF(0, 0, 96, 30), 5, 5);
    g.setPen(Qt::white);
    g.setFont(QFont(QStringLiteral("Tahoma"), 12, QFont::Bold));
    g.drawText(QRectF(0, 0, 96, 30), Qt::AlignCenter, QStringLiteral("VKP"));
    return p;
}

constexpr int kBarRange = 1000; // the bar shows per-mille, whatever the file's size

} // namespace

// --- the download window ----------------------------------------------------------------------

TfAutoPobieranie::TfAutoPobieranie(const TSetup &lSetup, QWidget *parent) : QDialog(parent), fSetup(lSetup)
{
    setObjectName(QStringLiteral("fAutoPobieranie"));
    setWindowTitle(QStringLiteral("Pobieranie aktualizacji..."));
    // Custom hints keep the title and close button but drop minimise and maximise.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFont(QFont(QStringLiteral("Tahoma"), 8));

    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("panelHeader"));
    header->setAutoFillBackground(true);
    QPalette pal = header->palette();
    pal.setColor(QPalette::Window, Qt::white);
    header->setPalette(pal);
    lHeader = new QLabel(QStringLiteral("Pobieranie aktualizacji..."), header);
    lHeader->setObjectName(QStringLiteral("lHeader"));
    QFont bold = font();
    bold.setBold(true);
    lHeader->setFont(bold);
    lComment = new QLabel(QStringLiteral("Automatyczne pobieranie aktualizacji programu."), header);
    lComment->setObjectName(QStringLiteral("lComment"));
    imgLogo = new QLabel(header);
    imgLogo->setObjectName(QStringLiteral("imgLogo"));
    imgLogo->setPixmap(logoPixmap());
    imgLogo->setCursor(Qt::PointingHandCursor);
    imgLogo->setVisible(!fSetup.Branding.Loaded);
    imgLogo->installEventFilter(this);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(lHeader);
    texts->addWidget(lComment);
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(10, 4, 10, 4);
    headerLayout->addLayout(texts, 1);
    headerLayout->addWidget(imgLogo);

    GP = new QGroupBox(QStringLiteral("Pobieranie pliku..."), this);
    GP->setObjectName(QStringLiteral("GP"));
    ProgressBar = new QProgressBar(GP);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setRange(0, kBarRange);
    ProgressBar->setValue(0);
    ProgressBar->setTextVisible(false);
    auto *gpLayout = new QVBoxLayout(GP);
    gpLayout->setContentsMargins(8, 4, 8, 6);
    gpLayout->addWidget(ProgressBar);

    btnCancel = new QPushButton(QStringLiteral("&Anuluj"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    // With auto-default off, Enter does not trigger the cancel button.
    btnCancel->setAutoDefault(false);
    connect(btnCancel, &QPushButton::clicked, this, &TfAutoPobieranie::reject);
    auto *bar = new QHBoxLayout;
    bar->addStretch(1);
    bar->addWidget(btnCancel);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 8);
    root->setSpacing(6);
    root->addWidget(header);
    auto *body = new QVBoxLayout;
    body->setContentsMargins(10, 0, 10, 0);
    body->setSpacing(6);
    body->addWidget(GP);
    body->addLayout(bar);
    root->addLayout(body);
    setFixedSize(533, 145);
}

TfAutoPobieranie::~TfAutoPobieranie()
{
    // Cancelling first lets the transfer end early, so the join does not wait for the whole
    // download.
    fDownload.Cancel();
    if (fThread.joinable())
        fThread.join();
}

void TfAutoPobieranie::Log(const QString &lText) const
{
    if (fSetup.Log)
        fSetup.Log(lText);
}

void TfAutoPobieranie::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    // showEvent runs on every show; the flag, plus the same check inside Uruchom, starts the
    // download only once. The timer's context object keeps it from firing after the dialog is
    // gone.
    if (!fStarted)
        QTimer::singleShot(100, this, &TfAutoPobieranie::Uruchom);
}

bool TfAutoPobieranie::eventFilter(QObject *o, QEvent *e)
{
    if (o == imgLogo && e->type() == QEvent::MouseButtonRelease) {
        if (fSetup.Open)
            fSetup.Open(TfAbout::MakerAddress());
        return true;
    }
    return QDialog::eventFilter(o, e);
}

void TfAutoPobieranie::Uruchom()
{
    // A cancel before the timer fires sets Abort, so nothing is started.
    if (fStarted || Abort)
        return;
    fStarted = true;
    Log(QStringLiteral("Aktualizacje: pobieranie ") + MaskUrlForLog(URL));
    // The transfer runs on its own thread; what it reports is posted here. The
    // destructor joins the thread before this object goes, so the posts always
    // find it (those still queued then are dropped with it).
    fThread = std::thread([this, url = URL, sha = Sha256, data = fSetup.DataFolder, ca = fSetup.CAFile] {
        const TDownloadResult r = fDownload.Run(
            url, sha, data, ca,
            [this](const QString &s) { QMetaObject::invokeMethod(this, [this, s] { SetStage(s); }, Qt::QueuedConnection); },
            [this](qint64 got, qint64 total) {
                QMetaObject::invokeMethod(this, [this, got, total] { Progress(got, total); }, Qt::QueuedConnection);
            });
        QMetaObject::invokeMethod(this, [this, r] { Finished(r); }, Qt::QueuedConnection);
    });
}

void TfAutoPobieranie::SetStage(const QString &lStage)
{
    if (!Abort)
        GP->setTitle(lStage);
}

void TfAutoPobieranie::Progress(qint64 lReceived, qint64 lTotal)
{
    if (Abort)
        return;
    // A total of zero or less means the length is unknown; a 0..0 range makes the bar an endless
    // busy indicator.
    if (lTotal <= 0) {
        ProgressBar->setRange(0, 0); // length not announced: a busy bar
        return;
    }
    ProgressBar->setRange(0, kBarRange);
    // Maps bytes received to per-mille: 3,000,000 of 12,000,000 gives 3,000,000 * 1000 /
    // 12,000,000 = 250. qMin caps the value at 1000 if more arrives than announced.
    ProgressBar->setValue(int(qMin<qint64>(kBarRange, lReceived * kBarRange / lTotal)));
}

void TfAutoPobieranie::Finished(const TDownloadResult &lResult)
{
    // Emitted before the Abort check, so listeners hear of every end, including one after a
    // cancel.
    Q_EMIT downloadFinished();
    if (Abort)
        return; // the window is already closed
    if (!lResult.ok()) {
        Log(QStringLiteral("Aktualizacje: nie udało się pobrać aktualizacji: ") + lResult.error);
        QString text = QStringLiteral("Nie udało się dokonać aktualizacji.");
        if (lResult.outcome == TDownloadResult::Outcome::DigestMismatch)
            text += QStringLiteral("<br>Suma kontrolna SHA-256 pobranego pliku jest niezgodna, plik usunięto.");
        MyShowMessage(this, text);
        fTag = 0;
        done(0);
        return;
    }
    ProgressBar->setRange(0, kBarRange);
    ProgressBar->setValue(kBarRange);
    Log(QStringLiteral("Aktualizacje: pobrano instalator %1 (SHA-256 zgodny: %2)").arg(lResult.file, lResult.sha256));
    // A downloaded program is started only when the operator says so.
    const QString name = QFileInfo(lResult.file).fileName().toHtmlEscaped();
    const int answer = MyMessageBox(this,
                                    QStringLiteral("Pobrano nową wersję programu (%1), jej suma kontrolna jest "
                                                   "zgodna.<br>Uruchomić instalację teraz? Program zostanie zamknięty.")
                                        .arg(name),
                                    QStringLiteral("Aktualizacja"), 4 + 32, QStringLiteral("Instalacja aktualizacji"),
                                    true);
    // Any answer other than Yes leaves the installer file in place and closes with tag 0.
    if (answer != TfMessageBox::mrYes) {
        Log(QStringLiteral("Aktualizacje: instalatora nie uruchomiono (zostaje w ") + lResult.file +
            QStringLiteral(")."));
        fTag = 0;
        done(0);
        return;
    }
    // processEvents lets the new caption paint before the opener is called.
    SetStage(QStringLiteral("Ponowne uruchomienie..."));
    QCoreApplication::processEvents();
    if (fSetup.Open)
        fSetup.Open(QUrl::fromLocalFile(lResult.file));
    Log(QStringLiteral("Aktualizacje: uruchomiono instalator ") + lResult.file);
    // Tag 1 tells AutoPobieranie to close the main window.
    fTag = 1;
    done(1);
}

void TfAutoPobieranie::reject()
{
    // Abort is set first so SetStage, Progress and Finished calls still queued do nothing. Cancel
    // asks the transfer to stop, and the destructor joins the thread.
    Abort = true;
    fDownload.Cancel();
    fTag = 0;
    QDialog::reject();
}

// --- the window's side of updates and notices --------------------------------------------------

// The tasks posted to the window's thread, run one after another: a message
// window that comes while another is open waits for it.
struct TWindowUpdateOperator::TQueue : QObject {
    // Becomes null if the main window is destroyed, which ends drain without running further
    // tasks.
    QPointer<TfHome> window;
    QQueue<std::function<void(TfHome &)>> tasks;
    bool running = false;

    void drain()
    {
        // A task that opens a modal window runs a nested event loop. Posts arriving during that
        // loop land here, return at once and stay queued until the outer loop takes them after the
        // current task ends.
        if (running)
            return;
        running = true;
        // A task may cause this queue to be deleted; the guard stops the loop and skips the reset
        // without touching freed members.
        QPointer<TQueue> self(this);
        while (self && window && !tasks.isEmpty()) {
            const auto task = tasks.dequeue();
            task(*window);
        }
        if (self)
            running = false;
    }
};

TWindowUpdateOperator::TWindowUpdateOperator(TfHome &lWindow, const TBranding &lBranding)
    : fQueue(new TQueue), fBranding(lBranding)
{
    fQueue->window = &lWindow;
    // Living on the window's thread makes the queued calls in post run there, whichever thread
    // calls post.
    fQueue->moveToThread(lWindow.thread());
}

TWindowUpdateOperator::~TWindowUpdateOperator()
{
    // deleteLater rather than delete, because the destructor may run on another thread or while
    // drain is inside a task.
    fQueue->deleteLater(); // on its own thread, after a task it may be running
}

void TWindowUpdateOperator::post(std::function<void(TfHome &)> lTask)
{
    // The lambda captures the queue rather than the operator, so a call queued before the operator
    // is destroyed still has a live target. If the queue is deleted first, Qt drops the call.
    TQueue *q = fQueue;
    QMetaObject::invokeMethod(
        q,
        [q, lTask = std::move(lTask)] {
            q->tasks.enqueue(lTask);
            q->drain();
        },
        Qt::QueuedConnection);
}

void TWindowUpdateOperator::ShowMessage(const QString &lText, bool lError)
{
    post([lText, lError](TfHome &w) {
        if (lError)
            w.ShowMessageError(lText);
        else
            w.ShowMessageInfo(lText);
    });
}

void TWindowUpdateOperator::OpenAddress(const QString &lUrl)
{
    post([lUrl](TfHome &w) {
        w.Home().Logs(QStringLiteral("Aktualizacje: otwarcie adresu ") + MaskUrlForLog(lUrl));
        if (w.OpenDocument)
            w.OpenDocument(QUrl(lUrl));
    });
}

void TWindowUpdateOperator::ShowWeb(const QStringList &lFields)
{
    post([lFields](TfHome &w) { w.PokazKomunikat(lFields); });
}

void TWindowUpdateOperator::OfferUpdate(const QString &lHtml, const QString &lTitle, const QString &lUrl,
                                        const QString &lSha256)
{
    // A copy is captured so the task does not reach back into the operator, which may be gone when
    // the task runs.
    const TBranding branding = fBranding;
    post([lHtml, lTitle, lUrl, lSha256, branding](TfHome &w) {
        // An offer without a valid SHA-256 digest is only logged and is never shown to the
        // operator.
        if (!IsSha256Hex(lSha256)) {
            w.Home().Logs(QStringLiteral("Aktualizacje: oferta nowej wersji bez skrótu SHA-256 pominięta: ") +
                          MaskUrlForLog(lUrl));
            return;
        }
        if (w.MyMessageBox(lHtml, lTitle, 4 + 32, QString(), true) == TfMessageBox::mrYes)
            AutoPobieranie(w, branding, lUrl, lSha256);
    });
}

void TWindowUpdateOperator::AskOpen(const QString &lText, const QString &lCaption, const QString &lUrl)
{
    post([lText, lCaption, lUrl](TfHome &w) {
        if (QMessageBox::question(&w, lCaption, lText, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes &&
            w.OpenDocument)
            w.OpenDocument(QUrl(lUrl));
    });
}

void TWindowUpdateOperator::Terminate()
{
    post([](TfHome &w) {
        w.Home().Logs(QStringLiteral("Aktualizacje: zamknięcie programu na polecenie serwisu aktualizacji."));
        w.close();
    });
}

void TWindowUpdateOperator::AutoPobieranie(TfHome &lWindow, const TBranding &lBranding, const QString &lUrl,
                                           const QString &lSha256)
{
    TfAutoPobieranie::TSetup s;
    THomeService *home = &lWindow.Home();
    s.DataFolder = home->DataFolder();
    s.CAFile = home->Config().lGlobalHTTPCAFile;
    s.Branding = lBranding;
    s.Open = lWindow.OpenDocument;
    s.Log = [home](const QString &S) { home->Logs(S); };
    // Guards against the window being destroyed during the dialog's nested event loop.
    QPointer<TfHome> window(&lWindow);
    auto *d = new TfAutoPobieranie(s, &lWindow);
    d->URL = lUrl;
    d->Sha256 = lSha256;
    // exec runs a nested loop inside a queue task; the queue's running flag keeps other posted
    // tasks waiting until it returns.
    d->exec();
    const int tag = d->Tag();
    // The tag is read before delete; the destructor cancels the transfer and joins the thread.
    delete d;
    if (tag == 1 && window)
        window->close(); // the installer replaces the running program
}

} // namespace vkp
