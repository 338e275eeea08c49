/*
 * Serial port access as plain POSIX I/O on a terminal descriptor, together with the listing of the
 * platform's ports and the mapping of "COMn" names to devices. setActive resolves the name, opens
 * the device non-blocking, takes an exclusive flock and TIOCEXCL, saves the original termios, then
 * applies line and RS-485 settings; a failure at any step closes the descriptor again. Each setter
 * stores its value and reapplies it at once while a descriptor is open. Reads go through pull,
 * which drains the device into fPending; readAvailable hands out the whole buffer, and
 * waitForBytes repeats pull until enough bytes have arrived or the deadline passes.
 */
#include "printer/transport/serialport.h"

#include "foundation/utils/exception.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSerialPortInfo>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#if defined(Q_OS_LINUX)
#include <linux/serial.h>
#endif

namespace vkp {

namespace {

// "ttyS10" sorts after "ttyS2"; the serial ttyS* devices come first.
bool portLess(const QString &a, const QString &b)
{
    // The lazy first group takes the prefix and the second the trailing digits, so "/dev/ttyS10"
    // splits into "/dev/ttyS" and "10".
    static const QRegularExpression re(QStringLiteral("^(.*?)(\\d+)$"));
    const auto ma = re.match(a);
    const auto mb = re.match(b);
    const bool sa = a.contains(QLatin1String("ttyS"));
    const bool sb = b.contains(QLatin1String("ttyS"));
    // Any name containing "ttyS" goes before any name without it, whatever the digits.
    if (sa != sb)
        return sa;
    // With the same prefix the digits compare as numbers: "ttyS2" (2) precedes "ttyS10" (10),
    // where text order would put "ttyS10" first.
    if (ma.hasMatch() && mb.hasMatch() && ma.captured(1) == mb.captured(1))
        return ma.captured(2).toLongLong() < mb.captured(2).toLongLong();
    return a < b;
}

QString closedText() { return QStringLiteral("Port szeregowy nie jest otwarty."); }

} // namespace

void ISerialPort::selectPort(const QString &lCOM)
{
    // "com5" gives port 5; "COM" or "COMx" fail to parse and give port 1.
    if (lCOM.left(3).compare(QLatin1String("COM"), Qt::CaseInsensitive) == 0) {
        bool ok = false;
        const int n = lCOM.mid(3).toInt(&ok);
        setPortNumber(ok ? n : 1);
    } else {
        setPortName(lCOM);
    }
}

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
    // removeDuplicates keeps the first of each name, so the sorted order survives.
    std::sort(names.begin(), names.end(), portLess);
    names.removeDuplicates();
    return names;
}

QString resolvePortName(const QString &lName)
{
    // Anchored, so "COM3x" or "/dev/COM3" do not match and are returned unchanged.
    static const QRegularExpression com(QStringLiteral("^COM(\\d+)$"), QRegularExpression::CaseInsensitiveOption);
    const auto m = com.match(lName.trimmed());
    if (!m.hasMatch())
        return lName;
    const int n = m.captured(1).toInt();
    // "COM0" is returned as given.
    if (n < 1)
        return lName;
    const QStringList list = getComList();
    // The list is queried again on every call. With ["/dev/ttyS0", "/dev/ttyS1", "/dev/ttyUSB0"],
    // "COM3" gives "/dev/ttyUSB0", while "COM5" falls through to "/dev/ttyS4".
    if (n <= list.size())
        return list.at(n - 1);
#if defined(Q_OS_WIN)
    return QStringLiteral("COM") + QString::number(n);
#else
    return QStringLiteral("/dev/ttyS") + QString::number(n - 1);
#endif
}

TSerialPort::TSerialPort() = default;

ISerialPort *DriverSerialPort(ISerialPort *lGiven, std::unique_ptr<ISerialPort> &lOwn)
{
    if (lGiven)
        return lGiven;
    // Replaces whatever lOwn held; a port handed in through lGiven leaves lOwn untouched.
    lOwn = std::make_unique<TSerialPort>();
    lOwn->setTimeouts(800, 800);
    return lOwn.get();
}

TSerialPort::~TSerialPort()
{
    // Any exception from closing is swallowed, so destruction never throws.
    try {
        setActive(false);
    } catch (...) {
    }
}

