/*
 * Tests the message window TfMessageBox, the calls that show it modally (MyMessageBox,
 * MyShowMessage, ShowStartupFailure) and the page window that PokazKomunikat opens. The modal
 * calls block until the window closes, so each test first queues a callback with answers.then. The
 * callback is handed the window as a QWidget, reads its labels, buttons or title, and then closes
 * it with a click or a key. The call then returns the code of the button used. Tests that build a
 * TfMessageBox directly call SetText and SetIcons, then read its geometry, title and Tag.
 */
#include "ui/messagebox.h"
#include "ui_fixture.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBrowser>

using namespace vkp;
using vkp::test::ModalAnswers;

namespace {

struct MessageBoxTest : ::testing::Test {
    // ensureApp runs before each test so that an application object exists before any widget is
    // built.
    void SetUp() override { vkp::test::ensureApp(); }
};

// Lists the buttons that are not hidden, in the fixed order OK, Yes, No, Cancel, so the result can
// be compared with the table's strings. isHidden counts only an explicit hide, so the parent's
// visibility does not matter.
QString visibleButtons(TfMessageBox &b)
{
    QString s;
    for (auto [btn, name] : {std::pair{b.btnOK, "OK"}, {b.btnYes, "Yes"}, {b.btnNo, "No"}, {b.btnCancel, "Cancel"}})
        if (!btn->isHidden())
            s += QLatin1String(name) + QLatin1Char(' ');
    // Drops the space after the last name, e.g. "Yes No " becomes "Yes No".
    return s.trimmed();
}

// Shows a message through MyMessageBox, presses lKey in it and answers the result
// (and the buttons that were shown).
int pressIn(int lIkony, Qt::Key lKey, QString *lButtons = nullptr)
{
    // The answer is queued before MyMessageBox is called, because that call does not return until
    // the box is closed.
    ModalAnswers answers;
    answers.then([&](QWidget *w) {
        auto *box = qobject_cast<TfMessageBox *>(w);
        ASSERT_NE(box, nullptr);
        if (lButtons)
            *lButtons = visibleButtons(*box);
        // The key closes the box, and the code of the button it triggers becomes MyMessageBox's
        // return value.
        QTest::keyClick(box, lKey);
    });
    return MyMessageBox(nullptr, QStringLiteral("Treść"), QStringLiteral("Tytuł"), lIkony, QString(), true);
}

} // namespace

TEST_F(MessageBoxTest, ButtonSetsAndTheKeysThatAnswerThem)
{
    // ikony selects the button set; escape and enter are the codes MyMessageBox must return for
    // each key. For example, {4, "Yes No", 7, 6} has no Cancel, so Escape answers with No's 7 and
    // Enter with Yes's 6. In {5, ...}, 5 sets bits 1 and 4 together and gives the OK Cancel set.
    struct Case {
        int ikony;
        const char *buttons;
        int escape;
        int enter;
    } cases[] = {
        {0, "OK", 1, 1},
        {16, "OK", 1, 1},          // error style: OK only
        {64, "OK", 1, 1},          // information style: OK only
        {1, "OK Cancel", 2, 1},
        {3, "Yes No Cancel", 2, 6},
        {4, "Yes No", 7, 6},
        {4 | 32, "Yes No", 7, 6},  // with a question icon
        {3 | 48, "Yes No Cancel", 2, 6},
        {5, "OK Cancel", 2, 1},    // bit 1 wins over bit 4
    };
    for (const Case &c : cases) {
        // Tags any failure in this pass with the ikony value under test.
        SCOPED_TRACE(c.ikony);
        QString shown;
        // The Escape pass also records the buttons shown; the Return pass opens a fresh box.
        EXPECT_EQ(pressIn(c.ikony, Qt::Key_Escape, &shown), c.escape);
        EXPECT_EQ(shown, QLatin1String(c.buttons));
        EXPECT_EQ(pressIn(c.ikony, Qt::Key_Return), c.enter);
    }
}

TEST_F(MessageBoxTest, ButtonsStandFromTheRightEdgeAndOnlyTheyCloseTheWindow)
{
    TfMessageBox box;
    box.SetText(QStringLiteral("x"), QStringLiteral("Uwaga"), QString(), true);
    // 3 selects the Yes, No and Cancel set, as in the table of the test above.
    box.SetIcons(3);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    // Right to left: Cancel, No, Yes; 20 pixels from the edge, 10 between.
    EXPECT_EQ(box.btnCancel->geometry().right() + 1, box.width() - 20);
    EXPECT_EQ(box.btnNo->geometry().right() + 1, box.btnCancel->x() - 10);
    EXPECT_EQ(box.btnYes->geometry().right() + 1, box.btnNo->x() - 10);
    // An exclamation mark is added to the title "Uwaga" given to SetText.
    EXPECT_EQ(box.windowTitle(), QStringLiteral("Uwaga!"));

    // QWidget::close returns false when the close was refused, so the window stays up until a
    // button is used.
    EXPECT_FALSE(box.close()); // the title bar cannot close it
    EXPECT_TRUE(box.isVisible());
    box.btnNo->click();
    EXPECT_FALSE(box.isVisible());
    // Both Tag and the dialog result hold No's code 7.
    EXPECT_EQ(box.Tag(), 7);
    EXPECT_EQ(box.result(), 7);
}

