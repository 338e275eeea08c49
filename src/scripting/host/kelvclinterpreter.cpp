#include "scripting/host/kelvclinterpreter.h"
#include "scripting/host/hostobjects.h"

#include "foundation/crypto/kelcrypto.h"
#include "foundation/http/httpclient.h"
#include "foundation/utils/codepage.h"
#include "foundation/xml/xmldocument.h"
#include "intake/commandlanguage.h"
#include "service/homeservice.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace vkp {

using script::Value;

// ------------------------------------------------------------ the window seen headless

void IScriptWindow::AddMessage(const QString &lText)
{
    // Keeps at most kMaxMessages entries by dropping the oldest first, so the newest message is
    // always kept.
    while (Messages.size() >= kMaxMessages)
        Messages.removeFirst();
    Messages << lText;
}

void IScriptWindow::Log(const QString &lLine) { AddMessage(lLine); }
void IScriptWindow::ShowMessageError(const QString &lText) { AddMessage(lText); }
void IScriptWindow::ShowMessageInfo(const QString &lText) { AddMessage(lText); }

// The answer follows the first set bit in the order OK, Yes, Cancel, No. For example, lButtons 3
// (Yes and No) gives 6, and 12 (OK and Cancel) gives 1. With no known bit set it answers 1.
int IScriptWindow::MessageDlg(const QString &lText, int, int lButtons)
{
    AddMessage(lText);
    // mbYes=1, mbNo=2, mbOK=4, mbCancel=8; answers mrOk=1, mrCancel=2, mrYes=6, mrNo=7
    if (lButtons & 4)
        return 1;
    if (lButtons & 1)
        return 6;
    if (lButtons & 8)
        return 2;
    if (lButtons & 2)
        return 7;
    return 1;
}

int IScriptWindow::MyMessageBox(const QString &Opis, const QString &, int Ikony, const QString &, bool)
{
    AddMessage(Opis);
    // Answers 6 when bits 0 and 1 are both set, or when bit 0 is clear and bit 2 set, else 1. For
    // example, Ikony 3 or 4 gives 6, and Ikony 5 gives 1.
    return (Ikony & 3) == 3 || (!(Ikony & 1) && (Ikony & 4)) ? 6 : 1;
}

// No window can ask, so the query, the file dialog and the folder choice all report a cancel and
// leave the output argument unchanged.
bool IScriptWindow::InputQuery(const QString &, const QString &, QString &) { return false; }
bool IScriptWindow::ExecuteFileDialog(bool, TFileDialog &) { return false; }
bool IScriptWindow::SelectDirectory(const QString &, QString &) { return false; }
void IScriptWindow::ShellOpen(const QString &lTarget, bool)
{
    AddMessage(QStringLiteral("Nie otwarto (praca bez okna): ") + lTarget);
}
// No window components exist, so BuildEnvironment defines no component objects and HasComponent is
// false for any name.
QList<QPair<QString, script::Object *>> IScriptWindow::Components(TKelVCLInterpreter &) { return {}; }
bool IScriptWindow::HasComponent(const QString &) { return false; }

script::Object *IScriptWindow::CreateMenuItem(TKelVCLInterpreter &, const QString &, const QString &, const QString &,
                                              const QString &)
{
    // Callers get null, so no menu item object is made without a window.
    return nullptr;
}

// Without a window a form cannot be shown: it answers as a cancelled dialog.
void IScriptWindow::ShowForm(TKelVCLInterpreter &, const QString &lFormName, const Value &)
{
    AddMessage(QStringLiteral("Formularz ") + lFormName + QStringLiteral(" nie może być pokazany bez okna (anulowano)"));
}