namespace {

speed_t speedFor(int baud)
{
    // The upper rates are compiled in only when B460800 is defined.
    static const std::pair<int, speed_t> speeds[] = {
        {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
        {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
        {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
        {57600, B57600},   {115200, B115200}, {230400, B230400},
#ifdef B460800
        {460800, B460800}, {500000, B500000}, {576000, B576000}, {921600, B921600}, {1000000, B1000000},
#endif
    };
    for (const auto &[b, s] : speeds) {
        if (b == baud)
            return s;
    }
    // A rate missing from the table, such as 14400, raises instead of falling back.
    throw Exception(QStringLiteral("Nieobsługiwana prędkość portu: ") + QString::number(baud));
}

QString sysError() { return QString::fromLocal8Bit(std::strerror(errno)); }

} // namespace

void TSerialPort::applyLine()
{
    // While closed the settings are only stored; setActive applies them after opening.
    if (fFd < 0)
        return;
    termios t{};
    if (::tcgetattr(fFd, &t) != 0)
        throw Exception(QStringLiteral("Nie można odczytać ustawień portu: ") + sysError());
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    // With VMIN and VTIME both 0, read returns at once with whatever is there; all waiting happens
    // in poll.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    // speedFor may raise here, before tcsetattr, which leaves the device's settings as they were.
    const speed_t speed = speedFor(fBaud);
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);

    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE);
    // Out-of-range sizes clamp: 4 becomes 5 and 9 becomes 8.
    switch (std::clamp(fDataBits, 5, 8)) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    default: t.c_cflag |= CS8; break;
    }

    // Every parity bit is cleared first, so switching from Odd to None leaves no PARODD behind.
    t.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD);
#ifdef CMSPAR
    t.c_cflag &= ~static_cast<tcflag_t>(CMSPAR);
#endif
    t.c_iflag &= ~static_cast<tcflag_t>(INPCK | ISTRIP);
    switch (fParity) {
    case Parity::None: break;
    case Parity::Even: t.c_cflag |= PARENB; break;
    case Parity::Odd: t.c_cflag |= PARENB | PARODD; break;
#ifdef CMSPAR
    // With CMSPAR the parity bit is fixed: set by PARODD for Mark, cleared for Space.
    case Parity::Mark: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case Parity::Space: t.c_cflag |= PARENB | CMSPAR; break;
#else
    case Parity::Mark:
    case Parity::Space: throw Exception(QStringLiteral("Parzystość mark/space nie jest obsługiwana na tej platformie."));
#endif
    }
    if (fParity != Parity::None)
        t.c_iflag |= INPCK;

    // termios has no 1.5: the UART sends 1.5 stop bits for 5-bit characters when
    // asked for two, which is the setting such devices use.
    if (fStopBits == StopBits::One)
        t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
    else
        t.c_cflag |= CSTOPB;

    // Both flow-control kinds are cleared first, so only the chosen one remains set.
    t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    if (fFlow == FlowControl::Hardware)
        t.c_cflag |= CRTSCTS;
    else if (fFlow == FlowControl::XonXoff)
        t.c_iflag |= IXON | IXOFF;

    if (::tcsetattr(fFd, TCSANOW, &t) != 0)
        throw Exception(QStringLiteral("Nie można ustawić parametrów portu: ") + sysError());
}

void TSerialPort::applyRS485()
{
    if (fFd < 0)
        return;
#if defined(Q_OS_LINUX)
    serial_rs485 rs{};
    // Reading the current settings first keeps the driver's other flags and delays. A port without
    // RS-485 support fails here, which raises only when enabling.
    if (::ioctl(fFd, TIOCGRS485, &rs) != 0) {
        if (fRS485)
            throw Exception(QStringLiteral("Port nie obsługuje trybu RS-485: ") + resolvePortName(fName));
        return;
    }
    if (fRS485)
        rs.flags |= SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
    else
        rs.flags &= ~static_cast<decltype(rs.flags)>(SER_RS485_ENABLED);
    // A failed write of the settings is ignored when switching off, so switching off never raises.
    if (::ioctl(fFd, TIOCSRS485, &rs) != 0 && fRS485)
        throw Exception(QStringLiteral("Port nie obsługuje trybu RS-485: ") + resolvePortName(fName));
#else
    if (fRS485)
        throw Exception(QStringLiteral("Tryb RS-485 nie jest obsługiwany na tej platformie."));
#endif
}

void TSerialPort::setBaudRate(int lBaud)
{
    // Validated before storing, so a refused rate leaves fBaud unchanged.
    speedFor(lBaud); // refuse an unknown rate at once
    fBaud = lBaud;
    applyLine();
}
// These setters store first; if applying raises, the value stays stored and is applied again,
// raising again, at the next opening.
void TSerialPort::setParity(Parity lParity) { fParity = lParity; applyLine(); }
void TSerialPort::setStopBits(StopBits lStopBits) { fStopBits = lStopBits; applyLine(); }
void TSerialPort::setDataBits(int lBits) { fDataBits = lBits; applyLine(); }
void TSerialPort::setFlowControl(FlowControl lFlow) { fFlow = lFlow; applyLine(); }
void TSerialPort::setRS485(bool lOn) { fRS485 = lOn; applyRS485(); }

// The read timeout is only stored; no read here uses it.
void TSerialPort::setTimeouts(int lReadMs, int lWriteMs)
{
    fReadTimeout = lReadMs;
    fWriteTimeout = lWriteMs;
}

bool TSerialPort::isActive() const { return fFd >= 0; }

