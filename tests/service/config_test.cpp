/*
 * Checks how a TConfig is read from and written to an IConfigStore. LoadConfig fills in defaults
 * and passes one report line to a callback for each value it cannot use. SavePrinterSettings and
 * SaveConfig write values back, and ConfigValueForLog masks secrets. The stores tested are
 * RecordingStore (an in-memory map that also lists each write), TMemoryConfigStore,
 * TSettingsConfigStore over a settings file, and TOverlayConfigStore, which lays run values over a
 * base store. Each test builds its own store or temporary folder, so tests share no state apart
 * from the QSettings path set in KeySuffixSelectsAnIndependentKey.
 */
#include "service/configuration.h"
#include "service/configstore.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

using namespace vkp;

namespace {

// Runs LoadConfig with a callback that collects each report line, so a test can check both the
// loaded values and what was reported. out is optional and receives the loaded config when given.
// An empty list means no stored value was reported.
QStringList loadReport(const IConfigStore &store, TConfig *out = nullptr)
{
    QStringList report;
    TConfig c = LoadConfig(store, [&](const QString &s) { report << s; });
    if (out)
        *out = c;
    return report;
}

// Records every write, in order.
struct RecordingStore : IConfigStore {
    // Values are kept as text and keyed by their exact name, since QMap lookups are case
    // sensitive.
    QMap<QString, QString> values;
    // Holds names in write order with duplicates kept. DeleteValue does not touch this list, so it
    // records writes only.
    QStringList writes;
    bool ValueExists(const QString &Name) const override { return values.contains(Name); }
    // Falls back to Def when the name is missing or its text does not parse as an int. For
    // example, "12" gives 12, while "abc" or a missing name gives Def.
    int ReadInteger(const QString &Name, int Def) const override
    {
        bool ok = false;
        const int v = values.value(Name).toInt(&ok);
        return ok ? v : Def;
    }
    QString ReadString(const QString &Name, const QString &Def) const override { return values.value(Name, Def); }
    // Integers go through WriteString, so each one is stored as decimal text and recorded once in
    // writes.
    void WriteInteger(const QString &Name, int Value) override { WriteString(Name, QString::number(Value)); }
    void WriteString(const QString &Name, const QString &Value) override
    {
        values.insert(Name, Value);
        writes << Name;
    }
    void DeleteValue(const QString &Name) override { values.remove(Name); }
};

// ASSERT_TRUE can only be used in a function returning void. A failed open ends this helper, not
// the calling test, which records the failure and goes on.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

} // namespace

// An empty store has to give the built-in defaults checked below, with no report line at all.
TEST(ConfigLoad, EmptyStoreGivesTheDefaults)
{
    RecordingStore store;
    TConfig c;
    EXPECT_TRUE(loadReport(store, &c).isEmpty());
    EXPECT_EQ(c.lGlobalServerPort, 7361);
    EXPECT_EQ(c.lGlobalCycle, 15);
    EXPECT_EQ(c.lGlobalDelay, 200);
    EXPECT_TRUE(c.lGlobalAutoStartServer);
    EXPECT_EQ(c.lGlobalServerPass, QStringLiteral("Ravlon7Teq"));
    EXPECT_TRUE(c.lGlobalAutoDisconnect);
    EXPECT_TRUE(c.lGlobalFTPAutoRozlaczanie);
    EXPECT_EQ(c.lGlobalFTPPort, 21);
    EXPECT_TRUE(c.lGlobalGUI);
    EXPECT_EQ(c.lGlobalPrinterInterface, 0);
    EXPECT_TRUE(c.lGlobalPrinterProtocol.isEmpty());
    EXPECT_EQ(c.lGlobalCommandPause, 60);
    // Reading wrote nothing.
    EXPECT_TRUE(store.writes.isEmpty());
}

