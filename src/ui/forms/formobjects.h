#pragma once
// The script objects of a script-built form: a field item ("TFieldItem") and
// a control or window ("TFormControl"). They are made and used on the host's
// thread; every property reads or writes the widgets on the GUI thread
// (RunOnGui) through the form's gate, so a field removed or a window closed
// meanwhile reads as empty and ignores writes.
#include "scripting/engine.h"
#include "ui/forms/kelvclcreatorforms.h"

#include <QPointer>

#include <memory>

namespace vkp {

// Registers the two classes in lEngine once (on the host's thread).
void RegisterFormClasses(script::Engine &lEngine);

script::Value WrapItemObject(script::Engine &lEngine, const std::shared_ptr<TFormGate> &lGate,
                             const std::weak_ptr<TFieldItem> &lItem);
// Any QObject: a field's control, its tab page, the form's window, or a
// component of the main window (a menu, an action, a panel).
script::Value WrapControlObject(script::Engine &lEngine, const std::shared_ptr<TFormGate> &lGate,
                                const QPointer<QObject> &lControl);
// The same as a new object not yet held by any value (for defineObject).
script::Object *NewControlObject(script::Engine &lEngine, const std::shared_ptr<TFormGate> &lGate,
                                 const QPointer<QObject> &lControl);
// The widget or action behind a script object made here; null for others.
QObject *ControlOf(const script::Value &lObject);

} // namespace vkp
