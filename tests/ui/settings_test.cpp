// The settings dialog over a core on the simulated device: the values shown,
// saved and read back, the disconnect and reconnect rules, the device tests
// and the test receipt, the start-with-the-session entry.
#include "dialog_fixture.h"
#include "ui/settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>

using namespace vkp;
using vkp::test::answer;
using vkp::test::ModalAnswers;

namespace {

// Each test gets a core whose simulated device is already connected, and an XDG_CONFIG_HOME
// pointing at its own temporary directory, so start-with-the-session entries are written there; at
// most one dialog lives at a time.
struct SettingsTest : ::testing::Test {
    vkp::test::DialogCore core;
    std::unique_ptr<TfSettings> window;
    QTemporaryDir config; // XDG_CONFIG_HOME of the start-with-the-session entry
    // Null when the variable was unset, so that TearDown can unset it again rather than leave it
    // set to an empty value.
    QByteArray oldConfigHome;

    void SetUp() override
    {
        oldConfigHome = qgetenv("XDG_CONFIG_HOME");
        // Set before the core starts and before any dialog exists, so every path the dialog builds
        // from XDG_CONFIG_HOME falls inside the temporary directory.
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        // The FTP password is seeded with a recognisable value so that a later test can check it
        // was neither overwritten by saving nor written to the event log.
        core.start([](TMemoryConfigStore &s) {
            s.setValue(QStringLiteral("PrinterPort"), QStringLiteral(""));
            s.setValue(QStringLiteral("PrinterIP"), QStringLiteral("10.0.0.5"));
            s.setValue(QStringLiteral("FTPPass"), QStringLiteral("sekret-ftp"));
        });
        // The connection is made under the device lock, as every device access here is; the tests
        // start from a connected device and compare its connection serial later.
        std::lock_guard<THomeService::TDeviceLock> g(core.home->DeviceLock());
        ASSERT_TRUE(core.home->ConnectToPrinter());
    }
    void TearDown() override
    {
        // The dialog is destroyed before the environment is restored, so nothing it does on
        // closing can see the original configuration directory.
        window.reset();
        if (oldConfigHome.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", oldConfigHome);
    }
    // A second call replaces, and so destroys, the previous dialog; the branding and key suffix
    // are passed to the constructor and cannot be changed afterwards.
    TfSettings &open(const TBranding &b = {}, const QString &suffix = QString())
    {
        window = std::make_unique<TfSettings>(*core.home, b, suffix);
        // The executable path contains a space, so the start-with-the-session test can check that
        // it is quoted in the Exec line.
        window->Executable = QStringLiteral("/opt/vkp printer/vkpprinter");
        window->show();
        return *window;
    }
    // Saving is not taken as finished when the click returns; the helper waits up to 10 s for the
    // dialog's saved signal while events are processed.
    void save()
    {
        QSignalSpy saved(window.get(), &TfSettings::saved);
        window->btnSave->click();
        ASSERT_TRUE(saved.wait(10000));
    }
    // The connection serial is read under the device lock; a changed value after saving means the
    // device was disconnected and connected again, not kept.
    quint64 serial()
    {
        std::lock_guard<THomeService::TDeviceLock> g(core.home->DeviceLock());
        return core.home->fPrinter.ConnectionSerial();
    }
    bool connected()
    {
        std::lock_guard<THomeService::TDeviceLock> g(core.home->DeviceLock());
        return core.home->fPrinter.Connected();
    }
    QString stored(const char *name) { return core.store.ReadString(QLatin1String(name), QStringLiteral("<none>")); }
    // Runs a test button and reads its message.
    QString test(QPushButton *b)
    {
        // The answer is queued before the click, because the click may open a modal message box
        // whose nested event loop blocks until it is answered; ModalAnswers polls every 5 ms from
        // inside that loop.
        ModalAnswers answers;
        QString text;
        answers.then(answer(&text));
        QSignalSpy done(window.get(), &TfSettings::testFinished);
        b->click();
        // If testFinished was already emitted during the click, there is nothing to wait for;
        // otherwise the helper waits up to 15 s, for tests that run on another thread. The text
        // stays empty when no modal window appeared.
        if (done.isEmpty()) {
            EXPECT_TRUE(done.wait(15000));
        }
        return text;
    }
    bool timerOn()
    {
        // Switched on the core's thread; the printer's timer is switched through its own queue.
        QCoreApplication::processEvents();
        return core.home->Main().TimerDisconnectEnabled();
    }
};

} // namespace

TEST_F(SettingsTest, ValuesAreShownSavedInTheStoreAndReadBack)
{
    open();
    EXPECT_EQ(window->cbProtocol->currentText(), QStringLiteral("Simulate"));
    // The protocol list starts with an empty entry, which the device test treats as no protocol
    // chosen.
    EXPECT_EQ(window->cbProtocol->itemText(0), QString()); // the empty first entry
    EXPECT_EQ(window->cIP->text(), QStringLiteral("10.0.0.5"));
    EXPECT_EQ(window->eFTPPass->text(), QStringLiteral("sekret-ftp"));
    for (QLineEdit *secret : {window->eFTPPass, window->edOpcPass})
        EXPECT_EQ(secret->echoMode(), QLineEdit::Password) << qPrintable(secret->objectName());
    // The folder field is enabled only while the look-folder box is checked.
    EXPECT_FALSE(window->edOpcFolder->isEnabled());
    window->cbOpcLookFolder->setChecked(true);
    EXPECT_TRUE(window->edOpcFolder->isEnabled());

    window->edOpcCykl->setValue(30);
    window->cbOpcAutoStartServer->setChecked(true);
    window->edOpcPort->setText(QStringLiteral("7400"));
    window->edOpcPass->setText(QStringLiteral("nowe hasło"));
    window->edOpcFolder->setText(QStringLiteral("/srv/zlecenia"));
    window->cbOpcFTP->setChecked(true);
    window->eFTPHost->setText(QStringLiteral("ftp.example.pl"));
    window->eFTPPort->setText(QString()); // not a number: 21
    window->eFTPUser->setText(QStringLiteral("sklep"));
    window->eFTPFolder->setText(QStringLiteral("/in"));
    window->cbOpcFTPPassive->setChecked(true);
    window->cbOpcHTTP->setChecked(true);
    window->eHTTPURL->setText(QStringLiteral("https://sklep.example.pl/vkp.php"));
    window->edOpcDelay->setValue(150);
    window->cbAutoBreak->setChecked(true);
    save();

    // The folder is stored with a trailing slash added, the FTP password keeps its seeded value
    // because its field was not edited, and the interface index is stored as 0.
    const struct {
        const char *name, *value;
    } expected[] = {
        {"ServerPort", "7400"},
        {"PrinterCycle", "30"},
        {"PrinterDelay", "150"},
        {"AutoStartServer", "1"},
        {"ServerPass", "nowe hasło"},
        {"PrinterProtocol", "Simulate"},
        {"PrinterPort", ""},
        {"PrinterIP", "10.0.0.5"},
        {"PrinterInterface", "0"},
        {"LookFolder", "1"},
        {"Folder", "/srv/zlecenia/"},
        {"FTP", "1"},
        {"FTPHost", "ftp.example.pl"},
        {"FTPPort", "21"},
        {"FTPUser", "sklep"},
        {"FTPPass", "sekret-ftp"},
        {"FTPFolder", "/in"},
        {"FTPPassive", "1"},
        {"AutoBreakError", "1"},
        {"HTTP", "1"},
        {"HTTPURL", "https://sklep.example.pl/vkp.php"},
    };
    for (const auto &e : expected)
        EXPECT_EQ(stored(e.name), QString::fromUtf8(e.value)) << e.name;
    // The dialog never writes a GUI key.
    EXPECT_EQ(stored("GUI"), QStringLiteral("<none>"));
    // Saving also updates the core's configuration in memory, not only the store.
    EXPECT_EQ(core.home->Config().lGlobalCycle, 30);
    EXPECT_EQ(core.home->Config().lGlobalFolder, QStringLiteral("/srv/zlecenia/"));
    // No secret reached a log.
    for (const QString &l : core.home->EventLog().mainPane().lines())
        EXPECT_FALSE(l.contains(QStringLiteral("sekret-ftp")) || l.contains(QStringLiteral("nowe hasło"))) << qPrintable(l);

    // A new dialog shows what was saved.
    core.home->LoadConfigs();
    open();
    EXPECT_EQ(window->edOpcCykl->value(), 30);
    EXPECT_EQ(window->edOpcPort->text(), QStringLiteral("7400"));
    EXPECT_EQ(window->edOpcFolder->text(), QStringLiteral("/srv/zlecenia/"));
    EXPECT_EQ(window->eFTPPort->text(), QStringLiteral("21"));
    EXPECT_TRUE(window->cbOpcHTTP->isChecked());
    EXPECT_EQ(window->eHTTPURL->text(), QStringLiteral("https://sklep.example.pl/vkp.php"));
    EXPECT_TRUE(window->edOpcFolder->isEnabled());
}

// The cases run in order on one device, each starting from the state the previous one saved. Only
// the COM port change gives a new connection serial; a new address, a new device port or an
// emptied folder keep the same connection.
TEST_F(SettingsTest, OnlyANewPortOrProtocolDisconnectsAndTheDeviceIsConnectedAgainAtOnce)
{
    struct Case {
        const char *name;
        std::function<void(TfSettings &)> change;
        bool reconnected;
    } cases[] = {
        {"new address only", [](TfSettings &w) { w.cIP->setText(QStringLiteral("10.0.0.9")); }, false},
        {"new device port and interface", [](TfSettings &w) { w.cPort->setText(QStringLiteral("6666")); }, false},
        {"new COM port",
         [](TfSettings &w) {
             // The combo box is made editable so that a port that is not in its list can be
             // entered.
             w.cbPort->setEditable(true);
             w.cbPort->setCurrentText(QStringLiteral("/dev/null"));
         },
         true},
        {"folder only", [](TfSettings &w) { w.edOpcFolder->setText(QString()); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(connected());
        const quint64 before = serial();
        open();
        c.change(*window);
        save();
        EXPECT_TRUE(connected()); // connected again at once where it was dropped
        // An unchanged serial shows that the connection was kept, not merely restored.
        EXPECT_EQ(serial() != before, c.reconnected);
        // Reloading between cases makes the next dialog open on the values just saved.
        core.home->LoadConfigs();
    }
    // The COM port from the third case survives the folder-only case, because saving writes back
    // the fields as they are shown.
    EXPECT_EQ(stored("PrinterPort"), QStringLiteral("/dev/null"));
    // An emptied folder is stored empty, without the trailing slash that a non-empty folder gets.
    EXPECT_EQ(stored("Folder"), QString()); // an empty folder stays empty
}

// Ticking the box switches the idle-disconnect timer on the core at once, and Cancel does not
// switch it back. The store still holds "0" until Save; a new dialog shows the live state of the
// timer.
TEST_F(SettingsTest, IdleDisconnectionSwitchesAtOnceButIsStoredOnlyBySaving)
{
    ASSERT_FALSE(timerOn());
    open();
    EXPECT_FALSE(window->cbAutoDisconnect->isChecked());
    window->cbAutoDisconnect->click();
    // Gives the queued switch time to reach the printer's own queue before timerOn reads it.
    QTest::qWait(50);
    EXPECT_TRUE(timerOn());
    window->btnCancel->click();
    EXPECT_TRUE(timerOn());
    EXPECT_EQ(stored("AutoDisconnect"), QStringLiteral("0"));

    open();
    EXPECT_TRUE(window->cbAutoDisconnect->isChecked());
    save();
    EXPECT_EQ(stored("AutoDisconnect"), QStringLiteral("1"));
}

// Each case leaves exactly one required field empty: the protocol, the IP address or the port on
// the network page (1), or the COM port on page 0. The dialog answers each with its own message
// box.
TEST_F(SettingsTest, DeviceTestChecksItsFieldsAndConnectsTheSimulator)
{
    open();
    struct Case {
        const char *protocol;
        int page;
        const char *ip, *port;
        const char *message;
    } cases[] = {
        {"", 0, "", "", "Należy wybrać protokół komunikacyjny."},
        {"Posnet", 1, "", "6666", "Należy wprowadzić adres IP drukarki fiskalnej."},
        {"Posnet", 1, "127.0.0.1", "", "Należy wprowadzić port, na którym nasłuchuje drukarka fiskalna."},
        {"Posnet", 0, "", "", "Należy wybrać port COM, do którego podłączona jest drukarka fiskalna."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        window->cbProtocol->setCurrentIndex(window->cbProtocol->findText(QString::fromUtf8(c.protocol)));
        window->PC->setTabVisible(1, true);
        window->PC->setCurrentIndex(c.page);
        window->cIP->setText(QString::fromUtf8(c.ip));
        window->cPort->setText(QString::fromUtf8(c.port));
        // Index 0 of the COM port list is taken as no port chosen, which is what the last case
        // relies on.
        window->cbPort->setCurrentIndex(0);
        EXPECT_EQ(test(window->btnTest), QString::fromUtf8(c.message));
    }
    // "Simulate" needs no COM port; the connection made stays open.
    window->cbProtocol->setCurrentIndex(window->cbProtocol->findText(QStringLiteral("Simulate")));
    // On page 0 with the "Simulate" protocol, no COM port is required.
    window->PC->setCurrentIndex(0);
    const QString text = test(window->btnTest);
    // After the prefix comes the device name reported by the connection.
    EXPECT_TRUE(text.startsWith(QStringLiteral("Połączenie nawiazano poprawnie.\r\nDrukarka: "))) << qPrintable(text);
    EXPECT_TRUE(connected());
    // The test changed nothing in the configuration.
    EXPECT_EQ(stored("PrinterProtocol"), QStringLiteral("Simulate"));
}

// The test receipt is recorded in the database with status 3, a total of 0.01 (ROUND(ptotal*100)
// gives 1) and one item named TestVKP at rate 23. Without a device, the receipt is refused before
// anything is recorded.
TEST_F(SettingsTest, TestReceiptIsPrintedOnTheSimulatorOrRefusedWithoutADevice)
{
    open();
    const QString text = test(window->btnTestParagon);
    EXPECT_TRUE(text.startsWith(QStringLiteral("Paragon został wydrukowany. Numer: "))) << qPrintable(text);
    EXPECT_EQ(core.count(QStringLiteral("SELECT COUNT(*) FROM vkp_receipts WHERE pstatus=3 AND ROUND(ptotal*100)=1")), 1);
    EXPECT_EQ(core.count(QStringLiteral("SELECT COUNT(*) FROM vkp_receipts_pr WHERE pname='TestVKP' AND prate='23'")), 1);

    {
        std::lock_guard<THomeService::TDeviceLock> g(core.home->DeviceLock());
        core.home->DisconnectFromPrinter();
    }
    EXPECT_EQ(test(window->btnTestParagon), QStringLiteral("Drukarka nie jest podłączona."));
    // The receipt table still holds only the first receipt.
    EXPECT_EQ(core.count(QStringLiteral("SELECT COUNT(*) FROM vkp_receipts")), 1);
}

TEST_F(SettingsTest, StartWithTheSessionEntryCarriesTheKeySuffixAndFtpTestNeedsAHost)
{
    // The key suffix given to the dialog becomes part of the entry's file name.
    const QString entry = config.filePath(QStringLiteral("autostart/VKPPrinter-sklep2.desktop"));
    open({}, QStringLiteral("-sklep2"));
    EXPECT_FALSE(window->cbOpcAutoStart->isChecked());
    window->cbOpcAutoStart->setChecked(true);
    save();
    QFile f(entry);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The executable path is quoted because it contains a space, and it is followed by the /min
    // argument.
    EXPECT_TRUE(f.readAll().contains("Exec=\"/opt/vkp printer/vkpprinter\" /min\n"));
    f.close();
    // With a suffix set, no entry is written under the file name without the suffix.
    EXPECT_FALSE(QFile::exists(config.filePath(QStringLiteral("autostart/VKPPrinter.desktop"))));

    open({}, QStringLiteral("-sklep2"));
    EXPECT_TRUE(window->cbOpcAutoStart->isChecked());
    window->cbOpcAutoStart->setChecked(false);
    save();
    // Unticking the box and saving removes the entry file.
    EXPECT_FALSE(QFile::exists(entry));

    open();
    window->eFTPHost->setText(QStringLiteral("  "));
    // A host made only of spaces counts as missing, so the test stops before connecting.
    EXPECT_EQ(test(window->btnFTPTest), QStringLiteral("Wypełnij poprawnie dane dostępowe do serwera FTP!"));
    // A server that is not there: the FTP problem text, from a thread of its own.
    window->eFTPHost->setText(QStringLiteral("127.0.0.1"));
    // Nothing listens on port 1 of the loopback address, so the connection fails and the error
    // text follows the fixed prefix.
    window->eFTPPort->setText(QStringLiteral("1"));
    EXPECT_TRUE(test(window->btnFTPTest).startsWith(QStringLiteral("Wystąpił problem z konfiguracją FTP.\nError: ")));
}

// The branding switches turn off the TCP server and HTTP lookup, so their groups are hidden; the
// folder and FTP groups stay visible. isVisible can be true only because open() shows the dialog.
TEST_F(SettingsTest, BrandingHidesTheGroupsOfSwitchedOffServices)
{
    TBranding b;
    b.Switches.TCPServer = false;
    b.Switches.HTTPLook = false;
    open(b);
    EXPECT_FALSE(window->gbTCP->isVisible());
    EXPECT_FALSE(window->gbHTTP->isVisible());
    EXPECT_TRUE(window->gbFolder->isVisible());
    EXPECT_TRUE(window->gbFTP->isVisible());
}
