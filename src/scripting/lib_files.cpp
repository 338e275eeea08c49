// Folder searches: FindFirst, FindNext and FindClose with TSearchRec and the
// fa* attribute constants, and FileDateToDateTime for TSearchRec.Time.
#include "scripting/library.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace vkp::script {

namespace {

// Attribute bits for Found.attr and excludeAttr. search sets only faReadOnly, faHidden, faSysFile,
// faDirectory and faSymLink; the other bits are only exported as constants. faAnyFile (0x1FF) does
// not include faSymLink (0x400).
enum : int64_t {
  faReadOnly = 0x01,
  faHidden = 0x02,
  faSysFile = 0x04,
  faVolumeID = 0x08,
  faDirectory = 0x10,
  faArchive = 0x20,
  faNormal = 0x80,
  faTemporary = 0x100,
  faSymLink = 0x400,
  faAnyFile = 0x1FF,
};

// Answers of FindFirst/FindNext (the system's error numbers).
constexpr int64_t kFileNotFound = 2, kPathNotFound = 3, kNoMoreFiles = 18;

// One entry collected by search. size stays 0 for folders, and modified feeds both the packed Time
// and the TimeStamp properties.
struct Found {
  QString name;
  int64_t size = 0;
  int64_t attr = 0;
  QDateTime modified;
};

// State behind a TSearchRec. FindFirst fills entries once, and each step copies entries[next] into
// cur, which the Name, Size, Attr and Time properties read. release empties the list and rewinds
// next, so a later FindNext answers kNoMoreFiles while cur keeps the last entry.
class SearchRecObject : public Object {
 public:
  using Object::Object;
  std::vector<Found> entries;
  size_t next = 0;
  Found cur;
  int64_t excludeAttr = 0;
  void release() override {
    entries.clear();
    next = 0;
  }
};

// Unchecked downcast. It is used only by the TSearchRec properties and by callers that have
// already checked the type with dynamic_cast.
SearchRecObject& SR(Object* o) { return *static_cast<SearchRecObject*>(o); }

// Packed date and time of the file systems of old: bits 25.. the year from
// 1980, then month, day, hour, minute and seconds / 2.
int64_t packFileDate(const QDateTime& dt) {
  const QDate d = dt.date();
  const QTime t = dt.time();
  // A year outside 1980..2107 does not fit the 7-bit year field, so it packs to 0. Odd seconds
  // round down, so 14:30:47 stores 23 in the low 5 bits.
  if (!d.isValid() || d.year() < 1980 || d.year() > 2107) return 0;
  return (int64_t(d.year() - 1980) << 25) | (int64_t(d.month()) << 21) | (int64_t(d.day()) << 16) |
         (int64_t(t.hour()) << 11) | (int64_t(t.minute()) << 5) | int64_t(t.second() / 2);
}

// Gives the engine's date number: the encoded day plus the encoded time of day. A date that
// tryEncodeDate rejects yields 0.
double toDateTime(const QDateTime& dt) {
  double date = 0, time = 0;
  const QDate d = dt.date();
  const QTime t = dt.time();
  if (!tryEncodeDate(d.year(), d.month(), d.day(), date)) return 0;
  tryEncodeTime(t.hour(), t.minute(), t.second(), t.msec(), time);
  return date + time;
}

// The entries of the folder matching the mask ("*" and "?", any case; "*.*"
// is every name), "." and ".." among them when folders are asked for, in
// name order. Hidden, system and folder entries only when asked for.
bool search(const QString& pattern, int64_t attr, std::vector<Found>& out, int64_t& excludeAttr) {
  // The folder is everything before the last slash of either kind: "C:\Data\*.txt" splits into
  // folder "C:\Data" and mask "*.txt". A pattern like "/x*" keeps "/" as the folder, and a pattern
  // with no slash searches ".".
  const qsizetype cut = std::max(pattern.lastIndexOf(QLatin1Char('/')), pattern.lastIndexOf(QLatin1Char('\\')));
  const QString folder = cut < 0 ? QStringLiteral(".") : cut == 0 ? pattern.left(1) : pattern.left(cut);
  QString mask = pattern.mid(cut + 1);
  // An empty mask, as left by a pattern that ends in a slash, matches every name the same way "*"
  // does.
  if (mask.isEmpty() || mask == QLatin1String("*.*")) mask = QStringLiteral("*");
  QDir dir(folder);
  // A missing folder makes FindFirst answer kPathNotFound rather than kFileNotFound.
  if (!dir.exists()) return false;
  // Each of the hidden, system, volume and folder bits that attr does not ask for becomes an
  // exclusion, and read-only and symlink bits are never excluded. For example, attr = faAnyFile
  // (0x1FF) gives excludeAttr 0, and attr = 0 gives 0x1E.
  excludeAttr = ~attr & (faHidden | faSysFile | faVolumeID | faDirectory);
  // wildcardToRegularExpression builds an anchored pattern, so the mask must match the whole name;
  // "a*" does not match "ba".
  const QRegularExpression anchored(QRegularExpression::wildcardToRegularExpression(mask), QRegularExpression::CaseInsensitiveOption);
  // The listing takes every entry, hidden and system ones included, so that excludeAttr alone
  // decides what is dropped. "." and ".." are left out here and added by hand below.
  const QFileInfoList infos =
      dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
  auto add = [&](const QString& name, const QFileInfo& fi) {
    if (!anchored.match(name).hasMatch()) return;
    Found f;
    f.name = name;
    if (fi.isDir()) f.attr |= faDirectory;
    if (fi.isSymLink()) f.attr |= faSymLink;
    // A leading dot marks a name hidden, except for "." and "..".
    if (name.startsWith(QLatin1Char('.')) && name != QLatin1String(".") && name != QLatin1String("..")) f.attr |= faHidden;
    if (!fi.isWritable()) f.attr |= faReadOnly;
    // Anything that is neither a folder nor a regular file, such as a device or a socket, counts
    // as a system entry.
    if (!fi.isDir() && !fi.isFile()) f.attr |= faSysFile;
    if ((f.attr & excludeAttr) != 0) return;
    f.size = fi.isDir() ? 0 : fi.size();
    f.modified = fi.lastModified();
    out.push_back(std::move(f));
  };
  // "." and ".." come first, ahead of the name-sorted listing, and still pass the mask and
  // exclusion tests; a mask of "*.txt" drops them.
  if (attr & faDirectory) {
    add(QStringLiteral("."), QFileInfo(dir.absolutePath()));
    add(QStringLiteral(".."), QFileInfo(dir.absolutePath() + QStringLiteral("/..")));
  }
  for (const QFileInfo& fi : infos) add(fi.fileName(), fi);
  return true;
}

// On success it answers 0 with cur set. At the end it answers kNoMoreFiles and leaves cur
// unchanged.
int64_t step(SearchRecObject& s) {
  if (s.next >= s.entries.size()) return kNoMoreFiles;
  s.cur = s.entries[s.next++];
  return 0;
}

}  // namespace

