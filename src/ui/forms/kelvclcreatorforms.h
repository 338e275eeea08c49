#pragma once
// TKelVCLCreatorForms: turns the children of a "form" element into labelled
// Qt controls placed one below the other (the layout cursor of formmodel.h),
// keeps the created fields (TFieldItem) in creation order, reads and writes
// their values as text, validates them, and routes their events to routines of
// the script host attached to it.
//
// Threads: the creator and its widgets live on the GUI thread. Its host may
// live on another thread (the core thread in the server): events reach the
// host by a queued call to the host's thread (the GUI never waits), and the
// form functions the host calls (IScriptForm, the script objects of fields
// and controls) run their widget work on the GUI thread with a blocking queued
// call.
//
// Entry point for a page built into an existing widget (the home page):
//     auto *c = new TKelVCLCreatorForms(window);
//     c->BuildForm(formElement, parentWidget, host, coreObject);
//     // on the host's thread: host->setFormCreator(c);
#include "scripting/host/formmodel.h"
#include "scripting/host/kelvclinterpreter.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace vkp {

class TKelDatabase;
class TKelVCLCreatorForms;

// How the script objects of a form reach it: the creator, read and cleared
// on the GUI thread only (cleared when the creator goes).
struct TFormGate {
    TKelVCLCreatorForms *Creator = nullptr;
};

class TKelVCLCreatorForms : public QObject, public IScriptForm {
    Q_OBJECT
public:
    // A creator for window Sender (not owned), with an empty registry.
    explicit TKelVCLCreatorForms(QWidget *Sender);
    ~TKelVCLCreatorForms() override;

    // The host whose routines the events run. lHostThreadObject lives on the
    // host's thread (the core object in the server); null: the host lives on
    // the GUI thread. Call while the host is idle (its script folder is read).
    void setInterpreter(TKelVCLInterpreter *lHost, QObject *lHostThreadObject = nullptr);
    TKelVCLInterpreter *Interpreter() const { return fInterpreter; }
    QWidget *Owner() const { return fOwner; }
    QWidget *Parent() const { return fHomeParent; }
    QString IDName() const { return fIDName; }
    void setIDName(const QString &lName) { fIDName = lName; }
    // The database option queries read; none by default (a query option then
    // reports its list as not loaded).
    void setKelDB(TKelDatabase *lDB, const QString &lTable = QString());
    TKelDatabase *KelDB() const { return fKelDB; }

    // Attaches lHost (see setInterpreter) and builds the children of E into
    // lParent; returns the final top position. The host's FormCreator is set
    // by its own thread's code (TKelVCLInterpreter::setFormCreator).
    int BuildForm(const IXMLNode &E, QWidget *lParent, TKelVCLInterpreter *lHost, QObject *lHostThreadObject,
                  bool lPlaceOnMain = false);

    // --- building (GUI thread) ---
    int CreateFormsItem(const IXMLNode &E, QWidget *lParent, bool lPlaceOnMain);
    void LoadItemsToControl(QObject *lCombo, const IXMLNode &E);
    bool checkXMLNode(const IXMLNode &E) const;

    // --- fields (GUI thread) ---
    TFieldItem *FindField(const QString &N) const;
    TFieldItem *FindField(const QObject *M) const;
    const QList<std::shared_ptr<TFieldItem>> &Fields() const { return fFields; }
    // The value as text; false when the field or its control is missing or the
    // control carries no value.
    bool GetValue(TFieldItem *M, QString &lValue);
    void SetValue(TFieldItem *M, const QString &Value);
    void SetEnabled(TFieldItem *M, bool lOn);
    bool IsEnabled(TFieldItem *M) const;
    void SetVisible(TFieldItem *M, bool lOn);
    void SetRemove(TFieldItem *M);
    void SetFocus(TFieldItem *M);
    bool IsFocused(TFieldItem *M) const;
    TFieldItem *FindFocused() const { return fActiveField; }
    void SetLock(TFieldItem *M, bool lLock);
    void LockAll();
    void UnlockAll();

