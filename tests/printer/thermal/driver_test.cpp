// The Thermal/Innova and Novitus drivers against the emulated printer on a
// pseudo-terminal, per dialect, and through the printer facade.
#include "printer/kelprinter.h"
#include "printer/novitus/kelprinternovitus.h"
#include "printer/thermal/kelprinterthermal.h"
#include "printer/transport/serialport.h"
#include "thermalemulator.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

// These overloads make gtest print QString and QByteArray values as quoted text in failure
// messages. Byte arrays pass through thermal::Readable first, so a mismatched frame shows in the
// same form as the driver log.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QByteArray &s, std::ostream *os) { *os << '"' << vkp::thermal::Readable(s).toStdString() << '"'; }

using namespace vkp;
using Dialect = TThermalEmulator::Dialect;

namespace {

// Converts a date-time to the fractional day count the drivers take: whole days since 1899-12-30
// plus the time of day. For example, 10:00 adds 36000000 / 86400000 ≈ 0.4167.
double days(const QDateTime &t)
{
    return static_cast<double>(QDate(1899, 12, 30).daysTo(t.date())) + t.time().msecsSinceStartOfDay() / 86400000.0;
}

// Every test in this fixture runs once per dialect. Each run uses its own emulator on a
// pseudo-terminal, its own driver and a journal file in a temporary directory that is removed
// afterwards.
struct ThermalLink : ::testing::TestWithParam<Dialect> {
    QTemporaryDir dir;
    TThermalEmulator emu;
    std::unique_ptr<TKelThermalFamily> drv;
    QStringList log;
    QString path;

    void SetUp() override
    {
        // The emulator is set up first. StartPty then yields the terminal path that connected()
        // and the tests pass to Connect.
        emu.SetDialect(GetParam());
        emu.SetJournalFile(dir.filePath(QStringLiteral("journal.txt")));
        path = emu.StartPty();
        // Novitus has its own driver class. Thermal and Innova share TKelPrinterThermal and differ
        // only in the string given to setTrybZgodnosci.
        if (GetParam() == Dialect::Novitus) {
            drv = std::make_unique<TKelPrinterNovitus>();
        } else {
            auto t = std::make_unique<TKelPrinterThermal>();
            t->setTrybZgodnosci(GetParam() == Dialect::Innova ? QStringLiteral("innova") : QStringLiteral("thermal"));
            drv = std::move(t);
        }
        // The 10 ms delay keeps every wait short. The same value appears later in the "Waiting:
        // ... Delay=10" log line that one test requires.
        drv->setDelay(10);
        drv->LogEvent = [this](const void *, const QString &s) { log << s; };
    }
    // The driver's port is closed while the emulator and its pseudo-terminal still exist.
    void TearDown() override { drv->Disconnect(); }

