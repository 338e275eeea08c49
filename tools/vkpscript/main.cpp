// vkpscript FILE [--basic] [--data-dir DIR]: runs a script in the same host
// as a plug-in (the host functions, the libraries KelFMDatabases, KelFMCrypt,
// KelFMXMLReader and KelFMUtils, the objects Home, Application, OpenDialog,
// SaveDialog and HTTP) and prints its WriteLn output on standard output.
//
// There is no running server: the calls that act on it (SystemCMD, queue
// runs, job documents, the HTTP exchange) answer as a stopped server does and
// say so on standard error, where the main log, messages and dialogs go too
// (dialogs answer with their defaults). With --data-dir, Home.DataFolder is
// that folder and Home.KelDB its queue database when it exists (opened as it
// is, never created or repaired). Settings are those of a fresh installation,
// kept for this run only.
#include "foundation/database/keldatabase.h"
#include "scripting/host/hostobjects.h"
#include "foundation/utils/configstore.h"
#include "service/eventlogs.h"
#include "service/homeservice.h"
#include "server/startup.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>
#include <memory>

using namespace vkp;

namespace {

void err(const QString &lLine) { std::fprintf(stderr, "%s\n", lLine.toUtf8().constData()); }

// Messages, dialogs and the main log of the host on standard error.
class TConsoleWindow : public IScriptWindow {
public:
    TConsoleWindow()
    {
        Output = [](const QString &text) {
            const QByteArray b = text.toUtf8();
            std::fwrite(b.constData(), 1, size_t(b.size()), stdout);
        };
    }
    void Log(const QString &lLine) override { err(lLine); }
    void ShowMessageError(const QString &lText) override { err(QStringLiteral("Błąd: ") + lText); }
    void ShowMessageInfo(const QString &lText) override { err(QStringLiteral("Komunikat: ") + lText); }
    int MessageDlg(const QString &lText, int lType, int lButtons) override
    {
        const int r = IScriptWindow::MessageDlg(lText, lType, lButtons);
        err(QStringLiteral("MessageDlg: ") + lText + QStringLiteral(" (odpowiedź %1)").arg(r));
        return r;
    }
    int MyMessageBox(const QString &Opis, const QString &Tytul, int Ikony, const QString &TytulOpis, bool HTML) override
    {
        const int r = IScriptWindow::MyMessageBox(Opis, Tytul, Ikony, TytulOpis, HTML);
        err(QStringLiteral("MyMessageBox: ") + Opis + QStringLiteral(" (odpowiedź %1)").arg(r));
        return r;
    }
    bool InputQuery(const QString &lCaption, const QString &lPrompt, QString &lValue) override
    {
        err(QStringLiteral("InputQuery: ") + lCaption + QStringLiteral(" / ") + lPrompt + QStringLiteral(" (anulowano)"));
        return false;
    }
    void ShellOpen(const QString &lTarget, bool) override { err(QStringLiteral("Nie otwarto (praca bez okna): ") + lTarget); }
    void ShowForm(TKelVCLInterpreter &, const QString &lFormName, const script::Value &) override
    {
        err(QStringLiteral("ShowForm: ") + lFormName + QStringLiteral(" (bez okna: anulowano)"));
    }
};

int usage()
{
    std::fprintf(stderr, "usage: vkpscript FILE [--basic] [--data-dir DIR]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString file, dataDir;
    bool basic = false;
    for (int i = 1; i < argc; i++) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a == QLatin1String("--basic"))
            basic = true;
        else if (a == QLatin1String("--data-dir") && i + 1 < argc)
            dataDir = QString::fromLocal8Bit(argv[++i]);
        else if (a.startsWith(QLatin1String("--data-dir=")))
            dataDir = a.mid(11);
        else if (a == QLatin1String("--help") || a == QLatin1String("-h") || a.startsWith(QLatin1String("--")))
            return usage();
        else
            file = a;
    }
    if (file.isEmpty())
        return usage();
    const QFileInfo info(file);
    if (!info.isFile() || !QFile(file).open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "vkpscript: cannot open %s\n", file.toLocal8Bit().constData());
        return 2;
    }
    if (info.suffix().compare(QLatin1String("vbs"), Qt::CaseInsensitive) == 0 ||
        info.suffix().compare(QLatin1String("bas"), Qt::CaseInsensitive) == 0)
        basic = true;

    // The service object, not started, for the data folder and its queue database.
    TMemoryConfigStore store;
    std::unique_ptr<THomeService> home;
    if (!dataDir.isEmpty()) {
        if (!QFileInfo(dataDir).isDir()) {
            std::fprintf(stderr, "vkpscript: no such folder %s\n", dataDir.toLocal8Bit().constData());
            return 2;
        }
        TStartupOptions options;
        options.DataDirOverride = dataDir;
        const TStartupState state = SettleFolders(options);
        home = std::make_unique<THomeService>(&store);
        home->setDataFolder(state.DataFolder);
        QObject::connect(&home->EventLog().mainPane(), &LogPane::appended, &app, [](const QString &line) { err(line); },
                         Qt::DirectConnection);
        const QString queue = state.QueueDatabaseFile();
        if (QFileInfo(queue).isFile()) {
            try {
                home->setKelDB(std::unique_ptr<TKelDatabase>(
                    TKelDatabase::CreateSQLite(queue, QString(), TKelSQLiteDurability::DurableWal)));
            } catch (const std::exception &e) {
                err(QStringLiteral("vkpscript: the queue database %1 cannot be opened: %2").arg(queue, QString::fromUtf8(e.what())));
            }
        } else {
            err(QStringLiteral("vkpscript: no queue database in %1 (Home.KelDB is nil)").arg(state.DataFolder));
        }
    }

    TConsoleWindow window;
    TKelVCLInterpreter host(home.get(), &window);
    host.setServerStopped(true);
    if (!host.ScripterLoadFromFile(info.absoluteFilePath(), QString(), basic ? QStringLiteral("basic") : QStringLiteral("pascal")))
        return 2;
    script::Engine &engine = host.Scripter();
    engine.defineConstant(QStringLiteral("_DIRSELF"), script::Value(host.DirName()));
    engine.defineConstant(QStringLiteral("_FILESELF"), script::Value(host.FileName()));
    const bool ok = engine.compileAndRun();
    // Delayed calls the script left run before the end.
    while (ok && host.DelayedCalls().Count() > 0) {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    std::fflush(stdout);
    // What the service object writes while it goes is not the script's.
    if (home)
        QObject::disconnect(&home->EventLog().mainPane(), nullptr, &app, nullptr);
    if (!ok) {
        const script::ScriptError &e = engine.lastError();
        std::fprintf(stderr, "%s: %s\n", e.compileError ? "Compile error" : "Run-time error", e.toString().toUtf8().constData());
        return e.compileError ? 3 : 1;
    }
    return 0;
}
