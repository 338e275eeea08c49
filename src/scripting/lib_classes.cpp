// Library classes: TObject, the exception family, TStringList and text files.
#include "scripting/library.h"
#include "scripting/lib_streams.h"

#include "foundation/utils/codepage.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>
#include <QTimer>
#include <algorithm>
#include <string_view>

namespace vkp::script {

namespace {

// Carries an exception's message text, which the Message property reads and writes.
class ExceptionObject : public Object {
 public:
  ExceptionObject(const ClassInfo* c, QString m) : Object(c), message(std::move(m)) {}
  QString message;
  // Copies the message from an object built for this one. The cast requires that object to be an
  // ExceptionObject as well.
  void adopt(Object& built) override { message = static_cast<ExceptionObject&>(built).message; }
};

// Backs TStringList: each item pairs a string with an associated Value, and the fields below hold
// the settings the script properties read and write.
class StringListObject : public Object {
 public:
  using Object::Object;
  struct Item {
    QString s;
    Value obj;
  };
  // When sorted is true, the code keeps items in cmp order: adds go through find, and every bulk
  // load re-sorts.
  std::vector<Item> items;
  bool sorted = false;
  bool caseSensitive = false;
  // Holds 0, 1 or 2, matching the dupIgnore, dupAccept and dupError constants defined below.
  int duplicates = 0;  // dupIgnore, dupAccept, dupError
  QChar delimiter = QLatin1Char(',');
  QChar quoteChar = QLatin1Char('"');
  QChar nameValueSep = QLatin1Char('=');
  bool strictDelimiter = false;
  // Nesting depth of BeginUpdate; OnChange is held back while it is above zero.
  int updating = 0;
  bool ownsObjects = false;
  // Needed to free owned objects. It stays null for the temporary list used by Reset, so
  // dropObjects does nothing there.
  Engine* engine = nullptr;
  void dropObjects(std::vector<Item>& gone);
  void release() override {
    std::vector<Item> gone;
    // The items are swapped out first, so the list is already empty when owned objects are freed
    // and their destructors run.
    gone.swap(items);
    dropObjects(gone);
  }

