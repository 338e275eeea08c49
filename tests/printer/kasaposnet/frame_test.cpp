// The cash register's frame as bytes: doubling, CRC, fields, and the reading of
// answers, good and broken.
#include "printer/kasaposnet/kasaposnetframe.h"

#include "foundation/utils/codepage.h"

#include <gtest/gtest.h>

using namespace vkp::kasaposnet;

namespace {

// QByteArray::fromHex skips characters that are not hex digits, so the spaces in the tables only
// group bytes.
QByteArray hex(const char *h) { return QByteArray::fromHex(h); }

// A well-formed answer: status and fields as the register writes them.
QByteArray answer(int status, const TKasaFields &f) { return EncodeAnswer(501, 7, status, f); }

} // namespace

TEST(KasaFrame, CrcIsXmodem)
{
    // 0x31C3 is the standard XMODEM check value for "123456789". An empty input gives the initial
    // value 0.
    EXPECT_EQ(Crc16("123456789"), 0x31C3);
    EXPECT_EQ(Crc16(""), 0);
}

// Whole request frames, byte by byte.
TEST(KasaFrame, RequestBytes)
{
    struct Case {
        const char *what;
        quint32 counter;
        quint16 code;
        TKasaFields fields;
        const char *bytes;
    } cases[] = {
        // The length 16 is itself a DLE and travels doubled; the CRC is over the single byte.
        {"no payload", 0, 501, {}, "1002 00000000 1010 00 0000 f501 91e6 1003"},
        // A record number 16 ("V" 0x10 0x00) goes out as 0x10 0x10 0x00.
        {"record 16", 5, 2140, TKasaFields().V(16).B(1).B(1), "1002 05000000 1700 0300 5c08 56101000 4201 4201 bcce 1003"},
    };
    for (const Case &c : cases) {
        QByteArray want = hex(c.bytes);
        // Both sides are compared as spaced hex, so a mismatch prints readable bytes.
        EXPECT_EQ(EncodeRequest(c.counter, c.code, c.fields).toHex(' '), want.toHex(' ')) << c.what;
    }
}

