#include "intake_fixture.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRegularExpression>
#include <QTimer>

using namespace vkp;
using namespace vkp::test;

namespace {

struct Commands : ::testing::Test {
    CoreFixture core;
    FakeConnection conn{1};
    TReplyTarget tcp{static_cast<ITCPConnection *>(&conn)};

    QString run(const QString &cmd, bool *result = nullptr) { return core.run(tcp, cmd, result); }
    void login() { ASSERT_EQ(run(QStringLiteral("#PASSWORD#Ravlon7Teq")), QStringLiteral("+OK")); }
};

} // namespace

TEST_F(Commands, MalformedAndUnknownLines)
{
    core.attach();
    login();
    const QString unknown = QStringLiteral("+ERR#1#Nierozponana komenda");
    const std::pair<const char *, QString> cases[] = {
        {"HELLO", unknown},
        {"", unknown},
        {"   ", unknown},
        {"x#HELLO", unknown},
        {"#FOO#1", unknown + QStringLiteral(": FOO")},
        {"#foo", unknown + QStringLiteral(": FOO")},
        {"#", unknown + QStringLiteral(": ")},
        // Commands that need an argument do not match without one.
        {"#ITEM", unknown + QStringLiteral(": ITEM")},
        {"#CASHIN", unknown + QStringLiteral(": CASHIN")},
        {"#CASHIN#", unknown + QStringLiteral(": CASHIN")},
        {"#SUPPORT", unknown + QStringLiteral(": SUPPORT")},
        {"#INVOICE", unknown + QStringLiteral(": INVOICE")},
        {"#LINE", unknown + QStringLiteral(": LINE")},
        {"#SETPRINTER", unknown + QStringLiteral(": SETPRINTER")},
        {"#PASSWORD", unknown + QStringLiteral(": PASSWORD")},
    };
    for (const auto &[cmd, expected] : cases) {
        bool result = false;
        EXPECT_EQ(run(QString::fromUtf8(cmd), &result), expected) << cmd;
        EXPECT_TRUE(result) << cmd;
    }
}

