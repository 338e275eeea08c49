#pragma once
// The window's side of the plug-ins: the menu entries built from the plug-in
// descriptions, the home page that replaces the button panel, opening what an
// alert names, and the small window functions every window uses (label
// templates, Escape).
//
// Threads: TPluginsView lives on the GUI thread. The plug-ins and their script
// hosts live on the core thread: a menu click posts the routine call there
// (the window never waits), and the core's notices (plug-ins loaded, home
// page, open) reach the view by queued signals.
#include "scripting/host/formmodel.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QAction;
class QKeyEvent;
class QMenu;
class QMenuBar;
class QWidget;

namespace vkp {

class TfHome;
class TKelVCLCreatorForms;
class TPlugins;
class TScriptWindow;
struct TPluginMenuNode;

// One menu entry created from a plug-in description.
struct TMenuItemInfo {
    QPointer<QAction> Item;
    int Plugin = -1; // index in TPlugins::Plugins(); -1: none
    QString OnClick;
    QString Module;
    IXMLNode E; // the element that holds the entry's "item" element
    QString FileName;
};

class TPluginsView : public QObject {
    Q_OBJECT
public:
    // A child of lWindow. Gives the plug-ins the window's script side (before
    // they are loaded) and follows their notices.
    TPluginsView(TfHome &lWindow, TPlugins &lPlugins);
    ~TPluginsView() override;

    // Builds the menu entries of every plug-in's description.
    void BuildMenus();
    // Builds the home page from the form of plug-in lPlugin into the button
    // panel (the three button groups are hidden), then has the core call
    // "foncreateform".
    void RunMainForm(const TFormInfo &lForm, int lPlugin);
    // Alert 302: an http(s) or mailto address, or an existing file that is not
    // a program, is opened with the desktop; anything else is refused and logged.
    void OpenTarget(const QString &lTarget);

    const QList<TMenuItemInfo> &PluginMenus() const { return fPluginMenus; }
    TKelVCLCreatorForms *CreatorForms() const { return fCreatorForms; }
    std::shared_ptr<TScriptWindow> ScriptWindow() const { return fScriptWindow; }

Q_SIGNALS:
    // The home page has been built (its fields exist).
    void homePageBuilt();
    void menusBuilt();

private:
    void BuildItems(const QList<TPluginMenuNode> &lItems, QObject *lParent, int lPlugin, const QString &lModule,
                    const QString &lFileName, const IXMLNode &lHolder);
    void MenuClick(QAction *lItem);

    TfHome &fWindow;
    TPlugins &fPlugins;
    std::shared_ptr<TScriptWindow> fScriptWindow;
    QList<TMenuItemInfo> fPluginMenus;
    TKelVCLCreatorForms *fCreatorForms = nullptr;
};

// Replaces "{app}" and "{www}" (any case) in the texts of the window's labels
// by the application name and the home page address.
void RegisterCreateWindow(QWidget *lForm, const QString &lApplicationName, const QString &lWWW);
// Closes lForm when Key is Escape (27); Key is left as it was.
void GlobalKeyDown(QWidget *lForm, int &Key);

} // namespace vkp
