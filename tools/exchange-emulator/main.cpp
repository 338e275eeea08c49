// exchange-emulator: a remote exchange script for trying the print server's
// HTTP exchange (see README.md).
#include "exchangeemulator.h"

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
    QCoreApplication::setApplicationName(QStringLiteral("exchange-emulator"));
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("A remote exchange script (HTTP/HTTPS) for the print server."));
    p.addHelpOption();
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port to listen on (0: a free one)."),
                                  QStringLiteral("PORT"), QStringLiteral("0"));
    const QCommandLineOption host(QStringLiteral("host"), QStringLiteral("IPv4 address to listen on."),
                                  QStringLiteral("ADDR"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption cert(QStringLiteral("tls-cert"), QStringLiteral("Certificate (PEM): serve HTTPS."),
                                  QStringLiteral("FILE"));
    const QCommandLineOption key(QStringLiteral("tls-key"), QStringLiteral("Private key (PEM) of the certificate."),
                                 QStringLiteral("FILE"));
    const QCommandLineOption docs(QStringLiteral("documents"),
                                  QStringLiteral("A folder of *.xml documents or one file, handed out in order "
                                                 "to \"getreceipts\". May be repeated."),
                                  QStringLiteral("PATH"));
    const QCommandLineOption idle(QStringLiteral("idle-answer"),
                                  QStringLiteral("Answer to \"getreceipts\" when no document is left."),
                                  QStringLiteral("TEXT"));
    const QCommandLineOption importField(QStringLiteral("import-field"),
                                         QStringLiteral("A POST with this field is answered like \"getreceipts\"."),
                                         QStringLiteral("NAME"));
    const QCommandLineOption results(QStringLiteral("results-answer"),
                                     QStringLiteral("Answer to reports (\"ok\", \"okay\", \"1\", \"<root>ok</root>\"); "
                                                    "repeat for a sequence, the last one repeats."),
                                     QStringLiteral("TEXT"));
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
    const QCommandLineOption portFile(QStringLiteral("port-file"),
                                      QStringLiteral("Write the port listened on into this file."),
                                      QStringLiteral("FILE"));
    p.addOptions({port, host, cert, key, docs, idle, importField, results, journal, fault, faultCount, delay, portFile});
    p.process(app);

    vkp::TExchangeEmulator e;
    if (p.isSet(cert) != p.isSet(key)) {
        std::fprintf(stderr, "exchange-emulator: --tls-cert and --tls-key go together\n");
        return 2;
    }
    if (p.isSet(cert))
        e.SetTls(p.value(cert), p.value(key));
    for (const QString &d : p.values(docs))
        if (!e.AddDocumentsFrom(d)) {
            std::fprintf(stderr, "exchange-emulator: cannot read %s\n", qPrintable(d));
            return 2;
        }
    if (p.isSet(idle))
        e.SetIdleAnswer(p.value(idle));
    if (p.isSet(importField))
        e.SetImportField(p.value(importField));
    if (p.isSet(results))
        e.SetResultsAnswers(p.values(results));
    if (p.isSet(journal))
        e.SetJournalFile(p.value(journal));
    if (p.isSet(fault)) {
        bool ok = false;
        const vkp::TFault f = vkp::TExchangeEmulator::FaultFromName(p.value(fault), &ok);
        if (!ok) {
            std::fprintf(stderr, "exchange-emulator: unknown fault %s\n", qPrintable(p.value(fault)));
            return 2;
        }
        e.SetFault(f, p.value(faultCount).toInt());
    }
    e.SetDelayMs(p.value(delay).toInt());

    QString error;
    if (!e.Start(error, quint16(p.value(port).toUInt()), p.value(host))) {
        std::fprintf(stderr, "exchange-emulator: %s\n", qPrintable(error));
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
    std::printf("exchange-emulator: listening on %s\n", qPrintable(e.Url(QStringLiteral("/"))));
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
