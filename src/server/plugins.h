#pragma once
// Plug-ins, timed calls (cron) and alerts: the widget-free part, held by the
// core.
//
// A plug-in is an XML description ("*.xml", or "*.vkp" encrypted with the
// SecureKey) whose root element is "plugin": its scripts, its window
// descriptions ("forms"/"form") and its menu entries ("menu"/"item"). Each
// loaded plug-in gets a script host of its own (`TPluginsInfo`). The branding
// file is registered the same way before the plug-in folder.
//
// Threads: the object is a child of the core object and lives on the core's
// thread with it; loading, the cron tick, the hooks and the menu calls run
// there, so every script host is used by that one thread. The window reads the
// registrations (forms, menu descriptions) through copies taken under a small
// lock and asks for calls by queued invocations (`RunMenuCode`). Alerts may be
// queued from any thread (`SendMessageAlert`); the 2 s alert timer on the core
// thread hands them out one at a time. The queue printer's hook may come on a
// command connection's thread: it is then posted to the core thread and never
// waited for.
#include "scripting/host/formmodel.h"
#include "scripting/value.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QTimer;

namespace vkp {

class IScriptWindow;
class THomeService;
class TKelVCLInterpreter;
class TXMLBuffers;

// One loaded plug-in document.
struct TPluginsInfo {
    QString Module;   // the root's "name" attribute
    QString FileName; // full path of the description
    std::unique_ptr<TKelVCLInterpreter> Interpreter;
    // Failed to compile or raised while loading: nothing of it runs for the
    // rest of the run (no cron, hooks, menus or forms).
    bool Disabled = false;
    QString Error;         // why, with file and line
    bool HomePage = false; // registered a form "homepage"
    bool Branding = false; // the branding file
};

// One "item" element of a "menu" description, as read (widget-free); the
// window turns these into menu entries.
struct TPluginMenuNode {
    QString Name;    // "name": an existing menu of the window to extend
    QString Caption; // "caption": a new entry
    QString OnClick; // "onclick": code string run in the plug-in's host
    bool Visible = true; // "visible" (default "true")
    IXMLNode E;          // the "item" element
    QList<TPluginMenuNode> Children;
};

// The menu descriptions of one plug-in ("item" elements of its "menu"
// children, in document order).
struct TPluginMenu {
    int Plugin = -1; // index in Plugins()
    QString Module, FileName;
    QList<TPluginMenuNode> Items;
};

// One timed call.
class TCronListItem {
public:
    QString NameFnc; // the routine
    QString TimeStr; // "<count> <unit>": seconds ("second", "sekund"), minutes ("minut"), hours ("hour", "godz")
    TKelVCLInterpreter *Inter = nullptr;
    QDateTime Next; // invalid: due at once
    bool isEnabled = true;
    bool Running = false; // the routine is being called (a call never overlaps itself)

    // Reads TimeStr and sets Next from lNow. Without a space, or with a count
    // that is not a positive integer, the entry is disabled; with no known
    // unit Next keeps its value.
    void SetNext(const QDateTime &lNow);
    bool Due(const QDateTime &lNow) const { return isEnabled && (!Next.isValid() || Next <= lNow); }
};

// One queued alert.
struct TAlertSystem {
    QPointer<QObject> fFrom;
    QDateTime fTime;
    int fType = 0;
    QString fMsg1, fMsg2, fMsg3;
};

class TPlugins : public QObject {
    Q_OBJECT
public:
    // Alert types with an action.
    enum : int { AlertInfo = 0, AlertError = 1, AlertTerminate = 300, AlertOpen = 302 };

    // A child of lHome (it moves to the core's thread with it, and is
    // destroyed with it, after the core's own members).
    explicit TPlugins(THomeService &lHome);
    ~TPlugins() override;

    // --- set-up (before Start) ---------------------------------------------------------
    // The program folder: plug-ins are looked for in its "plugins" folder.
    void setProgramFolder(const QString &lFolder);
    QString PluginRoot() const;
    // The branding file, registered as a plug-in before the others (when it
    // exists and has a "plugin" root).
    void setBrandingFile(const QString &lFile) { fBrandingFile = lFile; }
    // The window's side for the plug-ins' hosts (messages, dialogs, forms);
    // null: no window (menus and forms are skipped, messages go to the log).
    void setWindow(std::shared_ptr<IScriptWindow> lWindow) { fWindow = std::move(lWindow); }
    bool HasWindow() const { return fWindow != nullptr; }
    // The clock of the cron (tests).
    std::function<QDateTime()> Clock = [] { return QDateTime::currentDateTime(); };

    // --- finding and loading (core thread) ----------------------------------------------
    // The subfolders of lRoot in load order (full paths): ordinal order, those
    // whose path contains "System" (case-sensitive) first.
    static QStringList OrderedFolders(const QString &lRoot);
    // The description files in load order: for each folder whose name does
    // not begin with "@", its "*.xml" files, then its "*.vkp" files.
    static QStringList FindPluginFiles(const QString &lRoot);
    // Parses and registers one description; null when it does not parse or
    // its root is not "plugin".
    TPluginsInfo *RegisterDocument(const QString &lFileName, bool lBranding = false);
    // Start-up: the branding file, its home page, then the plug-in folder;
    // hooks the cron tick, the closing hook and the queue printer's hook into
    // the core; starts the alert timer. Core thread.
    void Start();
    // Exit: "foncloseform" in the home page's host (the core calls it after
    // switching the cron tick off).
    void Closing();
    // Frees the script hosts (the core calls it while it is being destroyed,
    // before its queue and facade go); nothing of the plug-ins runs afterwards.
    void Release();