  // Case-insensitive unless CaseSensitive is set. The binary search, IndexOf and IndexOfName all
  // compare through this one function.
  int cmp(const QString& a, const QString& b) const {
    return QString::compare(a, b, caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive);
  }
  // Binary search that always leaves the insertion point in index. On a match without dupAccept it
  // stops there. With dupAccept it keeps going left and ends at the first equal item: for
  // [a,b,b,c] and "b", mid 1 matches, then mid 0 is less, so index = 1.
  bool find(const QString& s, int& index) const {
    int lo = 0, hi = int(items.size()) - 1;
    bool found = false;
    while (lo <= hi) {
      int mid = (lo + hi) / 2;
      int c = cmp(items[size_t(mid)].s, s);
      if (c < 0) lo = mid + 1;
      else {
        hi = mid - 1;
        if (c == 0) {
          found = true;
          if (duplicates != 1) lo = mid;
        }
      }
    }
    index = lo;
    return found;
  }
  int indexOf(const QString& s) const {
    // A sorted list is searched by halving; otherwise the scan is linear and returns the first
    // match.
    if (sorted) {
      int i;
      return find(s, i) ? i : -1;
    }
    for (size_t i = 0; i < items.size(); i++)
      if (cmp(items[i].s, s) == 0) return int(i);
    return -1;
  }
  void sort() {
    // The folded keys go into one buffer as UTF-8 (whose byte order is the
    // code point order); each key carries its first 8 bytes as a number, so
    // most comparisons never touch the buffer. Equal keys keep their order.
    struct Key {
      // The first 8 key bytes packed big-endian, so comparing two numbers orders keys the same way
      // as comparing their bytes.
      uint64_t prefix;
      uint32_t off, len, idx;
    };
    std::string buf;
    std::vector<Key> keys(items.size());
    for (size_t i = 0; i < items.size(); i++) {
      const QString& str = items[i].s;
      Key& k = keys[i];
      // Offsets and lengths are stored as 32-bit values into the shared buffer.
      k.off = uint32_t(buf.size());
      k.idx = uint32_t(i);
      bool ascii = true;
      for (QChar c : str)
        if (c.unicode() >= 128) ascii = false;
      if (ascii) {
        for (QChar c : str) {
          char ch = char(c.unicode());
          // On the ASCII path only A-Z are lowered, which matches what case folding does to ASCII
          // text.
          if (!caseSensitive && ch >= 'A' && ch <= 'Z') ch = char(ch + 32);
          buf.push_back(ch);
        }
      } else {
        QByteArray u = (caseSensitive ? str : str.toCaseFolded()).toUtf8();
        buf.append(u.constData(), size_t(u.size()));
      }
      k.len = uint32_t(buf.size() - k.off);
    }
    for (Key& k : keys) {
      uint64_t p = 0;
      // Keys shorter than 8 bytes are padded with zero bytes, so a prefix sorts before its longer
      // extensions. "ab" packs to 0x6162000000000000.
      for (uint32_t j = 0; j < 8; j++) p = (p << 8) | (j < k.len ? uint8_t(buf[k.off + j]) : 0);
      k.prefix = p;
    }
    const char* base = buf.data();
    std::sort(keys.begin(), keys.end(), [base](const Key& a, const Key& b) {
      if (a.prefix != b.prefix) return a.prefix < b.prefix;
      int c = std::string_view(base + a.off, a.len).compare(std::string_view(base + b.off, b.len));
      // Equal keys fall back to their original index, which makes the sort stable.
      return c != 0 ? c < 0 : a.idx < b.idx;
    });
    std::vector<Item> out;
    out.reserve(items.size());
    // Items are moved out in key order, each exactly once.
    for (const Key& k : keys) out.push_back(std::move(items[k.idx]));
    items = std::move(out);
  }
  QString name(size_t i) const {
    // The name is the text before the first separator, and is empty when the item has no
    // separator.
    int k = items[i].s.indexOf(nameValueSep);
    return k < 0 ? QString() : items[i].s.left(k);
  }
  int indexOfName(const QString& n) const {
    // Always a linear scan, even on a sorted list, because sorting is by the whole string rather
    // than by the name.
    for (size_t i = 0; i < items.size(); i++) {
      int k = items[i].s.indexOf(nameValueSep);
      if (k >= 0 && cmp(items[i].s.left(k), n) == 0) return int(i);
    }
    return -1;
  }
  QString text() const {
    QString s;
    for (auto& it : items) {
      s += it.s;
      // Every item, the last one included, is followed by CR LF. ["a", "b"] gives "a\r\nb\r\n".
      s += QLatin1String("\r\n");
    }
    return s;
  }
  void setText(const QString& t) {
    items.clear();
    int start = 0, n = t.size();
    for (int i = 0; i < n; i++) {
      QChar c = t[i];
      // CR, LF and CR LF each end one line. A trailing break adds no empty item, while
      // "a\r\n\r\nb" gives ["a", "", "b"].
      if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
        items.push_back({t.mid(start, i - start), Value()});
        if (c == QLatin1Char('\r') && i + 1 < n && t[i + 1] == QLatin1Char('\n')) i++;
        start = i + 1;
      }
    }
    // Text after the last break becomes the final item. Every associated object is reset to an
    // empty Value.
    if (start < n) items.push_back({t.mid(start), Value()});
  }
  QString delimited(QChar delim, QChar quote) const {
    QString out;
    for (size_t i = 0; i < items.size(); i++) {
      if (i) out += delim;
      const QString& s = items[i].s;
      // An item is quoted when it holds the quote or the delimiter, or, when not strict, any
      // control character or space. Quotes inside are doubled: [a b, c] gives "a b" in quotes,
      // then ,c.
      bool needQuote = s.contains(quote) || s.contains(delim);
      if (!strictDelimiter)
        for (QChar c : s)
          if (c.unicode() <= ' ') needQuote = true;
      if (needQuote) {
        QString q = s;
        q.replace(quote, QString(quote) + quote);
        out += quote + q + quote;
      } else {
        out += s;
      }
    }
    return out;
  }
  void setDelimited(const QString& t, QChar delim, QChar quote) {
    items.clear();
    int i = 0, n = t.size();
    // When not strict, any control character or space counts as a separator as well as the
    // delimiter, so "a b" splits into two items.
    auto isSep = [&](QChar c) { return c == delim || (!strictDelimiter && c.unicode() <= ' ' && c.unicode() > 0); };
    if (!strictDelimiter)
      while (i < n && t[i].unicode() <= ' ') i++;
    while (i < n) {
      QString cur;
      if (t[i] == quote) {
        i++;
        while (i < n) {
          if (t[i] == quote) {
            // A doubled quote inside a quoted item yields one literal quote.
            if (i + 1 < n && t[i + 1] == quote) {
              cur += quote;
              i += 2;
              continue;
            }
            i++;
            break;
          }
          cur += t[i++];
        }
        while (i < n && !isSep(t[i])) cur += t[i++];
      } else {
        while (i < n && !isSep(t[i])) cur += t[i++];
      }
      items.push_back({cur, Value()});
      if (!strictDelimiter)
        while (i < n && t[i].unicode() <= ' ' && t[i] != delim) i++;
      if (i < n && t[i] == delim) {
        i++;
        if (!strictDelimiter)
          while (i < n && t[i].unicode() <= ' ' && t[i] != delim) i++;
        // A delimiter at the very end adds a final empty item. a,"b""c", gives a, b"c and an empty
        // string.
        if (i >= n) items.push_back({QString(), Value()});
      }
    }
  }
};

// Reset reads the whole file into lines, with pos as the next line to return; Rewrite and Append
// write through out. mode says which of the two is active.
class TextFileObject : public Object {
 public:
  using Object::Object;
  QString fileName;
  QStringList lines;
  int pos = 0;
  enum Mode { Closed, Reading, Writing } mode = Closed;
  std::unique_ptr<QFile> out;
  // Closes any output and returns the file to Closed; lines and pos are left as they were.
  void release() override {
    if (out) out->close();
    out.reset();
    mode = Closed;
  }
  ~TextFileObject() override { release(); }
};

// Text of a file: by its byte-order mark (UTF-8, UTF-16), else UTF-8 when it
// is valid UTF-8, else Windows-1250.
QString decodeFile(const QByteArray& raw) {
  // Copied because the UTF-8 mark is removed in place.
  QByteArray b = raw;
  if (b.startsWith("\xFF\xFE") || b.startsWith("\xFE\xFF")) {
    QStringDecoder utf16(b.startsWith("\xFF\xFE") ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
    // The two-byte UTF-16 mark decides the byte order and is dropped before decoding.
    return utf16.decode(b.mid(2));
  }
  if (b.startsWith("\xEF\xBB\xBF")) b.remove(0, 3);
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString s = utf8.decode(b);
  // Decoded in one stateless call, so any invalid or cut-off sequence makes the whole file fall
  // back to Windows-1250.
  if (!utf8.hasError()) return s;
  return vkp::fromCp1250(b);
}

// Unchecked cast; it relies on methods being registered only on the TStringList class.
StringListObject& SL(Object* o) { return *static_cast<StringListObject*>(o); }

// TEncoding.UTF8 and the others: how LoadFromFile reads a file without a
// byte-order mark and how SaveToFile writes.
class EncodingObject : public Object {
 public:
  // Default is used only when no encoding object is passed; TEncoding.Default itself creates an
  // Ansi object.
  enum Kind { Default, Utf8, Ansi, Unicode, BigEndianUnicode, Ascii };
  EncodingObject(const ClassInfo* c, Kind k) : Object(c), kind(k) {}
  Kind kind;
};

const EncodingObject* encodingArg(Args a, size_t i) {
  // Gives null when the argument is absent or is not an encoding object, which selects the default
  // handling.
  if (a.size() <= i) return nullptr;
  return dynamic_cast<const EncodingObject*>(a[i].obj());
}

// The list's text as a file: UTF-8 without a byte-order mark when no encoding
// is named; UTF-8 and the UTF-16 forms with one; ANSI in Windows-1250.
QByteArray encodeFile(const QString& text, const EncodingObject* enc) {
  switch (enc ? enc->kind : EncodingObject::Default) {
    case EncodingObject::Utf8: return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    case EncodingObject::Ansi: return vkp::toCp1250(text);
    case EncodingObject::Ascii: {
      QByteArray b;
      // Every character outside ASCII is written as '?'.
      for (QChar c : text) b.append(c.unicode() < 128 ? char(c.unicode()) : '?');
      return b;
    }
    case EncodingObject::Unicode:
    case EncodingObject::BigEndianUnicode: {
      const bool le = enc->kind == EncodingObject::Unicode;
      QByteArray b(le ? "\xFF\xFE" : "\xFE\xFF");
      for (QChar c : text) {
        // Each UTF-16 code unit is written as two bytes, surrogate halves included. U+00E9 becomes
        // E9 00 for Unicode and 00 E9 for BigEndianUnicode.
        const char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xFF);
        b.append(le ? lo : hi).append(le ? hi : lo);
      }
      return b;
    }
    default: return text.toUtf8();
  }
}

int64_t checkIndex(Engine& e, const StringListObject& sl, const Value& v) {
  // Raises EStringListError for an index below 0 or at or past the count; otherwise returns it.
  int64_t i = v.toInt();
  if (i < 0 || i >= int64_t(sl.items.size()))
    e.raise(QStringLiteral("EStringListError"), QStringLiteral("List index out of bounds (%1)").arg(i));
  return i;
}

void changed(Engine& e, Object* o) {
  // The check for handlers comes first, so lists without an OnChange pay nothing.
  if (o->eventHandlers.empty()) return;
  if (SL(o).updating == 0) e.fireEvent(o, QStringLiteral("OnChange"), {Value(o)});
}

// Returns where the string ended up. An unsorted list appends. A sorted list inserts at find's
// index, so under dupAccept a new duplicate goes before its equals.
int addString(Engine& e, Object* o, const QString& s, const Value& obj) {
  auto& sl = SL(o);
  int at = int(sl.items.size());
  if (sl.sorted) {
    int idx;
    if (sl.find(s, idx)) {
      // Under dupIgnore the existing index is returned, the list is left unchanged and no OnChange
      // fires.
      if (sl.duplicates == 0) return idx;
      if (sl.duplicates == 2) e.raise(QStringLiteral("EStringListError"), QStringLiteral("String list does not allow duplicates"));
    }
    at = idx;
  }
  sl.items.insert(sl.items.begin() + at, {s, obj});
  changed(e, o);
  return at;
}

// Free of an object held by an owning list, as the script's own Free (a
// script class's destructor runs).
void freeObject(Engine& e, const Value& v) {
  // Values that are not objects, nil included, are skipped.
  if (Object* o = v.obj()) e.freeObject(o);
}

void StringListObject::dropObjects(std::vector<Item>& gone) {
  // Nothing is freed unless the list owns its objects and has an engine to free them through.
  if (!ownsObjects || !engine) return;
  for (auto& it : gone) freeObject(*engine, it.obj);
}

// The order of positions 0..n-1 after a stable merge sort by a script's
// comparison (< 0: first before second). Any answers are safe, even ones
// that contradict each other.
std::vector<size_t> sortOrder(size_t n, const std::function<int64_t(size_t, size_t)>& cmp) {
  std::vector<size_t> a(n), tmp(n);
  for (size_t i = 0; i < n; i++) a[i] = i;
  for (size_t w = 1; w < n; w *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * w) {
      size_t mid = std::min(lo + w, n), hi = std::min(lo + 2 * w, n), i = lo, j = mid, k = lo;
      while (i < mid && j < hi) tmp[k++] = cmp(a[j], a[i]) < 0 ? a[j++] : a[i++];
      while (i < mid) tmp[k++] = a[i++];
      while (j < hi) tmp[k++] = a[j++];
    }
    std::swap(a, tmp);
  }
  return a;
}

