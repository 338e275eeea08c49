/*
 * Starts throwaway PostgreSQL and MariaDB servers for tests. dbRun runs one helper program to
 * completion and turns any failure into text, dbWaitForPort polls a loopback TCP port until it
 * accepts, and dbRandom makes the passwords. PostgresServer drives initdb and pg_ctl through
 * dbRun, while MariaDBServer keeps mariadbd as a child QProcess and waits on its port. In both
 * classes, start() fills port and password, which callers should read only after it returns true.
 * stop() or the destructor shuts the server down before the temporary folder is removed.
 */
#pragma once
// Real database servers for tests and benchmarks, each in a temporary folder
// on a free loopback port, with a login and a random password of their own:
// PostgreSQL (initdb/pg_ctl as an unprivileged user: "nobody" when running as
// root) and MariaDB (mariadb-install-db/mariadbd with its own data folder and
// socket). start() answers false with the reason when a server cannot run.
#include "support/serverprocess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <pwd.h>
#include <unistd.h>

namespace vkp::test {

// Each character is drawn uniformly from the alphabet. sizeof minus one leaves out the string's
// terminating zero, so the index runs from 0 to 32 over its 33 letters and digits; no quote or
// space can appear.
inline QString dbRandom(int n)
{
    static const char alphabet[] = "abcdefghijkmnopqrstuvwxyz23456789";
    QString s;
    for (int i = 0; i < n; ++i)
        s += QLatin1Char(alphabet[QRandomGenerator::global()->bounded(int(sizeof(alphabet) - 1))]);
    return s;
}

// Runs a program (as `user` when given, through runuser) and waits for it.
inline bool dbRun(const QString &program, const QStringList &args, QString &error, const QString &user = QString(),
                  const QString &cwd = QString(), int timeoutMs = 120000)
{
    QProcess p;
    if (!cwd.isEmpty())
        p.setWorkingDirectory(cwd);
    // Merged channels put the program's error output into readAll(), so the failure text below
    // shows what the tool printed on either stream.
    p.setProcessChannelMode(QProcess::MergedChannels);
    // With a user, the command becomes "runuser -u user -- program args...", which only works when
    // this process runs as root.
    if (user.isEmpty())
        p.start(program, args);
    else
        p.start(QStringLiteral("runuser"), QStringList{QStringLiteral("-u"), user, QStringLiteral("--"), program} + args);
    // Ten seconds for the program to start at all; a missing binary fails here with Qt's error
    // string.
    if (!p.waitForStarted(10000)) {
        error = program + QStringLiteral(": ") + p.errorString();
        return false;
    }
    // The state is checked after the wait, so a process still running after timeoutMs counts as a
    // timeout; it is killed and reaped for up to five seconds.
    p.waitForFinished(timeoutMs);
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(5000);
        error = program + QStringLiteral(" did not finish in time");
        return false;
    }
    // A crash or any non-zero exit code counts as failure. The message repeats the command line
    // and keeps only the last 600 characters of the trimmed output.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        error = program + QLatin1Char(' ') + args.join(QLatin1Char(' ')) + QStringLiteral(": ") +
                QString::fromLocal8Bit(p.readAll()).trimmed().right(600);
        return false;
    }
    return true;
}

// Each round opens a fresh socket, waits up to 200 ms for it to connect, then sleeps 100 ms, so a
// round takes at most about 300 ms. The socket is discarded after every round, so no connection
// stays open.
inline bool dbWaitForPort(quint16 port, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port);
        if (s.waitForConnected(200))
            return true;
        QThread::msleep(100);
    }
    return false;
}

// PostgreSQL cluster made by initdb in the temporary folder and run by pg_ctl. login, password,
// database and port are what a client connects with, and hold their final values once start()
// returns true.
class PostgresServer {
public:
    QString login = QStringLiteral("vkptest"), password, database = QStringLiteral("postgres");
    quint16 port = 0;

    // stop() runs in the destructor body, which comes before the members are destroyed, so the
    // server is down before fDir deletes its folder.
    ~PostgresServer() { stop(); }

