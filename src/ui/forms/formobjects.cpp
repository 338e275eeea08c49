/*
 * Gives scripts two kinds of object: a form's field item and any Qt control, action or window.
 * Each script object holds the form's shared gate and a weak link to its target (a weak_ptr to the
 * item, a QPointer to the control). Every accessor hops to the GUI thread through RunOnGui and,
 * there, checks the target still exists, so a removed field or closed window reads as the default
 * and ignores writes. Control writes run inside the creator's Quietly when the gate has a creator.
 * RegisterFormClasses sets up the class table lazily, and the Wrap functions call it before
 * creating objects.
 */
#include "ui/forms/formobjects.h"

#include "ui/forms/guicall.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSlider>
#include <QTreeWidget>
#include <QWidget>

namespace vkp {

using script::Args;
using script::Engine;
using script::Object;
using script::Value;

namespace {

const QString kItemClass = QStringLiteral("TFieldItem");
const QString kControlClass = QStringLiteral("TFormControl");

// Holds the item only weakly, so a script keeping this object does not keep a removed field alive.
class TItemObject : public Object {
public:
    TItemObject(const script::ClassInfo *c, std::shared_ptr<TFormGate> g, std::weak_ptr<TFieldItem> i)
        : Object(c), Gate(std::move(g)), Item(std::move(i))
    {
    }
    std::shared_ptr<TFormGate> Gate;
    std::weak_ptr<TFieldItem> Item;
};

// The QPointer turns null once the Qt object is destroyed, which every accessor checks.
class TControlObject : public Object {
public:
    TControlObject(const script::ClassInfo *c, std::shared_ptr<TFormGate> g, QPointer<QObject> w)
        : Object(c), Gate(std::move(g)), Control(std::move(w))
    {
    }
    std::shared_ptr<TFormGate> Gate;
    QPointer<QObject> Control;
};

// The static casts rely on these helpers being called only from accessors registered on the item
// class and the control classes, whose objects are all made below.
TItemObject &item(Object *o) { return *static_cast<TItemObject *>(o); }
TControlObject &ctl(Object *o) { return *static_cast<TControlObject *>(o); }

// Reads a field item on the GUI thread; lDefault when it is gone.
template <class R, class F>
R readItem(Object *o, R lDefault, F f)
{
    TItemObject &io = item(o);
    // The lambda captures locals by reference. This relies on RunOnGui returning the lambda's
    // result, so the call has finished before this function returns.
    return RunOnGui([&io, &lDefault, &f]() -> R {
        std::shared_ptr<TFieldItem> i = io.Item.lock();
        // Holding the locked shared_ptr keeps the item alive while f runs. A gate without a
        // creator also yields the default.
        return i && io.Gate->Creator ? f(*io.Gate->Creator, *i) : lDefault;
    });
}

template <class F>
void writeItem(Object *o, F f)
{
    TItemObject &io = item(o);
    RunOnGui([&io, &f] {
        std::shared_ptr<TFieldItem> i = io.Item.lock();
        if (i && io.Gate->Creator)
            f(*io.Gate->Creator, *i);
    });
}

template <class R, class F>
R readControl(Object *o, R lDefault, F f)
{
    TControlObject &co = ctl(o);
    // The QPointer is tested on the GUI thread, where the control would be destroyed, so it cannot
    // vanish between the test and f.
    return RunOnGui([&co, &lDefault, &f]() -> R { return co.Control ? f(co.Control.data()) : lDefault; });
}

template <class F>
void writeControl(Object *o, F f)
{
    TControlObject &co = ctl(o);
    RunOnGui([&co, &f] {
        if (!co.Control)
            return;
        // A script's own writes raise no change events (no loops between routines).
        if (co.Gate->Creator)
            co.Gate->Creator->Quietly([&] { f(co.Control.data()); });
        else
            f(co.Control.data());
    });
}

// Text editors, combo boxes and lists come first. A plain widget only reports its title when it is
// a top-level window, and any other object reads as empty. A list with no current item reads as
// empty.
QString controlText(QObject *c)
{
    if (auto *e = qobject_cast<QLineEdit *>(c))
        return e->text();
    if (auto *m = qobject_cast<QPlainTextEdit *>(c))
        return m->toPlainText();
    if (auto *b = qobject_cast<QComboBox *>(c))
        return b->currentText();
    if (auto *l = qobject_cast<QListWidget *>(c))
        return l->currentItem() ? l->currentItem()->text() : QString();
    if (auto *l = qobject_cast<QLabel *>(c))
        return l->text();
    if (auto *b = qobject_cast<QAbstractButton *>(c))
        return b->text();
    if (auto *g = qobject_cast<QGroupBox *>(c))
        return g->title();
    if (auto *a = qobject_cast<QAction *>(c))
        return a->text();
    if (auto *m = qobject_cast<QMenu *>(c))
        return m->title();
    if (auto *w = qobject_cast<QWidget *>(c); w && w->isWindow())
        return w->windowTitle();
    return QString();
}

void setControlText(QObject *c, const QString &S)
{
    // A combo box selects the entry with that text. Text not in the list makes findText return -1,
    // which clears the selection rather than adding an entry.
    if (auto *e = qobject_cast<QLineEdit *>(c))
        e->setText(S);
    else if (auto *m = qobject_cast<QPlainTextEdit *>(c))
        m->setPlainText(S);
    else if (auto *b = qobject_cast<QComboBox *>(c))
        b->setCurrentIndex(b->findText(S));
    else if (auto *l = qobject_cast<QLabel *>(c))
        l->setText(S);
    else if (auto *ab = qobject_cast<QAbstractButton *>(c))
        ab->setText(S);
    else if (auto *g = qobject_cast<QGroupBox *>(c))
        g->setTitle(S);
    else if (auto *a = qobject_cast<QAction *>(c))
        a->setText(S);
    else if (auto *m = qobject_cast<QMenu *>(c))
        m->setTitle(S);
    else if (auto *w = qobject_cast<QWidget *>(c); w && w->isWindow())
        w->setWindowTitle(S);
}

// The action that stands for c in menus: the action itself, or a menu's own
// entry (a menu's caption, state and visibility are its entry's).
QAction *actionOf(QObject *c)
{
    if (auto *a = qobject_cast<QAction *>(c))
        return a;
    if (auto *m = qobject_cast<QMenu *>(c))
        return m->menuAction();
    return nullptr;
}

// Adds (lIndex < 0) or inserts an item (an action or a menu) into a menu or
// the menu bar; false when either is not one.
bool addMenuItem(QObject *lMenu, QObject *lItem, int lIndex)
{
    // The item must be an action or a menu, and the target must be a menu or the menu bar.
    QAction *item = actionOf(lItem);
    auto *target = qobject_cast<QWidget *>(lMenu);
    if (!item || !target || !(qobject_cast<QMenu *>(lMenu) || qobject_cast<QMenuBar *>(lMenu)))
        return false;
    const QList<QAction *> actions = target->actions();
    // An index past the end appends. Example: with 3 entries, index 5 appends, while index 1
    // inserts before the second entry.
    if (lIndex < 0 || lIndex >= actions.size())
        target->addAction(item);
    else
        target->insertAction(actions.at(lIndex), item);
    return true;
}

int geometry(QObject *c, int lPart)
{
    auto *w = qobject_cast<QWidget *>(c);
    if (!w)
        return 0;
    const QRect r = w->geometry();
    // Parts 0 to 3 are x, y, width and height, and any other number reads as height. Objects that
    // are not widgets, such as actions, read 0.
    return lPart == 0 ? r.x() : lPart == 1 ? r.y() : lPart == 2 ? r.width() : r.height();
}

} // namespace

void RegisterFormClasses(Engine &lEngine)
{
    // Registration is skipped only when both the item class and one of the kind classes made near
    // the end already exist, so the wrap functions can call this every time.
    if (lEngine.findClass(kItemClass) && lEngine.findClass(QStringLiteral("TTreeView")))
        return;
    auto ic = lEngine.registerClass(kItemClass);
    // Each text property reads a QString member through a member pointer. Passing false for
    // lWritable registers an empty setter, which leaves the property without a setter.
    auto text = [&ic](const char *lName, QString TFieldItem::*lField, bool lWritable) {
        ic.property(
            QString::fromLatin1(lName),
            [lField](Engine &, Object *o) {
                return Value(readItem(o, QString(), [lField](TKelVCLCreatorForms &, TFieldItem &i) { return i.*lField; }));
            },
            lWritable ? script::SetterFn([lField](Engine &, Object *o, const Value &v) {
                const QString s = v.toString();
                writeItem(o, [lField, &s](TKelVCLCreatorForms &, TFieldItem &i) { i.*lField = s; });
            })
                      : script::SetterFn());
    };
    // Name, Caption and TagString are read-only. Only the four Param fields accept writes.
    text("Name", &TFieldItem::fName, false);
    text("Caption", &TFieldItem::fCaption, false);
    text("TagString", &TFieldItem::fTagString, false);
    text("Param1", &TFieldItem::fParam1, true);
    text("Param2", &TFieldItem::fParam2, true);
    text("Param3", &TFieldItem::fParam3, true);
    text("Param4", &TFieldItem::fParam4, true);
    auto flag = [&ic](const char *lName, bool TFieldItem::*lField, bool lWritable) {
        ic.property(
            QString::fromLatin1(lName),
            [lField](Engine &, Object *o) {
                return Value(readItem(o, false, [lField](TKelVCLCreatorForms &, TFieldItem &i) { return i.*lField; }));
            },
            lWritable ? script::SetterFn([lField](Engine &, Object *o, const Value &v) {
                const bool b = v.toBool();
                writeItem(o, [lField, b](TKelVCLCreatorForms &, TFieldItem &i) { i.*lField = b; });
            })
                      : script::SetterFn());
    };
    // AutoFill is the only flag scripts may set.
    flag("Created", &TFieldItem::fCreated, false);
    flag("PlaceOnMain", &TFieldItem::fPlaceOnMain, false);
    flag("AutoFill", &TFieldItem::fAutoFill, true);
    flag("LoadDelay", &TFieldItem::fLoadDelay, false);
    flag("FreeDelay", &TFieldItem::fFreeDelay, false);
    // LP and Tag are read-only and read 0 once the item is gone.
    ic.property(QStringLiteral("LP"), [](Engine &, Object *o) {
        return Value(readItem(o, 0, [](TKelVCLCreatorForms &, TFieldItem &i) { return i.fLP; }));
    });
    ic.property(QStringLiteral("Tag"), [](Engine &, Object *o) {
        return Value(readItem(o, 0, [](TKelVCLCreatorForms &, TFieldItem &i) { return i.fTag; }));
    });
    // Value goes through the creator's GetValue and SetValue with the item, not through a stored
    // member, so what it reads is decided by the creator.
    ic.property(
        QStringLiteral("Value"),
        [](Engine &, Object *o) {
            return Value(readItem(o, QString(), [](TKelVCLCreatorForms &c, TFieldItem &i) {
                QString v;
                c.GetValue(&i, v);
                return v;
            }));
        },
        [](Engine &, Object *o, const Value &v) {
            const QString s = v.toString();
            writeItem(o, [&s](TKelVCLCreatorForms &c, TFieldItem &i) { c.SetValue(&i, s); });
        });
    // The pointer is read on the GUI thread but wrapped here. A missing control becomes a null
    // script object. The item's gate is passed on, so the control shares its creator.
    auto objectOf = [](QObject *TFieldItem::*lField) {
        return [lField](Engine &e, Object *o) {
            QPointer<QObject> w =
                readItem(o, QPointer<QObject>(), [lField](TKelVCLCreatorForms &, TFieldItem &i) { return QPointer<QObject>(i.*lField); });
            return WrapControlObject(e, item(o).Gate, w);
        };
    };
    ic.property(QStringLiteral("Control"), objectOf(&TFieldItem::fControl));
    ic.property(QStringLiteral("InhObject"), objectOf(&TFieldItem::fObject));

    // Text and Caption below share one reader and one writer, so they are two names for the same
    // value.
    auto cc = lEngine.registerClass(kControlClass);
    cc.property(
        QStringLiteral("Text"), [](Engine &, Object *o) { return Value(readControl(o, QString(), controlText)); },
        [](Engine &, Object *o, const Value &v) {
            const QString s = v.toString();
            writeControl(o, [&s](QObject *c) { setControlText(c, s); });
        });
    cc.property(
        QStringLiteral("Caption"), [](Engine &, Object *o) { return Value(readControl(o, QString(), controlText)); },
        [](Engine &, Object *o, const Value &v) {
            const QString s = v.toString();
            writeControl(o, [&s](QObject *c) { setControlText(c, s); });
        });
    // Name is read-only and returns the Qt object name.
    cc.property(QStringLiteral("Name"),
                [](Engine &, Object *o) { return Value(readControl(o, QString(), [](QObject *c) { return c->objectName(); })); });
    cc.property(
        QStringLiteral("Enabled"),
        [](Engine &, Object *o) {
            // An action, or a menu's entry action, is asked first, so a menu reports the state of
            // its entry rather than of its popup widget.
            return Value(readControl(o, false, [](QObject *c) {
                auto *w = qobject_cast<QWidget *>(c);
                auto *a = actionOf(c);
                return a ? a->isEnabled() : w && w->isEnabled();
            }));
        },
        [](Engine &, Object *o, const Value &v) {
            const bool b = v.toBool();
            writeControl(o, [b](QObject *c) {
                if (auto *a = actionOf(c))
                    a->setEnabled(b);
                else if (auto *w = qobject_cast<QWidget *>(c))
                    w->setEnabled(b);
            });
        });
    cc.property(
        QStringLiteral("Visible"),
        [](Engine &, Object *o) {
            // For widgets this uses isHidden, so a child that was never hidden reads true even
            // while its window is not shown.
            return Value(readControl(o, false, [](QObject *c) {
                if (auto *a = actionOf(c))
                    return a->isVisible();
                auto *w = qobject_cast<QWidget *>(c);
                return w && !w->isHidden();
            }));
        },
        [](Engine &, Object *o, const Value &v) {
            const bool b = v.toBool();
            writeControl(o, [b](QObject *c) {
                if (auto *a = actionOf(c))
                    a->setVisible(b);
                else if (auto *w = qobject_cast<QWidget *>(c))
                    w->setVisible(b);
            });
        });
    cc.property(
        QStringLiteral("Checked"),
        [](Engine &, Object *o) {
            // Only buttons have a checked state. Anything else reads false and ignores writes.
            return Value(readControl(o, false, [](QObject *c) {
                auto *b = qobject_cast<QAbstractButton *>(c);
                return b && b->isChecked();
            }));
        },
        [](Engine &, Object *o, const Value &v) {
            const bool on = v.toBool();
            writeControl(o, [on](QObject *c) {
                if (auto *b = qobject_cast<QAbstractButton *>(c))
                    b->setChecked(on);
            });
        });
    cc.property(
        QStringLiteral("ItemIndex"),
        [](Engine &, Object *o) {
            // A combo box gives its current index and a list its current row. Other kinds, or a
            // control already gone, give -1.
            return Value(readControl(o, -1, [](QObject *c) {
                if (auto *b = qobject_cast<QComboBox *>(c))
                    return b->currentIndex();
                if (auto *l = qobject_cast<QListWidget *>(c))
                    return l->currentRow();
                return -1;
            }));
        },
        [](Engine &, Object *o, const Value &v) {
            const int i = int(v.toInt());
            writeControl(o, [i](QObject *c) {
                if (auto *b = qobject_cast<QComboBox *>(c))
                    b->setCurrentIndex(i);
                else if (auto *l = qobject_cast<QListWidget *>(c))
                    l->setCurrentRow(i);
            });
        });
    // Tag is a dynamic Qt property, so a control that never had one reads 0.
    cc.property(
        QStringLiteral("Tag"), [](Engine &, Object *o) { return Value(readControl(o, 0, [](QObject *c) { return c->property("Tag").toInt(); })); },
        [](Engine &, Object *o, const Value &v) {
            const int t = int(v.toInt());
            writeControl(o, [t](QObject *c) { c->setProperty("Tag", t); });
        });
    // The names are listed in the part order that geometry expects, and these properties are
    // read-only.
    const char *parts[] = {"Left", "Top", "Width", "Height"};
    for (int p = 0; p < 4; ++p)
        cc.property(QString::fromLatin1(parts[p]),
                    [p](Engine &, Object *o) { return Value(readControl(o, 0, [p](QObject *c) { return geometry(c, p); })); });
    // Menus: Items is the menu itself (PopupMenu.Items.Add(Item)), Add and
    // Insert take an item made by CreateMenuItem or another menu.
    cc.property(QStringLiteral("Items"), [](Engine &, Object *o) { return Value(o); });
    // Count is the number of entries of a menu or the menu bar, and 0 for any other control.
    cc.property(QStringLiteral("Count"), [](Engine &, Object *o) {
        return Value(readControl(o, 0, [](QObject *c) {
            auto *w = qobject_cast<QWidget *>(c);
            return w && (qobject_cast<QMenu *>(c) || qobject_cast<QMenuBar *>(c)) ? int(w->actions().size()) : 0;
        }));
    });
    // ControlOf yields null for a value that is not a control object. readControl is used because
    // a result is needed, so insertion runs outside Quietly. A target that is gone or not a menu
    // raises EMenuError as well.
    auto add = [](Engine &e, Object *o, const Value &lItem, int lIndex) {
        QPointer<QObject> item(ControlOf(lItem));
        const bool ok = readControl(o, false, [&item, lIndex](QObject *c) { return item && addMenuItem(c, item, lIndex); });
        if (!ok)
            e.raise(QStringLiteral("EMenuError"), QStringLiteral("Menu item expected"));
    };
    cc.method(QStringLiteral("Add"), [add](Engine &e, Object *o, Args a) {
        add(e, o, a[0], -1);
        return Value();
    }, 1, 1);
    // Insert takes the index first and the item second, the reverse of the helper's order.
    cc.method(QStringLiteral("Insert"), [add](Engine &e, Object *o, Args a) {
        add(e, o, a[1], int(a[0].toInt()));
        return Value();
    }, 2, 2);
    cc.property(
        QStringLiteral("Hint"),
        [](Engine &, Object *o) {
            return Value(readControl(o, QString(), [](QObject *c) {
                // Menus and actions keep their hint on the action, and widgets keep theirs on the
                // widget.
                if (auto *a = actionOf(c))
                    return a->toolTip();
                auto *w = qobject_cast<QWidget *>(c);
                return w ? w->toolTip() : QString();
            }));
        },
        [](Engine &, Object *o, const Value &v) {
            const QString s = v.toString();
            writeControl(o, [&s](QObject *c) {
                if (auto *a = actionOf(c))
                    a->setToolTip(s);
                else if (auto *w = qobject_cast<QWidget *>(c))
                    w->setToolTip(s);
            });
        });
    // Actions are triggered and buttons clicked. Other controls ignore the call.
    cc.method(QStringLiteral("Click"), [](Engine &, Object *o, Args) {
        writeControl(o, [](QObject *c) {
            if (auto *a = qobject_cast<QAction *>(c))
                a->trigger();
            else if (auto *b = qobject_cast<QAbstractButton *>(c))
                b->click();
        });
        return Value();
    });
    cc.method(QStringLiteral("Popup"), [](Engine &, Object *o, Args a) {
        // QMenu::popup takes the point in screen coordinates.
        const QPoint at(int(a[0].toInt()), int(a[1].toInt()));
        writeControl(o, [at](QObject *c) {
            if (auto *m = qobject_cast<QMenu *>(c))
                m->popup(at);
        });
        return Value();
    }, 2, 2);
    // Progress bars and track bars: Position between Min and Max.
    auto range = [&cc](const char *lName, int (*get)(QObject *), void (*set)(QObject *, int)) {
        cc.property(
            QString::fromLatin1(lName), [get](Engine &, Object *o) { return Value(readControl(o, 0, get)); },
            [set](Engine &, Object *o, const Value &v) {
                const int n = int(v.toInt());
                writeControl(o, [set, n](QObject *c) { set(c, n); });
            });
    };
    // A progress bar is tested before the slider base class, which covers track bars. Anything
    // else reads 0 and ignores writes.
    range("Position",
          [](QObject *c) { return qobject_cast<QProgressBar *>(c) ? qobject_cast<QProgressBar *>(c)->value()
                                  : qobject_cast<QAbstractSlider *>(c) ? qobject_cast<QAbstractSlider *>(c)->value() : 0; },
          [](QObject *c, int n) {
              if (auto *b = qobject_cast<QProgressBar *>(c))
                  b->setValue(n);
              else if (auto *s = qobject_cast<QAbstractSlider *>(c))
                  s->setValue(n);
          });
    range("Min",
          [](QObject *c) { return qobject_cast<QProgressBar *>(c) ? qobject_cast<QProgressBar *>(c)->minimum()
                                  : qobject_cast<QAbstractSlider *>(c) ? qobject_cast<QAbstractSlider *>(c)->minimum() : 0; },
          [](QObject *c, int n) {
              if (auto *b = qobject_cast<QProgressBar *>(c))
                  b->setMinimum(n);
              else if (auto *s = qobject_cast<QAbstractSlider *>(c))
                  s->setMinimum(n);
          });
    range("Max",
          [](QObject *c) { return qobject_cast<QProgressBar *>(c) ? qobject_cast<QProgressBar *>(c)->maximum()
                                  : qobject_cast<QAbstractSlider *>(c) ? qobject_cast<QAbstractSlider *>(c)->maximum() : 0; },
          [](QObject *c, int n) {
              if (auto *b = qobject_cast<QProgressBar *>(c))
                  b->setMaximum(n);
              else if (auto *s = qobject_cast<QAbstractSlider *>(c))
                  s->setMaximum(n);
          });
    // Actions: Execute runs them as a click does.
    cc.method(QStringLiteral("Execute"), [](Engine &, Object *o, Args) {
        // Execute only acts on actions. Unlike Click, it ignores buttons.
        writeControl(o, [](QObject *c) {
            if (auto *a = qobject_cast<QAction *>(c))
                a->trigger();
        });
        return Value();
    });
    // Tree views: AddItem(Parent path, Text) adds a node under the node whose
    // texts from the top are the "/"-separated path (empty: the top level);
    // ItemCount counts every node; Selected is the selected node's path.
    cc.method(QStringLiteral("AddItem"), [](Engine &, Object *o, Args a) {
        // Skipping empty parts makes "a//b" and "/a/b/" the same path as "a/b", and an empty path
        // means the top level.
        const QStringList path = a[0].toString().split(QLatin1Char('/'), Qt::SkipEmptyParts);
        const QString text = a[1].toString();
        return Value(readControl(o, false, [&path, &text](QObject *c) {
            auto *t = qobject_cast<QTreeWidget *>(c);
            if (!t)
                return false;
            QTreeWidgetItem *parent = t->invisibleRootItem();
            // Each step takes the first child whose first column matches. A missing step returns
            // false and adds nothing. Example: "Root/Sub" adds under the child "Sub" of the
            // top-level node "Root".
            for (const QString &p : path) {
                QTreeWidgetItem *next = nullptr;
                for (int i = 0; i < parent->childCount() && !next; ++i)
                    if (parent->child(i)->text(0) == p)
                        next = parent->child(i);
                if (!next)
                    return false;
                parent = next;
            }
            parent->addChild(new QTreeWidgetItem(QStringList{text}));
            return true;
        }));
    }, 2, 2);
    // The iterator visits nodes at every depth. Example: one top-level node with two children
    // counts 3.
    cc.property(QStringLiteral("ItemCount"), [](Engine &, Object *o) {
        return Value(readControl(o, 0, [](QObject *c) {
            auto *t = qobject_cast<QTreeWidget *>(c);
            int n = 0;
            if (t)
                for (QTreeWidgetItemIterator it(t); *it; ++it)
                    ++n;
            return n;
        }));
    });
    cc.property(QStringLiteral("Selected"), [](Engine &, Object *o) {
        return Value(readControl(o, QString(), [](QObject *c) {
            auto *t = qobject_cast<QTreeWidget *>(c);
            QStringList path;
            // The path is built upward from the current node, so it reads from the top down. No
            // selection reads as empty.
            for (QTreeWidgetItem *i = t ? t->currentItem() : nullptr; i; i = i->parent())
                path.prepend(i->text(0));
            return path.join(QLatin1Char('/'));
        }));
    });
    // The classes of the kinds scripts name: each is a TFormControl.
    for (const char *name : {"TAction", "TProgressBar", "TTrackBar", "TTreeView", "TMenuItem", "TPopupMenu", "TMainMenu"})
        lEngine.registerClass(QString::fromLatin1(name), kControlClass);
    cc.method(QStringLiteral("SetFocus"), [](Engine &, Object *o, Args) {
        writeControl(o, [](QObject *c) {
            if (auto *w = qobject_cast<QWidget *>(c))
                w->setFocus();
        });
        return Value();
    });
    // A dialog is rejected rather than closed, so its result is Rejected. Any other widget is
    // closed. Actions are not widgets and are left alone.
    cc.method(QStringLiteral("Close"), [](Engine &, Object *o, Args) {
        writeControl(o, [](QObject *c) {
            if (auto *d = qobject_cast<QDialog *>(c))
                d->reject();
            else if (auto *w = qobject_cast<QWidget *>(c))
                w->close();
        });
        return Value();
    });
}

Value WrapItemObject(Engine &lEngine, const std::shared_ptr<TFormGate> &lGate, const std::weak_ptr<TFieldItem> &lItem)
{
    // An item already gone yields a null script object instead of a wrapper that would only read
    // defaults.
    if (lItem.expired())
        return Value(static_cast<Object *>(nullptr));
    RegisterFormClasses(lEngine);
    return Value(new TItemObject(lEngine.findClass(kItemClass), lGate, lItem));
}

Value WrapControlObject(Engine &lEngine, const std::shared_ptr<TFormGate> &lGate, const QPointer<QObject> &lControl)
{
    if (!lControl)
        return Value(static_cast<Object *>(nullptr));
    return Value(NewControlObject(lEngine, lGate, lControl));
}

Object *NewControlObject(Engine &lEngine, const std::shared_ptr<TFormGate> &lGate, const QPointer<QObject> &lControl)
{
    // The class is picked on the GUI thread because it inspects the live object. A control already
    // destroyed there gets the base class.
    RegisterFormClasses(lEngine);
    // The script class by the kind of control.
    const char *cls = RunOnGui([&lControl]() -> const char * {
        QObject *c = lControl.data();
        if (!c)
            return "TFormControl";
        const char *cls = "TFormControl";
        if (qobject_cast<QProgressBar *>(c))
            cls = "TProgressBar";
        else if (qobject_cast<QSlider *>(c))
            cls = "TTrackBar";
        else if (qobject_cast<QTreeWidget *>(c))
            cls = "TTreeView";
        else if (qobject_cast<QMenuBar *>(c))
            cls = "TMainMenu";
        else if (qobject_cast<QMenu *>(c))
            cls = c->objectName() == QLatin1String("PopupMenu") ? "TPopupMenu" : "TMenuItem";
        else if (qobject_cast<QAction *>(c))
            cls = "TAction";
        return cls;
    });
    return new TControlObject(lEngine.findClass(QString::fromLatin1(cls)), lGate, lControl);
}

QObject *ControlOf(const Value &lObject)
{
    // dynamic_cast returns null for script objects not made here, and the result is also null once
    // the control has been destroyed.
    auto *c = dynamic_cast<TControlObject *>(lObject.obj());
    return c ? c->Control.data() : nullptr;
}

} // namespace vkp