// TList and TObjectList: lists of values (objects, usually).
class ListObject : public Object {
 public:
  // owns is fixed at construction (true only for TObjectList) and can later be changed through
  // OwnsObjects.
  ListObject(const ClassInfo* c, Engine* e, bool owns) : Object(c), engine(e), ownsObjects(owns) {}
  Engine* engine;
  std::vector<Value> items;
  bool ownsObjects;
  void dropItem(const Value& v) {
    // Frees the value only when the list owns its objects; non-object values are ignored by
    // freeObject.
    if (ownsObjects) freeObject(*engine, v);
  }
  void clear() {
    std::vector<Value> old;
    // The items are swapped out before freeing, as in StringListObject::release.
    old.swap(items);
    for (auto& v : old) dropItem(v);
  }
  void release() override { clear(); }
};

ListObject& LO(Object* o) { return *static_cast<ListObject*>(o); }

int64_t listIndex(Engine& e, const ListObject& l, const Value& v) {
  int64_t i = v.toInt();
  // The same bounds rule as checkIndex, but raising EListError.
  if (i < 0 || i >= int64_t(l.items.size())) e.raise(QStringLiteral("EListError"), QStringLiteral("List index out of bounds (%1)").arg(i));
  return i;
}

int64_t listFind(const ListObject& l, const Value& v) {
  for (size_t i = 0; i < l.items.size(); i++) {
    const Value& it = l.items[i];
    // If either side is an object, only identity counts: two nils match, and two objects match
    // when they share a handle.
    if (it.t == VT::Object || v.t == VT::Object) {
      if ((it.isNil() && v.isNil()) || (it.t == VT::Object && v.t == VT::Object && it.h == v.h)) return int64_t(i);
    } else if (it.t == v.t && equalValues(it, v)) {
      return int64_t(i);
    }
  }
  return -1;
}

// 2^27, which is 134217728 entries; it bounds Add, Count and Capacity.
constexpr int64_t kMaxListCount = int64_t(1) << 27;

// TTimer: a QTimer of the thread that created it (the thread that owns the
// engine), so OnTimer always runs there, from that thread's event loop.
// A tick that comes while the engine is running a script is dropped.
class TimerObject;
// Holds raw pointers to the live timers. Its destructor detaches each one, so a timer that
// outlives the engine never calls into it.
struct TimerRegistry {  // lives as long as the engine's TTimer class
  std::vector<TimerObject*> timers;
  ~TimerRegistry();
};

class TimerObject : public Object {
 public:
  TimerObject(const ClassInfo* c, Engine* e, std::shared_ptr<TimerRegistry> r)
      : Object(c), engine(e), registry(r), timer(std::make_unique<QTimer>()) {
    r->timers.push_back(this);
    // timer.get() is the connection context, so the connection is dropped together with the
    // QTimer.
    QObject::connect(timer.get(), &QTimer::timeout, timer.get(), [this] { tick(); });
    restart();
  }
  ~TimerObject() override {
    // The registry may already be gone when the engine is destroyed first; lock() then returns
    // null and the erase is skipped.
    if (auto r = registry.lock()) std::erase(r->timers, this);
    dropTimer();
  }
  // The QTimer goes quiet at once and is deleted by its thread's event loop:
  // the last reference may go inside its own timeout (a handler freeing it).
  void dropTimer() {
    if (!timer) return;
    timer->stop();
    QObject::disconnect(timer.get(), nullptr, nullptr, nullptr);
    // Ownership is handed to deleteLater, so the unique_ptr is empty afterwards and a second call
    // returns at the check above.
    timer.release()->deleteLater();
  }
  Engine* engine;
  std::weak_ptr<TimerRegistry> registry;
  std::unique_ptr<QTimer> timer;
  int64_t interval = 1000;
  bool enabled = true;

  void restart() {
    if (!timer) return;
    timer->stop();
    // A zero interval or a disabled timer leaves it stopped. Longer intervals are clamped to the
    // int range that QTimer takes.
    if (enabled && interval > 0) timer->start(int(std::min<int64_t>(interval, INT32_MAX)));
  }
  void tick() {
    // A depth above zero means a script is running, so the tick is dropped rather than queued.
    if (!engine || freed || engine->runtime().depth > 0) return;
    Ptr<Object> keep(this);  // the handler may free the timer
    try {
      engine->fireEvent(this, QStringLiteral("OnTimer"), {Value(static_cast<Object*>(this))});
    } catch (const ScriptError& err) {
      engine->host().log(QStringLiteral("TTimer.OnTimer: ") + err.toString());
    }
  }
  void detach() {  // the engine is going away
    engine = nullptr;
    dropTimer();
  }
  void release() override {
    // Free disables and stops the timer but keeps the QTimer; only the destructor or detach
    // deletes it.
    enabled = false;
    if (timer) timer->stop();
  }
};

TimerRegistry::~TimerRegistry() {
  for (TimerObject* t : timers) t->detach();
}

TimerObject& TM(Object* o) { return *static_cast<TimerObject*>(o); }

