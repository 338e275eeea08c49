// The window's side of updates: notices shown by the window (messages
// offscreen, addresses through a recording opener), the offer of a new version
// and the download window against the update-service emulator.
#include "intake/aktualizacje.h"
#include "ui/autopobieranie.h"
#include "ui/home.h"
#include "dialog_fixture.h"
#include "updateemulator.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>

using namespace vkp;
using vkp::test::ModalAnswers;

namespace {

// Builds a 120000-byte installer whose bytes follow i*13 % 253 (so each byte is 0 to 252; i = 20
// gives 260 % 253 = 7). The same content is served by the emulator and hashed for the offer, so
// the digests match.
QByteArray installer()
{
    QByteArray b;
    for (int i = 0; i < 120000; ++i)
        b.append(char(i * 13 % 253));
    return b;
}

// Hex text of the SHA-256 digest. QByteArray::toHex writes lowercase digits. OfferUpdate gets it
// as the digest the downloaded installer must have.
QString sha256(const QByteArray &b)
{
    return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex());
}

// Fixture: a home window on the dialog core, an update operator bound to that window, and the
// emulator serving "setup.deb". Modal windows are answered through ModalAnswers in the order they
// appear.
struct AutoPobieranie : ::testing::Test {
    test::DialogCore core;
    TUpdateEmulator emu;
    std::unique_ptr<TfHome> window;
    std::shared_ptr<TWindowUpdateOperator> op;
    QList<QUrl> opened; // what the desktop's opener was asked to open
    // Computed once per fixture and used both for the emulator's file and for the expected digest.
    QByteArray setup = installer();

    void SetUp() override
    {
        core.start();
        window = std::make_unique<TfHome>(*core.home);
        // Replaces the desktop opener, so nothing is launched and tests compare the recorded URLs
        // instead.
        window->OpenDocument = [this](const QUrl &u) { opened << u; };
        // Made after the window because the operator is constructed from a reference to it.
        op = std::make_shared<TWindowUpdateOperator>(*window, TBranding{});
        emu.AddInstaller(QStringLiteral("setup.deb"), setup);
        QString err;
        // The installer is added before Start so it is available from the first request.
        ASSERT_TRUE(emu.Start(err)) << err.toStdString();
    }
    void TearDown() override
    {
        // The operator goes first because it was built on a reference to the window.
        op.reset();
        window.reset();
    }
    QString log() const { return core.home->EventLog().mainPane().lines().join(QLatin1Char('\n')); }
    // Only files of the "update" folder under the core's folder, where downloads are expected to
    // land.
    QStringList updateFolder() const
    {
        return QDir(core.dir.filePath(QStringLiteral("update"))).entryList(QDir::Files);
    }
    // Waits until every expected modal window was answered and none is open.
    void settle(ModalAnswers &lAnswers)
    {
        // Fails after 15 s if an expected window never came or one is still open. "left" only
        // tells whether any answer stayed unused, and the log is printed to help find why.
        EXPECT_TRUE(QTest::qWaitFor([&] { return lAnswers.empty() && !QApplication::activeModalWidget(); }, 15000))
            << "left: " << (lAnswers.empty() ? 0 : 1) << "\n" << log().toStdString();
        // Runs the event loop 50 ms more so work queued after the last window closed is done
        // before the checks.
        QTest::qWait(50);
    }
};

// Lets the download window run; records it.
ModalAnswers::Handler downloadWindow(QPointer<TfAutoPobieranie> *lSeen = nullptr)
{
    // lSeen is captured by value as a pointer. ASSERT_NE inside the lambda returns only from the
    // lambda. The QPointer becomes null once the window is deleted.
    return [=](QWidget *w) {
        auto *d = qobject_cast<TfAutoPobieranie *>(w);
        ASSERT_NE(d, nullptr) << qPrintable(w->objectName());
        if (lSeen)
            *lSeen = d;
    };
}

} // namespace

