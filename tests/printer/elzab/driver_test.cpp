// The Elzab driver against the emulator library (tools/elzab-emulator), loaded
// at run time as the maker's library would be, and through the printer facade.
#include "foundation/utils/keldates.h"
#include "printer/elzab/kelprinterelzab.h"
#include "printer/kelprinter.h"
#include "support/qttest.h"
#include "printer/makerlib/makerlibrary.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <cstdlib>
#include <functional>

using namespace vkp;

namespace {

using test::raised;

// The Elzab emulator, built with the tests. The driver loads it by path when it connects, so no
// device or maker's library is needed.
const QString kEmulator = QStringLiteral(VKP_BINARY_DIR "/tools/elzab-emulator/libelzab-emulator.so");
// The Farex emulator. It loads as a library but has none of the Elzab entry points, so Connect
// stops at the first one it looks up (pDllVersion below).
const QString kOtherLibrary = QStringLiteral(VKP_BINARY_DIR "/tools/farex-emulator/libfarex-emulator.so");

// A fresh emulated device per test: its own settings file (a new "reset" value
// starts a new device in the library, which stays loaded for the whole process)
// and its own journal.
struct ElzabDevice : ::testing::Test {
    // Holds the settings file and the journal. Both go away with the fixture, so no test sees
    // another's receipts.
    QTemporaryDir dir;
    // Building the driver does not load the library. A missing or wrong path only shows at
    // Connect, as the last two tests check.
    TKelPrinterElzab drv{kEmulator};
    // Collects every LogEvent line so tests can compare the driver's log word for word.
    QStringList log;
    // The reset line. writeSettings puts it first on every rewrite, so a later change of failure
    // switches keeps the same device instead of starting a new one.
    QString extra;

    void SetUp() override
    {
        // Static, so it counts across all tests in the process. With the same pid, the third test
        // gets "reset = <pid>-3" and so a new emulated device.
        static std::atomic<int> session{0};
        extra = QStringLiteral("reset = %1-%2\n").arg(QCoreApplication::applicationPid()).arg(++session);
        // The file must exist before the variable points at it and before any Connect reads it.
        writeSettings(QString());
        // The emulator reads its settings from the path in this variable. It is set on each SetUp
        // because every test has its own folder.
        qputenv("ELZAB_EMULATOR_CONFIG", dir.filePath(QStringLiteral("elzab.conf")).toLocal8Bit());
        // Captures this: the lambda appends to the fixture's own list, which lives as long as the
        // driver.
        drv.LogEvent = [this](const void *, const QString &s) { log << s; };
    }
    // Closes the connection while the fixture's log and folder still exist.
    void TearDown() override { drv.Disconnect(); }

    // Replaces the settings after the fixed ones (failure switches, rates, name).
    void writeSettings(const QString &lMore)
    {
        // The same file every time, so a test can change the emulator's behaviour between calls
        // without reconnecting, as the failure tests do.
        QFile f(dir.filePath(QStringLiteral("elzab.conf")));
        // Truncate makes each call replace the whole file rather than add to it. A failed ASSERT
        // here returns only from this helper, not from the test.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The order is reset line, then journal path, then the extra lines. For example, lMore
        // "fail = ReceiptBegin 12\n" ends up as the third line.
        f.write((extra + QStringLiteral("journal = ") + dir.filePath(QStringLiteral("journal.txt")) +
                 QStringLiteral("\n") + lMore)
                    .toUtf8());
    }
    // Connects with a forced reconnect, then empties the log so each test sees only the lines its
    // own calls produce.
    void connected()
    {
        ASSERT_TRUE(drv.Connect(QStringLiteral("COM1"), true)) << drv.LastErrorCode();
        log.clear();
    }
    // Reads the whole journal each time. Tests that need only new text take its size before a call
    // and use mid() after it.
    QString journal() const { return test::fileText(dir.filePath(QStringLiteral("journal.txt"))); }
    // The line value is always qty * price, so it matches what the device works out: 2 × 3.20
    // gives 6.40. All later arguments are fixed empty or zero.
    void line(const QString &name, double qty, double price, const QString &vat, const QString &unit = QString())
    {
        drv.TransactionLine(name, qty, price, qty * price, vat, 1, unit, QString(), 0, QString(), 0, {});
    }
    // close defaults to true. The invoice test passes false to print lines after the receipt.
    void end(double total, double cash, double card = 0, double other = 0, const QString &otherName = QString(),
             bool close = true)
    {
        drv.TransactionEnd(total, cash, card, other, otherName, close, QString(), QString(), 0, {});
    }
};

} // namespace

