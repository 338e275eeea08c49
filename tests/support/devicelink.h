#pragma once
// A serial driver against its device emulator, over a pseudo-terminal or over
// TCP (the test's parameter), and the printer facade over the same line. The
// emulator writes its journal into the test's folder.
#include "printer/kelprinter.h"
#include "support/qttest.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <future>
#include <string>

namespace vkp::test {

enum class Link { Pty, Tcp };

inline const auto kLinks = ::testing::Values(Link::Pty, Link::Tcp);
inline std::string linkName(const ::testing::TestParamInfo<Link> &lInfo)
{
    return lInfo.param == Link::Pty ? "Pty" : "Tcp";
}

template <class TEmulator, class TDriver>
struct DeviceLink : ::testing::TestWithParam<Link> {
    QTemporaryDir dir;
    TEmulator emu;
    TDriver drv;
    QStringList log; // the driver's log lines
    QString path;    // the pseudo-terminal
    int port = 0;    // the TCP port

    void SetUp() override
    {
        emu.SetJournalFile(dir.filePath(QStringLiteral("journal.txt")));
        if (GetParam() == Link::Pty)
            path = emu.StartPty();
        else
            port = emu.StartTcp(0);
        drv.LogEvent = [this](const void *, const QString &s) { log << s; };
    }
    void TearDown() override { drv.Disconnect(); }

    bool connect()
    {
        return GetParam() == Link::Pty ? drv.Connect(path, true)
                                       : drv.ConnectLAN(QStringLiteral("127.0.0.1"), port, true);
    }
    // Connects, then forgets the commands and log lines of the connection.
    void connected()
    {
        ASSERT_TRUE(connect()) << qPrintable(drv.LastErrorStr() + QLatin1Char(' ') + QString::number(drv.LastErrorCode()));
        emu.ClearCommands();
        log.clear();
    }
    QString journal() const { return fileText(emu.JournalFile()); }
};

// Runs lCall on a thread of its own and answers the milliseconds it took, or -1
// when it had not returned after lLimitMs. Then lUnblock runs (stop the emulator:
// a driver waiting without bound meets a closed line) and the call is still
// waited for, since it uses the fixture. For bounds on waits that a broken driver
// would make minutes long; the limit should be generous.
inline qint64 boundedCall(int lLimitMs, const std::function<void()> &lCall, const std::function<void()> &lUnblock)
{
    QElapsedTimer t;
    t.start();
    std::future<void> done = std::async(std::launch::async, lCall);
    if (done.wait_for(std::chrono::milliseconds(lLimitMs)) == std::future_status::ready) {
        const qint64 ms = t.elapsed();
        done.get();
        return ms;
    }
    lUnblock();
    done.wait();
    return -1;
}

// The facade over a DeviceLink fixture's line, not buffering receipts.
template <class TLinkFixture>
struct FacadeLink : TLinkFixture {
    QStringList results; // before the facade: its destructor still writes a result line
    TKelPrinter printer;

    void SetUp() override
    {
        TLinkFixture::SetUp();
        printer.setBuffersReceipts(false);
        printer.setDelay(20);
        printer.Log = [this](const void *, const QString &s) { results << s; };
        printer.LowLog = [this](const void *, const QString &s) { this->log << s; };
    }
    // Connects the facade to the device by its protocol name for a serial
    // line (lSerialName) or for a LAN one (lLanName).
    bool connectFacade(const QString &lSerialName, const QString &lLanName)
    {
        return this->GetParam() == Link::Pty ? printer.Connect(0, lSerialName, this->path, QString(), 0)
                                             : printer.Connect(1, lLanName, QString(), QStringLiteral("127.0.0.1"), this->port);
    }
};

} // namespace vkp::test
