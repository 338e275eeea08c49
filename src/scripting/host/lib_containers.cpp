// The containers scripts use to carry records (library "KelFMUtils"):
// TKelFMUniItem, TKelFMDictionary and TKelFMDataTable. A dictionary that is a
// row of a table stays valid for a script that holds it after the table
// deleted it.
#include "foundation/containers/kelcontainers.h"
#include "foundation/database/keltable.h"
#include "scripting/host/hostobjects.h"

namespace vkp::scripthost {

namespace {

class TUniItemObject : public Object {
public:
    using Object::Object;
    TKelFMUniItem fItem;
};

class TDictionaryObject : public Object {
public:
    TDictionaryObject(const script::ClassInfo *c, std::shared_ptr<TKelFMDictionary> d) : Object(c), fDict(std::move(d)) {}
    std::shared_ptr<TKelFMDictionary> fDict;
};

class TDataTableObject : public Object {
public:
    using Object::Object;
    TKelFMDataTable fTable;
};

// Each of these three casts is unchecked: it is used only inside methods of its own registered
// class, whose objects come from the matching constructor or from wrapRow.
TKelFMUniItem &uni(Object *o) { return static_cast<TUniItemObject *>(o)->fItem; }
TKelFMDictionary &dict(Object *o) { return *static_cast<TDictionaryObject *>(o)->fDict; }
TKelFMDataTable &table(Object *o) { return static_cast<TDataTableObject *>(o)->fTable; }

// Each call makes a new script object around the same dictionary. For example, reading Items[0]
// twice gives two objects that share one row, and a change made through either shows in both. A
// null pointer gives script nil rather than an object wrapping nothing.
Value wrapRow(Engine &en, const std::shared_ptr<TKelFMDictionary> &d)
{
    if (!d)
        return nil();
    // The class is looked up by name at call time, so TKelFMDictionary must already be registered.
    // RegisterContainers does this before any of these methods can run, and NewDictionary relies
    // on it too.
    return Value(new TDictionaryObject(en.findClass(QStringLiteral("TKelFMDictionary")), d));
}

} // namespace

void RegisterContainers(TKelVCLInterpreter &H)
{
    Engine &e = H.Scripter();
    // The builder is kept in a variable because the three text properties are added to it in the
    // loop below.
    auto u = e.registerClass(QStringLiteral("TKelFMUniItem"));
    // Takes 0 to 3 arguments and passes them in order to the TKelFMUniItem constructor, with each
    // missing one as empty text. For example, Create('a') passes 'a', '' and ''.
    u.constructor([](Engine &, const script::ClassInfo *ci, Args a) -> Object * {
        auto *o = new TUniItemObject(ci);
        o->fItem = TKelFMUniItem(a.size() > 0 ? S(a[0]) : QString(), a.size() > 1 ? S(a[1]) : QString(),
                                 a.size() > 2 ? S(a[2]) : QString());
        return o;
    }, 0, 3);
    // Each property gets its own copy of the member pointer, so its getter and setter reach the
    // right field after the loop ends. Whatever value a script assigns is stored as text through
    // S.
    for (auto [name, field] : {std::pair{"Name", &TKelFMUniItem::Name}, std::pair{"Value", &TKelFMUniItem::Value},
                               std::pair{"Value2", &TKelFMUniItem::Value2}})
        u.property(QString::fromLatin1(name), [member = field](Engine &, Object *o) { return Value(uni(o).*member); },
                   [member = field](Engine &, Object *o, const Value &v) { uni(o).*member = S(v); });

    e.registerClass(QStringLiteral("TKelFMDictionary"))
        .constructor([](Engine &, const script::ClassInfo *ci, Args) -> Object * {
            // A dictionary created by a script has its own shared pointer and is not shared with
            // any data table.
            return new TDictionaryObject(ci, std::make_shared<TKelFMDictionary>());
        })
        .method(QStringLiteral("Add"), [](Engine &, Object *o, Args a) { return Value(dict(o).Add(S(a[0]), S(a[1]))); }, 2, 2)
        .method(QStringLiteral("AddExt"),
                [](Engine &, Object *o, Args a) { return Value(dict(o).AddExt(S(a[0]), S(a[1]), int(a[2].toInt()))); }, 3, 3)
        // Get(Key, Default): the value; Get(Key, var Value, var ID): whether the key exists.
        .method(QStringLiteral("Get"),
                [](Engine &, Object *o, Args a) -> Value {
                    // The two forms are told apart only by the argument count. With three
                    // arguments, the incoming text of the second argument is the starting value
                    // handed to Get.
                    if (a.size() == 2)
                        return Value(dict(o).Get(S(a[0]), S(a[1])));
                    QString v = S(a[1]);
                    // The id is -1 before the call; the script receives whatever Get leaves in it.
                    int id = -1;
                    const bool found = dict(o).Get(S(a[0]), v, id);
                    // Both results are written back into the argument slots, so the script's
                    // variables receive the value and the id.
                    a[1] = Value(v);
                    a[2] = Value(id);
                    return Value(found);
                }, 2, 3, 0x6)
        .method(QStringLiteral("GetItem"), [](Engine &, Object *o, Args a) { return Value(dict(o).GetItem(S(a[0]), S(a[1]))); }, 2, 2)
        .method(QStringLiteral("Delete"),
                [](Engine &, Object *o, Args a) {
                    // The argument's type decides the form: an integer deletes by index, anything
                    // else deletes by key text. For example, Delete(0) removes the entry at index
                    // 0, while Delete('0') removes the key '0'.
                    if (a[0].t == script::VT::Int)
                        dict(o).Delete(int(a[0].i));
                    else
                        dict(o).Delete(S(a[0]));
                    return Value();
                }, 1, 1)
        .method(QStringLiteral("Clear"), [](Engine &, Object *o, Args) { dict(o).Clear(); return Value(); })
        .method(QStringLiteral("GetKey"), [](Engine &, Object *o, Args a) { return Value(dict(o).GetKey(int(a[0].toInt()))); }, 1, 1)
        .method(QStringLiteral("GetValue"), [](Engine &, Object *o, Args a) { return Value(dict(o).GetValue(int(a[0].toInt()))); }, 1, 1)
        .property(QStringLiteral("Count"), [](Engine &, Object *o) { return Value(dict(o).Count()); })
        .property(QStringLiteral("CorrectValue"), [](Engine &, Object *o) { return Value(dict(o).CorrectValue()); },
                  [](Engine &, Object *o, const Value &v) { dict(o).setCorrectValue(v.toBool()); });

    e.registerClass(QStringLiteral("TKelFMDataTable"))
        .constructor([](Engine &, const script::ClassInfo *ci, Args) -> Object * { return new TDataTableObject(ci); })
        .method(QStringLiteral("Add"),
                [](Engine &en, Object *o, Args) {
                    // The script receives the row at index Count()-1, the last one, wrapped around
                    // the table's shared pointer rather than a copy.
                    table(o).Add();
                    return wrapRow(en, table(o).getShared(table(o).Count() - 1));
                })
        .method(QStringLiteral("AddItem"),
                [](Engine &en, Object *o, Args a) {
                    table(o).AddItem(S(a[0]), S(a[1]));
                    return wrapRow(en, table(o).getShared(table(o).Count() - 1));
                }, 2, 2)
        // AddRow(T): the current row of a query result; nil for nil.
        .method(QStringLiteral("AddRow"),
                [](Engine &en, Object *o, Args a) {
                    // This is a checked cast, so a value that is not a query result gives nullptr.
                    // The table is then left unchanged and the script gets nil.
                    TKelTable *t = TableOf(a[0]);
                    if (!t)
                        return nil();
                    table(o).AddRow(t);
                    return wrapRow(en, table(o).getShared(table(o).Count() - 1));
                }, 1, 1)
        .method(QStringLiteral("Delete"), [](Engine &, Object *o, Args a) { table(o).Delete(int(a[0].toInt())); return Value(); }, 1, 1)
        .method(QStringLiteral("FindValue"),
                [](Engine &, Object *o, Args a) { return Value(table(o).FindValue(int(a[0].toInt()), S(a[1]), S(a[2]))); }, 3, 3)
        .method(QStringLiteral("Clear"), [](Engine &, Object *o, Args) { table(o).Clear(); return Value(); })
        .method(QStringLiteral("getItem"), [](Engine &en, Object *o, Args a) { return wrapRow(en, table(o).getShared(int(a[0].toInt()))); }, 1, 1)
        .indexedProperty(QStringLiteral("Items"),
                         [](Engine &en, Object *o, Args a) { return wrapRow(en, table(o).getShared(int(a[0].toInt()))); }, nullptr, true)
        .property(QStringLiteral("Count"), [](Engine &, Object *o) { return Value(table(o).Count()); })
        .property(QStringLiteral("CorrectValue"), [](Engine &, Object *o) { return Value(table(o).CorrectValue()); },
                  [](Engine &, Object *o, const Value &v) { table(o).setCorrectValue(v.toBool()); });
}

// A row as a new dictionary of column name -> value text (TKelDatabase.GetValuesDict).
Value NewDictionary(Engine &en, const QList<QPair<QString, QString>> &lPairs)
{
    // The new dictionary is not tied to any table. Pairs are added in the given column order;
    // GetValuesDict in the database library builds its result through here.
    auto d = std::make_shared<TKelFMDictionary>();
    for (const auto &p : lPairs)
        d->Add(p.first, p.second);
    return wrapRow(en, d);
}

} // namespace vkp::scripthost