TEST_F(ElzabDevice, ConnectLogsVersionNameAndDateAndReadsTheRates)
{
    // The second argument true forces a reconnect, so every start-up call below is made and
    // logged.
    ASSERT_TRUE(drv.Connect(QStringLiteral("COM3"), true));
    EXPECT_TRUE(drv.Connected());
    EXPECT_EQ(drv.Version(), QStringLiteral("Mera EFV"));
    // Version, port, name and date come first and in this order; further lines may follow.
    ASSERT_GE(log.size(), 4);
    EXPECT_EQ(log.at(0), QStringLiteral("DLL Version:Emulator elzabdr 1.0"));
    EXPECT_EQ(log.at(1), QStringLiteral("Connect:COM3"));
    EXPECT_EQ(log.at(2), QStringLiteral("  Name:Mera EFV"));
    // Only the date part is compared: the time after it changes from run to run.
    EXPECT_TRUE(log.at(3).startsWith(QStringLiteral("  Date:") + QDate::currentDate().toString(Qt::ISODate)))
        << log.at(3).toStdString();
    // The rates as the device gives them, in hundredths of a percent. "10000" is the exempt rate,
    // and "-100" reads as -1.00 in the facade's rate text below.
    EXPECT_EQ(drv.StawkiVAT(), (QStringList{"2300", "800", "500", "0", "10000", "-100", "-100"}));
    // Connected and not told to reconnect: nothing is called again.
    log.clear();
    // With false and a live connection, Connect returns true without calling the library, so
    // nothing is logged.
    EXPECT_TRUE(drv.Connect(QStringLiteral("COM3"), false));
    EXPECT_TRUE(log.isEmpty());
}

TEST_F(ElzabDevice, ReceiptWithTwoRatesReachesTheJournal)
{
    connected();
    // An empty text opens a plain receipt.
    ASSERT_TRUE(drv.TransactionStart(QString()));
    EXPECT_TRUE(drv.InTransaction());
    // Rate "23" matches the device's first rate, printed as A. The journal line below still shows
    // "szt." although the unit given was "kg".
    line(QStringLiteral("Chleb\tżytni"), 1, 4.50, QStringLiteral("23"), QStringLiteral("kg"));
    // Letter "b" picks the second rate, printed as B.
    line(QStringLiteral("Mleko"), 2, 3.20, QStringLiteral("b"));
    // 20 in cash against 10.90 leaves 9.10 change, which the journal shows.
    end(10.90, 20);
    EXPECT_FALSE(drv.InTransaction());
    const QString j = journal();
    // Number 1 because each test starts a new device.
    EXPECT_TRUE(j.contains(QStringLiteral("PARAGON FISKALNY nr 1 "))) << j.toStdString();
    // The tab became a blank; the Polish letters went through Windows-1250 and back.
    EXPECT_TRUE(j.contains(QStringLiteral("Chleb żytni"))) << j.toStdString();
    EXPECT_TRUE(j.contains(QStringLiteral("1 szt. x 4.50 = 4.50 A"))) << j.toStdString();
    EXPECT_TRUE(j.contains(QStringLiteral("2 szt. x 3.20 = 6.40 B"))) << j.toStdString();
    EXPECT_TRUE(j.contains(QStringLiteral("SUMA PLN 10.90"))) << j.toStdString();
    EXPECT_TRUE(j.contains(QStringLiteral("Gotowka 20.00\n  Reszta 9.10"))) << j.toStdString();
    EXPECT_EQ(drv.LastDocNumber(false), 1);
    // The document id is the receipt number, a slash and today's ISO date.
    EXPECT_EQ(drv.LastDocIDN(), QStringLiteral("1/") + QDate::currentDate().toString(Qt::ISODate));
}

