// Script streams: TStream and its descendants TMemoryStream, TStringStream and
// TFileStream. Host libraries reach a stream's bytes through these helpers.
#pragma once

#include "scripting/engine.h"

#include <QByteArray>

namespace vkp::script {

class StreamObject : public Object {
 public:
  using Object::Object;
  virtual int64_t size() = 0;
  virtual void setSize(Engine& e, int64_t n) = 0;
  virtual int64_t position() = 0;
  virtual void setPosition(int64_t p) = 0;
  // Reads up to n bytes at the position (fewer at the end) and moves on.
  virtual QByteArray read(Engine& e, int64_t n) = 0;
  // Writes at the position and moves on; returns the number of bytes written.
  virtual int64_t write(Engine& e, const QByteArray& bytes) = 0;
};

// Memory streams refuse to grow beyond this, with EStreamError.
inline constexpr int64_t kMaxMemoryStream = int64_t(1) << 30;

// The stream a value holds; EInvalidCast when it holds none.
StreamObject* asStream(Engine& e, const Value& v);
// The whole stream from its start; the position is left where it was.
QByteArray streamBytes(Engine& e, StreamObject* s);
// A new TMemoryStream holding the bytes, positioned at its start.
Object* newMemoryStream(Engine& e, const QByteArray& bytes);

void registerStreamLibrary(Engine& e);

}  // namespace vkp::script
