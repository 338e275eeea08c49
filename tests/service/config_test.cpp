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

QStringList loadReport(const IConfigStore &store, TConfig *out = nullptr)
{
    QStringList report;
    TConfig c = LoadConfig(store, [&](const QString &s) { report << s; });
    if (out)
        *out = c;
    return report;
}

} // namespace

TEST(ConfigLoad, EmptyStoreGivesTheDefaults)
{
    TMemoryConfigStore store;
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
    EXPECT_TRUE(store.values().isEmpty());
    EXPECT_EQ(store.syncs(), 0);
}

// How each stored form of a value is read: tolerant of the storage type, but a
// value that is not usable keeps its default and is reported by name.
TEST(ConfigLoad, StoredFormsOfValues)
{
    struct Case {
        const char *name;
        QVariant stored;
        std::function<bool(const TConfig &)> expect;
        bool reported;
    };
    const QList<Case> cases = {
        {"ServerPort", QVariant(8000), [](const TConfig &c) { return c.lGlobalServerPort == 8000; }, false},
        {"ServerPort", QVariant(QStringLiteral(" 8001 ")), [](const TConfig &c) { return c.lGlobalServerPort == 8001; }, false},
        {"ServerPort", QVariant(QStringLiteral("abc")), [](const TConfig &c) { return c.lGlobalServerPort == 7361; }, true},
        {"ServerPort", QVariant(70000), [](const TConfig &c) { return c.lGlobalServerPort == 7361; }, true},
        {"ServerPort", QVariant(QStringLiteral("80.5")), [](const TConfig &c) { return c.lGlobalServerPort == 7361; }, true},
        {"AutoStartServer", QVariant(0), [](const TConfig &c) { return !c.lGlobalAutoStartServer; }, false},
        {"AutoStartServer", QVariant(QStringLiteral("0")), [](const TConfig &c) { return !c.lGlobalAutoStartServer; }, false},
        {"AutoStartServer", QVariant(QStringLiteral("false")), [](const TConfig &c) { return !c.lGlobalAutoStartServer; }, false},
        {"AutoStartServer", QVariant(QStringLiteral("tak")), [](const TConfig &c) { return c.lGlobalAutoStartServer; }, true},
        {"LookFolder", QVariant(1), [](const TConfig &c) { return c.lGlobalLookFolder; }, false},
        {"LookFolder", QVariant(true), [](const TConfig &c) { return c.lGlobalLookFolder; }, false},
        {"ServerPass", QVariant(QString()), [](const TConfig &c) { return c.lGlobalServerPass.isEmpty(); }, false},
        {"PrinterPort", QVariant(3), [](const TConfig &c) { return c.lGlobalPrinterPort == QLatin1String("3"); }, false},
        // An INI file splits an unquoted text at its commas.
        {"HTTPURL", QVariant(QStringList{QStringLiteral("a"), QStringLiteral("b")}),
         [](const TConfig &c) { return c.lGlobalHTTPURL == QLatin1String("a,b"); }, false},
        {"FTPPass", QVariant(QDateTime::currentDateTime()), [](const TConfig &c) { return c.lGlobalFTPPass.isEmpty(); }, true},
        {"PrinterCycle", QVariant(0), [](const TConfig &c) { return c.lGlobalCycle == 1; }, true},
        {"PrinterCycle", QVariant(-5), [](const TConfig &c) { return c.lGlobalCycle == 1; }, true},
        {"PrinterCycle", QVariant(1), [](const TConfig &c) { return c.lGlobalCycle == 1; }, false},
        {"CommandPause", QVariant(0), [](const TConfig &c) { return c.lGlobalCommandPause == 0; }, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.name) + " = " + k.stored.toString().toStdString());
        TMemoryConfigStore store;
        store.setValue(QLatin1String(k.name), k.stored);
        TConfig c;
        const QStringList report = loadReport(store, &c);
        EXPECT_TRUE(k.expect(c));
        EXPECT_EQ(!report.isEmpty(), k.reported) << report.join(QLatin1Char('|')).toStdString();
        for (const QString &line : report)
            EXPECT_TRUE(line.contains(QLatin1String(k.name)));
    }
}

TEST(ConfigLoad, ReportNeverShowsASecret)
{
    TMemoryConfigStore store;
    store.setValue(QStringLiteral("ServerPass"), QVariant(QDateTime(QDate(2031, 7, 9), QTime(1, 2, 3))));
    const QStringList report = loadReport(store);
    ASSERT_EQ(report.size(), 1);
    EXPECT_FALSE(report[0].contains(QLatin1String("2031")));
    EXPECT_EQ(ConfigValueForLog(QStringLiteral("ServerPass"), QStringLiteral("tajne")), QStringLiteral("***"));
    EXPECT_EQ(ConfigValueForLog(QStringLiteral("ftppass"), QStringLiteral("tajne")), QStringLiteral("***"));
    EXPECT_EQ(ConfigValueForLog(QStringLiteral("ServerPort"), QStringLiteral("1")), QStringLiteral("1"));
}

