/*
 * Loads plug-in description files, the branding file first and then the plug-in folders, and gives
 * each one its own script interpreter. Each plug-in's forms and menus go into lists that are
 * guarded by fRegMutex. Start drives the whole load, picks the home plug-in, hooks the service
 * callbacks (release, cron tick, closing, receipt status) and starts the alert timer. Cron entries
 * that scripts register are run from CronTick. Alerts wait in their own mutex-guarded queue and
 * are handled one per timer tick. Hooks reach only the home plug-in, and only when its script
 * loaded without error.
 */
#include "server/plugins.h"

#include "foundation/xml/xmlbuffers.h"
#include "intake/queueprinter.h"
#include "scripting/host/kelvclinterpreter.h"
#include "service/homeservice.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

namespace vkp {

namespace {

bool sameName(const QString &a, const char *b) { return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0; }

// The child elements of E named lName (any case), in document order.
QList<IXMLNode> childrenNamed(const IXMLNode &E, const char *lName)
{
    QList<IXMLNode> r;
    const IXMLNodeList children = E.ChildNodes();
    for (int i = 0; i < children.Count(); i++) {
        IXMLNode c = children.GetNode(i);
        if (sameName(c.NodeName(), lName))
            r.append(c);
    }
    return r;
}

// Recursive: each item's own nested item elements become its Children, so submenus nest to any
// depth. Visible defaults to true; the value is trimmed and lowercased before the compare, so
// "True " shows the item and "yes" hides it.
QList<TPluginMenuNode> readMenuItems(const IXMLNode &E)
{
    QList<TPluginMenuNode> items;
    for (const IXMLNode &item : childrenNamed(E, "item")) {
        TPluginMenuNode n;
        n.Name = item.getAttr(QStringLiteral("name"), QString()).trimmed();
        n.Caption = item.getAttr(QStringLiteral("caption"), QString());
        n.OnClick = item.getAttr(QStringLiteral("onclick"), QString());
        n.Visible = item.getAttr(QStringLiteral("visible"), QStringLiteral("true")).trimmed().toLower() ==
                    QLatin1String("true");
        n.E = item;
        n.Children = readMenuItems(item);
        items.append(n);
    }
    return items;
}

const QString kLog = QStringLiteral("Plugin: ");

} // namespace

// --- TCronListItem ---------------------------------------------------------------------------

void TCronListItem::SetNext(const QDateTime &lNow)
{
    // TimeStr has the form "<count> <unit>". For example, "5 minut" gives count 5 and Next = now +
    // 300 s, and "2 hours" gives now + 7200 s. A missing space or a count that is not positive
    // disables the entry. If no unit matches, Next is left unchanged. Unit matching is
    // case-sensitive.
    const int space = TimeStr.indexOf(QLatin1Char(' '));
    if (space < 0) {
        isEnabled = false;
        return;
    }
    bool ok = false;
    const int count = TimeStr.left(space).trimmed().toInt(&ok);
    if (!ok || count <= 0) {
        isEnabled = false;
        return;
    }
    // Checked in this order; a later match overrides an earlier one.
    if (TimeStr.contains(QLatin1String("second")) || TimeStr.contains(QLatin1String("sekund")))
        Next = lNow.addSecs(count);
    if (TimeStr.contains(QLatin1String("minut")))
        Next = lNow.addSecs(qint64(count) * 60);
    if (TimeStr.contains(QLatin1String("hour")) || TimeStr.contains(QLatin1String("godz")))
        Next = lNow.addSecs(qint64(count) * 3600);
}

// --- TPlugins ------------------------------------------------------------------------------------

TPlugins::TPlugins(THomeService &lHome) : QObject(&lHome), fHome(lHome), fBuffers(std::make_unique<TXMLBuffers>())
{
    // PluginsOf finds the instance by this object name, so changing it breaks that lookup.
    setObjectName(QStringLiteral("Plugins"));
    // The timer is a child of this object and is deleted with it. Start is the only place that
    // starts it.
    fAlertsTimer = new QTimer(this);
    fAlertsTimer->setInterval(AlertsInterval);
    connect(fAlertsTimer, &QTimer::timeout, this, &TPlugins::AlertsTimerTimer);
}

TPlugins::~TPlugins()
{
    // A child of the core object: it goes after the core's own members, so
    // nothing of the core is touched here.
    Release();
}

// Release is also reached through fHome.OnRelease, which Start sets. A second call only clears
// containers that are already empty. Clearing fPlugins destroys the interpreters.
void TPlugins::Release()
{
    // The cron entries hold plain pointers to the hosts; they go first.
    fCron.clear();
    fPlugins.clear();
}

void TPlugins::setProgramFolder(const QString &lFolder) { fProgramFolder = lFolder; }

QString TPlugins::PluginRoot() const
{
    // An empty program folder gives an empty root, and FindPluginFiles then returns no files.
    return fProgramFolder.isEmpty() ? QString() : QDir(fProgramFolder).filePath(QStringLiteral("plugins"));
}

QStringList TPlugins::OrderedFolders(const QString &lRoot)
{
    QStringList l;
    const QDir root(lRoot);
    // Hidden folders are included. The list is unsorted until the exchange pass below.
    for (const QString &name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Unsorted))
        l << root.filePath(name);
    // For each position, against every later one: exchanged when the earlier
    // path is greater (ordinal) or the later one contains "System", so the
    // "System" folders come first.
    for (int i = 0; i < l.size(); ++i)
        for (int j = i + 1; j < l.size(); ++j)
            if (QString::compare(l[i], l[j], Qt::CaseSensitive) > 0 || l[j].contains(QLatin1String("System")))
                l.swapItemsAt(i, j);
    return l;
}