TEST_F(ElzabDevice, RateNumbers)
{
    connected();
    // Each case pairs a VAT text with the rate number expected, or 0 when the driver must raise.
    struct Case {
        const char *vat;
        int number; // 0: refused
    } cases[] = {
        {"a", 1}, {"ptub", 2}, {"g", 7}, {"A", 1}, {"PTUC", 3}, // letters, in either case
        {"23", 1}, {"8.00", 2}, {"5,5", 3}, {" 0 ", 4},         // whole percent of a device rate
        {"zw", 5}, {"ZW", 5},                                   // the exempt rate (10000)
        {"7", 0}, {"", 4}, {"x", 4},                            // unknown; text that is no number reads 0
    };
    // Covers letters, percent texts with a dot, comma or blanks, the exempt word, and texts that
    // read as 0. " 0 " and "" both land on rate 4, the 0% slot.
    for (const Case &c : cases) {
        const QString vat = QString::fromUtf8(c.vat);
        if (c.number > 0) {
            EXPECT_EQ(drv.RateNumber(vat), c.number) << c.vat;
        } else {
            // raised gives the text the call threw. The refusal message ends with the VAT text
            // exactly as passed.
            EXPECT_EQ(raised([&] { drv.RateNumber(vat); }),
                      QStringLiteral("Drukarka nie obsługuje tej stawki VAT: ") + vat)
                << c.vat;
        }
    }
}

TEST_F(ElzabDevice, AmountsScaleToIntegersAndRefuseOverflow)
{
    // Each case is a value, the scale factor and the integer the driver must send.
    struct Case {
        double value;
        int factor;
        qint32 expected;
    } cases[] = {
        {2.345, 100, 234},       {2.349999, 100, 235}, {4.5, 100, 450},   {0.1 + 0.2, 100, 30},
        {1.5, 10000, 15000},     {0.0001, 10000, 1},   {-1.25, 100, -125}, {21474836.46, 100, 2147483646},
    };
    // Scale rounds the scaled double to nearest. 2.345 × 100 is just under 234.5 as a double, so
    // it gives 234, while 2.349999 × 100 gives 235. 0.1 + 0.2 gives 30, and 0.0001 × 10000 gives
    // 1.
    for (const Case &c : cases)
        EXPECT_EQ(TKelPrinterElzab::Scale(c.value, c.factor), c.expected) << c.value;
    // 21474836.46 × 100 is 2147483646, still within qint32. 21474836.48 gives 2147483648, one past
    // the maximum, and is refused, as are both signs of 1e12.
    for (double tooBig : {21474836.48, 1e12, -1e12}) {
        const QString e = raised([&] { TKelPrinterElzab::Scale(tooBig, 100); });
        EXPECT_TRUE(e.contains(QStringLiteral("przekracza zakres biblioteki drukarki"))) << e.toStdString();
    }
    // A quantity that does not fit is refused before anything reaches the device.
    connected();
    // The receipt is opened on the device before the bad line is tried.
    drv.TransactionStart(QString());
    EXPECT_FALSE(raised([&] { line(QStringLiteral("Śruba"), 1e6, 0.01, QStringLiteral("a")); }).isEmpty());
    // The cancel still works after the refused line and prints the cancelled receipt checked next.
    drv.TransactionCancel();
    EXPECT_TRUE(journal().contains(QStringLiteral("PARAGON ANULOWANY")));
}

