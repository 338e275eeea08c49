#pragma once
// Driver for Posnet fiscal cash registers, over a serial line (the shared port)
// or TCP. A cash register sells by itself: the driver reads its clock and
// identity, sets the clock, runs the daily and the communication report, and
// programs its goods (PLU), cashiers (USER) and goods groups (GROUP). Every other
// operation of the driver contract answers with the unsupported-code text.
//
// The frame, its fields and the CRC are in kasaposnetframe.h.
#include "printer/kasaposnet/kasaposnetframe.h"
#include "printer/kelprinterdriver.h"

#include <QByteArray>
#include <QStringList>

#include <memory>

namespace vkp {

class TTcpClient;

// How long the driver waits for the register's answer to one command, in
// milliseconds. The register answers a query or a database record within tens of
// milliseconds; the reports print first. Each limit is a few times that, so a
// lost answer costs a bounded time.
struct TKasaAnswerTimes {
    int command = 5000;  // clock, identity, header, rates, database records, contexts
    int report = 20000;  // the daily and the communication report
};

class TKelPrinterKasaPosnet : public TKelPrinterDriver {
public:
    // lOwnerSerial is shared and not owned; with none the driver makes its own port.
    explicit TKelPrinterKasaPosnet(ISerialPort *lOwnerSerial = nullptr);
    ~TKelPrinterKasaPosnet() override;
    TKelPrinterKasaPosnet(const TKelPrinterKasaPosnet &) = delete;
    TKelPrinterKasaPosnet &operator=(const TKelPrinterKasaPosnet &) = delete;

    // --- connection ------------------------------------------------------------------
    QString ProtocolName() const override { return QStringLiteral("Kasa fiskalna: Posnet"); }
    bool Connect(const QString &lCOM, bool autoDisconnect) override;
    bool ConnectLAN(const QString &lIP, int lPort, bool autoDisconnect) override;
    void Disconnect() override;
    // The TCP client is connected or the port is open; no exchange.
    bool Connected() override;
    QString COM() const override { return fCOM; }
    QString Version() const override { return fVersion; }
    int Type() const { return fType; }
    // The register's VAT rate texts in slot order ("23", "ZW", "" for an unused slot).
    const QStringList &StawkiVAT() const { return fStawkiVAT; }
    bool CheckOptions(const QString &lOpt) override;
    QString DecodeErrorCode(int lCode) override;

    // --- operations --------------------------------------------------------------------
    double GetDateTime() override;
    bool SetDateTime(double D) override;
    bool ReportDay() override;
    bool ReportComm() override;
    bool SetContext(const QString &lS) override;
    bool GetPLUMaxLen(int &Len) override;
    bool GetPLU(const QString &lNumber, QStringList &lList) override;
    bool SetPLU(const QString &lNumber, QStringList &lList) override;
    bool DelPLU(const QString &lNumber) override;
    bool GetUSER(const QString &lNumber, QStringList &lList) override;
    bool SetUSER(const QString &lNumber, QStringList &lList) override;
    bool DelUSER(const QString &lNumber) override;
    bool GetGROUP(const QString &lNumber, QStringList &lList) override;
    bool SetGROUP(const QString &lNumber, QStringList &lList) override;
    bool DelGROUP(const QString &lNumber) override;

    // --- protocol ------------------------------------------------------------------------
    void setAnswerTimes(const TKasaAnswerTimes &lTimes) { fAnswerTimes = lTimes; }
    const TKasaAnswerTimes &AnswerTimes() const { return fAnswerTimes; }
    // Frames the command with the next frame counter and exchanges it; answers the
    // raw answer bytes. A transport failure gives "###ERROR:..." and code 998; a
    // payload too long for the length field is not sent (code 3007).
    QByteArray SendCommand(int lCode, const kasaposnet::TKasaFields &lFields = {});
    // Sends a frame and collects the answer: over TCP until the frame's DLE ETX,
    // over the serial line with the register's pacing; at most lAnswerMs (plus one
    // read pass) after the frame went out.
    QByteArray Exchange(const QByteArray &lFrame, int lAnswerMs);
    // Reads an answer into LastResult; true for a good answer (see DecodeAnswer).
    // lRest receives what follows the first frame.
    bool ParseAnswer(const QByteArray &lAnswer, QByteArray *lRest = nullptr);
    // Discards serial (or TCP) input for lTimeout milliseconds, in 10 ms steps.
    void ClearBuffer(int lTimeout);
    const QStringList &LastResult() const { return fLastResult; }
    // The next value of the process-wide frame counter (without taking it).
    static quint32 PeekFrameCounter();

    // The longest answer read; a longer one ends the read (and is not a frame).
    static constexpr int kMaxAnswer = 4096;

private:
    bool command(int lCode, const kasaposnet::TKasaFields &lFields = {});
    void raiseOnError();
    bool finishConnect();
    QString readDate();
    QString readTime();
    // A record number or another numeric text: decimal, "" is 0; raises the
    // conversion error for other text and the parameter error outside 0..lMax.
    int number(const QString &lText, int lMax);
    static QString item(const QStringList &l, int i);
    QString field(int i) const;
    int vatSlot(const QString &lRate) const;
    // The text's bytes for an "S" field: control characters blanked, Windows-1250.
    static QByteArray text(const QString &lText);

    TKasaAnswerTimes fAnswerTimes;
    ISerialPort *fSerial = nullptr;
    std::unique_ptr<ISerialPort> fOwnSerial;
    std::unique_ptr<TTcpClient> fTCPClient;
    QString fCOM;
    QString fVersion;
    int fType = 0;
    QStringList fStawkiVAT;
    QStringList fLastResult;
    bool fLockPrinter = false;
};

} // namespace vkp