QStringList TPlugins::FindPluginFiles(const QString &lRoot)
{
    QStringList files;
    // For each folder, all *.xml files come first in name order, then all *.vkp files. Folders
    // whose name starts with '@' are skipped.
    if (lRoot.isEmpty() || !QFileInfo(lRoot).isDir())
        return files;
    for (const QString &folder : OrderedFolders(lRoot)) {
        if (QFileInfo(folder).fileName().startsWith(QLatin1Char('@')))
            continue;
        const QDir d(folder);
        for (const char *pattern : {"*.xml", "*.vkp"})
            for (const QString &f : d.entryList({QString::fromLatin1(pattern)}, QDir::Files, QDir::Name))
                files << d.filePath(f);
    }
    return files;
}

TPluginsInfo *TPlugins::Plugin(int lIndex) const
{
    // Any index out of range gives null, including -1, which is the value while no home plug-in is
    // chosen.
    return lIndex >= 0 && lIndex < int(fPlugins.size()) ? fPlugins[size_t(lIndex)].get() : nullptr;
}

TPluginsInfo *TPlugins::PluginOf(const TKelVCLInterpreter *lHost) const
{
    for (const auto &p : fPlugins)
        if (p->Interpreter.get() == lHost)
            return p.get();
    return nullptr;
}

