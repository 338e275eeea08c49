#pragma once
// Internal to the script host: small helpers shared by the binding files.
#include "scripting/host/kelvclinterpreter.h"

namespace vkp {
class TKelDatabase;
}

namespace vkp::scripthost {

using script::Args;
using script::Engine;
using script::Object;
using script::Value;

inline QString S(const Value &v) { return v.toString(); }
inline Value nil() { return Value(static_cast<Object *>(nullptr)); }

// The object of class T behind a script value, or null.
template <class T>
T *as(const Value &v)
{
    Object *o = v.obj();
    return o ? dynamic_cast<T *>(o) : nullptr;
}

// A registry object of the scripts (TRegistry); "SetRootKey" changes its root.
class TRegistryObject : public Object {
public:
    using Object::Object;
    QString RootKey = QStringLiteral("HKEY_CURRENT_USER");
    QString CurrentPath; // the open key, without a leading separator
    bool Open = false;
};

// The service's queue database as a script object (not owned).
Value WrapServiceDatabase(TKelVCLInterpreter &H, TKelDatabase *lDB);

} // namespace vkp::scripthost
