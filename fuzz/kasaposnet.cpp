// What a Posnet cash register (or anything on its line) sends back: the frame
// scanner at every start, the answer decoder, the field reader and the request
// splitter the emulator uses. Beside "never crashes", the scanner and the
// wrapper must agree: a complete frame found in the bytes is exactly DLE STX,
// the doubled body and DLE ETX, and any body wrapped by WrapFrame scans back to
// itself with a CRC the decoder accepts.
#include "fuzzcore.h"
#include "printer/kasaposnet/kasaposnetframe.h"

#include <cstdlib>

using namespace vkp;
using namespace vkp::kasaposnet;

namespace {

void require(bool lOk)
{
    if (!lOk)
        abort();
}

void checkScan(const QByteArray &lBytes, qsizetype lFrom)
{
    const TFrameScan s = ScanFrame(lBytes, lFrom);
    if (s.status == TFrameScan::NoStart) {
        require(lBytes.indexOf(STX, lFrom) < 0);
        return;
    }
    require(s.begin >= lFrom && s.begin < lBytes.size());
    if (s.status == TFrameScan::Complete) {
        require(s.end > s.begin && s.end <= lBytes.size());
        QByteArray expect;
        if (lBytes.at(s.begin) == DLE)
            expect += DLE;
        expect += STX;
        expect += Stuff(s.body);
        expect += DLE;
        expect += ETX;
        require(lBytes.mid(s.begin, s.end - s.begin) == expect);
    } else if (s.status == TFrameScan::BadStuffing) {
        require(s.end > s.begin && s.end <= lBytes.size());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = fuzz::bytes(data, size);

    // The bytes as an answer from the line.
    const TKasaAnswer a = DecodeAnswer(bytes);
    if (a.errorCode != 0)
        require(a.fields.isEmpty());
    (void)DumpFrame(bytes);
    for (qsizetype from : {qsizetype(0), qsizetype(1), bytes.size() / 2, bytes.size()})
        checkScan(bytes, from);
    // A stream of several answers, read one after the other as the driver's
    // reader does with what follows a frame.
    qsizetype at = 0;
    for (int i = 0; i < 64 && at < bytes.size(); ++i) {
        const TFrameScan s = ScanFrame(bytes, at);
        if (s.status != TFrameScan::Complete && s.status != TFrameScan::BadStuffing)
            break;
        require(s.end > at);
        at = s.end;
    }

    // The bytes as a frame body and as a payload of fields.
    QList<TKasaField> fields;
    qsizetype stop = -1;
    (void)ReadFields(bytes, 1000, fields, &stop);
    require(stop >= 0 && stop <= bytes.size());
    TKasaRequest req;
    bool crcOk = false;
    if (SplitRequest(bytes, req, crcOk))
        require(req.payload.size() == bytes.size() - kRequestHeader - 2);

    const QByteArray wrapped = WrapFrame(bytes);
    const TFrameScan back = ScanFrame(wrapped);
    require(back.status == TFrameScan::Complete && back.end == wrapped.size());
    require(back.body.left(bytes.size()) == bytes && back.body.size() == bytes.size() + 2);
    // The check bytes are the body's CRC (low byte first), and the decoder
    // refuses the frame once they are wrong. (3006 alone does not tell: a
    // register may answer with the code 3006 in its fields.)
    const quint16 crc = Crc16(bytes);
    require(quint8(back.body.at(bytes.size())) == (crc & 0xFF) && quint8(back.body.at(bytes.size() + 1)) == crc >> 8);
    if (bytes.size() >= kAnswerHeader) {
        QByteArray bad = bytes;
        bad += char(~crc & 0xFF);
        bad += char(crc >> 8);
        QByteArray badFrame;
        badFrame += DLE;
        badFrame += STX;
        badFrame += Stuff(bad);
        badFrame += DLE;
        badFrame += ETX;
        require(DecodeAnswer(badFrame).errorCode == 3006);
    }
    return 0;
}
