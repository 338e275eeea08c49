/*
 * Exercises the printer facade TKelPrinter with no device, with the built-in simulator, and with
 * FakeDriver, a test driver that counts cancels and lines and can be made to fail. The fixtures
 * route the facade's Log callback into a string list, so each test can check the exact result line
 * an operation writes, along with LastErrorStr and LastErrorCode. The error tests pin how a stored
 * text of the form #E<number>#<message> is split into a code and a text. The protocol tests pin
 * name matching, the supported list, and the shared rules for VAT rate text.
 */
#include "printer/kelprinter.h"
#include "printer/simulate/kelprintersimulate.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QTemporaryDir>

using namespace vkp;

namespace {

// A driver that records what it is asked and fails on demand.
class FakeDriver : public TKelPrinterDriver {
public:
    QString ProtocolName() const override { return QStringLiteral("Fake"); }
    bool Connect(const QString &, bool) override { return true; }
    void Disconnect() override {}
    // Reports the field, so a test can make the facade see a lost device without calling
    // Disconnect.
    bool Connected() override { return connected; }
    QString COM() const override { return QStringLiteral("COM9"); }
    QString Version() const override { return QStringLiteral("Fake 1"); }
    // Accepts only the lower-case word, so a test can show whether the facade lowers the word
    // before passing it on.
    bool CheckOptions(const QString &o) override { return o == QLatin1String("receipt"); }
    // Always succeeds and reports whatever status the test chose; the facade reads it before each
    // item line.
    bool GetStatus(int &S) override { S = status; return true; }
    bool TransactionStart(const QString &) override { return true; }
    bool TransactionCancel() override { ++cancels; return true; }
    bool TransactionLine(const QString &, double, double, double, const QString &, int, const QString &,
                         const QString &, int, const QString &, int, Currency) override
    {
        // The count grows before any throw, so a line the driver refuses is still counted as
        // having reached it.
        ++lines;
        // An empty lineError means the line succeeds.
        if (!lineError.isEmpty())
            throw Exception(lineError);
        return true;
    }
    // Keeps the day number the facade computed, so the test can turn it back into a date.
    bool ReportMonthly(double D) override { monthlyDate = D; return true; }
    // Always throws beepError, which is empty unless a test sets it.
    bool Beep() override { throw Exception(beepError); }

    bool connected = true;
    int status = 0;
    int cancels = 0;
    int lines = 0;
    // -1 means ReportMonthly was never called.
    double monthlyDate = -1;
    QString lineError;
    QString beepError;
};

struct FacadeFixture : ::testing::Test {
    // Members are destroyed in reverse declaration order, which is what lets this list outlive
    // printer.
    QStringList log; // outlives the facade, whose destructor still writes a line
    TKelPrinter printer;
    void SetUp() override
    {
        printer.setBuffersReceipts(false);
        // The first argument, the sender, is ignored; every line the facade logs is appended in
        // order.
        printer.Log = [this](const void *, const QString &s) { log << s; };
    }
    TKelPrinterSimulate *connectSimulator()
    {
        // Mode 0 is the serial form, and the simulator needs only a port name; the LAN address and
        // port stay empty.
        EXPECT_TRUE(printer.Connect(0, QStringLiteral("Simulate"), QStringLiteral("com1"), QString(), 0));
        // After a simulator connect, this returns the driver the facade now holds.
        return printer.PrintSimulate();
    }
};

// Gives the facade a test driver by connecting the simulator and swapping in the fake.
class FacadeWithFake : public FacadeFixture {
protected:
    FakeDriver *fake = nullptr;
    void SetUp() override
    {
        FacadeFixture::SetUp();
        auto d = std::make_unique<FakeDriver>();
        // The raw pointer stays usable only while printer keeps the driver it was given by move.
        fake = d.get();
        printer.AttachDriver(std::move(d));
    }
};

} // namespace


TEST_F(FacadeFixture, ProtocolNamesInAnyCaseSelectTheSimulator)
{
    // Upper case, lower case, and the Polish spelling in mixed case all pick the simulator;
    // Disconnect between rounds makes each name a fresh connect.
    for (const char *name : {"simulate", "SIMULATE", "Symulacja", "sYmUlAcJa"}) {
        ASSERT_TRUE(printer.Connect(0, QString::fromLatin1(name), QStringLiteral("com2"), QString(), 0)) << name;
        EXPECT_EQ(printer.Protocol(), QStringLiteral("Simulate"));
        // The port is reported in upper case, so com2 comes back as COM2.
        EXPECT_EQ(printer.COM(), QStringLiteral("COM2"));
        printer.Disconnect();
    }
}