// Default setup shows the logo. Setting Branding.Loaded hides it in a window made from that setup.
TEST_F(AutoPobieranie, WindowShowsItsCaptionsAndHidesTheLogoUnderABrand)
{
    TfAutoPobieranie::TSetup s;
    TfAutoPobieranie plain(s);
    EXPECT_EQ(plain.windowTitle(), QStringLiteral("Pobieranie aktualizacji..."));
    EXPECT_EQ(plain.lHeader->text(), QStringLiteral("Pobieranie aktualizacji..."));
    EXPECT_EQ(plain.lComment->text(), QStringLiteral("Automatyczne pobieranie aktualizacji programu."));
    EXPECT_EQ(plain.btnCancel->text(), QStringLiteral("&Anuluj"));
    EXPECT_EQ(plain.size(), QSize(533, 145));
    EXPECT_FALSE(plain.imgLogo->isHidden());
    s.Branding.Loaded = true;
    TfAutoPobieranie branded(s);
    EXPECT_TRUE(branded.imgLogo->isHidden());
}

TEST_F(AutoPobieranie, NoticeLinesAreShownAndOpenedByTheWindow)
{
    ModalAnswers answers;
    QString info, question;
    answers.then(test::answer(&info));
    answers.then([&](QWidget *w) { // the "d" kind: a system question, answered Yes
        auto *box = qobject_cast<QMessageBox *>(w);
        ASSERT_NE(box, nullptr);
        question = box->windowTitle() + QLatin1Char('|') + box->text();
        box->button(QMessageBox::Yes)->click();
    });
    const QString file = NoticeFileName(core.dir.path() + QLatin1Char('/'), QStringLiteral("id1"), 1);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Lines end in CRLF. "\xc4\x87" is the UTF-8 form of the "ć" expected in the question text.
    f.write("show@Nowe ceny od jutra#s\r\nrun@https://example.com/news\r\nrun@file:///etc/passwd\r\n"
            "show@Otworzy\xc4\x87?#d#Pytanie#https://example.com/d\r\n");
    f.close();
    RunNoticeFile(file, *op, [this](const QString &s) { core.home->Logs(s); });
    settle(answers);
    EXPECT_EQ(info, QStringLiteral("Nowe ceny od jutra"));
    EXPECT_EQ(question, QString::fromUtf8("Pytanie|Otworzyć?"));
    EXPECT_EQ(opened, (QList<QUrl>{QUrl(QStringLiteral("https://example.com/news")),
                                   QUrl(QStringLiteral("https://example.com/d"))}));
    EXPECT_TRUE(log().contains(QStringLiteral("pominięto run"))) << log().toStdString();
}

// Runs the whole offer twice, with No and then Yes to the question after the download. Either way
// the installer stays in the update folder. Only Yes opens it and makes the window emit closing
// once.
TEST_F(AutoPobieranie, MatchingInstallerIsOfferedAndStartedOnlyOnYes)
{
    struct Case {
        const char *what;
        int answer; // to "run the installer now?"
    };
    for (const Case c : {Case{"operator says No", TfMessageBox::mrNo}, Case{"operator says Yes", TfMessageBox::mrYes}}) {
        opened.clear();
        // A new spy per case, so the closing count belongs to this run only.
        QSignalSpy closing(window.get(), &TfHome::closing);
        ModalAnswers answers;
        QString offer, ask;
        QPointer<TfAutoPobieranie> dialog;
        answers.then(test::answer(&offer, TfMessageBox::mrYes));
        answers.then(downloadWindow(&dialog));
        answers.then(test::answer(&ask, c.answer));
        op->OfferUpdate(QStringLiteral("Jest nowa wersja.<br>Pobrać?"), QStringLiteral("Aktualizacja"),
                        emu.InstallerUrl(QStringLiteral("setup.deb")), sha256(setup));
        settle(answers);
        // The "<br>" of the offer text is expected as CRLF in the box.
        EXPECT_EQ(offer, QStringLiteral("Jest nowa wersja.\r\nPobrać?")) << c.what;
        EXPECT_TRUE(ask.contains(QStringLiteral("setup.deb"))) << c.what << ": " << ask.toStdString();
        EXPECT_EQ(updateFolder(), QStringList{QStringLiteral("setup.deb")}) << c.what;
        const QUrl file = QUrl::fromLocalFile(core.dir.filePath(QStringLiteral("update/setup.deb")));
        if (c.answer == TfMessageBox::mrYes) {
            EXPECT_EQ(opened, QList<QUrl>{file}) << c.what;
            EXPECT_EQ(closing.count(), 1) << c.what;
        } else {
            EXPECT_TRUE(opened.isEmpty()) << c.what;
            EXPECT_EQ(closing.count(), 0) << c.what;
            EXPECT_TRUE(log().contains(QStringLiteral("instalatora nie uruchomiono"))) << log().toStdString();
        }
    }
}

