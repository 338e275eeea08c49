// The Farex driver against the emulator library (tools/farex-emulator), loaded
// at run time as the maker's library would be.
#include "foundation/utils/keldates.h"
#include "printer/farex/kelprinterfarex.h"
#include "printer/kelprinter.h"
#include "support/qttest.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <atomic>
#include <functional>

using namespace vkp;

namespace {

using test::raised;

// The Farex emulator, built with the tests and loaded by the driver at Connect.
const QString kEmulator = QStringLiteral(VKP_BINARY_DIR "/tools/farex-emulator/libfarex-emulator.so");
// The Elzab emulator. It loads but lacks the Farex entry points, so Connect names OpenFPrn.
const QString kOtherLibrary = QStringLiteral(VKP_BINARY_DIR "/tools/elzab-emulator/libelzab-emulator.so");

// A fresh emulated device per test (a new "reset" value in its own settings
// file) with its own journal.
struct FarexDevice : ::testing::Test {
    QTemporaryDir dir;
    // Built without loading; the library is opened at Connect.
    TKelPrinterFarex drv{kEmulator};
    QStringList log;
    // Reset and journal lines, written first on every rewrite so a new switch keeps the same
    // device.
    QString fixed;

    void SetUp() override
    {
        // Counts across all tests in the process, so each SetUp gets a new reset value.
        static std::atomic<int> session{0};
        fixed = QStringLiteral("reset = %1-%2\njournal = %3\n")
                    .arg(QCoreApplication::applicationPid())
                    .arg(++session)
                    .arg(dir.filePath(QStringLiteral("journal.txt")));
        writeSettings(QString());
        // The emulator reads its settings from the path in this variable.
        qputenv("FAREX_EMULATOR_CONFIG", dir.filePath(QStringLiteral("farex.conf")).toLocal8Bit());
        drv.LogEvent = [this](const void *, const QString &s) { log << s; };
    }
    void TearDown() override { drv.Disconnect(); }

    void writeSettings(const QString &lMore)
    {
        QFile f(dir.filePath(QStringLiteral("farex.conf")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Truncated and rewritten in full, so only the switches of the last call apply.
        f.write((fixed + lMore).toUtf8());
    }
    void connected()
    {
        // Lower-case "com1" is accepted. The log is emptied so tests see only their own calls.
        ASSERT_TRUE(drv.Connect(QStringLiteral("com1"), true)) << drv.LastErrorStr().toStdString();
        log.clear();
    }
    QString journal() const { return test::fileText(dir.filePath(QStringLiteral("journal.txt"))); }
    // The line value is always qty * price; the unit is left empty.
    void line(const QString &name, double qty, double price, const QString &vat)
    {
        drv.TransactionLine(name, qty, price, qty * price, vat, 1, QString(), QString(), 0, QString(), 0, {});
    }
    // The total passed is 0. The driver pays against the running sum it keeps, so end(0) settles
    // the whole sum in cash.
    void end(double cash, double card = 0)
    {
        drv.TransactionEnd(0, cash, card, 0, QString(), true, QString(), QString(), 0, {});
    }
};

} // namespace

TEST_F(FarexDevice, ConnectReadsStatusAndRates)
{
    // The blanks around the name are kept and the letters raised: " com4 " becomes " COM4 ".
    ASSERT_TRUE(drv.Connect(QStringLiteral(" com4 "), true));
    EXPECT_EQ(drv.COM(), QStringLiteral(" COM4 "));
    EXPECT_EQ(drv.Version(), QStringLiteral("Farex v0102"));
    // The log line is "openFPrn:" followed by the stored name, so the blank before COM4 comes from
    // the port text.
    EXPECT_TRUE(log.contains(QStringLiteral("openFPrn: COM4 "))) << log.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("  Name:Farex v0102")));
    // "#1" is the second rate (8%), so the log numbers rates from 0.
    EXPECT_TRUE(log.contains(QStringLiteral("  VatRate #1=0800")));
    // Exactly one date line is logged on Connect.
    const QStringList dates = log.filter(QRegularExpression(QStringLiteral("^  Date:")));
    ASSERT_EQ(dates.size(), 1);
    EXPECT_TRUE(dates.at(0).startsWith(QStringLiteral("  Date:") + QDate::currentDate().toString(Qt::ISODate)));
    // Rates as four-digit hundredths of a percent; the unused slots read "----".
    EXPECT_EQ(drv.StawkiVAT(), (QStringList{"2300", "0800", "0500", "0000", "----", "----", "----"}));
    QStringList l;
    // The list was empty, so it holds only the seven rates, with "----" read as 0.00.
    drv.GetVAT(l);
    EXPECT_EQ(l, (QStringList{"23.00", "8.00", "5.00", "0.00", "0.00", "0.00", "0.00"}));