TEST_F(Commands, AnswersWithoutDeviceOrLogin)
{
    EXPECT_EQ(run(QStringLiteral("  #hello  ")), QStringLiteral("+OK#VKP Printer v") + THomeService::VersionShort());
    EXPECT_EQ(run(QStringLiteral("#DATE")), QStringLiteral("+OK#") + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
    EXPECT_TRUE(run(QStringLiteral("#TIME")).contains(QRegularExpression(QStringLiteral("^\\+OK#\\d\\d:\\d\\d:\\d\\d$"))));
    EXPECT_TRUE(run(QStringLiteral("#DATETIME"))
                    .contains(QRegularExpression(QStringLiteral("^\\+OK#\\d{4}-\\d\\d-\\d\\d( \\d\\d:\\d\\d:\\d\\d)?$"))));
    EXPECT_EQ(run(QStringLiteral("#PROTOCOLS")),
              QStringLiteral("+OK#Posnet|Thermal|Innova|Elzab|Novitus|Farex|Simulate|Kasa fiskalna: Posnet"));
}

// Switching buffering or the device connection changes how the server works
// for every till: a connection needs the login; job files and scripts do not.
TEST_F(Commands, ServerSwitchesNeedTheLogin)
{
    core.attach();
    const QString noLogin = QStringLiteral("+ERR#3#Brak autoryzacji do wykonywania komend (1)!");
    for (const char *cmd : {"#LOGDBOFF", "#LOGDBON", "#RECONNECTPRINTER"})
        EXPECT_EQ(run(QString::fromUtf8(cmd)), noLogin) << cmd;
    EXPECT_TRUE(core.home->LogDB());
    QStringList job;
    EXPECT_EQ(core.run(TReplyTarget{&job}, QStringLiteral("#LOGDBOFF")), QStringLiteral("+OK#"));
    EXPECT_FALSE(core.home->LogDB());
    login();
    EXPECT_EQ(run(QStringLiteral("#LOGDBON")), QStringLiteral("+OK#"));
    EXPECT_TRUE(core.home->LogDB());
    EXPECT_EQ(run(QStringLiteral("#LOGDBOFF")), QStringLiteral("+OK#"));
    EXPECT_FALSE(core.home->LogDB());
}

// Code 2 comes before code 3: a client that is not logged in and talks to a
// disconnected device is told about the device.
TEST_F(Commands, LoginAndDeviceChecks)
{
    const QString noLogin = QStringLiteral("+ERR#3#Brak autoryzacji do wykonywania komend (1)!");
    const QString noDevice = QStringLiteral("+ERR#2#Drukarka nie jest podłączona!");
    bool result = false;
    EXPECT_EQ(run(QStringLiteral("#CASH"), &result), noDevice);
    EXPECT_TRUE(result);
    EXPECT_EQ(run(QStringLiteral("#COMLIST")), noLogin);
    RecordingDriver &d = core.attach();
    EXPECT_EQ(run(QStringLiteral("#CASH"), &result), noLogin);
    EXPECT_TRUE(result);
    EXPECT_EQ(run(QStringLiteral("#PASSWORD#ravlon7teq"), &result), QStringLiteral("+ERR#4#Niepoprawne hasło!"));
    EXPECT_TRUE(result);
    EXPECT_EQ(run(QStringLiteral("#PASSWORD#Ravlon7Teq#")), QStringLiteral("+ERR#4#Niepoprawne hasło!"));
    login();
    EXPECT_EQ(run(QStringLiteral("#CASH")), QStringLiteral("+OK#1234.50"));
    // Another connection has its own login.
    FakeConnection other{2};
    EXPECT_EQ(core.run(TReplyTarget{static_cast<ITCPConnection *>(&other)}, QStringLiteral("#CASH")), noLogin);
    // A closed connection's login is gone.
    core.home->RemoveAuthorized(1);
    EXPECT_EQ(run(QStringLiteral("#CASH")), noLogin);
    d.connected = false;
    EXPECT_EQ(run(QStringLiteral("#CASH")), noDevice);
}

TEST(CommandsNoPassword, EveryCommandWorksWithoutLogin)
{
    CoreFixture core{QString()};
    core.attach();
    FakeConnection conn{1};
    TReplyTarget tcp{static_cast<ITCPConnection *>(&conn)};
    EXPECT_EQ(core.run(tcp, QStringLiteral("#CASH")), QStringLiteral("+OK#1234.50"));
    EXPECT_EQ(core.run(tcp, QStringLiteral("#CONNECTED")), QStringLiteral("+OK#1"));
    EXPECT_EQ(core.run(tcp, QStringLiteral("#PASSWORD#x")), QStringLiteral("+ERR#4#Niepoprawne hasło!"));
}

// Job files, XML jobs and scripts: the device check passes at once, the login
// check never does while a password is set.
TEST_F(Commands, OtherReplyTargets)
{
    core.attach();
    QStringList list;
    TResultCMD result;
    result.Result = QStringLiteral("old");
    const TReplyTarget toList{&list}, toResult{&result}, none{};
    EXPECT_EQ(core.run(toList, QStringLiteral("#CASH")), QStringLiteral("+OK#1234.50"));
    EXPECT_EQ(core.run(toList, QStringLiteral("#PASSWORD#Ravlon7Teq")), QStringLiteral("+OK"));
    EXPECT_EQ(core.run(toList, QStringLiteral("#COMLIST")), QStringLiteral("+ERR#3#Brak autoryzacji do wykonywania komend (1)!"));
    EXPECT_EQ(list.size(), 3);
    EXPECT_EQ(core.run(toResult, QStringLiteral("#HELLO")).left(17), QStringLiteral("+OK#VKP Printer v"));
    bool r = false;
    core.run(none, QStringLiteral("#BEEP"), &r);
    EXPECT_FALSE(r);
    // With the device gone, a job line reaches the facade, which reports the failure.
    core.driver->connected = false;
    core.home->fPrinter.Disconnect();
    core.run(toList, QStringLiteral("#CASH"), &r);
    EXPECT_FALSE(r);
    EXPECT_TRUE(list.last().startsWith(QLatin1String("+ERR#")));
}

TEST_F(Commands, ReceiptItemsAndTotals)
{
    RecordingDriver &d = core.attach();
    login();
    EXPECT_EQ(run(QStringLiteral("#RECEIPT#5901234123457")), QStringLiteral("+OK"));
    EXPECT_EQ(d.starts, QStringList{QStringLiteral("5901234123457")});
    EXPECT_EQ(run(QStringLiteral("#ITEM#Bread#2,50#2")), QStringLiteral("+OK"));
    EXPECT_EQ(run(QStringLiteral("#ITEM#Bread#2.50#2#A#5.00")), QStringLiteral("+OK"));
    EXPECT_EQ(run(QStringLiteral("#ITEM#Milk#3.20")), QStringLiteral("+OK"));
    EXPECT_EQ(run(QStringLiteral("#ITEM#Rolls#0.35#3#B##szt#10.71.11#1#Promo#5#0,10")), QStringLiteral("+OK"));
    ASSERT_EQ(d.lines.size(), 4u);
    const auto &a = d.lines[0];
    EXPECT_EQ(a.name, QStringLiteral("Bread"));
    EXPECT_DOUBLE_EQ(a.price, 2.5);
    EXPECT_DOUBLE_EQ(a.qty, 2);
    EXPECT_DOUBLE_EQ(a.value, 5.0);
    EXPECT_EQ(a.vat, QStringLiteral("23"));
    EXPECT_EQ(a.lp, -1);
    EXPECT_DOUBLE_EQ(d.lines[1].value, 5.0);
    EXPECT_EQ(d.lines[1].vat, QStringLiteral("A"));
    // Without a value or quantity the line is worth its price.
    EXPECT_DOUBLE_EQ(d.lines[2].value, 3.2);
    EXPECT_DOUBLE_EQ(d.lines[2].qty, 1);
    const auto &r = d.lines[3];
    // An empty value field is price x quantity.
    EXPECT_DOUBLE_EQ(r.value, 1.05);
    EXPECT_EQ(r.unit, QStringLiteral("szt"));
    EXPECT_EQ(r.pkwiu, QStringLiteral("10.71.11"));
    EXPECT_EQ(r.kind, 1);
    EXPECT_EQ(r.discountName, QStringLiteral("Promo"));
    EXPECT_EQ(r.percent, 5);
    EXPECT_EQ(r.discount, Currency::fromDouble(0.10));
    EXPECT_EQ(core.home->LastTotals.value(1), Currency::fromDouble(14.25));

    EXPECT_EQ(run(QStringLiteral("#COMMIT#0#20")), QStringLiteral("+OK"));
    EXPECT_EQ(run(QStringLiteral("#COMMIT")), QStringLiteral("+OK"));
    EXPECT_EQ(run(QStringLiteral("#COMMIT#15,5#5#7#0#KOD1#3.5#Bon#Rabat#10#1,5")), QStringLiteral("+OK"));
    ASSERT_EQ(d.ends.size(), 3u);
    EXPECT_DOUBLE_EQ(d.ends[0].total, 14.25);
    EXPECT_DOUBLE_EQ(d.ends[0].cash, 20);
    EXPECT_TRUE(d.ends[0].close);
    EXPECT_DOUBLE_EQ(d.ends[1].total, 14.25); // lastTotal survives a commit
    const auto &e = d.ends[2];
    EXPECT_DOUBLE_EQ(e.total, 15.5);
    EXPECT_DOUBLE_EQ(e.cash, 5);
    EXPECT_DOUBLE_EQ(e.card, 7);
    EXPECT_FALSE(e.close);
    EXPECT_EQ(e.code, QStringLiteral("KOD1"));
    EXPECT_DOUBLE_EQ(e.other, 3.5);
    EXPECT_EQ(e.otherName, QStringLiteral("Bon"));
    EXPECT_EQ(e.discountName, QStringLiteral("Rabat"));
    EXPECT_EQ(e.discountPercent, 10);
    EXPECT_EQ(e.discountAmount, Currency::fromDouble(1.5));

    EXPECT_EQ(run(QStringLiteral("#LINE#3#Numer karty: 1234#x")), QStringLiteral("+OK"));
    EXPECT_EQ(run(QStringLiteral("#LINE#abc")), QStringLiteral("+OK"));
    EXPECT_EQ(d.afterLines, (QStringList{QStringLiteral("3|Numer karty: 1234"), QStringLiteral("0|")}));
    // A new receipt starts its total again.
    run(QStringLiteral("#RECEIPT"));
    EXPECT_EQ(core.home->LastTotals.value(1), Currency{});
}

TEST_F(Commands, DeviceStatusStopsADocument)
{
    RecordingDriver &d = core.attach();
    login();
    const std::pair<int, QString> cases[] = {
        {1, QStringLiteral("+ERR#Podniesiona dźwignia")},
        {2, QStringLiteral("+ERR#Brak dostępu do mechanizmu")},
        {3, QStringLiteral("+ERR#Podniesiona pokrywa")},
        {4, QStringLiteral("+ERR#Brak papieru kopia")},
        {5, QStringLiteral("+ERR#Brak papieru oryginał")},
        {6, QStringLiteral("+ERR#Nieodpowiednia temperatura lub zasilanie")},
        {7, QStringLiteral("+ERR#Chwilowy zanik zasilania")},
        {8, QStringLiteral("+ERR#Błąd obcinacza")},
        {9, QStringLiteral("+ERR#Błąd zasilacza")},
        {10, QStringLiteral("+ERR#Podniesiona pokrywa przy zasilaniu")},
        {11, QStringLiteral("+ERR#Nieznany błąd statusu drukarki: 11")},
    };
    for (const auto &[status, answer] : cases) {
        d.status = status;
        bool result = true;
        EXPECT_EQ(run(QStringLiteral("#RECEIPT"), &result), answer);
        EXPECT_FALSE(result);
        EXPECT_EQ(run(QStringLiteral("#INVOICE#FV/1"), &result), answer);
        EXPECT_FALSE(result);
    }
    EXPECT_TRUE(d.starts.isEmpty());
    EXPECT_TRUE(d.invoice.isEmpty());
    d.status = 0;
    EXPECT_EQ(run(QStringLiteral("#INVOICE#FV/1#123-456-32-18#Firma#7 dni#przelew")), QStringLiteral("+OK"));
    EXPECT_EQ(d.invoice, (QStringList{"FV/1", "123-456-32-18", "Firma", "7 dni", "przelew", "", ""}));
    EXPECT_EQ(run(QStringLiteral("#STATUS")), QStringLiteral("+OK#0"));
}

TEST_F(Commands, DeviceQueriesAndFailures)
{
    RecordingDriver &d = core.attach();
    login();
    const std::pair<const char *, QString> cases[] = {
        {"#CONNECTED", QStringLiteral("+OK#1")},
        {"#GETVERSION", QStringLiteral("+OK#Rec 2.0")},
        {"#GETPROTOCOL", QStringLiteral("+OK#Simulate")},
        {"#GETCOM", QStringLiteral("+OK#COM4")},
        {"#GETDATETIME", QStringLiteral("+OK#2018-05-15 12:00:00")},
        {"#GETLASTDOCID", QStringLiteral("+OK#17")},
        {"#INTRANSACTION", QStringLiteral("+OK#0")},
        {"#SUPPORT#Invoice", QStringLiteral("+OK#1")},
        {"#SUPPORT#reportday", QStringLiteral("+OK#0")},
        {"#TESTPRINTER", QStringLiteral("+OK#")},
        {"#CASHIN#12,345", QStringLiteral("+OK")},
        {"#BEEP", QStringLiteral("+ERR#5#Błąd mechanizmu")},
        {"#DRAWER", QStringLiteral("+ERR#900#Kod nieobsługiwany przez ten model drukarki.")},
        {"#GETLASTDOC", QStringLiteral("+ERR#900#Kod nieobsługiwany przez ten model drukarki.")},
    };
    for (const auto &[cmd, answer] : cases) {
        bool result = false;
        EXPECT_EQ(run(QString::fromUtf8(cmd), &result), answer) << cmd;
        EXPECT_EQ(result, answer.startsWith(QLatin1String("+OK"))) << cmd;
    }
    EXPECT_EQ(d.cashIn, Currency::fromDouble(12.35));
    const std::pair<const char *, bool> docIds[] = {{"#GETLASTDOCID#1", true}, {"#GETLASTDOCID", false}, {"#GETLASTDOCID#2", false}};
    for (const auto &[cmd, day] : docIds) {
        run(QString::fromUtf8(cmd));
        EXPECT_EQ(d.lastDocDay, day) << cmd;
    }
}

TEST_F(Commands, ConnectionCommands)
{
    login();
    EXPECT_EQ(run(QStringLiteral("#CONNECTED")), QStringLiteral("+OK#0"));
    EXPECT_EQ(run(QStringLiteral("#CONNECT")), QStringLiteral("+OK"));
    EXPECT_EQ(run(QStringLiteral("#GETPROTOCOL")), QStringLiteral("+OK#Simulate"));
    EXPECT_EQ(run(QStringLiteral("#DISCONNECT")), QStringLiteral("+OK"));
    EXPECT_EQ(run(QStringLiteral("#CONNECTED")), QStringLiteral("+OK#0"));
    EXPECT_EQ(run(QStringLiteral("#RECONNECTPRINTER")), QStringLiteral("+OK#"));
    EXPECT_EQ(run(QStringLiteral("#CONNECTED")), QStringLiteral("+OK#1"));

    // SETPRINTER stores the settings; the open connection stays.
    EXPECT_EQ(run(QStringLiteral("#SETPRINTER#COM7#Posnet")), QStringLiteral("+OK"));
    EXPECT_EQ(core.store.value(QStringLiteral("PrinterPort")).toString(), QStringLiteral("COM7"));
    EXPECT_EQ(core.store.value(QStringLiteral("PrinterProtocol")).toString(), QStringLiteral("Posnet"));
    EXPECT_EQ(core.home->Config().lGlobalPrinterPort, QStringLiteral("COM7"));
    EXPECT_EQ(run(QStringLiteral("#GETPROTOCOL")), QStringLiteral("+OK#Simulate"));

    // An unknown protocol cannot connect; the answer says so.
    run(QStringLiteral("#DISCONNECT"));
    bool result = true;
    const QString a = run(QStringLiteral("#SETPRINTER#COM7#Nieznany"), &result);
    EXPECT_FALSE(result);
    EXPECT_TRUE(a.startsWith(QLatin1String("+ERR#")) && a.size() > 5) << a.toStdString();
    // A failed reconnection is still answered "+OK#".
    EXPECT_EQ(run(QStringLiteral("#RECONNECTPRINTER")), QStringLiteral("+OK#"));
}

TEST_F(Commands, DeveloperModeLogsCommandsButNeverThePassword)
{
    core.home->setDeveloperMode(true);
    core.attach();
    run(QStringLiteral("#PASSWORD#Ravlon7Teq"));
    run(QStringLiteral("# password #Ravlon7Teq"));
    run(QStringLiteral("#ITEM#Bułka#0,45"));
    const QStringList log = core.logTexts();
    EXPECT_FALSE(log.join(QLatin1Char('\n')).contains(QLatin1String("Ravlon7Teq")));
    EXPECT_TRUE(log.contains(QStringLiteral("  CMD:ITEM:Bułka#0,45")));
    EXPECT_TRUE(log.contains(QStringLiteral("  ITEM:Bułka#0,45:Bułka=Bułka:0,45=0.45")));
}

TEST_F(Commands, CloseAnswersThenEndsTheService)
{
    login();
    bool closed = false;
    QObject::connect(core.home.get(), &THomeService::closed, [&] { closed = true; });
    EXPECT_EQ(run(QStringLiteral("#CLOSE")), QStringLiteral("+OK"));
    EXPECT_FALSE(closed);
    QCoreApplication::processEvents();
    EXPECT_TRUE(closed);
}

// Executions from many threads never meet in the driver. (Receipts of
// several connections at once are the owner rule's case, below.)
TEST_F(Commands, ExecutionsAreSerialised)
{
    RecordingDriver &d = core.attach();
    std::vector<std::thread> threads;
    std::atomic<int> bad{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            FakeConnection c(100 + t);
            TReplyTarget h{static_cast<ITCPConnection *>(&c)};
            RunServerCMD(*core.home, h, QStringLiteral("#PASSWORD#Ravlon7Teq"));
            for (int i = 0; i < 50; ++i)
                RunServerCMD(*core.home, h, QStringLiteral("#CASH"));
            for (const QString &s : c.sent)
                if (!s.startsWith(QLatin1String("+OK")))
                    ++bad;
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_FALSE(d.overlapped.load());
}

// The queue printer holds the device for longer than the wait: device commands
// give up with code 100, the clock commands answer at once.
TEST_F(Commands, QueueWaitGivesUpAfterFiveSeconds)
{
    core.attach();
    login();
    core.home->LockPrintingFromQuee = true;
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(run(QStringLiteral("#DATE")).left(4), QStringLiteral("+OK#"));
    EXPECT_LT(t.elapsed(), 1000);

    std::atomic<bool> done{false};
    QString answer;
    std::thread client([&] {
        FakeConnection c(1);
        RunServerCMD(*core.home, TReplyTarget{static_cast<ITCPConnection *>(&c)}, QStringLiteral("#CASH"));
        answer = c.sent.value(0);
        done = true;
    });
    // The device stays free while the command waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(core.home->DeviceLock().try_lock());
    core.home->DeviceLock().unlock();
    client.join();
    EXPECT_GE(t.elapsed(), 4900);
    EXPECT_EQ(answer, QStringLiteral("+ERR#100#Drukarka w trakcie wydruku!"));

    // A lock that clears in time lets the command go on.
    core.home->LockAllQuee = true;
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        core.home->LockAllQuee = false;
        core.home->LockPrintingFromQuee = false;
    });
    EXPECT_EQ(run(QStringLiteral("#CASH")), QStringLiteral("+OK#1234.50"));
    release.join();
}