TEST_F(FacadeFixture, LanForASerialOnlyDriverIsRefused)
{
    // Mode 1 asks for LAN; the simulator is refused, and no driver is left attached.
    EXPECT_FALSE(printer.Connect(1, QStringLiteral("simulate"), QString(), QStringLiteral("10.0.0.1"), 6666));
    EXPECT_EQ(printer.LastErrorStr(), QStringLiteral("Wybrany protokół jest nieobsługiwany."));
    EXPECT_EQ(printer.Driver(), nullptr);
}

TEST_F(FacadeFixture, UnknownProtocolFailsWithItsName)
{
    EXPECT_FALSE(printer.Connect(0, QStringLiteral("nosuchdevice"), QStringLiteral("COM1"), QString(), 0));
    EXPECT_EQ(printer.LastErrorStr(), QStringLiteral("Nieznany protokół drukarki: nosuchdevice"));
    // After an unknown name, Protocol and COM both report the same placeholder word.
    EXPECT_EQ(printer.Protocol(), QStringLiteral("Nieznany"));
    EXPECT_EQ(printer.COM(), QStringLiteral("Nieznany"));
}

// Without a device every failure says so; no failure is ever without its text.
TEST_F(FacadeFixture, NoDriverGivesDefaultsAndSaysWhyItFailed)
{
    EXPECT_FALSE(printer.Beep());
    // Result lines take the form "Drukarka: <operation> - FAIL <text>".
    EXPECT_EQ(log.last(), QStringLiteral("Drukarka: Beep - FAIL Drukarka nie jest podłączona."));
    EXPECT_EQ(printer.LastErrorStr(), QStringLiteral("Drukarka nie jest podłączona."));
    // Queries give default values (-1, 0.0, empty) while the not-connected text stays set.
    EXPECT_EQ(printer.LastDocNumber(false), -1);
    EXPECT_EQ(printer.LastErrorStr(), QStringLiteral("Drukarka nie jest podłączona."));
    EXPECT_EQ(printer.GetDateTime(), 0.0);
    EXPECT_TRUE(printer.LastDocIdn().isEmpty());
    EXPECT_FALSE(printer.Connected());
}

TEST_F(FacadeFixture, UnsupportedOperationIsRefusedWith900)
{
    connectSimulator();
    log.clear();
    EXPECT_FALSE(printer.SetHeader(QStringLiteral("x")));
    EXPECT_EQ(log.last(), QStringLiteral("Drukarka: SetHeader - FAIL 900#Kod nieobsługiwany przez ten model drukarki."));
    EXPECT_EQ(printer.LastErrorStr(), QStringLiteral("900#Kod nieobsługiwany przez ten model drukarki."));
    // The text does not start with #E, so the code is 250, as the parsing table below shows.
    EXPECT_EQ(printer.LastErrorCode(), 250);
    // The next operation clears the text.
    EXPECT_TRUE(printer.Beep());
    EXPECT_FALSE(printer.isLastError());
}

TEST_F(FacadeFixture, RaiseErrorThrowsAfterWritingTheResultLine)
{
    connectSimulator();
    // With raising on, the failing call still writes its FAIL line first and only then throws.
    printer.setRaiseError(true);
    EXPECT_THROW(printer.SetFooter(QStringLiteral("x")), Exception);
    EXPECT_TRUE(log.last().startsWith(QStringLiteral("Drukarka: SetFooter - FAIL 900#")));
}

TEST(FacadeErrors, ErrorTextParsing)
{
    // Traced rows: "#E5#Brak papieru" loses its #E and yields code 5; "#E17" with no second #
    // still yields 17; a non-numeric code or a text without the #E prefix yields 250; an empty
    // text yields code 0.
    struct Case {
        const char *stored;
        const char *text;
        int code;
    } cases[] = {
        {"", "", 0},
        {"#E5#Brak papieru", "5#Brak papieru", 5},
        {"#E17", "17", 17},
        {"#Exy#zle", "xy#zle", 250},
        {"Błąd drukarki Kod:1950", "Błąd drukarki Kod:1950", 250},
        {"900#Kod nieobsługiwany przez ten model drukarki.", "900#Kod nieobsługiwany przez ten model drukarki.", 250},
    };
    for (const Case &c : cases) {
        // A new facade for each row, so no earlier text carries over.
        TKelPrinter p;
        p.setLastErrorStr(QString::fromUtf8(c.stored));
        EXPECT_EQ(p.LastErrorStr(), QString::fromUtf8(c.text)) << c.stored;
        EXPECT_EQ(p.LastErrorCode(), c.code) << c.stored;
    }
}

