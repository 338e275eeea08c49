/*
 * Connects the plug-in core to the main window. The constructor gives TPlugins a script window
 * whose callbacks reach the window only while it still exists, and it subscribes to the core's
 * notices through queued connections. When the plug-ins are loaded, BuildMenus walks each
 * plug-in's menu tree with BuildItems. BuildItems adjusts existing menus and actions found by
 * object name or creates new ones, and it records every created entry in fPluginMenus so MenuClick
 * can map a triggered action back to its plug-in and code. RunMainForm reshapes the window once
 * and posts the host's setup to the thread of the plug-ins object. OpenTarget filters what may be
 * opened, and an application-wide event filter fills label templates as windows first appear.
 */
#include "ui/plugins.h"

#include "scripting/host/kelvclinterpreter.h"
#include "service/homeservice.h"
#include "server/plugins.h"
#include "ui/forms/kelvclcreatorforms.h"
#include "ui/forms/scriptwindow.h"
#include "ui/home.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QUrl>

namespace vkp {

namespace {

// Fills the label templates of every window of the program the first time it
// is shown ("RegisterCreateWindow" of each window as it is created).
class TWindowTemplates : public QObject {
public:
    TWindowTemplates(QObject *lParent, TfHome &lWindow) : QObject(lParent), fWindow(lWindow) {}

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        // Only Show events of widgets are examined; every other event passes through untouched.
        if (e->type() == QEvent::Show && o->isWidgetType()) {
            auto *w = static_cast<QWidget *>(o);
            // The flag is stored on the widget itself, so a window that is hidden and shown again
            // is not scanned a second time, and braces put into its labels later are kept.
            if (w->isWindow() && !w->property("vkpTemplatesFilled").toBool()) {
                w->setProperty("vkpTemplatesFilled", true);
                RegisterCreateWindow(w, fWindow.ApplicationName(), TfHome::HomePageAddress(fWindow.Setup().Branding).toString());
            }
        }
        // Returning false lets every event reach its target; the filter only observes.
        return false;
    }

private:
    TfHome &fWindow;
};

} // namespace

TPluginsView::TPluginsView(TfHome &lWindow, TPlugins &lPlugins)
    : QObject(&lWindow), fWindow(lWindow), fPlugins(lPlugins)
{
    // Installed on the application, the filter sees Show events of every widget in the process,
    // including windows created later. It is skipped when no application object exists.
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installEventFilter(new TWindowTemplates(this, fWindow));
    setObjectName(QStringLiteral("PluginsView"));
    // BuildItems matches node names against object names, so the menu bar and status bar are given
    // names that descriptions can refer to. Names that are already set are kept.
    if (fWindow.menuBar()->objectName().isEmpty())
        fWindow.menuBar()->setObjectName(QStringLiteral("MainMenu"));
    if (fWindow.statusBar()->objectName().isEmpty())
        fWindow.statusBar()->setObjectName(QStringLiteral("StatusBar"));
    // The pop-up menu of the scripts: items made by "CreateMenuItem" (whose
    // menu defaults to it) are added to it, and a script shows it with Popup.
    if (!fWindow.findChild<QMenu *>(QStringLiteral("PopupMenu"))) {
        // Parented to the window so that findChild, and BuildItems by name, can find it; it is not
        // shown here.
        auto *popup = new QMenu(&fWindow);
        popup->setObjectName(QStringLiteral("PopupMenu"));
    }
    // The hosts' messages, dialogs, forms and components go to this window.
    fScriptWindow = std::make_shared<TScriptWindow>(&fWindow);
    // The callback lives in the shared script window and may run after the window is gone. The
    // QPointer turns such calls into no-ops, as it does when the window has no OpenDocument
    // handler.
    QPointer<TfHome> window(&fWindow);
    fScriptWindow->OpenDocument = [window](const QUrl &lUrl) {
        if (window && window->OpenDocument)
            window->OpenDocument(lUrl);
    };
    TPlugins *plugins = &fPlugins;
    // Adapts FindForm's bool-and-out-parameter result to an optional. The raw pointer relies on
    // TPlugins outliving every call of this callback.
    fScriptWindow->FindForm = [plugins](const QString &lName) -> std::optional<TFormInfo> {
        TFormInfo f;
        if (plugins->FindForm(lName, f))
            return f;
        return std::nullopt;
    };
    fPlugins.setWindow(fScriptWindow);
    // The core emits these from its own thread. The queued connections make each slot run later in
    // this view's thread, with the arguments copied into the event.
    connect(&fPlugins, &TPlugins::pluginsLoaded, this, &TPluginsView::BuildMenus, Qt::QueuedConnection);
    connect(&fPlugins, &TPlugins::homePage, this, &TPluginsView::RunMainForm, Qt::QueuedConnection);
    connect(&fPlugins, &TPlugins::openRequested, this, &TPluginsView::OpenTarget, Qt::QueuedConnection);
}

TPluginsView::~TPluginsView() = default;