namespace {

// Without a window, error and information messages also go to the main log.
class THeadlessWindow : public IScriptWindow {
public:
    // Each override first calls the base version, so the message list still grows, and then copies
    // the text to the host's log.
    explicit THeadlessWindow(TKelVCLInterpreter &h) : fHost(h) {}
    void ShowMessageError(const QString &lText) override
    {
        IScriptWindow::ShowMessageError(lText);
        fHost.Logs(QStringLiteral("Skrypt: ") + lText);
    }
    void ShowMessageInfo(const QString &lText) override
    {
        IScriptWindow::ShowMessageInfo(lText);
        fHost.Logs(QStringLiteral("Skrypt: ") + lText);
    }
    void ShowForm(TKelVCLInterpreter &lHost, const QString &lFormName, const Value &lDefault) override
    {
        IScriptWindow::ShowForm(lHost, lFormName, lDefault);
        // Messages.last() is safe here because the base ShowForm has just appended its notice.
        fHost.Logs(QStringLiteral("Skrypt: ") + Messages.last());
    }
    int MessageDlg(const QString &lText, int lType, int lButtons) override
    {
        const int r = IScriptWindow::MessageDlg(lText, lType, lButtons);
        fHost.Logs(QStringLiteral("Skrypt: ") + lText + QStringLiteral(" (bez okna: odpowiedź %1)").arg(r));
        return r;
    }
    bool InputQuery(const QString &lCaption, const QString &lPrompt, QString &lValue) override
    {
        fHost.Logs(QStringLiteral("Skrypt: ") + lCaption + QStringLiteral(" / ") + lPrompt +
                   QStringLiteral(" (bez okna: anulowano)"));
        return IScriptWindow::InputQuery(lCaption, lPrompt, lValue);
    }
    int MyMessageBox(const QString &Opis, const QString &Tytul, int Ikony, const QString &TytulOpis, bool HTML) override
    {
        const int r = IScriptWindow::MyMessageBox(Opis, Tytul, Ikony, TytulOpis, HTML);
        fHost.Logs(QStringLiteral("Skrypt: ") + Opis);
        return r;
    }
    void ShellOpen(const QString &lTarget, bool lExecute) override
    {
        IScriptWindow::ShellOpen(lTarget, lExecute);
        // Logs the base class's "not opened" notice, which names the target, rather than only the
        // bare target.
        fHost.Logs(QStringLiteral("Skrypt: ") + Messages.last());
    }

private:
    TKelVCLInterpreter &fHost;
};

// The engine's dialogs and messages go to the host's window.
class THostBridge : public script::ScriptHost {
public:
    explicit THostBridge(TKelVCLInterpreter &h) : fHost(h) {}
    // Script output goes to the window's Output callback when one is set, else to the engine's
    // default handling.
    void writeOutput(const QString &text) override
    {
        if (fHost.Window().Output)
            fHost.Window().Output(text);
        else
            ScriptHost::writeOutput(text);
    }
    void showMessage(const QString &text) override { fHost.Window().ShowMessageInfo(text); }
    int messageDlg(const QString &text, int dlgType, int buttons) override
    {
        return fHost.Window().MessageDlg(text, dlgType, buttons);
    }
    bool inputQuery(const QString &caption, const QString &prompt, QString &value) override
    {
        return fHost.Window().InputQuery(caption, prompt, value);
    }

private:
    TKelVCLInterpreter &fHost;
};

// Guards the list returned by hostList, which constructors and destructors on any thread may
// change.
std::mutex gHostsMutex;
QList<TKelVCLInterpreter *> &hostList()
{
    // Function-local static, so it exists before the first host registers, whatever the order of
    // static initialization.
    static QList<TKelVCLInterpreter *> list;
    return list;
}

// UTF-8 when the bytes are valid UTF-8 and give some text, else the system
// code page (Windows-1250).
QString decodeScriptText(QByteArray raw)
{
    // The UTF-8 byte order mark is dropped first so it does not become a character at the start of
    // the source.
    if (raw.startsWith("\xEF\xBB\xBF"))
        raw.remove(0, 3);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(raw);
    // Valid UTF-8 that trims to nothing falls through to the code page decoding, which then also
    // gives the trimmed result.
    if (!utf8.hasError() && !text.trimmed().isEmpty())
        return text.trimmed();
    return fromCp1250(raw).trimmed();
}

bool isAbsoluteOrDrive(const QString &lName)
{
    // A second character ':' counts as a drive, so "C:x.pas" is not prefixed with a folder on any
    // platform.
    return (lName.size() > 1 && lName.at(1) == QLatin1Char(':')) || QDir::isAbsolutePath(lName);
}

} // namespace

