// Framing, check sums, answer parsing and field encodings of the Posnet driver,
// checked byte for byte against a scripted serial port.
#include "posnetemulator.h"
#include "printer/posnet/kelprinterposnet.h"
#include "printer/transport/serialport.h"
#include "support/qttest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>

using namespace vkp;

namespace {

// A serial port that records what is written and hands out scripted answers:
// each write releases the next scripted answer.
class ScriptedPort : public ISerialPort {
public:
    // The name stored here is what the tests read back after Connect to see which port the driver
    // opened.
    void setPortName(const QString &lName) override { name = lName; }
    QString portName() const override { return name; }
    // Each setter appends one line, in call order, with enum values as plain integers, so a test
    // can compare both which settings were applied and in what order.
    void setBaudRate(int v) override { settings << QStringLiteral("baud %1").arg(v); }
    void setParity(Parity v) override { settings << QStringLiteral("parity %1").arg(int(v)); }
    void setStopBits(StopBits v) override { settings << QStringLiteral("stop %1").arg(int(v)); }
    void setDataBits(int v) override { settings << QStringLiteral("bits %1").arg(v); }
    void setFlowControl(FlowControl v) override { settings << QStringLiteral("flow %1").arg(int(v)); }
    void setRS485(bool v) override { settings << QStringLiteral("rs485 %1").arg(v); }
    void setTimeouts(int, int) override {}
    void setActive(bool lActive) override { active = lActive; }
    bool isActive() const override { return active; }
    // Hands out everything pending at once, so an answer arrives in one piece unless a test splits
    // it.
    QByteArray readAvailable() override
    {
        // A closed port throws rather than returning nothing; the transport-failure test depends
        // on this.
        if (!active)
            throw Exception(QStringLiteral("closed"));
        // Counts every poll, including empty ones, so a test can measure how long the driver keeps
        // draining input.
        ++reads;
        QByteArray out;
        out.swap(pending);
        return out;
    }
    // Each write releases at most one scripted answer, so the script must list answers in the
    // order the driver sends commands. Once the script runs out, a write adds nothing and the
    // exchange sees silence.
    void write(const QByteArray &lData) override
    {
        written << lData;
        if (!answers.empty()) {
            pending += answers.front();
            answers.pop_front();
        }
    }
    // Never blocks and ignores the timeout: the result is true only if enough bytes are already
    // pending.
    bool waitForBytes(int n, int) override { return pending.size() >= n; }

    QString name;
    QStringList settings;
    int reads = 0;
    bool active = true;
    QByteArray pending;
    std::deque<QByteArray> answers;
    QList<QByteArray> written;
};

// Builds STX, text, '#', the four-character check value and ETX; it is used both for scripted
// answers and for the frames a test expects to see written.
QByteArray frame(const QByteArray &text)
{
    return QByteArray(1, '\x02') + text + '#' + TKelPrinterPosnet::CheckSum(text).toLatin1() + '\x03';
}

} // namespace

TEST(PosnetCrc, CheckValueAndLongCommands)
{
    EXPECT_EQ(TKelPrinterPosnet::CheckSum("123456789"), QStringLiteral("31C3"));
    // An empty text yields 0000.
    EXPECT_EQ(TKelPrinterPosnet::CheckSum(""), QStringLiteral("0000"));
    // Over 255 bytes every byte still counts; the emulator's table-driven CRC agrees.
    QByteArray longCmd = "hdrset\ttx" + QByteArray(500, 'H') + '\t';
    // The driver and the emulator compute the value independently, so agreement on a command
    // longer than 255 bytes shows that neither one stops early.
    EXPECT_EQ(TKelPrinterPosnet::Crc16(longCmd), TPosnetEmulator::Crc(longCmd));
    QByteArray changed = longCmd;
    // Position 400 lies past the 255th byte, so the value only changes if bytes that far in are
    // counted.
    changed[400] = 'h';
    EXPECT_NE(TKelPrinterPosnet::Crc16(longCmd), TKelPrinterPosnet::Crc16(changed));
}

