#pragma once
// The binary frame of Posnet fiscal cash registers, as pure functions on bytes
// (the driver, the emulator and the fuzz targets share them).
//
// A frame is DLE STX, a body, the CRC of the body (low byte first) and DLE ETX.
// Every 0x10 between DLE STX and DLE ETX travels doubled. A request body is the
// frame counter (32-bit), the frame length (16-bit: payload + 16, the whole frame
// without doubling), the field count (16-bit) and the command code (16-bit), all
// little-endian, then the fields. An answer body starts with 8 bytes the reader
// skips, then the field count and the status word (not 0 = success), then the
// fields. A field is a type letter and its value:
//   B 1 byte, V 16-bit unsigned, L 32-bit signed (both little-endian),
//   N 6 bytes of packed BCD (two zero bytes, then eight decimal digits),
//   S the text's bytes followed by one 0 byte.
// The CRC is CRC-16 with polynomial 0x1021, initial value 0, no reflection and no
// final XOR, over the body without the doubling.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace vkp::kasaposnet {

constexpr char DLE = 0x10;
constexpr char STX = 0x02;
constexpr char ETX = 0x03;

// Bytes of the request header before the payload, and what the length field adds
// to the payload's size.
constexpr int kRequestHeader = 10;
constexpr int kRequestOverhead = 16;
// Bytes of the answer header before the fields: 8 skipped, count, status.
constexpr int kAnswerHeader = 12;
// Bytes the answer header puts before the count: command code (2), the request's
// frame counter (4), the answer's length (2: fields + 18, the whole frame without
// doubling). The driver skips them; the emulator writes them so.
constexpr int kAnswerOverhead = 18;

quint16 Crc16(const QByteArray &lData);

// Typed fields of a payload, in order.
class TKasaFields {
public:
    TKasaFields &B(int lValue);          // the low byte
    TKasaFields &V(int lValue);          // the low 16 bits
    TKasaFields &L(qint32 lValue);
    TKasaFields &N(qint64 lValue);       // the last eight decimal digits of |lValue|
    TKasaFields &S(const QByteArray &lBytes); // bytes as given (a 0 byte ends the text)
    int Count() const { return fCount; }
    const QByteArray &Bytes() const { return fBytes; }

private:
    QByteArray fBytes;
    int fCount = 0;
};

// Doubles every DLE.
QByteArray Stuff(const QByteArray &lBody);
// DLE STX + stuffed (body + CRC of body) + DLE ETX.
QByteArray WrapFrame(const QByteArray &lBody);
// A request frame; the length field holds payload + 16 (it wraps for payloads
// above 65519 bytes: callers refuse those first).
QByteArray EncodeRequest(quint32 lCounter, quint16 lCode, const TKasaFields &lFields);
// An answer frame as the emulator writes it (header as kAnswerOverhead says).
QByteArray EncodeAnswer(quint16 lCode, quint32 lCounter, int lStatus, const TKasaFields &lFields);

// Where a frame lies in a stream of bytes.
struct TFrameScan {
    enum Status {
        NoStart,     // no STX at all
        Incomplete,  // started, DLE ETX not (yet) seen
        Complete,    // begin..end hold the whole frame
        BadStuffing  // a DLE followed by a byte other than DLE, STX or ETX
    } status = NoStart;
    qsizetype begin = -1; // the frame's DLE (or its STX when no DLE precedes it)
    qsizetype end = -1;   // one past the closing ETX (Complete only)
    QByteArray body;      // between DLE STX and DLE ETX, doubled DLEs resolved
};
// Scans from lFrom for the first frame: its start is the first STX (with the DLE
// before it when there is one); a lone 0x03 inside is data.
TFrameScan ScanFrame(const QByteArray &lBytes, qsizetype lFrom = 0);

// A request as the register reads it.
struct TKasaRequest {
    quint32 counter = 0;
    int length = 0;       // the length field
    int declaredCount = 0;
    int code = 0;
    QByteArray payload;
};
// Splits a request body (as TFrameScan::body gives it). Answers false when it
// is shorter than a header and a CRC; lCrcOk tells whether the CRC matched.
bool SplitRequest(const QByteArray &lBody, TKasaRequest &lOut, bool &lCrcOk);

// One decoded field: its type letter and its value as text (numbers in decimal,
// N as the number of its twelve digits, S decoded from Windows-1250).
struct TKasaField {
    char type = 0;
    QString text;
    QByteArray raw; // S: the text's bytes; N: the six bytes
};
// Reads up to lMax fields from lPayload, stopping at an unknown type letter.
// Answers false when a field runs past the end (a truncated payload); lStop
// receives the offset where reading ended.
bool ReadFields(const QByteArray &lPayload, int lMax, QList<TKasaField> &lOut, qsizetype *lStop = nullptr);

// The driver's reading of an answer.
struct TKasaAnswer {
    int errorCode = 0;    // 0 good; 9988 not a frame; 9998 an error answer with too
                          // few fields; 3006 wrong CRC; else the register's code
    int status = 0;
    QStringList fields;   // the answer's fields (empty after an error)
    QByteArray rest;      // whatever follows the first frame's DLE ETX
};
// The answer must be longer than 7 bytes, begin with STX or DLE and end with ETX;
// then the first frame is read whole (doubled DLEs resolved), its CRC checked and
// its fields read. Never throws; any byte sequence gives a result.
TKasaAnswer DecodeAnswer(const QByteArray &lAnswer);

// The frame made readable for the log: bytes 33..126 as they are, STX " STX ",
// ETX " ETX ", DLE " SYN ", 0x18 " CAN ", others "$" + two hex digits + blank.
QString DumpFrame(const QByteArray &lFrame);

} // namespace vkp::kasaposnet