// ------------------------------------------------------------ life

TKelVCLInterpreter::TKelVCLInterpreter(THomeService *lHome, IScriptWindow *lWindow)
    : fHome(lHome), fWindow(lWindow), fScripter(std::make_unique<script::Engine>()),
      fDelayedCalls(std::make_unique<scripthost::TDelayedCalls>(*this)), fThreadObject(std::make_unique<QObject>())
{
    // The headless window must exist before BuildEnvironment, which asks fWindow for its
    // components.
    if (!fWindow) {
        fDefaultWindow = std::make_unique<THeadlessWindow>(*this);
        fWindow = fDefaultWindow.get();
    }
    // The key of protected scripts comes from the "SecureKey" setting.
    if (fHome)
        fSecureKey = fHome->Config().lGlobalSecureKey;
    // The bridge is attached before any class is registered, so the engine's dialogs already reach
    // the window during setup.
    fBridge = std::make_unique<THostBridge>(*this);
    fScripter->setHost(fBridge.get());
    BuildEnvironment();
    // The host joins the list only once fully built, so Hosts() never hands out a half-made host.
    std::lock_guard<std::mutex> g(gHostsMutex);
    hostList().append(this);
}

TKelVCLInterpreter::~TKelVCLInterpreter()
{
    {
        // Leaves the list first, so Hosts() stops returning this host before its parts are torn
        // down.
        std::lock_guard<std::mutex> g(gHostsMutex);
        hostList().removeAll(this);
    }
    Halt();
    fThreadObject.reset(); // calls posted to this host are dropped from now on
    // Delayed calls, popup items and the home object all hold script values, so they are released
    // while the engine still exists, and the engine is reset last.
    fDelayedCalls->Clear();
    fPopupItemsAutoDestroy.clear();
    fHomeObject = script::Value();
    fScripter.reset();
}

QList<TKelVCLInterpreter *> TKelVCLInterpreter::Hosts()
{
    std::lock_guard<std::mutex> g(gHostsMutex);
    // Returns a copy taken under the lock, so callers can walk it while other hosts come and go.
    return hostList();
}

void TKelVCLInterpreter::Halt()
{
    if (fScripter)
        fScripter->stop();
    // fHttp is only set and cleared under this mutex by HttpRequest, so Cancel reaches the client
    // only while it is executing.
    std::lock_guard<std::mutex> g(fHttpMutex);
    if (fHttp)
        fHttp->Cancel();
}

void TKelVCLInterpreter::BuildEnvironment()
{
    script::Engine &e = *fScripter;
    // Search order is the application folder, then temp, then the data folder. addSearchFolder
    // later puts script folders in front of these.
    QStringList path;
    if (QCoreApplication::instance())
        path << QCoreApplication::applicationDirPath();
    path << QDir::tempPath();
    if (fHome && !fHome->DataFolder().isEmpty())
        path << fHome->DataFolder();
    fSearchPath = path;
    e.setUnitSearchPath(path);
    // The libraries of the foundation classes: the classes are registered in
    // every host; the names make the uses clauses that name them valid.
    for (const char *lib : {"KelFMDatabases", "KelFMCrypt", "KelFMXMLReader", "KelFMUtils"})
        e.addLibraryName(QString::fromLatin1(lib));
    DefineConstants();
    scripthost::RegisterDatabases(*this);
    scripthost::RegisterCrypt(*this);
    scripthost::RegisterXMLReader(*this);
    scripthost::RegisterUtils(*this);
    scripthost::RegisterContainers(*this);
    scripthost::RegisterRegistryAndIni(*this);
    scripthost::RegisterHomeObjects(*this);
    scripthost::RegisterHostFunctions(*this);
    for (const auto &c : fWindow->Components(*this))
        e.defineObject(c.first, c.second);
}