TEST(PosnetFrame, CommandGoesOutFramedWithOneTrailingTab)
{
    ScriptedPort port;
    TKelPrinterPosnet drv(&port);
    port.answers = {frame("sid\tnmX\t"), frame("sid\t")};
    // Two answers are scripted because each call writes once. With or without the trailing tab,
    // the same frame goes out, so the driver adds a tab only when one is missing.
    drv.SendCommand(QStringLiteral("sid"));
    drv.SendCommand(QStringLiteral("sid\t"));
    ASSERT_EQ(port.written.size(), 2);
    const QByteArray expected = QByteArray("\x02sid\t#") + TKelPrinterPosnet::CheckSum("sid\t").toLatin1() + "\x03";
    EXPECT_EQ(port.written[0], expected);
    EXPECT_EQ(port.written[1], expected);
    // Texts leave as Windows-1250 bytes and the CRC covers those bytes.
    port.answers = {frame("hdrset\t")};
    drv.SendCommand(QStringLiteral("hdrset\ttxŁódź"));
    const QByteArray cp = "hdrset\ttx\xa3\xf3\x64\x9f\t";
    // The check value must be computed over the encoded bytes, not the Unicode text; otherwise the
    // printer would reject the frame.
    EXPECT_EQ(port.written[2], QByteArray(1, '\x02') + cp + '#' + TKelPrinterPosnet::CheckSum(cp).toLatin1() + '\x03');
    // An empty command sends nothing.
    EXPECT_TRUE(drv.SendCommand(QString()).isEmpty());
    EXPECT_EQ(port.written.size(), 3);
}

TEST(PosnetFrame, SerialAnswerDropsLeadingNoiseAndJoinsPieces)
{
    ScriptedPort port;
    TKelPrinterPosnet drv(&port);
    // The explicit length 6 keeps the embedded zero byte. SendCommand returns the answer from STX
    // onward and drops the noise in front of it.
    port.answers = {QByteArray("\xff\x00junk", 6) + frame("sprn\tpr0\t")};
    EXPECT_EQ(drv.SendCommand(QStringLiteral("sprn")), frame("sprn\tpr0\t"));
    EXPECT_TRUE(drv.ParseAnswer(frame("sprn\tpr0\t"), false));
    EXPECT_EQ(drv.GetField(QStringLiteral("pr")), QStringLiteral("0"));
}

TEST(PosnetFrame, DumpFrameMakesBytesReadable)
{
    EXPECT_EQ(TKelPrinterPosnet::DumpFrame(QByteArray("\x02sid\t#1A2B\x03")), QStringLiteral(" STX sid TAB #1A2B ETX "));
    EXPECT_EQ(TKelPrinterPosnet::DumpFrame(QByteArray("a b\n\xa3", 5)), QStringLiteral("a$20 b$0A $A3 "));
}

// Results by input: malformed frames (too short, no STX or ETX, empty) give 9988; ERR without a
// numeric "?code" gives 255; a missing check value fails with code 0. Otherwise the fields are the
// mnemonic plus each tab-separated field, empty ones kept, with no extra field after the final
// tab. Raw mode parses unframed text.
TEST(PosnetParse, AnswerTable)
{
    struct Case {
        const char *name;
        QByteArray answer;
        bool raw;
        bool ok;
        int code;
        QStringList fields;
    };
    const Case cases[] = {
        {"good", frame("sid\tnmThermal\tvr1.0\t"), false, true, 0, {"sid", "nmThermal", "vr1.0"}},
        {"empty fields kept", frame("scomm\t\tts1\t"), false, true, 0, {"scomm", "", "ts1"}},
        {"mnemonic only", frame("trline\t"), false, true, 0, {"trline"}},
        {"ERR with code", frame("ERR\t?1950\t"), false, false, 1950, {}},
        {"ERR without number", frame("ERR\t?x\t"), false, false, 255, {}},
        {"ERR without question mark", frame("ERR\tcmtrline\t"), false, false, 255, {}},
        {"command with error field", frame("trline\t?2102\t"), false, false, 2102, {}},
        {"too short", QByteArray("\x02??\x03"), false, false, 9988, {}},
        {"no STX", QByteArray("sid\tnm\t#1234\x03"), false, false, 9988, {}},
        {"no ETX", QByteArray("\x02sid\tnm\t#1234"), false, false, 9988, {}},
        {"empty", QByteArray(), false, false, 9988, {}},
        {"no check digits: not good, no code", QByteArray("\x02sid\tnmabcdef\x03"), false, false, 0, {}},
        {"raw text", QByteArray("scnt\tbn17\thn5\t"), true, true, 0, {"scnt", "bn17", "hn5"}},
    };
    ScriptedPort port;
    TKelPrinterPosnet drv(&port);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // ParseAnswer alone does not reset the code, as the transport-failure test shows, so each
        // case starts from a fresh SendCommand.
        drv.SendCommand(QString()); // clears the error code
        EXPECT_EQ(drv.ParseAnswer(c.answer, c.raw), c.ok);
        EXPECT_EQ(drv.LastErrorCode(), c.code);
        EXPECT_EQ(drv.LastResult(), c.fields);
    }
}