    // The hardware status, read as its fixed positions.
    EXPECT_TRUE(drv.InFiscalization());
    // Each of these is cut from the hardware status answer.
    EXPECT_EQ(drv.PrinterUniqueCode(), QStringLiteral("FRX"));
    EXPECT_EQ(drv.PrinterNIP(), QStringLiteral("52602502"));
    EXPECT_EQ(drv.PrinterIDFormat(), QStringLiteral("010A"));
    EXPECT_EQ(drv.PrinterVoltage(), QStringLiteral("3.0V"));
    EXPECT_EQ(drv.PrinterParagonyPozostale(), 9999);

    drv.Disconnect();
    EXPECT_FALSE(drv.Connected());
    // Disconnect also empties the stored port name.
    EXPECT_TRUE(drv.COM().isEmpty());
}

TEST_F(FarexDevice, ReceiptKeepsItsRunningSumAndPaysItInCash)
{
    connected();
    // The text is printed as the receipt's system number, with its Polish letter replaced.
    ASSERT_TRUE(drv.TransactionStart(QStringLiteral("Zamówienie 12")));
    line(QStringLiteral("Bułka żytnia"), 2, 1.50, QStringLiteral("23"));
    line(QStringLiteral("Mleko"), 1, 0.99, QStringLiteral("8"));
    // The running sum: 2 × 1.50 + 0.99 = 3.99.
    EXPECT_EQ(drv.Suma(), Currency::fromDouble(3.99));
    EXPECT_TRUE(drv.InTransaction());
    // The same 3.99 as the device holds it, in hundredths: 399.
    EXPECT_EQ(drv.PrinterNaleznosc(), 399);
    end(0);
    EXPECT_FALSE(drv.InTransaction());
    const QString j = journal();
    EXPECT_TRUE(j.contains(QStringLiteral("PARAGON FISKALNY nr 1 "))) << j.toStdString();
    // Polish letters replaced, the unit the device's own, rate "8" found as index "02".
    EXPECT_TRUE(j.contains(QStringLiteral("Bulka zytnia"))) << j.toStdString();
    EXPECT_TRUE(j.contains(QStringLiteral("2 szt. x 1.50 = 3.00 A"))) << j.toStdString();
    EXPECT_TRUE(j.contains(QStringLiteral("1 szt. x 0.99 = 0.99 B"))) << j.toStdString();
    EXPECT_TRUE(j.contains(QStringLiteral("SUMA PLN 3.99\n  Gotówka 3.99\n"))) << j.toStdString();
    EXPECT_TRUE(j.contains(QStringLiteral("Nr systemowy: Zamowienie 12"))) << j.toStdString();
    EXPECT_EQ(drv.LastDocNumber(false), 1);
    EXPECT_EQ(drv.LastDocIDN(), QStringLiteral("1/") + QDate::currentDate().toString(Qt::ISODate));

    // Card covering the sum; change on cash.
    drv.TransactionStart(QString());
    line(QStringLiteral("Kawa"), 1, 9.99, QStringLiteral("a"));
    // Card 9.99 pays the whole sum with no cash.
    end(0, 9.99);
    drv.TransactionStart(QString());
    line(QStringLiteral("Kawa"), 1, 9.99, QStringLiteral("a"));
    // 20 cash against 9.99 gives 10.01 change.
    end(20);
    const QString k = journal();
    EXPECT_TRUE(k.contains(QStringLiteral("Karta VISA 9.99"))) << k.toStdString();
    EXPECT_TRUE(k.contains(QStringLiteral("Gotówka 20.00\n  Reszta 10.01"))) << k.toStdString();
}