TEST(CommandFields, SplitKeepsInnerEmptyFieldsAndDropsOneTrailing)
{
    EXPECT_EQ(CommandFields(QStringLiteral("a##b")), (QStringList{"a", "", "b"}));
    EXPECT_EQ(CommandFields(QStringLiteral("a#b#")), (QStringList{"a", "b"}));
    EXPECT_EQ(CommandFields(QStringLiteral("a#b##")), (QStringList{"a", "b", ""}));
    EXPECT_EQ(CommandFields(QString()), QStringList());
}

TEST(CommandPause, EachCommandWaitsTheConfiguredPause)
{
    CoreFixture core;
    core.store.setValue(QStringLiteral("CommandPause"), 150);
    core.home->LoadConfigs();
    QStringList out;
    QElapsedTimer t;
    t.start();
    RunServerCMD(*core.home, TReplyTarget{&out}, QStringLiteral("#HELLO"));
    EXPECT_GE(t.elapsed(), 140);
    t.restart();
    // A malformed line is answered before the pause.
    RunServerCMD(*core.home, TReplyTarget{&out}, QStringLiteral("HELLO"));
    EXPECT_LT(t.elapsed(), 100);
}

// Idle disconnection: every command restarts the countdown; a device released
// by it is connected again by the next device command, so a cash-in never
// succeeds or fails by timing. One released on request stays released. The
// device is never released while a document is open on it.
TEST_F(Commands, IdleReleaseAndConnectOnDemand)
{
    login();
    const auto idle = [&] {
        for (int i = 0; i < 10; ++i)
            core.home->TimerDisconnectTimer();
    };
    ASSERT_EQ(run(QStringLiteral("#CONNECT")), QStringLiteral("+OK"));
    EXPECT_EQ(core.home->AutoDisconnectCountdown.load(), 10);
    idle();
    EXPECT_EQ(core.logTexts().filter(QStringLiteral("Drukarka: Rozłączono.")).size(), 1);
    EXPECT_EQ(run(QStringLiteral("#CASH")), QStringLiteral("+OK#0.00"));
    EXPECT_EQ(run(QStringLiteral("#CASHIN#5")), QStringLiteral("+OK"));
    EXPECT_EQ(run(QStringLiteral("#DISCONNECT")), QStringLiteral("+OK"));
    EXPECT_EQ(run(QStringLiteral("#CASH")), QStringLiteral("+ERR#2#Drukarka nie jest podłączona!"));
    EXPECT_EQ(run(QStringLiteral("#CONNECT")), QStringLiteral("+OK"));

    // Straight to the device: the receipt keeps it through the idle countdown.
    core.home->setLogDB(false);
    ASSERT_EQ(run(QStringLiteral("#RECEIPT")), QStringLiteral("+OK"));
    ASSERT_EQ(run(QStringLiteral("#ITEM#Chleb#2.50")), QStringLiteral("+OK"));
    idle();
    idle();
    EXPECT_EQ(core.logTexts().filter(QStringLiteral("Drukarka: Rozłączono.")).size(), 1);
    EXPECT_EQ(run(QStringLiteral("#ITEM#Mleko#3.20")), QStringLiteral("+OK"));
    EXPECT_EQ(run(QStringLiteral("#COMMIT")), QStringLiteral("+OK"));
    idle();
    EXPECT_EQ(core.logTexts().filter(QStringLiteral("Drukarka: Rozłączono.")).size(), 2);
}

