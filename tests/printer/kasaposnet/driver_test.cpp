// The cash-register driver against the emulated register, over a pseudo-terminal
// and over TCP, and through the printer facade.
#include "kasaposnetemulator.h"
#include "foundation/utils/keldates.h"
#include "printer/kasaposnet/kelprinterkasaposnet.h"
#include "support/devicelink.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <functional>

using namespace vkp;

namespace {

[[maybe_unused]] auto *const kQtEnv = ::testing::AddGlobalTestEnvironment(new test::QtEnvironment("kasaposnet_tests"));

using test::raised;

QString timeText(const QDateTime &t) { return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

struct KasaLink : test::DeviceLink<TKasaPosnetEmulator, TKelPrinterKasaPosnet> {
    void control(const QString &line) { ASSERT_EQ(emu.Control(line), QStringLiteral("OK")) << qPrintable(line); }
    // The dump's lines for one kind of record ("PLU", "USER", "GROUP").
    QStringList dumped(const QString &kind) const
    {
        return emu.Dump().split(QLatin1Char('\n')).filter(QRegularExpression(QLatin1Char('^') + kind + QLatin1Char(' ')));
    }
};

INSTANTIATE_TEST_SUITE_P(Links, KasaLink, test::kLinks, test::linkName);

} // namespace

// The connect sequence must send exactly three commands, in the order 501, 18, 20. Each logged
// command is its code followed by its fields, so the first space-separated token is the code.
TEST_P(KasaLink, ConnectReadsIdentityHeaderAndRates)
{
    // On failure, the driver's last error text is printed, so a refused connect shows why.
    ASSERT_TRUE(connect()) << qPrintable(drv.LastErrorStr());
    QStringList codes;
    for (const QString &c : emu.Commands())
        codes << c.section(QLatin1Char(' '), 0, 0);
    EXPECT_EQ(codes, (QStringList{"501", "18", "20"}));
    EXPECT_EQ(drv.Version(), QStringLiteral("POSNET KASA EMULATOR 1.00"));
    // 28 is the emulator's model when none is set; the name-limit test below maps it to 40
    // characters.
    EXPECT_EQ(drv.Type(), 28);
    // Seven entries come back: five filled slots, then two empty strings.
    EXPECT_EQ(drv.StawkiVAT(), (QStringList{"23", "8", "5", "0", "ZW", "", ""}));
    EXPECT_TRUE(drv.Connected());
    // The first log line names the port from COM(). The second is the first answer, written in the
    // DumpFrame format behind an arrow.
    EXPECT_EQ(log.first(), QStringLiteral("Connect:") + drv.COM());
    EXPECT_TRUE(log.at(1).startsWith(QStringLiteral("<- SYN  STX ")));
    EXPECT_TRUE(log.contains(QStringLiteral("  Name:POSNET KASA EMULATOR 1.00")));
    // This test never sets the emulator clock, so the one date line logged on connect must carry
    // today's date.
    EXPECT_EQ(log.filter(QStringLiteral("  Date:") + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))).size(), 1)
        << qPrintable(log.join('\n'));
    // The header's lines are joined with CRLF in the log.
    EXPECT_TRUE(log.contains(QStringLiteral("  Nagłówek:SKLEP TESTOWY\r\nul. Próżna 1\r\n00-001 Warszawa")))
        << qPrintable(log.join('\n'));

    for (const char *opt : {"cashdevice", "Connected", "getdatetime"})
        EXPECT_TRUE(drv.CheckOptions(QLatin1String(opt))) << opt;
    // "cachdevice" is one letter away from an accepted option, so near matches must not pass.
    for (const char *opt : {"receipt", "cachdevice", "reportday"})
        EXPECT_FALSE(drv.CheckOptions(QLatin1String(opt))) << opt;

    // No header: no command 18, and the log says so.
    drv.Disconnect();
    EXPECT_FALSE(drv.Connected());
    control(QStringLiteral("header"));
    emu.ClearCommands();
    log.clear();
    ASSERT_TRUE(connect());
    // With no header, command 18 is never sent.
    EXPECT_TRUE(emu.Commands(18).isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("  BRAK ZAPROGRAMOWANEGO NAGŁÓWKA!!")));
}

