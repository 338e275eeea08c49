// The real server (headless) against the update-emulator program: the update
// check posts the identity once, the answer's notice file is written into the
// data folder and carried out by the service tick; without a window an offer is
// only logged and nothing is downloaded; an unknown command is logged.
#include "exchangeemulator.h"
#include "support/serverprocess.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QNetworkInterface>
#include <QProcess>
#include <QTemporaryDir>

#include <functional>

using namespace vkp;

namespace {

// The update check runs only when the machine has a network beside loopback.
bool hasNetwork()
{
    for (const QNetworkInterface &i : QNetworkInterface::allInterfaces()) {
        const auto f = i.flags();
        if (f.testFlag(QNetworkInterface::IsUp) && f.testFlag(QNetworkInterface::IsRunning) &&
            !f.testFlag(QNetworkInterface::IsLoopBack) && !i.addressEntries().isEmpty())
            return true;
    }
    return false;
}

} // namespace

TEST(UpdateEndToEnd, HeadlessServerPostsItsIdentityAndCarriesOutTheNotice)
{
    if (!hasNetwork())
        GTEST_SKIP() << "no network interface besides loopback: the server skips the update check";
    QTemporaryDir dir;
    auto path = [&](const char *n) { return dir.filePath(QLatin1String(n)); };
    {
        QFile setup(path("setup.deb"));
        ASSERT_TRUE(setup.open(QIODevice::WriteOnly));
        setup.write(QByteArray(50000, 'd'));
        QFile answer(path("answer.xml"));
        ASSERT_TRUE(answer.open(QIODevice::WriteOnly));
        answer.write("<root><result>3</result>"
                     "<save><file name=\"{pathwrite}update-1.res\">show@Komunikat serwisu#s\n"
                     "show@Nowa wersja#n#Aktualizacja#{base}/download/setup.deb#{sha256:setup.deb}</file></save>"
                     "<command name=\"format\"><param name=\"p1\">c:</param></command></root>");
    }
    QProcess emulator, server;
    emulator.start(QStringLiteral(EMULATOR_BIN),
                   {QStringLiteral("--journal"), path("journal.jsonl"), QStringLiteral("--port-file"), path("port"),
                    QStringLiteral("--installer"), path("setup.deb"), QStringLiteral("--answer"),
                    QStringLiteral("@") + path("answer.xml")});
    ASSERT_TRUE(emulator.waitForStarted(5000));
    QByteArray output;
    auto waitUntil = [&](const std::function<bool()> &lDone, int lMs) {
        return vkp::test::waitGathering(server, output, lDone, lMs);
    };
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(path("port")); }, 10000));
    QFile portFile(path("port"));
    ASSERT_TRUE(portFile.open(QIODevice::ReadOnly));
    const QString port = QString::fromLatin1(portFile.readAll().trimmed());

    QStringList args{QStringLiteral("--headless"), QStringLiteral("--data-dir"), path("data")};
    for (const QString &s : {QStringLiteral("PrinterProtocol=Simulate"),
                             QStringLiteral("ServerPort=%1").arg(vkp::test::freePort()),
                             QStringLiteral("UpdateURL=http://127.0.0.1:%1/api/VKPAPI").arg(port)})
        args << QStringLiteral("--set") << s;
    server.setProcessEnvironment(vkp::test::serverEnvironment(dir));
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(QStringLiteral(VKPPRINTER_BIN), args);
    ASSERT_TRUE(server.waitForStarted(5000));

    // The notice is looked at every 15th tick (3.75 s): the message line is
    // carried out and removed, the offer only logged.
    const bool done = waitUntil(
        [&] { return output.contains("Komunikat serwisu") && output.contains("dostępna nowa wersja"); }, 30000);
    vkp::test::stopProcesses({&server, &emulator});
    output += server.readAll();
    ASSERT_TRUE(done) << output.constData();
    EXPECT_TRUE(output.contains("nieznane polecenie pominięte: format")) << output.constData();

    const QList<TExchangeRequest> requests = TExchangeEmulator::ReadJournal(path("journal.jsonl"));
    ASSERT_EQ(requests.size(), 1) << "one identity post and no download";
    const TExchangeRequest &r = requests.first();
    EXPECT_EQ(r.path, QStringLiteral("/api/VKPAPI"));
    EXPECT_EQ(r.userAgent, QStringLiteral("VKP"));
    EXPECT_EQ(r.field(QStringLiteral("cmd")), QStringLiteral("getalldata"));
    EXPECT_EQ(r.field(QStringLiteral("pname")), QStringLiteral("VKP Printer"));
    EXPECT_EQ(r.field(QStringLiteral("pversion")).count(QLatin1Char('.')), 3) << r.field(QStringLiteral("pversion")).toStdString();
    EXPECT_TRUE(r.hasField(QStringLiteral("pdevid")));
    EXPECT_FALSE(QDir(dir.filePath(QStringLiteral("data/update"))).entryList(QDir::Files).contains(QStringLiteral("setup.deb")));
}