void TSerialPort::setActive(bool lActive)
{
    if (!lActive) {
        if (fFd >= 0) {
            // On close the original line settings are restored before the lock is released and the
            // descriptor closed; unread bytes in fPending are discarded.
            if (fOriginal)
                ::tcsetattr(fFd, TCSANOW, fOriginal.get());
            ::flock(fFd, LOCK_UN);
            ::close(fFd);
        }
        fFd = -1;
        fOriginal.reset();
        fPending.clear();
        return;
    }
    // An open port stays as it is, so a new name takes effect only after closing.
    if (fFd >= 0)
        return;
    const QString device = resolvePortName(fName);
    // O_NONBLOCK stops open from waiting for carrier and makes reads and writes return EAGAIN
    // instead of blocking; O_NOCTTY keeps the device from becoming the controlling terminal.
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw Exception(QStringLiteral("Nie można otworzyć portu %1: %2").arg(device, sysError()));
    auto original = std::make_unique<termios>();
    if (::tcgetattr(fd, original.get()) != 0) {
        // errno is saved before close can overwrite it.
        const QString err = sysError();
        ::close(fd);
        throw Exception(QStringLiteral("Nie można otworzyć portu %1: %2").arg(device, err));
    }
    // LOCK_NB fails at once when another descriptor holds the lock, which is reported as a busy
    // port.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        throw Exception(QStringLiteral("Nie można otworzyć portu %1: port jest zajęty.").arg(device));
    }
    ::ioctl(fd, TIOCEXCL);
    // The descriptor is stored before the settings are applied, because applyLine and applyRS485
    // do nothing while fFd is negative.
    fFd = fd;
    fOriginal = std::move(original);
    fPending.clear();
    try {
        applyLine();
        applyRS485();
        ::tcflush(fFd, TCIOFLUSH);
    } catch (...) {
        // Closing restores the original settings; the error is then rethrown.
        setActive(false);
        throw;
    }
}

int TSerialPort::openFd()
{
    if (fFd < 0)
        throw Exception(closedText());
    return fFd;
}

// Moves what the device has into fPending, waiting up to lMs for something.
void TSerialPort::pull(int lMs)
{
    const int fd = openFd();
    pollfd p{fd, POLLIN, 0};
    // A negative wait counts as 0, because poll with -1 would wait forever.
    const int r = ::poll(&p, 1, std::max(lMs, 0));
    // On a timeout nothing is added. POLLHUP or POLLERR still go on to read, so the error
    // surfaces.
    if (r <= 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR)))
        return;
    char buf[4096];
    // Reads in 4096-byte chunks until EAGAIN, since the descriptor is non-blocking.
    for (;;) {
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got > 0) {
            fPending.append(buf, got);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno != EAGAIN) {
            // The line is gone (an unplugged adapter, a closed pseudo-terminal).
            if (p.revents & POLLHUP)
                QThread::msleep(static_cast<unsigned long>(std::min(lMs, 10)));
            throw Exception(QStringLiteral("Błąd odczytu z portu: ") + sysError());
        }
        // EAGAIN or a zero-length read (end of input) ends the drain without error.
        return;
    }
}

QByteArray TSerialPort::readAvailable()
{
    // Only checks for data; it never waits.
    pull(0);
    QByteArray out;
    out.swap(fPending);
    return out;
}

void TSerialPort::write(const QByteArray &lData)
{
    const int fd = openFd();
    // A write timeout of 0 or less means 1500 ms; the deadline covers the whole call, not each
    // chunk.
    QDeadlineTimer deadline(fWriteTimeout > 0 ? fWriteTimeout : 1500);
    qsizetype done = 0;
    while (done < lData.size()) {
        const ssize_t w = ::write(fd, lData.constData() + done, static_cast<size_t>(lData.size() - done));
        if (w > 0) {
            done += w;
            continue;
        }
        // EAGAIN (output buffer full) or EINTR: wait for room and retry.
        if (w < 0 && errno != EAGAIN && errno != EINTR)
            throw Exception(QStringLiteral("Błąd zapisu do portu: ") + sysError());
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            throw Exception(QStringLiteral("Przekroczony czas zapisu do portu."));
        // The poll result is ignored; the loop retries the write and checks the deadline again.
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(left));
    }
}

bool TSerialPort::waitForBytes(int n, int lMs)
{
    QDeadlineTimer deadline(std::max(lMs, 0));
    // Bytes that have already arrived count at once, so enough data returns true without waiting.
    pull(0);
    while (fPending.size() < n) {
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            break;
        const qsizetype before = fPending.size();
        pull(static_cast<int>(left));
        // After a hang-up, pull returns at once with nothing, so without this pause the loop would
        // spin.
        if (fPending.size() == before && deadline.remainingTime() > 0)
            QThread::msleep(1); // woken without data (hang-up): do not spin
    }
    // The bytes stay in fPending for readAvailable. For example, n = 5 with 3 bytes at the
    // deadline gives false, and the 3 bytes are kept.
    return fPending.size() >= n;
}

} // namespace vkp