// Returns null without logging anything when parsing throws, yields no document, or the root is
// not <plugin>. A plug-in whose script fails to load still stays in fPlugins, marked Disabled and
// carrying its Error text.
TPluginsInfo *TPlugins::RegisterDocument(const QString &lFileName, bool lBranding)
{
    TXMLDocumentPtr doc;
    try {
        // The secure key is set on the buffers before every parse.
        fBuffers->setSecureKey(fHome.Config().lGlobalSecureKey);
        doc = fBuffers->ParseXMLFile(lFileName);
    } catch (const std::exception &) {
        return nullptr; // not a description: skipped without a message
    }
    if (!doc)
        return nullptr;
    const IXMLNode root = doc->DocumentElement();
    if (!root || !sameName(root.NodeName(), "plugin"))
        return nullptr;

    const QFileInfo info(lFileName);
    auto p = std::make_unique<TPluginsInfo>();
    p->FileName = info.absoluteFilePath();
    p->Module = root.getAttr(QStringLiteral("name"), QString());
    p->Branding = lBranding;
    p->Interpreter = std::make_unique<TKelVCLInterpreter>(&fHome, fWindow.get());
    p->Interpreter->setSecureKey(fHome.Config().lGlobalSecureKey);
    TKelVCLInterpreter *host = p->Interpreter.get();
    // Scripts register cron entries through this callback. Each entry keeps a plain pointer to the
    // interpreter h.
    host->OnRegisterCron = [this](TKelVCLInterpreter &h, const QString &lRoutine, const QString &lInterval) {
        return RegisterCron(lRoutine, lInterval, &h);
    };
    // The index is taken before the push, so it equals this plug-in's position in fPlugins. Menus
    // store it as Plugin, and RunMenuCode later uses it.
    const int index = int(fPlugins.size());
    fPlugins.push_back(std::move(p));
    TPluginsInfo &plugin = *fPlugins.back();

    if (!host->ScripterLoadFromXML(root, info.absolutePath() + QLatin1Char('/'), true)) {
        const script::ScriptError &e = host->Scripter().lastError();
        // The error location prefers the unit's path inside the plug-in folder when that file
        // exists; otherwise it uses the bare unit name. The line number is added only when it is
        // greater than 0.
        QString where = plugin.FileName;
        if (!e.unitName.isEmpty()) {
            const QString unit = QDir(info.absolutePath()).filePath(e.unitName);
            where = QFileInfo::exists(unit) ? unit : e.unitName;
        }
        plugin.Disabled = true;
        plugin.Error = QStringLiteral("plik ") + where +
                       (e.line > 0 ? QStringLiteral(", linia ") + QString::number(e.line) : QString()) +
                       QStringLiteral(": ") + (e.message.isEmpty() ? QStringLiteral("nie udało się wczytać skryptu") : e.message);
        fHome.Logs(kLog + QStringLiteral("Błąd w pluginie ") + plugin.FileName + QStringLiteral(" (") + plugin.Error +
                   QStringLiteral("); plugin wyłączony do końca pracy."));
        return &plugin;
    }
    // Forms and menus are registered only for scripts that loaded.
    RegisterForms(plugin, index, root);
    RegisterMenus(plugin, index, root);
    fHome.Logs(kLog + QStringLiteral("Załadowano ") + (plugin.Module.isEmpty() ? info.fileName() : plugin.Module) +
               QStringLiteral(" (") + plugin.FileName + QStringLiteral(")"));
    return &plugin;
}

void TPlugins::RegisterForms(TPluginsInfo &lPlugin, int, const IXMLNode &lRoot)
{
    int count = 0;
    for (const IXMLNode &forms : childrenNamed(lRoot, "forms")) {
        for (const IXMLNode &form : childrenNamed(forms, "form")) {
            // An empty name becomes "HomePage". A name without a dot gets the module prefix:
            // module "Shop" and name "Cart" give "Shop.Cart". Traced through, a name given as
            // "homepage" turns into "Shop.homepage" and fails the check below, so only an empty
            // name attribute sets HomePage.
            QString name = form.getAttr(QStringLiteral("name"), QString()).trimmed();
            if (name.isEmpty())
                name = QStringLiteral("HomePage");
            else if (!name.contains(QLatin1Char('.')))
                name = lPlugin.Module + QLatin1Char('.') + name;
            if (name.compare(QLatin1String("homepage"), Qt::CaseInsensitive) == 0)
                lPlugin.HomePage = true;
            std::lock_guard<std::mutex> g(fRegMutex);
            fPluginForms.append(TFormInfo{name, lPlugin.Module, form, lPlugin.FileName});
            ++count;
        }
    }
    // Forms are recorded even without a window; the only effect of having no window is this log
    // line.
    if (count > 0 && !HasWindow())
        fHome.Logs(kLog + (lPlugin.Module.isEmpty() ? lPlugin.FileName : lPlugin.Module) +
                   QStringLiteral(": widoki pominięte (praca bez okna)."));
}

