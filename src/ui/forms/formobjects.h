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
// Any QObject: a field's control, its tab page, or the form's window.
script::Value WrapControlObject(script::Engine &lEngine, const std::shared_ptr<TFormGate> &lGate,
                                const QPointer<QObject> &lControl);

} // namespace vkp
