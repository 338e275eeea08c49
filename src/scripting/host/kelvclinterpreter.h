#pragma once
// TKelVCLInterpreter: the script host of one plug-in. It owns one script
// engine, prepares the environment (the service object "Home", the
// application, the file dialogs, the HTTP client, constants, the host
// functions and the classes of the foundation library), loads script text
// from files (".vks" protected files decrypted with SecureKey), XML elements
// or strings, compiles and runs it, and calls script routines by name.
//
// Threads: a host and its engine are used by the thread that created it (the
// core thread in the server); see "Script hosts" in docs/architecture.md.
// Halt() may be called from any thread.
//
// Nothing here needs widgets: what a window offers (message windows, file
// dialogs, menus, forms, its components) comes through IScriptWindow, whose
// default answers headless, and the fields of a script-built form through
// IScriptForm.
#include "scripting/engine.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vkp {

class THomeService;
class TPrinterService;
class THttpClient;
class IXMLNode;
class IXMLNodeList;
class TKelVCLInterpreter;
namespace scripthost {
class TDelayedCalls;
}

// What a window offers to scripts. The defaults answer as a server without a
// window: messages go to the main log, dialogs are cancelled, there are no
// components, menus or forms.
class IScriptWindow {
public:
    virtual ~IScriptWindow() = default;
    // The operator message windows; lTitle empty: the program's default.
    virtual void ShowMessageError(const QString &lText);
    virtual void ShowMessageInfo(const QString &lText);
    // MessageDlg of the scripts: lType 0..4 (warning, error, information,
    // confirmation, custom), lButtons the mb* bits; returns an mr* answer.
    virtual int MessageDlg(const QString &lText, int lType, int lButtons);
    // The program's message window (Home.MyMessageBox): body, title, the
    // message-box style bits of the button set, heading, body as HTML;
    // returns 1 OK, 2 Cancel, 6 Yes, 7 No. Headless: the button Enter would
    // press (Yes, else OK).
    virtual int MyMessageBox(const QString &Opis, const QString &Tytul, int Ikony, const QString &TytulOpis, bool HTML);
    virtual bool InputQuery(const QString &lCaption, const QString &lPrompt, QString &lValue);
    // A file dialog; false when cancelled. lSave: the save dialog (asks before
    // overwriting), else the open dialog (existing file and folder only).
    struct TFileDialog {
        QString FileName, Filter, InitialDir, Title, DefaultExt;
    };
    virtual bool ExecuteFileDialog(bool lSave, TFileDialog &lDialog);
    // The folder picker titled lTitle, starting at lDir; true with lDir set
    // to the chosen folder, false when cancelled.
    virtual bool SelectDirectory(const QString &lTitle, QString &lDir);
    // The desktop's "open" action on a program (lExecute), document, folder
    // or address. Without a desktop nothing is opened and it is logged.
    virtual void ShellOpen(const QString &lTarget, bool lExecute);
    // The window's components by name, defined as script objects.
    virtual QList<QPair<QString, script::Object *>> Components(TKelVCLInterpreter &lHost);
    virtual bool HasComponent(const QString &lName);
    // A menu item owned by the window with lCaption, lName, lCode kept as its
    // hint and a click handler running lCode in lHost (RunCode); not inserted
    // into any menu. Null when the window has no component lMenuName.
    virtual script::Object *CreateMenuItem(TKelVCLInterpreter &lHost, const QString &lCaption, const QString &lCode,
                                           const QString &lMenuName, const QString &lItemName);
    // Shows the plug-in form lFormName modally in a record window.
    virtual void ShowForm(TKelVCLInterpreter &lHost, const QString &lFormName, const script::Value &lDefault);
    // The main log when no service is attached (tests, tools): kept in Messages.
    virtual void Log(const QString &lLine);
    // Console output of the scripts (Write/WriteLn); unset: kept by the engine.
    std::function<void(const QString &)> Output;
    // Every message shown through this window, and the main log when no
    // service is attached (tests, tools). Only the newest kMaxMessages lines
    // are kept (the oldest go first): a script reporting every few seconds
    // for weeks must not grow the list without end, and a few thousand lines
    // are more than anyone reads back. Written through AddMessage.
    static constexpr int kMaxMessages = 2000;
    QStringList Messages;
    void AddMessage(const QString &lText);
};