// After each "model" control line the test reconnects, so the limit GetPLUMaxLen reports follows
// that model. For example, model 5 gives 16 characters and model 3 gives 23.
TEST_P(KasaLink, NameLimitFollowsTheModel)
{
    const struct {
        int model, len;
    } cases[] = {{28, 40}, {24, 40}, {1, 24}, {2, 24}, {7, 24}, {5, 16}, {10, 16}, {3, 23}};
    for (const auto &c : cases) {
        control(QStringLiteral("model %1").arg(c.model));
        ASSERT_TRUE(connect());
        int len = 0;
        EXPECT_TRUE(drv.GetPLUMaxLen(len));
        EXPECT_EQ(len, c.len) << "model " << c.model;
    }
}

// Answers holding 0x03 bytes (a date in March, group 3, ...) and bytes above 127
// (Polish letters), delivered in two pieces cut right after their first 0x03.
TEST_P(KasaLink, AnswersWithEtxBytesAndHighBytesAreReadWhole)
{
    // A clock with every field at 3 makes the date-time answer carry several 0x03 bytes. A reader
    // that stopped at the first 0x03 would return a cut answer.
    control(QStringLiteral("clock 2024-03-03 03:03:03"));
    connected();
    control(QStringLiteral("split * 40 0"));
    const QString when = DateTimeToStr(drv.GetDateTime());
    // Only the tens of the seconds are checked, since a few seconds may pass before the read.
    EXPECT_TRUE(when.startsWith(QStringLiteral("2024-03-03 03:03:0"))) << qPrintable(when);

    EXPECT_TRUE(drv.SetContext(QStringLiteral("GROUP")));
    // Position 0 stays empty, because the record number travels as the first argument. Reading
    // back puts the number there.
    QStringList group{QString(), QStringLiteral("Łódź ółę ŻÓŁW")};
    EXPECT_TRUE(drv.SetGROUP(QStringLiteral("3"), group));
    QStringList back;
    EXPECT_TRUE(drv.GetGROUP(QStringLiteral("3"), back));
    EXPECT_EQ(back, (QStringList{"3", "Łódź ółę ŻÓŁW"}));
    // The emulator's dump separates a record's fields with tabs.
    EXPECT_EQ(dumped(QStringLiteral("GROUP")), QStringList{"GROUP 3\tŁódź ółę ŻÓŁW"});
}