void TKelVCLInterpreter::DefineConstants()
{
    static const std::pair<const char *, int> table[] = {
        {"ID_NONE", 3},         {"ID_YES", 6},          {"ID_NO", 7},           {"ID_CANCEL", 2},
        {"ID_OK", 1},           {"MB_YES", 1},          {"MB_NO", 2},           {"MB_CANCEL", 4},
        {"MB_OK", 8},           {"MB_ABORT", 16},       {"MB_RETRY", 32},       {"MB_IGNORE", 64},
        {"MB_ALL", 128},        {"MB_NOTTOALL", 256},   {"MB_YESTTOALL", 512},  {"MB_YESNO", 4},
        {"MB_YESNOCANCEL", 3},  {"MT_WARNING", 0},      {"MT_ERROR", 1},        {"MT_INFORMATION", 2},
        {"MT_CONFIRMATION", 3},
    };
    for (const auto &[name, value] : table)
        fScripter->defineConstant(QString::fromLatin1(name), Value(value));
    fScripter->defineConstant(QStringLiteral("CRegKey"), Value(QStringLiteral("Software\\Kelware\\VKP Printer")));
    // Empty until CompileAndRun defines them with the loaded script's folder and file.
    fScripter->defineConstant(QStringLiteral("_DIRSELF"), Value(QString()));
    fScripter->defineConstant(QStringLiteral("_FILESELF"), Value(QString()));
}

// ------------------------------------------------------------ logs and helpers

void TKelVCLInterpreter::Logs(const QString &S)
{
    // Without a home service the line goes to the window's log instead. LogsFull below drops it in
    // that case.
    if (fHome)
        fHome->Logs(S);
    else
        fWindow->Log(S);
}

void TKelVCLInterpreter::LogsFull(const QString &S)
{
    if (fHome)
        fHome->LogsFull(S);
}

int TKelVCLInterpreter::RegisterCron(const QString &lRoutine, const QString &lInterval)
{
    // A host-supplied handler takes over cron registration and gives its own index. Otherwise the
    // cron is kept locally and its list position is returned, so the first is 0.
    if (OnRegisterCron)
        return OnRegisterCron(*this, lRoutine, lInterval);
    fCrons.append(TScriptCron{lRoutine, lInterval});
    return int(fCrons.size()) - 1;
}

void TKelVCLInterpreter::AddPopupItem(const QString &lCaption, script::Object *lItem)
{
    // Holding the item as a Value keeps the object alive until the destructor clears this list.
    fPopupItemsAutoDestroy.append(qMakePair(lCaption, Value(lItem)));
}

bool TKelVCLInterpreter::ServerAvailable(const QString &lWhat)
{
    if (ServerRunning())
        return true;
    // The refusal is logged with what was asked, so a failing call can be traced.
    Logs(QStringLiteral("Skrypt: ") + lWhat + QStringLiteral(": ") + NoServerText);
    return false;
}

TPrinterService *TKelVCLInterpreter::Printer() const
{
    if (!fHome)
        return nullptr;
    // An empty or unknown fPrinterId makes Printer() fall back to the main printer.
    TPrinterService *p = fHome->Printer(fPrinterId);
    return p ? p : &fHome->Main();
}

QString TKelVCLInterpreter::UsePrinter(const QString &lId)
{
    if (!fHome)
        return QStringLiteral("+ERR#0#") + NoServerText;
    const QString id = lId.trimmed();
    // An empty id selects the main printer. An unknown id is refused and leaves the current choice
    // unchanged.
    TPrinterService *target = id.isEmpty() ? &fHome->Main() : fHome->Printer(id);
    if (!target)
        return QStringLiteral("+ERR#1#Nieznana drukarka: ") + id;
    TPrinterService *now = Printer();
    if (target != now) {
        // The script's document stays on the printer it was opened on until it ends.
        std::lock_guard<TPrinterService::TDeviceLock> device(now->DeviceLock());
        // The owner is checked under the device lock, so the document state cannot change between
        // the check and the switch.
        const quint64 source = CommandSource(TReplyTarget(static_cast<TResultCMD *>(nullptr)));
        if (now->DocumentOwner != 0 && now->DocumentOwner == source)
            return QStringLiteral("+ERR#1#Najpierw zamknij dokument otwarty na drukarce ") + now->Id();
    }
    // The main printer is stored as an empty id, so Printer() follows it through the fallback.
    fPrinterId = target->IsMain() ? QString() : target->Id();
    return QStringLiteral("+OK#") + target->Id();
}