// The fields of a script-built form, as the form functions see them. Field
// names arrive in lower case.
class IScriptForm {
public:
    virtual ~IScriptForm() = default;
    virtual script::Value FindObject(const QString &lName) = 0;        // Null when absent
    virtual script::Value FindObjectControl(const QString &lName) = 0; // Null when absent
    virtual bool FieldExists(const QString &lName) = 0;
    virtual QString GetValue(const QString &lName, const QString &lDefault) = 0;
    virtual void SetValue(const QString &lName, const QString &lValue) = 0;
    virtual bool SetLabel(const QString &lName, const QString &lText) = 0; // false: no such field or no label
    virtual void SetEnabled(const QString &lName, bool lOn) = 0;
    virtual bool IsEnabled(const QString &lName) = 0;
    virtual void SetVisible(const QString &lName, bool lOn) = 0;
    virtual void SetRemove(const QString &lName) = 0;
};

// A timed call registered by a script ("RegisterCron").
struct TScriptCron {
    QString Routine;
    QString Interval;
};

class TKelVCLInterpreter {
public:
    // lHome and lWindow may be null (tests, tools); neither is owned.
    explicit TKelVCLInterpreter(THomeService *lHome = nullptr, IScriptWindow *lWindow = nullptr);
    ~TKelVCLInterpreter();
    TKelVCLInterpreter(const TKelVCLInterpreter &) = delete;
    TKelVCLInterpreter &operator=(const TKelVCLInterpreter &) = delete;

    // Every host of the process, in the order of creation.
    static QList<TKelVCLInterpreter *> Hosts();

    // --- loading --------------------------------------------------------
    bool ScripterLoadFromFile(const QString &lFileName, const QString &fAddPath,
                              const QString &fDefaultLang = QStringLiteral("pascal"));
    void ScripterLoadFromCode(const QString &Code, const QString &fDefaultLang = QStringLiteral("pascal"));
    // False when a named script file is missing or the scripts fail to
    // compile or (with fAutoRun) raise; the error has been shown.
    bool ScripterLoadFromXML(const IXMLNode &E, const QString &fAddPath, bool fAutoRun);
    bool CompileAndRun(bool fAutoRun);

    // --- calls ----------------------------------------------------------
    // A code string: "[file]Name", "Name:arg1:arg2..." (up to five texts).
    void RunCode(const QString &Code);
    // Object arguments are script objects (or Null); variants are any values.
    void RunCode(const QString &Code, const script::Value &lP1);
    void RunCode(const QString &Code, const script::Value &lP1, const script::Value &lP2);
    void RunCode(const QString &Code, const script::Value &lP1, const script::Value &lP2, const script::Value &lP3);
    void RunCode(const QString &Code, const script::Value &lP1, const script::Value &lP2, const script::Value &lP3,
                 const script::Value &lP4);
    void RunCode(const QString &Code, const script::Value &lP1, const script::Value &lP2, const script::Value &lP3,
                 const script::Value &lP4, const script::Value &lP5);
    // The two-object form: "Name:a:b" calls Name with the texts (not the
    // objects) when Name exists; otherwise the routine Code gets the objects.
    void RunCodeObjects(const QString &Code, script::Object *lP1, script::Object *lP2);
    // "@#@#$" when the routine is missing, returns nothing or fails (the
    // failure is shown with the routine's name).
    static constexpr const char *NoResult = "@#@#$";
    script::Value RunFunctionIfExists(const QString &Code, std::vector<script::Value> lArgs = {});
    bool FunctionExists(const QString &F) const;

    // Ends a running script at its next step and cancels its HTTP request.
    // Any thread.
    void Halt();

    // --- properties -----------------------------------------------------
    script::Engine &Scripter() { return *fScripter; }
    QString FileName() const { return fFileName; }
    QString DirName() const { return fPath; }
    QString SecureKey() const { return fSecureKey; }
    void setSecureKey(const QString &lKey) { fSecureKey = lKey; }
    // The script texts loaded into this host, in order: a record window whose
    // form has no script of its own compiles a copy of them.
    struct TScriptSource {
        QString Text;
        script::Language Lang = script::Language::Pascal;
        QString Unit;
    };
    const QList<TScriptSource> &Sources() const { return fSources; }
    IScriptForm *FormCreator() const { return fFormCreator; }
    void setFormCreator(IScriptForm *lForm) { fFormCreator = lForm; }
    THomeService *Home() const { return fHome; }
    // A service that is not running (the vkpscript tool): the calls that act
    // on the server (commands, queue runs, job documents, the exchange) answer
    // as a stopped server does and log why; its data folder and queue
    // database stay readable.
    void setServerStopped(bool lStopped) { fServerStopped = lStopped; }
    bool ServerRunning() const { return fHome && !fServerStopped; }
    // Whether the server can do lWhat; when it cannot, it is logged.
    bool ServerAvailable(const QString &lWhat);
    static inline const QString NoServerText = QStringLiteral("Brak usługi drukowania (serwer nie działa)");
    IScriptWindow &Window() { return *fWindow; }
    // The script object "Home" (the main window as scripts see it), for hooks
    // that pass the main window.
    script::Value HomeObject() const { return fHomeObject; }
    void setHomeObject(const script::Value &lObject) { fHomeObject = lObject; }
    // An object of the host's thread, living as long as the host: the target
    // of calls posted to the host (a window's menu item of a script); a
    // QPointer to it tells whether the host still exists.
    QObject *ThreadObject() const { return fThreadObject.get(); }
    // The delayed calls of this host's scripts (TKelFMUtils.RunDelayed).
    scripthost::TDelayedCalls &DelayedCalls() { return *fDelayedCalls; }
    // Menu items created with the auto-destroy flag, by caption.
    const QList<QPair<QString, script::Value>> &PopupItemsAutoDestroy() const { return fPopupItemsAutoDestroy; }
    const QList<TScriptCron> &Crons() const { return fCrons; }
    // Where "RegisterCron" goes; without it the host keeps the list itself.
    std::function<int(TKelVCLInterpreter &, const QString &lRoutine, const QString &lInterval)> OnRegisterCron;