TEST_F(FarexDevice, RefusalsWithTheirCodes)
{
    connected();
    struct Case {
        const char *what;
        // Takes the fixture so each case can use its helpers and driver.
        std::function<void(FarexDevice &)> call;
        int code;
        bool cancelled; // the open receipt was cancelled on the device
    } cases[] = {
        {"cash short of the sum", [](FarexDevice &f) { f.end(3.00); }, 108, true},
        {"cash and card together", [](FarexDevice &f) { f.end(2, 2); }, 107, true},
        {"card short of the sum", [](FarexDevice &f) { f.end(0, 1); }, 108, true},
        {"unknown rate", [](FarexDevice &f) { f.line(QStringLiteral("X"), 1, 1, QStringLiteral("7")); }, 104, false},
        {"name of blanks", [](FarexDevice &f) { f.line(QStringLiteral("   "), 1, 1, QStringLiteral("23")); }, 106, false},
        {"second receipt", [](FarexDevice &f) { f.drv.TransactionStart(QString()); }, 105, false},
        {"cash in", [](FarexDevice &f) { f.drv.CashIn(Currency::fromDouble(10)); }, 101, false},
        {"cash out", [](FarexDevice &f) { f.drv.CashOut(Currency::fromDouble(10)); }, 101, false},
        {"daily report", [](FarexDevice &f) { f.drv.ReportDay(); }, 101, false},
        {"cash report", [](FarexDevice &f) { f.drv.ReportCash(); }, 101, false},
    };
    // Each case opens a new receipt with two lines summing to 3.99 before its call.
    for (const Case &c : cases) {
        drv.TransactionStart(QString());
        line(QStringLiteral("Chleb"), 2, 1.50, QStringLiteral("23"));
        line(QStringLiteral("Mleko"), 1, 0.99, QStringLiteral("8"));
        const qsizetype before = journal().size();
        // Cash 3.00 or card 1 is short of 3.99 (108). Cash 2 with card 2 covers it but is refused
        // as a mix (107). Cash and reports inside an open receipt give 101.
        const QString e = raised([&] { c.call(*this); });
        // The raised text, LastErrorStr and ErrorText(code) are the same string.
        EXPECT_EQ(e, TKelPrinterFarex::ErrorText(c.code)) << c.what;
        EXPECT_EQ(drv.LastErrorCode(), c.code) << c.what;
        EXPECT_EQ(drv.LastErrorStr(), e) << c.what;
        const QString printed = journal().mid(before);
        // Only refused payments cancel the receipt on the device. Refused lines, starts and cash
        // or report calls leave it open.
        EXPECT_EQ(printed.contains(QStringLiteral("PARAGON ANULOWANY")), c.cancelled) << c.what;
        // In no case is a fiscal receipt printed.
        EXPECT_FALSE(printed.contains(QStringLiteral("PARAGON FISKALNY"))) << c.what;
        // Cancelling leaves no transaction whether or not the device had already cancelled.
        drv.TransactionCancel();
        EXPECT_FALSE(drv.InTransaction()) << c.what;
    }
    EXPECT_EQ(TKelPrinterFarex::ErrorText(101), QStringLiteral("Paragon niezamknięty"));
}

TEST_F(FarexDevice, LibraryErrorsCarryTheDeviceMessage)
{
    connected();
    drv.TransactionStart(QString());
    line(QStringLiteral("Chleb"), 1, 1.50, QStringLiteral("23"));
    // The next sale line gets library result -4 with detail 20 from the emulator.
    writeSettings(QStringLiteral("fail = cmSaleItem -4 20\n"));
    // The message is the fixed prefix, the detail code and LibraryMessage(-4, 20).
    EXPECT_EQ(raised([&] { line(QStringLiteral("Mleko"), 1, 0.99, QStringLiteral("8")); }),
              QStringLiteral("Błąd drukari fiskalnej: Kod - 20, Treść: tax rate which is expected to sale is not programmed"));
    // Library failures set code 1, whatever the detail.
    EXPECT_EQ(drv.LastErrorCode(), 1);
    // The receipt was cancelled on the device.
    EXPECT_TRUE(journal().contains(QStringLiteral("PARAGON ANULOWANY")));
    EXPECT_FALSE(drv.InTransaction());

    // The device's own refusal of a cash-out beyond the drawer.
    writeSettings(QString());
    // 50 in the drawer, so taking out 60 is the device's own refusal, code 31.
    ASSERT_TRUE(drv.CashIn(Currency::fromDouble(50)));
    EXPECT_EQ(raised([&] { drv.CashOut(Currency::fromDouble(60)); }),
              QStringLiteral("Błąd drukari fiskalnej: Kod - 31, Treść: total which is expected to be paid out from "
                             "drawer is more than total in drawer"));

    struct Case {
        // Library result and detail, with the text LibraryMessage must give.
        int p0, p1;
        const char *text;
    } cases[] = {
        {-1, 0, "Comm Port not Opened "}, {-2, 5, "Comm Port not Opened "},
        {-3, 0, "Time Out"},              {-5, 1, "Printer error, printer is busy."},
        {-5, 2, ""},                      {-6, 7, "microprocessor ROM checksum error (software is damaged)"},
        {-6, 8, ""},                      {-4, 1, "operation code is wrong"},
        {-4, 48, "48"},                   {-4, 89, "plu in nand flash full"},
        {-4, 90, ""},                     {-7, 1, ""},
    };
    // -1 and -2 give the port text whatever the detail. -5 and -6 know only some details. For -4,
    // 48 comes back as "48" itself and 90 as empty. -7 is unknown, so it is empty too.
    for (const Case &c : cases)
        EXPECT_EQ(TKelPrinterFarex::LibraryMessage(c.p0, c.p1), QString::fromUtf8(c.text)) << c.p0 << "/" << c.p1;
}

