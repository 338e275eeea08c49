// Streams: TStream, TMemoryStream, TStringStream and TFileStream with their
// seek origins and file modes.
//
// Buffers of Read and Write are byte strings: one character per byte, as
// Read hands them out (a text with characters above U+00FF is written as its
// UTF-8 bytes). ReadString, WriteString and DataString read and write UTF-8.
#include "scripting/lib_streams.h"

#include "foundation/utils/kelfmutils_text.h"
#include "scripting/library.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <memory>

namespace vkp::script {

namespace {

const QString kStreamError = QStringLiteral("EStreamError");

// Bytes plus a cursor that may sit past the end. Growth beyond kMaxMemoryStream raises
// EStreamError before any resize.
class MemoryStreamObject : public StreamObject {
 public:
  using StreamObject::StreamObject;
  QByteArray data;
  int64_t pos = 0;

  int64_t size() override { return data.size(); }
  void setSize(Engine& e, int64_t n) override {
    // A negative size becomes 0 and growth is zero-filled. Shrinking below the cursor pulls the
    // cursor back to the new end.
    if (n < 0) n = 0;
    if (n > kMaxMemoryStream) e.raise(kStreamError, QStringLiteral("Out of memory while expanding memory stream"));
    data.resize(qsizetype(n), '\0');
    if (pos > n) pos = n;
  }
  int64_t position() override { return pos; }
  // Only negatives are clamped, so the cursor may pass the end. A later read then returns nothing,
  // and a write fills the gap with zeros: with size 4 and pos 10, writing 2 bytes gives size 12
  // with bytes 4..9 zero.
  void setPosition(int64_t p) override { pos = std::max<int64_t>(p, 0); }
  QByteArray read(Engine&, int64_t n) override {
    // Returns at most the bytes left after the cursor and advances the cursor by the count
    // returned.
    if (n <= 0 || pos >= data.size()) return QByteArray();
    n = std::min<int64_t>(n, data.size() - pos);
    QByteArray out = data.mid(qsizetype(pos), qsizetype(n));
    pos += n;
    return out;
  }
  int64_t write(Engine& e, const QByteArray& bytes) override {
    if (bytes.isEmpty()) return 0;
    const int64_t end = pos + bytes.size();
    if (end > kMaxMemoryStream) e.raise(kStreamError, QStringLiteral("Out of memory while expanding memory stream"));
    if (end > data.size()) data.resize(qsizetype(end), '\0');
    std::copy(bytes.begin(), bytes.end(), data.begin() + qsizetype(pos));
    pos = end;
    return bytes.size();
  }
  // Drops the bytes and rewinds the cursor; Clear calls this.
  void release() override {
    data = QByteArray();
    pos = 0;
  }
};

// Owns the QFile. After release the file pointer is null, so size and position answer 0 and
// setPosition does nothing, while read, write and setSize raise "Stream is closed" through f.
class FileStreamObject : public StreamObject {
 public:
  using StreamObject::StreamObject;
  std::unique_ptr<QFile> file;
  QString fileName;