// The download completes, but the digest of "something else" cannot match. The file is removed, a
// failure box naming SHA-256 is shown, and nothing is opened.
TEST_F(AutoPobieranie, InstallerWithAnotherDigestIsDeletedAndReported)
{
    ModalAnswers answers;
    QString failure;
    answers.then(test::answer(nullptr, TfMessageBox::mrYes));
    answers.then(downloadWindow());
    answers.then(test::answer(&failure));
    op->OfferUpdate(QStringLiteral("Nowa wersja"), QStringLiteral("Aktualizacja"),
                    emu.InstallerUrl(QStringLiteral("setup.deb")), sha256("something else"));
    settle(answers);
    EXPECT_TRUE(failure.startsWith(QStringLiteral("Nie udało się dokonać aktualizacji."))) << failure.toStdString();
    EXPECT_TRUE(failure.contains(QStringLiteral("SHA-256"))) << failure.toStdString();
    EXPECT_TRUE(updateFolder().isEmpty()) << updateFolder().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(log().contains(QStringLiteral("nie zgadza się"))) << log().toStdString();
}

// No to the offer must keep the emulator at zero requests and the update folder empty.
TEST_F(AutoPobieranie, OfferAnsweredNoDownloadsNothing)
{
    ModalAnswers answers;
    answers.then(test::answer(nullptr, TfMessageBox::mrNo));
    op->OfferUpdate(QStringLiteral("Nowa wersja"), QStringLiteral("Aktualizacja"),
                    emu.InstallerUrl(QStringLiteral("setup.deb")), sha256(setup));
    settle(answers);
    // Leaves time for a late download window to appear before checking that none is open.
    QTest::qWait(200);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr); // no download window
    EXPECT_EQ(emu.RequestCount(), 0);
    EXPECT_TRUE(updateFolder().isEmpty());
}

// An empty digest ends the offer before any window or request, with only a log line.
TEST_F(AutoPobieranie, OfferWithoutADigestIsNotShown)
{
    op->OfferUpdate(QStringLiteral("Nowa wersja"), QStringLiteral("Aktualizacja"),
                    emu.InstallerUrl(QStringLiteral("setup.deb")), QString());
    EXPECT_TRUE(QTest::qWaitFor([this] { return log().contains(QStringLiteral("bez skrótu SHA-256")); }, 5000));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(emu.RequestCount(), 0);
}

TEST_F(AutoPobieranie, CancelEndsTheTransferAndLeavesNothing)
{
    // Slows each chunk by 300 ms so the transfer is still running when cancel is clicked.
    emu.SetChunkDelayMs(300);
    ModalAnswers answers;
    answers.then(test::answer(nullptr, TfMessageBox::mrYes));
    answers.then([](QWidget *w) {
        auto *d = qobject_cast<TfAutoPobieranie *>(w);
        ASSERT_NE(d, nullptr);
        // Once bytes arrive: the stage and a moving bar, then "Anuluj".
        QPointer<TfAutoPobieranie> guard(d);
        ASSERT_TRUE(QTest::qWaitFor([&] { return guard && guard->ProgressBar->value() > 0; }, 10000));
        EXPECT_EQ(d->GP->title(), QStringLiteral("Pobieranie pliku..."));
        // A value below the maximum shows the download had not finished when cancelled.
        EXPECT_LT(d->ProgressBar->value(), d->ProgressBar->maximum());
        // When VKP_AUTOPOBIERANIE_PNG names a file, a picture of the running window is saved
        // there.
        const QString shot = qEnvironmentVariable("VKP_AUTOPOBIERANIE_PNG");
        if (!shot.isEmpty())
            d->grab().save(shot, "PNG");
        d->btnCancel->click();
    });
    op->OfferUpdate(QStringLiteral("Nowa wersja"), QStringLiteral("Aktualizacja"),
                    emu.InstallerUrl(QStringLiteral("setup.deb")), sha256(setup));
    settle(answers);
    QTest::qWait(200);
    // A cancel must leave no modal window, no partial file and nothing opened.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr); // no failure message after a cancel
    EXPECT_TRUE(updateFolder().isEmpty()) << updateFolder().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(opened.isEmpty());
}
