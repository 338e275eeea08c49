/*
 * Builds and reads Posnet frames as plain functions on bytes. The field builder appends typed
 * fields. EncodeRequest or EncodeAnswer puts a header before them, and WrapFrame adds the CRC, the
 * DLE doubling and the DLE STX / DLE ETX marks. Incoming bytes go through ScanFrame, which finds
 * one frame in a stream and undoes the doubling. SplitRequest or DecodeAnswer then checks the CRC
 * and reads the header, and ReadFields turns the payload back into typed values as text. The only
 * state shared between calls is the CRC table, built once on first use.
 */
#include "printer/kasaposnet/kasaposnetframe.h"

#include "foundation/utils/codepage.h"

#include <cstdlib>

namespace vkp::kasaposnet {

namespace {

// Appends the lowest `bytes` bytes of v, low byte first; higher bytes are dropped, so 0x12345 with
// bytes 2 gives 0x45 0x23.
void putLE(QByteArray &out, quint64 v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Reads `bytes` bytes starting at `at` as a little-endian number; callers keep at + bytes within
// in.
quint32 getLE(const QByteArray &in, qsizetype at, int bytes)
{
    quint32 v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= static_cast<quint32>(static_cast<quint8>(in.at(at + i))) << (8 * i);
    return v;
}

// The CRC covers the body only and follows it low byte first, before any DLE doubling is applied.
QByteArray withCrc(const QByteArray &lBody)
{
    QByteArray b = lBody;
    putLE(b, Crc16(lBody), 2);
    return b;
}

} // namespace

// Each of the 256 table entries is the CRC step for one high byte. Every input byte then costs one
// lookup, indexed by the CRC's high byte XOR the byte. Example: for the single byte 0x01 the CRC
// starts at 0 and looks up entry 1, which is 0x1021, so the result is 0x1021; an empty input gives
// 0.
quint16 Crc16(const QByteArray &lData)
{
    static const auto table = [] {
        struct T {
            quint16 v[256];
        } t{};
        for (int i = 0; i < 256; ++i) {
            quint16 c = static_cast<quint16>(i << 8);
            for (int b = 0; b < 8; ++b)
                c = (c & 0x8000) ? static_cast<quint16>((c << 1) ^ 0x1021) : static_cast<quint16>(c << 1);
            t.v[i] = c;
        }
        return t;
    }();
    quint16 crc = 0;
    for (const char ch : lData)
        crc = static_cast<quint16>((crc << 8) ^ table.v[((crc >> 8) ^ static_cast<quint8>(ch)) & 0xFF]);
    return crc;
}

// --- fields ---------------------------------------------------------------------------

TKasaFields &TKasaFields::B(int lValue)
{
    // Each builder writes its type letter, then its value, and counts the field so that the
    // header's field count matches the bytes.
    fBytes += 'B';
    putLE(fBytes, static_cast<quint64>(lValue), 1);
    ++fCount;
    return *this;
}

TKasaFields &TKasaFields::V(int lValue)
{
    fBytes += 'V';
    putLE(fBytes, static_cast<quint64>(lValue), 2);
    ++fCount;
    return *this;
}

TKasaFields &TKasaFields::L(qint32 lValue)
{
    fBytes += 'L';
    putLE(fBytes, static_cast<quint32>(lValue), 4);
    ++fCount;
    return *this;
}

TKasaFields &TKasaFields::N(qint64 lValue)
{
    // The magnitude is taken and only its last eight decimal digits are kept. Example: 123456789
    // becomes 23456789, written as 0, 0, 0x23, 0x45, 0x67, 0x89.
    quint64 v = static_cast<quint64>(lValue < 0 ? -(lValue + 1) + 1 : lValue) % 100000000ULL;
    char digits[8];
    for (int i = 7; i >= 0; --i) {
        digits[i] = static_cast<char>(v % 10);
        v /= 10;
    }
    fBytes += 'N';
    fBytes += '\0';
    fBytes += '\0';
    for (int i = 0; i < 8; i += 2)
        fBytes += static_cast<char>((digits[i] << 4) | digits[i + 1]);
    ++fCount;
    return *this;
}

TKasaFields &TKasaFields::S(const QByteArray &lBytes)
{
    fBytes += 'S';
    // A zero byte inside lBytes ends the text early for the reader, since ReadFields stops an S
    // field at the first zero.
    fBytes += lBytes;
    fBytes += '\0';
    ++fCount;
    return *this;
}

// --- frames ---------------------------------------------------------------------------

QByteArray Stuff(const QByteArray &lBody)
{
    QByteArray out;
    // The reserve is only a size hint; the output grows past it when many DLEs are doubled.
    out.reserve(lBody.size() + lBody.size() / 8 + 4);
    for (const char ch : lBody) {
        out += ch;
        // Only DLE is doubled; a lone STX or ETX in the body stays single, because the reader
        // treats only DLE ETX as the end.
        if (ch == DLE)
            out += DLE;
    }
    return out;
}

QByteArray WrapFrame(const QByteArray &lBody)
{
    QByteArray out;
    out.reserve(lBody.size() + 16);
    out += DLE;
    out += STX;
    // The CRC is appended before stuffing, so a CRC byte equal to 0x10 is doubled like any other.
    out += Stuff(withCrc(lBody));
    out += DLE;
    out += ETX;
    return out;
}

QByteArray EncodeRequest(quint32 lCounter, quint16 lCode, const TKasaFields &lFields)
{
    QByteArray body;
    body.reserve(kRequestHeader + lFields.Bytes().size());
    putLE(body, lCounter, 4);
    // The length is payload + 16: the 10 header bytes, the 2 CRC bytes and the 4 framing bytes,
    // with no count of doubled DLEs.
    putLE(body, static_cast<quint64>(lFields.Bytes().size() + kRequestOverhead), 2);
    putLE(body, static_cast<quint64>(lFields.Count()), 2);
    putLE(body, lCode, 2);
    body += lFields.Bytes();
    return WrapFrame(body);
}

QByteArray EncodeAnswer(quint16 lCode, quint32 lCounter, int lStatus, const TKasaFields &lFields)
{
    QByteArray body;
    body.reserve(kAnswerHeader + lFields.Bytes().size());
    putLE(body, lCode, 2);
    putLE(body, lCounter, 4);
    // The 18 is the 12 header bytes, the 2 CRC bytes and the 4 framing bytes.
    putLE(body, static_cast<quint64>(lFields.Bytes().size() + kAnswerOverhead), 2);
    putLE(body, static_cast<quint64>(lFields.Count()), 2);
    putLE(body, static_cast<quint64>(lStatus), 2);
    body += lFields.Bytes();
    return WrapFrame(body);
}

TFrameScan ScanFrame(const QByteArray &lBytes, qsizetype lFrom)
{
    TFrameScan r;
    const qsizetype stx = lBytes.indexOf(STX, std::max<qsizetype>(lFrom, 0));
    if (stx < 0)
        return r;
    // The DLE before the STX counts as the frame's start only when it lies at or after lFrom.
    r.begin = (stx > lFrom && lBytes.at(stx - 1) == DLE) ? stx - 1 : stx;
    r.status = TFrameScan::Incomplete;
    const qsizetype n = lBytes.size();
    r.body.reserve(n - stx);
    // The body is collected byte by byte from after the STX; an ETX with no DLE before it is
    // ordinary data.
    for (qsizetype i = stx + 1; i < n; ++i) {
        const char c = lBytes.at(i);
        if (c != DLE) {
            r.body += c;
            continue;
        }
        if (i + 1 >= n)
            return r; // the byte after the DLE has not arrived yet
        const char d = lBytes.at(i + 1);
        if (d == DLE) {
            r.body += DLE;
            ++i;
        } else if (d == ETX) {
            r.status = TFrameScan::Complete;
            r.end = i + 2;
            return r;
        } else {
            // A DLE followed by any other byte, including a second STX, cannot come from
            // WrapFrame, so the scan stops with end just past that DLE.
            r.status = TFrameScan::BadStuffing;
            r.end = i + 1;
            return r;
        }
    }
    // The bytes ran out without DLE ETX: the frame is Incomplete, end stays -1, and the caller may
    // scan again once more bytes arrive.
    return r;
}

bool SplitRequest(const QByteArray &lBody, TKasaRequest &lOut, bool &lCrcOk)
{
    lCrcOk = false;
    // Fewer than 12 bytes cannot hold a header and a CRC.
    if (lBody.size() < kRequestHeader + 2)
        return false;
    const QByteArray data = lBody.left(lBody.size() - 2);
    // The header is filled in even when the CRC fails; lCrcOk leaves that decision to the caller.
    lCrcOk = Crc16(data) == getLE(lBody, lBody.size() - 2, 2);
    lOut.counter = getLE(data, 0, 4);
    lOut.length = static_cast<int>(getLE(data, 4, 2));
    lOut.declaredCount = static_cast<int>(getLE(data, 6, 2));
    lOut.code = static_cast<int>(getLE(data, 8, 2));
    lOut.payload = data.mid(kRequestHeader);
    return true;
}

bool ReadFields(const QByteArray &lPayload, int lMax, QList<TKasaField> &lOut, qsizetype *lStop)
{
    lOut.clear();
    qsizetype at = 0;
    const qsizetype n = lPayload.size();
    bool whole = true;
    // Reading stops at lMax fields, at the payload's end or at a byte that is no type letter; none
    // of these counts as truncation.
    while (static_cast<int>(lOut.size()) < lMax && at < n) {
        TKasaField f;
        f.type = lPayload.at(at);
        int width = 0;
        switch (f.type) {
        case 'B': width = 1; break;
        case 'V': width = 2; break;
        case 'L': width = 4; break;
        case 'N': width = 6; break;
        case 'S': width = -1; break;
        default: width = 0; break;
        }
        if (width == 0)
            break; // not a type letter: the fields end here
        ++at;
        if (width < 0) {
            // An S value runs up to the next zero byte. Without one the field counts as truncated
            // and is not added.
            const qsizetype zero = lPayload.indexOf('\0', at);
            if (zero < 0) {
                whole = false;
                at = n;
                break;
            }
            f.raw = lPayload.mid(at, zero - at);
            f.text = fromCp1250(f.raw);
            at = zero + 1;
        } else {
            if (at + width > n) {
                whole = false;
                at = n;
                break;
            }
            if (f.type == 'N') {
                f.raw = lPayload.mid(at, 6);
                quint64 v = 0;
                // Each byte holds two decimal digits, high nibble first: 0x00 0x00 0x23 0x45 0x67
                // 0x89 gives 23456789.
                for (const char ch : f.raw) {
                    const auto b = static_cast<quint8>(ch);
                    v = v * 100 + (b >> 4) * 10 + (b & 0x0F);
                }
                f.text = QString::number(v);
            } else if (f.type == 'L') {
                // L is read unsigned and then cast, so negative values come back signed; B and V
                // stay unsigned.
                f.text = QString::number(static_cast<qint32>(getLE(lPayload, at, 4)));
            } else {
                f.text = QString::number(getLE(lPayload, at, width));
            }
            at += width;
        }
        lOut << f;
    }
    if (lStop)
        *lStop = at;
    return whole;
}

TKasaAnswer DecodeAnswer(const QByteArray &lAnswer)
{
    TKasaAnswer a;
    // Shape checks come before any scan: too short, not starting with STX or DLE, or not ending in
    // ETX all give 9988.
    if (lAnswer.size() <= 7 || (lAnswer.front() != STX && lAnswer.front() != DLE) || lAnswer.back() != ETX) {
        a.errorCode = 9988;
        return a;
    }
    const TFrameScan scan = ScanFrame(lAnswer);
    if (scan.status != TFrameScan::Complete || scan.body.size() < kAnswerHeader + 2) {
        a.errorCode = 9988;
        return a;
    }
    // Anything after the first frame is kept, so the driver can decode a second answer that
    // arrived in the same read.
    a.rest = lAnswer.mid(scan.end);
    const QByteArray &body = scan.body;
    const QByteArray data = body.left(body.size() - 2);
    if (Crc16(data) != getLE(body, body.size() - 2, 2)) {
        a.errorCode = 3006;
        return a;
    }
    // The first 8 body bytes are skipped; the field count sits at offset 8 and the status at
    // offset 10.
    const int count = static_cast<int>(getLE(data, 8, 2));
    a.status = static_cast<int>(getLE(data, 10, 2));
    QList<TKasaField> fields;
    if (!ReadFields(data.mid(kAnswerHeader), count, fields)) {
        a.errorCode = 9988; // a field runs past the frame's end
        return a;
    }
    for (const TKasaField &f : fields)
        a.fields << f.text;
    // A non-zero status is a success: the fields are kept and errorCode stays 0.
    if (a.status != 0)
        return a;
    // A zero status is an error answer. Its code is field 1, replaced by field 2 when that is a
    // positive number; a non-numeric field 1 gives 255 unless field 2 overrides it. Example:
    // "x","5","0","y" gives 5, and "x","5","3006","y" gives 3006.
    if (a.fields.size() < 4) {
        a.errorCode = 9998;
    } else {
        bool ok = false;
        int code = a.fields.at(1).toInt(&ok);
        if (!ok)
            code = 255;
        const int second = a.fields.at(2).toInt(&ok);
        if (ok && second > 0)
            code = second;
        a.errorCode = code;
    }
    // After an error answer the fields are cleared, so callers never read its fields as data.
    a.fields.clear();
    return a;
}

QString DumpFrame(const QByteArray &lFrame)
{
    QString out;
    out.reserve(lFrame.size() * 2);
    for (const char ch : lFrame) {
        const auto b = static_cast<quint8>(ch);
        // Bytes 33..126 are printable ASCII and are copied as they are.
        if (b >= 33 && b <= 126)
            out += QLatin1Char(static_cast<char>(b));
        else if (b == 0x02)
            out += QStringLiteral(" STX ");
        else if (b == 0x03)
            out += QStringLiteral(" ETX ");
        else if (b == 0x10)
            out += QStringLiteral(" SYN ");
        else if (b == 0x18)
            out += QStringLiteral(" CAN ");
        else
            out += QStringLiteral("$%1 ").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    }
    return out;
}

} // namespace vkp::kasaposnet
