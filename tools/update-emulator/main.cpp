// update-emulator: the maker's update service for trying the print server's
// update check, notices and download window (see README.md).
#include "httpemulatormain.h"
#include "updateemulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("update-emulator"));
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("The update service (HTTP/HTTPS) for the print server."));
    p.addHelpOption();
    const vkp::THttpEmulatorOptions shared("update-emulator");
    const QCommandLineOption answer(QStringLiteral("answer"),
                                    QStringLiteral("The XML answer to the identity post, or @FILE to read it from a "
                                                   "file ({base} and {sha256:NAME} are filled in)."),
                                    QStringLiteral("TEXT"));
    const QCommandLineOption installer(QStringLiteral("installer"),
                                       QStringLiteral("A file (or every file of a folder) served at /download/NAME. "
                                                      "May be repeated."),
                                       QStringLiteral("PATH"));
    const QCommandLineOption chunkDelay(QStringLiteral("chunk-delay-ms"),
                                        QStringLiteral("Wait between the 16 KiB pieces of an installer."),
                                        QStringLiteral("MS"), QStringLiteral("0"));
    shared.AddTo(p, {answer, installer}, {chunkDelay});
    p.process(app);

    vkp::TUpdateEmulator e;
    if (!shared.ApplyTls(p, e))
        return 2;
    for (const QString &i : p.values(installer))
        if (!e.AddInstallersFrom(i)) {
            shared.Error(QStringLiteral("cannot read ") + i);
            return 2;
        }
    if (p.isSet(answer)) {
        QString text = p.value(answer);
        if (text.startsWith(QLatin1Char('@'))) {
            QFile f(text.mid(1));
            if (!f.open(QIODevice::ReadOnly)) {
                shared.Error(QStringLiteral("cannot read ") + text.mid(1));
                return 2;
            }
            text = QString::fromUtf8(f.readAll());
        }
        e.SetAnswer(text);
    }
    if (!shared.ApplyServing(p, e))
        return 2;
    e.SetChunkDelayMs(p.value(chunkDelay).toInt());

    if (!shared.Start(p, e))
        return 1;
    std::printf("update-emulator: listening on %s\n", qPrintable(e.Url()));
    for (const QString &name : e.Installers())
        std::printf("update-emulator: installer %s sha256 %s\n", qPrintable(e.InstallerUrl(name)),
                    qPrintable(e.Sha256(name)));
    std::fflush(stdout);

    const int rc = vkp::ServeUntilSignal(app);
    e.Stop();
    return rc;
}