TEST(KasaFrame, FieldEncodings)
{
    struct Case {
        const char *what;
        TKasaFields f;
        const char *bytes;
    } cases[] = {
        {"B low byte", TKasaFields().B(0x1FF), "42ff"},
        {"V little-endian", TKasaFields().V(0x1234), "563412"},
        {"L signed", TKasaFields().L(-2), "4cfeffffff"},
        {"N packed BCD", TKasaFields().N(12345678), "4e0000 12345678"},
        {"N drops digits above eight", TKasaFields().N(912345678), "4e0000 12345678"},
        {"N small", TKasaFields().N(499), "4e0000 00000499"},
        {"S bytes and a zero", TKasaFields().S(vkp::toCp1250(QStringLiteral("Żółć"))), "53 aff3b3e6 00"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.f.Bytes().toHex(), hex(c.bytes).toHex()) << c.what;
}

TEST(KasaFrame, PayloadFullOfDleRoundTrips)
{
    const QByteArray body(300, DLE); // also longer than 255 bytes
    const QByteArray frame = WrapFrame(body);
    // The opening is DLE STX, then each of the 300 DLEs doubled to 600 bytes.
    EXPECT_EQ(frame.left(602), QByteArray(2, DLE).replace(1, 1, QByteArray(1, STX)) + QByteArray(600, DLE));
    const TFrameScan s = ScanFrame(frame);
    ASSERT_EQ(s.status, TFrameScan::Complete);
    // end is the frame's size, so nothing follows the frame.
    EXPECT_EQ(s.end, frame.size());
    EXPECT_EQ(s.body.left(300), body);
    const quint16 crc = Crc16(body);
    // After unstuffing, the body is the 300 data bytes followed by the CRC, low byte first.
    EXPECT_EQ(static_cast<quint8>(s.body.at(300)), crc & 0xFF);
    EXPECT_EQ(static_cast<quint8>(s.body.at(301)), crc >> 8);
}

TEST(KasaFrame, ScanFindsTheFrame)
{
    struct Case {
        const char *what;
        QByteArray bytes;
        TFrameScan::Status status;
        // begin is where the frame starts in the bytes, or -1 when no start was found.
        qsizetype begin;
    } cases[] = {
        {"nothing", hex("414243"), TFrameScan::NoStart, -1},
        {"junk, then a frame", hex("4142 1002 03 1003"), TFrameScan::Complete, 2},
        {"a lone 0x03 is data", hex("1002 0303"), TFrameScan::Incomplete, 0},
        {"DLE as the last byte so far", hex("1002 0110"), TFrameScan::Incomplete, 0},
        {"doubled DLE then ETX", hex("1002 1010 1003"), TFrameScan::Complete, 0},
        {"undoubled DLE", hex("1002 01 1041 1003"), TFrameScan::BadStuffing, 0},
        {"STX without DLE", hex("02 41 1003"), TFrameScan::Complete, 0},
    };
    for (const Case &c : cases) {
        const TFrameScan s = ScanFrame(c.bytes);
        EXPECT_EQ(s.status, c.status) << c.what;
        EXPECT_EQ(s.begin, c.begin) << c.what;
    }
}

TEST(KasaFrame, DecodeAnswers)
{
    QByteArray badCrc = answer(1, TKasaFields().V(3));
    {
        TFrameScan s = ScanFrame(badCrc);
        QByteArray body = s.body;
        // Changes the last body byte, the CRC's high byte, then stuffs and wraps by hand. Stuffing
        // stays valid and only the CRC fails.
        body[body.size() - 1] = static_cast<char>(body.at(body.size() - 1) ^ 0x21);
        badCrc = QByteArray(1, DLE) + STX + Stuff(body) + DLE + ETX;
    }
    QByteArray unstuffed = answer(1, TKasaFields().V(0x4141));
    // V(0x4141) writes "VAA"; a DLE after the V is then followed by 'A' and not doubled.
    unstuffed.insert(unstuffed.indexOf("VAA") + 1, DLE);
    QByteArray cutField = EncodeAnswer(1, 1, 1, TKasaFields().S("abc"));
    {
        // A text without its 0 byte, in a frame that is otherwise whole.
        TFrameScan s = ScanFrame(cutField);
        // Drops the text's zero byte and the two CRC bytes. WrapFrame adds a fresh CRC, so the
        // frame is whole but the S field never ends.
        QByteArray body = s.body.left(s.body.size() - 3);
        cutField = WrapFrame(body);
    }
    struct Case {
        const char *what;
        QByteArray bytes;
        int code;
        QStringList fields;
    } cases[] = {
        {"good, with 0x03 and bytes above 127",
         answer(1, TKasaFields().B(3).V(0x0303).N(303030303).S(vkp::toCp1250(QStringLiteral("Łódź")))), 0,
         {"3", "771", "3030303", "Łódź"}},
        {"L is signed", answer(1, TKasaFields().L(-5)), 0, {"-5"}},
        {"refusal: field 1", answer(0, TKasaFields().L(0).L(3010).L(0).L(0)), 3010, {}},
        {"refusal: field 2 above 0 wins", answer(0, TKasaFields().L(0).L(3010).L(926).L(0)), 926, {}},
        {"refusal: field 1 not a number", answer(0, TKasaFields().L(0).S("x").L(0).L(0)), 255, {}},
        {"refusal with two fields", answer(0, TKasaFields().L(0).L(3010)), 9998, {}},
        {"wrong CRC", badCrc, 3006, {}},
        {"undoubled DLE", unstuffed, 9988, {}},
        {"truncated", answer(1, TKasaFields().V(1)).chopped(3), 9988, {}},
        {"a field runs past the frame", cutField, 9988, {}},
        {"too short", hex("10020303"), 9988, {}},
        {"empty", QByteArray(), 9988, {}},
        {"junk first", QByteArray("xx") + answer(1, TKasaFields().V(1)), 9988, {}},
    };
    for (const Case &c : cases) {
        const TKasaAnswer a = DecodeAnswer(c.bytes);
        EXPECT_EQ(a.errorCode, c.code) << c.what;
        EXPECT_EQ(a.fields, c.fields) << c.what;
    }
}

TEST(KasaFrame, UnknownTypeLetterEndsTheFields)
{
    QByteArray body = hex("0000 00000000 0000 0300 0100") + QByteArray("V\x01\x00Z\x05", 5);
    // The unknown letter 'Z' stops field reading without an error, so the V field before it is
    // kept.
    const TKasaAnswer a = DecodeAnswer(WrapFrame(body));
    EXPECT_EQ(a.errorCode, 0);
    EXPECT_EQ(a.fields, QStringList{"1"});
}

TEST(KasaFrame, WhatFollowsTheFirstFrameIsKept)
{
    const QByteArray second = answer(0, TKasaFields().L(0).L(2023).L(0).L(0));
    // rest keeps the bytes after the first frame, which lets the driver see that a later refusal
    // follows a good answer.
    const TKasaAnswer a = DecodeAnswer(answer(1, TKasaFields()) + second);
    EXPECT_EQ(a.errorCode, 0);
    EXPECT_EQ(a.rest, second);
    EXPECT_EQ(DecodeAnswer(a.rest).errorCode, 2023);
}

TEST(KasaFrame, RequestSplitsBack)
{
    // A counter of 0x10101010 makes all four counter bytes DLEs, so splitting must undo the
    // doubling there too.
    const QByteArray frame = EncodeRequest(0x10101010, 2100, TKasaFields().V(4112).N(10101010).B(16));
    const TFrameScan s = ScanFrame(frame);
    ASSERT_EQ(s.status, TFrameScan::Complete);
    TKasaRequest r;
    bool crcOk = false;
    ASSERT_TRUE(SplitRequest(s.body, r, crcOk));
    EXPECT_TRUE(crcOk);
    EXPECT_EQ(r.counter, 0x10101010u);
    EXPECT_EQ(r.code, 2100);
    EXPECT_EQ(r.declaredCount, 3);
    EXPECT_EQ(r.length, r.payload.size() + kRequestOverhead);
    QList<TKasaField> f;
    ASSERT_TRUE(ReadFields(r.payload, 10, f));
    ASSERT_EQ(f.size(), 3);
    EXPECT_EQ(f.at(0).text, "4112");
    EXPECT_EQ(f.at(1).text, "10101010");
    EXPECT_EQ(f.at(2).text, "16");
}

TEST(KasaFrame, DumpForTheLog)
{
    // Control bytes appear by name, printable bytes as themselves, and other bytes as $ with two
    // hex digits.
    EXPECT_EQ(DumpFrame(hex("1002 41 18 03 20 ff")), QStringLiteral(" SYN  STX A CAN  ETX $20 $FF "));
}

// Mangled answers (bytes changed, cut, repeated) always decode to a result; a good
// result only when the CRC still holds.
TEST(KasaFrame, MangledAnswersNeverBreakTheDecoder)
{
    const QByteArray good = answer(1, TKasaFields().V(16).S("Łódź").N(10101010).L(-1).B(3));
    quint32 seed = 12345;
    // A fixed seed makes every run produce the same 5000 mangled inputs.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (int i = 0; i < 5000; ++i) {
        QByteArray b = good;
        const int edits = 1 + static_cast<int>(next() % 4);
        for (int e = 0; e < edits; ++e) {
            // Truncating keeps at least one byte, so b.size() never reaches 0 and the modulo never
            // divides by zero.
            const qsizetype at = static_cast<qsizetype>(next() % static_cast<quint32>(b.size()));
            switch (next() % 4) {
            // Each edit either overwrites a byte, cuts after it, inserts a DLE or ETX, or appends
            // a copy of the tail.
            case 0: b[at] = static_cast<char>(next()); break;
            case 1: b.truncate(at + 1); break;
            case 2: b.insert(at, static_cast<char>(next() % 2 ? DLE : ETX)); break;
            default: b += b.mid(at); break;
            }
        }
        const TKasaAnswer a = DecodeAnswer(b);
        // A decode reported as good must come from a complete frame whose last two body bytes
        // equal the CRC of the rest, low byte first.
        if (a.errorCode == 0) {
            const TFrameScan s = ScanFrame(b);
            ASSERT_EQ(s.status, TFrameScan::Complete);
            EXPECT_EQ(Crc16(s.body.chopped(2)), static_cast<quint8>(s.body.at(s.body.size() - 2)) | static_cast<quint8>(s.body.back()) << 8);
        }
    }
}