QString TKelVCLInterpreter::SystemCMD(const QString &lCommand)
{
    if (!ServerAvailable(QStringLiteral("SystemCMD ") + lCommand))
        return QStringLiteral("+ERR#0#") + NoServerText;
    // The choice of printer belongs to this host, not to every script at once.
    static const QString kUse = QStringLiteral("#USEPRINTER");
    const QString line = lCommand.trimmed();
    // Matches "#USEPRINTER" alone or followed by '#', so "#USEPRINTERX" goes to the server as a
    // normal command.
    if (line.startsWith(kUse, Qt::CaseInsensitive) &&
        (line.size() == kUse.size() || line.at(kUse.size()) == QLatin1Char('#'))) {
        // The id is the field after the first '#'. For example, "#USEPRINTER#P2#x" gives "P2", and
        // the bare command gives an empty id, which reports the current printer.
        const QString id = line.mid(kUse.size() + 1).section(QLatin1Char('#'), 0, 0);
        if (id.trimmed().isEmpty())
            return QStringLiteral("+OK#") + Printer()->Id();
        return UsePrinter(id);
    }
    TResultCMD lResult;
    // Every other command runs against this host's printer and its reply is collected in lResult.
    RunServerCMD(*Printer(), TReplyTarget(&lResult), lCommand);
    return lResult.Result;
}

QByteArray TKelVCLInterpreter::HttpRequest(const QByteArray &lMethod, const QString &lUrl, const QString &lFields)
{
    THttpRequest r;
    r.method = lMethod;
    r.url = lUrl;
    r.headers.append(qMakePair(QByteArray("Accept"), QByteArray("text/html, */*")));
    r.userAgent = "VKPPrinter";
    r.acceptCookies = true;
    r.followRedirects = true;
    r.useProxy = false;
    if (fHome) {
        const TConfig c = fHome->Config();
        // The configured timeouts are in seconds. For example, 30 becomes 30000 ms.
        r.connectTimeoutMs = c.lGlobalHTTPConnectTimeout * 1000;
        r.totalTimeoutMs = c.lGlobalHTTPTimeout * 1000;
        r.caFile = c.lGlobalHTTPCAFile;
        r.maxResponseBytes = c.lGlobalHTTPMaxAnswerSize;
    }
    if (lMethod == "POST") {
        // Fields are ';'-separated and split at the first '='. For example, "a=1;b;c=x=y" gives
        // a=1, b empty and c=x=y.
        for (const QString &pair : lFields.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const int k = pair.indexOf(QLatin1Char('='));
            r.form.append(THttpFormField::Text(k < 0 ? pair : pair.left(k), k < 0 ? QString() : pair.mid(k + 1)));
        }
        if (r.form.isEmpty())
            r.body.clear();
    }
    // The address's password and secret query values never reach the log.
    Logs(QString::fromLatin1(lMethod) + QLatin1Char(' ') + MaskUrlForLog(lUrl));
    THttpClient client;
    {
        std::lock_guard<std::mutex> g(fHttpMutex);
        fHttp = &client;
    }
    // Checked after fHttp is published, so a Halt that ran just before the client was registered
    // still cancels it.
    if (fScripter->stopRequested())
        client.Cancel();
    THttpResponse a = client.Execute(r);
    {
        std::lock_guard<std::mutex> g(fHttpMutex);
        fHttp = nullptr;
    }
    // A failed request reaches the script as an EIdHTTPProtocolException carrying the client's
    // failure text.
    if (!a.success())
        fScripter->raise(QStringLiteral("EIdHTTPProtocolException"), a.failureText());
    LogsFull(QString::fromUtf8(a.body));
    return a.body;
}

// ------------------------------------------------------------ loading