// A target more than an hour away moves the clock one hour in its direction; a smaller offset is
// set exactly. For example, asking 15:00 from 12:00 leaves the register at 13:00.
TEST_P(KasaLink, ClockIsSetAtMostOneHourAtATime)
{
    const QDateTime base(QDate(2024, 6, 10), QTime(12, 0, 0));
    const struct {
        const char *what;
        qint64 askSecs;    // asked, from the register's time
        qint64 expectSecs; // where the register's clock goes
    } cases[] = {
        {"three hours ahead: one hour", 3 * 3600, 3600},
        {"three hours back: one hour", -3 * 3600, -3600},
        {"ten minutes ahead: exactly", 600, 600},
    };
    connected();
    for (const auto &c : cases) {
        // The emulator clock is reset to base on every pass, so each case starts from 12:00:00.
        control(QStringLiteral("clock ") + timeText(base));
        EXPECT_TRUE(drv.SetDateTime(QDateTimeToDateTime(base.addSecs(c.askSecs)))) << c.what;
        // Between 0 and 5 seconds of slack covers the time between the set and the read of
        // emu.Clock().
        const qint64 off = base.addSecs(c.expectSecs).secsTo(emu.Clock());
        EXPECT_TRUE(off >= 0 && off < 5) << c.what << ": " << qPrintable(timeText(emu.Clock()));
    }
    // One command 16 is sent per case. The first case clamps to 13:00 on 10 June 2024, which gives
    // the hour and minute fields at the front and day, month and year at the end. The seconds in
    // the middle are left unchecked.
    const QStringList sets = emu.Commands(16);
    ASSERT_EQ(sets.size(), 3);
    EXPECT_TRUE(sets.at(0).startsWith(QStringLiteral("16 B13 B0 B"))) << qPrintable(sets.at(0));
    EXPECT_TRUE(sets.at(0).endsWith(QStringLiteral(" B10 B6 V2024"))) << qPrintable(sets.at(0));
    EXPECT_TRUE(journal().contains(QStringLiteral("ZEGAR 2024-06-10 12:00:0")));

    // What follows the first answer frame decides: a stale good frame, then a refusal.
    control(QStringLiteral("clock ") + timeText(base));
    control(QStringLiteral("extraframe 16"));
    control(QStringLiteral("error 16 2023"));
    // raised gives the text of what the call throws, or an empty string when it throws nothing.
    // Here the refusal in the second frame must win over the good frame before it.
    EXPECT_EQ(raised([&] { drv.SetDateTime(QDateTimeToDateTime(base)); }),
              QStringLiteral("Różnica większa niż godzina w trybie użytkownika w trybie fiskalnym Kod:2023"));
}

TEST_P(KasaLink, DailyAndCommunicationReports)
{
    connected();
    // The first daily report on a fresh register is number 1.
    EXPECT_TRUE(drv.ReportDay());
    EXPECT_TRUE(journal().contains(QStringLiteral("RAPORT DOBOWY NR 1")));

    // Programming not yet printed in a communication report blocks the daily report.
    EXPECT_TRUE(drv.SetContext(QStringLiteral("plu")));
    QStringList plu{QString(), QStringLiteral("Chleb"), QString(), QStringLiteral("23"), QStringLiteral("4.50")};
    EXPECT_TRUE(drv.SetPLU(QStringLiteral("1"), plu));
    // Code 948 blocks the daily report until ReportComm has printed the pending programming.
    EXPECT_EQ(raised([&] { drv.ReportDay(); }),
              QStringLiteral("Nie wydrukowano operacji programowania (Raport komunikacji) Kod:948"));
    EXPECT_TRUE(drv.ReportComm());
    EXPECT_TRUE(journal().contains(QStringLiteral("RAPORT KOMUNIKACJI NR 1\n    PLU 1 Chleb 4.50")));
    EXPECT_TRUE(drv.ReportDay());
    // Three 1165 commands are expected: the report before programming, the refused one and the one
    // after ReportComm. ReportComm sends a single 1171.
    EXPECT_EQ(emu.Commands(1165).size(), 3);
    EXPECT_EQ(emu.Commands(1171), QStringList{"1171"});
}