TEST_F(ElzabDevice, PaymentsSettledAgainstTheTotal)
{
    // Each case gives the payments passed to end and a part of the journal that must follow.
    struct Case {
        double total, cash, card, other;
        const char *otherName;
        const char *printed; // payments and change as the journal shows them
    } cases[] = {
        {20, 0, 0, 0, "", "SUMA PLN 20.00\n  Gotowka 20.00\n==== KONIEC"},
        {20, 50, 0, 0, "", "  Gotowka 50.00\n  Reszta 30.00\n"},
        // Cash short of the total is raised to cover it.
        {20, 5, 10, 0, "", "  Gotowka 10.00\n  Karta VISA 10.00\n==== KONIEC"},
        {20, 0, 20, 0, "", "SUMA PLN 20.00\n  Karta VISA 20.00\n==== KONIEC"},
        {20, 0, 5, 15, "Bon", "  Karta VISA 5.00\n  Bon 15.00\n==== KONIEC"},
    };
    // One connection for all cases. Each case opens and closes its own receipt with one line equal
    // to the total.
    connected();
    for (const Case &c : cases) {
        drv.TransactionStart(QString());
        line(QStringLiteral("Towar"), 1, c.total, QStringLiteral("a"));
        // Taking the size before end means only the payment lines of this receipt are compared.
        const qsizetype before = journal().size();
        // The other payment is printed under the name given, such as "Bon".
        end(c.total, c.cash, c.card, c.other, QString::fromUtf8(c.otherName));
        const QString printed = journal().mid(before);
        EXPECT_TRUE(printed.contains(QString::fromUtf8(c.printed))) << c.printed << "\n" << printed.toStdString();
    }
    // "@" names no payment form: the other amount is not sent, and the device
    // refuses a receipt its payments do not cover.
    drv.TransactionStart(QString());
    // Card 5 alone leaves 15 of the 20 unpaid, so the device refuses to close.
    line(QStringLiteral("Towar"), 1, 20, QStringLiteral("a"));
    EXPECT_EQ(raised([&] { end(20, 0, 5, 15, QStringLiteral("@")); }),
              QStringLiteral("Płatności nie pokrywają kwoty do zapłaty Kod:8"));
    // The device's code is kept after the raise.
    EXPECT_EQ(drv.LastErrorCode(), 8);
    // Leaves no open receipt for TearDown.
    drv.TransactionCancel();
}

TEST_F(ElzabDevice, InvoiceWithBuyerLinesAndLinesAfterTheReceipt)
{
    connected();
    // Invoices depend on the device name read at Connect. A device not named "Mera EFV" reports no
    // invoice option, as a later test shows.
    EXPECT_TRUE(drv.CheckOptions(QStringLiteral("invoice")));
    // The buyer text mixes CRLF and LF, has an empty line and ends in a newline. The journal shows
    // three buyer lines, with the empty one dropped.
    ASSERT_TRUE(drv.TransactionStartInvoice(QStringLiteral("FV/7/2024"), QStringLiteral("526-025-02-74"),
                                            QStringLiteral("Firma Łąka\r\nul. Długa 1\r\n\r\n00-001 Warszawa\n"),
                                            QString(), QString(), QString(), QString()));
    line(QStringLiteral("Usługa"), 1, 100, QStringLiteral("23"));
    // close false keeps the printout open so the lines after the receipt land before its end.
    end(100, 0, 100, 0, QString(), false);
    // The journal shows this line as "[12]" and the next as "[3]".
    drv.LineAfterTransaction(25, QStringLiteral("Dziękujemy"));
    drv.LineAfterTransaction(3, QStringLiteral("Zapraszamy"));
    // Ends the lines after the receipt. The check below expects both lines right after the card
    // payment.
    drv.EndLinesAfterTransaction();
    const QString j = journal();
    EXPECT_TRUE(j.contains(QStringLiteral("FAKTURA VAT nr FV/7/2024"))) << j.toStdString();
    EXPECT_TRUE(j.contains(QStringLiteral("Nabywca:\n  Firma Łąka\n  ul. Długa 1\n  00-001 Warszawa\nNIP nabywcy: "
                                          "526-025-02-74\n")))
        << j.toStdString();
    EXPECT_TRUE(j.contains(QStringLiteral("Karta VISA 100.00\n[12] Dziękujemy\n[3] Zapraszamy\n"))) << j.toStdString();
}

