/*
 * Implements the Novitus driver on top of the thermal family. It accepts a fixed set of option
 * words and uses 9600 baud as its default line. Item names go through RepairUtf8 before the
 * family's NameBytes, and numbers are formatted with thermal::SignificantNumber. TransactionEnd
 * picks one of three end frames from the settled payment split.
 */
#include "printer/novitus/kelprinternovitus.h"

#include "foundation/utils/codepage.h"
#include "printer/transport/serialport.h"

#include <QStringDecoder>
#include <QStringList>

namespace vkp {

bool TKelPrinterNovitus::CheckOptions(const QString &lOpt)
{
    // Matched against the lowercased option, so the check ignores case; a word must appear exactly
    // as spelled here.
    static const QStringList words = {
        QStringLiteral("receipt"),      QStringLiteral("printerdevice"), QStringLiteral("intransaction"),
        QStringLiteral("connected"),    QStringLiteral("item"),          QStringLiteral("roolback"),
        QStringLiteral("commit"),       QStringLiteral("reportcash"),    QStringLiteral("cashin"),
        QStringLiteral("cashout"),      QStringLiteral("linesafter"),    QStringLiteral("drawer"),
        QStringLiteral("reportday"),    QStringLiteral("reportmonth"),   QStringLiteral("getlastdocid"),
        QStringLiteral("getdatetime"),  QStringLiteral("multiplepayments")};
    return words.contains(lOpt.toLower());
}

void TKelPrinterNovitus::beforeStatus()
{
    // A status query is preceded by three pause(20) calls.
    for (int i = 0; i < 3; ++i)
        pause(20);
}

// Only the baud rate is set here.
void TKelPrinterNovitus::applyDefaultLine() { fSerial->setBaudRate(9600); }

// A name whose UTF-8 bytes were read as Windows-1250, such as "Ĺ‚", becomes C5 82 again and
// decodes to "ł". A proper "ł" becomes the single byte B3, which is not valid UTF-8, so it stays
// as it is.
QString TKelPrinterNovitus::RepairUtf8(const QString &lName)
{
    // Only a text that is UTF-8 through and through and holds a multi-byte
    // sequence is re-read; a name already in proper letters ("ł") stays as it is,
    // so Polish names from clients that send real text keep their letters.
    const QByteArray bytes = toCp1250(lName);
    bool multiByte = false;
    for (const char c : bytes)
        multiByte = multiByte || (static_cast<quint8>(c) & 0x80);
    if (!multiByte)
        return lName;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8(bytes);
    // If the bytes fail as UTF-8, the original text is used.
    if (utf8.hasError())
        return lName;
    return decoded;
}

QByteArray TKelPrinterNovitus::NameBytes(const QString &lName) const
{
    return TKelThermalFamily::NameBytes(RepairUtf8(lName));
}

QString TKelPrinterNovitus::Number(double lValue, int lDecimals) const
{
    return thermal::SignificantNumber(lValue, lDecimals);
}

bool TKelPrinterNovitus::TransactionEnd(double lTotal, double lWplataG, double lWplataK, double lWplataO,
                                        const QString &lWplataOS, bool lZakonczTransakcje, const QString &,
                                        const QString &, int lRabatProc, Currency lRabatKwota)
{
    const Payments p = settle(lTotal, lWplataG, lWplataK, lWplataO);
    // Any "other" payment, or a transaction left open, goes through the multi-payment frame (mode
    // 3 when left open, 0 otherwise). With no card amount, the plain end frame is used; otherwise
    // the card end frame. Those two send directly and then check for a device error.
    if (p.other > 0 || !lZakonczTransakcje) {
        command(multiEndBody(p, lZakonczTransakcje ? 0 : 3, lWplataOS, lRabatProc, lRabatKwota));
    } else if (p.card <= 0) {
        SendBody(plainEndBody(p, 0, QString(), false, lRabatProc, lRabatKwota));
        pause(20);
        raiseOnError();
    } else {
        SendBody(cardEndBody(p, 0, lRabatProc, lRabatKwota));
        pause(20);
        raiseOnError();
    }
    return true;
}

} // namespace vkp