void TKelVCLInterpreter::addSearchFolder(const QString &lFolder)
{
    // Duplicates are skipped. New folders go first, so the latest script's folder is searched
    // before older ones.
    if (!fSearchPath.contains(lFolder)) {
        fSearchPath.prepend(lFolder);
        fScripter->setUnitSearchPath(fSearchPath);
    }
}

bool TKelVCLInterpreter::ScripterLoadFromFile(const QString &lFileName, const QString &fAddPath, const QString &fDefaultLang)
{
    // The language setting of the caller (a "script" element's "type") decides:
    // "basic" is the Basic-like language, anything else the Pascal-like one.
    const script::Language lLang = fDefaultLang.compare(QLatin1String("basic"), Qt::CaseInsensitive) == 0
                                       ? script::Language::Basic
                                       : script::Language::Pascal;
    fFileName.clear();
    fPath.clear();
    QString lName = lFileName;
    // A missing relative name is prefixed with fAddPath by plain joining, so fAddPath needs its
    // trailing separator.
    if (!QFileInfo::exists(lName) && !isAbsoluteOrDrive(lName))
        lName = fAddPath + lName;
    if (!QFileInfo(lName).isFile()) {
        // The protected twin replaces the last four characters. For example, "a.pas" becomes
        // "a.vks".
        const QString lSecure = lName.left(lName.size() - 4) + QStringLiteral(".vks");
        if (lName.size() > 4 && QFileInfo(lSecure).isFile()) {
            QString text;
            try {
                text = TKelCrypto().DecryptTextFromFile(lSecure, fSecureKey).trimmed();
            } catch (const std::exception &) {
                // Any decryption exception counts as a wrong key. The code then falls through to
                // the plain-file open, which reports the file as not found.
                text = QString::fromLatin1(TKelCrypto::BadPass);
            }
            if (text != QLatin1String(TKelCrypto::BadPass)) {
                // The unit takes the protected file's name, so its errors name it.
                fScripter->addUnit(text, lLang, QFileInfo(lSecure).fileName());
                // fSources records every unit added, in load order, alongside the engine's own
                // copy.
                fSources.append({text, lLang, QFileInfo(lSecure).fileName()});
                addSearchFolder(QFileInfo(lSecure).absolutePath());
                QFileInfo info(lSecure);
                fFileName = info.absoluteFilePath();
                // fPath keeps a trailing '/', so RunCode can prefix file names with it directly.
                fPath = info.absolutePath() + QLatin1Char('/');
                return true;
            }
        }
    }
    QFile f(lName);
    if (!QFileInfo(lName).isFile() || !f.open(QIODevice::ReadOnly)) {
        ShowError(QStringLiteral("Scripter Error - Nie odnaleziono pliku ") + lName);
        return false;
    }
    const QString text = decodeScriptText(f.readAll());
    // {$I} files and units are looked for beside the script first.
    addSearchFolder(QFileInfo(lName).absolutePath());
    // Adding a unit does not compile it. Compilation waits for CompileAndRun, so several units can
    // be loaded first.
    fScripter->addUnit(text, lLang, QFileInfo(lName).fileName());
    fSources.append({text, lLang, QFileInfo(lName).fileName()});
    QFileInfo info(lName);
    fFileName = info.absoluteFilePath();
    fPath = info.absolutePath() + QLatin1Char('/');
    return true;
}

void TKelVCLInterpreter::ScripterLoadFromCode(const QString &Code, const QString &fDefaultLang)
{
    // Inline code has no file, so _DIRSELF and _FILESELF come out empty when it is compiled.
    fFileName.clear();
    fPath.clear();
    const bool basic = fDefaultLang.compare(QLatin1String("basic"), Qt::CaseInsensitive) == 0;
    fScripter->addUnit(Code, basic ? script::Language::Basic : script::Language::Pascal);
    fSources.append({Code, basic ? script::Language::Basic : script::Language::Pascal, QString()});
}