// Guessing the password over the network costs time; the device stays free.
TEST(CommandsPassword, WrongPasswordIsAnsweredAfterTheDelay)
{
    CoreFixture core;
    core.store.setValue(QStringLiteral("PasswordFailDelay"), 600);
    core.home->LoadConfigs();
    FakeConnection conn{1};
    const TReplyTarget tcp{static_cast<ITCPConnection *>(&conn)};
    QElapsedTimer t;
    t.start();
    std::atomic<bool> answered{false};
    std::thread guess([&] {
        EXPECT_EQ(core.run(tcp, QStringLiteral("#PASSWORD#zle")), QStringLiteral("+ERR#4#Niepoprawne hasło!"));
        answered = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Meanwhile another source uses the device.
    QStringList other;
    EXPECT_EQ(core.run(TReplyTarget{&other}, QStringLiteral("#LOGDBON")), QStringLiteral("+OK#"));
    EXPECT_FALSE(answered.load());
    guess.join();
    EXPECT_GE(t.elapsed(), 590);
    // The right one is answered once the address's turn comes (one failure:
    // the base spacing); job files are never delayed and compare nothing, so
    // they cannot be used to try passwords.
    t.restart();
    EXPECT_EQ(core.run(tcp, QStringLiteral("#PASSWORD#Ravlon7Teq")), QStringLiteral("+OK"));
    EXPECT_LT(t.elapsed(), 1500);
    t.restart();
    EXPECT_EQ(core.run(TReplyTarget{&other}, QStringLiteral("#PASSWORD#zle")), QStringLiteral("+OK"));
    EXPECT_EQ(core.run(TReplyTarget{&other}, QStringLiteral("#PASSWORD#Ravlon7Teq")), QStringLiteral("+OK"));
    EXPECT_LT(t.elapsed(), 500);
}

// Amounts are read as the device will get them: a text that is no number, a
// value out of range or (for cash) not above zero is refused before the device
// is asked; a refused item ends its document, so nothing half-entered prints.
TEST_F(Commands, AmountsOutOfRangeAreRefusedBeforeTheDevice)
{
    RecordingDriver &d = core.attach();
    login();
    const QString cashText = QStringLiteral("+ERR#1#Kwota musi być liczbą większą od zera: ");
    const std::pair<const char *, QString> cash[] = {
        {"#CASHOUT#-5", cashText + QStringLiteral("-5")},
        {"#CASHIN#0", cashText + QStringLiteral("0")},
        {"#CASHIN#abc", cashText + QStringLiteral("abc")},
        {"#CASHIN#1e300", cashText + QStringLiteral("1e300")},
        {"#CASHIN#100000000", cashText + QStringLiteral("100000000")},
        {"#CASHBACK#-0,01", cashText + QStringLiteral("-0,01")},
    };
    for (const auto &[cmd, answer] : cash) {
        bool result = true;
        EXPECT_EQ(run(QString::fromUtf8(cmd), &result), answer) << cmd;
        EXPECT_FALSE(result) << cmd;
    }
    EXPECT_EQ(d.cashIn, Currency{});
    EXPECT_EQ(run(QStringLiteral("#CASHIN#99999999,99 zł")), QStringLiteral("+OK"));
    EXPECT_EQ(d.cashIn, Currency::fromDouble(99999999.99));

    const std::pair<const char *, QString> items[] = {
        {"#ITEM#X#1e300", QStringLiteral("1e300")},  {"#ITEM#X#abc", QStringLiteral("abc")},
        {"#ITEM#X#-1", QStringLiteral("-1")},        {"#ITEM#X#1#x", QStringLiteral("x")},
        {"#ITEM#X#1#1#A#1e9", QStringLiteral("1e9")}, {"#ITEM#X#1#1#A#1######abc", QStringLiteral("abc")},
        {"#ITEM#X#99999999#2", QStringLiteral("199999998.00")},
    };
    for (const auto &[cmd, text] : items) {
        ASSERT_EQ(run(QStringLiteral("#RECEIPT")), QStringLiteral("+OK"));
        bool result = true;
        EXPECT_EQ(run(QString::fromUtf8(cmd), &result), QStringLiteral("+ERR#1#Niepoprawna kwota: ") + text) << cmd;
        EXPECT_FALSE(result) << cmd;
        EXPECT_EQ(core.home->DocumentOwner, 0u) << cmd; // the document was cancelled
    }
    EXPECT_TRUE(d.lines.empty());
    // A document without an item is never closed; zero written as a number is an amount.
    ASSERT_EQ(run(QStringLiteral("#RECEIPT")), QStringLiteral("+OK"));
    EXPECT_EQ(run(QStringLiteral("#COMMIT#10")), QStringLiteral("+ERR#1#Dokument nie zawiera pozycji"));
    EXPECT_EQ(run(QStringLiteral("#COMMIT#abc")), QStringLiteral("+ERR#1#Niepoprawna kwota: abc"));
    EXPECT_TRUE(d.ends.empty());
    // A zero price is no item a device prints: the document is refused whole.
    ASSERT_EQ(run(QStringLiteral("#RECEIPT")), QStringLiteral("+OK"));
    EXPECT_EQ(run(QStringLiteral("#ITEM#Gratis#0,00")), QStringLiteral("+ERR#1#Niepoprawna kwota: 0,00"));
    EXPECT_EQ(core.home->DocumentOwner, 0u);
    EXPECT_TRUE(d.ends.empty());
}

// The simulator with an item refused by amount: the receipt is gone, so the
// commit that follows prints nothing.
TEST_F(Commands, UnreadableAmountNeverPrintsAnEmptyDocument)
{
    login();
    ASSERT_EQ(run(QStringLiteral("#CONNECT")), QStringLiteral("+OK"));
    ASSERT_EQ(run(QStringLiteral("#RECEIPT")), QStringLiteral("+OK"));
    EXPECT_EQ(run(QStringLiteral("#ITEM#Nic#1e300")), QStringLiteral("+ERR#1#Niepoprawna kwota: 1e300"));
    EXPECT_TRUE(run(QStringLiteral("#COMMIT#1e300")).startsWith(QLatin1String("+ERR#")));
    EXPECT_TRUE(run(QStringLiteral("#COMMIT")).startsWith(QLatin1String("+ERR#")));
    EXPECT_TRUE(core.logTexts().filter(QStringLiteral("TransactionEnd - SUCCESS")).isEmpty());
}

// A line break or another control character inside a line would make one
// field or line look like several: the line is refused whole, nothing stored.
TEST_F(Commands, ControlCharactersInsideALineAreRefused)
{
    core.attach();
    login();
    const QString refused = QStringLiteral("+ERR#1#Niedozwolony znak sterujący w komendzie");
    for (const char *cmd : {"#ITEM#Chleb\rSerwer: Zatrzymano#1", "#SETPRINTER#COM1\r\nSerwer: Zatrzymano#Posnet",
                            "#RECEIPT#12\n34", "#INVOICE#FV\x0b" "1"})
        EXPECT_EQ(run(QString::fromUtf8(cmd)), refused) << cmd;
    EXPECT_FALSE(core.store.ValueExists(QStringLiteral("PrinterPort")));
    EXPECT_TRUE(core.logTexts().filter(QRegularExpression(QStringLiteral("^Serwer: Zatrzymano"))).isEmpty());
    // A tab is no line break.
    EXPECT_EQ(run(QStringLiteral("#RECEIPT")), QStringLiteral("+OK"));
    EXPECT_EQ(run(QStringLiteral("#ITEM#Chleb\tżytni#4.50")), QStringLiteral("+OK"));
}

// One open document, one owner: another source's document commands wait for
// it, its items never join the owner's receipt, and totals are kept apart.
TEST_F(Commands, AnOpenDocumentBelongsToItsSource)
{
    RecordingDriver &d = core.attach();
    login();
    FakeConnection other{2};
    const TReplyTarget b{static_cast<ITCPConnection *>(&other)};
    ASSERT_EQ(core.run(b, QStringLiteral("#PASSWORD#Ravlon7Teq")), QStringLiteral("+OK"));

    ASSERT_EQ(run(QStringLiteral("#RECEIPT")), QStringLiteral("+OK"));
    ASSERT_EQ(run(QStringLiteral("#ITEM#A1#1.00")), QStringLiteral("+OK"));
    std::atomic<bool> bDone{false};
    std::thread intruder([&] {
        RunServerCMD(*core.home, b, QStringLiteral("#ITEM#INTRUZ#0.01#1#23#0.01"));
        bDone = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(bDone.load()); // waiting, not in A's receipt
    EXPECT_EQ(run(QStringLiteral("#ITEM#A2#2.00")), QStringLiteral("+OK"));
    EXPECT_EQ(run(QStringLiteral("#COMMIT")), QStringLiteral("+OK"));
    intruder.join();
    ASSERT_EQ(d.ends.size(), 1u);
    EXPECT_DOUBLE_EQ(d.ends[0].total, 3.0); // A's items only
    ASSERT_GE(d.lines.size(), 2u);
    EXPECT_EQ(d.lines[0].name, QStringLiteral("A1"));
    EXPECT_EQ(d.lines[1].name, QStringLiteral("A2"));
    EXPECT_EQ(core.home->LastTotals.value(1), Currency::fromDouble(3.0));
    EXPECT_EQ(core.home->LastTotals.value(2), Currency::fromDouble(0.01));

    // A source that ends with its document open has it cancelled; the next one goes on at once.
    ASSERT_EQ(core.run(b, QStringLiteral("#RECEIPT")), QStringLiteral("+OK"));
    EndCommandSource(*core.home, 2);
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(run(QStringLiteral("#RECEIPT")), QStringLiteral("+OK"));
    EXPECT_LT(t.elapsed(), 1000);
    EXPECT_FALSE(core.home->LastTotals.contains(2));
    EXPECT_EQ(core.logTexts().filter(QStringLiteral("Serwer: Anulowano dokument pozostawiony otwarty")).size(), 1);
}

namespace {

// A device that refuses without saying why: every failure answer must still
// carry a reason.
class SilentRefusals : public RecordingDriver {
public:
    bool TransactionStart(const QString &) override { return false; }
    bool TransactionStartInvoice(const QString &, const QString &, const QString &, const QString &, const QString &,
                                 const QString &, const QString &) override
    {
        return false;
    }
    bool TransactionLine(const QString &, double, double, double, const QString &, int, const QString &,
                         const QString &, int, const QString &, int, Currency) override
    {
        return false;
    }
    bool TransactionEnd(double, double, double, double, const QString &, bool, const QString &, const QString &, int,
                        Currency) override
    {
        return false;
    }
    bool TransactionCancel() override { return false; }
    bool LineAfterTransaction(int, const QString &) override { return false; }
    bool Cash(Currency &) override { return false; }
    bool CashIn(Currency) override { return false; }
    bool CashOut(Currency) override { return false; }
    bool ReportDay() override { return false; }
    bool ReportCash() override { return false; }
    bool OpenDrawer() override { return false; }
    bool Beep() override { return false; }
    bool GetStatus(int &) override { return false; }
    QString Version() const override { return QString(); }
    double GetDateTime() override { return 0; }
    qint64 LastDocNumber(bool) override { return -1; }
    QString LastDocIDN() override { return QString(); }
    bool GetVAT(QStringList &) override { return false; }
};

} // namespace

// No failure answer is ever "+ERR#" without its reason: not without a device,
// not from a device that refuses silently, not from a job file or a script.
TEST_F(Commands, EveryFailureAnswerCarriesItsReason)
{
    const char *const commands[] = {
        "#RECEIPT",      "#ITEM#Chleb#2.50#1#A", "#COMMIT#2.50#2.50", "#ROLLBACK",    "#INVOICE#FV/1#5260250274",
        "#LINE#1#tekst", "#ENDLINES",            "#CASH",             "#CASHIN#5",    "#CASHOUT#5",
        "#REPORTDAY",    "#REPORTCASH",          "#DRAWER",           "#BEEP",        "#STATUS",
        "#GETVERSION",   "#GETDATETIME",         "#GETLASTDOCID",     "#GETLASTDOC",  "#GETVATRATES",
        "#PAPFEED",      "#REPORTMONTHLY",
    };
    QStringList job;
    TResultCMD script;
    const std::pair<const char *, TReplyTarget> targets[] = {
        {"tcp", tcp}, {"job", TReplyTarget{&job}}, {"script", TReplyTarget{&script}}};
    login();
    for (const char *device : {"none", "silent"}) {
        if (QLatin1String(device) == QLatin1String("silent"))
            core.home->fPrinter.AttachDriver(std::make_unique<SilentRefusals>());
        for (const auto &[targetName, target] : targets) {
            for (const char *cmd : commands) {
                const QString a = core.run(target, QString::fromUtf8(cmd));
                if (a.startsWith(QLatin1String("+ERR"))) {
                    EXPECT_GT(a.section(QLatin1Char('#'), 1).trimmed().size(), 0)
                        << device << " " << targetName << " " << cmd << " -> " << a.toStdString();
                }
            }
        }
    }
    // The facade's own answer without a device names the reason too.
    core.home->fPrinter.Disconnect();
    EXPECT_FALSE(core.home->fPrinter.ReportDay());
    EXPECT_EQ(core.home->fPrinter.LastErrorStr(), QStringLiteral("Drukarka nie jest podłączona."));
}

// Item fields take their documented defaults or are refused, never read as 0;
// the line value is price x quantity rounded once, as the device rounds it.
TEST_F(Commands, ItemFieldsTakeTheirDefaultsOrAreRefused)
{
    RecordingDriver &d = core.attach();
    login();
    struct Case {
        const char *item;
        const char *answer; // "+OK", or the start of the refusal
        double qty = 0, value = 0;
        const char *vat = "";
    };
    const Case cases[] = {
        {"#ITEM#Woda#2,00##A", "+OK", 1, 2.00, "A"},              // empty quantity: one piece
        {"#ITEM#Waga#1.99#0.505#A", "+OK", 0.505, 1.00, "A"},     // 1.00495 rounds once to 1.00
        {"#ITEM#Waga#4.99#0.125#B", "+OK", 0.125, 0.62, "B"},     // 0.62375
        {"#ITEM#Waga#1.00#0.105#A", "+OK", 0.105, 0.11, "A"},     // exactly half a grosz rounds up
        {"#ITEM#Rower#1 299,00#1#23.00", "+OK", 1, 1299.00, "23.00"}, // thousands grouped
        {"#ITEM#Chleb#2.50#2#8,00#5.00", "+OK", 2, 5.00, "8,00"}, // a value that agrees
        {"#ITEM#Woda##1#A", "+ERR#1#Brak ceny pozycji"},
        {"#ITEM##2.00", "+ERR#1#Brak nazwy pozycji"},
        {"#ITEM#Waga#1.99#0.5055#A", "+ERR#1#Ilość może mieć najwyżej 3 miejsca po przecinku"},
        {"#ITEM#X#1e3", "+ERR#1#Niepoprawna kwota: 1e3"},
        {"#ITEM#X#1 5", "+ERR#1#Niepoprawna kwota: 1 5"},
        {"#ITEM#X#1,299.00", "+ERR#1#Niepoprawna kwota: 1,299.00"},
        {"#ITEM#X#2.00#0#A", "+ERR#1#Niepoprawna kwota: 0"},
        {"#ITEM#X#2.00#1#VAT 23", "+ERR#1#Niepoprawna stawka VAT: VAT 23"},
        {"#ITEM#X#2.00#1#23%", "+ERR#1#Niepoprawna stawka VAT: 23%"},
        {"#ITEM#X#2.00#1#8.5", "+ERR#1#Niepoprawna stawka VAT: 8.5"},
        {"#ITEM#X#2.00#1##", "+ERR#1#Niepoprawna stawka VAT"},
        {"#ITEM#Bread#2.50#2#A#4.00", "+ERR#1#Wartość pozycji 4.00 nie równa się cenie × ilość (5.00)"},
    };
    for (const Case &k : cases) {
        ASSERT_EQ(run(QStringLiteral("#RECEIPT")), QStringLiteral("+OK")) << k.item;
        const size_t before = d.lines.size();
        const QString a = run(QString::fromUtf8(k.item));
        EXPECT_TRUE(a.startsWith(QString::fromUtf8(k.answer))) << k.item << " -> " << a.toStdString();
        if (QLatin1String(k.answer) == QLatin1String("+OK")) {
            ASSERT_EQ(d.lines.size(), before + 1) << k.item;
            EXPECT_DOUBLE_EQ(d.lines.back().qty, k.qty) << k.item;
            EXPECT_DOUBLE_EQ(d.lines.back().value, k.value) << k.item;
            EXPECT_EQ(d.lines.back().vat, QString::fromUtf8(k.vat)) << k.item;
            EXPECT_EQ(run(QStringLiteral("#ROLLBACK")), QStringLiteral("+OK")) << k.item;
        } else {
            EXPECT_EQ(d.lines.size(), before) << k.item;
            EXPECT_EQ(core.home->DocumentOwner, 0u) << k.item; // the whole document is refused
        }
    }
}

// What a till can count on around the close: an empty close field closes, a
// second start of its own open document is refused, a cancel with nothing
// open is an error.
TEST_F(Commands, CloseFieldsAndDocumentBoundaries)
{
    RecordingDriver &d = core.attach();
    login();
    EXPECT_EQ(run(QStringLiteral("#ROLLBACK")), QStringLiteral("+ERR#1#Brak otwartego dokumentu do anulowania"));
    ASSERT_EQ(run(QStringLiteral("#RECEIPT")), QStringLiteral("+OK"));
    const QString again = run(QStringLiteral("#RECEIPT"));
    EXPECT_TRUE(again.startsWith(QStringLiteral("+ERR#1#Dokument jest już otwarty"))) << again.toStdString();
    ASSERT_EQ(run(QStringLiteral("#ITEM#Kawa#7.49")), QStringLiteral("+OK"));
    EXPECT_EQ(run(QStringLiteral("#COMMIT#7.49#5#5##KASA1")), QStringLiteral("+OK"));
    ASSERT_EQ(d.ends.size(), 1u);
    EXPECT_TRUE(d.ends[0].close);
    EXPECT_EQ(d.ends[0].code, QStringLiteral("KASA1"));
    EXPECT_EQ(core.home->DocumentOwner, 0u);
    EXPECT_EQ(run(QStringLiteral("#RECEIPT")), QStringLiteral("+OK"));
}

// Texts longer than the configured device takes: an invoice number or NIP is
// refused (cut, it would print another document's number), an item name is
// cut by the driver and the answer says so.
TEST_F(Commands, TextsThatDoNotFitTheDevice)
{
    RecordingDriver &d = core.attach();
    login();
    core.home->UpdateConfig([](TConfig &c) { c.lGlobalPrinterProtocol = QStringLiteral("Posnet"); });
    EXPECT_EQ(run(QStringLiteral("#INVOICE#FV/2026/12/000001#5260250274")),
              QStringLiteral("+ERR#1#Numer faktury dłuższy niż 15 znaków: FV/2026/12/000001"));
    EXPECT_EQ(run(QStringLiteral("#INVOICE#FV/1#PL 526-025-02-74 123456")),
              QStringLiteral("+ERR#1#NIP dłuższy niż 20 znaków: PL 526-025-02-74 123456"));
    EXPECT_TRUE(d.invoice.isEmpty());
    ASSERT_EQ(run(QStringLiteral("#INVOICE#FV/2026/000001#5260250274")), QStringLiteral("+OK"));
    const QString longName = QStringLiteral("Chleb żytni razowy na zakwasie krojony 500 g");
    EXPECT_EQ(run(QStringLiteral("#ITEM#") + longName + QStringLiteral("#4.50")),
              QStringLiteral("+OK#Nazwa skrócona do 40 znaków: ") + longName.left(40));
    EXPECT_EQ(run(QStringLiteral("#ITEM#Masło#7.99")), QStringLiteral("+OK"));
}