void TPlugins::RegisterMenus(TPluginsInfo &lPlugin, int lIndex, const IXMLNode &lRoot)
{
    TPluginMenu menu;
    menu.Plugin = lIndex;
    menu.Module = lPlugin.Module;
    menu.FileName = lPlugin.FileName;
    // Items from all menu elements are joined into one menu. Without a window the whole menu is
    // dropped.
    for (const IXMLNode &m : childrenNamed(lRoot, "menu"))
        menu.Items += readMenuItems(m);
    if (menu.Items.isEmpty())
        return;
    if (!HasWindow()) {
        fHome.Logs(kLog + (lPlugin.Module.isEmpty() ? lPlugin.FileName : lPlugin.Module) +
                   QStringLiteral(": menu pominięte (praca bez okna)."));
        return;
    }
    std::lock_guard<std::mutex> g(fRegMutex);
    fPluginMenus.append(menu);
}

bool TPlugins::FindForm(const QString &lName, TFormInfo &lInfo) const
{
    // Both sides are lowercased and the key is trimmed. With duplicate names the first registered
    // form wins.
    const QString key = lName.trimmed().toLower();
    std::lock_guard<std::mutex> g(fRegMutex);
    for (const TFormInfo &f : fPluginForms)
        if (f.Name.toLower() == key) {
            lInfo = f;
            return true;
        }
    return false;
}

QStringList TPlugins::FormNames() const
{
    std::lock_guard<std::mutex> g(fRegMutex);
    QStringList l;
    for (const TFormInfo &f : fPluginForms)
        l << f.Name.toLower();
    return l;
}

QList<TPluginMenu> TPlugins::Menus() const
{
    std::lock_guard<std::mutex> g(fRegMutex);
    // Returns a copy, so the caller can iterate over it without holding the lock.
    return fPluginMenus;
}

int TPlugins::HomePlugin() const { return fHomePlugin; }

TKelVCLInterpreter *TPlugins::HomeHost() const
{
    TPluginsInfo *p = Plugin(fHomePlugin);
    // A disabled or missing home plug-in gives null, and every hook then does nothing.
    return p && !p->Disabled ? p->Interpreter.get() : nullptr;
}

void TPlugins::Start()
{
    // The branding file first: it may bring the home page.
    if (!fBrandingFile.isEmpty() && QFileInfo::exists(fBrandingFile))
        RegisterDocument(fBrandingFile, true);
    fPluginFiles = FindPluginFiles(PluginRoot());
    for (const QString &f : fPluginFiles)
        RegisterDocument(f);

    // The home page: the branding file's, else the first plug-in's.
    for (int i = 0; i < int(fPlugins.size()) && fHomePlugin < 0; ++i)
        if (fPlugins[size_t(i)]->HomePage && !fPlugins[size_t(i)]->Disabled)
            fHomePlugin = i;

    // These callbacks capture this, so they hold only while this object lives.
    fHome.OnRelease = [this] { Release(); };
    fHome.OnPluginCron = [this] { CronTick(); };
    fHome.OnClosing = [this] { Closing(); };
    if (TQueuePrinter *qp = QueuePrinterOf(fHome))
        qp->fOnReceiptStatus = [this](const QString &inLP, const QString &lLocId, int lStatus, const QString &lInfo) {
            ReceiptStatus(inLP, lLocId, lStatus, lInfo);
        };
    fAlertsTimer->start();

    Q_EMIT pluginsLoaded();
    if (fHomePlugin >= 0 && HasWindow()) {
        TFormInfo form;
        // Matches the form named "homepage" (any case) that came from the home plug-in's own file.
        // If none matches, homePage is emitted with an empty TFormInfo.
        for (const TFormInfo &f : std::as_const(fPluginForms))
            if (f.Name.compare(QLatin1String("homepage"), Qt::CaseInsensitive) == 0 &&
                f.FileName == Plugin(fHomePlugin)->FileName) {
                form = f;
                break;
            }
        Q_EMIT homePage(form, fHomePlugin);
    }
}