void registerTimer(Engine& e) {
  // One registry per engine registration, shared by all timers of that engine through the
  // constructor lambda.
  auto registry = std::make_shared<TimerRegistry>();
  e.registerClass(QStringLiteral("TTimer"))
      .constructor([registry](Engine& en, const ClassInfo* c, Args) -> Object* { return new TimerObject(c, &en, registry); }, 0, 1)
      .property(QStringLiteral("Interval"), [](Engine&, Object* o) { return Value(TM(o).interval); },
                [](Engine&, Object* o, const Value& v) {
                  // A negative interval becomes 0, which makes restart leave the timer stopped.
                  TM(o).interval = std::max<int64_t>(v.toInt(), 0);
                  TM(o).restart();
                })
      .property(QStringLiteral("Enabled"), [](Engine&, Object* o) { return Value(TM(o).enabled); },
                [](Engine&, Object* o, const Value& v) {
                  // A freed timer cannot be enabled again.
                  TM(o).enabled = v.toBool() && !o->freed;
                  TM(o).restart();
                })
      .event(QStringLiteral("OnTimer"));
}

void registerLists(Engine& e) {
  auto listCtor = [](bool objectList) {
    return [objectList](Engine& en, const ClassInfo* c, Args a) -> Object* {
      // TList never owns its items. TObjectList owns them unless its first constructor argument is
      // false.
      return new ListObject(c, &en, objectList && (a.size() == 0 || a[0].toBool()));
    };
  };
  e.registerClass(QStringLiteral("TList"))
      .constructor(listCtor(false))
      .method(QStringLiteral("Add"), [](Engine& en, Object* o, Args a) {
        auto& l = LO(o);
        if (int64_t(l.items.size()) >= kMaxListCount) en.raise(QStringLiteral("EListError"), QStringLiteral("List capacity out of bounds (%1)").arg(l.items.size() + 1));
        l.items.push_back(a[0]);
        return Value(int64_t(l.items.size() - 1));
      }, 1, 1)
      .method(QStringLiteral("Insert"), [](Engine& en, Object* o, Args a) {
        auto& l = LO(o);
        int64_t i = a[0].toInt();
        // An index equal to the count is allowed and appends.
        if (i < 0 || i > int64_t(l.items.size())) en.raise(QStringLiteral("EListError"), QStringLiteral("List index out of bounds (%1)").arg(i));
        l.items.insert(l.items.begin() + i, a[1]);
        return Value::null();
      }, 2, 2)
      .method(QStringLiteral("Delete"), [](Engine& en, Object* o, Args a) {
        auto& l = LO(o);
        int64_t i = listIndex(en, l, a[0]);
        // The value is copied before erase and freed only after removal, so the list no longer
        // holds it when its destructor runs.
        Value v = l.items[size_t(i)];
        l.items.erase(l.items.begin() + i);
        l.dropItem(v);
        return Value::null();
      }, 1, 1)
      .method(QStringLiteral("Remove"), [](Engine&, Object* o, Args a) {
        auto& l = LO(o);
        int64_t i = listFind(l, a[0]);
        if (i >= 0) {
          Value v = l.items[size_t(i)];
          l.items.erase(l.items.begin() + i);
          l.dropItem(v);
        }
        // Returns the removed index, or -1 when nothing matched.
        return Value(i);
      }, 1, 1)
      .method(QStringLiteral("Extract"), [](Engine&, Object* o, Args a) {
        auto& l = LO(o);
        int64_t i = listFind(l, a[0]);
        // Extract removes the item without freeing it, even in an owning list, and returns nil
        // when absent.
        if (i < 0) return Value(static_cast<Object*>(nullptr));
        Value v = l.items[size_t(i)];
        l.items.erase(l.items.begin() + i);
        return v;
      }, 1, 1)
      .method(QStringLiteral("IndexOf"), [](Engine&, Object* o, Args a) { return Value(listFind(LO(o), a[0])); }, 1, 1)
      .method(QStringLiteral("Exchange"), [](Engine& en, Object* o, Args a) {
        auto& l = LO(o);
        std::swap(l.items[size_t(listIndex(en, l, a[0]))], l.items[size_t(listIndex(en, l, a[1]))]);
        return Value::null();
      }, 2, 2)
      .method(QStringLiteral("Move"), [](Engine& en, Object* o, Args a) {
        auto& l = LO(o);
        // Both indices are checked against the count before removal, so a move to the last index
        // still fits after the erase.
        int64_t from = listIndex(en, l, a[0]), to = listIndex(en, l, a[1]);
        Value v = l.items[size_t(from)];
        l.items.erase(l.items.begin() + from);
        l.items.insert(l.items.begin() + to, v);
        return Value::null();
      }, 2, 2)
      .method(QStringLiteral("Clear"), [](Engine&, Object* o, Args) {
        LO(o).clear();
        return Value::null();
      })
      .method(QStringLiteral("Pack"), [](Engine&, Object* o, Args) {
        auto& v = LO(o).items;
        // Only nil entries are removed, and nothing is freed.
        v.erase(std::remove_if(v.begin(), v.end(), [](const Value& x) { return x.isNil(); }), v.end());
        return Value::null();
      })
      .method(QStringLiteral("First"), [](Engine& en, Object* o, Args) { return LO(o).items[size_t(listIndex(en, LO(o), Value(0)))]; })
      .method(QStringLiteral("Last"), [](Engine& en, Object* o, Args) {
        // For an empty list the index is -1, which raises in the same way.
        return LO(o).items[size_t(listIndex(en, LO(o), Value(int64_t(LO(o).items.size()) - 1)))];
      })
      .method(QStringLiteral("Expand"), [](Engine&, Object* o, Args) { return Value(o); })
      .method(QStringLiteral("Sort"), [](Engine& en, Object* o, Args a) {
        if (a[0].t != VT::Routine) en.raise(QStringLiteral("EListError"), QStringLiteral("Sort needs a compare function"));
        auto& l = LO(o);
        // The comparison works on a snapshot, and the sorted snapshot replaces the list at the
        // end.
        std::vector<Value> copy = l.items;
        const Value fn = a[0];
        auto order = sortOrder(copy.size(), [&](size_t x, size_t y) { return en.callRoutine(fn, {copy[x], copy[y]}).toInt(); });
        std::vector<Value> out;
        out.reserve(copy.size());
        for (size_t i : order) out.push_back(copy[i]);
        l.items = std::move(out);
        return Value::null();
      }, 1, 1)
      .property(QStringLiteral("Count"), [](Engine&, Object* o) { return Value(int64_t(LO(o).items.size())); },
                [](Engine& en, Object* o, const Value& v) {
                  auto& l = LO(o);
                  int64_t n = v.toInt();
                  if (n < 0 || n > kMaxListCount) en.raise(QStringLiteral("EListError"), QStringLiteral("List count out of bounds (%1)").arg(n));
                  // Shrinking removes from the end, freeing each removed item when the list owns
                  // them; growing pads with nil.
                  while (int64_t(l.items.size()) > n) {
                    Value last = l.items.back();
                    l.items.pop_back();
                    l.dropItem(last);
                  }
                  l.items.resize(size_t(n), Value(static_cast<Object*>(nullptr)));
                })
      .property(QStringLiteral("Capacity"), [](Engine&, Object* o) { return Value(int64_t(LO(o).items.capacity())); },
                [](Engine& en, Object* o, const Value& v) {
                  int64_t n = v.toInt();
                  // Capacity may not drop below the count; a larger value only reserves space.
                  if (n < int64_t(LO(o).items.size()) || n > kMaxListCount)
                    en.raise(QStringLiteral("EListError"), QStringLiteral("List capacity out of bounds (%1)").arg(n));
                  LO(o).items.reserve(size_t(n));
                })
      .indexedProperty(QStringLiteral("Items"), [](Engine& en, Object* o, Args a) { return LO(o).items[size_t(listIndex(en, LO(o), a[0]))]; },
                       [](Engine& en, Object* o, Args a, const Value& v) {
                         auto& l = LO(o);
                         Value& slot = l.items[size_t(listIndex(en, l, a[0]))];
                         Value old = slot;
                         slot = v;
                         // The old value is freed unless the same object is being stored back into
                         // its slot.
                         if (!(old.t == VT::Object && v.t == VT::Object && old.h == v.h)) l.dropItem(old);
                       }, true);
  // Inherits every TList method; only the constructor default and OwnsObjects differ.
  e.registerClass(QStringLiteral("TObjectList"), QStringLiteral("TList"))
      .constructor(listCtor(true), 0, 1)
      .property(QStringLiteral("OwnsObjects"), [](Engine&, Object* o) { return Value(LO(o).ownsObjects); },
                [](Engine&, Object* o, const Value& v) { LO(o).ownsObjects = v.toBool(); });
}

