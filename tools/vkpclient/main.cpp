// vkpclient: a command-line client of the VKP Printer command server.
//
//   vkpclient [--host H] [--port P] [--password PW] [--timeout S] [COMMAND...]
//
// Sends each command line (from the arguments, or else one per line from
// standard input) framed as the server expects, and prints each answer on a
// line of its own. With a password (option, or VKP_PASSWORD in the environment,
// which keeps it out of the process list) it logs in first. Exit status: 0 when
// every answer was positive, 1 when any answer began "+ERR" or "+FAIL", 2 when
// the server could not be reached or the connection broke.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTcpSocket>
#include <QTextStream>

#include <cstdio>

namespace {

struct Client {
    QTcpSocket socket;
    int timeoutMs = 30000;

    bool send(const QByteArray &bytes)
    {
        socket.write(bytes);
        while (socket.bytesToWrite() > 0)
            if (!socket.waitForBytesWritten(timeoutMs))
                return false;
        return true;
    }

    // One answer: 0x01, the text, CR LF. Empty QByteArray on failure.
    bool answer(QString &out)
    {
        while (!socket.canReadLine())
            if (!socket.waitForReadyRead(timeoutMs))
                return false;
        QByteArray line = socket.readLine();
        if (line.startsWith('\x01'))
            line.remove(0, 1);
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        out = QString::fromUtf8(line);
        return true;
    }

    bool command(const QString &cmd, QString &out)
    {
        return send(QByteArray("\x01") + cmd.toUtf8() + "\n") && answer(out);
    }
};

bool negative(const QString &a) { return a.startsWith(QLatin1String("+ERR")) || a.startsWith(QLatin1String("+FAIL")); }

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vkpclient"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VKP_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Sends command lines to a VKP Printer server and prints the answers.\n"
                       "Commands come from the arguments or, when there are none, from standard input.\n"
                       "Exit status: 0 all answers positive, 1 an answer began +ERR or +FAIL, 2 connection failed."));
    parser.addHelpOption();
    parser.addVersionOption();
    QCommandLineOption host({QStringLiteral("H"), QStringLiteral("host")}, QStringLiteral("Server address (127.0.0.1)."),
                            QStringLiteral("HOST"), QStringLiteral("127.0.0.1"));
    QCommandLineOption port({QStringLiteral("p"), QStringLiteral("port")}, QStringLiteral("Server port (7361)."),
                            QStringLiteral("PORT"), QStringLiteral("7361"));
    QCommandLineOption password({QStringLiteral("P"), QStringLiteral("password")},
                                QStringLiteral("Log in with this password first (or set VKP_PASSWORD)."),
                                QStringLiteral("PASSWORD"));
    QCommandLineOption timeout(QStringLiteral("timeout"), QStringLiteral("Seconds to wait for each answer (30)."),
                               QStringLiteral("SECONDS"), QStringLiteral("30"));
    QCommandLineOption upload(QStringLiteral("upload"), QStringLiteral("Upload FILE before the commands."),
                              QStringLiteral("FILE"));
    QCommandLineOption uploadName(QStringLiteral("upload-name"),
                                  QStringLiteral("Name to upload under (default: the file's name)."),
                                  QStringLiteral("NAME"));
    parser.addOptions({host, port, password, timeout, upload, uploadName});
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("Command lines, e.g. \"#HELLO\"."),
                                 QStringLiteral("[command...]"));
    parser.process(app);

    Client c;
    c.timeoutMs = qMax(1, parser.value(timeout).toInt()) * 1000;
    bool portOk = false;
    const quint16 serverPort = parser.value(port).toUShort(&portOk);
    if (!portOk) {
        std::fprintf(stderr, "vkpclient: bad port %s\n", qPrintable(parser.value(port)));
        return 2;
    }
    c.socket.connectToHost(parser.value(host), serverPort);
    if (!c.socket.waitForConnected(c.timeoutMs)) {
        std::fprintf(stderr, "vkpclient: cannot connect to %s:%u: %s\n", qPrintable(parser.value(host)),
                     unsigned(serverPort), qPrintable(c.socket.errorString()));
        return 2;
    }
    auto broken = [&] {
        std::fprintf(stderr, "vkpclient: connection lost: %s\n", qPrintable(c.socket.errorString()));
        return 2;
    };

    QString pw = parser.value(password);
    if (!parser.isSet(password))
        pw = qEnvironmentVariable("VKP_PASSWORD");
    if (!pw.isEmpty()) {
        QString a;
        if (!c.command(QStringLiteral("#PASSWORD#") + pw, a))
            return broken();
        if (negative(a)) {
            std::printf("%s\n", a.toUtf8().constData());
            return 1;
        }
    }

    if (parser.isSet(upload)) {
        QFile f(parser.value(upload));
        if (!f.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "vkpclient: cannot read %s\n", qPrintable(f.fileName()));
            return 2;
        }
        const QByteArray data = f.readAll();
        const QString name = parser.isSet(uploadName) ? parser.value(uploadName) : QFileInfo(f).fileName();
        if (!c.send(QByteArray("\x02") + name.toUtf8() + "\n" + QByteArray::number(data.size()) + "\n" + data))
            return broken();
    }

    QStringList commands = parser.positionalArguments();
    const bool fromStdin = commands.isEmpty();
    QTextStream in(stdin);
    in.setEncoding(QStringConverter::Utf8);
    int rc = 0;
    for (int i = 0;; ++i) {
        QString cmd;
        if (fromStdin) {
            if (in.atEnd())
                break;
            cmd = in.readLine();
            if (cmd.trimmed().isEmpty())
                continue;
        } else {
            if (i >= commands.size())
                break;
            cmd = commands[i];
        }
        QString a;
        if (!c.command(cmd, a))
            return broken();
        std::printf("%s\n", a.toUtf8().constData());
        std::fflush(stdout);
        if (negative(a))
            rc = 1;
    }
    c.socket.disconnectFromHost();
    if (c.socket.state() != QAbstractSocket::UnconnectedState)
        c.socket.waitForDisconnected(1000);
    return rc;
}