script::Value TPlugins::MainWindowArg(TKelVCLInterpreter &lHost) const { return lHost.HomeObject(); }

void TPlugins::CallHook(const QString &lRoutine, std::vector<script::Value> lArgs)
{
    // Runs only on the home interpreter, and only if a routine of that name exists there.
    if (TKelVCLInterpreter *h = HomeHost())
        h->RunFunctionIfExists(lRoutine, std::move(lArgs));
}

void TPlugins::HomePageCreated()
{
    if (TKelVCLInterpreter *h = HomeHost())
        CallHook(QStringLiteral("foncreateform"), {MainWindowArg(*h)});
}

void TPlugins::Closing()
{
    // Makes sure the close hook runs at most once, however many times closing is signalled.
    if (fClosingDone)
        return;
    fClosingDone = true;
    if (TKelVCLInterpreter *h = HomeHost())
        CallHook(QStringLiteral("foncloseform"), {MainWindowArg(*h)});
}

void TPlugins::RunMenuCode(int lPlugin, const QString &lOnClick)
{
    // A missing plug-in shows a message. Empty code or a disabled plug-in returns silently.
    TPluginsInfo *p = Plugin(lPlugin);
    if (!p) {
        fHome.ShowMessage(QStringLiteral("Brak podpiętego pluginu!"));
        return;
    }
    // The code is lowercased before it runs. A script error is shown with the code appended.
    const QString code = lOnClick.toLower().trimmed();
    if (code.isEmpty() || p->Disabled)
        return;
    try {
        p->Interpreter->RunCode(code);
    } catch (const script::ScriptError &e) {
        p->Interpreter->ShowError(e.toString() + QStringLiteral("\r\nCode: ") + code);
    }
}

// --- cron -------------------------------------------------------------------------------------------

int TPlugins::RegisterCron(const QString &lProc, const QString &lCzas, TKelVCLInterpreter *lInt)
{
    // Returns the new entry's index in fCron. Entries are removed only by Release.
    auto c = std::make_unique<TCronListItem>();
    c->NameFnc = lProc;
    c->TimeStr = lCzas;
    c->Inter = lInt;
    c->isEnabled = true;
    c->SetNext(Clock());
    fCron.push_back(std::move(c));
    return int(fCron.size()) - 1;
}

void TPlugins::CronTick()
{
    const QDateTime now = Clock();
    // By index: a routine may register further entries.
    for (size_t i = 0; i < fCron.size(); ++i) {
        TCronListItem *c = fCron[i].get();
        // Running keeps an entry from starting again while its routine is still executing inside
        // this loop. Entries whose plug-in is disabled are skipped.
        if (c->Running || !c->Due(now) || !c->Inter)
            continue;
        const TPluginsInfo *p = PluginOf(c->Inter);
        if (p && p->Disabled)
            continue;
        // Next is computed from the tick time before the routine runs, not from the time the
        // routine finishes.
        c->SetNext(now);
        c->Running = true;
        c->Inter->RunFunctionIfExists(c->NameFnc);
        c->Running = false;
    }
    // After the cron entries, the home plug-in's fOnTimer hook runs on every tick.
    if (TKelVCLInterpreter *h = HomeHost())
        CallHook(QStringLiteral("fOnTimer"), {MainWindowArg(*h)});
}

// --- the queue printer's hook -------------------------------------------------------------------------

void TPlugins::ReceiptStatus(const QString &inLP, const QString &lLocId, int lStatus, const QString &lInfo)
{
    // Calls from another thread are queued back onto this object's thread, with the arguments
    // captured by value.
    if (QThread::currentThread() != thread()) {
        // A command connection's thread: the script runs on the core thread,
        // and the printing thread does not wait for it.
        QMetaObject::invokeMethod(
            this, [this, inLP, lLocId, lStatus, lInfo] { ReceiptStatus(inLP, lLocId, lStatus, lInfo); },
            Qt::QueuedConnection);
        return;
    }
    CallHook(QStringLiteral("fOnReceiptStatus"),
             {script::Value(inLP), script::Value(lLocId), script::Value(lStatus), script::Value(lInfo)});
}