TEST(PosnetParse, TransportFailureIsNotOverwritten)
{
    ScriptedPort port;
    port.active = false; // reading a closed port raises inside the exchange
    TKelPrinterPosnet drv(&port);
    // The exception from readAvailable is caught inside the exchange. It becomes a "###ERROR:"
    // answer and code 998, not a thrown error.
    const QByteArray answer = drv.SendCommand(QStringLiteral("sid"));
    EXPECT_TRUE(answer.startsWith("###ERROR:"));
    EXPECT_EQ(drv.LastErrorCode(), 998);
    // Even a well-formed frame neither succeeds nor replaces the recorded transport code.
    EXPECT_FALSE(drv.ParseAnswer(frame("sid\t"), false));
    EXPECT_EQ(drv.LastErrorCode(), 998);
}

TEST(PosnetParse, FullInputQueueDiscardsInputForTwiceTheDelay)
{
    ScriptedPort port;
    TKelPrinterPosnet drv(&port);
    drv.setDelay(50);
    port.pending = "stale answers";
    EXPECT_FALSE(drv.ParseAnswer(frame("ERR\t?14\t"), false));
    EXPECT_EQ(drv.LastErrorCode(), 14);
    // With a delay of 50, the drain lasts twice that, 100 ms, polled every 10 ms: 10 reads. The
    // first read already empties pending.
    EXPECT_EQ(port.reads, 10); // 100 ms in steps of 10 ms
    EXPECT_TRUE(port.pending.isEmpty());
    port.reads = 0;
    EXPECT_FALSE(drv.ParseAnswer(frame("ERR\t?15\t"), false));
    // Code 15 is not followed by a drain, so no reads happen.
    EXPECT_EQ(port.reads, 0);
}

TEST(PosnetParse, GetField)
{
    ScriptedPort port;
    TKelPrinterPosnet drv(&port);
    // Before any answer is parsed, the default is returned.
    EXPECT_EQ(drv.GetField(QString(), QStringLiteral("def")), QStringLiteral("def"));
    ASSERT_TRUE(drv.ParseAnswer(frame("scnt\trd3\thn2345\tbn17\thn9\t"), false));
    EXPECT_EQ(drv.GetField(QString()), QStringLiteral("scnt"));
    // With "hn" appearing twice, the first occurrence wins; the name is also trimmed before
    // lookup, as the next check shows.
    EXPECT_EQ(drv.GetField(QStringLiteral("hn")), QStringLiteral("2345")); // the first one
    EXPECT_EQ(drv.GetField(QStringLiteral(" bn ")), QStringLiteral("17"));
    EXPECT_EQ(drv.GetField(QStringLiteral("fn"), QStringLiteral("-")), QStringLiteral("-"));
}