void registerFileSearchLibrary(Engine& e) {
  static const std::pair<const char*, int64_t> constants[] = {
      {"faReadOnly", faReadOnly}, {"faHidden", faHidden},       {"faSysFile", faSysFile},     {"faVolumeID", faVolumeID},
      {"faDirectory", faDirectory}, {"faArchive", faArchive},   {"faNormal", faNormal},       {"faTemporary", faTemporary},
      {"faSymLink", faSymLink},   {"faAnyFile", faAnyFile}};
  for (auto& [name, v] : constants) e.defineConstant(QString::fromLatin1(name), Value(v));

  // All properties are read-only and read cur, apart from ExcludeAttr. Time gives the packed form
  // and TimeStamp gives the engine date.
  e.registerClass(QStringLiteral("TSearchRec"))
      .constructor([](Engine&, const ClassInfo* c, Args) -> Object* { return new SearchRecObject(c); })
      .property(QStringLiteral("Name"), [](Engine&, Object* o) { return Value(SR(o).cur.name); })
      .property(QStringLiteral("Size"), [](Engine&, Object* o) { return Value(SR(o).cur.size); })
      .property(QStringLiteral("Attr"), [](Engine&, Object* o) { return Value(SR(o).cur.attr); })
      .property(QStringLiteral("Time"), [](Engine&, Object* o) { return Value(packFileDate(SR(o).cur.modified)); })
      .property(QStringLiteral("TimeStamp"), [](Engine&, Object* o) { return Value::date(toDateTime(SR(o).cur.modified)); })
      .property(QStringLiteral("ExcludeAttr"), [](Engine&, Object* o) { return Value(SR(o).excludeAttr); });

  e.defineFunction(QStringLiteral("FindFirst"), [](Engine& en, Args a) {
    // The record is stored into the third argument before the search runs, so F holds a record
    // even when the answer is 3 (no folder) or 2 (no match).
    auto* s = new SearchRecObject(en.findClass(QStringLiteral("TSearchRec")));
    a[2] = Value(s);
    if (!search(a[0].toString(), a[1].toInt(), s->entries, s->excludeAttr)) return Value(kPathNotFound);
    if (s->entries.empty()) return Value(kFileNotFound);
    return Value(step(*s));
  }, 3, 3, 4);
  e.defineFunction(QStringLiteral("FindNext"), [](Engine&, Args a) {
    Object* o = a[0].obj();
    // A value that is not a search record answers kNoMoreFiles instead of raising.
    if (!o || !dynamic_cast<SearchRecObject*>(o)) return Value(kNoMoreFiles);
    return Value(step(SR(o)));
  }, 1, 1, 1);
  e.defineFunction(QStringLiteral("FindClose"), [](Engine&, Args a) {
    // The object itself survives FindClose; only its entry list is cleared.
    if (Object* o = a[0].obj(); o && dynamic_cast<SearchRecObject*>(o)) o->release();
    return Value::null();
  }, 1, 1, 1);
  e.defineFunction(QStringLiteral("FileDateToDateTime"), [](Engine&, Args a) {
    const int64_t v = a[0].toInt();
    // Unpacks the fields that packFileDate wrote. A packed value of 0 gives month 0 and day 0, an
    // invalid date, so the result is 0.0. A seconds field of 30 or 31 gives 60 or 62 seconds, an
    // invalid time, which also yields 0.0.
    const QDate d(int((v >> 25) & 0x7F) + 1980, int((v >> 21) & 0x0F), int((v >> 16) & 0x1F));
    const QTime t(int((v >> 11) & 0x1F), int((v >> 5) & 0x3F), int(v & 0x1F) * 2);
    return Value::date(d.isValid() && t.isValid() ? toDateTime(QDateTime(d, t)) : 0.0);
  }, 1, 1);
  e.defineFunction(QStringLiteral("FileAge"), [](Engine&, Args a) {
    QFileInfo fi(a[0].toString());
    // FileAge answers -1 for a missing file and 0 for a modification year outside 1980..2107.
    return Value(fi.exists() ? packFileDate(fi.lastModified()) : int64_t(-1));
  }, 1, 1);
}

}  // namespace vkp::script
