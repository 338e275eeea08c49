/*
 * Reads query results and writes single rows through TKelDatabase. TKelTable runs a select, or
 * takes it from the database's query cache, and keeps the rows with a cursor. Its cells are read
 * as text or bytes, values carrying the encryption marker are decrypted, and values set with Add
 * are laid over the current row until the cursor moves. TKelInsertUpdateRow gathers column values
 * with Add and normalizes each one by its given or looked-up column kind. ExecuteS then builds
 * either an UPDATE, when an id is given, or an INSERT, binds the values, runs the statement, and
 * writes blob columns afterwards under the row's key. Small memos and spare items let one writer,
 * filled row after row, skip reparsing kinds and reuse its INSERT text.
 */
#include "foundation/database/keltable.h"

#include "foundation/database/dbhelpers.h"
#include "foundation/database/keldatabase.h"
#include "foundation/database/kelencrypt.h"
#include "foundation/utils/codepage.h"
#include "foundation/utils/exception.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryFile>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <mutex>
#include <thread>

namespace vkp {

namespace {

// This counter is shared by every writer. The atomic increment gives concurrent inserts different
// numbers for the vkpuniq seed.
std::atomic<int> gUniqCounter{0};

bool isWholeNumber(const QString &s)
{
    if (s.isEmpty())
        return false;
    bool ok = false;
    s.toLongLong(&ok);
    return ok;
}

QString literalOf(const TKelBoundValue &b, const TKelDialect *dialect)
{
    const QVariant &v = b.value;
    if (v.isNull() || !v.isValid())
        return QStringLiteral("NULL");
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::Bool:
        return QString::number(v.toLongLong());
    case QMetaType::Double:
        return b.decimals >= 0 ? QString::number(v.toDouble(), 'f', b.decimals) : dbh::numberG15(v.toDouble());
    case QMetaType::QByteArray:
        return QStringLiteral("X'") + QString::fromLatin1(v.toByteArray().toHex()) + QLatin1Char('\'');
    default: {
        QString s = v.toString();
        s = dialect ? dialect->addSlashes(s) : s.replace(QLatin1Char('\''), QLatin1String("''"));
        return QLatin1Char('\'') + s + QLatin1Char('\'');
    }
    }
}

} // namespace

// Each ? outside single quotes takes the next parameter in order. A doubled quote toggles the flag
// twice, so the state stays right. Markers left over after the parameters run out stay as ?.
// Example: "a=? and b='?'" with [5] gives "a=5 and b='?'".
QString renderStatement(const QString &sql, const TKelBoundValues &params, const TKelDialect *dialect)
{
    if (params.isEmpty())
        return sql;
    QString out;
    out.reserve(sql.size() + params.size() * 8);
    int p = 0;
    bool inQuote = false;
    for (QChar c : sql) {
        if (c == QLatin1Char('\''))
            inQuote = !inQuote;
        if (c == QLatin1Char('?') && !inQuote && p < params.size())
            out += literalOf(params[p++], dialect);
        else
            out += c;
    }
    return out;
}

// ---------------------------------------------------------------------------
// TKelTable

TKelTable::TKelTable(TKelDatabase *DB) : fDB(DB)
{
    // Rows are never null after construction, so an empty table reads as EOF rather than failing.
    fRows = std::make_shared<TKelResultSet>();
}

TKelTable::TKelTable(TKelDatabase *DB, const QString &SQL, bool lCache, const TKelBoundValues &params) : fDB(DB)
{
    // A leading '@' is stripped before the text is used as the cache key and run.
    fQuery = SQL.startsWith(QLatin1Char('@')) ? SQL.mid(1) : SQL;
    if (!fDB || !fDB->isConnected()) {
        fRows = std::make_shared<TKelResultSet>();
        return;
    }
    TKelQueriesCache *cache = fDB->QueriesCache();
    // The cache is used only without bound values, because the key is the query text alone. A hit
    // shares the cached rows.
    if (lCache && cache && params.isEmpty()) {
        if (TKelQueryCache *c = cache->FindQuery(fQuery)) {
            fRows = c->Rows();
            fFromCache = true;
            fCacheID = c->ID();
            fDB->countSelect(true);
            return;
        }
    }
    fDB->countSelect(false);
    auto rs = std::make_shared<TKelResultSet>();
    bool done = false;
    // Each "database is locked" error retries the query, pausing between tries unless the database
    // runs in a thread, and after 200 retries the error is thrown. When any other error occurs and
    // TestZConnection(err) returns false, the loop ends with empty rows; when it returns true, the
    // query runs again.
    for (int attempt = 1; !done; ++attempt) {
        QString err;
        if (fDB->runQuery(fQuery, params, *rs, err)) {
            done = true;
            break;
        }
        if (fDB->OnLogEvent())
            fDB->OnLogEvent()(fDB, QStringLiteral("***ERROR: ") + fQuery + QStringLiteral(" [") + err + QLatin1Char(']'), 0);
        if (dbh::lower(err).contains(QLatin1String("database is locked"))) {
            if (attempt >= 201) {
                // Reporting "no rows" here would let a caller act on data it never
                // saw (print twice, insert twice); the failure is raised instead.
                throw Exception(err);
            }
            if (!fDB->InThread())
                std::this_thread::sleep_for(std::chrono::milliseconds(fDB->lockRetryPause()));
            continue;
        }
        if (!fDB->TestZConnection(err))
            break; // reconnected: the query is not repeated, the result stays empty
    }
    // Only a successful read is added to the cache, so a failed query is never served later as an
    // empty cached result.
    if (lCache && cache && params.isEmpty() && done) {
        TKelQueryCache *c = cache->AddQueryResults(fQuery, rs);
        fRows = c->Rows();
        fCacheID = c->ID();
    } else {
        fRows = std::move(rs);
    }
}

TKelTable::~TKelTable() = default;

// The table the query reads from, found when first asked for.
const QString &TKelTable::tableName() const
{
    // The table name is worked out once and remembered, even when it is empty, so tableOfQuery is
    // not rerun on each column lookup.
    if (!fTableKnown) {
        fTable = tableOfQuery(fQuery);
        fTableKnown = true;
    }
    return fTable;
}

const TKelCell *TKelTable::currentCell(int I) const
{
    return fRows ? fRows->cell(fCursor, I) : nullptr;
}

// EOF is true with no rows or once the cursor has passed the last row.
bool TKelTable::EOF_() const { return !fRows || fCursor >= fRows->rowCount(); }

bool TKelTable::Next()
{
    // Added values belong to one row, so every cursor move drops them first.
    clearAdded();
    // The cursor stops at rowCount, one past the last row; Next then returns true.
    if (fRows && fCursor < fRows->rowCount())
        ++fCursor;
    return EOF_();
}

bool TKelTable::Previous()
{
    clearAdded();
    // Previous returns true when the cursor is already on the first row and does not move;
    // otherwise it returns false after moving back.
    if (fCursor <= 0)
        return true;
    --fCursor;
    return false;
}

bool TKelTable::MoveFirst()
{
    clearAdded();
    fCursor = 0;
    return EOF_();
}

