#pragma once
// The serial port the serial drivers share (Posnet, Posnet cash register,
// Thermal, Novitus), and the list of the platform's ports.
//
// Port names: a plain device path ("/dev/ttyUSB0", a pseudo-terminal such as
// "/dev/pts/3") is used as it is. "COMn" (any case) names the n-th serial device
// of the platform, counted from 1 in the order `getComList` gives; when the
// platform has fewer devices, "COMn" falls back to "/dev/ttyS<n-1>" on Unix and
// stays "COMn" on Windows.
//
// Blocking calls only, with no thread affinity: the facade is driven from the
// core thread and from the command server's connection threads in turn (never
// two at once), so the port is plain POSIX I/O on the device descriptor, not a
// Qt object whose notifiers would read from it on another thread's event loop.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

struct termios;

namespace vkp {

class ISerialPort {
public:
    enum class Parity { None, Odd, Even, Mark, Space };
    enum class StopBits { One, OneAndHalf, Two };
    enum class FlowControl { None, XonXoff, Hardware };

    virtual ~ISerialPort() = default;

    // "COMn" or a device path; takes effect at the next opening.
    virtual void setPortName(const QString &lName) = 0;
    virtual QString portName() const = 0;
    // The port "COMn".
    void setPortNumber(int n) { setPortName(QStringLiteral("COM") + QString::number(n)); }
    // The port a driver is told to connect to: "COMn" (any case; "COM1" when n is
    // not a number), or a device path ("/dev/ttyUSB0", a pseudo-terminal) as it is.
    void selectPort(const QString &lCOM);

    // Line settings apply at once when the port is open, else at the next opening.
    // A setting the platform refuses raises vkp::Exception.
    virtual void setBaudRate(int lBaud) = 0;
    virtual void setParity(Parity lParity) = 0;
    virtual void setStopBits(StopBits lStopBits) = 0;
    virtual void setDataBits(int lBits) = 0;
    virtual void setFlowControl(FlowControl lFlow) = 0;
    // RS-485 mode through the operating system (Linux TIOCSRS485); raises when the
    // port or platform cannot switch it on. Switching off never fails.
    virtual void setRS485(bool lOn) = 0;
    // Read timeout is not used by the calls below (they take their own waits);
    // the write timeout bounds `write`.
    virtual void setTimeouts(int lReadMs, int lWriteMs) = 0;

    // Opens (raising vkp::Exception with the platform's message on failure) or closes.
    virtual void setActive(bool lActive) = 0;
    virtual bool isActive() const = 0;

    // Whatever has arrived, at once (possibly nothing); raises when the port is closed.
    virtual QByteArray readAvailable() = 0;
    // Writes all bytes; raises when closed or when the write does not finish in time.
    virtual void write(const QByteArray &lData) = 0;
    // Waits until at least n bytes are waiting to be read or lMs milliseconds have
    // passed; answers whether n bytes are there. Raises when the port is closed.
    virtual bool waitForBytes(int n, int lMs) = 0;
};

// The platform's serial devices (system locations such as "/dev/ttyS0",
// "/dev/ttyUSB0"; "COM3" on Windows): ttyS* by number first, then the rest by name.
QStringList getComList();
// The device a port name opens (see the rules at the top).
QString resolvePortName(const QString &lName);

// ISerialPort on a POSIX terminal device (termios; Linux TIOCSRS485 for RS-485).
// Standard baud rates only. The port is opened exclusively (TIOCEXCL and an
// advisory lock) and its original line settings are restored on close.
// Defaults as the shared component is configured:
// 19200 baud, no parity, one stop bit, 8 data bits, hardware flow control,
// read timeout 0, write timeout 1500 ms, RS-485 off, port "COM1".
class TSerialPort : public ISerialPort {
public:
    TSerialPort();
    ~TSerialPort() override;
    TSerialPort(const TSerialPort &) = delete;
    TSerialPort &operator=(const TSerialPort &) = delete;

    void setPortName(const QString &lName) override { fName = lName; }
    QString portName() const override { return fName; }
    void setBaudRate(int lBaud) override;
    void setParity(Parity lParity) override;
    void setStopBits(StopBits lStopBits) override;
    void setDataBits(int lBits) override;
    void setFlowControl(FlowControl lFlow) override;
    void setRS485(bool lOn) override;
    void setTimeouts(int lReadMs, int lWriteMs) override;
    void setActive(bool lActive) override;
    bool isActive() const override;
    QByteArray readAvailable() override;
    void write(const QByteArray &lData) override;
    bool waitForBytes(int n, int lMs) override;

    int baudRate() const { return fBaud; }
    Parity parity() const { return fParity; }
    StopBits stopBits() const { return fStopBits; }
    int dataBits() const { return fDataBits; }
    FlowControl flowControl() const { return fFlow; }
    bool rs485() const { return fRS485; }
    int readTimeout() const { return fReadTimeout; }
    int writeTimeout() const { return fWriteTimeout; }

private:
    void applyLine();
    void applyRS485();
    int openFd();
    void pull(int lMs);

    QString fName = QStringLiteral("COM1");
    int fBaud = 19200;
    Parity fParity = Parity::None;
    StopBits fStopBits = StopBits::One;
    int fDataBits = 8;
    FlowControl fFlow = FlowControl::Hardware;
    bool fRS485 = false;
    int fReadTimeout = 0;
    int fWriteTimeout = 1500;
    int fFd = -1;
    std::unique_ptr<::termios> fOriginal; // the device's line settings before we opened it
    QByteArray fPending;          // read from the device, not yet handed out
};

// The port of a serial driver: lGiven when its creator hands one in (and keeps
// it), else a TSerialPort of its own with 800 ms read and write timeouts, kept
// in lOwn.
ISerialPort *DriverSerialPort(ISerialPort *lGiven, std::unique_ptr<ISerialPort> &lOwn);

} // namespace vkp