    bool start(QString &why)
    {
        if (!fDir.isValid()) {
            why = QStringLiteral("no temporary folder");
            return false;
        }
        // Every match overwrites fBin, so when several versions have initdb, the last one listed
        // is used.
        const QStringList versions = QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &v : versions)
            if (QFile::exists(QStringLiteral("/usr/lib/postgresql/%1/bin/initdb").arg(v)))
                fBin = QStringLiteral("/usr/lib/postgresql/%1/bin/").arg(v);
        if (fBin.isEmpty()) {
            why = QStringLiteral("PostgreSQL server programs (initdb) are not installed (package postgresql)");
            return false;
        }
        // The server refuses to run as root: it runs as "nobody" in a folder it owns.
        if (geteuid() == 0) {
            // A non-empty fUser makes dbRun wrap initdb and pg_ctl in runuser. The folder is
            // handed over so that user can create the data folder, socket and log inside it.
            fUser = QStringLiteral("nobody");
            const passwd *pw = getpwnam("nobody");
            if (!pw || chown(QFile::encodeName(fDir.path()).constData(), pw->pw_uid, pw->pw_gid) != 0) {
                why = QStringLiteral("cannot hand the temporary folder to user nobody");
                return false;
            }
        }
        // initdb takes the superuser password from the file named by --pwfile. The inner block
        // closes the file, so its bytes are written before initdb reads them.
        password = dbRandom(12) + QStringLiteral("-Zq9");
        const QString pwFile = fDir.filePath(QStringLiteral("pw"));
        {
            QFile f(pwFile);
            if (!f.open(QIODevice::WriteOnly)) {
                why = QStringLiteral("cannot write the password file");
                return false;
            }
            f.write(password.toUtf8() + '\n');
        }
        // Under root the password file is created by root, so it is handed to the user initdb runs
        // as.
        if (!fUser.isEmpty()) {
            const passwd *pw = getpwnam("nobody");
            if (chown(QFile::encodeName(pwFile).constData(), pw->pw_uid, pw->pw_gid) != 0) {
                why = QStringLiteral("cannot hand the password file to user nobody");
                return false;
            }
        }
        // -U names the superuser login, -A scram-sha-256 requires the password on every
        // connection, -E UTF8 and --no-locale fix the encoding and sort order, and -N skips
        // syncing the new files to disk.
        fData = fDir.filePath(QStringLiteral("data"));
        if (!dbRun(fBin + QStringLiteral("initdb"),
                   {QStringLiteral("-D"), fData, QStringLiteral("-U"), login, QStringLiteral("--pwfile=") + pwFile,
                    QStringLiteral("-A"), QStringLiteral("scram-sha-256"), QStringLiteral("-E"), QStringLiteral("UTF8"),
                    QStringLiteral("--no-locale"), QStringLiteral("-N")},
                   why, fUser, fDir.path())) {
            why = QStringLiteral("initdb failed: ") + why;
            return false;
        }
        // The port is chosen after initdb and reaches the server only through its command line.
        port = freePort();
        // -h binds the TCP listener to loopback, and -k puts the Unix socket in the temporary
        // folder. -F turns off fsync, and the small buffer and connection limits keep memory use
        // low.
        const QString opts = QStringLiteral("-p %1 -h 127.0.0.1 -k %2 -F -c shared_buffers=16MB -c max_connections=20")
                                 .arg(port)
                                 .arg(fDir.path());
        // -w -t 60 make pg_ctl wait up to 60 seconds until the server accepts connections, so a
        // true result means the server is ready. The server's own messages go to the log file.
        if (!dbRun(fBin + QStringLiteral("pg_ctl"),
                   {QStringLiteral("-D"), fData, QStringLiteral("-o"), opts, QStringLiteral("-l"),
                    fDir.filePath(QStringLiteral("log")), QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"),
                    QStringLiteral("start")},
                   why, fUser, fDir.path())) {
            // The reason gets the last 400 bytes of the server log in addition to pg_ctl's output.
            QFile log(fDir.filePath(QStringLiteral("log")));
            log.open(QIODevice::ReadOnly);
            why = QStringLiteral("pg_ctl start failed: ") + why + QLatin1Char(' ') + QString::fromLocal8Bit(log.readAll().right(400));
            return false;
        }
        // Set only after a successful start, so stop() after a failed start does nothing and the
        // data folder simply goes with fDir.
        fRunning = true;
        return true;
    }

    void stop()
    {
        if (!fRunning)
            return;
        QString err;
        // Immediate mode stops at once without waiting for clients. Failures are ignored and
        // fRunning is cleared either way, so repeated calls do nothing.
        dbRun(fBin + QStringLiteral("pg_ctl"),
              {QStringLiteral("-D"), fData, QStringLiteral("-m"), QStringLiteral("immediate"), QStringLiteral("-w"),
               QStringLiteral("stop")},
              err, fUser, fDir.path());
        fRunning = false;
    }

private:
    // Holds the data folder, password file, socket and log, all removed when the object is
    // destroyed.
    QTemporaryDir fDir;
    QString fBin, fUser, fData;
    bool fRunning = false;
};

// MariaDB server running as a child QProcess on its own data folder. Its public fields mean the
// same as PostgresServer's.
class MariaDBServer {
public:
    QString login = QStringLiteral("vkptest"), password, database = QStringLiteral("vkptest");
    quint16 port = 0;