void TPluginsView::BuildMenus()
{
    // Each plug-in's tree starts at the menu bar with an empty holder element.
    for (const TPluginMenu &m : fPlugins.Menus())
        BuildItems(m.Items, fWindow.menuBar(), m.Plugin, m.Module, m.FileName, IXMLNode());
    Q_EMIT menusBuilt();
}

void TPluginsView::BuildItems(const QList<TPluginMenuNode> &lItems, QObject *lParent, int lPlugin,
                              const QString &lModule, const QString &lFileName, const IXMLNode &lHolder)
{
    for (const TPluginMenuNode &node : lItems) {
        // An existing menu of the window: its caption and visibility, and the
        // children under it.
        if (!node.Name.isEmpty()) {
            // A named node refers to an existing object: the menu bar itself when its name
            // matches, otherwise the first descendant of the window with that name. If nothing is
            // found, or the object is not a menu, action or bar, the node falls through and is
            // treated as a new entry.
            QObject *c = fWindow.menuBar()->objectName() == node.Name
                             ? static_cast<QObject *>(fWindow.menuBar())
                             : fWindow.findChild<QObject *>(node.Name);
            if (auto *menu = qobject_cast<QMenu *>(c)) {
                if (!node.Caption.isEmpty())
                    menu->setTitle(node.Caption);
                menu->menuAction()->setVisible(node.Visible);
                // The children get node.E as their holder, so their recorded E is the element that
                // contains them.
                BuildItems(node.Children, menu, lPlugin, lModule, lFileName, node.E);
                continue;
            }
            if (auto *action = qobject_cast<QAction *>(c)) {
                if (!node.Caption.isEmpty())
                    action->setText(node.Caption);
                action->setVisible(node.Visible);
                if (!node.Children.isEmpty()) {
                    // A named action without a submenu gets one, parented to the window, so
                    // existing actions can gain children.
                    QMenu *sub = action->menu() ? action->menu() : new QMenu(&fWindow);
                    action->setMenu(sub);
                    BuildItems(node.Children, sub, lPlugin, lModule, lFileName, node.E);
                }
                continue;
            }
            // A match on the menu bar only descends into the children; caption and visibility are
            // ignored for it.
            if (auto *bar = qobject_cast<QMenuBar *>(c)) {
                BuildItems(node.Children, bar, lPlugin, lModule, lFileName, node.E);
                continue;
            }
        }
        // Neither an existing menu nor a caption: no entry, and nothing under it.
        if (node.Caption.isEmpty())
            continue;
        // A node with children becomes a submenu, and its menuAction is the item. A leaf becomes a
        // plain action. Both are parented to the window and live as long as it does.
        QAction *item;
        QMenu *sub = nullptr;
        if (!node.Children.isEmpty()) {
            sub = new QMenu(node.Caption, &fWindow);
            item = sub->menuAction();
        } else {
            item = new QAction(node.Caption, &fWindow);
        }
        // If lParent is neither a bar nor a menu, the item is created and recorded but attached
        // nowhere.
        if (auto *bar = qobject_cast<QMenuBar *>(lParent))
            bar->addAction(item);
        else if (auto *menu = qobject_cast<QMenu *>(lParent))
            menu->addAction(item);
        // Submenu entries are recorded too, although only leaves are connected to MenuClick. At
        // top level E is the empty holder passed in by BuildMenus.
        TMenuItemInfo info;
        info.Item = item;
        info.Plugin = lPlugin;
        info.OnClick = node.OnClick;
        info.Module = lModule;
        info.E = lHolder;
        info.FileName = lFileName;
        fPluginMenus.append(info);
        // A submenu recurses with its own element as holder. A leaf sends its trigger to
        // MenuClick, which finds the entry again by the action pointer.
        if (sub)
            BuildItems(node.Children, sub, lPlugin, lModule, lFileName, node.E);
        else
            connect(item, &QAction::triggered, this, [this, item] { MenuClick(item); });
    }
}

void TPluginsView::MenuClick(QAction *lItem)
{
    // This is a linear search for the first entry with this action. An action with no entry, or
    // whose QPointer has been cleared, does nothing.
    for (const TMenuItemInfo &m : std::as_const(fPluginMenus)) {
        if (m.Item != lItem)
            continue;
        // The routine runs in the plug-in's host on the core thread; the
        // window does not wait for it.
        TPlugins *plugins = &fPlugins;
        // The plug-in index and code are copied into locals, so the queued call carries its own
        // values instead of referring into fPluginMenus.
        const int plugin = m.Plugin;
        const QString code = m.OnClick;
        QMetaObject::invokeMethod(
            plugins, [plugins, plugin, code] { plugins->RunMenuCode(plugin, code); }, Qt::QueuedConnection);
        return;
    }
}