    bool novitus() const { return GetParam() == Dialect::Novitus; }
    // Connects, then empties the emulator's received list and the log so each test sees only the
    // traffic of its own commands. The ASSERT returns only from this helper, not from the calling
    // test.
    void connected()
    {
        ASSERT_TRUE(drv->Connect(path, true)) << qPrintable(drv->LastErrorStr());
        emu.ClearReceived();
        log.clear();
    }
    // The last body received for a command.
    QByteArray last(const QByteArray &key) const
    {
        // Received(key) holds every body seen for that command in arrival order. An empty list
        // gives an empty array, so a comparison fails plainly instead of reading a missing
        // element.
        const QList<QByteArray> l = emu.Received(key);
        return l.isEmpty() ? QByteArray() : l.last();
    }
    QString journal() const
    {
        // Reads the journal the emulator writes. A file that cannot be opened yields an empty
        // string, and every contains() check on it then fails.
        QFile f(emu.JournalFile());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // Returns the message of the driver's Exception, or an empty string when the call returns
    // normally. Tests can therefore compare error text directly. Exceptions of other types
    // propagate.
    QString raised(const std::function<void()> &call)
    {
        try {
            call();
        } catch (const Exception &e) {
            return e.message();
        }
        return QString();
    }
    void line(const QString &name, double qty, double price, const QString &vat, int kind = 0, int proc = 0,
              double amount = 0, const QString &dname = QString())
    {
        // The line value is passed as qty * price and the price index as -1. For example, 0.5 × 20
        // gives the 10.00 seen in the third line of the receipt test.
        drv->TransactionLine(name, qty, price, qty * price, vat, -1, QString(), QString(), kind, dname, proc,
                             Currency::fromDouble(amount));
    }
    void end(double total, double cash, double card = 0, double other = 0, bool finish = true,
             const QString &code = QString(), const QString &otherName = QString())
    {
        // Only the total, the three payment amounts, the finish flag, the code and the other
        // payment's name vary. The remaining TransactionEnd arguments are always empty or zero.
        drv->TransactionEnd(total, cash, card, other, otherName, finish, code, QString(), 0, {});
    }
};

// The generator gives each instance a readable suffix such as
// Dialects/ThermalLink.Payments/Novitus instead of a numeric index.
INSTANTIATE_TEST_SUITE_P(Dialects, ThermalLink, ::testing::Values(Dialect::Thermal, Dialect::Innova, Dialect::Novitus),
                         [](const auto &info) {
                             return info.param == Dialect::Thermal ? "Thermal"
                                    : info.param == Dialect::Innova ? "Innova"
                                                                    : "Novitus";
                         });

} // namespace

TEST_P(ThermalLink, ConnectSequenceAndLog)
{
    ASSERT_TRUE(drv->Connect(path, true)) << qPrintable(drv->LastErrorStr());
    // The start-up exchange is compared as a whole list for all three dialects. Any extra, missing
    // or reordered frame fails the test.
    const QList<QByteArray> expected = {"ENQ", "ENQ", "1#e", "ENQ", "DLE", "23#s", "ENQ", "#v", "ENQ"};
    EXPECT_EQ(emu.Received(), expected);
    const QString name = novitus() ? QStringLiteral("NOVITUS EMU") : GetParam() == Dialect::Innova ? QStringLiteral("INNOVA EMU") : QStringLiteral("THERMAL EMU");
    EXPECT_EQ(drv->Version(), name + QStringLiteral(" v2.04"));
    EXPECT_EQ(drv->ProtocolName(), novitus() ? QStringLiteral("Novitus") : GetParam() == Dialect::Innova ? QStringLiteral("Innova") : QStringLiteral("Thermal"));
    EXPECT_EQ(drv->Stan23().PTU_A, 23);
    EXPECT_EQ(drv->Stan23().PTU_E, 100);
    EXPECT_EQ(drv->Stan23().SERIAL, QStringLiteral("ABC12345678"));
    EXPECT_EQ(drv->LastErrorCode(), 0);
    EXPECT_TRUE(drv->Connected());

    // A pseudo-terminal has no RS-485: the Thermal start-up goes on without it.
    EXPECT_EQ(log.filter(QStringLiteral("DevConf-RS485:")).size(), novitus() ? 0 : 1) << qPrintable(log.join('\n'));
    EXPECT_TRUE(log.contains(QStringLiteral("Connect:") + path));
    EXPECT_TRUE(log.contains(QStringLiteral("<- ENQ  [1]")));
    // Outgoing frames are logged with "<-". The check characters expected after "1#e" come from
    // thermal::CheckText, so this entry matches only if the driver appended the same check.
    EXPECT_TRUE(log.contains(QStringLiteral("<- ESC P1#e") + QString::fromLatin1(thermal::CheckText("1#e")) + QStringLiteral(" ESC \\ [0]")));
    EXPECT_TRUE(log.contains(QStringLiteral("<- ESC P#v ESC \\ [999]")));
    // Replies are logged with "->". Only the first word of the dialect's device name is taken, so
    // the expected reply differs per parameter.
    EXPECT_TRUE(log.contains(QStringLiteral("-> ESC P1#V") + name.left(name.indexOf(' ')) + QStringLiteral("$20 EMU/2.04 ESC \\")))
        << qPrintable(log.join('\n'));

    // An open transaction is cancelled at the start-up; a paper fault is left to read.
    drv->TransactionStart(QString());
    // The receipt opened just before is still open when Connect runs again, and the emulator is
    // told to report a fault. Connect still succeeds. The single "$e" frame shows the open receipt
    // being closed, and the fault surfaces as error 301 and status 5.
    emu.Control(QStringLiteral("dle 2"));
    emu.ClearReceived();
    ASSERT_TRUE(drv->Connect(path, true));
    EXPECT_EQ(emu.Received("$e"), QList<QByteArray>{"0;0;0$e"});
    EXPECT_EQ(drv->LastErrorCode(), 301);
    int status = -1;
    EXPECT_TRUE(drv->GetStatus(status));
    EXPECT_EQ(status, 5);
}

TEST_P(ThermalLink, ConnectFailures)
{
    // The device answers only at 19200 baud: found after the fallback.
    emu.Control(QStringLiteral("baud 19200"));
    // Connect has to succeed through its baud-rate fallback, because the emulator answers only at
    // 19200.
    ASSERT_TRUE(drv->Connect(path, true)) << qPrintable(drv->LastErrorStr());
    emu.Control(QStringLiteral("baud 0"));

    // No version answer.
    emu.Control(QStringLiteral("silence #v"));
    // Without a version answer, Connect fails and leaves the serial port inactive rather than
    // half-open.
    EXPECT_FALSE(drv->Connect(path, true));
    EXPECT_FALSE(drv->Serial()->isActive());

    // No port.
    EXPECT_FALSE(drv->Connect(dir.filePath(QStringLiteral("no-such-tty")), true));
    EXPECT_EQ(drv->LastErrorCode(), 1);
    EXPECT_FALSE(drv->LastErrorStr().isEmpty());
}

TEST_P(ThermalLink, ReceiptWithTwoRatesAndDiscounts)
{
    connected();
    drv->TransactionStart(QString());
    // The rate may be given as a letter, a value or a "ptu" name. "A" and "ptua" both go out as A,
    // and "8" is matched by value and goes out as B.
    line(QStringLiteral("Chleb żytni"), 2, 2.50, QStringLiteral("A"));
    line(QStringLiteral("Mleko"), 1, 3.20, QStringLiteral("8"), 1, 10, 0, QStringLiteral("Promocja"));
    line(QStringLiteral("Ser"), 0.5, 20, QStringLiteral("ptua"), 1, 0, 1.00);
    // The total is the sum after discounts: 5.00 for the bread, 3.20 less 10 % = 2.88, and 10.00
    // less 1.00 = 9.00. That gives the 16.88 that follows the 20.00 paid in the end frame.
    end(5.00 + 2.88 + 9.00, 20);

    EXPECT_EQ(emu.Received("$h"), QList<QByteArray>{"0$h"});
    const QList<QByteArray> lines = emu.Received("$l");
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], QByteArray("1$lChleb \xa7ytni\r2\rA/2.50/5.00/"));
    // Discounted lines carry extra header fields and put the discount after the value. That is
    // either the percentage 10.00 followed by its name, or the amount 1.00 followed by an empty
    // name.
    EXPECT_EQ(lines[1], QByteArray("2;2;16$lMleko\r1\rB/3.20/3.20/10.00/Promocja"));
    EXPECT_EQ(lines[2], QByteArray("3;1$lSer\r0.5\rA/20.00/10.00/1.00/"));
    // Only Innova's end frame differs, by "000" after the command letters.
    const QByteArray expectedEnd = novitus()                          ? QByteArray("1;0;0;0;0$e\r20.00/16.88/")
                                   : GetParam() == Dialect::Innova ? QByteArray("1;0;0;0;0$e000\r20.00/16.88/")
                                                                   : QByteArray("1;0;0;0;0$e\r20.00/16.88/");
    EXPECT_EQ(last("$e"), expectedEnd);
    const QString j = journal();
    EXPECT_TRUE(j.contains(QStringLiteral("PARAGON FISKALNY"))) << qPrintable(j);
    EXPECT_TRUE(j.contains(QStringLiteral("Chleb żytni")));
    EXPECT_TRUE(j.contains(QStringLiteral("Rabat Promocja")));
    EXPECT_TRUE(j.contains(QStringLiteral("Reszta")));
    EXPECT_FALSE(drv->InTransaction());
    // On a fresh emulator, the first receipt gets document number 1.
    EXPECT_EQ(drv->LastDocNumber(true), 1);
}

