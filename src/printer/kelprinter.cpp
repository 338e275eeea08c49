/*
 * Fronts one printer driver at a time and gives every caller the same error handling and logging.
 * Connect picks the driver by protocol name, builds it on the shared serial port, and connects it
 * over serial or LAN. Most operations run through dispatch, which clears the error text, calls the
 * driver, and turns an exception into error text. It then fills in a reason for any failure, logs
 * the result, and throws when fRaiseError is set. Receipt operations first offer the call to the
 * Buffered* path and return its answer when that path takes it. fDeviceDocument records a document
 * left open on the device, and fConnectionSerial is bumped on every connect, disconnect and
 * attach.
 */
#include "printer/kelprinter.h"

#include "foundation/utils/kelfmutils.h"
#include "printer/drivers.h"
#include "printer/simulate/kelprintersimulate.h"

#include <QDate>
#include <QFile>
#include <QSerialPortInfo>
#include <QSettings>

namespace vkp {

namespace {
// Success test for InTransaction, so that a false answer is not logged as FAIL and gets no failure
// text.
bool alwaysOk(const bool &) { return true; }
// Error text used whenever no driver is held.
const QString kNotConnectedText = QStringLiteral("Drukarka nie jest podłączona.");

// The text of a failure whose source left none, so that no answer ever reads
// as a failure without its reason.
QString failureText(const QString &lName)
{
    // For example, failureText("Cash") gives "Drukarka nie wykonała operacji Cash.".
    return lName.isEmpty() ? QStringLiteral("Drukarka nie wykonała operacji.")
                           : QStringLiteral("Drukarka nie wykonała operacji ") + lName + QLatin1Char('.');
}
// Formats an amount for the operation names written to the log.
QString amountText(Currency c) { return TKelPrinter::CorrectD2S(c.toDouble(), 0); }
} // namespace

// The names getSupportedProtocols lists, in this order.
TKelPrinter::TKelPrinter()
    : fSupportedProtocols{QStringLiteral("Posnet"), QStringLiteral("Thermal"), QStringLiteral("Innova"),
                          QStringLiteral("Elzab"),  QStringLiteral("Novitus"), QStringLiteral("Farex"),
                          QStringLiteral("Simulate"), QStringLiteral("Kasa fiskalna: Posnet")}
{
}

TKelPrinter::~TKelPrinter()
{
    // An exception must not leave a destructor, so anything Disconnect throws is dropped here.
    try {
        Disconnect();
    } catch (...) {
    }
}

void TKelPrinter::LoadSettings(const QString &lFile)
{
    // A missing file leaves every COM setting as it was.
    if (!QFile::exists(lFile))
        return;
    QSettings ini(lFile, QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("Settings"));
    // The current value is each key's default, so an absent key keeps it; a value that is not a
    // number reads as 0.
    auto read = [&](const char *key, int &field) { field = ini.value(QLatin1String(key), field).toInt(); };
    read("BoutRate", fCOMSettings.f_BoutRate);
    read("Parity", fCOMSettings.f_Parity);
    read("StopBits", fCOMSettings.f_StopBits);
    read("ByteSize", fCOMSettings.f_ByteSize);
    read("RSMode", fCOMSettings.f_RSMode);
    read("Stream", fCOMSettings.f_Stream);
}

void TKelPrinter::setDelay(int lDelay)
{
    // Kept so that Connect can pass it to a paced driver built later; the current driver gets it
    // at once, whether paced or not.
    fDelay = lDelay;
    if (fDriver)
        fDriver->setDelay(lDelay);
}

// --- errors -------------------------------------------------------------------------

QString TKelPrinter::LastErrorStr() const
{
    // Drops only the "#E" marker: "#E12#Brak papieru" reads as "12#Brak papieru".
    if (lLastErrorStr.startsWith(QLatin1String("#E")))
        return lLastErrorStr.mid(2);
    return lLastErrorStr;
}

int TKelPrinter::LastErrorCode() const
{
    // No error text gives code 0, and text without the "#E" marker gives 250.
    if (lLastErrorStr.isEmpty())
        return 0;
    if (!lLastErrorStr.startsWith(QLatin1String("#E")))
        return 250;
    // The code is the run between "#E" and the next '#', or the rest of the text if there is none:
    // "#E12#x" gives 12, "#E12" gives 12, "#Eabc" gives 250.
    int end = lLastErrorStr.indexOf(QLatin1Char('#'), 2);
    const QString digits = end < 0 ? lLastErrorStr.mid(2) : lLastErrorStr.mid(2, end - 2);
    bool ok = false;
    int code = digits.toInt(&ok, 10);
    return ok ? code : 250;
}

void TKelPrinter::LogOperation(const QString &lName, bool lSuccess)
{
    // Nothing is logged without a Log callback; a failure line carries the error text without its
    // "#E" marker.
    if (!Log)
        return;
    if (lSuccess)
        Log(this, QStringLiteral("Drukarka: ") + lName + QStringLiteral(" - SUCCESS"));
    else
        Log(this, QStringLiteral("Drukarka: ") + lName + QStringLiteral(" - FAIL ") + LastErrorStr());
}

void TKelPrinter::raiseIfNeeded()
{
    // The exception carries the full text, "#E" marker included, so LastErrorCode-style parsing
    // still works on it.
    if (fRaiseError && !lLastErrorStr.isEmpty())
        throw Exception(lLastErrorStr);
}

void TKelPrinter::ForwardDriverLog(const void *, const QString &S)
{
    // Driver log lines go to LowLog with this object as the sender, not the driver.
    if (LowLog)
        LowLog(this, S);
}

template <typename R, typename F>
R TKelPrinter::dispatch(const QString &lName, R lDefault, R lFailure, F &&call, bool (*success)(const R &))
{
    // lDefault is the answer when no driver is held; lFailure is the answer when the driver
    // throws.
    lLastErrorStr.clear();
    R result = lDefault;
    if (fDriver) {
        try {
            result = call(*fDriver);
        } catch (const Exception &e) {
            lLastErrorStr = e.message();
            result = lFailure;
        } catch (const std::exception &e) {
            lLastErrorStr = QString::fromUtf8(e.what());
            result = lFailure;
        }
    }
    bool ok;
    // A bool answer is its own success unless a test is given; any other type counts as success
    // unless its test says no.
    if constexpr (std::is_same_v<R, bool>)
        ok = success ? success(result) : result;
    else
        ok = success ? success(result) : true;
    // A failure never stays without a reason: the operation's name is used when a driver is held,
    // and the not-connected text when none is.
    if (!ok && lLastErrorStr.isEmpty())
        lLastErrorStr = fDriver ? failureText(lName) : kNotConnectedText;
    // An empty name, as GetDateTime passes, skips the log line.
    if (!lName.isEmpty())
        LogOperation(lName, ok);
    raiseIfNeeded();
    return result;
}

bool TKelPrinter::dispatchBool(const QString &lName, const std::function<bool(TKelPrinterDriver &)> &call)
{
    // Both the no-driver answer and the exception answer are false.
    return dispatch<bool>(lName, false, false, call);
}

// --- connection ------------------------------------------------------------------------

bool TKelPrinter::Connect(int lInterface, const QString &lProtocol, const QString &lCom, const QString &lIP,
                          int lIPPort)
{
    lLastErrorStr.clear();
    // Each connect attempt ends a direct-to-device document and invalidates the previous
    // connection's serial before anything can fail.
    keepOrEndDocument();
    ++fConnectionSerial;
    fLinkUp = false;
    // Drivers are looked up by the lowercased protocol name, and that lowercased name is handed to
    // the driver factory.
    const QString name = lProtocol.toLower();
    const DriverEntry *entry = FindDriver(name);
    try {
        if (!entry)
            throw Exception(QStringLiteral("Nieznany protokół drukarki: ") + lProtocol);
        // A nonzero lInterface means LAN, which the table entry must allow.
        if (lInterface != 0 && !entry->lan)
            throw Exception(kUnsupportedProtocolText);
        // A driver still held here reported itself disconnected; the new one replaces it.
        if (fDriver) {
            try {
                // Errors from the old driver's Disconnect are ignored so that they cannot stop the
                // replacement.
                fDriver->Disconnect();
            } catch (...) {
            }
            fDriver.reset();
        }
        // The new driver gets the shared serial port; its own log lines are routed through
        // ForwardDriverLog.
        fDriver = entry->create(fSerial, name);
        TKelPrinterDriver &d = *fDriver;
        d.LogEvent = [this](const void *s, const QString &line) { ForwardDriverLog(s, line); };
        if (entry->paced)
            d.setDelay(fDelay);
        if (entry->serialSettings)
            d.setCOMSettings(fCOMSettings);
        // The answers of ConnectLAN and Connect are not used; success is judged below by
        // Connected().
        if (lInterface != 0)
            d.ConnectLAN(lIP, lIPPort, true);
        else
            d.Connect(lCom, true);
    } catch (const std::exception &e) {
        lLastErrorStr = ExceptionText(e);
        // On an exception, the text is thrown on when fRaiseError is set, and otherwise false is
        // returned with the driver left in place.
        if (fRaiseError && !lLastErrorStr.isEmpty())
            throw Exception(lLastErrorStr);
        return false;
    }
    const bool result = Connected();
    fLinkUp = result;
    if (!result) {
        // Disconnect clears the error text, so the text held before it is put back if Disconnect
        // left none.
        const QString kept = lLastErrorStr;
        Disconnect();
        if (lLastErrorStr.isEmpty())
            lLastErrorStr = kept;
    }
    return result;
}

bool TKelPrinter::Connected()
{
    // Asking about the connection clears the last error text, even when the answer is false.
    lLastErrorStr.clear();
    return fDriver ? fDriver->Connected() : false;
}

// A buffered document does not use the device: it stays open across every
// connect and disconnect (the idle release, the service tick, a reconnect)
// and ends only by its own close, cancel or failure. A document printed
// straight to the device ends with the connection.
void TKelPrinter::keepOrEndDocument()
{
    // A reset fTransactionID also makes InTransaction stop counting it.
    if (!documentOpen())
        fTransactionID = 0;
}

bool TKelPrinter::Disconnect()
{
    lLastErrorStr.clear();
    keepOrEndDocument();
    // Bumped here too, so anything tied to the old connection's serial sees the change.
    ++fConnectionSerial;
    fLinkUp = false;
    if (fDriver) {
        // An exception from the driver's Disconnect leaves this method before the reset and the
        // log line; the destructor and Connect guard against it.
        fDriver->Disconnect();
        fDriver.reset();
    }
    // Always logged as success, and always returns true.
    LogOperation(QStringLiteral("Disconnect"), true);
    return true;
}

QString TKelPrinter::getSupportedProtocols() const
{
    QString out;
    // Each name is followed by CRLF, including the last one.
    for (const QString &p : fSupportedProtocols)
        out += p + QStringLiteral("\r\n");
    return out;
}

// Port names joined by '|', for example "COM1|COM3".
QString TKelPrinter::getComList() const { return AvailablePortNames().join(QLatin1Char('|')); }

// These three getters answer a fixed "Nieznany" or an empty text when no driver is held.
QString TKelPrinter::COM() const { return fDriver ? fDriver->COM() : QStringLiteral("Nieznany"); }
QString TKelPrinter::Protocol() const { return fDriver ? fDriver->ProtocolName() : QStringLiteral("Nieznany"); }
QString TKelPrinter::GetVersionName() const { return fDriver ? fDriver->Version() : QString(); }

QString TKelPrinter::GetVATRates()
{
    QStringList l;
    // A failed read gives an empty text; otherwise each rate is followed by '#', for example
    // {"23","8"} gives "23#8#".
    if (!GetVAT(l))
        return {};
    QString out;
    for (const QString &r : l)
        out += r + QLatin1Char('#');
    return out;
}

bool TKelPrinter::CheckOptions(const QString &lOpt)
{
    // Only a connected driver is asked, and the option text is lowercased first.
    if (!Connected())
        return false;
    return fDriver->CheckOptions(lOpt.toLower());
}

void TKelPrinter::AttachDriver(std::unique_ptr<TKelPrinterDriver> lDriver)
{
    // Takes ownership of a driver built elsewhere. The old one is released without Disconnect, and
    // the link counts as up without asking Connected().
    keepOrEndDocument();
    ++fConnectionSerial;
    fDriver = std::move(lDriver);
    fLinkUp = fDriver != nullptr;
    if (fDriver)
        fDriver->LogEvent = [this](const void *s, const QString &line) { ForwardDriverLog(s, line); };
}

// Null when no driver is held or the driver is not the simulating one.
TKelPrinterSimulate *TKelPrinter::PrintSimulate() const { return dynamic_cast<TKelPrinterSimulate *>(fDriver.get()); }

double TKelPrinter::RoundCorrect(double t, int Dokladnosc) { return vkp::RoundCorrect(t, Dokladnosc); }
QString TKelPrinter::CorrectD2S(double A, int Dokladnosc) { return vkp::CorrectD2S(A, Dokladnosc); }

QString TKelPrinter::StatusText(int S)
{
    static const char *const texts[] = {"Podniesiona dźwignia",
                                        "Brak dostępu do mechanizmu",
                                        "Podniesiona pokrywa",
                                        "Brak papieru kopia",
                                        "Brak papieru oryginał",
                                        "Nieodpowiednia temperatura lub zasilanie",
                                        "Chwilowy zanik zasilania",
                                        "Błąd obcinacza",
                                        "Błąd zasilacza",
                                        "Podniesiona pokrywa przy zasilaniu"};
    // Codes 1 to 10 pick the texts above in order (1 is the lever text); any other code, such as
    // 12, gives the generic text followed by the number.
    if (S >= 1 && S <= 10)
        return QString::fromUtf8(texts[S - 1]);
    return QStringLiteral("Nieznany błąd statusu drukarki: ") + QString::number(S);
}

// --- receipts -----------------------------------------------------------------------------

bool TKelPrinter::TransactionStart(const QString &lBarCode)
{
    lLastErrorStr.clear();
    bool buffered = false;
    // When the buffered path takes the start, its answer is returned with no driver call and no
    // log line.
    if (BufferedStart(lBarCode, buffered))
        return buffered;
    bool result = false;
    if (!fDriver) {
        lLastErrorStr = kNotConnectedText;
    } else {
        try {
            // A document this object left open on the device is cancelled before a new one starts.
            CancelStaleDeviceDocument();
            if (!fDriver->Connected())
                lLastErrorStr = kNotConnectedText;
            result = fDriver->TransactionStart(lBarCode);
            // Records whether the device now holds a document, so that a later start can cancel it
            // if it is never ended.
            fDeviceDocument = result;
        } catch (const std::exception &e) {
            lLastErrorStr = ExceptionText(e);
            result = false;
        }
    }
    if (!result && lLastErrorStr.isEmpty())
        lLastErrorStr = failureText(QStringLiteral("TransactionStart"));
    LogOperation(QStringLiteral("TransactionStart"), result);
    raiseIfNeeded();
    return result;
}

bool TKelPrinter::TransactionStartInvoice(const QString &lNumerFaktury, const QString &lNIP,
                                          const QString &lNabywca, const QString &lTerminPlatnosci,
                                          const QString &lFormaPlatnosci, const QString &lOdbiorca,
                                          const QString &lNadawca)
{
    lLastErrorStr.clear();
    bool buffered = false;
    if (BufferedStartInvoice(lNumerFaktury, lNIP, lNabywca, lTerminPlatnosci, lFormaPlatnosci, lOdbiorca,
                             lNadawca, buffered))
        return buffered;
    return dispatchBool(QStringLiteral("TransactionStart"), [&](TKelPrinterDriver &d) {
        CancelStaleDeviceDocument();
        // Same flow as TransactionStart through dispatch, and it is also logged as
        // "TransactionStart".
        fDeviceDocument = d.TransactionStartInvoice(lNumerFaktury, lNIP, lNabywca, lTerminPlatnosci,
                                                    lFormaPlatnosci, lOdbiorca, lNadawca);
        return fDeviceDocument;
    });
}

// A document this server opened on the device and never closed or cancelled
// (its end's answer was lost, the device went silent) would keep the device
// in a transaction and fail every later one: it is cancelled first.
void TKelPrinter::CancelStaleDeviceDocument()
{
    if (!fDeviceDocument || !fDriver)
        return;
    // Cleared before the cancel, so a cancel that throws is not tried again on the next start.
    fDeviceDocument = false;
    try {
        fDriver->TransactionCancel();
        LogOperation(QStringLiteral("TransactionCancel (dokument pozostawiony otwarty na drukarce)"), true);
    } catch (const std::exception &) {
        // Nothing open any more, or the device will answer the start itself.
    }
}

bool TKelPrinter::TransactionCancel()
{
    lLastErrorStr.clear();
    bool buffered = false;
    if (BufferedCancel(buffered))
        return buffered;
    // The open-document mark is dropped only when the driver confirms the cancel.
    return dispatchBool(QStringLiteral("TransactionCancel"), [this](TKelPrinterDriver &d) {
        const bool r = d.TransactionCancel();
        if (r)
            fDeviceDocument = false;
        return r;
    });
}

bool TKelPrinter::TransactionLine(const QString &lNazwa, double lIlosc, double lCena, double lWartosc,
                                  const QString &lVAT, int LP, const QString &lJednostka, const QString &lPKWiU,
                                  int lRabatNarzut, const QString &lNazwaRabatu, int lRabatNarzutProc,
                                  Currency lRabatNarzutWartosc)
{
    lLastErrorStr.clear();
    bool buffered = false;
    if (BufferedLine(lNazwa, lIlosc, lCena, lWartosc, lVAT, lJednostka, lPKWiU, lRabatNarzut, lNazwaRabatu,
                     lRabatNarzutProc, lRabatNarzutWartosc, buffered))
        return buffered;

    // Device status check before every item line.
    int S = 0;
    // GetStatusCode runs through dispatch, so it clears the error text, logs "GetStatus" and may
    // throw; a positive status cancels the receipt and reports that status's text.
    if (GetStatusCode(S) && S > 0) {
        TransactionCancel();
        // Set after TransactionCancel, because the cancel clears the error text and may replace
        // it.
        lLastErrorStr = StatusText(S);
        LogOperation(QStringLiteral("TransactionLine"), false);
        raiseIfNeeded();
        return false;
    }
    bool result = false;
    // A non-empty error text here means the status query itself failed, so the line is not sent.
    if (lLastErrorStr.isEmpty() && fDriver) {
        try {
            result = fDriver->TransactionLine(lNazwa, lIlosc, lCena, lWartosc, lVAT, LP, lJednostka, lPKWiU,
                                              lRabatNarzut, lNazwaRabatu, lRabatNarzutProc, lRabatNarzutWartosc);
        } catch (const std::exception &e) {
            // The message is saved because the cancel below clears the error text and may replace
            // it.
            const QString msg = ExceptionText(e);
            lLastErrorStr = msg;
            TransactionCancel();
            lLastErrorStr = msg;
            result = false;
        }
    }
    if (!result && lLastErrorStr.isEmpty())
        lLastErrorStr = fDriver ? failureText(QStringLiteral("TransactionLine")) : kNotConnectedText;
    LogOperation(QStringLiteral("TransactionLine"), result);
    raiseIfNeeded();
    return result;
}

bool TKelPrinter::InvoiceComments(const QString &lKomentarz)
{
    lLastErrorStr.clear();
    bool buffered = false;
    if (BufferedComments(lKomentarz, buffered))
        return buffered;
    return dispatchBool(QStringLiteral("InvoiceComments"), [&](TKelPrinterDriver &d) { return d.InvoiceComments(lKomentarz); });
}

bool TKelPrinter::TransactionEnd(double lTotal, double lWplataG, double lWplataK, double lWplataO,
                                 const QString &lWplataON, bool lZakonczTransakcje, const QString &sKodKasy,
                                 const QString &lRabatNazwa, int lRabatProc, Currency lRabatKwota)
{
    lLastErrorStr.clear();
    bool buffered = false;
    if (BufferedEnd(lTotal, lWplataG, lWplataK, lWplataO, lWplataON, lZakonczTransakcje, sKodKasy, lRabatNazwa,
                    lRabatProc, lRabatKwota, buffered))
        return buffered;
    // The open-document mark is dropped only when the end succeeds and also closes the
    // transaction. Otherwise the document stays open for the lines after the transaction, which
    // EndLinesAfterTransaction closes.
    return dispatchBool(QStringLiteral("TransactionEnd"), [&](TKelPrinterDriver &d) {
        const bool r = d.TransactionEnd(lTotal, lWplataG, lWplataK, lWplataO, lWplataON, lZakonczTransakcje, sKodKasy,
                                        lRabatNazwa, lRabatProc, lRabatKwota);
        if (r && lZakonczTransakcje)
            fDeviceDocument = false;
        return r;
    });
}

bool TKelPrinter::LineAfterTransaction(int lID, const QString &lS)
{
    lLastErrorStr.clear();
    bool buffered = false;
    if (BufferedLineAfter(lID, lS, buffered))
        return buffered;
    return dispatchBool(QStringLiteral("LineAfterTransaction"), [&](TKelPrinterDriver &d) { return d.LineAfterTransaction(lID, lS); });
}

bool TKelPrinter::EndLinesAfterTransaction()
{
    lLastErrorStr.clear();
    bool buffered = false;
    if (BufferedEndLines(buffered))
        return buffered;
    // Logged as "EndLines"; a confirmed end of those lines closes the device document.
    return dispatchBool(QStringLiteral("EndLines"), [this](TKelPrinterDriver &d) {
        const bool r = d.EndLinesAfterTransaction();
        if (r)
            fDeviceDocument = false;
        return r;
    });
}

bool TKelPrinter::InTransaction()
{
    // The driver's answer never counts as a failure. A nonzero fTransactionID alone makes the
    // answer true, even with no driver.
    bool r = dispatch<bool>(QStringLiteral("InTransaction"), false, false,
                            [](TKelPrinterDriver &d) { return d.InTransaction(); }, &alwaysOk);
    return r || fTransactionID > 0;
}

bool TKelPrinter::CheckTransactionItem(const QString &lNazwa, const QString &lVAT, bool &lBlokada)
{
    // lBlokada is filled by the driver and returned through the reference.
    return dispatchBool(QStringLiteral("CheckTransactionItem"),
                        [&](TKelPrinterDriver &d) { return d.CheckTransactionItem(lNazwa, lVAT, lBlokada); });
}

// --- cash ----------------------------------------------------------------------------

bool TKelPrinter::CashIn(Currency lKwota)
{
    // The amount is part of the logged operation name, for example "CashIn: " followed by the
    // formatted amount.
    return dispatchBool(QStringLiteral("CashIn: ") + amountText(lKwota), [&](TKelPrinterDriver &d) { return d.CashIn(lKwota); });
}

bool TKelPrinter::CashOut(Currency lKwota)
{
    return dispatchBool(QStringLiteral("CashOut: ") + amountText(lKwota), [&](TKelPrinterDriver &d) { return d.CashOut(lKwota); });
}

bool TKelPrinter::CashBack(Currency lKwota)
{
    return dispatchBool(QStringLiteral("CashBack: ") + amountText(lKwota), [&](TKelPrinterDriver &d) { return d.CashBack(lKwota); });
}

bool TKelPrinter::Cash(Currency &lKwota)
{
    // The amount read from the device goes into the result line, so log afterwards.
    lLastErrorStr.clear();
    bool result = false;
    if (fDriver) {
        try {
            // The driver fills lKwota; on failure the log line shows whatever lKwota holds then.
            result = fDriver->Cash(lKwota);
        } catch (const std::exception &e) {
            lLastErrorStr = ExceptionText(e);
            result = false;
        }
    }
    if (!result && lLastErrorStr.isEmpty())
        lLastErrorStr = fDriver ? failureText(QStringLiteral("Cash")) : kNotConnectedText;
    LogOperation(QStringLiteral("Cash: ") + amountText(lKwota), result);
    raiseIfNeeded();
    return result;
}

// --- reports ----------------------------------------------------------------------------

bool TKelPrinter::ReportCash() { return dispatchBool(QStringLiteral("CachReport"), [](TKelPrinterDriver &d) { return d.ReportCash(); }); }
bool TKelPrinter::ReportComm() { return dispatchBool(QStringLiteral("ReportComm"), [](TKelPrinterDriver &d) { return d.ReportComm(); }); }

bool TKelPrinter::ReportDay()
{
    // The daily-report record is written only after the device reports success and only when
    // fKelDB is set.
    bool result = dispatchBool(QStringLiteral("ReportDaily"), [](TKelPrinterDriver &d) { return d.ReportDay(); });
    if (result && fKelDB) {
        try {
            WriteDailyReportRecord();
        } catch (const std::exception &e) {
            // A failed record write turns the answer false with its own text. The "ReportDaily"
            // line has already been logged as SUCCESS, and no second line is written.
            lLastErrorStr = ExceptionText(e);
            raiseIfNeeded();
            return false;
        }
    }
    return result;
}

bool TKelPrinter::ReportDay(double D)
{
    // The dated overload only forwards the date and writes no daily-report record.
    return dispatchBool(QStringLiteral("ReportDaily"), [&](TKelPrinterDriver &d) { return d.ReportDay(D); });
}

bool TKelPrinter::ReportMonthly(double D)
{
    // A zero date means the first day of the previous month, as a day count from 30 December 1899;
    // in January that is the first of December of the year before.
    if (D == 0) {
        const QDate today = QDate::currentDate();
        const QDate first = QDate(today.year(), today.month(), 1).addMonths(-1);
        D = static_cast<double>(QDate(1899, 12, 30).daysTo(first));
    }
    return dispatchBool(QStringLiteral("ReportMonthly"), [&](TKelPrinterDriver &d) { return d.ReportMonthly(D); });
}

bool TKelPrinter::ReportDayNoFiscal() { return dispatchBool(QStringLiteral("ReportDailyNoFiscal"), [](TKelPrinterDriver &d) { return d.ReportDayNoFiscal(); }); }

bool TKelPrinter::ReportByDate(int lSkrocony, double D1, double D2)
{
    return dispatchBool(QStringLiteral("ReportByDate"), [&](TKelPrinterDriver &d) { return d.ReportByDate(lSkrocony, D1, D2); });
}

bool TKelPrinter::InFiscalization() { return dispatchBool(QStringLiteral("InFiscalization"), [](TKelPrinterDriver &d) { return d.InFiscalization(); }); }

// --- forms, device ----------------------------------------------------------------------------

bool TKelPrinter::Feed(int lLinie) { return dispatchBool(QStringLiteral("Feed"), [&](TKelPrinterDriver &d) { return d.Feed(lLinie); }); }
bool TKelPrinter::FormStart(int fn, int fh) { return dispatchBool(QStringLiteral("FormStart"), [&](TKelPrinterDriver &d) { return d.FormStart(fn, fh); }); }
bool TKelPrinter::FormLine(const QString &s1, int fn, int fl) { return dispatchBool(QStringLiteral("FormLine"), [&](TKelPrinterDriver &d) { return d.FormLine(s1, fn, fl); }); }
bool TKelPrinter::FormEnd(int fn) { return dispatchBool(QStringLiteral("FormEnd"), [&](TKelPrinterDriver &d) { return d.FormEnd(fn); }); }
bool TKelPrinter::ReceiptCopy(bool lB) { return dispatchBool(QStringLiteral("ReceiptCopy"), [&](TKelPrinterDriver &d) { return d.ReceiptCopy(lB); }); }
bool TKelPrinter::OpenDrawer() { return dispatchBool(QStringLiteral("OpenDrawer"), [](TKelPrinterDriver &d) { return d.OpenDrawer(); }); }
bool TKelPrinter::PaperFeed() { return dispatchBool(QStringLiteral("PapFeed"), [](TKelPrinterDriver &d) { return d.PaperFeed(); }); }
bool TKelPrinter::Beep() { return dispatchBool(QStringLiteral("Beep"), [](TKelPrinterDriver &d) { return d.Beep(); }); }

double TKelPrinter::GetDateTime()
{
    // Not logged, because the name is empty. It answers 0.0 both with no driver and on an
    // exception, and with no test and no exception it never sets failure text.
    return dispatch<double>(QString(), 0.0, 0.0, [](TKelPrinterDriver &d) { return d.GetDateTime(); });
}

bool TKelPrinter::SetDateTime(double D) { return dispatchBool(QStringLiteral("SetDateTime"), [&](TKelPrinterDriver &d) { return d.SetDateTime(D); }); }

qint64 TKelPrinter::LastDocNumber(bool lDay)
{
    // A negative number marks failure; -1 is given with no driver or on an exception.
    return dispatch<qint64>(QStringLiteral("LastDocNumber"), -1, -1, [&](TKelPrinterDriver &d) { return d.LastDocNumber(lDay); },
                            [](const qint64 &r) { return r >= 0; });
}

QString TKelPrinter::LastDocIdn()
{
    // An empty identifier counts as a failure.
    return dispatch<QString>(QStringLiteral("LastDocIDN"), QString(), QString(), [](TKelPrinterDriver &d) { return d.LastDocIDN(); },
                             [](const QString &r) { return !r.isEmpty(); });
}

bool TKelPrinter::GetVAT(QStringList &L) { return dispatchBool(QStringLiteral("GetVat"), [&](TKelPrinterDriver &d) { return d.GetVAT(L); }); }
bool TKelPrinter::SetVAT(const QStringList &L) { return dispatchBool(QStringLiteral("SetVat"), [&](TKelPrinterDriver &d) { return d.SetVAT(L); }); }

bool TKelPrinter::GetStatusCode(int &S)
{
    // Zeroed first, so a caller sees 0 when no driver is held.
    S = 0;
    return dispatchBool(QStringLiteral("GetStatus"), [&](TKelPrinterDriver &d) { return d.GetStatus(S); });
}

bool TKelPrinter::GetHeader(QString &S) { return dispatchBool(QStringLiteral("GetHeader"), [&](TKelPrinterDriver &d) { return d.GetHeader(S); }); }
bool TKelPrinter::SetHeader(const QString &S) { return dispatchBool(QStringLiteral("SetHeader"), [&](TKelPrinterDriver &d) { return d.SetHeader(S); }); }
bool TKelPrinter::GetFooter(QString &S) { return dispatchBool(QStringLiteral("GetFooter"), [&](TKelPrinterDriver &d) { return d.GetFooter(S); }); }
bool TKelPrinter::SetFooter(const QString &S) { return dispatchBool(QStringLiteral("SetFooter"), [&](TKelPrinterDriver &d) { return d.SetFooter(S); }); }
// Each of these passes its arguments to the driver unchanged and logs under the name given; output
// lists and Len are filled by the driver.
bool TKelPrinter::ChangeProtocolTo(const QString &lProtocol) { return dispatchBool(QStringLiteral("ChangeProtocol"), [&](TKelPrinterDriver &d) { return d.ChangeProtocolTo(lProtocol); }); }
bool TKelPrinter::SetContext(const QString &lS) { return dispatchBool(QStringLiteral("SetContext"), [&](TKelPrinterDriver &d) { return d.SetContext(lS); }); }
bool TKelPrinter::GetPLUMaxLen(int &Len) { return dispatchBool(QStringLiteral("GetPLUMaxLen"), [&](TKelPrinterDriver &d) { return d.GetPLUMaxLen(Len); }); }
bool TKelPrinter::GetPLU(const QString &n, QStringList &l) { return dispatchBool(QStringLiteral("GetPLU"), [&](TKelPrinterDriver &d) { return d.GetPLU(n, l); }); }
bool TKelPrinter::SetPLU(const QString &n, QStringList &l) { return dispatchBool(QStringLiteral("SetPLU"), [&](TKelPrinterDriver &d) { return d.SetPLU(n, l); }); }
bool TKelPrinter::DelPLU(const QString &n) { return dispatchBool(QStringLiteral("DelPLU"), [&](TKelPrinterDriver &d) { return d.DelPLU(n); }); }
bool TKelPrinter::GetUSER(const QString &n, QStringList &l) { return dispatchBool(QStringLiteral("GetUSER"), [&](TKelPrinterDriver &d) { return d.GetUSER(n, l); }); }
bool TKelPrinter::SetUSER(const QString &n, QStringList &l) { return dispatchBool(QStringLiteral("SetUSER"), [&](TKelPrinterDriver &d) { return d.SetUSER(n, l); }); }
bool TKelPrinter::DelUSER(const QString &n) { return dispatchBool(QStringLiteral("DelUSER"), [&](TKelPrinterDriver &d) { return d.DelUSER(n); }); }
bool TKelPrinter::GetGROUP(const QString &n, QStringList &l) { return dispatchBool(QStringLiteral("GetGROUP"), [&](TKelPrinterDriver &d) { return d.GetGROUP(n, l); }); }
bool TKelPrinter::SetGROUP(const QString &n, QStringList &l) { return dispatchBool(QStringLiteral("SetGROUP"), [&](TKelPrinterDriver &d) { return d.SetGROUP(n, l); }); }
bool TKelPrinter::DelGROUP(const QString &n) { return dispatchBool(QStringLiteral("DelGROUP"), [&](TKelPrinterDriver &d) { return d.DelGROUP(n); }); }

} // namespace vkp