    ~MariaDBServer() { stop(); }

    bool start(QString &why)
    {
        if (!fDir.isValid()) {
            why = QStringLiteral("no temporary folder");
            return false;
        }
        // A non-empty path list replaces PATH in findExecutable, so mariadbd is looked for only in
        // /usr/sbin, while mariadb-install-db is searched on PATH.
        const QString installDb = QStandardPaths::findExecutable(QStringLiteral("mariadb-install-db"));
        QString server = QStandardPaths::findExecutable(QStringLiteral("mariadbd"), {QStringLiteral("/usr/sbin")});
        if (installDb.isEmpty() || server.isEmpty()) {
            why = QStringLiteral("MariaDB server programs are not installed (package mariadb-server)");
            return false;
        }
        const QString data = fDir.filePath(QStringLiteral("data"));
        QStringList userArg;
        // mariadbd refuses to run as root unless given --user=root, so the same argument goes to
        // both the installer and the server.
        if (geteuid() == 0)
            userArg << QStringLiteral("--user=root");
        // --no-defaults keeps system option files out of the installer, as it does for the server
        // below. Root may log in only through the Unix socket.
        if (!dbRun(installDb,
                   QStringList{QStringLiteral("--no-defaults"), QStringLiteral("--datadir=") + data,
                               QStringLiteral("--auth-root-authentication-method=socket"), QStringLiteral("--skip-test-db")} +
                       userArg,
                   why, QString(), fDir.path())) {
            why = QStringLiteral("mariadb-install-db failed: ") + why;
            return false;
        }
        password = dbRandom(12) + QStringLiteral("-Zq9");
        const QString init = fDir.filePath(QStringLiteral("init.sql"));
        {
            QFile f(init);
            f.open(QIODevice::WriteOnly);
            f.write(QStringLiteral("CREATE DATABASE IF NOT EXISTS %1;\n"
                                   "CREATE USER IF NOT EXISTS '%2'@'127.0.0.1' IDENTIFIED BY '%3';\n"
                                   "GRANT ALL ON %1.* TO '%2'@'127.0.0.1';\n")
                        .arg(database, login, password)
                        .toUtf8());
        }
        // The port is chosen here and passed only on mariadbd's command line.
        port = freePort();
        fProc.setProcessChannelMode(QProcess::MergedChannels);
        // All of mariadbd's output goes to server.log, which the failure branch below reads back.
        fProc.setStandardOutputFile(fDir.filePath(QStringLiteral("server.log")));
        fProc.setWorkingDirectory(fDir.path());
        fProc.start(server, QStringList{QStringLiteral("--no-defaults"), QStringLiteral("--datadir=") + data,
                                        QStringLiteral("--socket=") + fDir.filePath(QStringLiteral("sock")),
                                        QStringLiteral("--port=%1").arg(port), QStringLiteral("--bind-address=127.0.0.1"),
                                        QStringLiteral("--pid-file=") + fDir.filePath(QStringLiteral("pid")),
                                        QStringLiteral("--init-file=") + init, QStringLiteral("--skip-name-resolve"),
                                        QStringLiteral("--skip-log-bin"), QStringLiteral("--innodb-buffer-pool-size=32M"),
                                        QStringLiteral("--innodb-flush-log-at-trx-commit=2"),
                                        QStringLiteral("--innodb-log-file-size=16M")} +
                                userArg);
        // A started process is not yet a usable server; the port check below decides that.
        if (!fProc.waitForStarted(10000)) {
            why = QStringLiteral("mariadbd: ") + fProc.errorString();
            return false;
        }
        // On failure the server is killed and the reason carries the last 600 bytes of its log.
        if (!dbWaitForPort(port, 60000)) {
            fProc.kill();
            fProc.waitForFinished(5000);
            QFile log(fDir.filePath(QStringLiteral("server.log")));
            log.open(QIODevice::ReadOnly);
            why = QStringLiteral("mariadbd did not open its port: ") + QString::fromLocal8Bit(log.readAll().right(600));
            return false;
        }
        return true;
    }

    void stop()
    {
        // Nothing to do when start() never launched the process or it has already exited.
        if (fProc.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(fProc.processId()), SIGTERM);
        // The SIGTERM sent just above lets mariadbd shut down on its own; kill() sends SIGKILL
        // only when that has not finished within 30 seconds.
        if (!fProc.waitForFinished(30000)) {
            fProc.kill();
            fProc.waitForFinished(5000);
        }
    }

private:
    QTemporaryDir fDir;
    // The running mariadbd. stop(), called from the destructor body, ends it before the QProcess
    // itself is destroyed.
    QProcess fProc;
};

} // namespace vkp::test