TEST_F(FarexDevice, UnusableAnswersGiveError200)
{
    // The rate answer is too short, and Connect reads rates, so Connect itself raises error 200.
    writeSettings(QStringLiteral("short = cmUploadTaxRate\n"));
    EXPECT_EQ(raised([&] { drv.Connect(QStringLiteral("COM1"), true); }), TKelPrinterFarex::ErrorText(200));
    // A status answer not beginning "O0".
    writeSettings(QStringLiteral("badanswer = cmHardwareStatus\n"));
    connected();
    // The status answer is refused with 200, also kept as the last code.
    EXPECT_EQ(raised([&] { drv.InFiscalization(); }), TKelPrinterFarex::ErrorText(200));
    EXPECT_EQ(drv.LastErrorCode(), 200);
    // A short first software status: the hardware status is asked (never the same
    // status twice in a row) and the software status repeated once.
    writeSettings(QStringLiteral("short = cmSoftwareStatus\n"));
    log.clear();
    // The first software status is short, so the hardware status is asked between the two software
    // reads, as the log order shows.
    EXPECT_GT(drv.GetDateTime(), 0);
    EXPECT_EQ(log.join(QLatin1Char(' ')), QStringLiteral("cmSoftwareStatus cmHardwareStatus cmSoftwareStatus"));
    log.clear();
    // Here the hardware status comes first, so the software status is read right after it.
    drv.InTransaction();
    EXPECT_EQ(log.join(QLatin1Char(' ')), QStringLiteral("cmHardwareStatus cmSoftwareStatus"));
}

TEST_F(FarexDevice, ReportsCashAndDrawer)
{
    connected();
    drv.TransactionStart(QString());
    line(QStringLiteral("Chleb"), 1, 4.50, QStringLiteral("23"));
    end(0);
    // 100 in and 30 out; the drawer report below shows 70.00.
    ASSERT_TRUE(drv.CashIn(Currency::fromDouble(100)));
    ASSERT_TRUE(drv.CashOut(Currency::fromDouble(30)));
    ASSERT_TRUE(drv.CashBack(Currency::fromDouble(4.5)));
    ASSERT_TRUE(drv.ReportCash());
    ASSERT_TRUE(drv.ReportDayNoFiscal());
    ASSERT_TRUE(drv.ReportDay());
    ASSERT_TRUE(drv.ReportMonthly(EncodeDate(2024, 5, 15)));
    // With 1 as its first argument, the journal shows the shortened periodic report.
    ASSERT_TRUE(drv.ReportByDate(1, EncodeDate(2024, 5, 1), EncodeDate(2024, 5, 31)));
    ASSERT_TRUE(drv.OpenDrawer());
    const QString j = journal();
    EXPECT_TRUE(j.contains(QStringLiteral("STAN KASY 70.00"))) << j.toStdString();
    EXPECT_TRUE(j.contains(QStringLiteral("RAPORT X (niefiskalny)"))) << j.toStdString();
    EXPECT_TRUE(j.contains(QStringLiteral("RAPORT DOBOWY nr 1"))) << j.toStdString();
    // Unlike the Elzab journal, the rate is printed in the device's four-digit form.
    EXPECT_TRUE(j.contains(QStringLiteral("Sprzed. opod. A 2300 4.50"))) << j.toStdString();
    EXPECT_TRUE(j.contains(QStringLiteral("RAPORT MIESIĘCZNY 2024-05"))) << j.toStdString();
    EXPECT_TRUE(j.contains(QStringLiteral("RAPORT OKRESOWY SKRÓCONY 2024-05-01 - 2024-05-31"))) << j.toStdString();
    EXPECT_TRUE(j.contains(QStringLiteral("[szuflada otwarta]"))) << j.toStdString();
    // The non-fiscal daily report is offered; invoices are not.
    EXPECT_TRUE(drv.CheckOptions(QStringLiteral("ReportDayNoFiscal")));
    EXPECT_FALSE(drv.CheckOptions(QStringLiteral("invoice")));
}