TEST_P(KasaLink, GoodsAreProgrammedAndReadBack)
{
    connected();
    // Context words: upper-cased; an unknown one sends nothing.
    EXPECT_TRUE(drv.SetContext(QStringLiteral("XYZ")));
    EXPECT_TRUE(emu.Commands().isEmpty());
    // Without the goods context the register refuses.
    QStringList plu{QString(), QStringLiteral("Chleb"), QString(), QStringLiteral("23"), QStringLiteral("4.50")};
    // Until a context is set, the register refuses goods records with code 917.
    EXPECT_EQ(raised([&] { drv.SetPLU(QStringLiteral("1"), plu); }), QStringLiteral("Nieprawidłowy identyfikator bazy Kod:917"));
    // Lower case "plu" is accepted and sends 2000 with two B fields.
    EXPECT_TRUE(drv.SetContext(QStringLiteral("plu")));
    EXPECT_EQ(emu.Commands(2000), QStringList{"2000 B0 B0"});

    // Case 1 trims the name and barcode, maps VAT 23 to slot 0, and reads back its empty positions
    // 5 and 6 as "0". Case 2 turns a tab in the name into a space and maps 8.00 to slot 1. Case 3
    // cuts the name to 40 characters and the barcode to 13, maps "zw" to slot 4, and stores 12.345
    // as 12.34.
    const struct {
        const char *number;
        QStringList in;   // positions 0..7 as a caller gives them
        const char *dump; // what the register then holds
        QStringList out;  // what GetPLU answers
    } cases[] = {
        {"1", {"", "  Chleb żytni  ", " 5901234123457 ", "23", "4.99", "", "", "2"},
         "PLU 1\tChleb żytni\t5901234123457\t0\t4.99\t2", {"1", "Chleb żytni", "5901234123457", "23", "4.99", "0", "0", "2"}},
        {"2", {"", "Masło\tekstra", "", "8.00", "0.29"},
         "PLU 2\tMasło ekstra\t\t1\t0.29\t1", {"2", "Masło ekstra", "", "8", "0.29", "0", "0", "1"}},
        {"3", {"", QString(45, QLatin1Char('x')), "590000000000199", "zw", "12.345"},
         "PLU 3\txxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\t5900000000001\t4\t12.34\t1", {}},
        {"", {"", "Numer zero", "", "17", "1"}, nullptr, {}}, // record 0: refused by the register
    };
    for (const auto &c : cases) {
        // A copy is passed, so the table's row is never touched by SetPLU.
        QStringList in = c.in;
        const QString err = raised([&] { drv.SetPLU(QLatin1String(c.number), in); });
        if (!c.dump) {
            EXPECT_EQ(err, QStringLiteral("Błędny parametr Kod:3010")) << c.number;
            continue;
        }
        EXPECT_EQ(err, QString()) << c.number;
        EXPECT_TRUE(dumped(QStringLiteral("PLU")).contains(QString::fromUtf8(c.dump))) << qPrintable(emu.Dump());
        // Cases with an empty expected list are not read back.
        if (!c.out.isEmpty()) {
            QStringList out;
            EXPECT_TRUE(drv.GetPLU(QLatin1String(c.number), out));
            EXPECT_EQ(out, c.out) << c.number;
        }
    }
    // Entry 0 is the request refused at the start, so entry 1 is case 1. The price 4.99 travels in
    // hundredths as N499, and position 7's "2" travels as a B field.
    EXPECT_TRUE(emu.Commands(2100).at(1).startsWith(QStringLiteral("2100 V1 SChleb żytni S5901234123457 N499 N0 B0 B0 B0 B2 B0 B0 B0 B0 B0 B1 B1")))
        << qPrintable(emu.Commands(2100).at(1));

    // Deleting, and reading a number with no record: an empty list.
    EXPECT_TRUE(drv.DelPLU(QStringLiteral("2")));
    EXPECT_EQ(emu.Commands(2140), QStringList{"2140 V2 B1 B1"});
    QStringList none{QStringLiteral("stale")};
    // A number with no record still returns true and empties the list, including any old content.
    EXPECT_TRUE(drv.GetPLU(QStringLiteral("2"), none));
    EXPECT_TRUE(none.isEmpty());
    // Records 1 and 3 remain.
    EXPECT_EQ(dumped(QStringLiteral("PLU")).size(), 2);
}

