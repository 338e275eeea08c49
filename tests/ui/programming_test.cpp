// The programming dialog against the Posnet emulator over TCP: the header,
// footer, VAT rates and clock read and written through the facade on the
// core's thread.
#include "dialog_fixture.h"
#include "posnetemulator.h"
#include "ui/programming.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QSignalSpy>

using namespace vkp;
using vkp::test::answer;
using vkp::test::ModalAnswers;

namespace {

// One emulator is started on a free TCP port with known VAT rates and a two-line header, where '|'
// separates the lines. This happens before the core starts and connects to it over Posnet.
struct ProgrammingTest : ::testing::Test {
    vkp::test::DialogCore core;
    TPosnetEmulator emu;
    std::unique_ptr<TfProgramming> window;

    void SetUp() override
    {
        vkp::test::ensureApp();
        emu.SetJournalFile(core.dir.filePath(QStringLiteral("journal.txt")));
        const int port = emu.StartTcp(0);
        ASSERT_GT(port, 0);
        emu.Control(QStringLiteral("rates 23,8,5,0,zw,-,-"));
        emu.Control(QStringLiteral("header Sklep Testowy|ul. Prosta 1"));
        core.start([port](TMemoryConfigStore &s) {
            s.setValue(QStringLiteral("PrinterProtocol"), QStringLiteral("Posnet"));
            s.setValue(QStringLiteral("PrinterInterface"), 1);
            s.setValue(QStringLiteral("PrinterIP"), QStringLiteral("127.0.0.1"));
            s.setValue(QStringLiteral("PrinterIPPort"), port);
            s.setValue(QStringLiteral("PrinterDelay"), 0);
        });
    }
    // The order matters: the dialog goes first, then the home printer is disconnected under its
    // device lock, and only then is the emulator stopped.
    void TearDown() override
    {
        window.reset();
        {
            std::lock_guard<THomeService::TDeviceLock> g(core.home->DeviceLock());
            core.home->DisconnectFromPrinter();
        }
        emu.Stop();
    }
    // Opens the dialog and waits for its first reads.
    void open()
    {
        window = std::make_unique<TfProgramming>(*core.home);
        // The spy exists before show(), which starts the first reads, so their operationFinished
        // is caught.
        QSignalSpy done(window.get(), &TfProgramming::operationFinished);
        window->show();
        ASSERT_TRUE(done.wait(10000));
    }
    void run(TfProgramming::TOperation op)
    {
        QSignalSpy done(window.get(), &TfProgramming::operationFinished);
        // Run returns false when it refuses to start; a started operation ends with
        // operationFinished.
        ASSERT_TRUE(window->Run(op));
        ASSERT_TRUE(done.wait(10000));
    }
    // Splits the memo's text on '\n'; an empty memo gives a single empty string.
    QStringList lines(QPlainTextEdit *m) { return m->toPlainText().split(QLatin1Char('\n')); }
};

} // namespace