TEST_F(ElzabDevice, ReportsDrawerAndClock)
{
    connected();
    drv.TransactionStart(QString());
    line(QStringLiteral("Chleb"), 1, 4.50, QStringLiteral("a"));
    end(4.50, 0);
    // The daily report lists taxed sales per rate; the single 4.50 sale at A appears with 23.00%.
    ASSERT_TRUE(drv.ReportDay());
    // Any day of the month picks the month: 15 May 2024 prints "2024-05".
    ASSERT_TRUE(drv.ReportMonthly(EncodeDate(2024, 5, 15)));
    ASSERT_TRUE(drv.ReportByDate(1, EncodeDate(2024, 5, 1), EncodeDate(2024, 5, 31)));
    // The journal shows drawer number 1.
    ASSERT_TRUE(drv.OpenDrawer());
    ASSERT_TRUE(drv.Feed(3));
    const QString j = journal();
    EXPECT_TRUE(j.contains(QStringLiteral("RAPORT DOBOWY nr 1"))) << j.toStdString();
    EXPECT_TRUE(j.contains(QStringLiteral("Sprzed. opod. A 23.00% 4.50"))) << j.toStdString();
    EXPECT_TRUE(j.contains(QStringLiteral("RAPORT MIESIĘCZNY 2024-05"))) << j.toStdString();
    EXPECT_TRUE(j.contains(QStringLiteral("RAPORT OKRESOWY 2024-05-01 - 2024-05-31"))) << j.toStdString();
    EXPECT_TRUE(j.contains(QStringLiteral("[szuflada 1 otwarta]"))) << j.toStdString();
    // Dates the device refuses come back with its message.
    EXPECT_EQ(raised([&] { drv.ReportByDate(0, EncodeDate(2024, 6, 1), EncodeDate(2024, 5, 1)); }),
              QStringLiteral("Błędna data lub godzina Kod:9"));

    // The clock: only the hour and minute are set.
    ASSERT_TRUE(drv.SetDateTime(EncodeDateTime(2001, 1, 1, 7, 42, 0, 0)));
    // SetDateTime kept the date at today, not 2001, and set only the hour and minute.
    const QDateTime t = DateTimeToQDateTime(drv.GetDateTime());
    EXPECT_EQ(t.date(), QDate::currentDate());
    EXPECT_EQ(t.time().hour(), 7);
    EXPECT_EQ(t.time().minute(), 42);
    // ParseClock reads "yy.MM.dd;hh:mm:ss": "24.05.15;12:30:45" becomes 15 May 2024, 12:30:45.
    EXPECT_EQ(TKelPrinterElzab::ParseClock(QStringLiteral("24.05.15;12:30:45")),
              EncodeDateTime(2024, 5, 15, 12, 30, 45, 0));
    // Text that does not fit that form raises.
    EXPECT_FALSE(raised([] { TKelPrinterElzab::ParseClock(QStringLiteral("garbage")); }).isEmpty());
}

TEST_F(ElzabDevice, VatRatesProgrammedAndReadBack)
{
    connected();
    // Five texts for seven slots. "8,00" takes a comma and "zw" is the exempt rate.
    ASSERT_TRUE(drv.SetVAT({QStringLiteral("23"), QStringLiteral("8,00"), QStringLiteral("zw"), QStringLiteral("-1.00"),
                            QStringLiteral("5")}));
    // A first entry already in the list, to show that GetVAT appends rather than replaces.
    QStringList l{QStringLiteral("kept")};
    ASSERT_TRUE(drv.GetVAT(l));
    // Entries left out are sent as 10000 (the exempt rate); an inactive rate reads
    // back as it was written. The rates are appended to the list.
    EXPECT_EQ(l, (QStringList{"kept", "23.00", "8.00", "100.00", "-1.00", "5.00", "100.00", "100.00"}));
    // Programming the rates prints its own document in the journal.
    EXPECT_TRUE(journal().contains(QStringLiteral("ZMIANA STAWEK VAT")));
}