TEST_F(MessageBoxTest, BodyIsHtmlThroughShowMessageAndLiteralWithoutHtml)
{
    QString body, caption, title;
    ModalAnswers answers;
    auto grab = [&](QWidget *w) {
        auto *box = qobject_cast<TfMessageBox *>(w);
        body = box->lOpis->text();
        caption = box->lCaption->text();
        title = box->windowTitle();
        box->btnOK->click();
    };
    answers.then(grab);
    EXPECT_EQ(MyShowMessage(nullptr, QStringLiteral("a <b>c</b>\r\nd")), 1);
    // The markup is kept, "\r\n" becomes "<br />", and two <BR> are appended to the body.
    EXPECT_EQ(body, QStringLiteral("a <b>c</b><br />d<BR><BR>"));
    EXPECT_EQ(title, QStringLiteral("Uwaga!"));
    // MyShowMessage was given no title and yet shows "Uwaga!".
    EXPECT_EQ(caption, QStringLiteral("Uwaga!")); // an empty heading takes the title

    answers.then(grab);
    MyMessageBox(nullptr, QStringLiteral("1 < 2"), QStringLiteral("Kasa"), 64, QStringLiteral("Nagłówek"), false);
    // With the last flag false, "<" is escaped to "&lt;", so the text shows literally; the same
    // two <BR> are still appended.
    EXPECT_EQ(body, QStringLiteral("1 &lt; 2<BR><BR>"));
    EXPECT_EQ(caption, QStringLiteral("Nagłówek"));
    // The given title "Kasa" is used as it stands.
    EXPECT_EQ(title, QStringLiteral("Kasa"));
}

// A start-up failure (a data folder such as "C:\<Sklep & Co>") is shown as plain text.
TEST_F(MessageBoxTest, StartupFailureIsShownInTheMessageWindow)
{
    QString body, title;
    ModalAnswers answers;
    answers.then([&](QWidget *w) {
        auto *box = qobject_cast<TfMessageBox *>(w);
        ASSERT_NE(box, nullptr);
        // The folder name contains "<" and "&", so it is read back as plain text to check that it
        // survived intact.
        body = box->BodyPlainText();
        title = box->windowTitle();
        box->btnOK->click();
    });
    ShowStartupFailure(QStringLiteral("Brak uprawnień do zapisywania w folderze: \r\n     /d/<Sklep & Co>/"));
    // Exactly one window was shown and answered.
    EXPECT_EQ(answers.answered(), 1);
    EXPECT_EQ(title, QStringLiteral("Uwaga!"));
    EXPECT_TRUE(body.contains(QStringLiteral("/d/<Sklep & Co>/"))) << qPrintable(body);
}

TEST_F(MessageBoxTest, CtrlCCopiesThePlainText)
{
    // Cleared first, so that text left on the clipboard by an earlier test cannot satisfy the
    // check.
    QApplication::clipboard()->clear();
    ModalAnswers answers;
    answers.then([](QWidget *w) {
        // Ctrl+C copies the body; Return then closes the box so the blocking call returns.
        QTest::keyClick(w, Qt::Key_C, Qt::ControlModifier);
        QTest::keyClick(w, Qt::Key_Return);
    });
    MyMessageBox(nullptr, QStringLiteral("Pierwsza a<b\r\nDruga"), QStringLiteral("T"), 0, QString(), false);
    // The copy is the original text, with "<" unescaped and "\r\n" kept, followed by "\r\n\r\n" in
    // place of the two appended line breaks.
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Pierwsza a<b\r\nDruga\r\n\r\n"));
}

TEST_F(MessageBoxTest, LongBodyGrowsTheWindowInsteadOfCuttingIt)
{
    TfMessageBox box;
    // SetText sizes the window straight away, without show(): twelve lines keep the width at 566
    // and raise the height above 146.
    box.SetText(QStringLiteral("linia\n").repeated(12), QStringLiteral("T"), QStringLiteral("H"), false);
    EXPECT_EQ(box.width(), 566);
    EXPECT_GT(box.height(), 146);
}

TEST_F(MessageBoxTest, WebMessageTakesThePageTitleAndClosesItselfOnTheMarker)
{
    QTemporaryDir dir;
    // Writes html into a file in the temporary folder and returns its path.
    auto page = [&](const char *name, const char *html) {
        const QString path = dir.filePath(QLatin1String(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(html);
        return path;
    };
    const QString plain = page("a.html", "<html><head><title>Nowa wersja</title></head><body>Tekst</body></html>");
    const QString closing = page("b.html", "<html><body>Gotowe #CloseWindow#</body></html>");

    // A modal page that closes itself returns at once.
    PokazKomunikat(nullptr, {closing, QString(), QString(), QString(), QStringLiteral("true")});

    // A modeless one stays, sized by the list, with the page's title.
    PokazKomunikat(nullptr, {plain, QStringLiteral("500"), QStringLiteral("300")});
    // Finds the modeless page window among the top-level widgets; the last match is kept.
    TfKomunikat *w = nullptr;
    for (QWidget *t : QApplication::topLevelWidgets())
        if (auto *k = qobject_cast<TfKomunikat *>(t))
            w = k;
    ASSERT_NE(w, nullptr);
    // The QPointer becomes null when the window is deleted, which the check after Cancel waits
    // for.
    QPointer<TfKomunikat> guard = w;
    // The title comes from the page's <title> and is set only after loading, so the test waits for
    // it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->windowTitle() == QLatin1String("Nowa wersja"); }));
    // The second and third entries of the list give the size 500 by 300.
    EXPECT_EQ(w->size(), QSize(500, 300));
    EXPECT_TRUE(w->Podglad->toPlainText().contains(QLatin1String("Tekst")));
    w->btnCancel->click();
    // Cancel leaves 1 in Tag.
    EXPECT_EQ(w->Tag(), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return guard.isNull(); })); // freed when closed

    // The marker closes a modeless one too.
    PokazKomunikat(nullptr, {closing});
    // Gives the event loop time to load the page and act on the closing marker before the test
    // looks for a visible page window.
    QTest::qWait(50);
    for (QWidget *t : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<TfKomunikat *>(t) && t->isVisible());
}
