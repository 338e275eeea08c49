#pragma once
// Helpers for tests that start the real vkpprinter as a child process.
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTemporaryDir>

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

} // namespace vkp::test
