/*
 * Serves one byte line for a device emulator, either a pseudo-terminal master or a TCP listening
 * socket with one accepted client, from a background thread started by StartPty or StartTcp. That
 * thread polls a wake pipe, the listener and the current data descriptor, passes each chunk it
 * reads to onBytes, and calls resetInput whenever the client changes or goes away. Stop and the
 * destructor both go through shutDown, which clears fRunning, writes a byte to the wake pipe so
 * poll returns at once, joins the thread and only then closes the descriptors. writeOut and
 * writeAnswer send replies on the same descriptor the thread reads, and the static helpers parse
 * control-line words and rate lists.
 */
#include "emulatorlink.h"

#include <QFile>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace vkp {

namespace {

// Zero or negative values return at once, so callers can pass 0 or -1 to mean no pause.
void sleepMs(int ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Takes the descriptor by reference and always leaves it at -1, so a second call on the same field
// closes nothing.
void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

// The pipe is the wake channel that shutDown writes to. Both ends are non-blocking, so the drain
// loop in run stops when the pipe is empty and a wake write never stalls on a full pipe.
TEmulatorLink::TEmulatorLink()
{
    if (::pipe(fWake) != 0)
        throw std::runtime_error("pipe failed");
    ::fcntl(fWake[0], F_SETFL, O_NONBLOCK);
    ::fcntl(fWake[1], F_SETFL, O_NONBLOCK);
}

TEmulatorLink::~TEmulatorLink()
{
    // The derived emulator has stopped the thread already; this only closes what is left.
    shutDown();
    // The pipe is closed only after shutDown, because shutDown writes its wake byte to fWake[1]
    // before joining.
    closeFd(fWake[0]);
    closeFd(fWake[1]);
}

QString TEmulatorLink::StartPty()
{
    // Stopping first ensures any earlier pty or TCP line and its thread are gone before a new
    // master is opened.
    Stop();
    fMaster = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (fMaster < 0 || ::grantpt(fMaster) != 0 || ::unlockpt(fMaster) != 0) {
        closeFd(fMaster);
        throw std::runtime_error("cannot create a pseudo-terminal");
    }
    const char *name = ::ptsname(fMaster);
    if (!name) {
        closeFd(fMaster);
        throw std::runtime_error("ptsname failed");
    }
    const QString path = QString::fromLocal8Bit(name);
    // If the slave cannot be opened this is not an error; the line is served without the raw-mode
    // setup. Raw mode on our own descriptor lets bytes pass unchanged, with no echo or line
    // editing, for whatever program later opens the path.
    fSlaveKeep = ::open(name, O_RDWR | O_NOCTTY);
    if (fSlaveKeep >= 0) {
        termios t{};
        ::tcgetattr(fSlaveKeep, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(fSlaveKeep, TCSANOW, &t);
    }
    ::fcntl(fMaster, F_SETFL, O_NONBLOCK);
    // The master is made non-blocking before the thread starts, so reads in run return EAGAIN
    // instead of blocking.
    start();
    return path;
}

int TEmulatorLink::StartTcp(int lPort, const QString &lHost)
{
    // A port of 0 lets the kernel choose; getsockname after bind reads back the real port, and
    // that port is what this returns.
    Stop();
    fListen = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fListen < 0)
        throw std::runtime_error("socket failed");
    // SO_REUSEADDR lets a restarted emulator bind the same port while earlier connections are
    // still in TIME_WAIT.
    int one = 1;
    ::setsockopt(fListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(lPort));
    // lHost must be a numeric IPv4 literal; inet_pton rejects a name such as "localhost", and that
    // raises here.
    if (::inet_pton(AF_INET, lHost.toLatin1().constData(), &a.sin_addr) != 1) {
        closeFd(fListen);
        throw std::runtime_error("bad listen address");
    }
    if (::bind(fListen, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fListen, 4) != 0) {
        closeFd(fListen);
        throw std::runtime_error("cannot listen on the TCP port");
    }
    socklen_t len = sizeof a;
    ::getsockname(fListen, reinterpret_cast<sockaddr *>(&a), &len);
    ::fcntl(fListen, F_SETFL, O_NONBLOCK);
    start();
    return ntohs(a.sin_port);
}

void TEmulatorLink::start()
{
    // fRunning is set before the thread exists, so run's loop condition is already true on its
    // first check.
    fRunning = true;
    fThread = std::thread([this] { run(); });
}

void TEmulatorLink::Stop()
{
    shutDown();
    // resetInput runs after the join, so the derived parser is cleared while no thread can feed
    // it.
    resetInput();
}

void TEmulatorLink::shutDown()
{
    // Signalling and joining happen only when a thread is running. The descriptors are closed
    // afterwards, so the thread never polls a closed descriptor.
    if (fThread.joinable()) {
        fRunning = false;
        const char c = 'x';
        // The wake byte makes poll return at once instead of after up to 200 ms. The result is
        // ignored because a full pipe already holds a wake byte.
        [[maybe_unused]] auto r = ::write(fWake[1], &c, 1);
        fThread.join();
    }
    closeFd(fClient);
    closeFd(fListen);
    closeFd(fSlaveKeep);
    closeFd(fMaster);
}

void TEmulatorLink::run()
{
    char buf[4096];
    while (fRunning) {
        pollfd p[3];
        int n = 0;
        p[n++] = {fWake[0], POLLIN, 0};
        // In pty mode the data line is fMaster. In TCP mode it is fClient, which is -1 until a
        // client connects, so only the wake pipe and listener are polled until then.
        const int dataFd = fMaster >= 0 ? fMaster : fClient;
        if (fListen >= 0)
            p[n++] = {fListen, POLLIN, 0};
        if (dataFd >= 0)
            p[n++] = {dataFd, POLLIN, 0};
        // The 200 ms timeout lets a cleared fRunning take effect even without a wake byte; a poll
        // error such as EINTR simply loops.
        if (::poll(p, static_cast<nfds_t>(n), 200) < 0)
            continue;
        if (p[0].revents & POLLIN) {
            // The pipe is drained so the next poll does not report it readable again right away.
            while (::read(fWake[0], buf, sizeof buf) > 0) {
            }
        }
        for (int i = 1; i < n; ++i) {
            if (!p[i].revents)
                continue;
            if (p[i].fd == fListen) {
                const int c = ::accept(fListen, nullptr, nullptr);
                if (c >= 0) {
                    // One client at a time, like the device: a new one replaces the old.
                    closeFd(fClient);
                    fClient = c;
                    // Clearing input keeps a half frame from the previous client from being joined
                    // to the new client's bytes.
                    resetInput();
                }
                continue;
            }
            // Each readable descriptor gets one read of at most 4096 bytes, so a longer frame
            // reaches onBytes in several calls.
            const ssize_t got = ::read(p[i].fd, buf, sizeof buf);
            if (got > 0) {
                onBytes(QByteArray(buf, static_cast<int>(got)));
            } else if (p[i].fd == fClient && (got == 0 || (errno != EAGAIN && errno != EINTR))) {
                closeFd(fClient);
                resetInput();
            } else if (p[i].fd == fMaster && got < 0 && errno != EAGAIN) {
                sleepMs(20); // no one on the line (EIO): wait for an opener
            }
        }
    }
}

void TEmulatorLink::writeOut(const QByteArray &lBytes)
{
    // Uses the same choice of descriptor as run. With no line open, the bytes are dropped
    // silently.
    const int fd = fMaster >= 0 ? fMaster : fClient;
    if (fd < 0)
        return;
    qsizetype done = 0;
    int stalls = 0;
    while (done < lBytes.size()) {
        const ssize_t w = ::write(fd, lBytes.constData() + done, static_cast<size_t>(lBytes.size() - done));
        if (w > 0) {
            done += w;
            stalls = 0;
        } else if (w < 0 && (errno == EAGAIN || errno == EINTR) && ++stalls < 200) {
            sleepMs(5);
        } else {
            return; // the line is gone or nobody reads
        }
    }
}

void TEmulatorLink::writeAnswer(const QByteArray &lOut, int lDelayMs, int lSplitGapMs, qsizetype lCut)
{
    sleepMs(lDelayMs);
    if (lSplitGapMs >= 0 && lOut.size() > 1) {
        // Example: a 10-byte answer with lCut 3 goes out as 3 then 7 bytes; with lCut 0, -1 or 10
        // it goes out as 5 and 5. A 1-byte answer is always written whole.
        const qsizetype cut = lCut > 0 && lCut < lOut.size() ? lCut : lOut.size() / 2;
        writeOut(lOut.left(cut));
        sleepMs(lSplitGapMs);
        writeOut(lOut.mid(cut));
    } else {
        writeOut(lOut);
    }
}

bool TEmulatorLink::dropClient()
{
    // In pty mode fClient stays -1, so this answers false there.
    if (fClient < 0)
        return false;
    closeFd(fClient);
    resetInput();
    return true;
}

void TEmulatorLink::SetJournalFile(const QString &lPath)
{
    std::lock_guard<std::recursive_mutex> lock(fMutex);
    fJournal = lPath;
}

QString TEmulatorLink::JournalFile() const
{
    std::lock_guard<std::recursive_mutex> lock(fMutex);
    return fJournal;
}

int TEmulatorLink::wordNumber(const QStringList &lWords, int lIndex, int lDefault)
{
    bool ok = false;
    // An index past the end leaves ok false, so lDefault comes back either way. Example: words
    // ["x","12"] with index 1 give 12; with index 0 they give lDefault.
    const int v = lIndex < lWords.size() ? lWords.at(lIndex).toInt(&ok) : lDefault;
    return ok ? v : lDefault;
}

bool TEmulatorLink::readRates(const QString &lText, int (&lRates)[7], int lExempt, int lInactive)
{
    const QStringList r = lText.split(QLatin1Char(','));
    // The count is checked before anything is written, so a wrong count leaves lRates untouched.
    // Example: "20, 7.5,zw,-,0,0,0" gives 2000, 750, lExempt, lInactive, 0, 0, 0; text that is not
    // a number converts to 0.
    if (r.size() != 7)
        return false;
    for (int i = 0; i < 7; ++i) {
        const QString v = r.at(i).trimmed().toLower();
        if (v == QLatin1String("zw"))
            lRates[i] = lExempt;
        else if (v == QLatin1String("-"))
            lRates[i] = lInactive;
        else
            lRates[i] = static_cast<int>(std::lround(v.toDouble() * 100));
    }
    return true;
}

void TEmulatorLink::appendJournal(const QString &lText)
{
    std::lock_guard<std::recursive_mutex> lock(fMutex);
    // Holds fMutex so appends from the serving thread and the control thread do not interleave.
    // The file is opened anew for each call, and an empty path writes nothing.
    if (fJournal.isEmpty())
        return;
    QFile f(fJournal);
    if (f.open(QIODevice::Append))
        f.write(lText.toUtf8());
}

} // namespace vkp