TEST_F(FacadeWithFake, StatusFaultCancelsTheReceiptAndFailsTheLine)
{
    struct Case {
        int status;
        const char *text;
    } cases[] = {
        {1, "Podniesiona dźwignia"},
        {4, "Brak papieru kopia"},
        {10, "Podniesiona pokrywa przy zasilaniu"},
        {12, "Nieznany błąd statusu drukarki: 12"},
    };
    // Status 12 has no known text, so the message ends with the number itself.
    for (const Case &c : cases) {
        fake->status = c.status;
        const int cancelsBefore = fake->cancels;
        // The status is read before the line: each fault cancels once and the line never reaches
        // the driver, so lines stays 0.
        EXPECT_FALSE(printer.TransactionLine(QStringLiteral("Chleb"), 1, 2.5, 2.5, QStringLiteral("A"), 1));
        EXPECT_EQ(printer.LastErrorStr(), QString::fromUtf8(c.text));
        EXPECT_EQ(fake->cancels, cancelsBefore + 1);
        EXPECT_EQ(fake->lines, 0);
    }
    fake->status = 0;
    // Status 0 lets the line through to the driver.
    EXPECT_TRUE(printer.TransactionLine(QStringLiteral("Chleb"), 1, 2.5, 2.5, QStringLiteral("A"), 1));
    EXPECT_EQ(fake->lines, 1);
}

TEST_F(FacadeWithFake, DriverFailureOnALineCancelsAndKeepsTheDriverText)
{
    // The driver throws its text in stored form; the facade strips #E and reads 1950 as the code.
    fake->lineError = QStringLiteral("#E1950#Zła stawka");
    EXPECT_FALSE(printer.TransactionLine(QStringLiteral("x"), 1, 1, 1, QStringLiteral("A"), 1));
    EXPECT_EQ(fake->cancels, 1);
    EXPECT_EQ(printer.LastErrorCode(), 1950);
    // The result line shows the text without the #E prefix.
    EXPECT_EQ(log.last(), QStringLiteral("Drukarka: TransactionLine - FAIL 1950#Zła stawka"));
}

TEST_F(FacadeWithFake, NotConnectedAtStartSetsTheTextButStillAsksTheDriver)
{
    fake->connected = false;
    // The not-connected text is set, yet the call still returns what the driver answers, which
    // here is true.
    EXPECT_TRUE(printer.TransactionStart(QString()));
    EXPECT_EQ(printer.LastErrorStr(), QStringLiteral("Drukarka nie jest podłączona."));
}

TEST_F(FacadeWithFake, MonthlyReportOfDateZeroAsksForThePreviousMonth)
{
    // Day numbers count from 1899-12-30, the OLE convention; 0 makes the facade pick day 1 of the
    // month before the current one.
    EXPECT_TRUE(printer.ReportMonthly(0));
    const QDate today = QDate::currentDate();
    const QDate expected = QDate(today.year(), today.month(), 1).addMonths(-1);
    // The expectation uses addMonths, so a run in January expects December of the year before.
    EXPECT_EQ(QDate(1899, 12, 30).addDays(static_cast<qint64>(fake->monthlyDate)), expected);
}

TEST_F(FacadeWithFake, CheckOptionsLowerCasesTheWord)
{
    // The facade lowers "RECEIPT" to the only word the fake accepts.
    EXPECT_TRUE(printer.CheckOptions(QStringLiteral("RECEIPT")));
    fake->connected = false;
    // A disconnected driver makes the check fail even for the accepted word.
    EXPECT_FALSE(printer.CheckOptions(QStringLiteral("receipt")));
}

TEST_F(FacadeFixture, DisconnectTwiceSucceedsBothTimes)
{
    connectSimulator();
    log.clear();
    // The second call has no driver left and still reports success with its own log line.
    EXPECT_TRUE(printer.Disconnect());
    EXPECT_TRUE(printer.Disconnect());
    EXPECT_EQ(log, QStringList({QStringLiteral("Drukarka: Disconnect - SUCCESS"), QStringLiteral("Drukarka: Disconnect - SUCCESS")}));
}

