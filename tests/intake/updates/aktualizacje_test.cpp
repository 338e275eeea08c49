// The update check against the exchange emulator standing in for the update
// service, and the notice files. The operator side is a recorder: what the
// window would show or open is written down instead.
#include "intake/aktualizacje.h"

#include "exchangeemulator.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace vkp;

namespace {

struct Recorder : IUpdateOperator {
    QStringList seen;
    void ShowMessage(const QString &t, bool e) override { seen << (e ? QStringLiteral("error:") : QStringLiteral("info:")) + t; }
    void OpenAddress(const QString &u) override { seen << QStringLiteral("open:") + u; }
    void ShowWeb(const QStringList &f) override { seen << QStringLiteral("web:") + f.join(QLatin1Char('|')); }
    void OfferUpdate(const QString &h, const QString &t, const QString &u, const QString &d) override
    {
        seen << QStringLiteral("offer:%1|%2|%3|%4").arg(h, t, u, d);
    }
    void AskOpen(const QString &x, const QString &c, const QString &u) override
    {
        seen << QStringLiteral("ask:%1|%2|%3").arg(x, c, u);
    }
    void Terminate() override { seen << QStringLiteral("terminate"); }
};

struct Updates : ::testing::Test {
    QTemporaryDir dir;
    TExchangeEmulator emu;
    Recorder op;
    QStringList log;
    TUpdateLog logger = [this](const QString &s) { log << s; };

    void SetUp() override
    {
        QString err;
        ASSERT_TRUE(emu.Start(err)) << err.toStdString();
    }
    QString data() const { return dir.path() + QLatin1Char('/'); }
    int check(const QString &lAnswer)
    {
        emu.SetResultsAnswers({lAnswer});
        TAktualizacje a;
        a.Start(UpdateRequest(emu.Url(QStringLiteral("/api/VKPAPI")),
                              UpdateIdentity(QStringLiteral("VKP Printer"), QStringLiteral("1.0.0.7"),
                                             QStringLiteral("sklep1")),
                              QString()),
                data(), &op, logger);
        a.Wait();
        return a.Result();
    }
    QString read(const QString &lName) const
    {
        QFile f(dir.filePath(lName));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<missing>");
    }
    void write(const QString &lName, const QString &lText)
    {
        QFile f(dir.filePath(lName));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(lText.toUtf8());
    }
};

} // namespace

TEST_F(Updates, RequestCarriesTheIdentityFieldsAndHeaders)
{
    EXPECT_EQ(check(QStringLiteral("<root><result>7</result></root>")), 7);
    ASSERT_EQ(emu.RequestCount(), 1);
    const TExchangeRequest r = emu.Requests().first();
    EXPECT_EQ(r.method, QStringLiteral("POST"));
    EXPECT_EQ(r.path, QStringLiteral("/api/VKPAPI"));
    EXPECT_EQ(r.userAgent, QStringLiteral("VKP"));
    EXPECT_EQ(r.accept, QStringLiteral("text/html, */*"));
    EXPECT_TRUE(r.contentType.startsWith(QLatin1String("multipart/form-data")));
    const QStringList names = {QStringLiteral("cmd"),      QStringLiteral("pname"),  QStringLiteral("pversion"),
                               QStringLiteral("puserid"),  QStringLiteral("pdevid"), QStringLiteral("pplatform"),
                               QStringLiteral("pbit")};
    const QStringList values = {QStringLiteral("getalldata"), QStringLiteral("VKP Printer"), QStringLiteral("1.0.0.7"),
                                QStringLiteral("999"),        QStringLiteral("sklep1"),      QStringLiteral("Windows"),
                                QStringLiteral("32")};
    ASSERT_EQ(r.fields.size(), names.size());
    for (int i = 0; i < names.size(); ++i) {
        EXPECT_EQ(r.fields[i].name, names[i]);
        EXPECT_EQ(r.fields[i].value, values[i]);
        EXPECT_TRUE(r.fields[i].contentType.contains(QLatin1String("utf-8"))) << r.fields[i].contentType.toStdString();
        EXPECT_EQ(r.fields[i].transferEncoding, QStringLiteral("8bit"));
    }
    // The "update" folder is made in the data folder.
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("update"))).isDir());
}

TEST_F(Updates, FormLinesMakeFieldsAFileFieldOrOneXmlField)
{
    write(QStringLiteral("a.bin"), QStringLiteral("XYZ"));
    QList<THttpFormField> f = UpdateFormFields({QStringLiteral(" x = 1=2 "), QStringLiteral("@plik=") + dir.filePath(QStringLiteral("a.bin"))});
    ASSERT_EQ(f.size(), 2);
    EXPECT_EQ(f[0].name, QStringLiteral("x"));
    EXPECT_EQ(f[0].value, QByteArray("1=2"));
    EXPECT_EQ(f[1].name, QStringLiteral("plik"));
    EXPECT_EQ(f[1].value, QByteArray("XYZ"));
    EXPECT_EQ(f[1].fileName, QStringLiteral("a.bin"));
    EXPECT_EQ(f[1].contentType, QByteArray("application/octet-stream"));
    f = UpdateFormFields({QStringLiteral("<a/>"), QStringLiteral("b=c")});
    ASSERT_EQ(f.size(), 1);
    EXPECT_EQ(f[0].name, QStringLiteral("xml"));
}