TEST_P(KasaLink, CashiersAndGroupsAreProgrammedAndReadBack)
{
    connected();
    // "User" in mixed case selects the cashier context.
    EXPECT_TRUE(drv.SetContext(QStringLiteral("User")));
    // The name is trimmed, and position 6 travels as a B field keeping only its low byte. 258 is
    // 0x102, so it goes out as B2 and is read back as "2".
    QStringList user{QString(), QStringLiteral(" Anna "), QStringLiteral("Nowak"), QStringLiteral("zmiana 1"), QString(),
                     QStringLiteral("7"), QStringLiteral("258"), QStringLiteral("1")};
    EXPECT_TRUE(drv.SetUSER(QStringLiteral("2"), user));
    EXPECT_EQ(emu.Commands(2500), QStringList{"2500 V2 SAnna SNowak Szmiana 1 S V7 B2 B1 B1 B1"});
    EXPECT_TRUE(dumped(QStringLiteral("USER")).contains(QStringLiteral("USER 2\tAnna\tNowak\tzmiana 1\t\t7\t2\t1")));
    QStringList back;
    EXPECT_TRUE(drv.GetUSER(QStringLiteral("2"), back));
    EXPECT_EQ(back, (QStringList{"2", "Anna", "Nowak", "zmiana 1", "", "7", "2", "1"}));
    // Record 1 is the logged-in user, so deleting it is refused with code 943. The request is
    // still sent, as the two 2540 commands show.
    EXPECT_EQ(raised([&] { drv.DelUSER(QStringLiteral("1")); }),
              QStringLiteral("Próba kasowania zalogowanego użytkownika Kod:943"));
    EXPECT_TRUE(drv.DelUSER(QStringLiteral("2")));
    EXPECT_EQ(emu.Commands(2540), (QStringList{"2540 V1 B1", "2540 V2 B1"}));
    // Only record 1 remains, the user every fresh register holds.
    EXPECT_EQ(dumped(QStringLiteral("USER")).size(), 1);
    // Texts the register cannot hold: a long one is refused by the register, one beyond
    // what the frame's length field can say is never sent.
    QStringList longName{QString(), QString(300, QLatin1Char('n'))};
    // 300 characters fit the frame and reach the register, which refuses them with 6666.
    EXPECT_EQ(raised([&] { drv.SetUSER(QStringLiteral("3"), longName); }), QStringLiteral("Zbyt długi łańcuch Kod:6666"));
    QStringList hugeName{QString(), QString(70000, QLatin1Char('n'))};
    // 70000 characters exceed what a 16-bit length field can hold. The driver refuses with 3007
    // before sending, so only two 2500 commands exist.
    EXPECT_EQ(raised([&] { drv.SetUSER(QStringLiteral("3"), hugeName); }), QStringLiteral("Błędna długość ramki Kod:3007"));
    EXPECT_EQ(emu.Commands(2500).size(), 2);

    EXPECT_TRUE(drv.SetContext(QStringLiteral("GROUP")));
    QStringList group{QString(), QStringLiteral("Pieczywo")};
    EXPECT_TRUE(drv.SetGROUP(QStringLiteral("1"), group));
    EXPECT_EQ(emu.Commands(2800), QStringList{"2800 V1 SPieczywo B1 B1"});
    EXPECT_TRUE(drv.GetGROUP(QStringLiteral("1"), back));
    EXPECT_EQ(back, (QStringList{"1", "Pieczywo"}));
    EXPECT_TRUE(drv.DelGROUP(QStringLiteral("1")));
    EXPECT_EQ(emu.Commands(2840), QStringList{"2840 V1 B1 B1"});
    // After the delete, no group lines are left in the dump.
    EXPECT_TRUE(dumped(QStringLiteral("GROUP")).isEmpty());
}