// How each stored text is read: a value that is not usable keeps its default
// and is reported by name.
TEST(ConfigLoad, StoredFormsOfValues)
{
    // Each case gives the setting's name, the text written, a check of the loaded field, and
    // whether a report line is expected.
    struct Case {
        const char *name;
        const char *stored;
        std::function<bool(const TConfig &)> expect;
        bool reported;
    };
    // Surrounding spaces and a name in another case still parse (" 8001 " under serverport gives
    // 8001). "abc", "70000", "80.5" and empty text keep 7361 and are reported. PrinterCycle 0 or
    // -5 give 1 and are reported, while 1 is silent. CommandPause accepts 0, LookFolder takes -1
    // as true, "tak" keeps AutoStartServer true but is reported, and an empty ServerPass is loaded
    // as empty.
    const QList<Case> cases = {
        {"ServerPort", "8000", [](const TConfig &c) { return c.lGlobalServerPort == 8000; }, false},
        {"serverport", " 8001 ", [](const TConfig &c) { return c.lGlobalServerPort == 8001; }, false},
        {"ServerPort", "abc", [](const TConfig &c) { return c.lGlobalServerPort == 7361; }, true},
        {"ServerPort", "70000", [](const TConfig &c) { return c.lGlobalServerPort == 7361; }, true},
        {"ServerPort", "80.5", [](const TConfig &c) { return c.lGlobalServerPort == 7361; }, true},
        {"ServerPort", "", [](const TConfig &c) { return c.lGlobalServerPort == 7361; }, true},
        {"AutoStartServer", "0", [](const TConfig &c) { return !c.lGlobalAutoStartServer; }, false},
        {"AutoStartServer", "false", [](const TConfig &c) { return !c.lGlobalAutoStartServer; }, false},
        {"AutoStartServer", "tak", [](const TConfig &c) { return c.lGlobalAutoStartServer; }, true},
        {"LookFolder", "1", [](const TConfig &c) { return c.lGlobalLookFolder; }, false},
        {"LookFolder", "true", [](const TConfig &c) { return c.lGlobalLookFolder; }, false},
        {"LookFolder", "-1", [](const TConfig &c) { return c.lGlobalLookFolder; }, false},
        {"ServerPass", "", [](const TConfig &c) { return c.lGlobalServerPass.isEmpty(); }, false},
        {"PrinterPort", "3", [](const TConfig &c) { return c.lGlobalPrinterPort == QLatin1String("3"); }, false},
        {"PrinterCycle", "0", [](const TConfig &c) { return c.lGlobalCycle == 1; }, true},
        {"PrinterCycle", "-5", [](const TConfig &c) { return c.lGlobalCycle == 1; }, true},
        {"PrinterCycle", "1", [](const TConfig &c) { return c.lGlobalCycle == 1; }, false},
        {"CommandPause", "0", [](const TConfig &c) { return c.lGlobalCommandPause == 0; }, false},
    };
    // Each case gets a fresh TMemoryConfigStore, so values never carry over between cases.
    // SCOPED_TRACE labels any failure with the name and the stored text.
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.name) + " = '" + k.stored + "'");
        TMemoryConfigStore store;
        store.WriteString(QLatin1String(k.name), QString::fromUtf8(k.stored));
        TConfig c;
        const QStringList report = loadReport(store, &c);
        EXPECT_TRUE(k.expect(c));
        // Only whether something was reported is compared, and the joined report is printed on
        // failure. Every report line must also mention the setting's name, ignoring case.
        EXPECT_EQ(!report.isEmpty(), k.reported) << report.join(QLatin1Char('|')).toStdString();
        for (const QString &line : report)
            EXPECT_TRUE(line.contains(QLatin1String(k.name), Qt::CaseInsensitive));
    }
}

// What a hand-edited settings file may hold: numbers, texts split at commas,
// names in another case, and values of kinds that are no text at all.
TEST(ConfigLoad, HandEditedFile)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("VKP Printer.conf"));
    // The file holds a lowercase key, a URL with a comma that must come back as one text, and an
    // @Rect value that QSettings reads as a rectangle rather than a string. The test expects that
    // value to leave FTPPass at its empty default and to be reported alone.
    writeFile(file, "[General]\nserverport=7400\nHTTPURL=http://a/b,c\nFTPPass=@Rect(1 2 3 4)\n"
                    "PrinterProtocol=Simulate\nAutoDisconnect=false\n");
    auto store = TSettingsConfigStore::fromFile(file);
    TConfig c;
    const QStringList report = loadReport(*store, &c);
    EXPECT_EQ(c.lGlobalServerPort, 7400);
    EXPECT_EQ(c.lGlobalHTTPURL, QStringLiteral("http://a/b,c"));
    EXPECT_EQ(c.lGlobalPrinterProtocol, QStringLiteral("Simulate"));
    EXPECT_FALSE(c.lGlobalAutoDisconnect);
    EXPECT_TRUE(c.lGlobalFTPPass.isEmpty());
    // Exactly one report line is allowed, because the other five values are all usable.
    ASSERT_EQ(report.size(), 1);
    EXPECT_TRUE(report[0].contains(QLatin1String("\"FTPPass\"")));
    // The secret's content never shows.
    EXPECT_FALSE(report[0].contains(QLatin1String("1 2 3 4")));
}

// Names are matched ignoring case, so ftppass is masked just like ServerPass, while a value that
// is not secret passes through unchanged.
TEST(ConfigLoad, SecretsAreMaskedForDisplay)
{
    EXPECT_EQ(ConfigValueForLog(QStringLiteral("ServerPass"), QStringLiteral("tajne")), QStringLiteral("***"));
    EXPECT_EQ(ConfigValueForLog(QStringLiteral("ftppass"), QStringLiteral("tajne")), QStringLiteral("***"));
    EXPECT_EQ(ConfigValueForLog(QStringLiteral("ServerPort"), QStringLiteral("1")), QStringLiteral("1"));
}

