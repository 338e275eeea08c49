// The host's own functions and objects: the form functions, the amount
// functions, the registry root, forms, server commands, HTTP, menu items and
// timed calls; the objects "Home", "Application", "OpenDialog", "SaveDialog"
// and "HTTP".
#include "foundation/utils/kelfmutils.h"
#include "intake/httpexchange.h"
#include "intake/xmljobs.h"
#include "scripting/host/hostobjects.h"
#include "service/homeservice.h"

#include <QCoreApplication>

namespace vkp::scripthost {

namespace {

// One row of the global function table: the script name, the argument count range given to
// defineFunction, and a body that receives the interpreter.
struct TFn {
    const char *name;
    int minArgs, maxArgs;
    std::function<Value(TKelVCLInterpreter &, Args)> fn;
};

// Field names are lower-cased so that "Name" and "NAME" reach the same field.
QString field(const Value &v) { return v.toString().toLower(); }

const QStringList &rootKeys()
{
    // The only values SetRootKey accepts, compared after upper-casing.
    static const QStringList k = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER",     "HKEY_LOCAL_MACHINE",
                                  "HKEY_USERS",        "HKEY_PERFORMANCE_DATA", "HKEY_DYN_DATA",
                                  "HKEY_CURRENT_CONFIG"};
    return k;
}

const std::vector<TFn> &hostFunctions()
{
    using H = TKelVCLInterpreter;
    // Built once on first use as a function-local static; RegisterHostFunctions copies each body
    // out of it.
    static const std::vector<TFn> table = {
        // The form functions act on the attached form and never raise.
        {"FindObject", 1, 1, [](H &h, Args a) { return h.FormCreator() ? h.FormCreator()->FindObject(field(a[0])) : nil(); }},
        {"FindObjectControl", 1, 1,
         [](H &h, Args a) { return h.FormCreator() ? h.FormCreator()->FindObjectControl(field(a[0])) : nil(); }},
        {"GetValue", 2, 2,
         [](H &h, Args a) {
             IScriptForm *f = h.FormCreator();
             // The second argument is the fallback: it is returned as is when no form is attached
             // or the field is unknown, and it is passed to GetValue otherwise.
             return f && f->FieldExists(field(a[0])) ? Value(f->GetValue(field(a[0]), S(a[1]))) : Value(S(a[1]));
         }},
        {"SetValue", 2, 2,
         [](H &h, Args a) {
             if (!h.FormCreator())
                 return Value(false);
             // True means a form received the call, not that the named field exists.
             h.FormCreator()->SetValue(field(a[0]), S(a[1]));
             return Value(true);
         }},
        {"SetLabel", 2, 2,
         [](H &h, Args a) { return Value(h.FormCreator() && h.FormCreator()->SetLabel(field(a[0]), S(a[1]))); }},
        {"SetEnabled", 2, 2,
         [](H &h, Args a) {
             if (!h.FormCreator())
                 return Value(false);
             h.FormCreator()->SetEnabled(field(a[0]), a[1].toBool());
             return Value(true);
         }},
        {"IsEnabled", 2, 2, [](H &h, Args a) { return Value(h.FormCreator() && h.FormCreator()->IsEnabled(field(a[0]))); }},
        {"SetVisible", 2, 2,
         [](H &h, Args a) {
             if (!h.FormCreator())
                 return Value(false);
             h.FormCreator()->SetVisible(field(a[0]), a[1].toBool());
             return Value(true);
         }},
        {"SetRemove", 1, 1,
         [](H &h, Args a) {
             if (!h.FormCreator())
                 return Value(false);
             h.FormCreator()->SetRemove(field(a[0]));
             return Value(true);
         }},
        // Amounts with the program's precision rules.
        {"CorrectS2D", 1, 1, [](H &, Args a) { return Value(CorrectS2D(S(a[0]), 0)); }},
        {"CorrectD2S", 1, 1, [](H &, Args a) { return Value(CorrectD2S(a[0].toDouble(), 0)); }},
        {"CorrectD2D", 1, 1, [](H &, Args a) { return Value(CorrectD2D(a[0].toDouble(), 0)); }},
        {"S2Currency", 1, 1, [](H &, Args a) { return Value(S2Currency(S(a[0]), 0, QString(), QString())); }},
        {"D2Currency", 1, 1, [](H &, Args a) { return Value(D2Currency(a[0].toDouble(), 0, QString(), QString())); }},
        {"IncDay", 2, 2, [](H &, Args a) { return Value::date(a[0].toDouble() + a[1].toDouble()); }},
        {"SetRootKey", 2, 2,
         [](H &, Args a) {
             // An argument that is not a registry object gives false. An unknown key name leaves
             // RootKey unchanged but still returns true; "hkey_users" is accepted after
             // upper-casing.
             auto *r = as<TRegistryObject>(a[0]);
             if (!r)
                 return Value(false);
             const QString k = S(a[1]).toUpper();
             if (rootKeys().contains(k))
                 r->RootKey = k;
             return Value(true);
         }},
        {"ShowForm", 1, 2,
         [](H &h, Args a) {
             // The optional second argument is forwarded, or an empty Value when it is missing;
             // the script always gets an empty result.
             h.Window().ShowForm(h, S(a[0]), a.size() > 1 ? a[1] : Value());
             return Value();
         }},
        {"SystemCMD", 1, 1, [](H &h, Args a) { return Value(h.SystemCMD(S(a[0]))); }},
        {"HTTPGet", 1, 1, [](H &h, Args a) { return Value(QString::fromUtf8(h.HttpRequest("GET", S(a[0]), QString()))); }},
        {"HTTPPost", 2, 2,
         [](H &h, Args a) { return Value(QString::fromUtf8(h.HttpRequest("POST", S(a[0]), S(a[1])))); }},
        {"CreateMenuItem", 3, 5,
         [](H &h, Args a) {
             // The third argument names the menu component; empty means "PopupMenu", and an
             // unknown component gives nil without creating anything.
             QString lMenu = S(a[2]);
             if (lMenu.isEmpty())
                 lMenu = QStringLiteral("PopupMenu");
             if (!h.Window().HasComponent(lMenu))
                 return nil();
             const QString lName = a.size() > 3 ? S(a[3]) : QString();
             Object *item = h.Window().CreateMenuItem(h, S(a[0]), S(a[1]), lMenu, lName);
             // A true fifth argument also registers the created item through AddPopupItem under
             // the first argument.
             if (item && a.size() > 4 && a[4].toBool())
                 h.AddPopupItem(S(a[0]), item);
             return Value(item);
         }},
        {"RegisterCron", 2, 2, [](H &h, Args a) { return Value(h.RegisterCron(S(a[0]), S(a[1]))); }},
    };
    return table;
}

// ------------------------------------------------------------ objects

class THomeObject : public Object {
public:
    // Holds the interpreter by reference, so the object must not outlive it.
    THomeObject(const script::ClassInfo *c, TKelVCLInterpreter &h) : Object(c), fHost(h) {}
    TKelVCLInterpreter &fHost;
    THomeService *home() const { return fHost.Home(); }
    // The printer the script selected (Home.UsePrinter), else main.
    TPrinterService *printer() const { return fHost.Printer(); }
};

// Keeps the dialog settings that scripts write through properties until Execute uses them; fSave
// chooses the save dialog over the open one.
class TDialogObject : public Object {
public:
    TDialogObject(const script::ClassInfo *c, bool save) : Object(c), fSave(save) {}
    bool fSave;
    IScriptWindow::TFileDialog fDialog;
};

class TPlainObject : public Object {
public:
    using Object::Object;
};

// Unchecked cast: valid only for the object registered as "Home", whose class methods are the only
// callers.
THomeObject &home(Object *o) { return *static_cast<THomeObject *>(o); }

// The HTTP exchange of the running server for lWhat, or null (logged).
THTTPExchange *exchange(THomeObject &h, const QString &lWhat)
{
    // The no-server case is left to ServerAvailable; only a running server without an exchange is
    // logged here. The exchange is found as a child object of the home service.
    if (!h.fHost.ServerAvailable(lWhat))
        return nullptr;
    THTTPExchange *x = h.home()->findChild<THTTPExchange *>();
    if (!x)
        h.fHost.Logs(QStringLiteral("Skrypt: ") + lWhat + QStringLiteral(": Wymiana HTTP nie jest uruchomiona"));
    return x;
}

// Why there was no exchange.
QString noExchange(THomeObject &h)
{
    // Separates a running server that lacks an exchange from no server at all, so error answers
    // name the right cause.
    return h.fHost.ServerRunning()
               ? QStringLiteral("Wymiana HTTP nie jest uruchomiona")
               : TKelVCLInterpreter::NoServerText;
}

// MyShowMessage of the main window: an empty title is "Uwaga!", style 0 is
// 64 (OK only); the body is HTML.
int myShowMessage(THomeObject &h, const QString &lBody, const QString &lTitle, int lIcon)
{
    // Style 0 is mapped to 64, so callers that omit the style get an OK-only box.
    return h.fHost.Window().MyMessageBox(lBody, lTitle.isEmpty() ? QStringLiteral("Uwaga!") : lTitle,
                                         lIcon == 0 ? 64 : lIcon, QString(), true);
}
TDialogObject &dialog(Object *o) { return *static_cast<TDialogObject *>(o); }

void registerHome(TKelVCLInterpreter &H)
{
    Engine &e = H.Scripter();
    // Builds a method body from a THomeService logging member. Without a home service the text
    // goes to the interpreter's log, so a script's logging call still records it.
    auto log = [](void (THomeService::*fn)(const QString &)) {
        return [fn](Engine &, Object *o, Args a) {
            THomeObject &h = home(o);
            if (h.home())
                (h.home()->*fn)(S(a[0]));
            else
                h.fHost.Logs(S(a[0]));
            return Value();
        };
    };
    auto flag = [](std::atomic<bool> THomeService::*f) {
        // Reads the atomic flag; the result is false when there is no home service.
        return [f](Engine &, Object *o) { return Value(home(o).home() && (home(o).home()->*f).load()); };
    };
    auto printerFlag = [](std::atomic<bool> TPrinterService::*f) {
        // The result is false when no printer service is available.
        return [f](Engine &, Object *o) { return Value(home(o).printer() && (home(o).printer()->*f).load()); };
    };
    auto cls = e.registerClass(QStringLiteral("TfHome"))
                   .method(QStringLiteral("Logs"), log(&THomeService::Logs), 1, 1)
                   .method(QStringLiteral("LogsFull"), log(&THomeService::LogsFull), 1, 1)
                   .method(QStringLiteral("PrinterLogs"), log(&THomeService::PrinterLogs), 1, 1)
                   .method(QStringLiteral("RunServerCMD"),
                           [](Engine &, Object *o, Args a) { return Value(home(o).fHost.SystemCMD(S(a[0]))); }, 1, 1)
                   // The printer of the script's calls: SystemCMD, RunServerCMD,
                   // parseXMLCode, the queue calls and the printer's flags and
                   // queue database. True when selected.
                   .method(QStringLiteral("UsePrinter"),
                           [](Engine &, Object *o, Args a) {
                               THomeObject &h = home(o);
                               // An answer starting with "+OK" means the printer was selected; any
                               // other answer is logged with the requested name, and the result is
                               // false.
                               const QString answer = h.fHost.UsePrinter(S(a[0]));
                               if (!answer.startsWith(QLatin1String("+OK")))
                                   h.fHost.Logs(QStringLiteral("Skrypt: UsePrinter ") + S(a[0]) + QStringLiteral(": ") + answer);
                               return Value(answer.startsWith(QLatin1String("+OK")));
                           }, 1, 1)
                   .property(QStringLiteral("Printer"),
                             [](Engine &, Object *o) {
                                 return Value(home(o).printer() ? home(o).printer()->Id() : QStringLiteral("main"));
                             })
                   // The message windows of the main window: the body is HTML.
                   .method(QStringLiteral("MyMessageBox"),
                           [](Engine &, Object *o, Args a) {
                               // Missing optional arguments become empty strings, the style
                               // defaults to 0 and the last flag defaults to false.
                               auto opt = [&a](size_t i) { return a.size() > i ? S(a[i]) : QString(); };
                               return Value(home(o).fHost.Window().MyMessageBox(S(a[0]), opt(1), a.size() > 2 ? int(a[2].toInt()) : 0,
                                                                                opt(3), a.size() > 4 && a[4].toBool()));
                           }, 1, 5)
                   .method(QStringLiteral("MyShowMessage"),
                           [](Engine &, Object *o, Args a) {
                               return Value(myShowMessage(home(o), S(a[0]), a.size() > 1 ? S(a[1]) : QString(),
                                                          a.size() > 2 ? int(a[2].toInt()) : 0));
                           }, 1, 3)
                   .method(QStringLiteral("ShowMessageInfo"),
                           [](Engine &, Object *o, Args a) {
                               // Always passes style 64; the error variant below passes its own
                               // fixed style.
                               return Value(myShowMessage(home(o), S(a[0]), a.size() > 1 ? S(a[1]) : QString(), 64));
                           }, 1, 2)
                   .method(QStringLiteral("ShowMessageError"),
                           [](Engine &, Object *o, Args a) {
                               return Value(myShowMessage(home(o), S(a[0]), a.size() > 1 ? S(a[1]) : QString(), 16));
                           }, 1, 2)
                   // XML job documents and the HTTP exchange, on the host's
                   // (the core's) thread; without a server they answer as a
                   // stopped one and say so in the log.
                   .method(QStringLiteral("parseXMLCode"),
                           [](Engine &, Object *o, Args a) {
                               THomeObject &h = home(o);
                               // LP starts at 0 and is written back into the second argument
                               // whenever one is given, so without a server the script reads 0
                               // next to a "-1#" answer.
                               int LP = 0;
                               QString r;
                               if (h.fHost.ServerAvailable(QStringLiteral("parseXMLCode")))
                                   r = parseXMLCode(*h.printer(), S(a[0]), LP, a.size() > 2 && a[2].toBool(), a.size() > 3 ? S(a[3]) : QString());
                               else
                                   r = QStringLiteral("-1#") + TKelVCLInterpreter::NoServerText;
                               if (a.size() > 1)
                                   a[1] = Value(LP);
                               return Value(r);
                           }, 1, 4, 0x2)
                   .method(QStringLiteral("ImportXML"),
                           [](Engine &, Object *o, Args a) {
                               THTTPExchange *x = exchange(home(o), QStringLiteral("ImportXML"));
                               // Failure is answered as "-1#" plus the reason, whereas PostXML
                               // uses "#ERROR:"; scripts must test the prefix of the method they
                               // called.
                               return Value(x ? x->ImportXML(S(a[0]), a.size() > 1 ? S(a[1]) : QString(), a.size() > 2 ? S(a[2]) : QString())
                                              : QStringLiteral("-1#") + noExchange(home(o)));
                           }, 1, 3)
                   .method(QStringLiteral("PostXML"),
                           [](Engine &, Object *o, Args a) {
                               THTTPExchange *x = exchange(home(o), QStringLiteral("PostXML"));
                               return Value(x ? x->PostXML(S(a[0]), S(a[1]), S(a[2])) : QStringLiteral("#ERROR:") + noExchange(home(o)));
                           }, 3, 3)
                   .method(QStringLiteral("RegisterAutoXMLExt"),
                           [](Engine &, Object *o, Args a) {
                               THTTPExchange *x = exchange(home(o), QStringLiteral("RegisterAutoXMLExt"));
                               // Without an exchange the registration is not attempted and the
                               // script gets false.
                               if (!x)
                                   return Value(false);
                               return Value(x->RegisterAutoXMLExt(int(a[0].toInt()), S(a[1]), S(a[2]), S(a[3]), int(a[4].toInt())));
                           }, 5, 5)
                   .method(QStringLiteral("PrintReceiptsFromQuee"),
                           [](Engine &, Object *o, Args a) {
                               THomeObject &h = home(o);
                               // Because of the short-circuit, the printer is not called without a
                               // server. The second argument defaults to true.
                               return Value(h.fHost.ServerAvailable(QStringLiteral("PrintReceiptsFromQuee")) &&
                                            h.printer()->PrintReceiptsFromQuee(S(a[0]), a.size() > 1 ? a[1].toBool() : true));
                           }, 1, 2)
                   .method(QStringLiteral("QueeTest"),
                           [](Engine &, Object *o, Args a) {
                               THomeObject &h = home(o);
                               // The result is -1 without a server.
                               return Value(h.fHost.ServerAvailable(QStringLiteral("QueeTest"))
                                                ? h.printer()->QueeTest(int(a[0].toInt()), a.size() > 1 ? S(a[1]) : QString())
                                                : -1);
                           }, 1, 2)
                   .property(QStringLiteral("DataFolder"),
                             [](Engine &, Object *o) { return Value(home(o).home() ? home(o).home()->DataFolder() : QString()); })
                   .property(QStringLiteral("Version"), [](Engine &, Object *) { return Value(THomeService::VersionFull()); })
                   .property(QStringLiteral("VersionShort"), [](Engine &, Object *) { return Value(THomeService::VersionShort()); })
                   .property(QStringLiteral("ApplicationName"),
                             [](Engine &, Object *o) {
                                 // When there is no home service, a fixed name is returned.
                                 return Value(home(o).home() ? home(o).home()->ApplicationName() : QStringLiteral("VKP Printer"));
                             })
                   .property(QStringLiteral("LockAllQuee"), flag(&THomeService::LockAllQuee))
                   .property(QStringLiteral("LockPrintingFromQuee"), printerFlag(&TPrinterService::LockPrintingFromQuee))
                   .property(QStringLiteral("LockAfterError"), printerFlag(&TPrinterService::LockAfterError))
                   .property(QStringLiteral("KelDB"),
                             [](Engine &, Object *o) {
                                 THomeObject &h = home(o);
                                 // The result is nil when no printer service is available.
                                 return h.printer() ? WrapServiceDatabase(h.fHost, h.printer()->KelDB()) : nil();
                             })
                   .property(QStringLiteral("ServerListening"),
                             [](Engine &, Object *o) { return Value(home(o).home() && home(o).home()->ServerListening()); });
    // The object gets the interpreter so its methods can reach the home service, the printer and
    // the window; the same Value is exposed as "Home" and kept by the interpreter.
    auto *homeObject = new THomeObject(cls.info(), H);
    e.defineObject(QStringLiteral("Home"), homeObject);
    H.setHomeObject(Value(homeObject));

    auto app = e.registerClass(QStringLiteral("TApplication"))
                   .property(QStringLiteral("ExeName"),
                             [](Engine &, Object *) {
                                 // Guarded because these static accessors need a QCoreApplication
                                 // instance; without one the property is empty.
                                 return Value(QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString());
                             })
                   .property(QStringLiteral("Title"),
                             [](Engine &, Object *) {
                                 return Value(QCoreApplication::instance() ? QCoreApplication::applicationName() : QString());
                             })
                   .method(QStringLiteral("ProcessMessages"), [](Engine &, Object *, Args) { return Value(); });
    e.defineObject(QStringLiteral("Application"), new TPlainObject(app.info()));

    // One pass per dialog kind, registering a separate class and object each, so open and save
    // dialogs keep separate settings.
    for (bool save : {false, true}) {
        // Turns a pointer to one QString member into a getter and a setter on the object's own
        // fDialog; written values go through S.
        auto text = [](QString IScriptWindow::TFileDialog::*f) {
            return std::make_pair(script::GetterFn([f](Engine &, Object *o) { return Value(dialog(o).fDialog.*f); }),
                                  script::SetterFn([f](Engine &, Object *o, const Value &v) { dialog(o).fDialog.*f = S(v); }));
        };
        auto c = e.registerClass(save ? QStringLiteral("TSaveDialog") : QStringLiteral("TOpenDialog"));
        for (auto [name, f] : {std::pair{"FileName", &IScriptWindow::TFileDialog::FileName},
                               std::pair{"Filter", &IScriptWindow::TFileDialog::Filter},
                               std::pair{"InitialDir", &IScriptWindow::TFileDialog::InitialDir},
                               std::pair{"Title", &IScriptWindow::TFileDialog::Title},
                               std::pair{"DefaultExt", &IScriptWindow::TFileDialog::DefaultExt}}) {
            auto [g, s] = text(f);
            c.property(QString::fromLatin1(name), g, s);
        }
        // Captures the interpreter by reference, so it must outlive the engine that holds this
        // method. The object's own settings and fSave are passed on.
        c.method(QStringLiteral("Execute"), [&H](Engine &, Object *o, Args) {
            return Value(H.Window().ExecuteFileDialog(dialog(o).fSave, dialog(o).fDialog));
        });
        e.defineObject(save ? QStringLiteral("SaveDialog") : QStringLiteral("OpenDialog"), new TDialogObject(c.info(), save));
    }

    // Uses the same HttpRequest as HTTPGet and HTTPPost; Post's body defaults to empty when the
    // second argument is missing.
    auto http = e.registerClass(QStringLiteral("TIdHTTP"))
                    .method(QStringLiteral("Get"),
                            [&H](Engine &, Object *, Args a) { return Value(QString::fromUtf8(H.HttpRequest("GET", S(a[0]), QString()))); },
                            1, 1)
                    .method(QStringLiteral("Post"),
                            [&H](Engine &, Object *, Args a) {
                                return Value(QString::fromUtf8(H.HttpRequest("POST", S(a[0]), a.size() > 1 ? S(a[1]) : QString())));
                            }, 1, 2);
    e.defineObject(QStringLiteral("HTTP"), new TPlainObject(http.info()));
}

} // namespace

// Each table row becomes a global script function. The wrapper captures the interpreter by
// reference and its own copy of the body, so the static table is not referenced after
// registration.
void RegisterHostFunctions(TKelVCLInterpreter &H)
{
    for (const TFn &f : hostFunctions()) {
        auto fn = f.fn;
        H.Scripter().defineFunction(QString::fromLatin1(f.name), [&H, fn](Engine &, Args a) { return fn(H, a); }, f.minArgs,
                                    f.maxArgs);
    }
}

// Registers "Home", "Application", "OpenDialog", "SaveDialog" and "HTTP" on the interpreter's
// engine.
void RegisterHomeObjects(TKelVCLInterpreter &H) { registerHome(H); }

} // namespace vkp::scripthost
