#pragma once
// Scripts as test cases: one unit compiled and run, and a table of scripts
// with the whole output each must write.
#include "scripting/engine.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <span>
#include <string>

namespace vkp::script::test {

// Compiles and runs one unit named "test"; its output, or "ERROR: " and the
// error (with its position) when it does not compile or stops with one.
inline QString run(const QString& src, Language lang = Language::Pascal) {
  Engine e;
  e.addUnit(src, lang, QStringLiteral("test"));
  if (!e.compileAndRun()) return QStringLiteral("ERROR: ") + e.lastError().toString();
  return e.host().output;
}

struct Case {
  const char* name;
  const char* src;
  const char* out;
};

inline void runCases(std::span<const Case> cases, Language lang = Language::Pascal) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(QString::fromUtf8(c.src), lang).toStdString(), std::string(c.out));
  }
}
inline void runCases(std::initializer_list<Case> cases, Language lang = Language::Pascal) {
  runCases(std::span<const Case>(cases.begin(), cases.size()), lang);
}

}  // namespace vkp::script::test
