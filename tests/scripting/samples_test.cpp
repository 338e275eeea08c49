// Sample programs with their expected output. Pascal samples are also
// compiled with Free Pascal (Delphi mode) when it is installed, and the
// compiled program must print exactly what the interpreter prints.
#include "scripting/engine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace vkp::script;

namespace {

QString samplesDir() { return QStringLiteral(VKP_SOURCE_DIR "/tests/scripting/samples"); }

QString readAll(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return QString();
  return QString::fromUtf8(f.readAll());
}

// Runs one sample in-process. A .vbs suffix selects Basic and every other suffix selects Pascal,
// and the bare file name is passed as the unit's name. On failure the result is "ERROR: " plus the
// error text, so the mismatch shows the message in the test report.
QString runScript(const QString& path) {
  Engine e;
  QFileInfo fi(path);
  bool basic = fi.suffix() == QLatin1String("vbs");
  e.addUnit(readAll(path), basic ? Language::Basic : Language::Pascal, fi.fileName());
  if (!e.compileAndRun()) return QStringLiteral("ERROR: ") + e.lastError().toString();
  return e.host().output;
}

// Gives absolute paths sorted by name, so samples run and fail in the same order each time.
QStringList samples(const QStringList& filters) {
  QStringList out;
  for (const QFileInfo& fi : QDir(samplesDir()).entryInfoList(filters, QDir::Files, QDir::Name)) out << fi.absoluteFilePath();
  return out;
}

}  // namespace

TEST(Samples, OutputMatchesExpected) {
  QStringList files = samples({QStringLiteral("*.pas"), QStringLiteral("*.vbs")});
  // Requiring at least nine samples makes a wrong samples path or lost files fail, instead of the
  // loop passing with nothing to check.
  ASSERT_GE(files.size(), 9);
  for (const QString& path : files) {
    SCOPED_TRACE(path.toStdString());
    // The expected file is the path with its last extension replaced, e.g. routines.pas gives
    // routines.out. An empty or missing one stops the test.
    QString expected = readAll(path.left(path.lastIndexOf(QLatin1Char('.'))) + QStringLiteral(".out"));
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(runScript(path).toStdString(), expected.toStdString());
  }
}

TEST(Samples, SameOutputAsFreePascal) {
  QString fpc = QStandardPaths::findExecutable(QStringLiteral("fpc"));
  if (fpc.isEmpty()) GTEST_SKIP() << "fpc is not installed";
  QString outDir = QStringLiteral(VKP_BINARY_DIR "/scripting_fpc");
  QDir().mkpath(outDir);
  for (const QString& path : samples({QStringLiteral("*.pas")})) {
    SCOPED_TRACE(path.toStdString());
    // Each sample gets its own directory, and -FE puts the compiler's output files there, so files
    // from one sample never collide with another's.
    QString name = QFileInfo(path).completeBaseName();
    QString unitDir = outDir + QLatin1Char('/') + name;
    QDir().mkpath(unitDir);
    QProcess compile;
    compile.start(fpc, {QStringLiteral("-Mdelphi"), QStringLiteral("-FE") + unitDir, QStringLiteral("-o") + unitDir + QLatin1Char('/') + name, path});
    ASSERT_TRUE(compile.waitForFinished(120000));
    // The compiler's messages come on stdout and are shown when compilation fails.
    ASSERT_EQ(compile.exitCode(), 0) << compile.readAllStandardOutput().toStdString();
    QProcess run;
    run.start(unitDir + QLatin1Char('/') + name, QStringList());
    ASSERT_TRUE(run.waitForFinished(60000));
    QString fpcOut = QString::fromUtf8(run.readAllStandardOutput());
    // The interpreter's output must equal, character for character, what the compiled program
    // printed on stdout.
    EXPECT_EQ(runScript(path).toStdString(), fpcOut.toStdString());
  }
}
