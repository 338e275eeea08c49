// The emulated printer on its own: what it refuses on the wire, and the
// posnet-emulator program as integrators run it.
#include "posnetemulator.h"
#include "printer/posnet/kelprinterposnet.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

using namespace vkp;

namespace {

QByteArray frame(const QByteArray &text)
{
    return QByteArray(1, '\x02') + text + '#' + TKelPrinterPosnet::CheckSum(text).toLatin1() + '\x03';
}

// Sends raw bytes and answers the first complete frame's text (without STX, check and ETX).
struct RawClient {
    QTcpSocket socket;
    explicit RawClient(int port)
    {
        socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
        socket.waitForConnected(2000);
    }
    QByteArray ask(const QByteArray &bytes)
    {
        socket.write(bytes);
        socket.waitForBytesWritten(1000);
        QByteArray got;
        while (!got.contains('\x03') && socket.waitForReadyRead(1000))
            got += socket.readAll();
        const qsizetype s = got.indexOf('\x02');
        const qsizetype e = got.indexOf('\x03');
        if (s < 0 || e < s + 6)
            return got;
        return got.mid(s + 1, e - s - 6);
    }
    QByteArray cmd(const QByteArray &text) { return ask(frame(text)); }
};

} // namespace

TEST(PosnetEmulator, RefusesWhatAPrinterRefuses)
{
    TPosnetEmulator emu;
    RawClient c(emu.StartTcp(0));
    ASSERT_EQ(c.socket.state(), QAbstractSocket::ConnectedState);
    const std::pair<QByteArray, QByteArray> cases[] = {
        {QByteArray("\x02sid\t#0000\x03"), "ERR\t?5\t"},          // wrong check value
        {QByteArray("\x02sid\t\x03"), "ERR\t?15\t"},              // no check value
        {frame("nosuch\t"), "nosuch\t?1\t"},                       // unknown command
        {frame("trline\tnaX\tvt0\tpr100\til1\t"), "trline\t?2005\t"}, // no transaction
        {frame("trinit\t"), "trinit\t"},
        {frame("trinit\t"), "trinit\t?2038\t"},                   // already in one
        {frame("trline\tnaX\tvt5\tpr100\til1\t"), "trline\t?2102\t"}, // inactive rate
        {frame("trline\tnaX\tvt0\tpr0\til1\t"), "trline\t?2006\t"},
        {frame("trline\tnaX\tvt0\tpr100\til0\t"), "trline\t?2007\t"},
        {frame("trline\tnaX\tvt0\til1\t"), "trline\t?2\t"},       // missing field
        {frame("trline\tnaX\tvt0\tpr1,50\til1\t"), "trline\t?3\t"}, // comma in an amount
        {frame("vatset\tva22.00\t"), "vatset\t?2038\t"},
        {frame("trline\tnaX\tvt0\tpr100\til1\t"), "trline\t"},
        {frame("trend\tto200\t"), "trend\t?2008\t"},               // wrong total
        {frame("trpayment\tty0\twa50\tre0\t"), "trpayment\t"},
        {frame("trend\tto100\t"), "trend\t?2054\t"},               // payments do not cover it
        {frame("trcancel\t"), "trcancel\t"},
        {frame("papfeed\tln21\t"), "papfeed\t?2058\t"},
        {frame("trftrln\tid1\tnaX\t"), "trftrln\t?2064\t"},
        {frame("scnt\t"), "scnt\trd0\thn1\tbn0\tfn0\t"},           // the cancelled receipt was printed
    };
    for (const auto &[request, answer] : cases)
        EXPECT_EQ(c.ask(request), answer) << request.toPercentEncoding().constData();
    // Noise before a frame and a frame broken off by a new one are skipped.
    EXPECT_EQ(c.ask("noise\x02sid\t" + frame("sprn\t")), QByteArray("sprn\tpr0\t"));
}

