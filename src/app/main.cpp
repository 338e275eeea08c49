// vkpprinter: the print server's executable.
//
// It runs the service core (the configuration, the device connection, the TCP
// command server) on a thread of its own and shows the operator window over
// it. With --headless there is no window and no display is needed; the main
// log then goes to standard output as well as to the daily file.
// --screenshot FILE renders the window into a PNG file and ends (offscreen
// when no display platform was chosen); with --dialog NAME one of its dialogs.
#include "api/apiserver.h"
#include "intake/aktualizacje.h"
#include "intake/folderlook.h"
#include "intake/ftplook.h"
#include "intake/httpexchange.h"
#include "intake/jobrunner.h"
#include "intake/tcpserver.h"
#include "service/configstore.h"
#include "service/homeservice.h"
#include "server/plugins.h"
#include "service/settingscommands.h"
#include "server/printercommands.h"
#include "server/tokencommands.h"
#include "server/startup.h"
#include "service/printerconfig.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QTimer>

#ifdef VKP_WITH_WINDOW
#include "ui/autopobieranie.h"
#include "ui/home.h"
#include "ui/messagebox.h"
#include "ui/plugins.h"

#include <QApplication>
#endif

#include <csignal>
#include <cstdio>
#include <mutex>

namespace {

volatile std::sig_atomic_t gStopSignal = 0;
void onSignal(int) { gStopSignal = 1; }

// Whether an option is among the arguments (before the parser exists: the
// kind of application object depends on it).
bool hasOption(int argc, char *argv[], const char *lName)
{
    for (int i = 1; i < argc; ++i)
        if (qstrcmp(argv[i], lName) == 0 || QByteArray(argv[i]).startsWith(QByteArray(lName) + '='))
            return true;
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
#ifdef VKP_WITH_WINDOW
    // --version and --help answer without a window (and without a display).
    const bool onlyInfo = hasOption(argc, argv, "--version") || hasOption(argc, argv, "-v") ||
                          hasOption(argc, argv, "--help") || hasOption(argc, argv, "-h") ||
                          hasOption(argc, argv, "--help-all") || hasOption(argc, argv, "--list-settings") ||
                          hasOption(argc, argv, "--get") || hasOption(argc, argv, "--store") ||
                          hasOption(argc, argv, "--add-printer") || hasOption(argc, argv, "--remove-printer") ||
                          hasOption(argc, argv, "--list-printers") || hasOption(argc, argv, "--add-token") ||
                          hasOption(argc, argv, "--remove-token") || hasOption(argc, argv, "--list-tokens");
    const bool withWindow = !hasOption(argc, argv, "--headless") && !onlyInfo;
    if (hasOption(argc, argv, "--screenshot") && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    if (withWindow && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        std::fprintf(stderr, "vkpprinter: no display for the window; use --headless to run without one\n");
        return 2;
    }
#endif
    std::unique_ptr<QCoreApplication> appObject(withWindow ? new QApplication(argc, argv)
                                                           : new QCoreApplication(argc, argv));
#else
    const bool withWindow = false;
    std::unique_ptr<QCoreApplication> appObject(new QCoreApplication(argc, argv));
#endif
    QCoreApplication &app = *appObject;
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
    QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                  QStringLiteral("Render the window into a PNG file after start-up and end."),
                                  QStringLiteral("FILE"));
    QCommandLineOption dialogOption(QStringLiteral("dialog"),
                                    QStringLiteral("With --screenshot: render this dialog instead of the window "
                                                   "(settings, registry, receipt, invoice, programming)."),
                                    QStringLiteral("NAME"));
    QCommandLineOption listSettings(QStringLiteral("list-settings"),
                                    QStringLiteral("List every configuration value: name, type, default, the value "
                                                   "in force and where it comes from (secrets masked); then end."));
    QCommandLineOption getSetting(QStringLiteral("get"), QStringLiteral("Print one configuration value and end."),
                                  QStringLiteral("NAME"));
    QCommandLineOption storeSettings(QStringLiteral("store"),
                                     QStringLiteral("Store the Name=Value arguments in the stored configuration and "
                                                    "end; nothing is stored when any of them is refused. A running "
                                                    "server uses them after its next start."));
    QCommandLineOption resumeJobs(QStringLiteral("resume-jobs"),
                                  QStringLiteral("Resume the job files stopped after a failure (\"AutoBreakError\"), "
                                                 "as the window's \"Wznów przetwarzanie\" does; each goes on after "
                                                 "its last completed document."));
    QCommandLineOption addPrinter(QStringLiteral("add-printer"),
                                  QStringLiteral("Store a printer with the Name=Value arguments (its protocol at "
                                                 "least) and end; nothing is stored when any of them is refused."),
                                  QStringLiteral("ID"));
    QCommandLineOption removePrinter(QStringLiteral("remove-printer"),
                                     QStringLiteral("Remove a stored printer and end (not \"main\", nor a printer "
                                                    "whose documents wait in the queue)."),
                                     QStringLiteral("ID"));
    QCommandLineOption listPrinters(QStringLiteral("list-printers"),
                                    QStringLiteral("List the printers: id, protocol, interface, port or address; then end."));
    QCommandLineOption addToken(QStringLiteral("add-token"),
                                QStringLiteral("Make a JSON API access token, print it once and store only its salted "
                                               "hash; then end."),
                                QStringLiteral("NAME"));
    QCommandLineOption removeToken(QStringLiteral("remove-token"), QStringLiteral("Remove a JSON API token and end."),
                                   QStringLiteral("NAME"));
    QCommandLineOption listTokens(QStringLiteral("list-tokens"), QStringLiteral("List the JSON API tokens' names; then end."));
    parser.addOptions({headless, dataDir, set, keySuffix, screenshot, dialogOption, listSettings, getSetting,
                       storeSettings, resumeJobs, addPrinter, removePrinter, listPrinters, addToken, removeToken,
                       listTokens});
    // "--set-printer ID Name=Value" takes two arguments, which the parser does
    // not know; they are taken out before it reads the rest.
    QStringList arguments = app.arguments();
    QList<std::pair<QString, QString>> printerRunValues;
    for (qsizetype i = 1; i < arguments.size();) {
        if (arguments[i] != QLatin1String("--set-printer")) {
            ++i;
            continue;
        }
        if (i + 2 >= arguments.size()) {
            std::fprintf(stderr, "vkpprinter: --set-printer needs ID and Name=Value\n");
            return 2;
        }
        printerRunValues.append({arguments[i + 1], arguments[i + 2]});
        arguments.remove(i, 3);
    }
    parser.process(arguments);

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
    // The printer commands work beside a running server as the settings commands do.
    if (parser.isSet(addPrinter) || parser.isSet(removePrinter) || parser.isSet(listPrinters))
        return vkp::RunPrinterCommand(options, parser.isSet(addPrinter) ? parser.value(addPrinter) : QString(),
                                      parser.isSet(removePrinter) ? parser.value(removePrinter) : QString(),
                                      parser.positionalArguments());
    if (parser.isSet(addToken) || parser.isSet(removeToken) || parser.isSet(listTokens))
        return vkp::RunTokenCommand(options, parser.isSet(addToken) ? parser.value(addToken) : QString(),
                                    parser.isSet(removeToken) ? parser.value(removeToken) : QString());
    // The settings commands work beside a running server: no instance lock, no service.
    if (parser.isSet(listSettings) || parser.isSet(getSetting) || parser.isSet(storeSettings)) {
        vkp::TSettingsConfigStore stored(vkp::SettleFolders(options).KeySuffix);
        if (parser.isSet(storeSettings)) {
            QStringList changes, errors;
            if (!vkp::StoreSettings(stored, parser.positionalArguments(), changes, errors)) {
                for (const QString &e : errors)
                    std::fprintf(stderr, "vkpprinter: --store refused %s\n", qPrintable(e));
                std::fprintf(stderr, "vkpprinter: nothing was stored\n");
                return 2;
            }
            if (!stored.ok()) {
                std::fprintf(stderr, "vkpprinter: cannot write %s\n", qPrintable(stored.location()));
                return 1;
            }
            for (const QString &c : changes)
                std::printf("%s\n", qPrintable(c));
            std::printf("stored in %s; a running server uses the values after its next start\n",
                        qPrintable(stored.location()));
            return 0;
        }
        const QList<vkp::TSettingLine> lines = vkp::ListSettings(stored, overrides);
        if (parser.isSet(getSetting)) {
            const vkp::TConfigValue *value = vkp::FindConfigValue(parser.value(getSetting).trimmed());
            if (!value) {
                std::fprintf(stderr, "vkpprinter: unknown setting \"%s\" (see --list-settings)\n",
                             qPrintable(parser.value(getSetting)));
                return 2;
            }
            for (const vkp::TSettingLine &l : lines)
                if (l.Name == QLatin1String(value->name))
                    std::printf("%s\n", qPrintable(l.Value));
            return 0;
        }
        std::fputs(vkp::FormatSettings(lines).toUtf8().constData(), stdout);
        return 0;
    }

    vkp::TStartupState state;
    vkp::TInstanceLock instance; // held until the process ends
    QString message;
    // With a window the operator sees why the program ends (message window).
    auto startupFailure = [withWindow](const QString &lText, int lCode) {
        std::fprintf(stderr, "vkpprinter: %s\n", qPrintable(lText));
#ifdef VKP_WITH_WINDOW
        if (withWindow)
            vkp::ShowStartupFailure(lText);
#else
        (void)withWindow;
#endif
        return lCode;
    };
    if (!vkp::PrepareStart(options, state, instance, message))
        return startupFailure(message, 1);

    vkp::TSettingsConfigStore store(state.KeySuffix);
    for (const auto &[id, pair] : printerRunValues) {
        QString error;
        if (!vkp::AddPrinterRunValue(store, id, pair, overrides, error)) {
            std::fprintf(stderr, "vkpprinter: --set-printer refused %s\n", qPrintable(error));
            return 2;
        }
    }
    vkp::TOverlayConfigStore config(store, overrides);

    vkp::THomeService home(&config);
    home.setDataFolder(state.DataFolder);
    home.setStartArguments(parser.positionalArguments());

    // The main log also goes to standard output while there is no window.
    static std::mutex outMutex;
    if (!withWindow)
        QObject::connect(
            &home.EventLog().mainPane(), &vkp::LogPane::appended, &home,
            [](const QString &line) {
                std::lock_guard<std::mutex> g(outMutex);
                std::fputs(line.toUtf8().constData(), stdout);
                std::fputc('\n', stdout);
                std::fflush(stdout);
            },
            Qt::DirectConnection);

    // The queue database, the facade and the configuration.
    if (!vkp::CreateService(home, state, message))
        return startupFailure(message, 2);
    vkp::AttachCommandServer(home);
    vkp::AttachFolderWatch(home);
    if (parser.isSet(resumeJobs))
        vkp::ResumeStoppedJobs(home, QStringLiteral("--resume-jobs"));
    vkp::AttachFtpWatch(home);
    vkp::AttachHTTPExchange(home);
    // Updates and notices: shown by the window when there is one (below), else logged.
    std::shared_ptr<vkp::IUpdateOperator> updateOperator = std::make_shared<vkp::THeadlessUpdateOperator>(home);
    QObject::connect(&home, &vkp::THomeService::closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    // Plug-ins: the branding file (when it was read) and the plugins folder,
    // loaded on the core's thread once it runs.
    vkp::TPlugins *plugins = vkp::AttachPlugins(
        home, state.ProgramFolder,
        state.Branding.Loaded ? state.ProgramFolder + QStringLiteral("vkpprinter.xml") : QString());

#ifdef VKP_WITH_WINDOW
    // The window exists before the core starts, so that it hears everything the start reports.
    std::unique_ptr<vkp::TfHome> window;
    if (withWindow) {
        QApplication::setQuitOnLastWindowClosed(false);
        vkp::THomeSetup setup;
        setup.ProgramFolder = state.ProgramFolder;
        setup.Branding = state.Branding;
        const QStringList args = parser.positionalArguments();
        setup.StartMinimized = !args.isEmpty() && args[0].toLower() == QLatin1String("/min");
        setup.KeySuffix = state.KeySuffix;
        window = std::make_unique<vkp::TfHome>(home, setup);
        // The plug-ins' menus, home page and dialogs on the window.
        new vkp::TPluginsView(*window, *plugins);
        // Closing the window closes the core first while the window still
        // answers (the plug-ins' closing hook may show a message); the core's
        // "closed" then ends the program.
        QObject::connect(
            window.get(), &vkp::TfHome::closing, &app,
            [&home, &app] {
                if (home.Closed())
                    app.quit();
                else
                    home.RequestClose();
            },
            Qt::QueuedConnection);
        updateOperator = std::make_shared<vkp::TWindowUpdateOperator>(*window, setup.Branding);
    }
#endif
    vkp::AttachUpdates(home, state.InstallationId, updateOperator);

    home.StartThread();
    QMetaObject::invokeMethod(plugins, &vkp::TPlugins::Start, Qt::QueuedConnection);
    const vkp::TConfig cfg = home.Config();
    if (!withWindow && cfg.lGlobalAutoStartServer && home.Switches.TCPServer) {
        if (!home.ServerListening()) {
            // Without a window nobody could start it later.
            std::fprintf(stderr, "vkpprinter: the command server could not listen on port %d\n",
                         cfg.lGlobalServerPort);
            home.StopThread();
            return 1;
        }
        std::fprintf(stderr, "vkpprinter: listening on port %u\n", unsigned(home.TCPServer()->Port()));
    }

    // The JSON API, once the printers run; stopped before the core closes.
    std::unique_ptr<vkp::TApiServer> api = vkp::StartApiServer(home, config);
    if (api && !withWindow)
        std::fprintf(stderr, "vkpprinter: api listening on port %d\n", api->Port());
    QObject::connect(&home, &vkp::THomeService::closed, &app, [&api] {
        if (api)
            api->Stop();
    }, Qt::DirectConnection);

    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    QTimer signalWatch;
    QObject::connect(&signalWatch, &QTimer::timeout, &app, [&home] {
        if (gStopSignal)
            home.RequestClose();
    });
    signalWatch.start(200);

#ifdef VKP_WITH_WINDOW
    if (window) {
        if (parser.isSet(screenshot)) {
            window->show();
            // After the second service tick, so that the device is connected and its options shown.
            QTimer::singleShot(1500, window.get(), [&window, file = parser.value(screenshot),
                                                     name = parser.value(dialogOption), &app] {
                QWidget *target = window.get();
                if (!name.isEmpty() && !(target = window->ShowDialog(name))) {
                    std::fprintf(stderr, "vkpprinter: no dialog named %s\n", qPrintable(name));
                    app.exit(2);
                    return;
                }
                // A dialog is given a moment for what it reads from the core.
                QTimer::singleShot(name.isEmpty() ? 0 : 1000, target, [target, file, &app] {
                    const bool saved = target->grab().save(file, "PNG");
                    if (!saved)
                        std::fprintf(stderr, "vkpprinter: cannot write %s\n", qPrintable(file));
                    app.exit(saved ? 0 : 1);
                });
            });
        } else {
            window->Start();
        }
    }
#endif

    const int rc = app.exec();
    if (api)
        api->Stop();
#ifdef VKP_WITH_WINDOW
    window.reset();
#endif
    home.StopThread();
    return rc;
}
