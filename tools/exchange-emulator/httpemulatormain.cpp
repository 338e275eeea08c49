/*
 * Implements the shared command line of the emulator programs: the constructor defines each option
 * with its default, AddTo registers them in help order, and the template helpers in the header
 * read them back to set up an emulator. Fault names are mapped through
 * TExchangeEmulator::FaultFromName, and the port actually bound is published through an optional
 * file. ServeUntilSignal pairs a signal handler that only raises a flag with a timer that polls
 * the flag inside the event loop.
 */
#include "httpemulatormain.h"

#include <QFile>
#include <QTimer>

#include <csignal>
#include <cstdio>

namespace vkp {

namespace {
// The signal handler only writes this flag; the 100 ms timer in ServeUntilSignal reads it, so no
// Qt call happens inside the handler.
volatile std::sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }
} // namespace

THttpEmulatorOptions::THttpEmulatorOptions(const char *lProgram)
    : fProgram(lProgram),
      fPort(QStringLiteral("port"), QStringLiteral("Port to listen on (0: a free one)."), QStringLiteral("PORT"),
            QStringLiteral("0")),
      fHost(QStringLiteral("host"), QStringLiteral("IPv4 address to listen on."), QStringLiteral("ADDR"),
            QStringLiteral("127.0.0.1")),
      fCert(QStringLiteral("tls-cert"), QStringLiteral("Certificate (PEM): serve HTTPS."), QStringLiteral("FILE")),
      fKey(QStringLiteral("tls-key"), QStringLiteral("Private key (PEM) of the certificate."), QStringLiteral("FILE")),
      fJournal(QStringLiteral("journal"), QStringLiteral("Append every request as a JSON line to this file."),
               QStringLiteral("FILE")),
      fFault(QStringLiteral("fault"), QStringLiteral("hang, html, empty, cut, huge, error500, notice or truncate for every request."),
             QStringLiteral("NAME")),
      fFaultCount(QStringLiteral("fault-count"), QStringLiteral("Only the first N requests get the fault."),
                  QStringLiteral("N"), QStringLiteral("0")),
      fDelay(QStringLiteral("delay-ms"), QStringLiteral("Wait before every answer."), QStringLiteral("MS"),
             QStringLiteral("0")),
      fPortFile(QStringLiteral("port-file"), QStringLiteral("Write the port listened on into this file."),
                QStringLiteral("FILE"))
{
}

void THttpEmulatorOptions::AddTo(QCommandLineParser &lParser, const QList<QCommandLineOption> &lOwn,
                                 const QList<QCommandLineOption> &lLate) const
{
    lParser.addOptions({fPort, fHost, fCert, fKey});
    lParser.addOptions(lOwn);
    lParser.addOptions({fJournal, fFault, fFaultCount, fDelay});
    lParser.addOptions(lLate);
    lParser.addOption(fPortFile);
}

void THttpEmulatorOptions::Error(const QString &lReason) const
{
    std::fprintf(stderr, "%s: %s\n", fProgram, qPrintable(lReason));
}

bool THttpEmulatorOptions::readFault(const QCommandLineParser &lParser, TFault &lFault) const
{
    bool ok = false;
    lFault = TExchangeEmulator::FaultFromName(lParser.value(fFault), &ok);
    // The error names the rejected text, e.g. "unknown fault slow"; lFault still receives whatever
    // FaultFromName returned.
    if (!ok)
        Error(QStringLiteral("unknown fault ") + lParser.value(fFault));
    return ok;
}

void THttpEmulatorOptions::writePortFile(const QCommandLineParser &lParser, quint16 lPort) const
{
    if (!lParser.isSet(fPortFile))
        return;
    // Written aside and renamed, so a reader never sees a half-written number.
    QFile f(lParser.value(fPortFile) + QStringLiteral(".tmp"));
    // When the temporary file cannot be opened, nothing is written and no error is reported.
    if (f.open(QIODevice::WriteOnly)) {
        f.write(QByteArray::number(lPort) + '\n');
        f.close();
        // The old file is removed first because QFile::rename does not overwrite an existing
        // target.
        QFile::remove(lParser.value(fPortFile));
        f.rename(lParser.value(fPortFile));
    }
}

int ServeUntilSignal(QCoreApplication &lApp)
{
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &lApp, [] {
        if (gStop)
            QCoreApplication::quit();
    });
    // A signal is noticed within about 100 ms; quit() then makes exec() return its exit code.
    watch.start(100);
    return lApp.exec();
}

} // namespace vkp