void TPluginsView::RunMainForm(const TFormInfo &lForm, int lPlugin)
{
    const TPluginsInfo *p = fPlugins.Plugin(lPlugin);
    // The home page is built at most once: a second call finds fCreatorForms set and returns. A
    // missing or disabled plug-in, or an empty form element, also does nothing.
    if (!p || p->Disabled || !lForm.E || fCreatorForms)
        return;
    TKelVCLInterpreter *host = p->Interpreter.get();
    const IXMLNode E = lForm.E;

    // The window's size, title, border and stacking from the form element.
    const int w = E.getAttr(QStringLiteral("width"), fWindow.width());
    const int h = E.getAttr(QStringLiteral("height"), fWindow.height());
    fWindow.setMinimumSize(w, h);
    fWindow.setMaximumSize(w, h);
    fWindow.setWindowTitle(E.getAttr(QStringLiteral("caption"), fWindow.windowTitle()));
    Qt::WindowFlags flags = fWindow.windowFlags();
    // The border style is compared case-insensitively. "none" adds the frameless hint. "toolwin"
    // and "sizetoolwin" replace only the window type with Tool and keep the other hints. Any other
    // value leaves the flags alone.
    const QString border = E.getAttr(QStringLiteral("borderstyle"), QString()).toLower();
    if (border == QLatin1String("none"))
        flags |= Qt::FramelessWindowHint;
    else if (border == QLatin1String("toolwin") || border == QLatin1String("sizetoolwin"))
        flags = (flags & ~Qt::WindowType_Mask) | Qt::Tool;
    if (E.getAttr(QStringLiteral("topmost"), false))
        flags |= Qt::WindowStaysOnTopHint;
    // setWindowFlags hides a visible widget, so the window is shown again if it was visible. The
    // whole step is skipped when nothing changed, which avoids that flicker.
    if (flags != fWindow.windowFlags()) {
        const bool shown = fWindow.isVisible();
        fWindow.setWindowFlags(flags);
        if (shown)
            fWindow.show();
    }

    // The button groups give way to the plug-in's fields.
    for (QGroupBox *g : {fWindow.gbBasic, fWindow.gbCash, fWindow.gbReports})
        g->hide();
    fCreatorForms = new TKelVCLCreatorForms(&fWindow);
    fCreatorForms->setParent(this); // goes with the view, after the window's widgets
    fCreatorForms->setKelDB(nullptr, QString());
    fCreatorForms->BuildForm(E, fWindow.panelTop, host, &fPlugins, true);
    // The panel is not a top-level window, so the event filter never sees it, and its labels are
    // filled here directly.
    RegisterCreateWindow(fWindow.panelTop, fWindow.ApplicationName(),
                         TfHome::HomePageAddress(fWindow.Setup().Branding).toString());
    Q_EMIT homePageBuilt();

    // The host gets its form and "foncreateform" on its own thread.
    TPlugins *plugins = &fPlugins;
    // The QPointer lets the queued call notice that the creator was deleted before it ran. The
    // form is passed through its IScriptForm interface, and the host as a raw pointer taken from
    // the plug-in.
    QPointer<TKelVCLCreatorForms> creator = fCreatorForms;
    IScriptForm *form = fCreatorForms;
    QMetaObject::invokeMethod(
        plugins,
        [plugins, host, form, creator] {
            if (!creator)
                return;
            host->setFormCreator(form);
            plugins->HomePageCreated();
        },
        Qt::QueuedConnection);
}

void TPluginsView::OpenTarget(const QString &lTarget)
{
    const QString t = lTarget.trimmed();
    QUrl url;
    const QFileInfo file(t);
    if (file.isAbsolute() && file.isFile()) {
        if (!file.isExecutable())
            url = QUrl::fromLocalFile(file.absoluteFilePath());
    } else {
        // StrictMode makes malformed input invalid instead of silently corrected.
        const QUrl u(t, QUrl::StrictMode);
        const QString scheme = u.scheme().toLower();
        if (u.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                            scheme == QLatin1String("mailto")))
            url = u;
    }
    // An empty url means refused: only the log records it.
    if (url.isEmpty()) {
        fWindow.Home().Logs(QStringLiteral("Plugin: Alert: nie otwarto (dozwolone są adresy http, https, mailto i "
                                           "pliki, które nie są programami): ") +
                            t);
        return;
    }
    // Without an OpenDocument handler an accepted target is dropped without a message.
    if (fWindow.OpenDocument)
        fWindow.OpenDocument(url);
}

void RegisterCreateWindow(QWidget *lForm, const QString &lApplicationName, const QString &lWWW)
{
    if (!lForm)
        return;
    // findChildren searches recursively; a form that is itself a label is put first.
    QList<QLabel *> labels = lForm->findChildren<QLabel *>();
    if (auto *self = qobject_cast<QLabel *>(lForm))
        labels.prepend(self);
    for (QLabel *l : labels) {
        QString text = l->text();
        // Texts without a brace cannot hold a template and are left untouched.
        if (!text.contains(QLatin1Char('{')))
            continue;
        // The replacements run in order and ignore case. "{APP} - {Www}" with name "A" and address
        // "h" becomes "A - h". An application name that contains "{www}" would also be replaced in
        // the second step.
        text.replace(QStringLiteral("{app}"), lApplicationName, Qt::CaseInsensitive);
        text.replace(QStringLiteral("{www}"), lWWW, Qt::CaseInsensitive);
        l->setText(text);
    }
}

void GlobalKeyDown(QWidget *lForm, int &Key)
{
    if (Key == 27 && lForm)
        lForm->close();
}

} // namespace vkp
