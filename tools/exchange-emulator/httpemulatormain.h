#pragma once
// The command line the HTTP(S) emulator programs share (the exchange script and
// the update service, both on TExchangeEmulator's server):
//
//   <program> [--port PORT] [--host ADDR] [--tls-cert FILE --tls-key FILE]
//             [its own options] [--journal FILE] [--fault NAME [--fault-count N]]
//             [--delay-ms MS] [its late options] [--port-file FILE]
//
// A program adds its own options, applies the shared ones around them, starts
// its emulator, prints where it listens and serves until SIGINT or SIGTERM.
// Error lines are "<program>: <reason>" on stderr.
#include "exchangeemulator.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QList>
#include <QString>

namespace vkp {

class THttpEmulatorOptions {
public:
    explicit THttpEmulatorOptions(const char *lProgram);

    // Adds the shared options and the program's own to lParser, in the order
    // --help lists them: the listening ones, lOwn, journal and faults, the
    // delay, lLate, the port file.
    void AddTo(QCommandLineParser &lParser, const QList<QCommandLineOption> &lOwn,
               const QList<QCommandLineOption> &lLate = {}) const;

    // --tls-cert and --tls-key; false (error line written) when only one is given.
    template <class TEmulator> bool ApplyTls(const QCommandLineParser &lParser, TEmulator &lEmulator) const
    {
        if (lParser.isSet(fCert) != lParser.isSet(fKey)) {
            Error(QStringLiteral("--tls-cert and --tls-key go together"));
            return false;
        }
        if (lParser.isSet(fCert))
            lEmulator.SetTls(lParser.value(fCert), lParser.value(fKey));
        return true;
    }

    // --journal, --fault with --fault-count, --delay-ms; false (error line
    // written) for an unknown fault.
    template <class TEmulator> bool ApplyServing(const QCommandLineParser &lParser, TEmulator &lEmulator) const
    {
        if (lParser.isSet(fJournal))
            lEmulator.SetJournalFile(lParser.value(fJournal));
        if (lParser.isSet(fFault)) {
            TFault f = TFault::None;
            if (!readFault(lParser, f))
                return false;
            lEmulator.SetFault(f, lParser.value(fFaultCount).toInt());
        }
        lEmulator.SetDelayMs(lParser.value(fDelay).toInt());
        return true;
    }

    // Listens on --host:--port and writes --port-file; false (error line
    // written) when it cannot listen.
    template <class TEmulator> bool Start(const QCommandLineParser &lParser, TEmulator &lEmulator) const
    {
        QString reason;
        if (!lEmulator.Start(reason, quint16(lParser.value(fPort).toUInt()), lParser.value(fHost))) {
            Error(reason);
            return false;
        }
        writePortFile(lParser, lEmulator.Port());
        return true;
    }

    // Writes "<program>: <reason>" to stderr.
    void Error(const QString &lReason) const;

private:
    bool readFault(const QCommandLineParser &lParser, TFault &lFault) const;
    void writePortFile(const QCommandLineParser &lParser, quint16 lPort) const;

    const char *fProgram;
    QCommandLineOption fPort, fHost, fCert, fKey, fJournal, fFault, fFaultCount, fDelay, fPortFile;
};

// Runs lApp's event loop until SIGINT or SIGTERM; answers its exit code.
int ServeUntilSignal(QCoreApplication &lApp);

} // namespace vkp
