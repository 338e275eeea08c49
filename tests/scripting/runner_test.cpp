// The vkpscript runner: prints a script's output; compile and run-time
// errors go to stderr with their position and distinct exit codes.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct Result {
  int code;
  QString out, err;
};

// Starts the built vkpscript binary with the given arguments and waits up to 60 seconds. Both
// streams are decoded as UTF-8 so they can be compared as text. A timeout is not reported
// separately; the test just sees whatever exit code and output there were.
Result runner(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral(VKP_BINARY_DIR "/tools/vkpscript/vkpscript"), args);
  p.waitForFinished(60000);
  return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

// Reads an expected-output file from the samples folder. An unreadable file gives an empty string,
// which then fails the equality check instead of stopping the test.
QString expected(const char* name) {
  QFile f(QStringLiteral(VKP_SOURCE_DIR "/tests/scripting/samples/") + QLatin1String(name));
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

}  // namespace

TEST(Runner, RunsPascalAndBasicSamples) {
  Result pas = runner({QStringLiteral(VKP_SOURCE_DIR "/tests/scripting/samples/routines.pas")});
  EXPECT_EQ(pas.code, 0) << pas.err.toStdString();
  EXPECT_EQ(pas.out, expected("routines.out"));
  // The Basic sample gets --basic after its path.
  Result bas = runner({QStringLiteral(VKP_SOURCE_DIR "/tests/scripting/samples/basics.vbs"), QStringLiteral("--basic")});
  EXPECT_EQ(bas.code, 0) << bas.err.toStdString();
  EXPECT_EQ(bas.out, expected("basics.out"));
}

TEST(Runner, ReportsErrorsWithPosition) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  auto write = [&](const char* name, const char* text) {
    QFile f(dir.filePath(QLatin1String(name)));
    f.open(QIODevice::WriteOnly);
    f.write(text);
    return f.fileName();
  };
  // The position is 1-based line:column. In "  WriteLn(1 +);" column 14 is the ')' that comes
  // where the operand of '+' was expected.
  Result c = runner({write("bad.pas", "begin\n  WriteLn(1 +);\nend.")});
  EXPECT_EQ(c.code, 3);
  EXPECT_TRUE(c.err.contains(QLatin1String("Compile error: bad.pas(2:14): Expression expected"))) << c.err.toStdString();
  Result r = runner({write("boom.pas", "begin\n  WriteLn('before');\n  raise Exception.Create('boom');\nend.")});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, QStringLiteral("before\n"));
  EXPECT_TRUE(r.err.contains(QLatin1String("Run-time error: boom.pas(3:3): boom"))) << r.err.toStdString();
  // Exit codes are kept apart: 3 for compile errors, 1 for run-time errors, and 2 for no arguments
  // or a missing file.
  EXPECT_EQ(runner({}).code, 2);
  // A missing file is named in the message whatever the order of the arguments.
  Result m = runner({QStringLiteral("--basic"), dir.filePath(QStringLiteral("missing.vbs"))});
  EXPECT_EQ(m.code, 2);
  EXPECT_TRUE(m.err.contains(QLatin1String("missing.vbs"))) << m.err.toStdString();
}