  QFile& f(Engine& e) {
    if (!file) e.raise(kStreamError, QStringLiteral("Stream is closed"));
    return *file;
  }
  int64_t size() override { return file ? file->size() : 0; }
  void setSize(Engine& e, int64_t n) override {
    if (!f(e).resize(std::max<int64_t>(n, 0)))
      e.raise(kStreamError, QStringLiteral("Cannot change the size of \"%1\". %2").arg(fileName, file->errorString()));
  }
  int64_t position() override { return file ? file->pos() : 0; }
  void setPosition(int64_t p) override {
    if (file) file->seek(std::max<int64_t>(p, 0));
  }
  QByteArray read(Engine& e, int64_t n) override {
    if (n <= 0) return QByteArray();
    QFile& fl = f(e);
    // One read hands out at most what a memory stream may hold.
    n = std::min<int64_t>({n, std::max<int64_t>(fl.size() - fl.pos(), 0), kMaxMemoryStream});
    QByteArray out = fl.read(n);
    return out;
  }
  int64_t write(Engine& e, const QByteArray& bytes) override {
    const int64_t w = f(e).write(bytes);
    // A failed write, which QFile reports as -1, is counted as 0 bytes written.
    return std::max<int64_t>(w, 0);
  }
  void release() override {
    if (file) file->close();
    file.reset();
  }
  ~FileStreamObject() override { release(); }
};

MemoryStreamObject& MS(Object* o) { return *static_cast<MemoryStreamObject*>(o); }
StreamObject& ST(Object* o) { return *static_cast<StreamObject*>(o); }

QByteArray bytesOf(const Value& v) { return vkp::TextToByteString(v.toString()); }

// Count arguments of Read/Write: missing means all, negative means none.
int64_t countArg(Args a, size_t i, int64_t all) {
  // Write("abc", 10) writes 3 bytes, and Write("abc", -1) writes none.
  if (a.size() <= i) return all;
  return std::clamp<int64_t>(a[i].toInt(), 0, all);
}

int64_t seek(StreamObject& s, int64_t offset, int64_t origin) {
  // Origin 1 counts from the current position, 2 from the size, and any other value from 0. Both
  // stream types clamp a negative target to 0. For example, with size 100, Seek(-10, 2) answers
  // 90.
  int64_t base = origin == 1 ? s.position() : origin == 2 ? s.size() : 0;
  s.setPosition(base + offset);
  return s.position();
}

// Copies count bytes (all from the start when count <= 0) from src into dst.
int64_t copyFrom(Engine& e, StreamObject& dst, StreamObject& src, int64_t count) {
  // A count of 0 or less copies the whole source from its start; a positive count copies from the
  // source's current position.
  if (count <= 0) {
    src.setPosition(0);
    count = src.size();
  }
  int64_t done = 0;
  while (done < count) {
    // Copies in chunks of 1 MiB. A source that runs short raises EReadError, and a short write
    // raises EWriteError.
    QByteArray chunk = src.read(e, std::min<int64_t>(count - done, 1 << 20));
    if (chunk.isEmpty()) e.raise(QStringLiteral("EReadError"), QStringLiteral("Stream read error"));
    if (dst.write(e, chunk) != chunk.size()) e.raise(QStringLiteral("EWriteError"), QStringLiteral("Stream write error"));
    done += chunk.size();
  }
  return done;
}

QByteArray readFile(Engine& e, const QString& name) {
  QFile f(name);
  if (!f.open(QIODevice::ReadOnly))
    e.raise(QStringLiteral("EFOpenError"), QStringLiteral("Cannot open file \"%1\". %2").arg(name, f.errorString()));
  // The size is checked before readAll, so an oversized file is never loaded.
  if (f.size() > kMaxMemoryStream) e.raise(kStreamError, QStringLiteral("Out of memory while expanding memory stream"));
  return f.readAll();
}

void writeFile(Engine& e, const QString& name, const QByteArray& bytes) {
  // QSaveFile writes to a temporary file and replaces the target only on commit, so a failure
  // leaves any existing file untouched.
  QSaveFile f(name);
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
    e.raise(QStringLiteral("EFCreateError"), QStringLiteral("Cannot create file \"%1\". %2").arg(name, f.errorString()));
}

}  // namespace

StreamObject* asStream(Engine& e, const Value& v) {
  Object* o = v.obj();
  // Only live objects whose class inherits TStream pass. A null, freed or other object raises
  // EInvalidCast.
  if (!o || o->freed || !o->classInfo->inheritsFrom(e.findClass(QStringLiteral("TStream"))))
    e.raise(QStringLiteral("EInvalidCast"), QStringLiteral("Stream expected"));
  return static_cast<StreamObject*>(o);
}

QByteArray streamBytes(Engine& e, StreamObject* s) {
  // Reads the whole content from position 0 and restores the caller's position afterwards.
  const int64_t keep = s->position();
  s->setPosition(0);
  QByteArray all = s->read(e, s->size());
  s->setPosition(keep);
  return all;
}

Object* newMemoryStream(Engine& e, const QByteArray& bytes) {
  auto* m = new MemoryStreamObject(e.findClass(QStringLiteral("TMemoryStream")));
  // The new stream starts with its cursor at 0.
  m->data = bytes;
  return m;
}

void registerStreamLibrary(Engine& e) {
  // Exception classes, each listed after its parent.
  static const char* family[][2] = {{"EStreamError", "Exception"},     {"EFileStreamError", "EStreamError"},
                                    {"EFCreateError", "EFileStreamError"}, {"EFOpenError", "EFileStreamError"},
                                    {"EFilerError", "EStreamError"},     {"EReadError", "EFilerError"},
                                    {"EWriteError", "EFilerError"}};
  for (auto& f : family) e.registerClass(QString::fromLatin1(f[0]), QString::fromLatin1(f[1]));
  // The seek origins match seek(). fmCreate is the high-byte value that TFileStream checks. The
  // share modes are defined but never read by the constructor.
  static const std::pair<const char*, int64_t> constants[] = {
      {"soFromBeginning", 0}, {"soFromCurrent", 1},      {"soFromEnd", 2},          {"soBeginning", 0},
      {"soCurrent", 1},       {"soEnd", 2},              {"fmCreate", 0xFF00},      {"fmOpenRead", 0},
      {"fmOpenWrite", 1},     {"fmOpenReadWrite", 2},    {"fmShareCompat", 0},      {"fmShareExclusive", 0x10},
      {"fmShareDenyWrite", 0x20}, {"fmShareDenyRead", 0x30}, {"fmShareDenyNone", 0x40}};
  for (auto& [name, v] : constants) e.defineConstant(QString::fromLatin1(name), Value(v));

  e.registerClass(QStringLiteral("TStream"))
      .property(QStringLiteral("Position"), [](Engine&, Object* o) { return Value(ST(o).position()); },
                [](Engine&, Object* o, const Value& v) { ST(o).setPosition(v.toInt()); })
      .property(QStringLiteral("Size"), [](Engine&, Object* o) { return Value(ST(o).size()); },
                [](Engine& en, Object* o, const Value& v) { ST(o).setSize(en, v.toInt()); })
      .method(QStringLiteral("Seek"), [](Engine&, Object* o, Args a) {
        return Value(seek(ST(o), a[0].toInt(), a.size() > 1 ? a[1].toInt() : 0));
      }, 1, 2)
      .method(QStringLiteral("Read"), [](Engine& en, Object* o, Args a) {
        // The count defaults to the whole size and may return fewer bytes. The buffer becomes a
        // Latin-1 string, one character per byte.
        QByteArray b = ST(o).read(en, a.size() > 1 ? a[1].toInt() : ST(o).size());
        a[0] = Value(QString::fromLatin1(b));
        return Value(int64_t(b.size()));
      }, 1, 2, 1)
      .method(QStringLiteral("ReadBuffer"), [](Engine& en, Object* o, Args a) {
        // All or nothing: a short read raises EReadError, and a negative count is treated as 0.
        const int64_t want = std::max<int64_t>(a[1].toInt(), 0);
        QByteArray b = ST(o).read(en, want);
        if (b.size() != want) en.raise(QStringLiteral("EReadError"), QStringLiteral("Stream read error"));
        a[0] = Value(QString::fromLatin1(b));
        return Value::null();
      }, 2, 2, 1)
      .method(QStringLiteral("Write"), [](Engine& en, Object* o, Args a) {
        QByteArray b = bytesOf(a[0]);
        b.truncate(qsizetype(countArg(a, 1, b.size())));
        return Value(ST(o).write(en, b));
      }, 1, 2)
      .method(QStringLiteral("WriteBuffer"), [](Engine& en, Object* o, Args a) {
        QByteArray b = bytesOf(a[0]);
        const int64_t want = a[1].toInt();
        // The count must lie within 0..buffer length, otherwise EWriteError is raised.
        if (want < 0 || want > b.size()) en.raise(QStringLiteral("EWriteError"), QStringLiteral("Stream write error"));
        b.truncate(qsizetype(want));
        if (ST(o).write(en, b) != want) en.raise(QStringLiteral("EWriteError"), QStringLiteral("Stream write error"));
        return Value::null();
      }, 2, 2)
      .method(QStringLiteral("ReadString"), [](Engine& en, Object* o, Args a) {
        // Reads from the current position. The count is in bytes, defaults to the whole size, and
        // the bytes are decoded as UTF-8.
        return Value(QString::fromUtf8(ST(o).read(en, a.size() ? a[0].toInt() : ST(o).size())));
      }, 0, 1)
      .method(QStringLiteral("WriteString"), [](Engine& en, Object* o, Args a) {
        // Writes the UTF-8 bytes with no length prefix.
        ST(o).write(en, a[0].toString().toUtf8());
        return Value::null();
      }, 1, 1)
      .method(QStringLiteral("CopyFrom"), [](Engine& en, Object* o, Args a) {
        StreamObject* src = asStream(en, a[0]);
        // A missing count becomes 0, which copyFrom treats as the whole source from its start.
        return Value(copyFrom(en, ST(o), *src, a.size() > 1 ? a[1].toInt() : 0));
      }, 1, 2);

  auto memory = [](Engine&, const ClassInfo* c, Args) -> Object* { return new MemoryStreamObject(c); };
  e.registerClass(QStringLiteral("TCustomMemoryStream"), QStringLiteral("TStream"));
  e.registerClass(QStringLiteral("TMemoryStream"), QStringLiteral("TCustomMemoryStream"))
      .constructor(memory)
      .method(QStringLiteral("Clear"), [](Engine&, Object* o, Args) {
        MS(o).release();
        return Value::null();
      })
      .method(QStringLiteral("SetSize"), [](Engine& en, Object* o, Args a) {
        MS(o).setSize(en, a[0].toInt());
        return Value::null();
      }, 1, 1)
      .method(QStringLiteral("LoadFromFile"), [](Engine& en, Object* o, Args a) {
        MS(o).data = readFile(en, a[0].toString());
        MS(o).pos = 0;
        return Value::null();
      }, 1, 1)
      .method(QStringLiteral("SaveToFile"), [](Engine& en, Object* o, Args a) {
        writeFile(en, a[0].toString(), MS(o).data);
        return Value::null();
      }, 1, 1)
      .method(QStringLiteral("LoadFromStream"), [](Engine& en, Object* o, Args a) {
        StreamObject* src = asStream(en, a[0]);
        // Loading from itself does nothing. Otherwise it reads the whole source from its start,
        // leaves the source position at the end of what was read, and rewinds this stream's own
        // cursor.
        if (src == o) return Value::null();
        if (src->size() > kMaxMemoryStream) en.raise(kStreamError, QStringLiteral("Out of memory while expanding memory stream"));
        src->setPosition(0);
        MS(o).data = src->read(en, src->size());
        MS(o).pos = 0;
        return Value::null();
      }, 1, 1)
      .method(QStringLiteral("SaveToStream"), [](Engine& en, Object* o, Args a) {
        StreamObject* dst = asStream(en, a[0]);
        // Writes every byte at the destination's current position, whatever this stream's cursor
        // is.
        if (dst != o) dst->write(en, MS(o).data);
        return Value::null();
      }, 1, 1);

  e.registerClass(QStringLiteral("TStringStream"), QStringLiteral("TMemoryStream"))
      .constructor([](Engine&, const ClassInfo* c, Args a) -> Object* {
        auto* m = new MemoryStreamObject(c);
        // The initial text is stored as UTF-8 with the cursor at 0. DataString decodes all bytes
        // regardless of the position.
        if (a.size()) m->data = a[0].toString().toUtf8();
        return m;
      }, 0, 1)
      .property(QStringLiteral("DataString"), [](Engine&, Object* o) { return Value(QString::fromUtf8(MS(o).data)); });

  e.registerClass(QStringLiteral("THandleStream"), QStringLiteral("TStream"));
  e.registerClass(QStringLiteral("TFileStream"), QStringLiteral("THandleStream"))
      .constructor([](Engine& en, const ClassInfo* c, Args a) -> Object* {
        const QString name = a[0].toString();
        const int64_t mode = a[1].toInt();
        auto file = std::make_unique<QFile>(name);
        // Create mode needs all the 0xFF00 bits and opens with truncation. Otherwise low bits 0
        // open read-only, and 1 or 2 open read-write on an existing file only.
        const bool create = (mode & 0xFF00) == 0xFF00;
        QIODevice::OpenMode m = create ? (QIODevice::ReadWrite | QIODevice::Truncate)
                              : (mode & 3) == 0 ? QIODevice::OpenMode(QIODevice::ReadOnly)
                                                : (QIODevice::ReadWrite | QIODevice::ExistingOnly);
        // An empty name or a folder fails like an unopenable file. Create mode raises
        // EFCreateError, and every other mode raises EFOpenError.
        if (name.isEmpty() || QFileInfo(name).isDir() || !file->open(m)) {
          const QString why = name.isEmpty() ? QStringLiteral("No file name") : file->errorString();
          if (create) en.raise(QStringLiteral("EFCreateError"), QStringLiteral("Cannot create file \"%1\". %2").arg(name, why));
          en.raise(QStringLiteral("EFOpenError"), QStringLiteral("Cannot open file \"%1\". %2").arg(name, why));
        }
        auto* s = new FileStreamObject(c);
        s->file = std::move(file);
        s->fileName = name;
        return s;
      }, 2, 3)
      .property(QStringLiteral("FileName"), [](Engine&, Object* o) { return Value(static_cast<FileStreamObject*>(o)->fileName); });
}

}  // namespace vkp::script
