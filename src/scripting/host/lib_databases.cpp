// Library "KelFMDatabases": the database, its query results and the row
// writer as script classes, the constant "_WERSJA" and the database's
// OnLogEvent.
#include "foundation/database/keldatabase.h"
#include "foundation/database/keltable.h"
#include "foundation/utils/codepage.h"
#include "foundation/utils/keldates.h"
#include "foundation/utils/kelfmutils_text.h"
#include "scripting/host/hostobjects.h"

#include <QThread>

namespace vkp::scripthost {

namespace {

// A database seen by scripts: one the script opened (owned, closed when the
// last script reference goes) or the service's queue database (not owned).
class TDbObject : public Object {
public:
    // fDB is set in both cases; when the object owns the database, fOwned also takes it, so it is
    // deleted with this object.
    TDbObject(const script::ClassInfo *c, TKelDatabase *db, bool owned) : Object(c), fDB(db)
    {
        if (owned)
            fOwned.reset(db);
    }
    // The log handler is cleared before fOwned is destroyed after this body. The handler holds
    // this object's raw pointer, so any line logged while the database is being deleted would
    // otherwise fire an event on an object already being torn down. A database that is not owned
    // keeps its handler untouched.
    ~TDbObject() override
    {
        if (fOwned)
            fOwned->setOnLogEvent(nullptr);
    }
    // This raw pointer is used by every method. db() raises EDatabaseError when it is null instead
    // of dereferencing it.
    TKelDatabase *fDB;
    std::unique_ptr<TKelDatabase> fOwned;
};

// Query results and row writers keep their database alive.
class TTableObject : public Object {
public:
    // Takes ownership of the query result; fDbRef keeps the database's script object referenced
    // while the result exists.
    TTableObject(const script::ClassInfo *c, TKelTable *t, TDbObject *db) : Object(c), fTable(t), fDbRef(db) {}
    std::unique_ptr<TKelTable> fTable;
    script::Ptr<TDbObject> fDbRef;
};

class TRowObject : public Object {
public:
    // The row writer is owned the same way. Its TKelInsertUpdateRow was built on the database that
    // fDbRef keeps referenced.
    TRowObject(const script::ClassInfo *c, TKelInsertUpdateRow *r, TDbObject *db) : Object(c), fRow(r), fDbRef(db) {}
    std::unique_ptr<TKelInsertUpdateRow> fRow;
    script::Ptr<TDbObject> fDbRef;
};

class TConnectionObject : public Object {
public:
    // Owns the connection description; wrapConnection hands every new description to one of these.
    TConnectionObject(const script::ClassInfo *c, TKelDatabasesConnection *con) : Object(c), fCon(con) {}
    std::unique_ptr<TKelDatabasesConnection> fCon;
};

// A null description becomes nil; otherwise the new object takes ownership of c.
Value wrapConnection(Engine &en, TKelDatabasesConnection *c)
{
    if (!c)
        return nil();
    return Value(new TConnectionObject(en.findClass(QStringLiteral("TKelDatabasesConnection")), c));
}

// e.raise ends the call with a script error, so the dereference below is reached only with a
// database present.
TKelDatabase &db(Engine &e, Object *o)
{
    auto *d = static_cast<TDbObject *>(o);
    if (!d->fDB)
        e.raise(QStringLiteral("EDatabaseError"), QStringLiteral("Baza danych nie jest otwarta"));
    return *d->fDB;
}
// Both casts are unchecked and are used only by the methods of TKelTable and TKelInsertUpdateRow
// on their own objects.
TKelTable &table(Object *o) { return *static_cast<TTableObject *>(o)->fTable; }
TKelInsertUpdateRow &row(Object *o) { return *static_cast<TRowObject *>(o)->fRow; }

// The registered class infos are shared through one shared_ptr captured by the lambdas. rowClass
// is filled in only after the TKelDatabase methods are registered, so InsertUpdateRow must read it
// through lib when it runs, not copy it at registration.
struct TLibrary {
    const script::ClassInfo *dbClass = nullptr;
    const script::ClassInfo *tableClass = nullptr;
    const script::ClassInfo *rowClass = nullptr;
};

// A database the script opened: its log event goes to the handler the script
// assigned, on the host's thread only (other threads' lines are not passed).
TDbObject *newOwned(Engine &e, const TLibrary &lib, TKelDatabase *d)
{
    auto *o = new TDbObject(lib.dbClass, d, true);
    // The thread that opens the database is recorded, so the handler can compare it with the
    // thread that logs later.
    QThread *thread = QThread::currentThread();
    // The handler captures the engine by reference and the object by raw pointer. It stays valid
    // because the TDbObject destructor removes it before the database goes. Lines logged on any
    // other thread are dropped, because the engine belongs to the host's thread.
    d->setOnLogEvent([&e, o, thread](TKelDatabase *, const QString &S, int lCount) {
        if (QThread::currentThread() != thread)
            return;
        // A script error raised by the handler is swallowed here, so the database call that logged
        // the line still completes.
        try {
            e.fireEvent(o, QStringLiteral("OnLogEvent"), {Value(o), Value(S), Value(lCount)});
        } catch (const script::ScriptError &) {
            // A failing handler must not break the database's own work.
        }
    });
    return o;
}

// A null database, for example a failed CreateSQLite, gives nil instead of an object whose methods
// would all raise.
Value wrapOwned(Engine &e, const TLibrary &lib, TKelDatabase *d)
{
    return d ? Value(newOwned(e, lib, d)) : nil();
}

// Opens the database a link text names. A link without a database or a
// failed connect raises EDatabaseError with the reason; the link itself is
// not shown, as it may hold a password.
TKelDatabase *openByLink(Engine &e, const QString &lLink)
{
    // Both library exceptions and standard exceptions are turned into a reason text. Only that
    // text goes into the script error, never the link.
    QString reason;
    try {
        return TKelDatabase::CreateByLinkText(lLink);
    } catch (const Exception &ex) {
        reason = ex.message();
    } catch (const std::exception &ex) {
        reason = QString::fromLocal8Bit(ex.what());
    }
    // This is reached only after one of the catches; raise leaves the function, so nothing falls
    // off the end.
    e.raise(QStringLiteral("EDatabaseError"), QStringLiteral("Nie można otworzyć bazy danych: ") + reason);
}

// dbo is cast without a check: every caller passes the TKelDatabase object whose method is
// running. A null result gives nil.
Value wrapTable(const TLibrary &lib, Object *dbo, TKelTable *t)
{
    if (!t)
        return nil();
    return Value(new TTableObject(lib.tableClass, t, static_cast<TDbObject *>(dbo)));
}

// The bytes of the Ansi field accessors are decoded with fromCp1250 before they reach the script
// as text.
QString ansi(const QByteArray &b) { return fromCp1250(b); }

} // namespace

// Unlike table(), this uses dynamic_cast because it receives arbitrary script values, for example
// the argument of TKelFMDataTable.AddRow. Anything whose object is not a TTableObject gives
// nullptr.
TKelTable *TableOf(const Value &lTable)
{
    auto *t = dynamic_cast<TTableObject *>(lTable.obj());
    return t ? t->fTable.get() : nullptr;
}

void RegisterDatabases(TKelVCLInterpreter &H)
{
    Engine &e = H.Scripter();
    // This is filled in step by step as the classes below are registered, and read by the lambdas
    // when they run.
    auto lib = std::make_shared<TLibrary>();
    e.defineConstant(QStringLiteral("_WERSJA"), Value(QStringLiteral("18.1.20")));

    // A connection description: CreateCon(link text), or a database's CDB.
    auto con = [](Object *o) -> const TKelDatabasesConnection & { return *static_cast<TConnectionObject *>(o)->fCon; };
    // Builds a read-only getter for one text field of the connection through a member pointer.
    // Port is the exception: it is returned separately as a 64-bit integer.
    auto conText = [con](QString TKelDatabasesConnection::*f) { return [con, f](Engine &, Object *o) { return Value(con(o).*f); }; };
    // No constructor is registered, so scripts get a connection only from CreateCon or from a
    // database's CDB.
    e.registerClass(QStringLiteral("TKelDatabasesConnection"))
        .classMethod(QStringLiteral("CreateCon"), [](Engine &en, Object *, Args a) { return wrapConnection(en, TKelDatabasesConnection::CreateCon(S(a[0]))); }, 1, 1)
        .property(QStringLiteral("Link"), [con](Engine &, Object *o) { return Value(con(o).Link()); })
        .property(QStringLiteral("Protocol"), conText(&TKelDatabasesConnection::fDBProtocol))
        .property(QStringLiteral("Host"), conText(&TKelDatabasesConnection::fHost))
        .property(QStringLiteral("Login"), conText(&TKelDatabasesConnection::fLogin))
        .property(QStringLiteral("Database"), conText(&TKelDatabasesConnection::fDatabase))
        .property(QStringLiteral("Port"), [con](Engine &, Object *o) { return Value(int64_t(con(o).fPort)); });
    e.registerClass(QStringLiteral("TKelInsertRowItem"));
    // The class of the library's own errors, so that a script can catch them by name.
    e.registerClass(QStringLiteral("EDatabaseError"), QStringLiteral("Exception"));

    // The builder is kept so its class info can be stored in lib before the methods are chained
    // on.
    auto dbc = e.registerClass(QStringLiteral("TKelDatabase"));
    lib->dbClass = dbc.info();
    // Adapts the single-text methods that return an int, ExecSQL and ExecSQLInline, so the result
    // reaches the script as an integer.
    auto sqlText = [](int (TKelDatabase::*fn)(const QString &)) {
        return [fn](Engine &en, Object *o, Args a) { return Value((db(en, o).*fn)(S(a[0]))); };
    };
    dbc.classMethod(QStringLiteral("CreateSQLite"),
                    [lib](Engine &en, Object *, Args a) {
                        // The second argument is optional and becomes empty text when it is
                        // missing.
                        return wrapOwned(en, *lib, TKelDatabase::CreateSQLite(S(a[0]), a.size() > 1 ? S(a[1]) : QString()));
                    }, 1, 2)
        .classMethod(QStringLiteral("CreateByLinkText"),
                     [lib](Engine &en, Object *, Args a) { return wrapOwned(en, *lib, openByLink(en, S(a[0]))); }, 1, 1)
        .constructor([lib](Engine &en, const script::ClassInfo *, Args a) -> Object * {
            // Unlike the class methods, this path passes openByLink's result straight to newOwned
            // without a nil check.
            return newOwned(en, *lib, openByLink(en, S(a[0])));
        }, 1, 1)
        .method(QStringLiteral("ExecSQL"), sqlText(&TKelDatabase::ExecSQL), 1, 1)
        .method(QStringLiteral("ExecSQLInline"), sqlText(&TKelDatabase::ExecSQLInline), 1, 1)
        .method(QStringLiteral("GetTable"),
                [lib](Engine &en, Object *o, Args a) {
                    // Missing second and third arguments are passed as 0.
                    return wrapTable(*lib, o, db(en, o).GetTable(S(a[0]), a.size() > 1 ? int(a[1].toInt()) : 0,
                                                                 a.size() > 2 ? int(a[2].toInt()) : 0));
                }, 1, 3)
        .method(QStringLiteral("GetAll"), [lib](Engine &en, Object *o, Args a) { return wrapTable(*lib, o, db(en, o).GetAll(S(a[0]))); }, 1, 1)
        .method(QStringLiteral("GetRows"), [lib](Engine &en, Object *o, Args a) { return wrapTable(*lib, o, db(en, o).GetRows(S(a[0]))); }, 1, 1)
        .method(QStringLiteral("GetRow"), [lib](Engine &en, Object *o, Args a) { return wrapTable(*lib, o, db(en, o).GetRow(S(a[0]))); }, 1, 1)
        .method(QStringLiteral("GetValue"),
                [](Engine &en, Object *o, Args a) {
                    return Value(db(en, o).GetValue(S(a[0]), a.size() > 1 ? S(a[1]) : QString(), a.size() > 2 ? int(a[2].toInt()) : 0));
                }, 1, 3)
        .method(QStringLiteral("GetValueS"),
                [](Engine &en, Object *o, Args a) { return Value(db(en, o).GetValueS(S(a[0]), a.size() > 1 ? S(a[1]) : QString())); }, 1, 2)
        .method(QStringLiteral("GetValueI"),
                [](Engine &en, Object *o, Args a) { return Value(int64_t(db(en, o).GetValueI(S(a[0]), a.size() > 1 ? a[1].toInt() : 0))); }, 1, 2)
        .method(QStringLiteral("GetValueL"),
                [](Engine &en, Object *o, Args a) { return Value(int64_t(db(en, o).GetValueI(S(a[0]), a.size() > 1 ? a[1].toInt() : 0))); }, 1, 2)
        .method(QStringLiteral("GetValueD"),
                [](Engine &en, Object *o, Args a) { return Value(db(en, o).GetValueD(S(a[0]), a.size() > 1 ? a[1].toDouble() : 0)); }, 1, 2)
        .method(QStringLiteral("GetValueB"),
                [](Engine &en, Object *o, Args a) { return Value(db(en, o).GetValueB(S(a[0]), a.size() > 1 && a[1].toBool())); }, 1, 2)
        .method(QStringLiteral("CountSQL"), [](Engine &en, Object *o, Args a) { return Value(int64_t(db(en, o).CountSQL(S(a[0])))); }, 1, 1)
        .method(QStringLiteral("SumSQL"), [](Engine &en, Object *o, Args a) { return Value(db(en, o).SumSQL(S(a[0]))); }, 1, 1)
        .method(QStringLiteral("RowExists"), [](Engine &en, Object *o, Args a) { return Value(db(en, o).RowExists(S(a[0]), S(a[1]))); }, 2, 2)
        .method(QStringLiteral("SetValue"),
                [](Engine &en, Object *o, Args a) { return Value(db(en, o).SetValue(S(a[0]), S(a[1]), S(a[2]), S(a[3]), S(a[4]))); }, 5, 5)
        .method(QStringLiteral("GetLastInsertRowID"), [](Engine &en, Object *o, Args) { return Value(int64_t(db(en, o).GetLastInsertRowID())); })
        .method(QStringLiteral("InsertUpdateRow"),
                [lib](Engine &en, Object *o, Args a) {
                    // The row writer holds a reference to this database object. It uses
                    // lib->rowClass, which is set further down, when TKelInsertUpdateRow is
                    // registered.
                    return Value(new TRowObject(lib->rowClass, db(en, o).InsertUpdateRow(S(a[0])), static_cast<TDbObject *>(o)));
                }, 1, 1)
        .method(QStringLiteral("CreateTable"),
                [](Engine &en, Object *o, Args a) { return Value(db(en, o).CreateTable(S(a[0]), S(a[1]), a.size() > 2 && a[2].toBool())); }, 2, 3)
        .method(QStringLiteral("AlterTable"), [](Engine &en, Object *o, Args a) { return Value(db(en, o).AlterTable(S(a[0]), S(a[1]))); }, 2, 2)
        .method(QStringLiteral("TableExists"), [](Engine &en, Object *o, Args a) { return Value(db(en, o).TableExists(S(a[0]))); }, 1, 1)
        .method(QStringLiteral("ViewExists"), [](Engine &en, Object *o, Args a) { return Value(db(en, o).ViewExists(S(a[0]))); }, 1, 1)
        .method(QStringLiteral("FieldExists"), [](Engine &en, Object *o, Args a) { return Value(db(en, o).FieldExists(S(a[0]), S(a[1]))); }, 2, 2)
        .method(QStringLiteral("FieldType"), [](Engine &en, Object *o, Args a) { return Value(db(en, o).FieldType(S(a[0]), S(a[1]))); }, 2, 2)
        .method(QStringLiteral("PrimaryKeyForTable"), [](Engine &en, Object *o, Args a) { return Value(db(en, o).PrimaryKeyForTable(S(a[0]))); }, 1, 1)
        .method(QStringLiteral("Tables"), [](Engine &en, Object *o, Args) { return Value(db(en, o).Tables()); })
        .method(QStringLiteral("Views"), [](Engine &en, Object *o, Args) { return Value(db(en, o).Views()); })
        .method(QStringLiteral("Fields"), [](Engine &en, Object *o, Args a) { return Value(db(en, o).Fields(S(a[0])).join(QLatin1Char('\n'))); }, 1, 1)
        .method(QStringLiteral("ClearBuffers"), [](Engine &en, Object *o, Args) { return Value(db(en, o).ClearBuffers()); })
        // Transactions: one level; Start makes the next ExecSQL begin one.
        .method(QStringLiteral("Start"), [](Engine &en, Object *o, Args) { return Value(db(en, o).Start()); })
        .method(QStringLiteral("BeginTransaction"), [](Engine &en, Object *o, Args) { return Value(db(en, o).BeginTransaction()); })
        .method(QStringLiteral("Commit"), [](Engine &en, Object *o, Args) { return Value(db(en, o).Commit()); })
        .method(QStringLiteral("Rollback"), [](Engine &en, Object *o, Args) { return Value(db(en, o).Rollback()); })
        // The first row as a new TKelFMDictionary (column name -> value text); nil without a row.
        .method(QStringLiteral("GetValuesDict"),
                [](Engine &en, Object *o, Args a) {
                    // The result stays in a unique_ptr because it is never handed to the script;
                    // it is deleted on every return path.
                    std::unique_ptr<TKelTable> t(db(en, o).GetTable(S(a[0]), 1, 0));
                    if (!t || t->Eof())
                        return nil();
                    QList<QPair<QString, QString>> row;
                    // Columns are taken in result order, each value as its text from GetFields.
                    for (int i = 0; i < t->ColCount(); ++i)
                        row.append({t->GetColumnName(i), t->GetFields(i)});
                    return NewDictionary(en, row);
                }, 1, 1)
        // UpdateBlobSQL(Tabela, Pole, Where, FileName, Bufor[, fType, fmType, fUproszczone]):
        // the file's bytes, else Bufor's ("%base64%..." decoded).
        .method(QStringLiteral("UpdateBlobSQL"),
                [](Engine &en, Object *o, Args a) {
                    // Missing optional arguments become empty text, and the flag becomes false.
                    // For example, with three arguments FileName, Bufor, fType and fmType are all
                    // empty.
                    auto opt = [&a](size_t i) { return a.size() > i ? S(a[i]) : QString(); };
                    return Value(db(en, o).UpdateBlobSQL(S(a[0]), S(a[1]), S(a[2]), opt(3), TextToByteString(opt(4)), opt(5), opt(6),
                                                         a.size() > 7 && a[7].toBool()));
                }, 3, 8)
        .property(QStringLiteral("CDB"),
                  [](Engine &en, Object *o) {
                      // The description is copied, so the script's connection object owns what it
                      // deletes and stays valid after the database object is gone.
                      const TKelDatabasesConnection *c = db(en, o).CDB();
                      return c ? wrapConnection(en, new TKelDatabasesConnection(*c)) : nil();
                  })
        .classMethod(QStringLiteral("CreateCon"),
                     [](Engine &en, Object *, Args a) { return wrapConnection(en, TKelDatabasesConnection::CreateCon(S(a[0]))); }, 1, 1)
        .classMethod(QStringLiteral("Version"), [](Engine &, Object *, Args) { return Value(TKelDatabase::Version()); })
        .event(QStringLiteral("OnLogEvent"));

    auto tc = e.registerClass(QStringLiteral("TKelTable"));
    lib->tableClass = tc.info();
    // text1 and byName adapt const TKelTable methods that return text from a column index or a
    // column name.
    auto text1 = [](QString (TKelTable::*fn)(int) const) {
        return [fn](Engine &, Object *o, Args a) { return Value((table(o).*fn)(int(a[0].toInt()))); };
    };
    auto byName = [](QString (TKelTable::*fn)(const QString &) const) {
        return [fn](Engine &, Object *o, Args a) { return Value((table(o).*fn)(S(a[0]))); };
    };
    // Eof and EOF_ read the same state; the second name is only an alias.
    tc.property(QStringLiteral("Eof"), [](Engine &, Object *o) { return Value(table(o).Eof()); })
        .property(QStringLiteral("EOF_"), [](Engine &, Object *o) { return Value(table(o).Eof()); })
        .property(QStringLiteral("ColCount"), [](Engine &, Object *o) { return Value(table(o).ColCount()); })
        .property(QStringLiteral("RowCount"), [](Engine &, Object *o) { return Value(table(o).RowCount()); })
        .property(QStringLiteral("RecNo"), [](Engine &, Object *o) { return Value(table(o).RecNo()); })
        .property(QStringLiteral("ID"), [](Engine &, Object *o) { return Value(int64_t(table(o).ID())); })
        .property(QStringLiteral("Query"), [](Engine &, Object *o) { return Value(table(o).Query()); })
        .method(QStringLiteral("Next"), [](Engine &, Object *o, Args) { return Value(table(o).Next()); })
        .method(QStringLiteral("Previous"), [](Engine &, Object *o, Args) { return Value(table(o).Previous()); })
        .method(QStringLiteral("MoveFirst"), [](Engine &, Object *o, Args) { return Value(table(o).MoveFirst()); })
        .method(QStringLiteral("MoveLast"), [](Engine &, Object *o, Args) { return Value(table(o).MoveLast()); })
        .method(QStringLiteral("GetFields"), text1(&TKelTable::GetFields), 1, 1)
        .method(QStringLiteral("GetColumnName"), text1(&TKelTable::GetColumnName), 1, 1)
        .method(QStringLiteral("GetColumnType"), text1(&TKelTable::GetColumnType), 1, 1)
        .method(QStringLiteral("GetFieldByName"), byName(&TKelTable::GetFieldByName), 1, 1)
        .method(QStringLiteral("GetFieldValueS"), byName(&TKelTable::GetFieldValueS), 1, 1)
        .method(QStringLiteral("GetFieldValueL"), [](Engine &, Object *o, Args a) { return Value(int64_t(table(o).GetFieldValueL(S(a[0])))); }, 1, 1)
        .method(QStringLiteral("GetFieldValueD"), [](Engine &, Object *o, Args a) { return Value(table(o).GetFieldValueD(S(a[0]))); }, 1, 1)
        .method(QStringLiteral("GetFieldValueB"), [](Engine &, Object *o, Args a) { return Value(table(o).GetFieldValueB(S(a[0]))); }, 1, 1)
        .method(QStringLiteral("GetFloatFieldByName"), [](Engine &, Object *o, Args a) { return Value(table(o).GetFloatFieldByName(S(a[0]))); }, 1, 1)
        .method(QStringLiteral("GetIntFieldByName"), [](Engine &, Object *o, Args a) { return Value(int64_t(table(o).GetIntFieldByName(S(a[0])))); }, 1, 1)
        .method(QStringLiteral("FieldExists"), [](Engine &, Object *o, Args a) { return Value(table(o).FieldExists(S(a[0]))); }, 1, 1)
        .method(QStringLiteral("FieldByNameIfExists"),
                [](Engine &, Object *o, Args a) { return Value(table(o).FieldByNameIfExists(S(a[0]), S(a[1]))); }, 2, 2)
        .method(QStringLiteral("FieldAsInteger"), [](Engine &, Object *o, Args a) { return Value(int64_t(table(o).FieldAsInteger(int(a[0].toInt())))); }, 1, 1)
        .method(QStringLiteral("FieldAsDouble"), [](Engine &, Object *o, Args a) { return Value(table(o).FieldAsDouble(int(a[0].toInt()))); }, 1, 1)
        .method(QStringLiteral("ConvertToCSV"), [](Engine &, Object *o, Args a) { return Value(table(o).ConvertToCSV(a.empty() ? QStringLiteral(";") : S(a[0]))); }, 0, 1)
        .method(QStringLiteral("ConvertToXML"),
                [](Engine &, Object *o, Args a) {
                    // Missing arguments become empty text and false.
                    return Value(table(o).ConvertToXML(a.size() > 0 ? S(a[0]) : QString(), a.size() > 1 && a[1].toBool(),
                                                       a.size() > 2 ? S(a[2]) : QString()));
                }, 0, 3)
        .method(QStringLiteral("Add"), [](Engine &, Object *o, Args a) { table(o).Add(S(a[0]), S(a[1])); return Value(); }, 2, 2)
        // Indexed properties: by column index or by column name.
        .indexedProperty(QStringLiteral("Fields"), [](Engine &, Object *o, Args a) { return Value(table(o).GetFields(int(a[0].toInt()))); })
        .indexedProperty(QStringLiteral("Columns"), [](Engine &, Object *o, Args a) { return Value(table(o).GetColumnName(int(a[0].toInt()))); })
        .indexedProperty(QStringLiteral("AnsiFields"),
                         [](Engine &, Object *o, Args a) { return Value(ansi(table(o).GetAnsiFields(int(a[0].toInt())))); })
        .indexedProperty(QStringLiteral("FieldByName"), [](Engine &, Object *o, Args a) { return Value(table(o).GetFieldByName(S(a[0]))); })
        .indexedProperty(QStringLiteral("AnsiFieldByName"),
                         [](Engine &, Object *o, Args a) { return Value(ansi(table(o).GetAnsiFieldByName(S(a[0])))); })
        .indexedProperty(QStringLiteral("FloatFieldByName"),
                         [](Engine &, Object *o, Args a) { return Value(table(o).GetFloatFieldByName(S(a[0]))); });

    auto rc = e.registerClass(QStringLiteral("TKelInsertUpdateRow"));
    lib->rowClass = rc.info();
    // The first argument must be a TKelDatabase script object with a database; otherwise the call
    // raises EDatabaseError. The writer holds a reference to that object.
    rc.constructor([lib](Engine &en, const script::ClassInfo *, Args a) -> Object * {
          auto *d = as<TDbObject>(a[0]);
          if (!d || !d->fDB)
              en.raise(QStringLiteral("EDatabaseError"), QStringLiteral("Baza danych nie jest otwarta"));
          return new TRowObject(lib->rowClass, new TKelInsertUpdateRow(d->fDB, S(a[1])), d);
      }, 2, 2)
        .method(QStringLiteral("Add"),
                [](Engine &, Object *o, Args a) {
                    // Add(Name, Type, Value [, Verify]) or Add(Name, Type, Type2, Value [, Verify]).
                    if (a.size() >= 4 && a[3].t != script::VT::Bool)
                        row(o).Add(S(a[0]), S(a[1]), S(a[2]), S(a[3]), a.size() > 4 && a[4].toBool());
                    else
                        row(o).Add(S(a[0]), S(a[1]), S(a[2]), a.size() > 3 && a[3].toBool());
                    return Value();
                }, 3, 5)
        .method(QStringLiteral("AddS"), [](Engine &, Object *o, Args a) { row(o).AddS(S(a[0]), S(a[1]), S(a[2])); return Value(); }, 3, 3)
        .method(QStringLiteral("AddL"), [](Engine &, Object *o, Args a) { row(o).AddL(S(a[0]), S(a[1]), a[2].toInt()); return Value(); }, 3, 3)
        .method(QStringLiteral("AddF"), [](Engine &, Object *o, Args a) { row(o).AddF(S(a[0]), S(a[1]), a[2].toDouble()); return Value(); }, 3, 3)
        .method(QStringLiteral("AddD"), [](Engine &, Object *o, Args a) { row(o).AddD(S(a[0]), S(a[1]), a[2].toDouble()); return Value(); }, 3, 3)
        .method(QStringLiteral("AddC"), [](Engine &, Object *o, Args a) { row(o).AddC(S(a[0]), S(a[1]), a[2].toDouble()); return Value(); }, 3, 3)
        .method(QStringLiteral("AddB"), [](Engine &, Object *o, Args a) { row(o).AddB(S(a[0]), S(a[1]), a[2].toBool()); return Value(); }, 3, 3)
        .method(QStringLiteral("AddDT"),
                [](Engine &, Object *o, Args a) {
                    // The script's date value is read as a double and converted by
                    // DateTimeToQDateTime before it is stored.
                    row(o).AddDT(S(a[0]), S(a[1]), DateTimeToQDateTime(a[2].toDouble()));
                    return Value();
                }, 3, 3)
        .method(QStringLiteral("Execute"), [](Engine &, Object *o, Args a) { return Value(int64_t(row(o).Execute(a.empty() ? 0 : a[0].toInt()))); }, 0, 1)
        .method(QStringLiteral("ExecuteS"), [](Engine &, Object *o, Args a) { return Value(int64_t(row(o).ExecuteS(S(a[0])))); }, 1, 1)
        .method(QStringLiteral("Clear"), [](Engine &, Object *o, Args) { row(o).Clear(); return Value(); })
        .method(QStringLiteral("FieldExists"), [](Engine &, Object *o, Args a) { return Value(row(o).FieldExists(S(a[0]))); }, 1, 1)
        .method(QStringLiteral("GetValue"), [](Engine &, Object *o, Args a) { return Value(row(o).GetValue(S(a[0]), a.size() > 1 ? S(a[1]) : QString())); }, 1, 2)
        .method(QStringLiteral("LoadDataFromQuery"),
                [](Engine &, Object *o, Args a) { row(o).LoadDataFromQuery(S(a[0]), a.size() > 1 ? S(a[1]) : QString()); return Value(); }, 1, 2)
        .property(QStringLiteral("Count"), [](Engine &, Object *o) { return Value(row(o).Count()); })
        .property(QStringLiteral("Query"), [](Engine &, Object *o) { return Value(row(o).Query()); });
}

// The service's queue database as a script object (not owned).
Value WrapServiceDatabase(TKelVCLInterpreter &H, TKelDatabase *lDB)
{
    // The object is created as not owned, so releasing it neither deletes the service's database
    // nor clears its log handler. It is nil when lDB is null or TKelDatabase is not registered
    // yet.
    const script::ClassInfo *c = H.Scripter().findClass(QStringLiteral("TKelDatabase"));
    return lDB && c ? Value(new TDbObject(c, lDB, false)) : nil();
}

} // namespace vkp::scripthost