TEST(ConfigSave, PrinterSettingsWriteExactlyTheFivePrinterValues)
{
    TMemoryConfigStore store;
    TConfig c;
    c.lGlobalPrinterProtocol = QStringLiteral("Posnet");
    c.lGlobalPrinterPort = QStringLiteral("COM3");
    c.lGlobalPrinterIP = QStringLiteral("10.0.0.5");
    c.lGlobalPrinterIPPort = 6666;
    c.lGlobalPrinterInterface = 1;
    ASSERT_TRUE(SavePrinterSettings(store, c));
    EXPECT_EQ(store.values().keys(),
              (QStringList{"PrinterIP", "PrinterIPPort", "PrinterInterface", "PrinterPort", "PrinterProtocol"}));
    EXPECT_EQ(store.syncs(), 1);
    TConfig back = LoadConfig(store);
    EXPECT_EQ(back.lGlobalPrinterIPPort, 6666);
    EXPECT_EQ(back.lGlobalPrinterInterface, 1);
    EXPECT_EQ(back.lGlobalPrinterPort, QStringLiteral("COM3"));
}

TEST(ConfigSave, EverythingButGuiRoundTripsThroughAFile)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("cfg/VKP Printer.conf"));
    TConfig c;
    c.lGlobalServerPort = 9001;
    c.lGlobalServerPass = QStringLiteral("a,b;c#ż");
    c.lGlobalFolder = QStringLiteral("C:\\jobs\\");
    c.lGlobalAutoDisconnect = false;
    c.lGlobalGUI = false;
    {
        auto store = TSettingsConfigStore::fromFile(file);
        ASSERT_TRUE(SaveConfig(*store, c));
    }
    auto store = TSettingsConfigStore::fromFile(file);
    TConfig back = LoadConfig(*store);
    EXPECT_EQ(back.lGlobalServerPort, 9001);
    EXPECT_EQ(back.lGlobalServerPass, c.lGlobalServerPass);
    EXPECT_EQ(back.lGlobalFolder, c.lGlobalFolder);
    EXPECT_FALSE(back.lGlobalAutoDisconnect);
    EXPECT_TRUE(back.lGlobalGUI); // never written
    EXPECT_FALSE(store->value(QStringLiteral("GUI")).isValid());
}

TEST(ConfigStore, FileIsReadableByItsOwnerOnly)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("VKP Printer.conf"));
    auto store = TSettingsConfigStore::fromFile(file);
    store->setValue(QStringLiteral("ServerPass"), QStringLiteral("x"));
    ASSERT_TRUE(store->sync());
    EXPECT_EQ(QFileInfo(file).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());
    // A file loosened by hand is tightened again at the next save.
    QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    store->setValue(QStringLiteral("ServerPort"), 1);
    ASSERT_TRUE(store->sync());
    EXPECT_FALSE(QFileInfo(file).permissions() & QFile::ReadOther);
}

TEST(ConfigStore, ReadingCreatesNoFile)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("none.conf"));
    auto store = TSettingsConfigStore::fromFile(file);
    LoadConfig(*store);
    EXPECT_FALSE(QFile::exists(file));
}

TEST(ConfigStore, KeySuffixSelectsAnIndependentKey)
{
    QTemporaryDir dir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    TSettingsConfigStore plain, suffixed(QStringLiteral("_B"));
    EXPECT_TRUE(plain.location().endsWith(QLatin1String("Kelware/VKP Printer.conf")));
    EXPECT_TRUE(suffixed.location().endsWith(QLatin1String("Kelware/VKP Printer_B.conf")));
    suffixed.setValue(QStringLiteral("ServerPort"), 7400);
    ASSERT_TRUE(suffixed.sync());
    EXPECT_EQ(LoadConfig(suffixed).lGlobalServerPort, 7400);
    EXPECT_EQ(LoadConfig(plain).lGlobalServerPort, 7361);
}

TEST(ConfigStore, RunValuesAreReadButNeverWritten)
{
    TMemoryConfigStore base;
    base.setValue(QStringLiteral("ServerPort"), 7000);
    TOverlayConfigStore overlay(base, {{QStringLiteral("ServerPort"), QStringLiteral("0")},
                                       {QStringLiteral("PrinterProtocol"), QStringLiteral("Simulate")}});
    TConfig c = LoadConfig(overlay);
    EXPECT_EQ(c.lGlobalServerPort, 0);
    EXPECT_EQ(c.lGlobalPrinterProtocol, QStringLiteral("Simulate"));
    c.lGlobalPrinterPort = QStringLiteral("COM2");
    ASSERT_TRUE(SavePrinterSettings(overlay, c));
    EXPECT_EQ(base.value(QStringLiteral("PrinterPort")).toString(), QStringLiteral("COM2"));
    EXPECT_EQ(base.value(QStringLiteral("ServerPort")).toInt(), 7000);
    // The run's protocol went along unchanged and was not stored.
    EXPECT_FALSE(base.value(QStringLiteral("PrinterProtocol")).isValid());
    // Changing it for real stores it.
    c.lGlobalPrinterProtocol = QStringLiteral("Posnet");
    ASSERT_TRUE(SavePrinterSettings(overlay, c));
    EXPECT_EQ(base.value(QStringLiteral("PrinterProtocol")).toString(), QStringLiteral("Posnet"));
    EXPECT_EQ(overlay.value(QStringLiteral("PrinterProtocol")).toString(), QStringLiteral("Posnet"));
}