TEST_F(Updates, TransportFailuresAndEmptyAnswersChangeNothing)
{
    emu.SetFault(TFault::Error500);
    EXPECT_EQ(check(QStringLiteral("<root/>")), -901);
    emu.SetFault(TFault::None);
    EXPECT_EQ(check(QStringLiteral("no xml at all")), 0);
    emu.Stop();
    EXPECT_EQ(check(QStringLiteral("<root/>")), -900);
    EXPECT_TRUE(op.seen.isEmpty()) << op.seen.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList());
}

TEST_F(Updates, SaveWritesPlainNamesIntoTheDataFolderOnly)
{
    QDir(dir.path()).mkpath(QStringLiteral("sub"));
    write(QStringLiteral("prog.sh"), QStringLiteral("#!/bin/sh\n"));
    QFile(dir.filePath(QStringLiteral("prog.sh"))).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                 QFileDevice::ExeOwner);
    QFile::link(dir.filePath(QStringLiteral("prog.sh")), dir.filePath(QStringLiteral("link.res")));
    const char *refused[] = {"{pathwrite}../evil.res", "{pathwrite}sub/x.res", "/tmp/abs.res", "..",
                             "{pathwrite}sub\\x.res",  "link.res",             "prog.sh",      "C:x.res"};
    QString answer = QStringLiteral("<root><save><file name=\"{pathwrite}updatesklep1-1.res\">run@http://a.pl\nshow@Hej#s</file></save>");
    for (const char *name : refused)
        answer += QStringLiteral("<save><file name=\"%1\">bad</file></save>").arg(QString::fromLatin1(name));
    answer += QStringLiteral("</root>");
    EXPECT_EQ(check(answer), 0);
    EXPECT_TRUE(read(QStringLiteral("updatesklep1-1.res")).contains(QLatin1String("show@Hej#s")))
        << read(QStringLiteral("updatesklep1-1.res")).toStdString() << log.join(QLatin1Char(10)).toStdString();
    EXPECT_EQ(read(QStringLiteral("prog.sh")), QStringLiteral("#!/bin/sh\n"));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("sub/x.res"))));
    EXPECT_FALSE(QFileInfo::exists(QDir(dir.path()).absoluteFilePath(QStringLiteral("../evil.res"))));
    EXPECT_EQ(log.filter(QStringLiteral("odrzucono zapis")).size(), int(std::size(refused))) << log.join(QLatin1Char('\n')).toStdString();
}

TEST_F(Updates, KnownCommandsReachTheOperatorOthersAreLogged)
{
    EXPECT_EQ(check(QStringLiteral(
                  "<root><result>1</result>"
                  "<command name=\"ShowMessage\"><param name=\"body\">Witaj</param></command>"
                  "<command name=\"showmessageerror\"><param name=\"body\">Błąd</param></command>"
                  "<command name=\"run\"><param name=\"p1\">https://example.com/x</param></command>"
                  "<command name=\"run\"><param name=\"p1\">/bin/rm -rf /</param></command>"
                  "<command name=\"format\"><param name=\"p1\">c:</param></command>"
                  "<command name=\"terminate\"/></root>")),
              1);
    EXPECT_EQ(op.seen, (QStringList{QStringLiteral("info:Witaj"), QString::fromUtf8("error:Błąd"),
                                    QStringLiteral("open:https://example.com/x"), QStringLiteral("terminate")}));
    EXPECT_EQ(log.filter(QStringLiteral("nieznane polecenie pominięte: format")).size(), 1);
    EXPECT_EQ(log.filter(QStringLiteral("pominięto polecenie run")).size(), 1);
}

TEST_F(Updates, NoticeFileLinesAreCarriedOutAndRemoved)
{
    struct Case {
        const char *file;
        const char *seen;   // what the operator was asked, "|"-separated, "\n" between calls
        const char *remains; // the file afterwards
    };
    const Case cases[] = {
        {"run@http://a.pl/x#p\r\nrun@https://b.pl", "open:http://a.pl/x\nopen:https://b.pl", ""},
        {"get@\r\nrun@http://a.pl", "", "get@\r\nrun@http://a.pl"},
        {"bez malpy\r\nrun@http://a.pl", "open:http://a.pl", "bez malpy"},
        {"run@file:///etc/passwd\r\nrun@/usr/bin/xterm", "", ""},
        {"show@Tekst#s\r\nshowie@https://c.pl/n#400#300#true#false", "info:Tekst\nweb:https://c.pl/n|400|300|true|false", ""},
        {"show@Nowa$wersja#n#Tytuł#https://d.pl/setup.deb#ab12\r\nrun@http://e.pl",
         "offer:Nowa<br>wersja|Tytuł|https://d.pl/setup.deb|ab12", "run@http://e.pl"},
        {"show@Otworzyć?#d#Pytanie#https://f.pl", "ask:Otworzyć?|Pytanie|https://f.pl", ""},
        {"inne@x\r\nterminate@\r\nrun@http://a.pl", "terminate", "inne@x\r\nterminate@\r\nrun@http://a.pl"},
    };
    for (const Case &c : cases) {
        const QString file = NoticeFileName(data(), QStringLiteral("sklep1"), 1);
        write(QStringLiteral("updatesklep1-1.res"), QString::fromUtf8(c.file));
        op.seen.clear();
        RunNoticeFile(file, op, logger);
        EXPECT_EQ(op.seen.join(QLatin1Char('\n')), QString::fromUtf8(c.seen)) << c.file;
        EXPECT_EQ(read(QStringLiteral("updatesklep1-1.res")), QString::fromUtf8(c.remains)) << c.file;
    }
    op.seen.clear();
    RunNoticeFile(NoticeFileName(data(), QStringLiteral("sklep1"), 2), op, logger); // missing: nothing
    EXPECT_TRUE(op.seen.isEmpty());
}