TEST_F(FacadeFixture, CashOperationsLogTheirAmounts)
{
    connectSimulator();
    log.clear();
    // Currency counts are 10000 per unit: 1000000 logs as 100.00 and 305000 as 30.50, leaving
    // 695000, which logs as 69.50.
    EXPECT_TRUE(printer.CashIn(Currency::fromCount(1000000)));
    EXPECT_TRUE(printer.CashOut(Currency::fromCount(305000)));
    Currency c;
    EXPECT_TRUE(printer.Cash(c));
    EXPECT_EQ(c.count, 695000);
    EXPECT_EQ(log, QStringList({QStringLiteral("Drukarka: CashIn: 100.00 - SUCCESS"),
                                QStringLiteral("Drukarka: CashOut: 30.50 - SUCCESS"),
                                QStringLiteral("Drukarka: Cash: 69.50 - SUCCESS")}));
}

TEST_F(FacadeFixture, VatRatesAreJoinedWithHashes)
{
    connectSimulator();
    // Every rate is followed by '#', including the last.
    EXPECT_EQ(printer.GetVATRates(), QStringLiteral("23.00#7.00#"));
}

TEST_F(FacadeFixture, SettingsFileIsReadFromSectionSettings)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("vkpprinter.ini"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // A CRLF INI file with its keys under the [Settings] section.
    f.write("[Settings]\r\nBoutRate=9600\r\nParity=2\r\nStopBits=3\r\nByteSize=7\r\nRSMode=1\r\nStream=1\r\n");
    f.close();
    printer.LoadSettings(file);
    const TCOMSettings &s = printer.COMSettings();
    EXPECT_EQ(s.f_BoutRate, 9600);
    EXPECT_EQ(s.f_Parity, 2);
    EXPECT_EQ(s.f_StopBits, 3);
    EXPECT_EQ(s.f_ByteSize, 7);
    EXPECT_EQ(s.f_RSMode, 1);
    EXPECT_EQ(s.f_Stream, 1);
    // A missing file leaves the values loaded before unchanged.
    printer.LoadSettings(dir.filePath(QStringLiteral("missing.ini")));
    EXPECT_EQ(printer.COMSettings().f_BoutRate, 9600);
}

TEST(FacadeProtocols, SupportedListInOrder)
{
    TKelPrinter p;
    // Fixed order; every name, including the last, ends with CRLF.
    EXPECT_EQ(p.getSupportedProtocols(),
              QStringLiteral("Posnet\r\nThermal\r\nInnova\r\nElzab\r\nNovitus\r\nFarex\r\nSimulate\r\nKasa fiskalna: Posnet\r\n"));
}

TEST(VatRateText, SharedConvention)
{
    // Letters A to G are slots 0 to 6, and "ptub" is slot 1. A number is a percent with only its
    // whole part kept, so "23,5" gives 23, and surrounding spaces are trimmed. "zw" in any case,
    // with or without a dot, is exempt. Anything else, including "h" past G, is Percent 0.
    struct Case {
        const char *text;
        VatRateSpec::Kind kind;
        int value;
    } cases[] = {
        {"A", VatRateSpec::Slot, 0},   {"ptub", VatRateSpec::Slot, 1}, {"G", VatRateSpec::Slot, 6},
        {"23", VatRateSpec::Percent, 23}, {" 23.00 ", VatRateSpec::Percent, 23}, {"23,5", VatRateSpec::Percent, 23},
        {"zw", VatRateSpec::Exempt, 0}, {"ZW.", VatRateSpec::Exempt, 0}, {"abc", VatRateSpec::Percent, 0},
        {"h", VatRateSpec::Percent, 0},
    };
    for (const Case &c : cases) {
        VatRateSpec v = ParseVatRate(QString::fromLatin1(c.text));
        EXPECT_EQ(v.kind, c.kind) << c.text;
        EXPECT_EQ(v.value, c.value) << c.text;
    }
    // The rejected rate text appears in lower case in the message.
    EXPECT_EQ(UnsupportedVatRateText(QStringLiteral("XX")), QStringLiteral("Drukarka nie obsługuje tej stawki VAT: xx"));
}