// The write list is compared in full and in order, so an extra or reordered write fails the test.
// Reading back from the same store then checks that the integer and text values survive.
TEST(ConfigSave, PrinterSettingsWriteExactlyTheFivePrinterValues)
{
    RecordingStore store;
    TConfig c;
    c.lGlobalPrinterProtocol = QStringLiteral("Posnet");
    c.lGlobalPrinterPort = QStringLiteral("COM3");
    c.lGlobalPrinterIP = QStringLiteral("10.0.0.5");
    c.lGlobalPrinterIPPort = 6666;
    c.lGlobalPrinterInterface = 1;
    SavePrinterSettings(store, c);
    EXPECT_EQ(store.writes,
              (QStringList{"PrinterProtocol", "PrinterPort", "PrinterIP", "PrinterIPPort", "PrinterInterface"}));
    TConfig back = LoadConfig(store);
    EXPECT_EQ(back.lGlobalPrinterIPPort, 6666);
    EXPECT_EQ(back.lGlobalPrinterInterface, 1);
    EXPECT_EQ(back.lGlobalPrinterPort, QStringLiteral("COM3"));
}

TEST(ConfigSave, EverythingButGuiRoundTripsThroughAFile)
{
    QTemporaryDir dir;
    // The file lies in a subfolder that does not exist yet, and the test expects saving to it to
    // leave the store ok().
    const QString file = dir.filePath(QStringLiteral("cfg/VKP Printer.conf"));
    TConfig c;
    c.lGlobalServerPort = 9001;
    // Commas, a semicolon, a hash, quotes and a non-ASCII letter are mixed in to check that text
    // with these characters comes back unchanged.
    c.lGlobalServerPass = QStringLiteral("a,b;c#ż \"q\"");
    c.lGlobalFolder = QStringLiteral("C:\\jobs\\");
    c.lGlobalAutoDisconnect = false;
    c.lGlobalGUI = false;
    {
        // The inner scope ends this store before a second store opens the same file, so the values
        // are read back through a fresh object.
        auto store = TSettingsConfigStore::fromFile(file);
        SaveConfig(*store, c);
        EXPECT_TRUE(store->ok());
    }
    auto store = TSettingsConfigStore::fromFile(file);
    TConfig back = LoadConfig(*store);
    EXPECT_EQ(back.lGlobalServerPort, 9001);
    EXPECT_EQ(back.lGlobalServerPass, c.lGlobalServerPass);
    EXPECT_EQ(back.lGlobalFolder, c.lGlobalFolder);
    EXPECT_FALSE(back.lGlobalAutoDisconnect);
    EXPECT_TRUE(back.lGlobalGUI); // never written
    EXPECT_FALSE(store->ValueExists(QStringLiteral("GUI")));
}

TEST(ConfigStore, FileIsReadableByItsOwnerOnly)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("VKP Printer.conf"));
    auto store = TSettingsConfigStore::fromFile(file);
    store->WriteString(QStringLiteral("ServerPass"), QStringLiteral("x"));
    // These are the group and other read/write bits. Masking with them must give no permissions
    // after the first write, and again after the file has been loosened by hand and rewritten.
    const auto others = QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther;
    EXPECT_EQ(QFileInfo(file).permissions() & others, QFile::Permissions());
    // A file loosened by hand is tightened again at the next save.
    QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    store->WriteInteger(QStringLiteral("ServerPort"), 1);
    EXPECT_EQ(QFileInfo(file).permissions() & others, QFile::Permissions());
}

TEST(ConfigStore, ReadingCreatesNoFile)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("none.conf"));
    // Loading from a store whose file does not exist must leave the file absent.
    auto store = TSettingsConfigStore::fromFile(file);
    LoadConfig(*store);
    EXPECT_FALSE(QFile::exists(file));
}

TEST(ConfigStore, KeySuffixSelectsAnIndependentKey)
{
    QTemporaryDir dir;
    // Points native user-scope settings at the temporary folder, so default-constructed stores do
    // not touch the user's real settings. The path stays set for the rest of the test program.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    // The suffix goes into the file name just before .conf, which gives a second file next to the
    // plain one.
    TSettingsConfigStore plain, suffixed(QStringLiteral("_B"));
    EXPECT_TRUE(plain.location().endsWith(QLatin1String("Kelware/VKP Printer.conf")));
    EXPECT_TRUE(suffixed.location().endsWith(QLatin1String("Kelware/VKP Printer_B.conf")));
    suffixed.WriteInteger(QStringLiteral("ServerPort"), 7400);
    // The value written through the suffixed store is not seen by the plain store, which still
    // gives the default 7361.
    EXPECT_EQ(LoadConfig(suffixed).lGlobalServerPort, 7400);
    EXPECT_EQ(LoadConfig(plain).lGlobalServerPort, 7361);
}