TEST_F(FarexDevice, ConnectCancelsAReceiptLeftOpen)
{
    connected();
    drv.TransactionStart(QString());
    line(QStringLiteral("Chleb"), 1, 4.50, QStringLiteral("23"));
    // A forced reconnect with a receipt still open cancels it on the device.
    ASSERT_TRUE(drv.Connect(QStringLiteral("COM1"), true));
    EXPECT_FALSE(drv.InTransaction());
    EXPECT_TRUE(journal().contains(QStringLiteral("PARAGON ANULOWANY")));
}

TEST_F(FarexDevice, OpenFailuresAndMissingLibrary)
{
    // Opened on the second try; never opened: false, nothing else called.
    writeSettings(QStringLiteral("fail = OpenFPrn 1\n"));
    // The first port open fails and the retry succeeds.
    EXPECT_TRUE(drv.Connect(QStringLiteral("COM1"), true));
    writeSettings(QStringLiteral("fail = OpenFPrn 1 2\n"));
    EXPECT_FALSE(drv.Connect(QStringLiteral("COM1"), true));
    EXPECT_FALSE(drv.Connected());
    // After the failed open, status calls raise the port-not-opened library text.
    EXPECT_EQ(raised([&] { drv.InTransaction(); }), QStringLiteral("Comm Port not Opened "));

    const QString missing = dir.filePath(QStringLiteral("libfprnuser.so"));
    TKelPrinterFarex noLibrary(missing);
    // The raised text begins with the fixed words and the path, followed by whatever detail the
    // loader gives.
    const QString e = raised([&] { noLibrary.Connect(QStringLiteral("COM1"), true); });
    EXPECT_TRUE(e.startsWith(QStringLiteral("Nie można załadować biblioteki ") + missing)) << e.toStdString();
    TKelPrinterFarex wrongLibrary(kOtherLibrary);
    // The lookup stops at OpenFPrn, the first Farex function missing from the Elzab library.
    EXPECT_EQ(raised([&] { wrongLibrary.Connect(QStringLiteral("COM1"), true); }),
              QStringLiteral("Biblioteka ") + kOtherLibrary + QStringLiteral(" nie zawiera funkcji OpenFPrn."));

    // Through the facade: Connect false with the library named; the facade stays usable.
    TKelPrinter p;
    SetMakerLibraryPath(QStringLiteral("Farex"), missing);
    // The facade returns false and keeps a text naming the missing library.
    EXPECT_FALSE(p.Connect(0, QStringLiteral("Farex"), QStringLiteral("COM1"), QString(), 0));
    EXPECT_TRUE(p.LastErrorStr().contains(missing)) << p.LastErrorStr().toStdString();
    SetMakerLibraryPath(QStringLiteral("Farex"), kEmulator);
    // Drops the fail switch from the settings so the facade's connect can open the port.
    writeSettings(QString());
    EXPECT_TRUE(p.Connect(0, QStringLiteral("Farex"), QStringLiteral("COM1"), QString(), 0)) << p.LastErrorStr().toStdString();
    EXPECT_EQ(p.Protocol(), QStringLiteral("Farex"));
    // Clears the path so other tests do not load through the facade.
    SetMakerLibraryPath(QStringLiteral("Farex"), QString());
}

TEST(FarexTexts, RateTextsAndPlainLetters)
{
    struct Case {
        const char *vat, *text;
    } cases[] = {{"23", "2300"}, {"5", "0500"}, {"8.00", "0800"}, {"0", "0000"}, {"zw", "0000"}, {"x", "0000"}};
    for (const Case &c : cases)
        EXPECT_EQ(TKelPrinterFarex::RateText(QString::fromUtf8(c.vat)), QString::fromUtf8(c.text)) << c.vat;
    // Each Polish letter becomes its plain letter, keeping its case.
    EXPECT_EQ(TKelPrinterFarex::PlainLetters(QStringLiteral("Zażółć gęślą jaźń ĄĆĘŁŃÓŚŹŻ")),
              QStringLiteral("Zazolc gesla jazn ACELNOSZZ"));
}