// --- alerts -------------------------------------------------------------------------------------------------

void TPlugins::SendMessageAlert(QObject *lFrom, int lType, const QString &lMsg1, const QString &lMsg2,
                                const QString &lMsg3)
{
    // The time recorded is when the alert was queued, not when it is handled.
    TAlertSystem a;
    a.fFrom = lFrom;
    a.fTime = QDateTime::currentDateTime();
    a.fType = lType;
    a.fMsg1 = lMsg1;
    a.fMsg2 = lMsg2;
    a.fMsg3 = lMsg3;
    std::lock_guard<std::mutex> g(fAlertsMutex);
    fAlerts.append(a);
}

int TPlugins::AlertCount() const
{
    std::lock_guard<std::mutex> g(fAlertsMutex);
    return int(fAlerts.size());
}

bool TPlugins::AlertsTimerActive() const { return fAlertsTimer->isActive(); }

void TPlugins::AlertsTimerTimer()
{
    // The timer is stopped while one alert is handled, then restarted only if it had been active
    // and no close has been requested. Each tick takes at most one alert, so three queued alerts
    // need three ticks.
    const bool wasActive = fAlertsTimer->isActive();
    fAlertsTimer->stop();
    ++fAlertsTag;
    TAlertSystem a;
    bool have = false;
    {
        std::lock_guard<std::mutex> g(fAlertsMutex);
        if (!fAlerts.isEmpty()) {
            a = fAlerts.takeFirst();
            have = true;
        }
    }
    if (have)
        HandleAlert(a);
    if (wasActive && !fHome.CloseRequested())
        fAlertsTimer->start();
}

void TPlugins::HandleAlert(const TAlertSystem &lAlert)
{
    // Info and error alerts differ only in the numeric code passed to ShowMessage. Any unknown
    // alert type is dropped.
    switch (lAlert.fType) {
    case AlertInfo:
        fHome.ShowMessage(lAlert.fMsg1, QString(), 64);
        break;
    case AlertError:
        fHome.ShowMessage(lAlert.fMsg1, QString(), 16);
        break;
    case AlertTerminate:
        fHome.Logs(kLog + QStringLiteral("Alert: zamknięcie aplikacji."));
        fHome.RequestClose();
        break;
    case AlertOpen:
        if (HasWindow())
            Q_EMIT openRequested(lAlert.fMsg1);
        else
            fHome.Logs(kLog + QStringLiteral("Alert: otwarcie pominięte (praca bez okna): ") + lAlert.fMsg1);
        break;
    default:
        break;
    }
}

QString TPlugins::FillTPL(const QString &S) const
{
    QString r = S;
    // Replaces every "{pathwrite}", in any case, with the data folder. For example,
    // "{PathWrite}/log.txt" becomes the data folder followed by "/log.txt".
    r.replace(QStringLiteral("{pathwrite}"), fHome.DataFolder(), Qt::CaseInsensitive);
    return r;
}

// --- attaching ------------------------------------------------------------------------------------------------

TPlugins *AttachPlugins(THomeService &lHome, const QString &lProgramFolder, const QString &lBrandingFile)
{
    // The constructor makes the object a child of lHome. Nothing is loaded here; the caller must
    // still call Start.
    auto *p = new TPlugins(lHome);
    p->setProgramFolder(lProgramFolder);
    p->setBrandingFile(lBrandingFile);
    return p;
}

// Finds the instance only among lHome's direct children, by the object name "Plugins".
TPlugins *PluginsOf(THomeService &lHome) { return lHome.findChild<TPlugins *>(QStringLiteral("Plugins"), Qt::FindDirectChildrenOnly); }

} // namespace vkp