TEST_P(KasaLink, RefusedRecordsCarryTheirText)
{
    connected();
    EXPECT_TRUE(drv.SetContext(QStringLiteral("PLU")));
    QStringList chleb{QString(), QStringLiteral("Chleb"), QString(), QStringLiteral("23"), QStringLiteral("4.50")};
    // Record 1 named "Chleb" is stored first, so the duplicate-name case has something to collide
    // with.
    EXPECT_TRUE(drv.SetPLU(QStringLiteral("1"), chleb));
    // Commands are cleared, so each case counts 2100 requests from the state left by the previous
    // one.
    emu.ClearCommands();
    const struct {
        const char *what;
        const char *number;
        QStringList record;
        const char *text;
        bool sent;
    } cases[] = {
        {"same name as record 1", "2", {"", "Chleb", "", "23", "1"}, "Nazwa nie jest unikalna Kod:910", true},
        {"empty name", "2", {"", "   ", "", "23", "1"}, "Pusta nazwa rekordu Kod:945", true},
        {"unused VAT slot", "2", {"", "Bułka", "", "", "1"}, nullptr, true}, // slot 0 "23": accepted
        {"not a number", "x2", {"", "Bułka", "", "23", "1"}, "'x2' nie jest poprawną liczbą całkowitą", false},
        {"beyond a record number", "70000", {"", "Bułka", "", "23", "1"}, "Błędny parametr Kod:3010", false},
        {"price beyond eight digits", "2", {"", "Bułka", "", "23", "1000000"}, "Zbyt duża wartość BCD4 Kod:6667", false},
        {"negative price", "2", {"", "Bułka", "", "23", "-1"}, "Niepoprawna cena Kod:926", false},
        {"price not a number", "2", {"", "Bułka", "", "23", "4,50"}, "'4,50' nie jest poprawną liczbą", false},
    };
    for (const auto &c : cases) {
        const int before = static_cast<int>(emu.Commands(2100).size());
        QStringList rec = c.record;
        EXPECT_EQ(raised([&] { drv.SetPLU(QLatin1String(c.number), rec); }), c.text ? QString::fromUtf8(c.text) : QString())
            << c.what;
        // The 2100 count grows by one only for cases that reach the register.
        EXPECT_EQ(emu.Commands(2100).size(), before + (c.sent ? 1 : 0)) << c.what;
    }
}

// Record number 4112 (0x1010), a price whose BCD digits are all 0x10 bytes and an
// attribute 16: the request and the answer are full of doubled DLEs.
TEST_P(KasaLink, DleBytesTravelDoubledBothWays)
{
    connected();
    EXPECT_TRUE(drv.SetContext(QStringLiteral("PLU")));
    QStringList rec{QString(), QStringLiteral("Dle"), QString(), QStringLiteral("23"), QStringLiteral("101010.10"),
                    QString(), QString(), QStringLiteral("16")};
    EXPECT_TRUE(drv.SetPLU(QStringLiteral("4112"), rec));
    // LastRawRequest holds the bytes as they arrived, still stuffed.
    const QByteArray raw = emu.LastRawRequest();
    // 4112 travels as two 0x10 bytes, each doubled after the V.
    EXPECT_TRUE(raw.contains(QByteArray("V\x10\x10\x10\x10", 5))) << raw.toHex(' ').constData();
    // 101010.10 becomes 10101010 hundredths, that is two zero bytes and four 0x10 BCD bytes. All
    // four are doubled.
    EXPECT_TRUE(raw.contains(QByteArray("N\x00\x00\x10\x10\x10\x10\x10\x10\x10\x10", 11))) << raw.toHex(' ').constData();
    // The emulator's decoded view shows the single values again.
    EXPECT_TRUE(emu.Commands(2100).first().startsWith(QStringLiteral("2100 V4112 SDle S N10101010 N0 B0 B0 B0 B16 ")));
    QStringList back;
    EXPECT_TRUE(drv.GetPLU(QStringLiteral("4112"), back));
    // Every value survives the trip back with its DLEs undone.
    EXPECT_EQ(back, (QStringList{"4112", "Dle", "", "23", "101010.10", "0", "0", "16"}));
}

