/*
 * Adds the Thermal driver's own commands on top of TKelThermalFamily's exchange. The compatibility
 * mode picks the protocol name and the default cash register code. The header is read with "#u"
 * and written with "0$f", and "#A" switches the device to Posnet.
 */
#include "printer/thermal/kelprinterthermal.h"

#include "foundation/utils/codepage.h"

#include <QStringList>

namespace vkp {

QString TKelPrinterThermal::ProtocolName() const
{
    return fTrybZgodnosci == QLatin1String("innova") ? QStringLiteral("Innova") : QStringLiteral("Thermal");
}

bool TKelPrinterThermal::CheckOptions(const QString &lOpt)
{
    static const QStringList words = {
        QStringLiteral("receipt"),     QStringLiteral("printerdevice"), QStringLiteral("intransaction"),
        QStringLiteral("connected"),   QStringLiteral("item"),          QStringLiteral("roolback"),
        QStringLiteral("commit"),      QStringLiteral("reportcash"),    QStringLiteral("cashin"),
        QStringLiteral("cashout"),     QStringLiteral("cashback"),      QStringLiteral("drawer"),
        QStringLiteral("reportday"),   QStringLiteral("reportmonth"),   QStringLiteral("linesafter"),
        QStringLiteral("getlastdocid"), QStringLiteral("getdatetime"),  QStringLiteral("programming"),
        QStringLiteral("multiplepayments")};
    // Matching ignores case, so "Receipt" and "RECEIPT" both count; any word not in the list is
    // unsupported.
    return words.contains(lOpt.toLower());
}

QString TKelPrinterThermal::defaultCashRegisterCode() const
{
    return fTrybZgodnosci == QLatin1String("innova") ? QStringLiteral("000") : QString();
}

bool TKelPrinterThermal::GetHeader(QString &S)
{
    // Query returns an empty string on a device error, and raiseOnError then throws, so S is set
    // only after a read without an error code.
    QString t = Query("#u");
    raiseOnError();
    // The device separates header lines with a bare CR; each one becomes CRLF for the caller.
    t.replace(QLatin1Char('\r'), QStringLiteral("\r\n"));
    S = t;
    return true;
}

bool TKelPrinterThermal::SetHeader(const QString &S)
{
    // "|" separates lines; a line feed is the device's own separator inside the field,
    // every other control character becomes a blank.
    QString t = S.left(500).trimmed();
    // The limit of 500 characters is applied to the raw input, before trimming and before "|" is
    // turned into line breaks.
    t.replace(QLatin1Char('|'), QLatin1Char('\n'));
    t.remove(QLatin1Char('\r'));
    const QStringList lines = t.split(QLatin1Char('\n'));
    QStringList clean;
    for (const QString &l : lines)
        clean << ScrubDeviceText(l);
    // FF ends the field: a character that maps to it ("˙") must not end it early.
    QByteArray text = toCp1250(clean.join(QLatin1Char('\n')));
    text.replace(thermal::FF, '?');
    // The FF byte appended here closes the field, and the replacement above keeps it the only FF
    // in the body.
    command("0$f" + text + thermal::FF);
    return true;
}

bool TKelPrinterThermal::ChangeProtocolTo(const QString &lProtocol)
{
    // Only "posnet", in any letter case, is accepted; any other name throws before anything is
    // sent.
    if (lProtocol.toLower() != QLatin1String("posnet"))
        throw Exception(QStringLiteral("Nieobsługiwany protokół komunikacyjny. Dostępne protokoły: Posnet"));
    command("#A");
    return true;
}

} // namespace vkp