    // The message that keeps lItem's current value from being accepted, or
    // empty. Checked on leaving a field (the field is marked) and on OK.
    QString ValidateField(TFieldItem *lItem);
    // The first shown, enabled field whose value is not accepted (its
    // message in lMessage); null when all are.
    TFieldItem *ValidateAll(QString &lMessage);
    // What went wrong while building (unknown elements, missing attributes,
    // lists not loaded, bad colours, bad patterns); each also logged. A list
    // that could not be loaded and a "tab" outside "tabs" are also shown to
    // the operator in one message window after the build.
    QStringList Errors() const { return fErrors; }

    // --- IScriptForm (the host's thread) ---
    script::Value FindObject(const QString &lName) override;
    script::Value FindObjectControl(const QString &lName) override;
    bool FieldExists(const QString &lName) override;
    QString GetValue(const QString &lName, const QString &lDefault) override;
    void SetValue(const QString &lName, const QString &lValue) override;
    bool SetLabel(const QString &lName, const QString &lText) override;
    void SetEnabled(const QString &lName, bool lOn) override;
    bool IsEnabled(const QString &lName) override;
    void SetVisible(const QString &lName, bool lOn) override;
    void SetRemove(const QString &lName) override;

    // Runs lWork (widget changes made for a script) without raising change
    // events, as SetValue does.
    void Quietly(const std::function<void()> &lWork)
    {
        ++fSettingValue;
        lWork();
        --fSettingValue;
    }
    // What the script objects of this form hold (formobjects.h).
    std::shared_ptr<TFormGate> Gate() const { return fGate; }

    // Runs lCall with the host on the host's thread (queued; dropped when the
    // host's thread object is gone). Used for the events and the window hooks.
    void PostToHost(std::function<void(TKelVCLInterpreter &)> lCall);

    // Program callbacks run before the script routines (none set here).
    using TFieldEvent = std::function<void(TKelVCLCreatorForms &, TFieldItem &)>;
    TFieldEvent FieldEventChange, FieldEventClick, FieldEventEditButtonClick, FieldEventDblClick, FieldEventEnter,
        FieldEventExit, FieldEventKeyDown, FieldEventKeyUp, FieldEventMouseDown, FieldEventMouseEnter,
        FieldEventMouseLeave, FieldEventMouseMove, FieldEventMouseUp, FieldEventResize;
    // Called on list queries (not set here).
    std::function<void(TKelVCLCreatorForms &, QString &lSQL)> fCheckQuery;

protected:
    bool eventFilter(QObject *lWatched, QEvent *lEvent) override;

private:
    struct TKind;
    static const TKind *FindKind(const QString &lName);
    // lShow: the operator is told too (once per build, after it).
    void Fault(const QString &lText, bool lShow = false);
    void ShowFaults();
    std::shared_ptr<TFieldItem> NewItem(const IXMLNode &E, bool lPlaceOnMain);
    void Decorate(TFieldItem &I, QWidget *lControl);
    void Connect(const std::shared_ptr<TFieldItem> &I);
    void BuildTab(TFieldItem &lTab);
    std::optional<QString> ValueOf(const QString &lName);
    void ApplyConditions(const QString &lChangedField);
    void Changed(TFieldItem &I);
    // Posts "<prefix><field name>" to the host with (control, item) for
    // lArgs 0, (control) for 1, (control, lKey) for 2.
    void Route(TFieldItem &I, const QString &lPrefix, int lArgs = 0, int lKey = 0);
    void RouteClick(TFieldItem &I, const QString &lCode);
    QString ExpandPath(const QString &S) const;

    QWidget *fOwner;
    QList<std::shared_ptr<TFieldItem>> fFields;
    TKelVCLInterpreter *fInterpreter = nullptr;
    QPointer<QObject> fHostThreadObject;
    QWidget *fHomeParent = nullptr;
    QString fIDName;
    TFieldItem *fActiveField = nullptr;
    bool fIsClearingForm = false;
    TKelDatabase *fKelDB = nullptr;
    QString fTable;
    QString fScriptDir;
    QStringList fErrors;
    QStringList fShown; // faults of this build the operator is told about
    int fBuilding = 0;     // nesting of CreateFormsItem: no events meanwhile
    int fSettingValue = 0; // values set by code do not raise change events
    std::shared_ptr<TFormGate> fGate;
};

} // namespace vkp