// Broken answers end in the register's error texts and never hang the driver.
TEST_P(KasaLink, BrokenAnswersGiveTheirCodes)
{
    connected();
    const struct {
        const char *fault;
        const char *text;
    } cases[] = {
        {"badcrc 2810", "Błąd CRC Kod:3006"},
        {"badstuff 2810", "Nierozpoznany kod błędu.  Kod:9988"},
        {"error 2810 3010", "Błędny parametr Kod:3010"},
        {"oversize 2810 5000", "Nierozpoznany kod błędu.  Kod:9988"},
        {"garbage 2810 40", nullptr},
        {"split 2810 60", nullptr},
        {"delay 2810 300", nullptr},
    };
    // The test expects each fault line to affect only the next exchange on command 2810. A second
    // call must then succeed and give group 5 with an empty name.
    for (const auto &c : cases) {
        control(QLatin1String(c.fault));
        QStringList back;
        EXPECT_EQ(raised([&] { drv.GetGROUP(QStringLiteral("5"), back); }), c.text ? QString::fromUtf8(c.text) : QString())
            << c.fault;
        // The next exchange is clean again.
        EXPECT_EQ(raised([&] { drv.GetGROUP(QStringLiteral("5"), back); }), QString()) << "after " << c.fault;
        // Group 5 was never programmed, so it reads back as its number and an empty name.
        EXPECT_EQ(back, (QStringList{"5", ""})) << c.fault;
    }
}

// A lost answer costs the command's answer wait, not a count of read passes.
TEST_P(KasaLink, SilenceGivesNoAnswerCodeWithinTheAnswerWait)
{
    connected();
    drv.setAnswerTimes({500, 1000});
    control(QStringLiteral("silence 14"));
    QString error;
    // boundedCall runs the call under a 4000 ms limit and calls emu.Stop() when the limit passes.
    // A negative result means the limit was hit.
    const qint64 ms = test::boundedCall(4000, [&] { error = raised([&] { drv.GetDateTime(); }); }, [&] { emu.Stop(); });
    ASSERT_GE(ms, 0) << "a lost answer was not given up within 4 s";
    EXPECT_EQ(error, QStringLiteral("Nierozpoznany kod błędu.  Kod:9988"));
    // The driver stays usable after the lost answer: the next read gives a real time.
    EXPECT_GT(drv.GetDateTime(), 0);
}

// A frame that stops before its DLE ETX: the serial line waits its rounds and gives up.
TEST(KasaSerial, TruncatedAnswerGivesNoAnswerCode)
{
    TKasaPosnetEmulator emu;
    TKelPrinterKasaPosnet drv;
    // StartPty gives the port name that Connect opens, so this test runs only over the
    // pseudo-terminal.
    ASSERT_TRUE(drv.Connect(emu.StartPty(), true));
    emu.Control(QStringLiteral("truncate 15"));
    EXPECT_EQ(raised([&] { drv.GetDateTime(); }), QStringLiteral("Nierozpoznany kod błędu.  Kod:9988"));
}

TEST(KasaTcp, LostConnectionIsATransportError)
{
    TKasaPosnetEmulator emu;
    TKelPrinterKasaPosnet drv;
    // StartTcp(0) gives the port the emulator listens on.
    ASSERT_TRUE(drv.ConnectLAN(QStringLiteral("127.0.0.1"), emu.StartTcp(0), true));
    emu.Control(QStringLiteral("drop 1165"));
    // When the connection drops during the daily report, the driver reports code 998, and
    // LastErrorStr carries the transport text with its ###ERROR prefix.
    EXPECT_EQ(raised([&] { drv.ReportDay(); }), QStringLiteral("Nierozpoznany kod błędu.  Kod:998"));
    EXPECT_EQ(drv.LastErrorStr(), QStringLiteral("###ERROR:Brak połączenia z urządzeniem."));
}

TEST(KasaSerial, PortThatCannotOpenAnswersFalse)
{
    TKelPrinterKasaPosnet drv;
    // A path that cannot open makes Connect return false instead of throwing, with error code 1
    // and a non-empty text.
    EXPECT_FALSE(drv.Connect(QStringLiteral("/dev/no-such-cash-register"), true));
    EXPECT_EQ(drv.LastErrorCode(), 1);
    EXPECT_FALSE(drv.LastErrorStr().isEmpty());
}

