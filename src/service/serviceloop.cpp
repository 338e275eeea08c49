// The service loop: the service tick (`Timer`) and the cron tick (`TimerCron`)
// of the core. Both fire on the core's thread; each switches its own timer off
// while it runs, so a tick never overlaps itself and a long tick delays the
// next one. Work of areas that join later is reached through the hooks of
// THomeService; a hook that is not set is skipped.
#include "service/homeservice.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QNetworkInterface>
#include <QSaveFile>
#include <QTimer>

#include <clocale>

namespace vkp {

namespace {

// Switches a tick's timer off for the tick and on again at its end, whatever
// happens in between, unless the timer was not running or the core is closing.
class TickGuard {
public:
    TickGuard(QTimer *lTimer, const THomeService &lHome)
        : fTimer(lTimer), fHome(lHome), fWasActive(lTimer->isActive())
    {
        fTimer->stop();
    }
    ~TickGuard()
    {
        if (fWasActive && !fHome.CloseRequested())
            fTimer->start();
    }

private:
    QTimer *fTimer;
    const THomeService &fHome;
    bool fWasActive;
};

// Quoting of one argument of the Exec key of a desktop entry: inside double
// quotes '"', '`', '$' and '\' take a backslash; the file format then doubles
// every backslash once more.
QString desktopExecArgument(const QString &lArg)
{
    QString q;
    for (const QChar c : lArg) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            q += QLatin1Char('\\');
        q += c;
    }
    q.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

} // namespace

void THomeService::ApplyProcessFormats()
{
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::OmitGroupSeparator);
    QLocale::setDefault(c);
    std::setlocale(LC_NUMERIC, "C");
}

bool THomeService::TimerEnabled() const { return Timer->isActive(); }
bool THomeService::TimerCronEnabled() const { return TimerCron->isActive(); }

bool THomeService::IsConnect()
{
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &i : interfaces) {
        const auto f = i.flags();
        if (f.testFlag(QNetworkInterface::IsUp) && f.testFlag(QNetworkInterface::IsRunning) &&
            !f.testFlag(QNetworkInterface::IsLoopBack) && !i.addressEntries().isEmpty())
            return true;
    }
    return false;
}

QString THomeService::AutostartEntryFile()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/autostart/VKPPrinter.desktop");
}

bool THomeService::WriteAutostartEntry(const QString &lExecutable)
{
    const QString file = AutostartEntryFile();
    if (!QDir().mkpath(QFileInfo(file).absolutePath()))
        return false;
    QSaveFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=VKP Printer\n"
                                        "Exec=") +
                         desktopExecArgument(lExecutable) +
                         QStringLiteral(" /min\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n");
    f.write(text.toUtf8());
    return f.commit();
}

void THomeService::TimerTimer()
{
    if (LockAllQuee)
        return;
    if (TimerTag == 0) {
        // Start switches, compared in lower case.
        if (!fStartArguments.isEmpty() && fStartArguments[0].toLower() == QLatin1String("/min"))
            fStartMinimized = true;
        if (fStartArguments.size() > 1 && fStartArguments[1].toLower() == QLatin1String("/autostart")) {
            const QString exe = QCoreApplication::applicationFilePath();
            if (!WriteAutostartEntry(exe))
                Logs(QStringLiteral("Aplikacja: Nie udało się zapisać wpisu autostartu: ") + AutostartEntryFile());
        }
        Timer->setInterval(250);
    }
    const int n = ++TimerTag;
    TickGuard guard(Timer, *this);

    if (n == 2) {
        // Each printer connects on its own thread, so a silent one holds up nothing.
        for (TPrinterService *p : Printers())
            p->RequestConnect();
        if (OnUpdateCheck && IsConnect())
            OnUpdateCheck();
        if (OnMonitorHTTP && Config().lGlobalHTTP && Switches.HTTPLook)
            OnMonitorHTTP(true);
    }
    if (n > 20 && n % 15 == 0 && Switches.FolderLook && OnFolderLook)
        OnFolderLook();
    const int cycle = qMax(1, Config().lGlobalCycle);
    if (n > 20 && n % (4 * cycle) == 0 && Switches.FTPLook && OnFTPLook)
        OnFTPLook();
    if (OnUpdateNotice) {
        if (n % 15 == 0)
            OnUpdateNotice(1);
        else if (n % 20 == 0)
            OnUpdateNotice(2);
    }
    if (OnServiceTick)
        OnServiceTick();
}

void THomeService::TimerCronTimer()
{
    if (LockAllQuee)
        return;
    const int n = ++TimerCronTag;
    TickGuard guard(TimerCron, *this);

    const int interval = HTTPImportInterval ? HTTPImportInterval() : 0;
    if (interval > 0 && (n % interval == 0 || n == 45) && Switches.HTTPLook && OnImportAndQuee)
        OnImportAndQuee();
    ExpireAbandonedDocument();
    if (n % 60 == 0 || n == 15)
        for (TPrinterService *p : Printers())
            p->RequestQueueRun();
    if (OnPluginCron)
        OnPluginCron();
    if (OnCronTick)
        OnCronTick();
}

} // namespace vkp
