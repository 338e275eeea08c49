// The emulated register's own checks of the requests it receives: the refusals an
// integrator meets when a frame or its fields are wrong.
#include "kasaposnetemulator.h"
#include "printer/kasaposnet/kelprinterkasaposnet.h"

#include <gtest/gtest.h>

#include <QTcpSocket>

using namespace vkp;
using namespace vkp::kasaposnet;

namespace {

// Sends raw bytes to the emulator over TCP and decodes its answer.
int refusalFor(int port, const QByteArray &bytes)
{
    // Gives -1 when no connection is made within 3 s. Otherwise it reads until ScanFrame sees a
    // whole frame or 3 s pass without data.
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
    if (!s.waitForConnected(3000))
        return -1;
    s.write(bytes);
    s.waitForBytesWritten(3000);
    QByteArray in;
    while (ScanFrame(in).status != TFrameScan::Complete && s.waitForReadyRead(3000))
        in += s.readAll();
    // When the wait runs out, the partial bytes are still decoded, and DecodeAnswer turns a cut
    // frame into 9988.
    return DecodeAnswer(in).errorCode;
}

// Lets tests wrap a hand-built body whose length or count fields EncodeRequest would never write.
QByteArray withBody(const QByteArray &body) { return WrapFrame(body); }

} // namespace

TEST(KasaEmulator, RefusesBrokenRequests)
{
    TKasaPosnetEmulator emu;
    const int port = emu.StartTcp(0);
    // Counter 1, command 14, no fields: every broken case below is a change to this request or
    // built beside it.
    const QByteArray good = EncodeRequest(1, 14, {});
    QByteArray badCrc = good;
    // Flips the low bit of the byte three from the end, ahead of the closing two bytes, which
    // breaks only the CRC.
    badCrc[badCrc.size() - 3] = static_cast<char>(badCrc.at(badCrc.size() - 3) ^ 0x01);
    QByteArray lone = good;
    // Inserts a DLE followed by 'A' at offset 4, which leaves a DLE inside the body that is not
    // doubled.
    lone.insert(4, QByteArray("\x10" "A", 2));
    // Length field 17 for an empty payload.
    const QByteArray wrongLength = withBody(QByteArray::fromHex("01000000 1100 0000 0e00"));
    // A goods record whose price ends in the BCD byte 0xAA.
    QByteArray fields = TKasaFields().V(1).S("a").S("").N(0).N(0).B(0).B(0).B(0).B(1).B(0).B(0).B(0).B(0).B(0).B(1).B(1).Bytes();
    // An N field is its letter plus six bytes (two zero bytes and four BCD bytes), so the letter's
    // index plus 6 is the last BCD byte.
    fields[fields.indexOf('N') + 6] = static_cast<char>(0xAA);
    QByteArray head = QByteArray::fromHex("06000000 0000 1000 3408");
    // The length is set to fields plus kRequestOverhead, the rule RequestSplitsBack checks. Only
    // the BCD digit is then wrong.
    head[4] = static_cast<char>(fields.size() + kRequestOverhead);
    const QByteArray badBcd = withBody(head + fields);
    const struct {
        const char *what;
        QByteArray bytes;
        int code;
    } cases[] = {
        {"good", good, 0},
        {"wrong CRC", badCrc, 3006},
        {"undoubled DLE", lone, 3003},
        {"length does not match", wrongLength, 3007},
        {"unknown command", EncodeRequest(2, 777, {}), 3008},
        {"too few fields", EncodeRequest(3, 2110, TKasaFields().V(1)), 3013},
        {"too many fields", EncodeRequest(4, 2810, TKasaFields().V(1).B(0)), 3012},
        {"wrong field type", EncodeRequest(5, 2810, TKasaFields().B(1)), 3010},
        {"BCD digit above 9", badBcd, 6669},
    };
    // Each case opens its own connection, so one refusal cannot affect the next.
    for (const auto &c : cases)
        EXPECT_EQ(refusalFor(port, c.bytes), c.code) << c.what;
}

TEST(KasaEmulator, DeclaredCountMustMatchTheFields)
{
    TKasaPosnetEmulator emu;
    const int port = emu.StartTcp(0);
    // Two fields in the payload, three declared.
    const QByteArray body = QByteArray::fromHex("01000000 1400 0300 0a0b") + QByteArray("V\x01\x00", 3);
    QByteArray fixed = body;
    // A length of 3 plus overhead matches the three payload bytes, so only the declared count of 3
    // is wrong, giving 6668.
    fixed[4] = static_cast<char>(3 + kRequestOverhead);
    EXPECT_EQ(refusalFor(port, withBody(fixed)), 6668);
}

TEST(KasaEmulator, DumpFollowsTheClockAndDatabases)
{
    TKasaPosnetEmulator emu;
    // Month 13 is refused with an answer starting "ERR", and the clock is left unset.
    EXPECT_EQ(emu.Control(QStringLiteral("clock 2024-13-01 00:00:00")).left(3), QStringLiteral("ERR"));
    EXPECT_EQ(emu.Control(QStringLiteral("clock 2024-03-03 03:03:03")), QStringLiteral("OK"));
    EXPECT_TRUE(emu.Dump().startsWith(QStringLiteral("CLOCK 2024-03-03 03:03:0")));
    // A fresh register already holds cashier 1.
    EXPECT_TRUE(emu.Dump().contains(QStringLiteral("USER 1\tKIEROWNIK\t\t\t\t65535\t0\t0\n")));
    EXPECT_EQ(emu.Control(QStringLiteral("frobnicate")), QStringLiteral("ERR unknown control: frobnicate"));
    // "error" without a code answers with a usage text.
    EXPECT_EQ(emu.Control(QStringLiteral("error 14")).left(9), QStringLiteral("ERR usage"));
}