TextFileObject& TF(Engine& e, const Value& v) {
  Object* o = v.obj();
  // A nil argument or a non-TextFile object raises "File not assigned".
  if (!o || !o->classInfo->inheritsFrom(e.findClass(QStringLiteral("TextFile"))))
    e.raise(QStringLiteral("EInOutError"), QStringLiteral("File not assigned"));
  return *static_cast<TextFileObject*>(o);
}

}  // namespace

void textFileWrite(Engine& e, Object* file, const QString& text) {
  auto& f = *static_cast<TextFileObject*>(file);
  if (f.mode != TextFileObject::Writing || !f.out) e.raise(QStringLiteral("EInOutError"), QStringLiteral("File not open for output"));
  // Text is written as UTF-8 with no byte-order mark; a write error raises EInOutError naming the
  // file.
  if (f.out->write(text.toUtf8()) < 0) e.raise(QStringLiteral("EInOutError"), QStringLiteral("Disk write error: %1").arg(f.fileName));
}

Object* Engine::newException(const QString& className, const QString& message) {
  const ClassInfo* c = findClass(className);
  const ClassInfo* base = findClass(QStringLiteral("Exception"));
  // An unknown name, or a class that does not inherit from Exception, falls back to Exception
  // itself.
  if (!c || !c->inheritsFrom(base)) c = base;
  return new ExceptionObject(c, message);
}