    // --- used by the library bindings -------------------------------------
    void Logs(const QString &S);     // the main log (or the window's message list)
    void LogsFull(const QString &S); // the full log
    void ShowError(const QString &S) { fWindow->ShowMessageError(S); }
    int RegisterCron(const QString &lRoutine, const QString &lInterval);
    void AddPopupItem(const QString &lCaption, script::Object *lItem);
    // The HTTP request of "HTTPGet"/"HTTPPost"/HTTP.Get: time-outs and the CA
    // file of the HTTP settings, cancelled by Halt(). Raises a script error on
    // a failed request.
    QByteArray HttpRequest(const QByteArray &lMethod, const QString &lUrl, const QString &lFields);
    // One command-language line with a script result holder as reply target,
    // run on the printer the script selected ("main" until it selects one).
    // "#USEPRINTER#ID" selects a printer as UsePrinter does and answers
    // "+OK#ID" or "+ERR#1#Nieznana drukarka: ID"; "#USEPRINTER" alone answers
    // the id in use.
    QString SystemCMD(const QString &lCommand);
    // The printer of this host's calls (SystemCMD, Home's queue calls and
    // flags): the one selected, else "main"; nullptr without a service.
    TPrinterService *Printer() const;
    // Selects the printer of this host's calls (an empty id: "main"). Refused
    // (the answer says why) for an unknown id and while this host's document
    // is open on the printer it leaves. Answers as "#USEPRINTER#ID" does.
    QString UsePrinter(const QString &lId);

private:
    void BuildEnvironment();
    void DefineConstants();
    bool CallIfExists(const QString &lName, std::vector<script::Value> lArgs);
    bool LoadScriptElement(const IXMLNode &E, const QString &fAddPath);
    void addSearchFolder(const QString &lFolder);

    THomeService *fHome;
    QString fPrinterId; // the printer selected by the scripts (empty: main)
    IScriptWindow *fWindow;
    std::unique_ptr<IScriptWindow> fDefaultWindow;
    std::unique_ptr<script::Engine> fScripter;
    std::unique_ptr<script::ScriptHost> fBridge;
    std::unique_ptr<scripthost::TDelayedCalls> fDelayedCalls;
    std::unique_ptr<QObject> fThreadObject;
    QString fFileName;
    QString fPath;
    IScriptForm *fFormCreator = nullptr;
    QList<QPair<QString, script::Value>> fPopupItemsAutoDestroy;
    QString fSecureKey;
    QList<TScriptCron> fCrons;
    script::Value fHomeObject;
    QStringList fSearchPath; // the engine's unit and include folders
    QList<TScriptSource> fSources;
    std::mutex fHttpMutex; // guards fHttp
    THttpClient *fHttp = nullptr;
    std::atomic<bool> fHalted{false};
    bool fServerStopped = false;
};

namespace scripthost {
// The host functions and the libraries of the foundation classes
// (hostfunctions.cpp, lib_*.cpp).
void RegisterHostFunctions(TKelVCLInterpreter &H);
void RegisterDatabases(TKelVCLInterpreter &H);
void RegisterCrypt(TKelVCLInterpreter &H);
void RegisterXMLReader(TKelVCLInterpreter &H);
void RegisterUtils(TKelVCLInterpreter &H);
void RegisterRegistryAndIni(TKelVCLInterpreter &H);
void RegisterHomeObjects(TKelVCLInterpreter &H);
} // namespace scripthost

} // namespace vkp
