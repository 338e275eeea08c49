#pragma once
// Helpers for tests that start the real vkpprinter as a child process.
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <initializer_list>

namespace vkp::test {

// A loopback port nobody listens on at the moment of asking.
inline quint16 freePort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

// The environment of a server child: a stored configuration and a
// single-instance lock of its own inside the test's folder, so neither a
// server running beside the tests nor another test refuses it.
inline QProcessEnvironment serverEnvironment(const QTemporaryDir &dir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("cfg")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    return env;
}

// Waits up to lMs for lDone, gathering what the server writes into lOutput
// meanwhile (a stopped server is only waited past); answers lDone() at the end.
inline bool waitGathering(QProcess &lServer, QByteArray &lOutput, const std::function<bool()> &lDone, int lMs)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < lMs) {
        if (lDone())
            return true;
        if (lServer.state() != QProcess::NotRunning) {
            lServer.waitForReadyRead(50);
            lOutput += lServer.readAll();
        } else {
            QThread::msleep(50);
        }
    }
    return lDone();
}

// Ends each child still running, in the order given: asked to stop, killed
// when it has not within 10 seconds.
inline void stopProcesses(std::initializer_list<QProcess *> lProcesses)
{
    for (QProcess *p : lProcesses)
        if (p->state() != QProcess::NotRunning) {
            p->terminate();
            if (!p->waitForFinished(10000))
                p->kill();
            p->waitForFinished(2000);
        }
}

} // namespace vkp::test
