// exchange-emulator: a remote exchange script for trying the print server's
// HTTP exchange (see README.md).
#include "exchangeemulator.h"
#include "httpemulatormain.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

// Exits with 2 when the TLS settings, a documents path or the serving settings are refused, and
// with 1 when starting fails. Otherwise it returns the code from ServeUntilSignal once the
// emulator has been stopped.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("exchange-emulator"));
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("A remote exchange script (HTTP/HTTPS) for the print server."));
    p.addHelpOption();
    // The options shared by the HTTP emulators are registered together with this tool's four
    // options through AddTo, so the parser knows all of them before process() runs.
    const vkp::THttpEmulatorOptions shared("exchange-emulator");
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
    shared.AddTo(p, {docs, idle, importField, results});
    // QCommandLineParser::process handles --help and unknown options before any value reaches the
    // emulator.
    p.process(app);

    vkp::TExchangeEmulator e;
    if (!shared.ApplyTls(p, e))
        return 2;
    // Each --documents value is added in the order given. The first path that AddDocumentsFrom
    // rejects ends the program with code 2, and the error message names that path.
    for (const QString &d : p.values(docs))
        if (!e.AddDocumentsFrom(d)) {
            shared.Error(QStringLiteral("cannot read ") + d);
            return 2;
        }
    if (p.isSet(idle))
        e.SetIdleAnswer(p.value(idle));
    if (p.isSet(importField))
        e.SetImportField(p.value(importField));
    // All --results-answer values are passed as one list, kept in command-line order.
    if (p.isSet(results))
        e.SetResultsAnswers(p.values(results));
    // Runs only after every tool-specific setting has been applied. A refusal ends the program
    // with code 2 before anything is started.
    if (!shared.ApplyServing(p, e))
        return 2;

    if (!shared.Start(p, e))
        return 1;
    // The listening line is flushed at once, so a process reading stdout through a pipe sees the
    // URL before the program waits in ServeUntilSignal.
    std::printf("exchange-emulator: listening on %s\n", qPrintable(e.Url(QStringLiteral("/"))));
    std::fflush(stdout);

    // The emulator is stopped only after the signal loop returns, and the loop's result becomes
    // the exit code.
    const int rc = vkp::ServeUntilSignal(app);
    e.Stop();
    return rc;
}