TEST(ConfigStore, RunValuesAreReadButNeverWritten)
{
    RecordingStore base;
    base.WriteInteger(QStringLiteral("ServerPort"), 7000);
    // Clears the setup write, so later checks see only the writes made through the overlay.
    base.writes.clear();
    TOverlayConfigStore overlay(base, {{QStringLiteral("ServerPort"), QStringLiteral("0")},
                                       {QStringLiteral("PrinterProtocol"), QStringLiteral("Simulate")}});
    // Overlay values win on reading: ServerPort 0 hides the stored 7000.
    TConfig c = LoadConfig(overlay);
    EXPECT_EQ(c.lGlobalServerPort, 0);
    EXPECT_EQ(c.lGlobalPrinterProtocol, QStringLiteral("Simulate"));
    c.lGlobalPrinterPort = QStringLiteral("COM2");
    // Saving printer settings writes PrinterPort to the base, while the base's ServerPort stays
    // 7000.
    SavePrinterSettings(overlay, c);
    EXPECT_EQ(base.values.value(QStringLiteral("PrinterPort")), QStringLiteral("COM2"));
    EXPECT_EQ(base.values.value(QStringLiteral("ServerPort")), QStringLiteral("7000"));
    // The run's protocol went along unchanged and was not stored.
    EXPECT_FALSE(base.writes.contains(QStringLiteral("PrinterProtocol")));
    // Changing it for real stores it.
    c.lGlobalPrinterProtocol = QStringLiteral("Posnet");
    // Once the protocol differs from the overlay's value, saving writes it to the base, and the
    // overlay then reads the new value.
    SavePrinterSettings(overlay, c);
    EXPECT_EQ(base.values.value(QStringLiteral("PrinterProtocol")), QStringLiteral("Posnet"));
    EXPECT_EQ(overlay.ReadString(QStringLiteral("PrinterProtocol"), QString()), QStringLiteral("Posnet"));

    // Saving every value (the settings window) writes none of the run's own,
    // however they were written on the command line.
    RecordingStore stored;
    // stored starts empty, so any write checked below can only have come from SaveConfig.
    TOverlayConfigStore run(stored, {{QStringLiteral("PrinterCycle"), QStringLiteral(" 05")},
                                     {QStringLiteral("HTTPURL"), QStringLiteral("127.0.0.1:8088/exchange.php ")}});
    SaveConfig(run, LoadConfig(run));
    EXPECT_FALSE(stored.writes.contains(QStringLiteral("PrinterCycle"))) << stored.writes.join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(stored.writes.contains(QStringLiteral("HTTPURL")));
}

// A stored value is one line of plain text: a write with a line break (for
// instance a port sent by a client) stores nothing, and a value edited by
// hand to hold one is read as missing, so it keeps its default and is named.
TEST(ConfigStore, ControlCharactersAreNeverStored)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("VKP Printer.conf"));
    auto store = TSettingsConfigStore::fromFile(file);
    store->WriteString(QStringLiteral("PrinterPort"), QStringLiteral("COM1"));
    // Each bad text is tried through both WriteString and setValue. The expected outcome is that
    // PrinterPort keeps the earlier COM1 and that PrinterIP, never validly written, does not
    // exist.
    for (const QString &bad : {QStringLiteral("COM2\r\nSerwer: Zatrzymano"), QStringLiteral("COM2\n"),
                               QStringLiteral("COM\x01" "2")}) {
        store->WriteString(QStringLiteral("PrinterPort"), bad);
        store->setValue(QStringLiteral("PrinterIP"), bad);
    }
    EXPECT_EQ(store->ReadString(QStringLiteral("PrinterPort"), QString()), QStringLiteral("COM1"));
    EXPECT_FALSE(store->ValueExists(QStringLiteral("PrinterIP")));
    // A refused write still leaves the store ok().
    EXPECT_TRUE(store->ok());

    // A hand-written file with a quoted value that holds an escaped carriage return, followed by a
    // normal value.
    writeFile(file, "[General]\nPrinterPort=\"COM1\\rSerwer: Zatrzymano\"\nPrinterProtocol=Posnet\n");
    auto edited = TSettingsConfigStore::fromFile(file);
    TConfig c;
    const QStringList report = loadReport(*edited, &c);
    // PrinterPort falls back to its empty default, while the next value in the file still loads.
    EXPECT_EQ(c.lGlobalPrinterPort, QString());
    EXPECT_EQ(c.lGlobalPrinterProtocol, QStringLiteral("Posnet"));
    ASSERT_EQ(report.size(), 1);
    EXPECT_TRUE(report[0].contains(QLatin1String("\"PrinterPort\"")));
}