TEST_P(ThermalLink, Payments)
{
    connected();
    // The payment mix chooses the end command: cash alone goes as "$e", a card beside cash as
    // "$x", and a third form as "$y". In the topped-up case, the cash of 1 is raised to 10.90 − 5
    // = 5.90 so the amounts cover the total.
    const struct {
        const char *what;
        double total, cash, card, other;
        QByteArray key;
        QByteArray body; // empty: only the command is checked
        const char *journal;
    } cases[] = {
        {"cash with change", 10.90, 20, 0, 0, "$e", {}, "Reszta"},
        {"no payment given: the total in cash", 10.90, 0, 0, 0, "$e", {}, "Gotówka"},
        {"card", 10.90, 0, 10.90, 0, "$x",
         "0;0;0;0;0;1;0;0;0;0;0$x\r\r\r\r\r\rKarta\rCzek\rBon\r10.90/0.0/0.00/10.90/0.00/0.00/0.0/0.0/0.00/", "Karta"},
        {"cash topped up to the total beside a card", 10.90, 1, 5, 0, "$x",
         "0;0;0;0;1;1;0;0;0;0;0$x\r\r\r\r\r\rKarta\rCzek\rBon\r10.90/0.0/5.90/5.00/0.00/0.00/0.0/0.0/0.00/", "Karta"},
        {"several forms", 10.90, 5, 3, 2.90, "$y",
         "0;0;0;0;0;0;0;0;2;0;1;1;4$y\r\r\rVISA\rPRZELEW\r10.90/5.00/0.0/5.00/3.00/2.90/0.00/", "PRZELEW"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        emu.ClearReceived();
        drv->TransactionStart(QString());
        line(QStringLiteral("Towar"), 1, 10.90, QStringLiteral("a"));
        // Catching the exception keeps the loop going, so a failing case is reported under its
        // SCOPED_TRACE and the later cases still run.
        const QString error = raised([&] { end(c.total, c.cash, c.card, c.other, true, QStringLiteral("7")); });
        EXPECT_TRUE(error.isEmpty()) << qPrintable(error);
        ASSERT_EQ(emu.Received(c.key).size(), 1);
        if (!c.body.isEmpty()) {
            EXPECT_EQ(last(c.key), c.body);
        }
        // Documents() holds what the emulator printed. The last document must name the payment
        // form used.
        EXPECT_TRUE(emu.Documents().last().contains(QString::fromUtf8(c.journal))) << qPrintable(emu.Documents().last());
    }

    // A card short of the total: the device refuses the end with its code.
    drv->TransactionStart(QString());
    line(QStringLiteral("Towar"), 1, 10.90, QStringLiteral("a"));
    // A card payment of 5 against 10.90 with no cash is refused by the device with code 26. The
    // receipt stays open, so it can still be cancelled.
    const QString short_ = raised([&] { end(10.90, 0, 5); });
    EXPECT_TRUE(short_.startsWith(QStringLiteral("Błąd kwoty WPŁATA"))) << qPrintable(short_);
    EXPECT_TRUE(short_.endsWith(QStringLiteral(" Kod:26")));
    EXPECT_TRUE(drv->InTransaction());
    EXPECT_TRUE(drv->TransactionCancel());
    EXPECT_FALSE(drv->InTransaction());
    // Nothing open: the cancel sends nothing more than ENQ.
    emu.ClearReceived();
    // With no receipt open, TransactionCancel still returns true and sends only an ENQ, with no
    // cancel frame.
    EXPECT_TRUE(drv->TransactionCancel());
    EXPECT_EQ(emu.Received(), QList<QByteArray>{"ENQ"});
}

TEST_P(ThermalLink, LinesAfterTheReceipt)
{
    connected();
    drv->TransactionStart(QString());
    line(QStringLiteral("Towar"), 1, 4, QStringLiteral("A"));
    end(4, 4, 0, 0, false);
    // Novitus takes the multi-payment body for a receipt that stays open, with no forms.
    if (novitus())
        EXPECT_EQ(last("$y"), QByteArray("0;3;0;0;0;0;0;0;0;0;1;$y\r\r\r\r4.00/4.00/0.0/4.00//0.00/"));
    else
        EXPECT_EQ(last("$e"), QByteArray(GetParam() == Dialect::Innova ? "1;0;0;3;0$e000\r4.00/4.00/" : "1;0;0;3;0$e\r4.00/4.00/"));
    // The tab becomes a space and the text is cut to 25 characters, ending at "zap".
    EXPECT_TRUE(drv->LineAfterTransaction(1, QStringLiteral("Dziękujemy\tza zakupy, zapraszamy ponownie")));
    EXPECT_EQ(last("$z"), QByteArray("20;1$zDzi\xeakujemy za zakupy, zap\r"));
    // The closing call sends its own "$z" frame with a different header, and it is checked as the
    // last "$z" received.
    EXPECT_TRUE(drv->EndLinesAfterTransaction());
    EXPECT_EQ(last("$z"), QByteArray("28;0$z"));
    EXPECT_TRUE(emu.Documents().last().contains(QStringLiteral("Dziękujemy za zakupy, zap")));
}

TEST_P(ThermalLink, RatesAndRefusals)
{
    connected();
    drv->TransactionStart(QString());
    // "zw" takes the exempt rate's letter; a rate the device lacks is refused before sending.
    line(QStringLiteral("Zwolniony"), 1, 1, QStringLiteral("zw"));
    // "zw" goes out as letter E.
    EXPECT_TRUE(last("$l").contains("\rE/"));
    emu.ClearReceived();
    EXPECT_EQ(raised([&] { line(QStringLiteral("X"), 1, 1, QStringLiteral("7")); }),
              QStringLiteral("Drukarka nie obsługuje tej stawki VAT: 7"));
    // The unsupported rate is refused before anything is written, so no "$l" frame reaches the
    // emulator.
    EXPECT_TRUE(emu.Received("$l").isEmpty());

    // A device error code comes back as its message and code.
    emu.Control(QStringLiteral("error $l 18"));
    // The error code the emulator injects comes back as the driver's exception, with exactly the
    // text DecodeErrorCode gives for 18.
    const QString e = raised([&] { line(QStringLiteral("Y"), 1, 1, QStringLiteral("A")); });
    EXPECT_EQ(e, thermal::DecodeErrorCode(18));
    EXPECT_TRUE(e.endsWith(QStringLiteral(" Kod:18")));
    // A second start: "#E" + code + "#" + message.
    EXPECT_EQ(raised([&] { drv->TransactionStart(QString()); }),
              QStringLiteral("#E95#") + thermal::DecodeErrorCode(95));
    // A frame damaged on the line.
    emu.Control(QStringLiteral("badcheck $l"));
    // A frame whose check does not verify is answered with code 2, and the driver reports that
    // code's message.
    EXPECT_EQ(raised([&] { line(QStringLiteral("Z"), 1, 1, QStringLiteral("A")); }), thermal::DecodeErrorCode(2));
    drv->TransactionCancel();

    bool blocked = true;
    EXPECT_TRUE(drv->CheckTransactionItem(QStringLiteral("Chleb"), QStringLiteral("23"), blocked));
    // The call returns true both times. The answer arrives only through the flag, which is cleared
    // for a free name and set once the emulator blocks it.
    EXPECT_FALSE(blocked);
    emu.Control(QStringLiteral("block Chleb"));
    EXPECT_TRUE(drv->CheckTransactionItem(QStringLiteral("Chleb"), QStringLiteral("23"), blocked));
    EXPECT_TRUE(blocked);
    // The query frame carries the name and the rate letter, and "23" maps to A.
    EXPECT_EQ(last("$g"), QByteArray("$gChleb\rA/"));
    // The item check knows rates by value only: "b" reads as 0 %, the fourth rate.
    EXPECT_TRUE(drv->CheckTransactionItem(QStringLiteral("Chleb"), QStringLiteral("b"), blocked));
    EXPECT_EQ(last("$g"), QByteArray("$gChleb\rD/"));
    EXPECT_EQ(raised([&] { drv->CheckTransactionItem(QStringLiteral("Chleb"), QStringLiteral("7"), blocked); }),
              QStringLiteral("Drukarka nie obsługuje tej stawki VAT: 7"));
}

TEST_P(ThermalLink, BarCodes)
{
    connected();
    // The code is framed as "##" + code + "#". "12" comes out as "012", and a code already wrapped
    // in "#" goes out unchanged. The 15-character code with letters is left out, leaving the bare
    // "0$h". The 34 digits are cut to their first 30.
    const struct {
        const char *code;
        QByteArray body;
    } cases[] = {
        {"12", "0;3$h##012#\rA\rB\r"},
        {"#raw#", "0;3$h#raw#\rA\rB\r"},
        {"ABC123456789012", "0$h"},      // 15 characters with letters: dropped
        {"ABC1234567", "0;3$h##ABC1234567#\rA\rB\r"},
        {"1234567890123456789012345678901234", "0;3$h##123456789012345678901234567890#\rA\rB\r"},
    };
    for (const auto &c : cases) {
        // Each case opens and cancels its own receipt, so the next start is accepted.
        drv->TransactionStart(QString::fromLatin1(c.code));
        EXPECT_EQ(last("$h"), c.body) << c.code;
        drv->TransactionCancel();
    }
}

TEST_P(ThermalLink, OtherCommands)
{
    connected();
    EXPECT_TRUE(drv->ReportDay(days(QDateTime(QDate(2024, 3, 5), QTime(10, 0)))));
    // The report date goes out as two-digit year;month;day, and the 10:00 time of day is not sent.
    EXPECT_EQ(last("#r"), QByteArray("1;24;3;5#r"));
    EXPECT_TRUE(drv->ReportMonthly(days(QDateTime(QDate(2024, 2, 1), QTime()))));
    // The monthly report and the by-date report share "#o". Both send a from-date and a to-date as
    // year;month;day, followed by a final field: 6 for the monthly call and 1 for the by-date
    // call.
    EXPECT_EQ(last("#o"), QByteArray("24;2;1;24;2;1;6#o"));
    EXPECT_TRUE(drv->ReportByDate(1, days(QDateTime(QDate(2024, 1, 1), QTime())), days(QDateTime(QDate(2024, 1, 31), QTime()))));
    EXPECT_EQ(last("#o"), QByteArray("24;1;1;24;1;31;1#o"));

    EXPECT_TRUE(drv->CashIn(Currency::fromDouble(100)));
    EXPECT_EQ(last("#i"), QByteArray("0#i100.00/"));
    EXPECT_TRUE(drv->CashOut(Currency::fromDouble(30.5)));
    // 100 in and 30.50 out leave 69.50 in the emulator's drawer. A 1000 payout exceeds that and is
    // refused with code 32. CashBack then lowers the drawer by 9.50, to 60.00.
    EXPECT_EQ(emu.Control(QStringLiteral("cash")), QStringLiteral("69.50"));
    EXPECT_EQ(raised([&] { drv->CashOut(Currency::fromDouble(1000)); }), thermal::DecodeErrorCode(32));
    EXPECT_TRUE(drv->CashBack(Currency::fromDouble(9.5)));
    EXPECT_EQ(last("#z"), QByteArray("0#z9.50/"));
    EXPECT_EQ(emu.Control(QStringLiteral("cash")), QStringLiteral("60.00"));

    emu.ClearReceived();
    EXPECT_TRUE(drv->OpenDrawer());
    EXPECT_TRUE(drv->Feed(3));
    EXPECT_TRUE(drv->Beep());
    EXPECT_TRUE(drv->PaperFeed());
    // Each command frame is followed by an ENQ, except the beep, which is a bare BEL. PaperFeed
    // uses the same "#l" command as Feed, with 5 lines.
    EXPECT_EQ(emu.Received(), (QList<QByteArray>{"1$d", "ENQ", "3#l", "ENQ", "BEL", "5#l", "ENQ"}));
    EXPECT_TRUE(log.contains(QStringLiteral("<- ESC P1$d ESC \\ [0]"))); // no check byte

    const QDateTime set(QDate(2031, 7, 4), QTime(13, 45, 10));
    EXPECT_TRUE(drv->SetDateTime(days(set)));
    // The time goes out with a two-digit year and seconds.
    EXPECT_EQ(last("$c"), QByteArray("31;7;4;13;45;10$c"));
    const double got = drv->GetDateTime();
    // 2.0 / 1440 is two minutes expressed in days, so the read-back may differ from 13:45 by up to
    // two minutes either way.
    EXPECT_NEAR(got, days(QDateTime(QDate(2031, 7, 4), QTime(13, 45))), 2.0 / 1440);

    // A comma decimal is accepted and written with two places. Only three of the four entries go
    // out, as the "3;" count at the start of the frame shows.
    EXPECT_TRUE(drv->SetVAT({QStringLiteral("23"), QStringLiteral("8,5"), QStringLiteral("-1"), QStringLiteral("x")}));
    EXPECT_TRUE(last("$p").endsWith("$p23.00/8.50/0.00/"));
    EXPECT_TRUE(last("$p").startsWith("3;"));
    QStringList rates{QStringLiteral("keep")};
    EXPECT_TRUE(drv->GetVAT(rates));
    // GetVAT appends seven values after the entry already in the list.
    EXPECT_EQ(rates, (QStringList{"keep", "23.00", "8.00", "0.00", "101.00", "101.00", "101.00", "101.00"}));
    // An empty list is refused with false.
    EXPECT_FALSE(drv->SetVAT({}));

    const QString idn = drv->LastDocIDN();
    // The second "/"-separated field of the identifier is today's date, and after the documents
    // above the number is positive.
    EXPECT_EQ(idn.section(QLatin1Char('/'), 1, 1), QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
    EXPECT_GT(drv->LastDocNumber(false), 0);
}

TEST_P(ThermalLink, CapabilitiesAndHeader)
{
    connected();
    for (const char *w : {"receipt", "commit", "linesafter", "multiplepayments", "getlastdocid"})
        EXPECT_TRUE(drv->CheckOptions(QLatin1String(w))) << w;
    for (const char *w : {"invoice", "cashdevice", "copyparagon"})
        EXPECT_FALSE(drv->CheckOptions(QLatin1String(w))) << w;
    // Novitus lacks cashback and programming, while the other two dialects report both.
    EXPECT_EQ(drv->CheckOptions(QStringLiteral("cashback")), !novitus());
    EXPECT_EQ(drv->CheckOptions(QStringLiteral("programming")), !novitus());

    QString header;
    if (novitus()) {
        // On Novitus, header and protocol calls throw kUnsupportedText, so the rest of the test
        // applies only to Thermal and Innova.
        EXPECT_EQ(raised([&] { drv->GetHeader(header); }), kUnsupportedText);
        EXPECT_EQ(raised([&] { drv->ChangeProtocolTo(QStringLiteral("posnet")); }), kUnsupportedText);
        return;
    }
    EXPECT_TRUE(drv->GetHeader(header));
    EXPECT_TRUE(header.startsWith(QStringLiteral("SKLEP TESTOWY\r\nul. Próżna 1\r\n")));
    EXPECT_TRUE(drv->SetHeader(QStringLiteral("  NOWY SKLEP|ul. Krótka\t2\r  ")));
    // Surrounding spaces and the CR are trimmed, "|" becomes a line feed and the tab a space. A
    // closing byte ends the text.
    EXPECT_EQ(last("$f"), QByteArray("0$fNOWY SKLEP\nul. Kr\xf3tka 2\xff"));
    EXPECT_TRUE(drv->SetHeader(QStringLiteral("A\u02d9B")));
    // A character with no place in the device code page goes out as "?".
    EXPECT_EQ(last("$f"), QByteArray("0$fA?B\xff"));
    EXPECT_TRUE(drv->SetHeader(QStringLiteral("NOWY SKLEP|ul. Krótka 2")));
    EXPECT_TRUE(drv->GetHeader(header));
    // GetHeader joins the header lines with CR LF.
    EXPECT_EQ(header, QStringLiteral("NOWY SKLEP\r\nul. Krótka 2"));
    // "Posnet" is the only target accepted; any other name throws a message listing it.
    EXPECT_EQ(raised([&] { drv->ChangeProtocolTo(QStringLiteral("elzab")); }),
              QStringLiteral("Nieobsługiwany protokół komunikacyjny. Dostępne protokoły: Posnet"));
    EXPECT_TRUE(drv->ChangeProtocolTo(QStringLiteral("Posnet")));
}

TEST_P(ThermalLink, BadAnswersEndWithinTheirWaits)
{
    connected();
    // Garbage before, a cut-off and a never-ending answer: the query reads nothing, quietly.
    for (const char *fault : {"garbage 23#s 7", "partial 23#s", "endless 23#s"}) {
        emu.Control(QLatin1String(fault));
        QStringList rates;
        EXPECT_TRUE(drv->GetVAT(rates)) << fault;
        EXPECT_EQ(rates.size(), 7) << fault;
    }
    EXPECT_TRUE(log.filter(QStringLiteral("Waiting: Step=190, Delay=10")).size() >= 1) << qPrintable(log.join(QLatin1Char(10)));
    // A split or late answer is read whole.
    emu.Control(QStringLiteral("split #v 15"));
    emu.Control(QStringLiteral("delay #c 30"));
    // A reply delivered in pieces, or only after a delay, must still be read as one whole answer.
    EXPECT_GT(drv->GetDateTime(), 0);

    // A silent device: the command fails with the unreadable-answer code, in bounded time.
    emu.Control(QStringLiteral("silence * 0"));
    QElapsedTimer t;
    t.start();
    const QString e = raised([&] { drv->CashIn(Currency::fromDouble(1)); });
    EXPECT_EQ(e, thermal::DecodeErrorCode(254));
    EXPECT_LT(t.elapsed(), 20000);
    EXPECT_FALSE(drv->Connected());
}

TEST_P(ThermalLink, NamesInTheDeviceCodePage)
{
    connected();
    drv->TransactionStart(QString());
    // Control characters never break the frame; line breaks go; letters in Mazovia.
    line(QStringLiteral("Ą\x1b\\ż\r\n\x05"), 1, 1, QStringLiteral("A"));
    // ESC and the 0x05 byte each become a space, the backslash is kept, and the CR LF pair is
    // removed.
    EXPECT_EQ(emu.Received("$l").last(), QByteArray("1$l\x8f \\\xa7 \r1\rA/1.00/1.00/"));
    // UTF-8 bytes written as Windows-1250 characters: Novitus reads them as UTF-8.
    line(QStringLiteral("\u0139\u201a"), 1, 1, QStringLiteral("A"));
    EXPECT_EQ(emu.Received("$l").last(), novitus() ? QByteArray("2$l\x92\r1\rA/1.00/1.00/")
                                                   : QByteArray("2$l\xc5\x82\r1\rA/1.00/1.00/"));
    line(QStringLiteral("ł Ж"), 1, 1, QStringLiteral("A"));
    // "Ж" has no place in the code page and goes out as "?".
    EXPECT_EQ(emu.Received("$l").last(), QByteArray("3$l\x92 ?\r1\rA/1.00/1.00/"));
    // Names longer than the field are cut to 40 bytes.
    line(QString(60, QLatin1Char('x')), 1, 1, QStringLiteral("A"));
    EXPECT_EQ(emu.Received("$l").last(), QByteArray("4$l") + QByteArray(40, 'x') + "\r1\rA/1.00/1.00/");
    drv->TransactionCancel();
}

// --- through the facade --------------------------------------------------------------------------

TEST(ThermalFacade, ProtocolsConnectAndLanIsRefused)
{
    QTemporaryDir dir;
    const struct {
        const char *protocol;
        Dialect dialect;
        const char *name;
    } cases[] = {{"Thermal", Dialect::Thermal, "Thermal"}, {"INNOVA", Dialect::Innova, "Innova"}, {"novitus", Dialect::Novitus, "Novitus"}};
    // Each protocol gets its own emulator and facade. The protocol name matches regardless of
    // case, and Protocol() reports it in canonical form.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.protocol);
        TThermalEmulator emu;
        emu.SetDialect(c.dialect);
        const QString path = emu.StartPty();
        QStringList results;
        TKelPrinter printer;
        printer.setBuffersReceipts(false);
        printer.setDelay(10);
        // The facade takes its log callback through Log, not LogEvent.
        printer.Log = [&results](const void *, const QString &s) { results << s; };
        // A network connection is refused for all three protocols, while the serial connection
        // that follows succeeds.
        EXPECT_FALSE(printer.Connect(1, QLatin1String(c.protocol), QString(), QStringLiteral("127.0.0.1"), 6666));
        EXPECT_EQ(printer.LastErrorStr(), QStringLiteral("Wybrany protokół jest nieobsługiwany."));
        ASSERT_TRUE(printer.Connect(0, QLatin1String(c.protocol), path, QString(), 0)) << qPrintable(printer.LastErrorStr());
        EXPECT_EQ(printer.Protocol(), QLatin1String(c.name));
        EXPECT_TRUE(printer.TransactionStart(QString()));
        EXPECT_TRUE(printer.TransactionLine(QStringLiteral("Chleb"), 1, 4.5, 4.5, QStringLiteral("23"), 1, QString(),
                                            QString(), 0, QString(), 0, {}));
        EXPECT_TRUE(printer.TransactionEnd(4.5, 10, 0, 0, QString(), true, QStringLiteral("001"), QString(), 0, {}));
        EXPECT_TRUE(emu.Documents().last().contains(QStringLiteral("Chleb")));
        QString header;
        // The facade follows the driver: no header on Novitus, and "CashBack" in mixed case
        // answers as "cashback" does on the driver.
        EXPECT_EQ(printer.GetHeader(header), c.dialect != Dialect::Novitus);
        EXPECT_EQ(printer.CheckOptions(QStringLiteral("CashBack")), c.dialect != Dialect::Novitus);
        printer.Disconnect();
    }
}