bool TKelVCLInterpreter::LoadScriptElement(const IXMLNode &E, const QString &fAddPath)
{
    // A "src" attribute wins over the element's text. The type defaults to pascal and is
    // lowercased.
    const QString lType = E.getAttr(QStringLiteral("type"), QStringLiteral("pascal")).toLower();
    const QString lSrc = E.getAttr(QStringLiteral("src"), QString());
    if (!lSrc.isEmpty())
        return ScripterLoadFromFile(lSrc, fAddPath, lType);
    ScripterLoadFromCode(E.getText(), lType);
    return true;
}

bool TKelVCLInterpreter::ScripterLoadFromXML(const IXMLNode &E, const QString &fAddPath, bool fAutoRun)
{
    fFileName.clear();
    fPath.clear();
    if (!E)
        return false;
    // Written as X && loaded, so a failed element does not stop the later ones from loading.
    bool loaded = true;
    const bool isScript = E.NodeName().compare(QLatin1String("script"), Qt::CaseInsensitive) == 0;
    if (!isScript) {
        QList<IXMLNode> scripts;
        const IXMLNodeList children = E.ChildNodes();
        for (int i = 0; i < children.Count(); i++) {
            IXMLNode c = children.GetNode(i);
            if (c.NodeName().compare(QLatin1String("script"), Qt::CaseInsensitive) == 0)
                scripts.append(c);
        }
        // Scripts found as children are always run after compiling, whatever fAutoRun says.
        if (!scripts.isEmpty()) {
            // Each "script" child is loaded once, then all are compiled (and
            // run) together.
            for (const IXMLNode &c : scripts)
                loaded = LoadScriptElement(c, fAddPath) && loaded;
            return CompileAndRun(true) && loaded;
        }
        // Without "script" children the element's own "src" is used. Without that, whatever was
        // loaded before is compiled.
        const QString lSrc = E.getAttr(QStringLiteral("src"), QString());
        if (!lSrc.isEmpty())
            loaded = ScripterLoadFromFile(lSrc, fAddPath, E.getAttr(QStringLiteral("type"), QStringLiteral("pascal")).toLower());
        return CompileAndRun(fAutoRun) && loaded;
    }
    // For a "script" element, it and each following sibling named "script" are loaded.
    for (IXMLNode n = E; n; n = n.NextSibling())
        if (n.NodeName().compare(QLatin1String("script"), Qt::CaseInsensitive) == 0)
            loaded = LoadScriptElement(n, fAddPath) && loaded;
    return CompileAndRun(fAutoRun) && loaded;
}

bool TKelVCLInterpreter::CompileAndRun(bool fAutoRun)
{
    // Set before compile so the script sees the folder and file of the last file loaded.
    fScripter->defineConstant(QStringLiteral("_DIRSELF"), Value(fPath));
    fScripter->defineConstant(QStringLiteral("_FILESELF"), Value(fFileName));
    const QString lFile = QFileInfo(fFileName).fileName();
    // Compiles every unit added so far. The file name in the error is empty for inline code.
    if (!fScripter->compile()) {
        ShowError(QStringLiteral("CodeCompileError:\r\n") + fScripter->lastError().toString() +
                  QStringLiteral("\r\nFile: ") + lFile);
        return false;
    }
    if (fAutoRun && !fScripter->run()) {
        ShowError(QStringLiteral("CodeRunError:\r\n") + fScripter->lastError().toString() + QStringLiteral("\r\nFile: ") +
                  lFile);
        return false;
    }
    return true;
}

// ------------------------------------------------------------ calls

bool TKelVCLInterpreter::FunctionExists(const QString &F) const { return fScripter->functionExists(F); }

bool TKelVCLInterpreter::CallIfExists(const QString &lName, std::vector<Value> lArgs)
{
    // Calling before a successful compile is reported the same way as an unknown routine.
    if (!fScripter->isCompiled() || !fScripter->functionExists(lName)) {
        ShowError(QStringLiteral("Nierozpoznana instrukcja: ") + lName);
        return false;
    }
    fScripter->call(lName, std::move(lArgs));
    return true;
}