TEST(PosnetEncoding, AmountsAndQuantities)
{
    // Amounts go out as whole hundredths: 45.5 becomes 4550. NaN becomes 0, and huge values are
    // capped at 90000000000000000.
    const std::pair<double, const char *> amounts[] = {
        {12.345, "1234"}, {45.5, "4550"}, {4.5, "450"}, {0.1, "10"}, {0.29, "29"},
        {1.005, "100"}, {0, "0"}, {99999.99, "9999999"}, {-2.5, "-250"},
        {std::nan(""), "0"}, {1e300, "90000000000000000"}};
    for (const auto &[v, text] : amounts)
        EXPECT_EQ(TKelPrinterPosnet::AmountText(v), QLatin1String(text)) << v;
    const std::pair<double, const char *> quantities[] = {
        {1, "1"}, {2.5, "2.5"}, {0.1234, "0.123"}, {10, "10"}, {1.0005, "1"}, {0.001, "0.001"}};
    for (const auto &[v, text] : quantities)
        EXPECT_EQ(TKelPrinterPosnet::QuantityText(v), QLatin1String(text)) << v;
}

TEST(PosnetEncoding, BuyerWrapping)
{
    struct Case {
        QString in;
        QString out;
    };
    // With width 38, the driver cuts at the last break that fits and replaces it with a carriage
    // return. "Przedsiębiorstwo Handlowo-Usługowe" is 34 characters, and the next blank falls past
    // 38, so the cut comes after it. In the last case, the second newline is the last break within
    // 38 and becomes \r, while the first newline stays.
    const Case cases[] = {
        {QStringLiteral("Jan Kowalski"), QStringLiteral("Jan Kowalski")},
        {QStringLiteral("Przedsiębiorstwo Handlowo-Usługowe EXAMPLE Spółka z o.o. Warszawa"),
         QStringLiteral("Przedsiębiorstwo Handlowo-Usługowe\rEXAMPLE Spółka z o.o. Warszawa")},
        // No blank among the first 38: cut hard at 38.
        {QString(45, QLatin1Char('x')), QString(38, QLatin1Char('x')) + QLatin1Char('\r') + QString(7, QLatin1Char('x'))},
        // A line break from "|" counts as a place to cut.
        {QStringLiteral("EXAMPLE Spółka z o.o.\nul. Długa 15\n00-950 Warszawa"),
         QStringLiteral("EXAMPLE Spółka z o.o.\nul. Długa 15\r00-950 Warszawa")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TKelPrinterPosnet::WrapText(c.in, 38), c.out) << qPrintable(c.in);
}

TEST(PosnetErrors, DecodeErrorCode)
{
    TKelPrinterPosnet drv;
    // The result is the table text followed by " Kod:" and the number. Codes outside the table,
    // such as 998 and 57, share the generic text.
    EXPECT_EQ(drv.DecodeErrorCode(1950), QStringLiteral("Przekroczony zakres totalizerów paragonu. Kod:1950"));
    EXPECT_EQ(drv.DecodeErrorCode(9988), QStringLiteral("Brak odpowiedzi z drukarki Kod:9988"));
    EXPECT_EQ(drv.DecodeErrorCode(53), QStringLiteral("Błąd wykonywania operacji przez kasę. Kod:53"));
    EXPECT_EQ(drv.DecodeErrorCode(2102), QStringLiteral("Stawka nieaktywna Kod:2102"));
    EXPECT_EQ(drv.DecodeErrorCode(12), QStringLiteral("Nie można wykonać rozkazu w  trybie natychmiastowym Kod:12"));
    const QString unknown = QStringLiteral("Niewykryty kod błędu. (Przyczyną błędu może być nieprawidłowo podana stawka "
                                           "VAT lub przekroczony limit dozwolonej ilości znaków w polu Nazwa.)");
    EXPECT_EQ(drv.DecodeErrorCode(998), unknown + QStringLiteral(" Kod:998"));
    EXPECT_EQ(drv.DecodeErrorCode(57), unknown + QStringLiteral(" Kod:57"));
}

TEST(PosnetOptions, CheckOptions)
{
    TKelPrinterPosnet drv;
    for (const char *w : {"receipt", "invoice", "linesafter", "multiplepayments", "getlastdocid", "programming"})
        EXPECT_TRUE(drv.CheckOptions(QLatin1String(w))) << w;
    // Matching is case-sensitive, and an empty word is refused.
    for (const char *w : {"reportdaynofiscal", "cashdevice", "RECEIPT", ""})
        EXPECT_FALSE(drv.CheckOptions(QLatin1String(w))) << w;
}

TEST(SerialPortNames, ComNamesMapToPlatformDevices)
{
    const QStringList ports = getComList();
    // COM1 maps to the first listed port if there is one. A number past the list, such as COM300,
    // maps to /dev/ttyS299, and device paths pass through unchanged.
    EXPECT_EQ(resolvePortName(QStringLiteral("COM1")), ports.value(0, QStringLiteral("/dev/ttyS0")));
    EXPECT_EQ(resolvePortName(QStringLiteral("com300")), QStringLiteral("/dev/ttyS299"));
    EXPECT_EQ(resolvePortName(QStringLiteral("/dev/pts/7")), QStringLiteral("/dev/pts/7"));
    EXPECT_EQ(resolvePortName(QStringLiteral("/dev/ttyUSB0")), QStringLiteral("/dev/ttyUSB0"));
}

TEST(PosnetSerialSettings, IniValuesMapToPortSettings)
{
    struct Case {
        TCOMSettings ini;
        QStringList applied; // ISerialPort enums: parity None..Space, stop One/OneAndHalf/Two, flow None/XonXoff/Hardware
    };
    // Fields are baud, parity, stop bits, data bits, RS-485 and flow. Stop 1, 2 and 3 map to One,
    // Two and OneAndHalf. Values outside the known lists (stop 0, bits 9, flow 7) are skipped, and
    // RS-485 is on only for 1.
    const Case cases[] = {
        {{9600, 0, 1, 8, 0, 0}, {"baud 9600", "parity 0", "stop 0", "bits 8", "rs485 0", "flow 0"}},
        {{19200, 1, 2, 7, 1, 1}, {"baud 19200", "parity 1", "stop 2", "bits 7", "rs485 1", "flow 1"}},
        {{115200, 3, 3, 8, 2, 2}, {"baud 115200", "parity 3", "stop 1", "bits 8", "rs485 0", "flow 2"}},
        {{4800, 4, 0, 9, 0, 7}, {"baud 4800", "parity 4", "rs485 0"}}, // out-of-list values leave the port alone
        {{0, 2, 2, 7, 1, 1}, {}},                                     // baud 0: nothing applied, no log line
    };
    for (const Case &c : cases) {
        ScriptedPort port;
        // The port starts closed, so Connect must open it itself; otherwise the first read would
        // throw.
        port.active = false;
        TKelPrinterPosnet drv(&port);
        drv.setDelay(0);
        QStringList log;
        drv.LogEvent = [&](const void *, const QString &s) { log << s; };
        drv.setCOMSettings(c.ini);
        // One answer per command the connect sequence writes, in this order. The scomm answer's
        // fs0 makes InFiscalization false, and the rtcget date and time are logged with seconds
        // added.
        port.answers = {frame("sid\tnmP\tvr1\t"), frame("vatget\tva23.00\t"), frame("rtcget\tda2026-01-02,03:04\t"),
                        frame("scomm\tfs0\tts0\thr0\t"), frame("trcancel\t"), frame("sprn\tpr0\t")};
        EXPECT_TRUE(drv.Connect(QStringLiteral("COM2"), true));
        EXPECT_EQ(port.name, QStringLiteral("COM2"));
        EXPECT_EQ(port.settings, c.applied);
        // Baud 0 suppresses both the settings and the "DevConf:" log line.
        EXPECT_EQ(log.filter(QStringLiteral("DevConf:")).size(), c.ini.f_BoutRate > 0 ? 1 : 0);
        EXPECT_FALSE(drv.InFiscalization());
        EXPECT_TRUE(log.contains(QStringLiteral("  Date:2026-01-02 03:04:00")));
    }
    // A port name that is not a number after "COM" opens COM1.
    ScriptedPort port;
    TKelPrinterPosnet drv(&port);
    drv.setDelay(0);
    port.answers = {frame("sid\t"), frame("vatget\t"), frame("rtcget\t"), frame("scomm\t"), frame("trcancel\t"), frame("sprn\t")};
    EXPECT_TRUE(drv.Connect(QStringLiteral("COMx"), true));
    EXPECT_EQ(port.name, QStringLiteral("COM1"));
    // The port receives COM1, while COM() still reports the name as given.
    EXPECT_EQ(drv.COM(), QStringLiteral("COMx"));
}