TEST_F(ProgrammingTest, OpeningReadsHeaderRatesAndClockThenWritesComeBackFromTheDevice)
{
    using Op = TfProgramming::TOperation;
    ModalAnswers answers;
    open();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Programowanie"));
    EXPECT_EQ(lines(window->mHeader), (QStringList{QStringLiteral("Sklep Testowy"), QStringLiteral("ul. Prosta 1")}));
    const QStringList rates = lines(window->mPTU);
    ASSERT_GE(rates.size(), 5);
    EXPECT_TRUE(rates[0].contains(QStringLiteral("23"))) << qPrintable(rates.join('|'));
    EXPECT_TRUE(rates[1].contains(QStringLiteral("8"))) << qPrintable(rates.join('|'));
    EXPECT_NE(window->lTime->text(), QStringLiteral("---"));
    EXPECT_EQ(answers.answered(), 0); // every read succeeded

    // Header: written, then the footer is read again, then the information.
    QString info;
    answers.then(answer(&info));
    // Surrounding spaces are trimmed, so the read-back gives "Nowy Sklep" and "ul. Krzywa 2".
    window->mHeader->setPlainText(QStringLiteral("  Nowy Sklep\nul. Krzywa 2  "));
    emu.ClearCommands();
    run(Op::HeaderSet);
    EXPECT_EQ(info, QStringLiteral("Nagłówek został zaprogramowany."));
    EXPECT_EQ(emu.Commands(QStringLiteral("hdrset")).size(), 1);
    // Setting the header sends one hdrset and then reads the footer once with ftrinfoget.
    EXPECT_EQ(emu.Commands(QStringLiteral("ftrinfoget")).size(), 1);
    // The memo is cleared first, so the read-back text can only come from the device.
    window->mHeader->clear();
    run(Op::HeaderGet);
    EXPECT_EQ(lines(window->mHeader), (QStringList{QStringLiteral("Nowy Sklep"), QStringLiteral("ul. Krzywa 2")}));

    // VAT rates: written, and the memo shows them as the device reports them.
    answers.then(answer(&info));
    window->mPTU->setPlainText(QStringLiteral("22\n7\n5\n0\n100\n101\n101"));
    run(Op::VATSet);
    EXPECT_EQ(info, QStringLiteral("Stawki PTU zostały zaprogramowane."));
    const QStringList written = lines(window->mPTU);
    ASSERT_GE(written.size(), 2);
    EXPECT_TRUE(written[0].contains(QStringLiteral("22"))) << qPrintable(written.join('|'));
    EXPECT_TRUE(written[1].contains(QStringLiteral("7"))) << qPrintable(written.join('|'));

    // The clock: set from the computer's clock and read back.
    answers.then(answer(&info));
    // Clock is replaced so that the time sent with rtcset is a fixed value rather than the
    // computer's time.
    window->Clock = [] { return QDateTime(QDate(2030, 1, 2), QTime(3, 4, 5)); };
    run(Op::SetDate);
    EXPECT_EQ(info, QStringLiteral("Data i czas zostały zaktualizowane."));
    EXPECT_EQ(emu.Commands(QStringLiteral("rtcset")).size(), 1) << qPrintable(emu.Commands().join('|'));
    EXPECT_NE(window->lTime->text(), QStringLiteral("---"));
}

TEST_F(ProgrammingTest, EmptyTextsAreRefusedAndDeviceRefusalsShownWithTheMemosKept)
{
    using Op = TfProgramming::TOperation;
    ModalAnswers answers;
    // The header read fails as the dialog opens: a plain box, the memo stays
    // empty, and the footer and rates are still read.
    emu.Control(QStringLiteral("error hdrget 2 0"));
    QString problem;
    answers.then(answer(&problem));
    open();
    // The injected error is cleared once opening ends, so the later writes reach the device
    // normally.
    emu.Control(QStringLiteral("clear"));
    EXPECT_TRUE(problem.startsWith(QStringLiteral("Wystąpił problem.\n"))) << qPrintable(problem);
    EXPECT_TRUE(window->mHeader->toPlainText().isEmpty());
    EXPECT_FALSE(window->mPTU->toPlainText().isEmpty());

    struct Case {
        Op op;
        QPlainTextEdit *memo;
        const char *message;
        const char *mnemonic;
    } cases[] = {
        {Op::HeaderSet, window->mHeader, "Treść nagłówka nie może być pusta!", "hdrset"},
        {Op::FooterSet, window->mFooter, "Treść stopki nie może być pusta!", "ftrinfoset"},
        {Op::VATSet, window->mPTU, "Należy wpisać stawki PTU w kolejnych wierszach pola!", "vatset"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        emu.ClearCommands();
        // Whitespace-only text counts as empty: Run returns false, shows the message and sends no
        // command for that memo.
        c.memo->setPlainText(QStringLiteral("  \n \t "));
        QString text;
        answers.then(answer(&text));
        EXPECT_FALSE(window->Run(c.op));
        EXPECT_EQ(text, QString::fromUtf8(c.message));
        EXPECT_TRUE(emu.Commands(QString::fromUtf8(c.mnemonic)).isEmpty());
    }

    // A header the device refuses: the error window, the typed text kept.
    emu.Control(QStringLiteral("error hdrset 3"));
    window->mHeader->setPlainText(QStringLiteral("Odrzucony"));
    answers.then(answer(&problem));
    // The refusal still ends the operation: the error box appears and the memo keeps "Odrzucony".
    run(Op::HeaderSet);
    EXPECT_TRUE(problem.startsWith(QStringLiteral("Wystąpił problem."))) << qPrintable(problem);
    EXPECT_EQ(window->mHeader->toPlainText(), QStringLiteral("Odrzucony"));
}
