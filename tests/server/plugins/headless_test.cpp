// The server's executable started headless with the sample plug-in (and a
// broken one) in the plugins folder beside it: the sample loads, its timed
// job writes its line, the broken one is disabled, and the closing hook runs
// at exit. The main log goes to standard output without a window.
#include "support/serverprocess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Copies only the regular files at the top of lFrom, making lTo first, and returns false at the
// first copy that fails, including one whose target already exists, since QFile::copy does not
// overwrite.
bool copyFolder(const QString &lFrom, const QString &lTo)
{
    QDir().mkpath(lTo);
    const QDir src(lFrom);
    for (const QString &f : src.entryList(QDir::Files))
        if (!QFile::copy(src.filePath(f), lTo + QLatin1Char('/') + f))
            return false;
    return true;
}

} // namespace

TEST(PluginsHeadless, SampleCronLineIsLoggedAndTheBrokenPluginDisabled)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The binary runs from a copy inside the temporary folder so that the plugins folder it finds
    // is the one built here.
    const QString exe = dir.filePath(QStringLiteral("vkpprinter"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(VKP_BINARY_DIR "/src/app/vkpprinter"), exe));
    // Adds owner execute permission so that starting the copy does not depend on the permissions
    // it kept.
    QFile::setPermissions(exe, QFile::permissions(exe) | QFileDevice::ExeOwner);
    ASSERT_TRUE(copyFolder(QStringLiteral(VKP_SOURCE_DIR "/examples/plugins/sample"),
                           dir.filePath(QStringLiteral("plugins/sample"))));
    QDir().mkpath(dir.filePath(QStringLiteral("plugins/broken")));
    QFile broken(dir.filePath(QStringLiteral("plugins/broken/broken.xml")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // The syntax error sits on the script's second line, just after "begin", which is why the log
    // is later searched for "linia 2".
    broken.write("<plugin name=\"Broken\"><script>begin\n  Home.Logs(;\nend.</script></plugin>");
    broken.close();

    QProcess p;
    p.setProcessEnvironment(vkp::test::serverEnvironment(dir));
    p.setProgram(exe);
    p.setArguments({QStringLiteral("--headless"), QStringLiteral("--data-dir"), dir.filePath(QStringLiteral("data")),
                    QStringLiteral("--set"), QStringLiteral("ServerPort=0"), QStringLiteral("--set"),
                    QStringLiteral("PrinterProtocol=Simulate")});
    p.start();
    ASSERT_TRUE(p.waitForStarted());
    QByteArray out;
    QElapsedTimer t;
    t.start();
    // Output is gathered in 200 ms slices because each read returns only bytes not yet read; the
    // loop ends at the first cron line, when the process exits early, or after 20 seconds.
    while (!out.contains("Sample: cron 1") && p.state() == QProcess::Running && t.elapsed() < 20000) {
        p.waitForReadyRead(200);
        out += p.readAllStandardOutput();
    }
    // Terminate asks for an orderly shutdown so that the closing hook runs, with kill as the
    // fallback after 10 seconds; the last read picks up lines written during shutdown.
    p.terminate();
    if (!p.waitForFinished(10000))
        p.kill();
    p.waitForFinished();
    out += p.readAllStandardOutput();
    const QString log = QString::fromUtf8(out);
    EXPECT_TRUE(log.contains(QStringLiteral("Plugin: Załadowano Sample"))) << qPrintable(log);
    EXPECT_TRUE(log.contains(QStringLiteral("Sample: cron 1"))) << qPrintable(log);
    EXPECT_TRUE(log.contains(QStringLiteral("Plugin: Błąd w pluginie ") + dir.filePath(QStringLiteral("plugins/broken/broken.xml"))))
        << qPrintable(log);
    EXPECT_TRUE(log.contains(QStringLiteral("linia 2"))) << qPrintable(log);
    EXPECT_TRUE(log.contains(QStringLiteral("Plugin: Sample: menu pominięte (praca bez okna).")));
    EXPECT_TRUE(log.contains(QStringLiteral("Plugin: Sample: widoki pominięte (praca bez okna).")));
    EXPECT_TRUE(log.contains(QStringLiteral("Sample: zamknięcie"))) << qPrintable(log);
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
}
