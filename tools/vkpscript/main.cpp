// vkpscript FILE [--basic]: runs a script with the standard library and
// prints its WriteLn output; dialogs answer with their defaults.
#include "scripting/engine.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

using namespace vkp::script;

namespace {

class ConsoleHost : public ScriptHost {
 public:
  void writeOutput(const QString& text) override {
    QByteArray b = text.toUtf8();
    std::fwrite(b.constData(), 1, size_t(b.size()), stdout);
  }
  void log(const QString& line) override { std::fprintf(stderr, "%s\n", line.toUtf8().constData()); }
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QString file;
  bool basic = false;
  for (int i = 1; i < argc; i++) {
    QString a = QString::fromLocal8Bit(argv[i]);
    if (a == QLatin1String("--basic")) basic = true;
    else if (a == QLatin1String("--help") || a == QLatin1String("-h")) file.clear(), i = argc;
    else file = a;
  }
  if (file.isEmpty()) {
    std::fprintf(stderr, "usage: vkpscript FILE [--basic]\n");
    return 2;
  }
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "vkpscript: cannot open %s\n", file.toLocal8Bit().constData());
    return 2;
  }
  QString text = QString::fromUtf8(f.readAll());
  QFileInfo info(file);
  if (info.suffix().compare(QLatin1String("vbs"), Qt::CaseInsensitive) == 0 ||
      info.suffix().compare(QLatin1String("bas"), Qt::CaseInsensitive) == 0)
    basic = true;
  Engine engine;
  ConsoleHost host;
  engine.setHost(&host);
  engine.defineConstant(QStringLiteral("_DIRSELF"), Value(info.absolutePath() + QLatin1Char('/')));
  engine.defineConstant(QStringLiteral("_FILESELF"), Value(info.absoluteFilePath()));
  engine.addUnit(text, basic ? Language::Basic : Language::Pascal, info.fileName());
  bool ok = engine.compileAndRun();
  std::fflush(stdout);
  if (!ok) {
    const ScriptError& e = engine.lastError();
    std::fprintf(stderr, "%s: %s\n", e.compileError ? "Compile error" : "Run-time error", e.toString().toUtf8().constData());
    return e.compileError ? 3 : 1;
  }
  return 0;
}
