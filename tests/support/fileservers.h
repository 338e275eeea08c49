#pragma once
// Real FTP (vsftpd, plain or explicit TLS) and SFTP (OpenSSH sshd with
// internal-sftp) servers for tests, each in a temporary folder on a free
// loopback port, logging in a temporary local user with a random password.
//
// Password logins check the system's user database, so these servers need
// root (the user is created with useradd and removed afterwards). Start()
// answers false with the reason when a server truly cannot run; tests skip
// with that reason.
#include "support/serverprocess.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QElapsedTimer>

#include <unistd.h>

namespace vkp::test {

inline QString randomText(int n)
{
    static const char alphabet[] = "abcdefghijkmnopqrstuvwxyz23456789";
    QString s;
    for (int i = 0; i < n; ++i)
        s += QLatin1Char(alphabet[QRandomGenerator::global()->bounded(int(sizeof(alphabet) - 1))]);
    return s;
}

inline bool runTool(const QString &program, const QStringList &args, QString &error, const QByteArray &input = {})
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(5000)) {
        error = program + QStringLiteral(": ") + p.errorString();
        return false;
    }
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(30000);
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        error = program + QStringLiteral(" ") + args.join(QLatin1Char(' ')) + QStringLiteral(": ") +
                QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
        return false;
    }
    return true;
}

// A local user whose home is a folder of the test; removed by the destructor.
class TestUser {
public:
    QString name, password;
    bool create(const QString &home, QString &error)
    {
        if (geteuid() != 0) {
            error = QStringLiteral("password logins of a test FTP/SFTP server need a local user, which only root "
                                   "can create here (run as root, as CI does)");
            return false;
        }
        const QString useradd = QStandardPaths::findExecutable(QStringLiteral("useradd"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
        if (useradd.isEmpty()) {
            error = QStringLiteral("useradd is missing");
            return false;
        }
        name = QStringLiteral("vkpt") + randomText(10);
        password = randomText(8) + QStringLiteral("-Zż9");
        if (!runTool(useradd, {QStringLiteral("-M"), QStringLiteral("-d"), home, QStringLiteral("-s"),
                               QStringLiteral("/usr/sbin/nologin"), name},
                     error)) {
            name.clear();
            return false;
        }
        return runTool(QStringLiteral("/usr/sbin/chpasswd"), {}, error, (name + QLatin1Char(':') + password + QLatin1Char('\n')).toUtf8());
    }
    ~TestUser()
    {
        if (!name.isEmpty()) {
            QString ignored;
            runTool(QStringLiteral("/usr/sbin/userdel"), {name}, ignored);
        }
    }
};

// Waits until something accepts connections on the port (or the process ends).
// True when nothing listens on the loopback port at the moment of asking.
inline bool portIsFree(quint16 port)
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, port);
}

inline bool waitForPort(QProcess &p, quint16 port, int ms = 10000)
{
    if (!p.waitForStarted(5000))
        return false;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (p.state() != QProcess::Running)
            return false;
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port);
        if (s.waitForConnected(200))
            return true;
        QThread::msleep(50);
    }
    return false;
}

// The common part: folder, user, process.
class FileServer {
public:
    QTemporaryDir dir;
    TestUser user;
    QProcess process;
    quint16 port = 0;
    QString reason; // why the server could not start

    FileServer() { QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther); }
    virtual ~FileServer() { stop(); }
    // The folder the user sees as its files (created by start).
    QString rootPath() const { return dir.filePath(QStringLiteral("root")); }
    // A path on the server for a path below rootPath().
    virtual QString remote(const QString &relative) const = 0;
    QString local(const QString &relative) const { return rootPath() + QLatin1Char('/') + relative; }
    // Hands what the test put below rootPath() to the server's user.
    void give()
    {
        QString ignored;
        runTool(QStringLiteral("chown"), {QStringLiteral("-R"), user.name, rootPath()}, ignored);
    }

    void stop()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(5000)) {
                process.kill();
                process.waitForFinished(5000);
            }
        }
    }

protected:
    bool prepare(const QString &program)
    {
        if (!dir.isValid()) {
            reason = QStringLiteral("no temporary folder");
            return false;
        }
        if (!QFile::exists(program)) {
            reason = program + QStringLiteral(" is not installed (scripts/deps.sh installs it)");
            return false;
        }
        QDir().mkpath(rootPath());
        if (!user.create(rootPath(), reason))
            return false;
        QString error;
        if (!runTool(QStringLiteral("chown"), {user.name, rootPath()}, error)) {
            reason = error;
            return false;
        }
        return true;
    }
    bool launch(const QString &program, const QStringList &args)
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            port = freePort();
            process.setProgram(program);
            process.setArguments(args + extraArgs());
            writeConfig();
            process.start();
            if (waitForPort(process, port))
                return true;
            stop();
            reason = program + QStringLiteral(" did not start: ") + process.errorString() + QLatin1Char(' ') +
                     QString::fromLocal8Bit(process.readAllStandardError()).trimmed() +
                     QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
        }
        return false;
    }
    virtual void writeConfig() = 0;
    virtual QStringList extraArgs() const { return {}; }
    static void writeFile(const QString &path, const QString &text)
    {
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(text.toUtf8());
    }
};