void registerClassLibrary(Engine& e) {
  e.registerClass(QStringLiteral("TObject"))
      .constructor([](Engine&, const ClassInfo* c, Args) { return new Object(c); })
      .method(QStringLiteral("Free"), [](Engine&, Object* o, Args) {
        // Free and Destroy both mark the object and call release only once; a second call does
        // nothing.
        if (o && !o->freed) {
          o->freed = true;
          o->release();
        }
        return Value::null();
      })
      .method(QStringLiteral("Destroy"), [](Engine&, Object* o, Args) {
        if (o && !o->freed) {
          o->freed = true;
          o->release();
        }
        return Value::null();
      })
      .method(QStringLiteral("ClassName"), [](Engine&, Object* o, Args) { return Value(o->classInfo->name); })
      .method(QStringLiteral("ClassNameIs"), [](Engine&, Object* o, Args a) {
        return Value(o->classInfo->name.compare(a[0].toString(), Qt::CaseInsensitive) == 0);
      }, 1, 1)
      .method(QStringLiteral("InheritsFrom"), [](Engine&, Object* o, Args a) {
        // A non-class argument gives false.
        return Value(a[0].t == VT::Class && o->classInfo->inheritsFrom(a[0].cls));
      }, 1, 1);

  auto exc = [](Object* o) -> ExceptionObject& { return *static_cast<ExceptionObject*>(o); };
  e.registerClass(QStringLiteral("Exception"))
      .constructor([](Engine&, const ClassInfo* c, Args a) { return new ExceptionObject(c, a.size() ? a[0].toString() : QString()); }, 0, 1)
      .constructor([](Engine& en, const ClassInfo* c, Args a) {
        // Takes a format string and an argument value, rendered by delphiFormat.
        return new ExceptionObject(c, delphiFormat(en, a[0].toString(), a[1]));
      }, 2, 2, QStringLiteral("CreateFmt"))
      .property(QStringLiteral("Message"), [=](Engine&, Object* o) { return Value(exc(o).message); },
                [=](Engine&, Object* o, const Value& v) { exc(o).message = v.toString(); });
  // Each pair is a class and its parent, and every parent appears before its children in this
  // table.
  static const char* family[][2] = {
      {"EAbort", "Exception"},          {"EConvertError", "Exception"},      {"EIntError", "Exception"},
      {"EDivByZero", "EIntError"},      {"ERangeError", "EIntError"},        {"EIntOverflow", "EIntError"},
      {"EMathError", "Exception"},      {"EZeroDivide", "EMathError"},       {"EInvalidOp", "EMathError"},
      {"EOverflow", "EMathError"},      {"EUnderflow", "EMathError"},        {"EVariantError", "Exception"},
      {"EVariantTypeCastError", "EVariantError"}, {"EInvalidCast", "Exception"}, {"EAccessViolation", "Exception"},
      {"EInOutError", "Exception"},     {"EListError", "Exception"},         {"EStringListError", "EListError"},
      {"EStackOverflow", "Exception"},  {"EOutOfMemory", "Exception"},       {"EScriptError", "Exception"},
      {"EInvalidArgument", "EMathError"}, {"EInvalidOperation", "Exception"}, {"ENotSupportedException", "Exception"},
      {"EArgumentException", "Exception"}};
  for (auto& f : family) e.registerClass(QString::fromLatin1(f[0]), QString::fromLatin1(f[1]));
  // ExceptObject: the exception being handled by the innermost except block; nil outside one.
  e.defineFunction(QStringLiteral("ExceptObject"), [](Engine& en, Args) {
    const auto& h = en.runtime().handling;
    // The innermost handled exception is at the back of the runtime's handling stack.
    return h.empty() ? Value(static_cast<Object*>(nullptr)) : h.back();
  }, 0, 0);

  // ------------------------------------------------------------ TEncoding
  {
    ClassBuilder enc = e.registerClass(QStringLiteral("TEncoding"));
    static const std::pair<const char*, EncodingObject::Kind> kinds[] = {
        {"Default", EncodingObject::Ansi},       {"ANSI", EncodingObject::Ansi},
        {"UTF8", EncodingObject::Utf8},          {"Unicode", EncodingObject::Unicode},
        {"BigEndianUnicode", EncodingObject::BigEndianUnicode}, {"ASCII", EncodingObject::Ascii}};
    for (auto& [name, kind] : kinds) {
      // The kind is copied into a local so that the lambda captures a plain value.
      const EncodingObject::Kind k = kind;
      enc.classMethod(QString::fromLatin1(name), [k](Engine& en, Object*, Args) {
        // Each call creates a fresh encoding object.
        return Value(new EncodingObject(en.findClass(QStringLiteral("TEncoding")), k));
      });
    }
  }

  // ------------------------------------------------------------ TStringList
  e.registerClass(QStringLiteral("TStrings"));
  // These values match the duplicates field: 0 ignores, 1 accepts, 2 raises.
  e.defineConstant(QStringLiteral("dupIgnore"), Value(int64_t(0)));
  e.defineConstant(QStringLiteral("dupAccept"), Value(int64_t(1)));
  e.defineConstant(QStringLiteral("dupError"), Value(int64_t(2)));
  ClassBuilder sl = e.registerClass(QStringLiteral("TStringList"), QStringLiteral("TStrings"));
  sl.constructor([](Engine& en, const ClassInfo* c, Args a) {
        auto* l = new StringListObject(c);
        l->engine = &en;
        // A string list owns its objects only when the first constructor argument is true.
        l->ownsObjects = a.size() && a[0].toBool();
        return l;
      }, 0, 1)
      .method(QStringLiteral("Add"), [](Engine& en, Object* o, Args a) { return Value(int64_t(addString(en, o, a[0].toString(), Value()))); }, 1, 1)
      .method(QStringLiteral("AddObject"), [](Engine& en, Object* o, Args a) { return Value(int64_t(addString(en, o, a[0].toString(), a[1]))); }, 2, 2)
      .method(QStringLiteral("Append"), [](Engine& en, Object* o, Args a) {
        addString(en, o, a[0].toString(), Value());
        return Value::null();
      }, 1, 1)
      .method(QStringLiteral("Insert"), [](Engine& en, Object* o, Args a) {
        auto& l = SL(o);
        // A sorted list refuses positional inserts; an index equal to the count is allowed.
        if (l.sorted) en.raise(QStringLiteral("EStringListError"), QStringLiteral("Operation not allowed on sorted list"));
        int64_t i = a[0].toInt();
        if (i < 0 || i > int64_t(l.items.size())) en.raise(QStringLiteral("EStringListError"), QStringLiteral("List index out of bounds (%1)").arg(i));
        l.items.insert(l.items.begin() + i, {a[1].toString(), Value()});
        changed(en, o);
        return Value::null();
      }, 2, 2)
      .method(QStringLiteral("Delete"), [](Engine& en, Object* o, Args a) {
        auto& l = SL(o);
        const int64_t i = checkIndex(en, l, a[0]);
        // The removed item is kept in gone so its object is freed only after it leaves the list.
        std::vector<StringListObject::Item> gone{l.items[size_t(i)]};
        l.items.erase(l.items.begin() + i);
        l.dropObjects(gone);
        changed(en, o);
        return Value::null();
      }, 1, 1)
      .method(QStringLiteral("Clear"), [](Engine& en, Object* o, Args) {
        // Clear goes through release, so owned objects are freed as well.
        SL(o).release();
        changed(en, o);
        return Value::null();
      })
      .method(QStringLiteral("IndexOf"), [](Engine&, Object* o, Args a) { return Value(int64_t(SL(o).indexOf(a[0].toString()))); }, 1, 1)
      .method(QStringLiteral("IndexOfName"), [](Engine&, Object* o, Args a) { return Value(int64_t(SL(o).indexOfName(a[0].toString()))); }, 1, 1)
      .method(QStringLiteral("IndexOfObject"), [](Engine&, Object* o, Args a) {
        auto& l = SL(o);
        for (size_t i = 0; i < l.items.size(); i++)
          if (equalValues(l.items[i].obj, a[0])) return Value(int64_t(i));
        return Value(int64_t(-1));
      }, 1, 1)
      .method(QStringLiteral("Find"), [](Engine&, Object* o, Args a) {
        int idx;
        bool f = SL(o).find(a[0].toString(), idx);
        a[1] = Value(int64_t(idx));
        return Value(f);
      }, 2, 2, 2)
      .method(QStringLiteral("Sort"), [](Engine& en, Object* o, Args) {
        SL(o).sort();
        changed(en, o);
        return Value::null();
      })
      .method(QStringLiteral("CustomSort"), [](Engine& en, Object* o, Args a) {
        // The comparison gets (List, Index1, Index2) of the list as it was
        // before sorting; the list is reordered once at the end.
        if (a[0].t != VT::Routine) en.raise(QStringLiteral("EStringListError"), QStringLiteral("CustomSort needs a compare function"));
        auto& l = SL(o);
        const Value fn = a[0];
        const size_t n = l.items.size();
        auto order = sortOrder(n, [&](size_t x, size_t y) {
          return en.callRoutine(fn, {Value(o), Value(int64_t(x)), Value(int64_t(y))}).toInt();
        });
        // A comparison that adds or removes items raises here, before any reordering.
        if (l.items.size() != n) en.raise(QStringLiteral("EStringListError"), QStringLiteral("List changed during sort"));
        std::vector<StringListObject::Item> out;
        out.reserve(n);
        for (size_t i : order) out.push_back(l.items[i]);
        l.items = std::move(out);
        changed(en, o);
        return Value::null();
      }, 1, 1)
      .method(QStringLiteral("LoadFromStream"), [](Engine& en, Object* o, Args a) {
        StreamObject* src = asStream(en, a[0]);
        // Always reads the whole stream from its start, decoded the same way as a file.
        src->setPosition(0);
        SL(o).setText(decodeFile(src->read(en, src->size())));
        if (SL(o).sorted) SL(o).sort();
        changed(en, o);
        return Value::null();
      }, 1, 2)
      .method(QStringLiteral("SaveToStream"), [](Engine& en, Object* o, Args a) {
        // Writes at the stream's current position, as UTF-8 with CR LF after each line and no
        // byte-order mark.
        asStream(en, a[0])->write(en, SL(o).text().toUtf8());
        return Value::null();
      }, 1, 2)
      .property(QStringLiteral("OwnsObjects"), [](Engine&, Object* o) { return Value(SL(o).ownsObjects); },
                [](Engine&, Object* o, const Value& v) { SL(o).ownsObjects = v.toBool(); })
      .method(QStringLiteral("Exchange"), [](Engine& en, Object* o, Args a) {
        auto& l = SL(o);
        std::swap(l.items[size_t(checkIndex(en, l, a[0]))], l.items[size_t(checkIndex(en, l, a[1]))]);
        changed(en, o);
        return Value::null();
      }, 2, 2)
      .method(QStringLiteral("Move"), [](Engine& en, Object* o, Args a) {
        auto& l = SL(o);
        int64_t from = checkIndex(en, l, a[0]), to = checkIndex(en, l, a[1]);
        auto item = l.items[size_t(from)];
        l.items.erase(l.items.begin() + from);
        l.items.insert(l.items.begin() + to, item);
        changed(en, o);
        return Value::null();
      }, 2, 2)
      .method(QStringLiteral("AddStrings"), [](Engine& en, Object* o, Args a) {
        Object* src = a[0].obj();
        // Sources that are not string lists are ignored. Each string goes through addString, so
        // sorting and the duplicate rule apply.
        if (src && src->classInfo->inheritsFrom(en.findClass(QStringLiteral("TStringList"))))
          for (auto it : SL(src).items) addString(en, o, it.s, it.obj);
        return Value::null();
      }, 1, 1)
      .method(QStringLiteral("Assign"), [](Engine& en, Object* o, Args a) {
        Object* src = a[0].obj();
        if (src && src->classInfo->inheritsFrom(en.findClass(QStringLiteral("TStringList")))) {
          // Copies the strings with their objects, but none of the source's settings; the target's
          // old items are replaced without being freed.
          auto copy = SL(src).items;
          SL(o).items = copy;
          changed(en, o);
        }
        return Value::null();
      }, 1, 1)
      .method(QStringLiteral("BeginUpdate"), [](Engine&, Object* o, Args) {
        SL(o).updating++;
        return Value::null();
      })
      .method(QStringLiteral("EndUpdate"), [](Engine& en, Object* o, Args) {
        // An extra EndUpdate is ignored. OnChange fires once, when the nesting returns to zero.
        if (SL(o).updating > 0 && --SL(o).updating == 0) changed(en, o);
        return Value::null();
      })
      .method(QStringLiteral("LoadFromFile"), [](Engine& en, Object* o, Args a) {
        QFile f(a[0].toString());
        if (!f.open(QIODevice::ReadOnly))
          en.raise(QStringLiteral("EFOpenError"), QStringLiteral("Cannot open file \"%1\". %2").arg(a[0].toString(), f.errorString()));
        const QByteArray raw = f.readAll();
        const EncodingObject* enc = encodingArg(a, 1);
        // A byte-order mark always wins over the encoding argument.
        const bool bom = raw.startsWith("\xEF\xBB\xBF") || raw.startsWith("\xFF\xFE") || raw.startsWith("\xFE\xFF");
        // A named single-byte encoding reads a file without a byte-order mark as it says.
        if (enc && !bom && enc->kind == EncodingObject::Ansi) SL(o).setText(vkp::fromCp1250(raw));
        else if (enc && !bom && enc->kind == EncodingObject::Ascii) SL(o).setText(QString::fromLatin1(raw));
        else SL(o).setText(decodeFile(raw));
        if (SL(o).sorted) SL(o).sort();
        changed(en, o);
        return Value::null();
      }, 1, 2)
      .method(QStringLiteral("SaveToFile"), [](Engine& en, Object* o, Args a) {
        QSaveFile f(a[0].toString());
        // QSaveFile writes to a temporary file and commit replaces the target, so a failed write
        // leaves the old file in place.
        if (!f.open(QIODevice::WriteOnly) || f.write(encodeFile(SL(o).text(), encodingArg(a, 1))) < 0 || !f.commit())
          en.raise(QStringLiteral("EFCreateError"), QStringLiteral("Cannot create file \"%1\". %2").arg(a[0].toString(), f.errorString()));
        return Value::null();
      }, 1, 2)
      .property(QStringLiteral("Count"), [](Engine&, Object* o) { return Value(int64_t(SL(o).items.size())); })
      .property(QStringLiteral("Text"), [](Engine&, Object* o) { return Value(SL(o).text()); },
                [](Engine& en, Object* o, const Value& v) {
                  SL(o).setText(v.toString());
                  // A sorted list is re-sorted after every bulk load.
                  if (SL(o).sorted) SL(o).sort();
                  changed(en, o);
                })
      .property(QStringLiteral("CommaText"), [](Engine&, Object* o) { return Value(SL(o).delimited(QLatin1Char(','), QLatin1Char('"'))); },
                [](Engine& en, Object* o, const Value& v) {
                  SL(o).setDelimited(v.toString(), QLatin1Char(','), QLatin1Char('"'));
                  if (SL(o).sorted) SL(o).sort();
                  changed(en, o);
                })
      .property(QStringLiteral("DelimitedText"), [](Engine&, Object* o) { return Value(SL(o).delimited(SL(o).delimiter, SL(o).quoteChar)); },
                [](Engine& en, Object* o, const Value& v) {
                  SL(o).setDelimited(v.toString(), SL(o).delimiter, SL(o).quoteChar);
                  if (SL(o).sorted) SL(o).sort();
                  changed(en, o);
                })
      .property(QStringLiteral("Delimiter"), [](Engine&, Object* o) { return Value::chr(SL(o).delimiter.unicode()); },
                [](Engine&, Object* o, const Value& v) {
                  QString s = v.toString();
                  // An empty value leaves the setting unchanged; only the first character is used.
                  if (!s.isEmpty()) SL(o).delimiter = s[0];
                })
      .property(QStringLiteral("QuoteChar"), [](Engine&, Object* o) { return Value::chr(SL(o).quoteChar.unicode()); },
                [](Engine&, Object* o, const Value& v) {
                  QString s = v.toString();
                  if (!s.isEmpty()) SL(o).quoteChar = s[0];
                })
      .property(QStringLiteral("NameValueSeparator"), [](Engine&, Object* o) { return Value::chr(SL(o).nameValueSep.unicode()); },
                [](Engine&, Object* o, const Value& v) {
                  QString s = v.toString();
                  if (!s.isEmpty()) SL(o).nameValueSep = s[0];
                })
      .property(QStringLiteral("StrictDelimiter"), [](Engine&, Object* o) { return Value(SL(o).strictDelimiter); },
                [](Engine&, Object* o, const Value& v) { SL(o).strictDelimiter = v.toBool(); })
      .property(QStringLiteral("Sorted"), [](Engine&, Object* o) { return Value(SL(o).sorted); },
                [](Engine& en, Object* o, const Value& v) {
                  bool b = v.toBool();
                  // Turning Sorted on sorts once and fires OnChange; turning it off only clears
                  // the flag.
                  if (b && !SL(o).sorted) {
                    SL(o).sort();
                    changed(en, o);
                  }
                  SL(o).sorted = b;
                })
      .property(QStringLiteral("CaseSensitive"), [](Engine&, Object* o) { return Value(SL(o).caseSensitive); },
                [](Engine&, Object* o, const Value& v) { SL(o).caseSensitive = v.toBool(); })
      .property(QStringLiteral("Duplicates"), [](Engine&, Object* o) { return Value(int64_t(SL(o).duplicates)); },
                [](Engine&, Object* o, const Value& v) { SL(o).duplicates = int(v.toInt()); })
      .property(QStringLiteral("Capacity"), [](Engine&, Object* o) { return Value(int64_t(SL(o).items.capacity())); },
                [](Engine&, Object*, const Value&) {})
      .indexedProperty(QStringLiteral("Strings"), [](Engine& en, Object* o, Args a) { return Value(SL(o).items[size_t(checkIndex(en, SL(o), a[0]))].s); },
                       [](Engine& en, Object* o, Args a, const Value& v) {
                         SL(o).items[size_t(checkIndex(en, SL(o), a[0]))].s = v.toString();
                         changed(en, o);
                       }, true)
      .indexedProperty(QStringLiteral("Objects"), [](Engine& en, Object* o, Args a) { return SL(o).items[size_t(checkIndex(en, SL(o), a[0]))].obj; },
                       [](Engine& en, Object* o, Args a, const Value& v) { SL(o).items[size_t(checkIndex(en, SL(o), a[0]))].obj = v; })
      .indexedProperty(QStringLiteral("Names"), [](Engine& en, Object* o, Args a) { return Value(SL(o).name(size_t(checkIndex(en, SL(o), a[0])))); })
      .indexedProperty(QStringLiteral("ValueFromIndex"), [](Engine& en, Object* o, Args a) {
        auto& l = SL(o);
        const QString& s = l.items[size_t(checkIndex(en, l, a[0]))].s;
        int k = s.indexOf(l.nameValueSep);
        // The value is the text after the first separator, and empty when there is none.
        return Value(k < 0 ? QString() : s.mid(k + 1));
      })
      .indexedProperty(QStringLiteral("Values"), [](Engine&, Object* o, Args a) {
        auto& l = SL(o);
        int i = l.indexOfName(a[0].toString());
        // An unknown name gives an empty string.
        return Value(i < 0 ? QString() : l.items[size_t(i)].s.mid(l.items[size_t(i)].s.indexOf(l.nameValueSep) + 1));
      }, [](Engine& en, Object* o, Args a, const Value& v) {
        auto& l = SL(o);
        QString n = a[0].toString(), val = v.toString();
        int i = l.indexOfName(n);
        // Assigning an empty value deletes the name's entry. An existing entry is rewritten with
        // the name as given here.
        if (val.isEmpty()) {
          if (i >= 0) l.items.erase(l.items.begin() + i);
        } else if (i >= 0) {
          l.items[size_t(i)].s = n + l.nameValueSep + val;
        } else {
          // addString fires OnChange itself, hence the early return.
          addString(en, o, n + l.nameValueSep + val, Value());
          return;
        }
        changed(en, o);
      })
      .event(QStringLiteral("OnChange"));

  // ------------------------------------------------------------ text files
  e.registerClass(QStringLiteral("TextFile"));
  e.defineFunction(QStringLiteral("AssignFile"), [](Engine& en, Args a) {
    // Each AssignFile creates a new closed file object. The byRef mask 1 lets it store that object
    // into the first argument.
    auto* f = new TextFileObject(en.findClass(QStringLiteral("TextFile")));
    f->fileName = a[1].toString();
    a[0] = Value(f);
    return Value::null();
  }, 2, 2, 1);
  e.defineFunction(QStringLiteral("Reset"), [](Engine& en, Args a) {
    auto& f = TF(en, a[0]);
    // Any earlier output is closed before the file is read.
    f.release();
    QFile file(f.fileName);
    if (!file.open(QIODevice::ReadOnly)) en.raise(QStringLiteral("EInOutError"), QStringLiteral("File not found: %1").arg(f.fileName));
    QString text = decodeFile(file.readAll());
    f.lines.clear();
    // A class-less temporary list reuses the CR, LF and CR LF line splitting; with no engine it
    // can free nothing.
    StringListObject tmp(nullptr);
    tmp.setText(text);
    for (auto& it : tmp.items) f.lines << it.s;
    f.pos = 0;
    f.mode = TextFileObject::Reading;
    return Value::null();
  }, 1, 1);
  auto openWrite = [](Engine& en, Args a, bool append) {
    auto& f = TF(en, a[0]);
    f.release();
    f.out = std::make_unique<QFile>(f.fileName);
    // Append keeps the existing content; Rewrite truncates it.
    if (!f.out->open(append ? QIODevice::Append : (QIODevice::WriteOnly | QIODevice::Truncate))) {
      QString err = f.out->errorString();
      // On failure out is cleared and mode stays Closed, which release set above.
      f.out.reset();
      en.raise(QStringLiteral("EInOutError"), QStringLiteral("Cannot open file for writing: %1 (%2)").arg(f.fileName, err));
    }
    f.mode = TextFileObject::Writing;
    return Value::null();
  };
  e.defineFunction(QStringLiteral("Rewrite"), [=](Engine& en, Args a) { return openWrite(en, a, false); }, 1, 1);
  e.defineFunction(QStringLiteral("Append"), [=](Engine& en, Args a) { return openWrite(en, a, true); }, 1, 1);
  e.defineFunction(QStringLiteral("CloseFile"), [](Engine& en, Args a) {
    TF(en, a[0]).release();
    return Value::null();
  }, 1, 1);
  e.defineFunction(QStringLiteral("Eof"), [](Engine& en, Args a) {
    // Without a file argument, Eof is always true.
    if (a.size() == 0) return Value(true);
    auto& f = TF(en, a[0]);
    if (f.mode != TextFileObject::Reading) en.raise(QStringLiteral("EInOutError"), QStringLiteral("File not open for input"));
    return Value(f.pos >= f.lines.size());
  }, 0, 1);
  e.defineFunction(QStringLiteral("ReadLn"), [](Engine& en, Args a) {
    if (a.size() == 0 || a[0].t != VT::Object) {
      // With no file argument, every argument is set to an empty string and nothing is read.
      for (auto& v : a) v = Value(QString());
      return Value::null();
    }
    auto& f = TF(en, a[0]);
    if (f.mode != TextFileObject::Reading) en.raise(QStringLiteral("EInOutError"), QStringLiteral("File not open for input"));
    QString line = f.pos < f.lines.size() ? f.lines[f.pos] : QString();
    // Past the end the line is empty and pos does not move.
    if (f.pos < f.lines.size()) f.pos++;
    if (a.size() > 1) {
      // The variable's current type picks the conversion. An Int gets the trimmed line parsed as
      // an integer, or 0 on failure.
      if (a[1].t == VT::Int) {
        int64_t i;
        a[1] = parseInteger(line.trimmed(), i) ? Value(i) : Value(int64_t(0));
      } else if (a[1].t == VT::Double) {
        double d;
        a[1] = parseFloat(line, d) ? Value(d) : Value(0.0);
      } else {
        a[1] = Value(line);
      }
    }
    return Value::null();
  }, 0, -1, 0xFFFFFFFEu);
}

void Engine::registerStandardLibrary() {
  // The class library registers first, defining TObject and the exception classes; the Basic
  // functions register last.
  registerClassLibrary(*this);
  registerLists(*this);
  registerTimer(*this);
  registerStreamLibrary(*this);
  registerFileSearchLibrary(*this);
  registerSystemLibrary(*this);
  registerDateLibrary(*this);
  registerBasicLibrary(*this);
}

}  // namespace vkp::script