    QStringList PluginFiles() const { return fPluginFiles; }
    const std::vector<std::unique_ptr<TPluginsInfo>> &Plugins() const { return fPlugins; }
    TPluginsInfo *Plugin(int lIndex) const;

    // --- forms and menus (any thread: copies) -----------------------------------------------
    // The registered form, looked up in lower case; false when none.
    bool FindForm(const QString &lName, TFormInfo &lInfo) const;
    QStringList FormNames() const; // lower case, in registration order
    QList<TPluginMenu> Menus() const;
    // The plug-in whose "homepage" form the window shows (the branding file's,
    // else the first plug-in's that has one); -1 when none.
    int HomePlugin() const;
    TKelVCLInterpreter *HomeHost() const;

    // --- calls (core thread) ---------------------------------------------------------------
    // A menu entry's click: the "onclick" text lowered and trimmed, run as a
    // code string in the plug-in's host; an empty text does nothing; without a
    // plug-in the operator is told "Brak podpiętego pluginu!".
    void RunMenuCode(int lPlugin, const QString &lOnClick);
    // The home page has been built: "foncreateform".
    void HomePageCreated();
    // A hook routine in the home page's host (skipped when it does not exist).
    void CallHook(const QString &lRoutine, std::vector<script::Value> lArgs);

    // --- cron (core thread) ----------------------------------------------------------------
    int RegisterCron(const QString &lProc, const QString &lCzas, TKelVCLInterpreter *lInt);
    const std::vector<std::unique_ptr<TCronListItem>> &Cron() const { return fCron; }
    // One cron tick: every due entry gets its next time, then its routine is
    // called; then "fOnTimer".
    void CronTick();

    // --- the queue printer's hook (any thread) -----------------------------------------------
    // "fOnReceiptStatus"(inLP, plocid, status, pinfo) in the home page's host.
    void ReceiptStatus(const QString &inLP, const QString &lLocId, int lStatus, const QString &lInfo);

    // --- alerts ----------------------------------------------------------------------------
    // Queues an alert (any thread).
    void SendMessageAlert(QObject *lFrom, int lType, const QString &lMsg1, const QString &lMsg2 = QString(),
                          const QString &lMsg3 = QString());
    int AlertCount() const;
    // One tick of the alert timer: the first alert is handled and removed.
    void AlertsTimerTimer();
    int AlertsTimerTag() const { return fAlertsTag; }
    bool AlertsTimerActive() const;
    static constexpr int AlertsInterval = 2000;

    // --- text templates --------------------------------------------------------------------
    // S with every "{pathwrite}" (any case) replaced by the data folder.
    QString FillTPL(const QString &S) const;

Q_SIGNALS:
    // Loading is done: the window builds the menus from Menus().
    void pluginsLoaded();
    // The window builds the home page from this form of that plug-in.
    void homePage(const vkp::TFormInfo &lForm, int lPlugin);
    // Alert 302: the window opens lTarget (a document or an address).
    void openRequested(const QString &lTarget);

private:
    void RegisterForms(TPluginsInfo &lPlugin, int lIndex, const IXMLNode &lRoot);
    void RegisterMenus(TPluginsInfo &lPlugin, int lIndex, const IXMLNode &lRoot);
    TPluginsInfo *PluginOf(const TKelVCLInterpreter *lHost) const;
    script::Value MainWindowArg(TKelVCLInterpreter &lHost) const;
    void HandleAlert(const TAlertSystem &lAlert);

    THomeService &fHome;
    QString fProgramFolder;
    QString fBrandingFile;
    std::shared_ptr<IScriptWindow> fWindow;
    std::unique_ptr<TXMLBuffers> fBuffers;
    QStringList fPluginFiles;
    std::vector<std::unique_ptr<TPluginsInfo>> fPlugins;
    std::vector<std::unique_ptr<TCronListItem>> fCron;
    int fHomePlugin = -1;
    bool fClosingDone = false;

    // Registrations the window reads.
    mutable std::mutex fRegMutex;
    QList<TFormInfo> fPluginForms; // in registration order; looked up by lower-case name, first wins
    QList<TPluginMenu> fPluginMenus;

    mutable std::mutex fAlertsMutex;
    QList<TAlertSystem> fAlerts;
    QTimer *fAlertsTimer = nullptr;
    int fAlertsTag = 0;
};

// Creates the plug-in machinery as a child of the core and returns it.
TPlugins *AttachPlugins(THomeService &lHome, const QString &lProgramFolder, const QString &lBrandingFile);
// The core's plug-in machinery, or null.
TPlugins *PluginsOf(THomeService &lHome);

} // namespace vkp