class Vsftpd : public FileServer {
public:
    bool tls = false;
    QString caFile() const { return dir.filePath(QStringLiteral("cert.pem")); }

    bool start(bool lTls = false)
    {
        tls = lTls;
        if (!prepare(QStringLiteral("/usr/sbin/vsftpd")))
            return false;
        QDir().mkpath(dir.filePath(QStringLiteral("empty")));
        if (tls) {
            QString error;
            if (!runTool(QStringLiteral("openssl"),
                         {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                          QStringLiteral("-nodes"), QStringLiteral("-keyout"), dir.filePath(QStringLiteral("key.pem")),
                          QStringLiteral("-out"), caFile(), QStringLiteral("-days"), QStringLiteral("2"),
                          QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                          QStringLiteral("subjectAltName=IP:127.0.0.1")},
                         error)) {
                reason = error;
                return false;
            }
        }
        return launch(QStringLiteral("/usr/sbin/vsftpd"), {dir.filePath(QStringLiteral("vsftpd.conf"))});
    }
    // The user is kept inside its folder: "/" on the server is rootPath().
    QString remote(const QString &relative) const override { return QLatin1Char('/') + relative; }

protected:
    void writeConfig() override
    {
        QString conf = QStringLiteral(
                           "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=%1\nbackground=NO\n"
                           "anonymous_enable=NO\nlocal_enable=YES\nwrite_enable=YES\nlocal_umask=022\n"
                           "chroot_local_user=YES\nallow_writeable_chroot=YES\nlocal_root=%2\n"
                           "secure_chroot_dir=%3\npam_service_name=other\n"
                           "userlist_enable=YES\nuserlist_deny=NO\nuserlist_file=%4\n"
                           "pasv_enable=YES\npasv_address=127.0.0.1\nseccomp_sandbox=NO\n"
                           "xferlog_enable=NO\nutf8_filesystem=YES\n")
                           .arg(port)
                           .arg(rootPath(), dir.filePath(QStringLiteral("empty")), dir.filePath(QStringLiteral("users")));
        if (tls)
            conf += QStringLiteral("ssl_enable=YES\nrsa_cert_file=%1\nrsa_private_key_file=%2\n"
                                   "force_local_logins_ssl=YES\nforce_local_data_ssl=YES\nrequire_ssl_reuse=NO\n")
                        .arg(caFile(), dir.filePath(QStringLiteral("key.pem")));
        writeFile(dir.filePath(QStringLiteral("vsftpd.conf")), conf);
        writeFile(dir.filePath(QStringLiteral("users")), user.name + QLatin1Char('\n'));
    }
};

class Sshd : public FileServer {
public:
    // Starts with a new host key; on a given port when lPort is set.
    bool start(quint16 lPort = 0)
    {
        port = lPort;
        if (user.name.isEmpty() && !prepare(QStringLiteral("/usr/sbin/sshd")))
            return false;
        return restartWithNewKey();
    }
    // Stops, makes another host key, and starts again on the same port.
    bool restartWithNewKey()
    {
        stop();
        QFile::remove(hostKey());
        QFile::remove(hostKey() + QStringLiteral(".pub"));
        QString error;
        if (!runTool(QStringLiteral("ssh-keygen"), {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                                                    QStringLiteral("-N"), QString(), QStringLiteral("-f"), hostKey()},
                     error)) {
            reason = error;
            return false;
        }
        // The privilege-separation folder sshd insists on.
        if (!QFileInfo::exists(QStringLiteral("/run/sshd")) && !QDir().mkpath(QStringLiteral("/run/sshd"))) {
            reason = QStringLiteral("cannot create /run/sshd");
            return false;
        }
        if (port == 0)
            return launch(QStringLiteral("/usr/sbin/sshd"), args());
        // A fixed port another program already listens on would answer for a
        // server that never started (two test runs side by side): refused here.
        if (!portIsFree(port)) {
            reason = QStringLiteral("port %1 is taken by another program").arg(port);
            return false;
        }
        // Again on the same port (the name of a server's key includes it).
        process.setProgram(QStringLiteral("/usr/sbin/sshd"));
        process.setArguments(args());
        writeConfig();
        process.start();
        if (waitForPort(process, port))
            return true;
        reason = QStringLiteral("sshd did not start on port %1: ").arg(port) +
                 QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
        stop();
        return false;
    }
    QString hostKey() const { return dir.filePath(QStringLiteral("hostkey")); }
    // No confinement here: server paths are the real ones.
    QString remote(const QString &relative) const override { return local(relative); }

protected:
    QStringList args() const { return {QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"), dir.filePath(QStringLiteral("sshd_config"))}; }
    void writeConfig() override
    {
        writeFile(dir.filePath(QStringLiteral("sshd_config")),
                  QStringLiteral("ListenAddress 127.0.0.1\nPort %1\nHostKey %2\nPidFile none\nUsePAM no\n"
                                 "PasswordAuthentication yes\nKbdInteractiveAuthentication no\nPubkeyAuthentication no\n"
                                 "PermitRootLogin no\nStrictModes no\nAllowUsers %3\nAuthorizedKeysFile none\n"
                                 "Subsystem sftp internal-sftp\nForceCommand internal-sftp\n")
                      .arg(port)
                      .arg(hostKey(), user.name));
    }
};

} // namespace vkp::test
