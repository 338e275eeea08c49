// vkpprinter --list-settings, --get and --store on a home of their own (a
// private configuration folder), as a headless user runs them.
#include "support/serverprocess.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

// Runs the real vkpprinter binary (VKPPRINTER_BIN) with --list-settings, --get and --store and
// checks its exit code, stdout and stderr. Every call is a fresh process whose environment points
// at the fixture's temporary folder. Each test gets its own QTemporaryDir, so values stored in one
// case never reach another, while the calls within a case share one stored file. The row helper
// turns a listing line into a pipe-joined string for exact comparison, and configFile names the
// file whose absence shows nothing was written.
struct Outcome {
    int code = -1;
    QString out;
    QString err;
};

struct Settings : ::testing::Test {
    QTemporaryDir dir;

    // The environment comes from the shared support code, with XDG_DATA_HOME added so data also
    // lands in the temporary folder. A process that does not finish in 20 s is reported as a
    // failed expectation, but its result is still returned.
    Outcome run(const QStringList &args)
    {
        QProcess p;
        QProcessEnvironment env = vkp::test::serverEnvironment(dir);
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(VKPPRINTER_BIN), args);
        EXPECT_TRUE(p.waitForFinished(20000));
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
    }
    // The listing's line of one setting, its columns joined by "|".
    std::string row(const Outcome &r, const QString &name)
    {
        // Columns are split on runs of two or more spaces, so single spaces inside a column
        // survive: "integer 0..65535" and "text, secret" stay whole. A line matches only when the
        // name is followed by a space, so ServerPort does not match a longer name.
        static const QRegularExpression gap(QStringLiteral("\\s{2,}"));
        for (const QString &line : r.out.split(QLatin1Char('\n')))
            if (line.startsWith(name + QLatin1Char(' ')))
                return line.trimmed().split(gap).join(QLatin1Char('|')).toStdString();
        // The result is empty when no line starts with the name, and that fails any comparison
        // with a full row.
        return {};
    }
    // Only its existence is checked: its absence shows that a command wrote nothing.
    QString configFile() const { return dir.filePath(QStringLiteral("cfg/Kelware/VKP Printer.conf")); }
};

TEST_F(Settings, FreshHomeListsDefaultsAndMasksThePassword)
{
    const Outcome r = run({QStringLiteral("--list-settings")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // The columns are name, type and range, default, current value, and where the current value
    // came from.
    EXPECT_EQ(row(r, QStringLiteral("ServerPort")),
              "ServerPort|integer 0..65535|7361|7361|default");
    // A secret is shown as *** in both value columns.
    EXPECT_EQ(row(r, QStringLiteral("ServerPass")), "ServerPass|text, secret|***|***|default");
    EXPECT_EQ(row(r, QStringLiteral("MaxConnections")),
              "MaxConnections|integer 1..100000|64|64|default");
    EXPECT_FALSE(r.out.contains(QStringLiteral("Ravlon7Teq")));
    // Listing writes nothing.
    EXPECT_FALSE(QFile::exists(configFile()));

    // --set changes a value for that run alone, and the source column says "--set". The default
    // stays 60 and the current value becomes 0.
    const Outcome withRunValue = run({QStringLiteral("--list-settings"), QStringLiteral("--set"), QStringLiteral("CommandPause=0")});
    EXPECT_EQ(row(withRunValue, QStringLiteral("CommandPause")),
              "CommandPause|integer 0..60000|60|0|--set");
}

TEST_F(Settings, StoreWritesAllOrNothing)
{
    // One bad value among good ones: nothing is written, the bad one is named.
    Outcome r = run({QStringLiteral("--store"), QStringLiteral("ServerPort=7400"), QStringLiteral("PrinterCycle=abc")});
    // Exit code 2 marks refused input. Only the bad pair is named, and the good one is not.
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.err.contains(QStringLiteral("\"PrinterCycle\""))) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("\"ServerPort\""))) << r.err.toStdString();
    // The valid ServerPort=7400 from the refused call was not kept, so --get still reports the
    // default 7361.
    EXPECT_EQ(run({QStringLiteral("--get"), QStringLiteral("ServerPort")}).out, QStringLiteral("7361\n"));

    // All good: each is stored and reported; the secret never shows.
    r = run({QStringLiteral("--store"), QStringLiteral("serverport=7400"), QStringLiteral("ServerPass=tajne-haslo"),
             QStringLiteral("LookFolder=true")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("ServerPort: 7361 -> 7400"))) << r.out.toStdString();
    // Flags are reported as 0 and 1 even when given as true.
    EXPECT_TRUE(r.out.contains(QStringLiteral("LookFolder: 0 -> 1"))) << r.out.toStdString();
    EXPECT_FALSE(r.out.contains(QStringLiteral("tajne")));

    const Outcome list = run({QStringLiteral("--list-settings")});
    EXPECT_EQ(row(list, QStringLiteral("ServerPort")),
              "ServerPort|integer 0..65535|7361|7400|stored");
    EXPECT_EQ(row(list, QStringLiteral("ServerPass")), "ServerPass|text, secret|***|***|stored");
    EXPECT_FALSE(list.out.contains(QStringLiteral("tajne")));
    // --get masks a stored secret too.
    EXPECT_EQ(run({QStringLiteral("--get"), QStringLiteral("ServerPass")}).out, QStringLiteral("***\n"));
    EXPECT_EQ(run({QStringLiteral("--get"), QStringLiteral("LookFolder")}).out, QStringLiteral("1\n"));
}

TEST_F(Settings, BadInputIsRefusedByNameAndWritesNothing)
{
    struct Case {
        const char *pair;
        const char *named; // what the message must name
    };
    // Each bad pair is sent after a valid FTPPort=2121. Every refusal must therefore also drop a
    // good pair, and no case ever leaves a file behind. The ranges shown are ServerPort above
    // 65535, MaxConnections below 1 and PrinterCycle at 0; the control characters are a newline
    // and a tab.
    const Case cases[] = {
        {"ServerPort", "\"ServerPort\": no \"=\""},
        {"NoSuchSetting=1", "\"NoSuchSetting\": unknown setting"},
        {"ServerPort=port", "\"ServerPort\": not a whole number"},
        {"ServerPort=65536", "\"ServerPort\": out of range"},
        {"MaxConnections=0", "\"MaxConnections\": out of range"},
        {"PrinterCycle=0", "\"PrinterCycle\": out of range"},
        {"LookFolder=tak", "\"LookFolder\": not a flag"},
        {"Folder=a\nb", "\"Folder\": contains a control character"},
        {"FTPPass=x\ty", "\"FTPPass\": contains a control character"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pair);
        const Outcome r = run({QStringLiteral("--store"), QStringLiteral("FTPPort=2121"), QString::fromUtf8(c.pair)});
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.named))) << r.err.toStdString();
        // Checked after every case, since no call in this loop is meant to succeed.
        EXPECT_FALSE(QFile::exists(configFile()));
    }
    // A refused secret's value is never echoed.
    EXPECT_FALSE(run({QStringLiteral("--store"), QStringLiteral("FTPPass=tajne\x01")}).err.contains(QStringLiteral("tajne")));
    // --get of an unknown name.
    const Outcome r = run({QStringLiteral("--get"), QStringLiteral("NoSuchSetting")});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.err.contains(QStringLiteral("NoSuchSetting")));
}

} // namespace
