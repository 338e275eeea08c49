#include "printer/transport/serialport.h"

#include "foundation/utils/exception.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QThread>

#include <algorithm>

#if defined(Q_OS_LINUX)
#include <linux/serial.h>
#include <sys/ioctl.h>
#endif

namespace vkp {

namespace {

// "ttyS10" sorts after "ttyS2"; the serial ttyS* devices come first.
bool portLess(const QString &a, const QString &b)
{
    static const QRegularExpression re(QStringLiteral("^(.*?)(\\d+)$"));
    const auto ma = re.match(a);
    const auto mb = re.match(b);
    const bool sa = a.contains(QLatin1String("ttyS"));
    const bool sb = b.contains(QLatin1String("ttyS"));
    if (sa != sb)
        return sa;
    if (ma.hasMatch() && mb.hasMatch() && ma.captured(1) == mb.captured(1))
        return ma.captured(2).toLongLong() < mb.captured(2).toLongLong();
    return a < b;
}

QString closedText() { return QStringLiteral("Port szeregowy nie jest otwarty."); }

} // namespace

QStringList getComList()
{
    QStringList names;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
#if defined(Q_OS_WIN)
        names << info.portName();
#else
        names << info.systemLocation();
#endif
    }
    std::sort(names.begin(), names.end(), portLess);
    names.removeDuplicates();
    return names;
}

QString resolvePortName(const QString &lName)
{
    static const QRegularExpression com(QStringLiteral("^COM(\\d+)$"), QRegularExpression::CaseInsensitiveOption);
    const auto m = com.match(lName.trimmed());
    if (!m.hasMatch())
        return lName;
    const int n = m.captured(1).toInt();
    if (n < 1)
        return lName;
    const QStringList list = getComList();
    if (n <= list.size())
        return list.at(n - 1);
#if defined(Q_OS_WIN)
    return QStringLiteral("COM") + QString::number(n);
#else
    return QStringLiteral("/dev/ttyS") + QString::number(n - 1);
#endif
}

TSerialPort::TSerialPort() = default;

TSerialPort::~TSerialPort()
{
    if (fPort)
        fPort->close();
}

void TSerialPort::check(bool ok, const char *what)
{
    if (!ok) {
        const QString err = fPort ? fPort->errorString() : QString();
        throw Exception(QStringLiteral("Nie można ustawić parametru portu (%1): %2")
                            .arg(QLatin1String(what), err));
    }
}

void TSerialPort::applyBaud()
{
    if (fPort)
        check(fPort->setBaudRate(fBaud), "BoutRate");
}

void TSerialPort::applyParity()
{
    if (!fPort)
        return;
    QSerialPort::Parity p = QSerialPort::NoParity;
    switch (fParity) {
    case Parity::None: p = QSerialPort::NoParity; break;
    case Parity::Odd: p = QSerialPort::OddParity; break;
    case Parity::Even: p = QSerialPort::EvenParity; break;
    case Parity::Mark: p = QSerialPort::MarkParity; break;
    case Parity::Space: p = QSerialPort::SpaceParity; break;
    }
    check(fPort->setParity(p), "Parity");
}

void TSerialPort::applyStopBits()
{
    if (!fPort)
        return;
    QSerialPort::StopBits s = QSerialPort::OneStop;
    switch (fStopBits) {
    case StopBits::One: s = QSerialPort::OneStop; break;
    case StopBits::Two: s = QSerialPort::TwoStop; break;
    case StopBits::OneAndHalf:
#if defined(Q_OS_WIN)
        s = QSerialPort::OneAndHalfStop;
#else
        // termios has no 1.5 setting: the UART sends 1.5 stop bits for 5-bit
        // characters when asked for two, which is what such devices use.
        s = QSerialPort::TwoStop;
#endif
        break;
    }
    check(fPort->setStopBits(s), "StopBits");
}

void TSerialPort::applyDataBits()
{
    if (fPort)
        check(fPort->setDataBits(static_cast<QSerialPort::DataBits>(std::clamp(fDataBits, 5, 8))), "ByteSize");
}

void TSerialPort::applyFlow()
{
    if (!fPort)
        return;
    QSerialPort::FlowControl f = QSerialPort::NoFlowControl;
    switch (fFlow) {
    case FlowControl::None: f = QSerialPort::NoFlowControl; break;
    case FlowControl::XonXoff: f = QSerialPort::SoftwareControl; break;
    case FlowControl::Hardware: f = QSerialPort::HardwareControl; break;
    }
    check(fPort->setFlowControl(f), "Stream");
}

