// vkpprinter: the print server's executable.
//
// Without a window (--headless, and for now always) it runs the service core:
// the configuration, the device connection and the TCP command server, and
// writes the main log to standard output as well as to the daily file.
#include "intake/folderlook.h"
#include "intake/tcpserver.h"
#include "service/configstore.h"
#include "service/homeservice.h"
#include "service/startup.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <mutex>

namespace {

volatile std::sig_atomic_t gStopSignal = 0;
void onSignal(int) { gStopSignal = 1; }

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vkpprinter"));
    QCoreApplication::setApplicationVersion(vkp::THomeService::VersionFull());

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("VKP Printer: fiscal print server."));
    parser.addHelpOption();
    parser.addVersionOption();
    QCommandLineOption headless(QStringLiteral("headless"), QStringLiteral("Run the service without a window."));
    QCommandLineOption dataDir(QStringLiteral("data-dir"), QStringLiteral("Data folder for this run (logs, queue)."),
                               QStringLiteral("PATH"));
    QCommandLineOption set(QStringLiteral("set"),
                           QStringLiteral("A configuration value for this run only, never written "
                                          "(e.g. --set PrinterProtocol=Simulate). May be repeated."),
                           QStringLiteral("Name=Value"));
    QCommandLineOption keySuffix(QStringLiteral("config-suffix"),
                                 QStringLiteral("Suffix of the configuration key (a separate installation)."),
                                 QStringLiteral("SUFFIX"));
    parser.addOptions({headless, dataDir, set, keySuffix});
    parser.process(app);

    QMap<QString, QString> overrides;
    for (const QString &kv : parser.values(set)) {
        const qsizetype eq = kv.indexOf(QLatin1Char('='));
        const QString name = eq < 0 ? kv : kv.left(eq).trimmed();
        const vkp::TConfigValue *value = vkp::FindConfigValue(name);
        if (eq < 0 || !value) {
            std::fprintf(stderr, "vkpprinter: unknown configuration value in --set %s\n", qPrintable(name));
            return 2;
        }
        overrides.insert(QLatin1String(value->name), kv.mid(eq + 1));
    }

    // Start-up: folders, "local.txt", "init.ini", the write test, the single
    // instance, "developer.txt" and the branding file.
    vkp::TStartupOptions options;
    options.ProgramFolder = QCoreApplication::applicationDirPath();
    if (parser.isSet(dataDir))
        options.DataDirOverride = parser.value(dataDir);
    if (parser.isSet(keySuffix)) {
        options.KeySuffixOverride = parser.value(keySuffix);
        options.HasKeySuffixOverride = true;
    }
    vkp::TStartupState state;
    vkp::TInstanceLock instance; // held until the process ends
    QString message;
    if (!vkp::PrepareStart(options, state, instance, message)) {
        std::fprintf(stderr, "vkpprinter: %s\n", qPrintable(message));
        return 1;
    }

    vkp::TSettingsConfigStore store(state.KeySuffix);
    vkp::TOverlayConfigStore config(store, overrides);

    vkp::THomeService home(&config);
    home.setDataFolder(state.DataFolder);
    home.setStartArguments(parser.positionalArguments());

    // The main log also goes to standard output while there is no window.
    static std::mutex outMutex;
    QObject::connect(
        &home.EventLog().mainPane(), &vkp::LogPane::appended, &home,
        [](const QString &line) {
            std::lock_guard<std::mutex> g(outMutex);
            std::fputs(line.toUtf8().constData(), stdout);
            std::fputc('\n', stdout);
            std::fflush(stdout);
        },
        Qt::DirectConnection);
    if (!parser.isSet(headless))
        home.Logs(QStringLiteral("Aplikacja: Okno programu nie jest jeszcze dostępne, praca bez okna."));

    // The queue database, the facade and the configuration.
    if (!vkp::CreateService(home, state, message)) {
        std::fprintf(stderr, "vkpprinter: %s\n", qPrintable(message));
        return 2;
    }
    vkp::AttachCommandServer(home);
    vkp::AttachFolderWatch(home);
    QObject::connect(&home, &vkp::THomeService::closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);

    home.StartThread();
    const vkp::TConfig cfg = home.Config();
    if (cfg.lGlobalAutoStartServer && home.Switches.TCPServer) {
        if (!home.ServerListening()) {
            // Without a window nobody could start it later.
            std::fprintf(stderr, "vkpprinter: the command server could not listen on port %d\n",
                         cfg.lGlobalServerPort);
            home.StopThread();
            return 1;
        }
        std::fprintf(stderr, "vkpprinter: listening on port %u\n", unsigned(home.TCPServer()->Port()));
    }

    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    QTimer signalWatch;
    QObject::connect(&signalWatch, &QTimer::timeout, &app, [&home] {
        if (gStopSignal)
            home.RequestClose();
    });
    signalWatch.start(200);

    const int rc = app.exec();
    home.StopThread();
    return rc;
}