TEST_F(ElzabDevice, FailingCallRaisesTheLibrarysOwnMessage)
{
    connected();
    // Written after connecting; the switch takes effect without a reconnect. The next ReceiptBegin
    // fails with code 12.
    writeSettings(QStringLiteral("fail = ReceiptBegin 12\n"));
    // The message is the library's own text for code 12 followed by " Kod:12".
    EXPECT_EQ(raised([&] { drv.TransactionStart(QString()); }), QStringLiteral("Brak papieru Kod:12"));
    EXPECT_EQ(drv.LastErrorCode(), 12);
    // No transaction is left open after the failed start.
    EXPECT_FALSE(drv.InTransaction());
    // The switch hit once; the next receipt opens.
    EXPECT_TRUE(drv.TransactionStart(QString()));
    // A successful call sets the code back to 0.
    EXPECT_EQ(drv.LastErrorCode(), 0);
    writeSettings(QStringLiteral("fail = pReceiptItem 77\n"));
    // Code 77 gives the library's unknown-code text with the same suffix.
    EXPECT_EQ(raised([&] { line(QStringLiteral("X"), 1, 1, QStringLiteral("a")); }),
              QStringLiteral("Nieznany kod błędu Kod:77"));
    EXPECT_TRUE(drv.TransactionCancel());
}

TEST_F(ElzabDevice, ConnectFailures)
{
    // The port opens on the second try.
    writeSettings(QStringLiteral("fail = CommunicationInit 1\n"));
    // The switch fails the first port open; Connect tries again and succeeds.
    EXPECT_TRUE(drv.Connect(QStringLiteral("COM2"), true));
    // It never opens: false, the code kept, the library's message in the device log.
    writeSettings(QStringLiteral("fail = CommunicationInit 1 2\n"));
    log.clear();
    EXPECT_FALSE(drv.Connect(QStringLiteral("COM2"), true));
    EXPECT_FALSE(drv.Connected());
    EXPECT_EQ(drv.LastErrorCode(), 1);
    // The failing library call is logged as its name, a colon, the message and the code.
    EXPECT_TRUE(log.contains(QStringLiteral("CommunicationInit:Brak odpowiedzi drukarki (przekroczony czas "
                                            "oczekiwania) Kod:1")))
        << log.join(QLatin1Char('\n')).toStdString();
    // The device does not give its name.
    writeSettings(QStringLiteral("fail = pDeviceName 3\n"));
    // A failed name read also makes Connect return false, with that code kept.
    EXPECT_FALSE(drv.Connect(QStringLiteral("COM2"), true));
    EXPECT_EQ(drv.LastErrorCode(), 3);
    // A port name without a number.
    writeSettings(QString());
    // A port name without COM and a number raises, where failed library calls made Connect return
    // false.
    EXPECT_EQ(raised([&] { drv.Connect(QStringLiteral("/dev/ttyS0"), true); }),
              QStringLiteral("Nieprawidłowy port drukarki Elzab: \"/dev/ttyS0\" (oczekiwano COM i numeru portu)."));
}

TEST_F(ElzabDevice, TextBufferWithoutTerminatingZeroIsReadUpToItsSize)
{
    // The emulator fills the name buffer with no terminating zero.
    writeSettings(QStringLiteral("fill = pDeviceName\nname = Elzab Alfa\n"));
    ASSERT_TRUE(drv.Connect(QStringLiteral("COM1"), true));
    // The name is read up to the buffer size, all 256 characters, filler included.
    EXPECT_EQ(drv.Version().size(), 256);
    EXPECT_TRUE(drv.Version().startsWith(QStringLiteral("Elzab AlfaXXX")));
    // Not a "Mera EFV": no invoices.
    EXPECT_FALSE(drv.CheckOptions(QStringLiteral("invoice")));
    // Multiple payments are offered for this name, but cash-in is not.
    EXPECT_TRUE(drv.CheckOptions(QStringLiteral("MultiplePayments")));
    EXPECT_FALSE(drv.CheckOptions(QStringLiteral("cashin")));
}