// --- through the facade ----------------------------------------------------------------------------

struct KasaFacade : test::FacadeLink<KasaLink> {
    bool connectFacade()
    {
        return FacadeLink::connectFacade(QStringLiteral("Kasa fiskalna: Posnet"), QStringLiteral("KASA FISKALNA: POSNET"));
    }
};

INSTANTIATE_TEST_SUITE_P(Links, KasaFacade, test::kLinks, test::linkName);

TEST_P(KasaFacade, OperationsRouteToTheRegisterOrAreUnsupported)
{
    control(QStringLiteral("clock 2024-03-03 10:00:00"));
    ASSERT_TRUE(connectFacade()) << qPrintable(printer.LastErrorStr());
    EXPECT_EQ(printer.Protocol(), QStringLiteral("Kasa fiskalna: Posnet"));
    EXPECT_EQ(printer.GetVersionName(), QStringLiteral("POSNET KASA EMULATOR 1.00"));
    EXPECT_TRUE(log.contains(QStringLiteral("  Name:POSNET KASA EMULATOR 1.00")));
    // The facade accepts the option in mixed case.
    EXPECT_TRUE(printer.CheckOptions(QStringLiteral("CashDevice")));
    EXPECT_FALSE(printer.CheckOptions(QStringLiteral("receipt")));
    EXPECT_TRUE(DateTimeToStr(printer.GetDateTime()).startsWith(QStringLiteral("2024-03-03 10:00:")));
    // 10:30 is within an hour of the register's 10:00, so the set is accepted directly.
    EXPECT_TRUE(printer.SetDateTime(EncodeDateTime(2024, 3, 3, 10, 30, 0, 0)));
    EXPECT_TRUE(printer.ReportDay());
    EXPECT_TRUE(printer.ReportComm());
    EXPECT_TRUE(printer.SetContext(QStringLiteral("PLU")));
    QStringList rec{QString(), QStringLiteral("Chleb"), QString(), QStringLiteral("23"), QStringLiteral("4.50")};
    EXPECT_TRUE(printer.SetPLU(QStringLiteral("1"), rec));
    // VAT 23 lands in slot 0, and an unset attribute is stored as 1.
    EXPECT_TRUE(dumped(QStringLiteral("PLU")).contains(QStringLiteral("PLU 1\tChleb\t\t0\t4.50\t1")));

    // What the register lacks is refused by the facade with the 900 text, nothing sent.
    emu.ClearCommands();
    EXPECT_FALSE(printer.TransactionStart(QString()));
    EXPECT_EQ(printer.LastErrorStr(), QStringLiteral("900#Kod nieobsługiwany przez ten model drukarki."));
    EXPECT_FALSE(printer.CashIn(Currency::fromDouble(10)));
    EXPECT_EQ(printer.LastErrorStr(), QStringLiteral("900#Kod nieobsługiwany przez ten model drukarki."));
    // Without documents, LastDocNumber gives -1.
    EXPECT_EQ(printer.LastDocNumber(false), -1);
    EXPECT_TRUE(emu.Commands().isEmpty());
    // The facade's results log writes "Drukarka: " and the operation name, then FAIL and the error
    // text.
    EXPECT_TRUE(results.contains(QStringLiteral("Drukarka: TransactionStart - FAIL 900#Kod nieobsługiwany przez ten model drukarki.")))
        << qPrintable(results.join('\n'));

    // A register refusal reaches the facade as its text.
    control(QStringLiteral("error 1165 2026"));
    // Injecting error 2026 on command 1165 makes the next daily report fail, and the register's
    // text and code reach LastErrorStr.
    EXPECT_FALSE(printer.ReportDay());
    EXPECT_EQ(printer.LastErrorStr(), QStringLiteral("Błąd zegara Kod:2026"));
    EXPECT_TRUE(printer.Disconnect());
}