void TKelVCLInterpreter::RunCode(const QString &Code)
{
    QString lCode = Code.trimmed();
    // A leading "[file]" first loads that file as Pascal and compiles it without running, then the
    // rest is called. For example, "[x.pas]Go:1" loads x.pas and calls Go("1").
    if (lCode.startsWith(QLatin1Char('['))) {
        const int k = lCode.indexOf(QLatin1Char(']'));
        if (k > 0) {
            QString lFile = lCode.mid(1, k - 1).trimmed();
            // A relative name not found as given is tried beside the last loaded script.
            if (!QFileInfo::exists(lFile) && !isAbsoluteOrDrive(lFile) && !fPath.isEmpty() &&
                QFileInfo::exists(fPath + lFile))
                lFile = fPath + lFile;
            if (QFileInfo::exists(lFile) && ScripterLoadFromFile(lFile, QString(), QStringLiteral("pascal")))
                CompileAndRun(false);
            lCode = lCode.mid(k + 1).trimmed();
        }
    }
    // The search starts at index 1, so a colon in the first position does not split the text.
    if (lCode.indexOf(QLatin1Char(':'), 1) < 0) {
        CallIfExists(lCode, {});
        return;
    }
    const QStringList parts = lCode.split(QLatin1Char(':'));
    std::vector<Value> args;
    // At most five arguments, all strings. For example, "P:1:2:3:4:5:6" calls P with 1 to 5, and 6
    // is dropped.
    for (int i = 1; i < parts.size() && i <= 5; i++)
        args.emplace_back(parts.at(i));
    CallIfExists(parts.first(), std::move(args));
}

void TKelVCLInterpreter::RunCode(const QString &Code, const Value &lP1) { CallIfExists(Code, {lP1}); }
void TKelVCLInterpreter::RunCode(const QString &Code, const Value &lP1, const Value &lP2)
{
    CallIfExists(Code, {lP1, lP2});
}
void TKelVCLInterpreter::RunCode(const QString &Code, const Value &lP1, const Value &lP2, const Value &lP3)
{
    CallIfExists(Code, {lP1, lP2, lP3});
}
void TKelVCLInterpreter::RunCode(const QString &Code, const Value &lP1, const Value &lP2, const Value &lP3,
                                 const Value &lP4)
{
    CallIfExists(Code, {lP1, lP2, lP3, lP4});
}
void TKelVCLInterpreter::RunCode(const QString &Code, const Value &lP1, const Value &lP2, const Value &lP3,
                                 const Value &lP4, const Value &lP5)
{
    CallIfExists(Code, {lP1, lP2, lP3, lP4, lP5});
}

void TKelVCLInterpreter::RunCodeObjects(const QString &Code, script::Object *lP1, script::Object *lP2)
{
    // A colon form naming an existing routine passes up to three string arguments and ignores lP1
    // and lP2. Otherwise the whole Code is called with the two objects.
    if (Code.indexOf(QLatin1Char(':'), 1) >= 0) {
        const QStringList parts = Code.split(QLatin1Char(':'));
        if (fScripter->isCompiled() && fScripter->functionExists(parts.first())) {
            std::vector<Value> args;
            for (int i = 1; i < parts.size() && i <= 3; i++)
                args.emplace_back(parts.at(i));
            fScripter->call(parts.first(), std::move(args));
            return;
        }
    }
    CallIfExists(Code, {Value(lP1), Value(lP2)});
}

Value TKelVCLInterpreter::RunFunctionIfExists(const QString &Code, std::vector<Value> lArgs)
{
    // The NoResult marker is returned when the routine is missing, returns a null or empty value,
    // or raises a ScriptError. Other exceptions are not caught here.
    Value lResult{QString::fromLatin1(NoResult)};
    if (!fScripter->isCompiled() || !fScripter->functionExists(Code))
        return lResult;
    try {
        Value r = fScripter->call(Code, std::move(lArgs));
        if (!r.isNull() && !r.isEmpty())
            lResult = r;
    } catch (const script::ScriptError &e) {
        ShowError(e.toString() + QStringLiteral("\r\nCode: ") + Code);
    }
    return lResult;
}

} // namespace vkp