TEST_F(ElzabDevice, MissingLibraryOrFunctionFailsOnlyConnect)
{
    const QString missing = dir.filePath(QStringLiteral("libelzabdr.so"));
    // Building with a path to no file succeeds; only Connect fails.
    TKelPrinterElzab noLibrary(missing);
    // The raised text begins with the fixed words and the path, followed by whatever detail the
    // loader gives.
    const QString e = raised([&] { noLibrary.Connect(QStringLiteral("COM1"), true); });
    EXPECT_TRUE(e.startsWith(QStringLiteral("Nie można załadować biblioteki ") + missing)) << e.toStdString();
    EXPECT_FALSE(noLibrary.Connected());
    // Later operations answer the same text instead of calling into nothing.
    EXPECT_EQ(raised([&] { noLibrary.TransactionStart(QString()); }), e);
    // Cancelling reports success even with no library.
    EXPECT_TRUE(noLibrary.TransactionCancel());

    // A library without the Elzab functions.
    TKelPrinterElzab wrongLibrary(kOtherLibrary);
    // The lookup stops at pDllVersion, the first Elzab function missing from the Farex library.
    EXPECT_EQ(raised([&] { wrongLibrary.Connect(QStringLiteral("COM1"), true); }),
              QStringLiteral("Biblioteka ") + kOtherLibrary + QStringLiteral(" nie zawiera funkcji pDllVersion."));
}

TEST_F(ElzabDevice, FacadeConnectsWithTheConfiguredLibrary)
{
    QStringList lines; // outlives the facade, whose destructor still logs
    TKelPrinter p;
    // Logs from the facade and its driver, collected into the list declared first.
    p.Log = [&](const void *, const QString &s) { lines << s; };

    // Sets the library path the facade uses for the Elzab protocol. It stays set for the process,
    // which is why the test clears it at the end.
    SetMakerLibraryPath(QStringLiteral("Elzab"), dir.filePath(QStringLiteral("none.so")));
    // The facade returns false rather than raising, and keeps the driver's text with the path in
    // it.
    EXPECT_FALSE(p.Connect(0, QStringLiteral("Elzab"), QStringLiteral("COM1"), QString(), 0));
    EXPECT_TRUE(p.LastErrorStr().contains(dir.filePath(QStringLiteral("none.so")))) << p.LastErrorStr().toStdString();
    // LAN is refused for this protocol.
    EXPECT_FALSE(p.Connect(1, QStringLiteral("Elzab"), QString(), QStringLiteral("127.0.0.1"), 1));

    SetMakerLibraryPath(QStringLiteral("Elzab"), kEmulator);
    // The protocol name is matched in either case; Protocol() gives the canonical "Elzab".
    ASSERT_TRUE(p.Connect(0, QStringLiteral("elzab"), QStringLiteral("COM1"), QString(), 0)) << p.LastErrorStr().toStdString();
    EXPECT_EQ(p.Protocol(), QStringLiteral("Elzab"));
    // The rates in percent with two decimals, each followed by "#". "10000" becomes 100.00 and
    // "-100" becomes -1.00.
    EXPECT_EQ(p.GetVATRates(), QStringLiteral("23.00#8.00#5.00#0.00#100.00#-1.00#-1.00#"));
    EXPECT_TRUE(p.TransactionStart(QString()));
    EXPECT_TRUE(p.TransactionLine(QStringLiteral("Kawa"), 1, 9.99, 9.99, QStringLiteral("A"), 1))
        << p.LastErrorStr().toStdString();
    EXPECT_TRUE(p.TransactionEnd(9.99, 0, 0));
    // Cash-in is not supported by this device, so the facade returns false with the
    // unsupported-code text.
    EXPECT_FALSE(p.CashIn(Currency::fromDouble(10)));
    EXPECT_TRUE(p.LastErrorStr().contains(QStringLiteral("Kod nieobsługiwany"))) << p.LastErrorStr().toStdString();
    p.Disconnect();
    // Clears the path so later tests in the process do not load this library through the facade.
    SetMakerLibraryPath(QStringLiteral("Elzab"), QString());
    // The receipt made through the facade reached the emulator's journal.
    EXPECT_TRUE(journal().contains(QStringLiteral("Kawa"))) << journal().toStdString();
}