void TSerialPort::applyRS485()
{
    if (!fPort)
        return;
#if defined(Q_OS_LINUX)
    serial_rs485 rs{};
    const int fd = static_cast<int>(fPort->handle());
    if (::ioctl(fd, TIOCGRS485, &rs) != 0) {
        if (fRS485)
            throw Exception(QStringLiteral("Port nie obsługuje trybu RS-485: ") + resolvePortName(fName));
        return;
    }
    if (fRS485)
        rs.flags |= SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
    else
        rs.flags &= ~static_cast<decltype(rs.flags)>(SER_RS485_ENABLED);
    if (::ioctl(fd, TIOCSRS485, &rs) != 0 && fRS485)
        throw Exception(QStringLiteral("Port nie obsługuje trybu RS-485: ") + resolvePortName(fName));
#else
    if (fRS485)
        throw Exception(QStringLiteral("Tryb RS-485 nie jest obsługiwany na tej platformie."));
#endif
}

void TSerialPort::applyAll()
{
    applyBaud();
    applyDataBits();
    applyParity();
    applyStopBits();
    applyFlow();
    applyRS485();
}

void TSerialPort::setBaudRate(int lBaud) { fBaud = lBaud; applyBaud(); }
void TSerialPort::setParity(Parity lParity) { fParity = lParity; applyParity(); }
void TSerialPort::setStopBits(StopBits lStopBits) { fStopBits = lStopBits; applyStopBits(); }
void TSerialPort::setDataBits(int lBits) { fDataBits = lBits; applyDataBits(); }
void TSerialPort::setFlowControl(FlowControl lFlow) { fFlow = lFlow; applyFlow(); }
void TSerialPort::setRS485(bool lOn) { fRS485 = lOn; applyRS485(); }

void TSerialPort::setTimeouts(int lReadMs, int lWriteMs)
{
    fReadTimeout = lReadMs;
    fWriteTimeout = lWriteMs;
}

bool TSerialPort::isActive() const { return fPort && fPort->isOpen(); }

void TSerialPort::setActive(bool lActive)
{
    if (!lActive) {
        if (fPort) {
            fPort->close();
            fPort.reset();
        }
        return;
    }
    if (isActive())
        return;
    auto port = std::make_unique<QSerialPort>();
    const QString device = resolvePortName(fName);
    port->setPortName(device);
    if (!port->open(QIODevice::ReadWrite))
        throw Exception(QStringLiteral("Nie można otworzyć portu %1: %2").arg(device, port->errorString()));
    fPort = std::move(port);
    try {
        applyAll();
    } catch (...) {
        fPort->close();
        fPort.reset();
        throw;
    }
}

QSerialPort &TSerialPort::openPort()
{
    if (!isActive())
        throw Exception(closedText());
    return *fPort;
}

QByteArray TSerialPort::readAvailable()
{
    QSerialPort &p = openPort();
    // Without an event loop the port's buffer is filled only by its waits.
    p.waitForReadyRead(0);
    p.clearError();
    return p.readAll();
}

void TSerialPort::write(const QByteArray &lData)
{
    QSerialPort &p = openPort();
    if (lData.isEmpty())
        return;
    if (p.write(lData) != lData.size())
        throw Exception(QStringLiteral("Błąd zapisu do portu: ") + p.errorString());
    QDeadlineTimer deadline(fWriteTimeout > 0 ? fWriteTimeout : 1500);
    while (p.bytesToWrite() > 0) {
        if (deadline.hasExpired() || !p.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) {
            if (p.bytesToWrite() == 0)
                break;
            throw Exception(QStringLiteral("Przekroczony czas zapisu do portu."));
        }
    }
}

bool TSerialPort::waitForBytes(int n, int lMs)
{
    QSerialPort &p = openPort();
    QDeadlineTimer deadline(std::max(lMs, 0));
    while (p.bytesAvailable() < n) {
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            break;
        if (!p.waitForReadyRead(static_cast<int>(left))) {
            const bool timedOut = p.error() == QSerialPort::TimeoutError;
            p.clearError();
            if (timedOut)
                break;
            // A read error (device gone): do not spin on it until the deadline.
            if (!p.isOpen())
                break;
            QThread::msleep(std::min<qint64>(left, 10));
        }
    }
    return p.bytesAvailable() >= n;
}

} // namespace vkp
