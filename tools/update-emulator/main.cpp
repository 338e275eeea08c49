// update-emulator: the maker's update service for trying the print server's
// update check, notices and download window (see README.md).
#include "updateemulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <csignal>
#include <cstdio>

namespace {
volatile std::sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("update-emulator"));
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("The update service (HTTP/HTTPS) for the print server."));
    p.addHelpOption();
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port to listen on (0: a free one)."),
                                  QStringLiteral("PORT"), QStringLiteral("0"));
    const QCommandLineOption host(QStringLiteral("host"), QStringLiteral("IPv4 address to listen on."),
                                  QStringLiteral("ADDR"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption cert(QStringLiteral("tls-cert"), QStringLiteral("Certificate (PEM): serve HTTPS."),
                                  QStringLiteral("FILE"));
    const QCommandLineOption key(QStringLiteral("tls-key"), QStringLiteral("Private key (PEM) of the certificate."),
                                 QStringLiteral("FILE"));
    const QCommandLineOption answer(QStringLiteral("answer"),
                                    QStringLiteral("The XML answer to the identity post, or @FILE to read it from a "
                                                   "file ({base} and {sha256:NAME} are filled in)."),
                                    QStringLiteral("TEXT"));
    const QCommandLineOption installer(QStringLiteral("installer"),
                                       QStringLiteral("A file (or every file of a folder) served at /download/NAME. "
                                                      "May be repeated."),
                                       QStringLiteral("PATH"));
    const QCommandLineOption journal(QStringLiteral("journal"),
                                     QStringLiteral("Append every request as a JSON line to this file."),
                                     QStringLiteral("FILE"));
    const QCommandLineOption fault(QStringLiteral("fault"),
                                   QStringLiteral("hang, html, empty, cut, huge or error500 for every request."),
                                   QStringLiteral("NAME"));
    const QCommandLineOption faultCount(QStringLiteral("fault-count"),
                                        QStringLiteral("Only the first N requests get the fault."),
                                        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption delay(QStringLiteral("delay-ms"), QStringLiteral("Wait before every answer."),
                                   QStringLiteral("MS"), QStringLiteral("0"));
    const QCommandLineOption chunkDelay(QStringLiteral("chunk-delay-ms"),
                                        QStringLiteral("Wait between the 16 KiB pieces of an installer."),
                                        QStringLiteral("MS"), QStringLiteral("0"));
    const QCommandLineOption portFile(QStringLiteral("port-file"),
                                      QStringLiteral("Write the port listened on into this file."),
                                      QStringLiteral("FILE"));
    p.addOptions({port, host, cert, key, answer, installer, journal, fault, faultCount, delay, chunkDelay, portFile});
    p.process(app);

    vkp::TUpdateEmulator e;
    if (p.isSet(cert) != p.isSet(key)) {
        std::fprintf(stderr, "update-emulator: --tls-cert and --tls-key go together\n");
        return 2;
    }
    if (p.isSet(cert))
        e.SetTls(p.value(cert), p.value(key));
    for (const QString &i : p.values(installer))
        if (!e.AddInstallersFrom(i)) {
            std::fprintf(stderr, "update-emulator: cannot read %s\n", qPrintable(i));
            return 2;
        }
    if (p.isSet(answer)) {
        QString text = p.value(answer);
        if (text.startsWith(QLatin1Char('@'))) {
            QFile f(text.mid(1));
            if (!f.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "update-emulator: cannot read %s\n", qPrintable(text.mid(1)));
                return 2;
            }
            text = QString::fromUtf8(f.readAll());
        }
        e.SetAnswer(text);
    }
    if (p.isSet(journal))
        e.SetJournalFile(p.value(journal));
    if (p.isSet(fault)) {
        bool ok = false;
        const vkp::TFault f = vkp::TExchangeEmulator::FaultFromName(p.value(fault), &ok);
        if (!ok) {
            std::fprintf(stderr, "update-emulator: unknown fault %s\n", qPrintable(p.value(fault)));
            return 2;
        }
        e.SetFault(f, p.value(faultCount).toInt());
    }
    e.SetDelayMs(p.value(delay).toInt());
    e.SetChunkDelayMs(p.value(chunkDelay).toInt());

    QString error;
    if (!e.Start(error, quint16(p.value(port).toUInt()), p.value(host))) {
        std::fprintf(stderr, "update-emulator: %s\n", qPrintable(error));
        return 1;
    }
    if (p.isSet(portFile)) {
        QFile f(p.value(portFile) + QStringLiteral(".tmp"));
        if (f.open(QIODevice::WriteOnly)) {
            f.write(QByteArray::number(e.Port()) + '\n');
            f.close();
            QFile::remove(p.value(portFile));
            f.rename(p.value(portFile));
        }
    }
    std::printf("update-emulator: listening on %s\n", qPrintable(e.Url()));
    for (const QString &name : e.Installers())
        std::printf("update-emulator: installer %s sha256 %s\n", qPrintable(e.InstallerUrl(name)),
                    qPrintable(e.Sha256(name)));
    std::fflush(stdout);

    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &app, [] {
        if (gStop)
            QCoreApplication::quit();
    });
    watch.start(100);
    const int rc = app.exec();
    e.Stop();
    return rc;
}