bool TKelTable::MoveLast()
{
    clearAdded();
    // An empty set returns false without moving the cursor, unlike MoveFirst, which reports EOF.
    if (!fRows || fRows->isEmpty())
        return false;
    fCursor = fRows->rowCount() - 1;
    return EOF_();
}

int TKelTable::ColCount() const { return fRows ? int(fRows->columns.size()) : 0; }
int TKelTable::RowCount() const { return fRows ? fRows->rowCount() : 0; }

QString TKelTable::GetColumnName(int I) const { return fRows ? fRows->columns.value(I) : QString(); }

QString TKelTable::GetColumnType(int I) const { return GetColumnTypeByName(GetColumnName(I)); }

QString TKelTable::GetColumnTypeByName(const QString &FieldName) const
{
    if (!fDB || tableName().isEmpty())
        return QString();
    return fDB->FieldType(FieldName, tableName());
}

// The match ignores case, the first of duplicate names wins, and -1 means there is no such column.
int TKelTable::columnIndex(const QString &name) const
{
    if (!fRows)
        return -1;
    const auto &cols = fRows->columns;
    for (int i = 0; i < cols.size(); ++i)
        if (QString::compare(cols[i], name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// The name must already be lower-case, because Add stores names lowered.
int TKelTable::addedIndex(const QString &lowerName) const
{
    return fAddedNames.isEmpty() ? -1 : int(fAddedNames.indexOf(lowerName));
}

// The order of lookups is: an added value under this column's name wins; a Null cell gives "0" for
// numeric kinds and "" otherwise; Int, IntText, FloatText and Float return at once. Only Bytes,
// decoded from cp1250, and Text, decoded from UTF-8, can reach the decryption step, where text
// that starts with the marker is decrypted when the database has a Crypt.
QString TKelTable::cellText(int I) const
{
    if (!fRows || I < 0 || I >= fRows->columns.size())
        return QString();
    if (!fAddedNames.isEmpty()) {
        int a = addedIndex(dbh::lower(fRows->columns[I]));
        if (a >= 0)
            return fAddedValues[a];
    }
    const TKelCell *c = currentCell(I);
    if (!c)
        return QString();
    QString s;
    switch (c->type) {
    case TKelCell::Null: {
        const TKelColumnKind k = fRows->kinds.value(I, TKelColumnKind::Other);
        if (k == TKelColumnKind::Integer || k == TKelColumnKind::Float || k == TKelColumnKind::Currency)
            return QStringLiteral("0");
        return QString();
    }
    case TKelCell::Int: return QString::number(c->i); // never an encrypted value
    case TKelCell::IntText:
    case TKelCell::FloatText: return QString::fromLatin1(fRows->data(*c), qsizetype(c->len)); // as QString::number writes it
    case TKelCell::Float: return dbh::numberG15(c->d);
    case TKelCell::Bytes: s = fromCp1250(QByteArray::fromRawData(fRows->data(*c), qsizetype(c->len))); break;
    case TKelCell::Text: s = QString::fromUtf8(fRows->data(*c), qsizetype(c->len)); break;
    }
    if (fDB && fDB->Crypt() && s.startsWith(QLatin1String(TKelEncrypt::Marker)))
        s = fDB->Crypt()->Decrypt(s);
    return s;
}

QByteArray TKelTable::cellBytes(int I) const
{
    if (!fRows || I < 0 || I >= fRows->columns.size())
        return QByteArray();
    const TKelCell *c = currentCell(I);
    // Raw bytes are returned only for a Bytes cell when no added values exist; those are decrypted
    // with DecryptAnsi when marked. In every other case the text is re-encoded to cp1250.
    if (c && fAddedNames.isEmpty() && c->type == TKelCell::Bytes) {
        QByteArray b(fRows->data(*c), qsizetype(c->len));
        if (fDB && fDB->Crypt() && b.startsWith(TKelEncrypt::Marker))
            b = fDB->Crypt()->DecryptAnsi(b);
        return b;
    }
    return toCp1250(cellText(I));
}

QString TKelTable::GetFields(int I) const { return cellText(I); }
QByteArray TKelTable::GetAnsiFields(int I) const { return cellBytes(I); }

// An added value is returned as stored. A missing column throws an Exception naming the field. A
// value starting with "%base64%" is decoded after its 8-character prefix, so "%base64%YWI=" gives
// "ab".
QString TKelTable::GetFieldByName(const QString &FieldName) const
{
    const int a = addedIndex(dbh::lower(FieldName));
    if (a >= 0)
        return fAddedValues[a];
    const int i = columnIndex(FieldName);
    if (i < 0)
        throw Exception(QStringLiteral("Nie znaleziono pola '%1'.").arg(FieldName));
    QString s = cellText(i);
    if (s.startsWith(QLatin1String("%base64%")))
        s = QString::fromUtf8(QByteArray::fromBase64(s.mid(8).toLatin1()));
    return s;
}

// Unlike GetFieldByName, this does not decode "%base64%" values.
QByteArray TKelTable::GetAnsiFieldByName(const QString &FieldName) const
{
    const int a = addedIndex(dbh::lower(FieldName));
    if (a >= 0)
        return toCp1250(fAddedValues[a]);
    const int i = columnIndex(FieldName);
    if (i < 0)
        throw Exception(QStringLiteral("Nie znaleziono pola '%1'.").arg(FieldName));
    return cellBytes(i);
}

double TKelTable::GetFloatFieldByName(const QString &FieldName) const { return dbh::toDouble(GetFieldByName(FieldName)); }

qint64 TKelTable::GetIntFieldByName(const QString &FieldName) const
{
    bool ok = false;
    // Text that does not parse as a number, including empty text, gives 0.
    qint64 v = GetFieldByName(FieldName).trimmed().toLongLong(&ok);
    return ok ? v : 0;
}

bool TKelTable::FieldExists(const QString &FieldName) const
{
    return addedIndex(dbh::lower(FieldName)) >= 0 || columnIndex(FieldName) >= 0;
}

// Default is used only when the column is absent. A present column with a Null cell gives whatever
// cellText makes of it.
QString TKelTable::FieldByNameIfExists(const QString &FieldName, const QString &Default) const
{
    const int a = addedIndex(dbh::lower(FieldName));
    if (a >= 0)
        return fAddedValues[a];
    const int i = columnIndex(FieldName);
    if (i < 0)
        return Default;
    return cellText(i);
}

QByteArray TKelTable::FieldByNameIfExistsAnsi(const QString &FieldName, const QByteArray &Default) const
{
    const int a = addedIndex(dbh::lower(FieldName));
    if (a >= 0)
        return toCp1250(fAddedValues[a]);
    const int i = columnIndex(FieldName);
    if (i < 0)
        return Default;
    return cellBytes(i);
}

qint64 TKelTable::GetFieldValueL(const QString &name) const
{
    bool ok = false;
    // A missing field reads as "0", and unparsable text as 0.
    qint64 v = FieldByNameIfExists(name, QStringLiteral("0")).trimmed().toLongLong(&ok);
    return ok ? v : 0;
}

double TKelTable::GetFieldValueD(const QString &name) const { return dbh::toDouble(FieldByNameIfExists(name, QString())); }
// The value is rounded to 4 places by correctD2D. GetFieldValueC rounds to the database's currency
// precision instead, or 2 when there is no database.
double TKelTable::GetFieldValueDD(const QString &name) const { return dbh::correctD2D(GetFieldValueD(name), 4); }
double TKelTable::GetFieldValueC(const QString &name) const
{
    return dbh::correctD2D(GetFieldValueD(name), fDB ? fDB->CurrencyPresision() : 2);
}
bool TKelTable::GetFieldValueB(const QString &name) const { return dbh::isTrueWord(FieldByNameIfExists(name, QString())); }

QDateTime TKelTable::GetFieldValueDateTime(const QString &name) const
{
    return dbh::parseDateTime(FieldByNameIfExists(name, QString()));
}

double TKelTable::GetFieldValueDT(const QString &name) const
{
    const QDateTime d = GetFieldValueDateTime(name);
    // An unparsable or empty value gives 0.0 rather than an invalid date number.
    return d.isValid() ? dbh::toDelphiDate(d) : 0.0;
}

double TKelTable::GetFieldValueDTT(const QString &name) const
{
    // Unlike GetFieldValueDT, a missing field is parsed from "0" rather than from empty text.
    const QDateTime d = dbh::parseDateTime(FieldByNameIfExists(name, QStringLiteral("0")));
    return d.isValid() ? dbh::toDelphiDate(d) : 0.0;
}

qint64 TKelTable::FieldAsInteger(int I) const
{
    bool ok = false;
    qint64 v = GetFields(I).trimmed().toLongLong(&ok);
    return ok ? v : 0;
}

double TKelTable::FieldAsDouble(int I) const { return dbh::toDouble(GetFields(I)); }

QString TKelTable::FieldAsBlobBase64(int I) const
{
    // Blob columns come out with the same "%base64%" prefix that GetFieldByName decodes; other
    // kinds come out as plain text.
    if (fRows && fRows->kinds.value(I, TKelColumnKind::Other) == TKelColumnKind::Blob)
        return QStringLiteral("%base64%") + QString::fromLatin1(cellBytes(I).toBase64());
    return GetFields(I);
}

bool TKelTable::FieldAsStreamFile(int I, const QString &lFileName, bool) const
{
    // The range check also catches the -1 that FieldByNameAsStreamFile passes for an unknown name.
    // The third parameter is not read.
    if (I < 0 || I >= ColCount())
        return false;
    QFile f(lFileName);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray b = cellBytes(I);
    // The file is truncated first. Success means every byte was written.
    return f.write(b) == b.size();
}

bool TKelTable::FieldByNameAsStreamFile(const QString &FieldName, const QString &lFileName, bool CorrectBOM) const
{
    return FieldAsStreamFile(columnIndex(FieldName), lFileName, CorrectBOM);
}

QString TKelTable::FieldToFile(const QString &FieldName, const QString &FileName) const
{
    const int i = columnIndex(FieldName);
    if (i < 0)
        return QString();
    QString name = FileName;
    // autoRemove is off, so the temporary file outlives the QTemporaryFile at the end of this
    // block. FieldAsStreamFile then reopens it by name. The path is returned, or empty text on any
    // failure.
    if (name.isEmpty()) {
        QTemporaryFile t(QDir::tempPath() + QStringLiteral("/vkpXXXXXX.tmp"));
        t.setAutoRemove(false);
        if (!t.open())
            return QString();
        name = t.fileName();
    }
    return FieldAsStreamFile(i, name) ? name : QString();
}

void TKelTable::Add(const QString &lName, const QString &lValue)
{
    // Names are lowered so that lookups ignoring case find them. A second Add of the same name
    // replaces the first value. An added value shadows a real column of that name until the cursor
    // moves.
    const QString n = dbh::lower(lName);
    const int a = addedIndex(n);
    if (a >= 0) {
        fAddedValues[a] = lValue;
    } else {
        fAddedNames << n;
        fAddedValues << lValue;
    }
}

qint64 TKelTable::ID() const
{
    // -1 is returned when there is no table, the cursor is at EOF, the key column is missing, or
    // its value is not a number.
    if (tableName().isEmpty() || EOF_())
        return -1;
    const int i = columnIndex(IDName());
    if (i < 0)
        return -1;
    bool ok = false;
    qint64 v = cellText(i).trimmed().toLongLong(&ok);
    return ok ? v : -1;
}

QString TKelTable::IDName() const
{
    // Without a database or a known table, the key is assumed to be "id".
    if (!fDB || tableName().isEmpty())
        return QStringLiteral("id");
    return fDB->PrimaryKeyForTable(tableName());
}

QString TKelTable::ConvertToXML(const QString &Add, bool Attachments, const QString &groupName) const
{
    QString s = QLatin1Char('<') + groupName + QStringLiteral(">\r\n");
    for (int i = 0; i < ColCount(); ++i) {
        const QString col = GetColumnName(i);
        QString v = GetFields(i);
        // Values longer than 300 characters, or holding < or >, are base64-encoded in CDATA with
        // the "%base64%" prefix when Attachments is set, and left out otherwise.
        if (v.size() > 300 || v.contains(QLatin1Char('<')) || v.contains(QLatin1Char('>')))
            v = Attachments ? QStringLiteral("<![CDATA[%base64%") + QString::fromLatin1(toCp1250(v).toBase64()) +
                                  QStringLiteral("]]>")
                            : QString();
        // The two zero-date literals are written as empty elements.
        if (v == QLatin1String("1899-12-30") || v == QLatin1String("1900-12-30"))
            v.clear();
        s += QStringLiteral(" <") + col + QLatin1Char('>') + v + QStringLiteral("</") + col + QStringLiteral(">\r\n");
    }
    // Add is inserted as given, just before the closing group tag.
    s += Add;
    s += QStringLiteral("</") + groupName + QStringLiteral(">\r\n");
    return s;
}

QString TKelTable::ConvertToCSV(const QString &lSep) const
{
    QString s;
    for (int i = 0; i < ColCount(); ++i) {
        QString v = GetFields(i);
        // Only the current row is written. A value containing the separator is wrapped in double
        // quotes, with its own double quotes turned into single ones; for example, with ";" the
        // value a;b"c becomes "a;b'c". Every value, the last included, is followed by the
        // separator.
        if (!lSep.isEmpty() && v.contains(lSep))
            v = QLatin1Char('"') + v.replace(QLatin1Char('"'), QLatin1Char('\'')) + QLatin1Char('"');
        s += v + lSep;
    }
    return s;
}

QString TKelTable::ConvertToText()
{
    const int n = ColCount();
    QVector<int> w(n);
    // Column widths start from the header lengths, are widened by a first pass over all rows, and
    // are capped at 25. A header "id" with values up to "1234" gives width 4. The cursor is moved,
    // and it ends at EOF.
    for (int i = 0; i < n; ++i)
        w[i] = std::min<int>(25, int(GetColumnName(i).size()));
    for (MoveFirst(); !EOF_(); Next())
        for (int i = 0; i < n; ++i)
            w[i] = std::max<int>(w[i], std::min<int>(25, int(GetFields(i).size())));
    // The cursor is rewound because the width pass left it at EOF.
    MoveFirst();
    auto line = [&](auto get) {
        QString l = QStringLiteral("|");
        for (int i = 0; i < n; ++i)
            l += QLatin1Char(' ') + get(i).left(w[i]).leftJustified(w[i], QLatin1Char(' ')) + QStringLiteral(" |");
        return l;
    };
    const QString header = line([&](int i) { return GetColumnName(i); });
    const QString dash(header.size(), QLatin1Char('-'));
    QString s = dash + QStringLiteral("\r\n") + header + QStringLiteral("\r\n") + dash + QStringLiteral("\r\n");
    for (; !EOF_(); Next())
        s += line([&](int i) { return GetFields(i); }) + QStringLiteral("\r\n");
    s += dash + QStringLiteral("\r\n");
    return s;
}

// ---------------------------------------------------------------------------
// TKelInsertUpdateRow

TKelInsertUpdateRow::TKelInsertUpdateRow(TKelDatabase *M, const QString &TableName) : fKelDB(M)
{
    fTableName = TableName.trimmed();
    // "table#key" gives the table and a lower-cased primary key, so "docs # ID" gives table "docs"
    // and key "id".
    const int h = fTableName.indexOf(QLatin1Char('#'));
    if (h >= 0) {
        fTablePrimaryKey = dbh::lower(fTableName.mid(h + 1).trimmed());
        fTableName = fTableName.left(h).trimmed();
    }
}

TKelInsertUpdateRow::~TKelInsertUpdateRow() = default;

static bool isBlobType(const QString &t)
{
    return t == QLatin1String("longblob") || t == QLatin1String("blob") || t == QLatin1String("varbinary");
}

static bool isTextType(const QString &t)
{
    return t == QLatin1String("varchar") || t == QLatin1String("text") || t == QLatin1String("longtext") ||
           t == QLatin1String("char");
}

static bool plainWhole(const QString &v, qint64 &out);

// What Add does with a value of column type T, worked out once per kind.
TKelInsertUpdateRow::TypeFlags TKelInsertUpdateRow::flagsOf(const QString &T)
{
    TypeFlags f;
    f.varchar = T == QLatin1String("varchar");
    f.trimmed = f.varchar || T == QLatin1String("text");
    // Any kind starting with "int" counts as an integer kind, and integer kinds also count as
    // numeric.
    f.isInt = T.startsWith(QLatin1String("int"));
    f.numeric = f.isInt || T.startsWith(QLatin1String("double")) || T.startsWith(QLatin1String("decimal")) ||
                T.startsWith(QLatin1String("float"));
    f.date = T == QLatin1String("date");
    f.dateTime = T == QLatin1String("datetime");
    f.blob = isBlobType(T);
    return f;
}

static bool sameText(const QString &a, const QString &b)
{
    // Implicitly shared copies have the same data pointer, so the common case of the same string
    // given again skips the character comparison.
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}

// `s` begins with the ASCII word `w` (as QString::startsWith, without a call).
template <qsizetype N>
static inline bool startsWord(const QString &s, const char (&w)[N])
{
    // N counts the terminating zero, so "int" (N = 4) compares 3 characters.
    if (s.size() < N - 1)
        return false;
    const QChar *d = s.constData();
    for (qsizetype i = 0; i < N - 1; ++i)
        if (d[i].unicode() != char16_t(w[i]))
            return false;
    return true;
}

// `s` is the ASCII word `w`.
template <qsizetype N>
static inline bool isWord(const QString &s, const char (&w)[N])
{
    return s.size() == N - 1 && startsWord(s, w);
}

// "@NULL" in any case: the value that stands for NULL.
static inline bool isNullMark(const QString &v)
{
    return v.size() == 5 && v.compare(QLatin1String("@NULL"), Qt::CaseInsensitive) == 0;
}

void TKelInsertUpdateRow::Add(const QString &N, const QString &Tin, const QString &T2in, const QString &Vin, bool Verify,
                              const QByteArray &AnsiV)
{
    // Nothing is added without a connected database handle. With Verify set, a column the table
    // lacks is dropped silently.
    if (!fKelDB || !fKelDB->CDB())
        return;
    if (Verify && !fKelDB->FieldExists(N, fTableName))
        return;
    // T and T2 point at the kinds as read: the memo's, or these worked out now.
    QString ownT, ownT2, V = Vin;
    const QString *T = &ownT, *T2 = &ownT2;
    int length = -1;
    TypeFlags flags;
    // The kinds given are read once per pair: a writer is given the same few
    // pairs row after row.
    const bool memo = std::any_of(Tin.cbegin(), Tin.cend(), [](QChar c) { return !c.isSpace(); });
    TypeMemo *m = nullptr;
    if (memo) {
        for (TypeMemo &e : fTypeMemo)
            if (sameText(e.Tin, Tin) && sameText(e.T2in, T2in)) {
                m = &e;
                break;
            }
    }
    // The pointers refer to memo entries, which this call does not change afterwards, so they stay
    // valid to the end.
    if (m) {
        T = &m->T;
        T2 = &m->T2;
        length = m->length;
        flags = m->flags;
    } else {
        QString &T = ownT, &T2 = ownT2;
        T = dbh::lower(Tin.trimmed());
        T2 = dbh::lower(T2in.trimmed());
        if (T == QLatin1String("string"))
            T = QStringLiteral("varchar");
        if (T2 == QLatin1String("string"))
            T2 = QStringLiteral("varchar");
        // A text is trimmed by the kind as given (before a kind looked up below).
        const bool trimGiven = T == QLatin1String("varchar") || T == QLatin1String("text");
        // A blank kind is read from the table. For add_time and modyf_time the second kind becomes
        // the name itself, which updateValue uses to keep the creation stamp on updates.
        if (T.isEmpty()) {
            T = fKelDB->FieldType(N, fTableName);
            const QString ln = dbh::lower(N);
            if (ln == QLatin1String("add_time") || ln == QLatin1String("modyf_time"))
                T2 = ln;
        }
        // "varchar(40)" gives T "varchar" and length 40. An unparsable length stays -1, and T2
        // just loses its parentheses.
        const int p2 = T2.indexOf(QLatin1Char('('));
        if (p2 >= 0)
            T2 = T2.left(p2);
        const int p = T.indexOf(QLatin1Char('('));
        if (p >= 0) {
            bool ok = false;
            length = T.mid(p + 1, T.size() - p - 2).trimmed().toInt(&ok);
            if (!ok)
                length = -1;
            T = T.left(p).trimmed();
        }
        // An empty second kind copies the first, but "timestamp" is mapped to "datetime". As a
        // result, insertValue writes the given moment instead of the current time.
        if (T2.isEmpty())
            T2 = T == QLatin1String("timestamp") ? QStringLiteral("datetime") : T;
        flags = flagsOf(T);
        flags.trimmed = trimGiven;
        if (memo) {
            // The memo holds at most 16 pairs, and the oldest is removed first.
            if (fTypeMemo.size() >= 16)
                fTypeMemo.erase(fTypeMemo.begin());
            fTypeMemo.push_back({Tin, T2in, T, T2, length, flags});
        }
    }
    if (flags.trimmed)
        V = V.trimmed();
    // Empty numeric values become "0".
    if (V.isEmpty() && flags.numeric)
        V = QStringLiteral("0");
    // Dates are normalized unless they are empty or the NULL mark. A datetime given as a whole
    // number is left as it is, to be read as Unix seconds later.
    if ((flags.date || flags.dateTime) && !V.isEmpty() && !isNullMark(V)) {
        if (flags.date)
            V = dbh::detectDateStr(V);
        else if (!isWholeNumber(V.trimmed()))
            V = dbh::detectDateTimeStr(V);
    }
    // Encryption runs after normalization, so the stored value is the encrypted normalized text.
    if (fKelDB->Crypt() && fKelDB->FieldEncrypted(N, fTableName))
        V = fKelDB->EncryptText(V);
    // A non-numeric or non-positive value for a foreign-key integer column becomes "foreginnull",
    // which insertValue and updateValue bind as NULL; for example, "0" is bound as NULL.
    if (flags.isInt) {
        qint64 iv = 0;
        bool ok = plainWhole(V, iv);
        if (!ok)
            iv = V.trimmed().toLongLong(&ok);
        if ((!ok || iv <= 0) && fKelDB->FieldForegin(N, fTableName))
            V = QStringLiteral("foreginnull");
    }
    QByteArray bytes = AnsiV;
    // Blob content comes from AnsiV when given, otherwise from V in UTF-8.
    if (bytes.isEmpty() && !V.isEmpty() && flags.blob)
        bytes = V.toUtf8();
    // Column names too are read once per name given.
    const QString *namePtr = nullptr;
    for (const auto &e : fNameMemo)
        if (sameText(e.first, N)) {
            namePtr = &e.second;
            break;
        }
    if (!namePtr) {
        // The name memo keeps at most 32 names. The pointer is taken after the insertion, so the
        // erase cannot leave it dangling.
        if (fNameMemo.size() >= 32)
            fNameMemo.erase(fNameMemo.begin());
        fNameMemo.emplace_back(N, dbh::lower(N.trimmed()));
        namePtr = &fNameMemo.back().second;
    }
    const QString &name = *namePtr;
    TKelInsertRowItem *item = nullptr;
    // A column already in the row is found by its lower-cased name, and its value is overwritten.
    for (auto &it : fLista)
        if (sameText(it->fName, name)) {
            item = it.get();
            break;
        }
    if (flags.varchar) {
        // varchar values are cut to the declared length, or to 253 characters without one; a
        // 12-character value for varchar(10) keeps its first 10.
        const int cut = length > 0 ? length : 253;
        if (V.size() > cut)
            V = V.left(cut);
    }
    if (!item) {
        // Items of a cleared row are used again (a writer filled row after row
        // makes no new ones).
        if (!fSpare.empty()) {
            fLista.push_back(std::move(fSpare.back()));
            fSpare.pop_back();
        } else {
            fLista.push_back(std::make_unique<TKelInsertRowItem>());
        }
        item = fLista.back().get();
        // The name is reassigned only when it differs, so a reused item keeps its shared string.
        if (!sameText(item->fName, name))
            item->fName = name;
        // The position of the key item is remembered for ExecuteS and buildInsert.
        if (name == fTablePrimaryKey)
            fAddIDIndex = int(fLista.size()) - 1;
    }
    // An item used again for the same column mostly has its kinds already.
    if (!sameText(item->fType, *T))
        item->fType = *T;
    if (!sameText(item->fmType, *T2))
        item->fmType = *T2;
    item->fLength = length;
    item->fValue = std::move(V);
    item->fAnsiValue = std::move(bytes);
}

void TKelInsertUpdateRow::AddF(const QString &N, const QString &T, double V) { Add(N, T, T, dbh::numberG15(V)); }

void TKelInsertUpdateRow::AddC(const QString &N, const QString &T, double V)
{
    // The value is rounded to the currency precision, or 2 without a database, before it is
    // written as a number.
    AddF(N, T, dbh::correctD2D(V, fKelDB ? fKelDB->CurrencyPresision() : 2));
}

void TKelInsertUpdateRow::AddDT(const QString &N, const QString &T, const QDateTime &V)
{
    // A "datetime" kind gets date and time; any other kind gets only the date text.
    const QString s = dbh::lower(T) == QLatin1String("datetime") ? V.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                                              : dbh::dateText(V);
    Add(N, T, T, s);
}

void TKelInsertUpdateRow::AddED(const QString &N, const QString &T, const QString &T2, double V, bool Verify)
{
    Add(N, T, T2, dbh::numberG15(V), Verify);
}

void TKelInsertUpdateRow::AddStandardFields(int IDU)
{
    const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // Verify is set, so tables lacking these columns are unaffected. The blank kinds make Add look
    // the types up.
    Add(QStringLiteral("add_time"), QString(), QString(), now, true);
    Add(QStringLiteral("modyf_time"), QString(), QString(), now, true);
    if (IDU > 0) {
        Add(QStringLiteral("add_id_user"), QStringLiteral("int"), QString(), QString::number(IDU), true);
        Add(QStringLiteral("modyf_id_user"), QStringLiteral("int"), QString(), QString::number(IDU), true);
    }
}

void TKelInsertUpdateRow::LoadDataFromRow(TKelTable *T, const QString &Template)
{
    if (!T)
        return;
    // An empty template copies every column of the current row, each verified against the target
    // table.
    if (Template.trimmed().isEmpty()) {
        for (int i = 0; i < T->ColCount(); ++i)
            Add(T->GetColumnName(i), QString(), QString(), T->GetFields(i), true);
        return;
    }
    // The template is "dst=src;dst2": a pair without '=' or with an empty source reads the column
    // of the same name. A missing source column gives an empty value. For example,
    // "nazwa=name;kod" fills nazwa from name and kod from kod.
    for (const QString &pair : Template.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const int e = pair.indexOf(QLatin1Char('='));
        const QString dst = (e >= 0 ? pair.left(e) : pair).trimmed();
        QString src = e >= 0 ? pair.mid(e + 1).trimmed() : QString();
        if (src.isEmpty())
            src = dst;
        Add(dst, QString(), QString(), T->FieldByNameIfExists(src, QString()), true);
    }
}

TKelTable *TKelInsertUpdateRow::LoadDataFromQueryExt(const QString &Query, const QString &Template)
{
    if (!fKelDB)
        return nullptr;
    // The returned table is the caller's to delete, as LoadDataFromQuery does.
    TKelTable *t = fKelDB->GetRow(Query);
    if (t)
        LoadDataFromRow(t, Template);
    return t;
}

void TKelInsertUpdateRow::LoadDataFromQuery(const QString &Query, const QString &Template)
{
    delete LoadDataFromQueryExt(Query, Template);
}

bool TKelInsertUpdateRow::FieldExists(const QString &lName) const
{
    // The match is exact against the stored lower-case names, so lName must be lower-case.
    for (const auto &it : fLista)
        if (it->fName == lName)
            return true;
    return false;
}

QString TKelInsertUpdateRow::GetValue(const QString &lName, const QString &lDef) const
{
    for (const auto &it : fLista)
        if (it->fName == lName)
            return it->fValue;
    return lDef;
}

void TKelInsertUpdateRow::Clear()
{
    // Kept last to first: the next row, given in the same order, takes back
    // for each column the item that held it (its name and kinds still there).
    for (auto it = fLista.rbegin(); it != fLista.rend(); ++it)
        fSpare.push_back(std::move(*it));
    fLista.clear();
    // The key position is reset, because the next row may not include the key.
    fAddIDIndex = -1;
}

// An id below 1 becomes "0", which ExecuteS treats as an insert.
qint64 TKelInsertUpdateRow::Execute(qint64 ID) { return ExecuteS(ID < 1 ? QStringLiteral("0") : QString::number(ID)); }

// "yyyy-MM-dd hh:mm:ss" of a valid moment other than midnight: the text the
// date reading below would write back for it.
static bool canonicalDateTime(const QString &v)
{
    static const char pattern[] = "dddd-dd-dd dd:dd:dd";
    if (v.size() != 19)
        return false;
    int n[6] = {}, k = 0;
    // k counts the separators, so the six digit groups land in n[0] to n[5]. A month of 13 fails
    // the QDate check.
    for (int i = 0; i < 19; ++i) {
        const char16_t c = v.at(i).unicode();
        if (pattern[i] == 'd') {
            if (c < u'0' || c > u'9')
                return false;
            n[k] = n[k] * 10 + (c - u'0');
        } else if (c != char16_t(pattern[i])) {
            return false;
        } else {
            ++k;
        }
    }
    return QDate::isValid(n[0], n[1], n[2]) && QTime::isValid(n[3], n[4], n[5]) && (n[3] || n[4] || n[5]);
}

// A whole number written plainly ("-42": at most 18 digits).
static bool plainWhole(const QString &v, qint64 &out)
{
    const qsizetype n = v.size();
    qsizetype i = n > 0 && v.at(0) == QLatin1Char('-') ? 1 : 0;
    // At most 18 digits keeps x within qint64. A bare "-", a leading "+" and spaces are all
    // rejected. "-42" gives -42.
    if (n - i < 1 || n - i > 18)
        return false;
    qint64 x = 0;
    for (; i < n; ++i) {
        const char16_t c = v.at(i).unicode();
        if (c < u'0' || c > u'9')
            return false;
        x = x * 10 + (c - u'0');
    }
    out = v.at(0) == QLatin1Char('-') ? -x : x;
    return true;
}

// The whole number of an amount text, as the shared reading of whole numbers gives it.
static qint64 wholeValue(const QString &v)
{
    qint64 x = 0;
    // Plain digits are read directly; anything else goes through dbh::correctIS2S.
    return plainWhole(v, x) ? x : dbh::correctIS2S(v).toLongLong();
}

static QString dateValue(const QString &v, bool withTime)
{
    if (withTime && canonicalDateTime(v))
        return v;
    QDate d;
    QTime t;
    // Unparsable text throws an Exception naming the value.
    if (!dbh::parseDateTime(v, d, t))
        throw Exception(QStringLiteral("Nieprawidłowa data: '%1'").arg(v));
    return withTime ? dbh::dateTimeText(d, t) : dbh::dateText(d);
}

static qint64 unixValue(const QString &v)
{
    const QString t = v.trimmed();
    bool ok = false;
    // A number is taken as Unix seconds. Any other text is parsed as a date and time in UTC.
    qint64 n = t.toLongLong(&ok);
    if (ok)
        return n;
    QDate d;
    QTime tm;
    if (!dbh::parseDateTime(t, d, tm))
        throw Exception(QStringLiteral("Nieprawidłowa data: '%1'").arg(v));
    return QDateTime(d, tm, Qt::UTC).toSecsSinceEpoch();
}

// A plain decimal text ("-12.5": at most 9 whole digits and `p` decimals, not
// a negative zero), read into `out`. Such a text comes out of the amount
// rounding below unchanged, so its value is the text's own.
static bool plainDecimal(const QString &v, int p, double &out)
{
    const qsizetype n = v.size();
    if (n == 0 || n > 18)
        return false;
    // With n at most 18, buf fits the text. buf[k] mirrors v[k], because the '-' is already at
    // buf[0].
    char buf[20];
    qsizetype i = 0, whole = 0, decimals = -1;
    bool nonZero = false;
    if (v.at(0) == QLatin1Char('-')) {
        buf[0] = '-';
        i = 1;
    }
    for (qsizetype k = i; k < n; ++k) {
        const char16_t c = v.at(k).unicode();
        if (c >= u'0' && c <= u'9') {
            nonZero = nonZero || c != u'0';
            if (decimals >= 0)
                ++decimals;
            else
                ++whole;
        } else if (c == u'.' && decimals < 0) {
            decimals = 0;
        } else {
            return false;
        }
        buf[k] = char(c);
    }
    // The text needs 1 to 9 whole digits, at least one digit after a dot, and no more than p
    // decimals, and it may not be a negative zero. With p = 2, "12.5" passes, while "12.345",
    // "1.", ".5" and "-0.00" fail.
    if (whole < 1 || whole > 9 || decimals == 0 || decimals > p || (i == 1 && !nonZero))
        return false;
    return std::from_chars(buf, buf + n, out).ec == std::errc();
}

static TKelBoundValue doubleValue(const QString &v, const QString &T2)
{
    // currency and price kinds carry 2 decimals and other kinds 6. The count goes with the value
    // to literalOf.
    const bool money = T2 == QLatin1String("currency") || T2 == QLatin1String("price");
    const int p = money ? 2 : 6;
    double plain = 0;
    if (plainDecimal(v, p, plain))
        return TKelBoundValue(plain, p);
    // The second argument of correctDS2S is 0 for money kinds and 6 otherwise. A result of "0.00"
    // is bound with 2 decimals.
    const QString s = dbh::correctDS2S(v, money ? 0 : 6);
    return TKelBoundValue(s.toDouble(), s == QLatin1String("0.00") ? 2 : p);
}

// The value of one item in an INSERT; `skip` is never set (every item is listed).
TKelBoundValue TKelInsertUpdateRow::insertValue(const TKelInsertRowItem &it, bool &skip)
{
    skip = false;
    const QString &T = it.fType, &T2 = it.fmType, &V = it.fValue;
    // The order of checks matters. The NULL mark and varbinary bind NULL, and text kinds bind V
    // unchanged.
    if (isNullMark(V) || isWord(T, "varbinary"))
        return TKelBoundValue(QVariant());
    if (isWord(T, "varchar") || isWord(T, "text") || isWord(T, "longtext") || isWord(T, "char"))
        return TKelBoundValue(V);
    // Blobs are inserted as empty text, and ExecuteS writes their content afterwards under the new
    // key.
    if (isWord(T, "longblob") || isWord(T, "blob"))
        return TKelBoundValue(QString(QLatin1String("")));
    if (isWord(T, "date")) {
        // Empty text, or text starting with the Unix epoch date, is bound as NULL.
        if (V.trimmed().isEmpty() || V.startsWith(QLatin1String("1970-01-01")))
            return TKelBoundValue(QVariant());
        return TKelBoundValue(dateValue(V, false));
    }
    const bool tsT = startsWord(T, "timestamp"), tsT2 = startsWord(T2, "timestamp");
    if (isWord(T, "datetime") || (tsT && !tsT2)) {
        // A moment written out in full is taken as it is (no number, no trimming needed).
        if (canonicalDateTime(V) && !V.startsWith(QLatin1String("1970-01-01")))
            return TKelBoundValue(V);
        if (V.trimmed().isEmpty() || V.startsWith(QLatin1String("1970-01-01")))
            return TKelBoundValue(QVariant());
        bool ok = false;
        // A positive number is read as Unix seconds; anything else must parse as a date, or
        // dateValue throws.
        qint64 n = V.trimmed().toLongLong(&ok);
        if (ok && n > 0)
            return TKelBoundValue(dbh::dateTimeText(dbh::fromUnix(n)));
        return TKelBoundValue(dateValue(V, true));
    }
    // When both kinds are timestamp, V is ignored and the current Unix time is bound.
    if (tsT && tsT2)
        return TKelBoundValue(dbh::toUnix(QDateTime::currentDateTime()));
    if (startsWord(T, "int")) {
        if (isWord(V, "foreginnull"))
            return TKelBoundValue(QVariant());
        // int with int or select: whole number; with date: Unix seconds; with datetime or
        // datecheck: Unix seconds, or 0 for empty or "null".
        if (startsWord(T2, "int") || startsWord(T2, "select"))
            return TKelBoundValue(wholeValue(V));
        if (T2 == QLatin1String("date"))
            return TKelBoundValue(unixValue(V));
        if (T2 == QLatin1String("datetime") || T2 == QLatin1String("datecheck")) {
            if (V.trimmed().isEmpty() || V.trimmed().compare(QLatin1String("null"), Qt::CaseInsensitive) == 0)
                return TKelBoundValue(qint64(0));
            return TKelBoundValue(unixValue(V));
        }
        return TKelBoundValue(V);
    }
    if (startsWord(T, "double"))
        return doubleValue(V, T2);
    return TKelBoundValue(V);
}

// The value of one item in an UPDATE; `leaveOut` drops the assignment.
static TKelBoundValue updateValue(const TKelInsertRowItem &it, bool &leaveOut)
{
    leaveOut = false;
    const QString &T = it.fType, &T2 = it.fmType, &V = it.fValue;
    const QString v = V.trimmed();
    // A creation stamp is written only when its value is exactly "@".
    if ((T2 == QLatin1String("add_time") || T2 == QLatin1String("add_id_user")) && V != QLatin1String("@")) {
        leaveOut = true; // creation stamps are not changed by updates
        return {};
    }
    if (V.compare(QLatin1String("@NULL"), Qt::CaseInsensitive) == 0)
        return TKelBoundValue(QVariant());
    if (isTextType(T))
        return TKelBoundValue(V);
    if (T == QLatin1String("date")) {
        if (v.isEmpty() || v.startsWith(QLatin1String("1970-01-01")))
            return TKelBoundValue(QVariant());
        return TKelBoundValue(dateValue(V, false));
    }
    const bool tsT = T.startsWith(QLatin1String("timestamp")), tsT2 = T2.startsWith(QLatin1String("timestamp"));
    if (T == QLatin1String("datetime") || (tsT && !tsT2)) {
        if (v.isEmpty() || v.startsWith(QLatin1String("1970-01-01")))
            return TKelBoundValue(QVariant());
        bool ok = false;
        const qint64 n = v.toLongLong(&ok);
        // Unlike an insert, 0 is accepted here and read as the Unix epoch.
        if (ok && n >= 0)
            return TKelBoundValue(dbh::dateTimeText(dbh::fromUnix(n)));
        return TKelBoundValue(dateValue(V, true));
    }
    if (tsT && tsT2)
        return TKelBoundValue(dbh::toUnix(QDateTime::currentDateTime()));
    // Blobs are left out of the UPDATE because ExecuteS writes them afterwards.
    if (isBlobType(T)) {
        leaveOut = true; // written afterwards
        return {};
    }
    if (T.startsWith(QLatin1String("int"))) {
        if (V == QLatin1String("foreginnull"))
            return TKelBoundValue(QVariant());
        // Only T2 exactly "int" gets the whole-number reading; the insert path also accepts
        // prefixes and "select".
        if (T2 == QLatin1String("int"))
            return TKelBoundValue(wholeValue(V));
        if (T2 == QLatin1String("date"))
            return TKelBoundValue(unixValue(V));
        if (T2 == QLatin1String("datetime") || T2 == QLatin1String("datecheck")) {
            if (v.isEmpty() || v.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0)
                return TKelBoundValue(qint64(0));
            return TKelBoundValue(unixValue(V));
        }
        return TKelBoundValue(V);
    }
    if (T.startsWith(QLatin1String("double")))
        return doubleValue(V, T2);
    // An empty value of any other kind is left out rather than written as empty text.
    if (V.isEmpty()) {
        leaveOut = true;
        return {};
    }
    return TKelBoundValue(V);
}

QString TKelInsertUpdateRow::buildUpdate(const QString &id, TKelBoundValues &params)
{
    QString sql = QStringLiteral("UPDATE ") + fTableName + QStringLiteral(" SET ");
    bool any = false;
    for (const auto &p : fLista) {
        // Every name is checked by CheckIdentifier before it enters the statement text, and every
        // value is bound. Example for "t#id" with name "a", qty 3 and id "7": "UPDATE t SET
        // name=?,qty=? WHERE id=?" with ["a", 3, 7].
        TKelDatabase::CheckIdentifier(p->fName);
        bool leaveOut = false;
        TKelBoundValue b = updateValue(*p, leaveOut);
        if (leaveOut)
            continue;
        sql += p->fName + QStringLiteral("=?,");
        params.append(b);
        any = true;
    }
    // With nothing left to set, empty text is returned and ExecuteS runs no statement.
    if (!any)
        return QString();
    sql.chop(1);
    TKelDatabase::CheckIdentifier(fTablePrimaryKey);
    sql += QStringLiteral(" WHERE ") + fTablePrimaryKey + QStringLiteral("=?");
    bool ok = false;
    const qint64 n = id.trimmed().toLongLong(&ok);
    // A numeric id is bound as a number, and any other id as text.
    params.append(ok ? TKelBoundValue(n) : TKelBoundValue(id));
    return sql;
}

QString TKelInsertUpdateRow::buildInsert(TKelBoundValues &params, bool &keyGenerated)
{
    TKelTableInfoCache *info = fKelDB->TableStructure(fTableName);
    // The engine makes the key only when the caller gave none and the table has the key column.
    keyGenerated = fAddIDIndex < 0 && info && info->FieldExists(fTablePrimaryKey);
    if (!fKelDB->DBUniQ().isEmpty() && !FieldExists(QStringLiteral("vkpuniq")) && info &&
        info->FieldExists(QStringLiteral("vkpuniq"))) {
        // vkpuniq is added only when the database has DBUniQ, the caller set none, and the table
        // has the column. It is SHA-1 hex of the time, the counter, a 3-digit random number and
        // DBUniQ, stored as hash@DBUniQ@n. It is added before the loops below, so it is bound and
        // listed like any item.
        const int n = gUniqCounter++;
        const QString seed = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                             QLatin1Char('-') + QString::number(n) + QLatin1Char('-') +
                             QStringLiteral("%1").arg(QRandomGenerator::global()->bounded(1000), 3, 10, QLatin1Char('0')) +
                             fKelDB->DBUniQ();
        const QString hash =
            QString::fromLatin1(QCryptographicHash::hash(toCp1250(seed), QCryptographicHash::Sha1).toHex().toUpper());
        Add(QStringLiteral("vkpuniq"), QStringLiteral("varchar"), QStringLiteral("varchar"),
            hash + QLatin1Char('@') + fKelDB->DBUniQ() + QLatin1Char('@') + QString::number(n));
    }
    // Every value is bound (NULL included), so the text depends only on the
    // column names; a writer reused for the same columns keeps its text.
    params.reserve(qsizetype(fLista.size()));
    // The cached text is reused only when the key mode matches and the names match one for one in
    // order.
    bool sameNames = keyGenerated == fInsertKeyGenerated && !fInsertSQL.isEmpty() &&
                     fInsertNames.size() == qsizetype(fLista.size());
    for (size_t i = 0; i < fLista.size(); ++i) {
        const TKelInsertRowItem &p = *fLista[i];
        bool skip = false;
        params.append(insertValue(p, skip));
        sameNames = sameNames && fInsertNames.at(qsizetype(i)) == p.fName;
    }
    if (sameNames)
        return fInsertSQL;
    // If CheckIdentifier throws below, the cache is left empty, so the next call rebuilds the
    // text.
    fInsertSQL.clear(); // until the new text is complete (a name below may be refused)
    TKelDatabase::CheckIdentifier(fTablePrimaryKey);
    QString names;
    fInsertNames.clear();
    for (const auto &p : fLista) {
        names += p->fName;
        names += QLatin1Char(',');
        fInsertNames << p->fName;
    }
    QString values;
    for (const auto &p : fLista) {
        TKelDatabase::CheckIdentifier(p->fName);
        values += QStringLiteral("?,");
    }
    QString cols = names;
    cols.chop(1);
    values.chop(1);
    const TKelDialect *d = fKelDB->Dialect();
    if (keyGenerated) {
        // The engine makes the key: "null" (SQLite), a sequence call, or the
        // key left out of the list (MySQL, PostgreSQL).
        const QString keyValue = d ? d->insertKeyValue(fTableName, fTablePrimaryKey) : QStringLiteral("null");
        // Empty key text leaves the key out of the column list.
        if (!keyValue.isEmpty()) {
            cols = fTablePrimaryKey + QLatin1Char(',') + cols;
            values = keyValue + QLatin1Char(',') + values;
        }
    }
    fInsertKeyGenerated = keyGenerated;
    fInsertSQL = QStringLiteral("INSERT INTO ") + fTableName + QStringLiteral(" (") + cols + QStringLiteral(") values (") +
                 values + QLatin1Char(')');
    // The dialect's returning clause lets the engine report the generated key.
    if (keyGenerated && d)
        fInsertSQL += d->insertReturning(fTablePrimaryKey);
    return fInsertSQL;
}

qint64 TKelInsertUpdateRow::ExecuteS(const QString &IDin)
{
    // -1 is returned when nothing was added, there is no database, or Ping fails.
    if (fLista.empty() || !fKelDB || !fKelDB->Ping(true))
        return -1;
    TKelDatabase::CheckIdentifier(fTableName);
    QString ID = IDin.trimmed();
    if (ID.isEmpty())
        ID = QStringLiteral("0");
    qint64 result;
    fParams.clear();
    QString blobKey;
    bool numberKey = false;
    // Empty text, "0" and "-1" insert a row; any other id updates the row with that key.
    if (ID != QLatin1String("0") && ID != QLatin1String("-1")) {
        fQuery = buildUpdate(ID, fParams);
        bool ok = false;
        // A non-numeric id gives a result of 0 before the update, which ExecSQLParamsId may
        // change.
        result = ID.toLongLong(&ok);
        if (!ok)
            result = 0;
        blobKey = ID;
        if (!fQuery.isEmpty()) {
            // Runs through the same rules as ExecSQL; -1 means the write failed.
            const int r = fKelDB->ExecSQLParamsId(fQuery, fParams, result);
            if (r < 0)
                return -1;
        }
    } else {
        bool keyGenerated = false;
        fQuery = buildInsert(fParams, keyGenerated);
        result = fKelDB->ExecSQLParams(fQuery, fParams);
        // A positive key given by the caller replaces the statement's result.
        if (!keyGenerated && fAddIDIndex >= 0 && result >= 0) {
            // A key given by the caller is the new row's key (engines with
            // sequences do not report it as an insert id).
            bool ok = false;
            const qint64 k = fLista[size_t(fAddIDIndex)]->fValue.trimmed().toLongLong(&ok);
            if (ok && k > 0)
                result = k;
        }
        // Blobs use the caller's key text when there is one; otherwise they use the numeric
        // result, turned into text only when a blob needs it.
        if (!keyGenerated && fAddIDIndex >= 0 && result > 0)
            blobKey = fLista[size_t(fAddIDIndex)]->fValue;
        else
            numberKey = true; // written below when a blob needs it
    }
    // Blob columns are written only when the row has a positive key.
    if (result > 0) {
        for (const auto &p : fLista) {
            if (!isBlobType(p->fType))
                continue;
            if (numberKey) {
                blobKey = QString::number(result);
                numberKey = false;
            }
            // A numeric key goes in bare; any other key is escaped and quoted.
            const QString where = fTablePrimaryKey + QLatin1Char('=') +
                                  (isWholeNumber(blobKey) ? blobKey : QLatin1Char('\'') + fKelDB->AddSlashes(blobKey) + QLatin1Char('\''));
            // A value starting "@#@%" passes the text after those 4 characters as a string. A
            // "%base64%" value passes its whole text, prefix included, as bytes. Any other value
            // passes the raw bytes.
            if (p->fValue.startsWith(QLatin1String("@#@%")))
                fKelDB->UpdateBlobSQL(fTableName, p->fName, where, p->fValue.mid(4), QByteArray(), p->fmType, p->fType);
            else if (p->fValue.startsWith(QLatin1String("%base64%")))
                fKelDB->UpdateBlobSQL(fTableName, p->fName, where, QString(), p->fValue.toLatin1(), p->fmType, p->fType);
            else
                fKelDB->UpdateBlobSQL(fTableName, p->fName, where, QString(), p->fAnsiValue, p->fmType, p->fType);
        }
    }
    return result;
}

QString TKelInsertUpdateRow::Query() const
{
    // This gives the last statement built, with its bound values written in as literals.
    return renderStatement(fQuery, fParams, fKelDB ? fKelDB->Dialect() : nullptr);
}

} // namespace vkp