// Faults on the way back: whether the command ran (the counters) and what the
// client sees (an answer, nothing, a closed connection).
TEST(PosnetEmulator, LostAnswersAndSilence)
{
    TPosnetEmulator emu;
    const int port = emu.StartTcp(0);
    RawClient c(port);
    const QByteArray opened = "trinit\t", item = "trline\tnaX\tvt0\tpr100\til1\t", end = "trend\tto100\t";
    auto state = [&emu] { return emu.Control(QStringLiteral("state")); };

    // lose: the end never arrives; the receipt stays open and is not printed.
    ASSERT_EQ(c.cmd(opened), opened);
    ASSERT_EQ(c.cmd(item), "trline\t");
    EXPECT_EQ(emu.Control(QStringLiteral("lose trend")), QStringLiteral("OK"));
    EXPECT_TRUE(c.cmd(end).isEmpty());
    EXPECT_TRUE(state().contains(QStringLiteral("ts=1 ")) && state().contains(QStringLiteral("bn=0 ")) &&
                state().contains(QStringLiteral("ignored=1"))) << qPrintable(state());
    EXPECT_TRUE(emu.Documents().isEmpty());

    // hang: the end runs (printed once), then nothing is taken for a while, and then
    // the device answers again.
    EXPECT_EQ(emu.Control(QStringLiteral("hang trend 1.5")), QStringLiteral("OK"));
    EXPECT_TRUE(c.cmd(end).isEmpty());
    EXPECT_TRUE(c.cmd("scnt\t").isEmpty()); // silent: not even a query is answered
    EXPECT_EQ(emu.Documents().size(), 1);
    EXPECT_TRUE(state().contains(QStringLiteral("ts=0 ")) && state().contains(QStringLiteral("bn=1 ")) &&
                state().contains(QStringLiteral("ignored=2"))) << qPrintable(state());
    QThread::msleep(600);
    EXPECT_EQ(c.cmd("scnt\t"), "scnt\trd0\thn1\tbn1\tfn0\t");

    // mute: from now on, for a while; "clear" ends it early.
    EXPECT_EQ(emu.Control(QStringLiteral("mute 30")), QStringLiteral("OK"));
    EXPECT_TRUE(c.cmd("sprn\t").isEmpty());
    EXPECT_EQ(emu.Control(QStringLiteral("clear")), QStringLiteral("OK"));
    EXPECT_EQ(c.cmd("sprn\t"), "sprn\tpr0\t");
    EXPECT_TRUE(emu.Control(QStringLiteral("mute x")).startsWith(QStringLiteral("ERR")));
    EXPECT_TRUE(emu.Control(QStringLiteral("hang trend")).startsWith(QStringLiteral("ERR")));

    // drop: the command runs, and the connection is closed instead of the answer.
    EXPECT_EQ(emu.Control(QStringLiteral("drop cash")), QStringLiteral("OK"));
    EXPECT_TRUE(c.cmd("cash\tkw500\twp1\t").isEmpty());
    EXPECT_TRUE(c.socket.state() == QAbstractSocket::UnconnectedState || c.socket.waitForDisconnected(2000));
    EXPECT_EQ(emu.Control(QStringLiteral("cash")), QStringLiteral("6.00")); // 1.00 from the receipt
    RawClient again(port);
    EXPECT_EQ(again.cmd("sprn\t"), "sprn\tpr0\t");
}

TEST(PosnetEmulator, ControlLines)
{
    TPosnetEmulator emu;
    EXPECT_EQ(emu.Control(QStringLiteral("error trline 1950 2")), QStringLiteral("OK"));
    EXPECT_EQ(emu.Control(QStringLiteral("rates 23,8,5,0,zw,-,-")), QStringLiteral("OK"));
    EXPECT_TRUE(emu.Control(QStringLiteral("rates 23,8")).startsWith(QStringLiteral("ERR")));
    EXPECT_TRUE(emu.Control(QStringLiteral("error trline")).startsWith(QStringLiteral("ERR")));
    EXPECT_TRUE(emu.Control(QStringLiteral("frobnicate")).startsWith(QStringLiteral("ERR")));
    EXPECT_TRUE(emu.Control(QStringLiteral("state")).contains(QStringLiteral("faults=1")));
    EXPECT_EQ(emu.Control(QStringLiteral("clear")), QStringLiteral("OK"));
    EXPECT_TRUE(emu.Control(QStringLiteral("state")).contains(QStringLiteral("faults=0")));
}

TEST(PosnetEmulatorProgram, ServesAPseudoTerminalAndTakesControlLines)
{
    const QString program = QStringLiteral(VKP_BINARY_DIR "/tools/posnet-emulator/posnet-emulator");
    if (!QFile::exists(program))
        GTEST_SKIP() << "posnet-emulator not built";
    QTemporaryDir dir;
    const QString journal = dir.filePath(QStringLiteral("journal.txt"));
    QProcess proc;
    proc.start(program, {QStringLiteral("--pty"), QStringLiteral("--journal"), journal,
                         QStringLiteral("--rates"), QStringLiteral("23,8,5,0,zw,-,-")});
    ASSERT_TRUE(proc.waitForStarted(5000));
    ASSERT_TRUE(proc.waitForReadyRead(5000));
    const QString first = QString::fromLocal8Bit(proc.readLine()).trimmed();
    ASSERT_TRUE(first.startsWith(QStringLiteral("PTY /dev/"))) << qPrintable(first);
    const QString path = first.mid(4);

    {
        TKelPrinterPosnet drv;
        drv.setDelay(20);
        ASSERT_TRUE(drv.Connect(path, true)) << qPrintable(drv.LastErrorStr());
        proc.write("error trline 1950\n");
        ASSERT_TRUE(proc.waitForReadyRead(5000));
        EXPECT_EQ(QString::fromLocal8Bit(proc.readLine()).trimmed(), QStringLiteral("OK"));
        drv.TransactionStart(QString());
        EXPECT_THROW(drv.TransactionLine(QStringLiteral("Chleb"), 1, 4.5, 4.5, QStringLiteral("A"), 1, QString(),
                                         QString(), 0, QString(), 0, {}),
                     Exception);
        drv.TransactionLine(QStringLiteral("Chleb"), 1, 4.5, 4.5, QStringLiteral("A"), 1, QString(), QString(), 0,
                            QString(), 0, {});
        drv.TransactionEnd(4.5, 5, 0, 0, QString(), true, QString(), QString(), 0, {});
    }
    proc.write("quit\n");
    EXPECT_TRUE(proc.waitForFinished(5000));
    EXPECT_EQ(proc.exitCode(), 0);
    QFile f(journal);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("PARAGON FISKALNY")));
    EXPECT_TRUE(text.contains(QStringLiteral("Chleb")));
    EXPECT_TRUE(text.contains(QStringLiteral("Reszta                              0.50")));
}
