// The update check and the installer download against the update-service
// emulator (HTTP and HTTPS), and the notice files. The operator side is a
// recorder: what the window would show or open is written down instead.
#include "intake/aktualizacje.h"

#include "../http/tls_fixture.h"
#include "support/fileservers.h"
#include "updateemulator.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <thread>

using namespace vkp;

namespace {

// Stands in for the operator window. Each call appends one tagged string to seen, so a test can
// compare the whole sequence of operator calls with a single QStringList. The tags are "info:" or
// "error:", "open:", "web:", "offer:", "ask:" and "terminate". Multi-argument calls join their
// arguments with '|'.
struct Recorder : IUpdateOperator {
    QStringList seen;
    // The error flag alone picks the prefix: true gives "error:" and false gives "info:". The
    // command test expects "showmessageerror" to arrive here with the flag set and "ShowMessage"
    // without it.
    void ShowMessage(const QString &t, bool e) override { seen << (e ? QStringLiteral("error:") : QStringLiteral("info:")) + t; }
    void OpenAddress(const QString &u) override { seen << QStringLiteral("open:") + u; }
    void ShowWeb(const QStringList &f) override { seen << QStringLiteral("web:") + f.join(QLatin1Char('|')); }
    void OfferUpdate(const QString &h, const QString &t, const QString &u, const QString &d) override
    {
        // The four arguments are joined with '|'. The full-road test splits this string on '|' and
        // expects exactly four parts, so a '|' inside any argument would shift the parts it
        // compares.
        seen << QStringLiteral("offer:%1|%2|%3|%4").arg(h, t, u, d);
    }
    void AskOpen(const QString &x, const QString &c, const QString &u) override
    {
        seen << QStringLiteral("ask:%1|%2|%3").arg(x, c, u);
    }
    void Terminate() override { seen << QStringLiteral("terminate"); }
};

// Every test gets a fresh temporary data folder, an update emulator started in SetUp, an empty
// recorder and an empty log. No state carries over between tests.
struct Updates : ::testing::Test {
    QTemporaryDir dir;
    TUpdateEmulator emu;
    Recorder op;
    QStringList log;
    // Appends each log line the code under test writes. Tests then filter log for particular
    // Polish messages and count them.
    TUpdateLog logger = [this](const QString &s) { log << s; };

    void SetUp() override
    {
        QString err;
        // The fatal assertion stops the test when the emulator cannot start, and err carries the
        // reason.
        ASSERT_TRUE(emu.Start(err)) << err.toStdString();
    }
    // Returns the data folder with a trailing '/', the form in which the code under test receives
    // it as a path prefix.
    QString data() const { return dir.path() + QLatin1Char('/'); }
    int check(const QString &lAnswer, TUpdateEmulator *lEmu = nullptr, const QString &lCAFile = QString())
    {
        TUpdateEmulator &e = lEmu ? *lEmu : emu;
        // The answer is set before Start, so the request that Start sends receives it.
        e.SetAnswer(lAnswer);
        TAktualizacje a;
        a.Start(UpdateRequest(e.Url(),
                              UpdateIdentity(QStringLiteral("VKP Printer"), QStringLiteral("1.0.0.7"),
                                             QStringLiteral("sklep1")),
                              lCAFile),
                data(), &op, logger);
        // Wait blocks until the check has finished, so op.seen, log and any saved files are final
        // when Result is read.
        a.Wait();
        return a.Result();
    }
    QString read(const QString &lName) const
    {
        QFile f(dir.filePath(lName));
        // The "<missing>" marker tells an absent file apart from an empty one. The notice test
        // expects "" after all lines were carried out, which means the file is still there but
        // emptied.
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<missing>");
    }
    void write(const QString &lName, const QString &lText)
    {
        QFile f(dir.filePath(lName));
        // A failed open ends only this helper with a fatal failure; the calling test goes on.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(lText.toUtf8());
    }
};

} // namespace

TEST_F(Updates, RequestCarriesTheIdentityFieldsAndHeaders)
{
    // The <result> number of the answer becomes the return value of check: 7 here.
    EXPECT_EQ(check(QStringLiteral("<root><result>7</result></root>")), 7);
    ASSERT_EQ(emu.RequestCount(), 1);
    ASSERT_EQ(emu.IdentityRequests().size(), 1);
    // Exactly one request carrying the identity fields is expected, and its method, path and
    // headers are checked below.
    const TExchangeRequest r = emu.IdentityRequests().first();
    EXPECT_EQ(r.method, QStringLiteral("POST"));
    EXPECT_EQ(r.path, QStringLiteral("/api/VKPAPI"));
    EXPECT_EQ(r.userAgent, QStringLiteral("VKP"));
    EXPECT_EQ(r.accept, QStringLiteral("text/html, */*"));
    EXPECT_TRUE(r.contentType.startsWith(QLatin1String("multipart/form-data")));
    // Fields are compared by index, so their order is part of what is checked. Among the expected
    // values, "999", "Windows" and "32" are not passed in by check, while the name, version and
    // device id come from the identity.
    const QStringList names = {QStringLiteral("cmd"),      QStringLiteral("pname"),  QStringLiteral("pversion"),
                               QStringLiteral("puserid"),  QStringLiteral("pdevid"), QStringLiteral("pplatform"),
                               QStringLiteral("pbit")};
    const QStringList values = {QStringLiteral("getalldata"), QStringLiteral("VKP Printer"), QStringLiteral("1.0.0.7"),
                                QStringLiteral("999"),        QStringLiteral("sklep1"),      QStringLiteral("Windows"),
                                QStringLiteral("32")};
    ASSERT_EQ(r.fields.size(), names.size());
    // Every form field must be a utf-8 text part sent with 8bit transfer encoding.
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
    // " x = 1=2 " is split at its first '=' and trimmed, giving name "x" and value "1=2".
    // "@plik=path" makes a file field holding the file's bytes, its base name and
    // application/octet-stream.
    QList<THttpFormField> f = UpdateFormFields({QStringLiteral(" x = 1=2 "), QStringLiteral("@plik=") + dir.filePath(QStringLiteral("a.bin"))});
    ASSERT_EQ(f.size(), 2);
    EXPECT_EQ(f[0].name, QStringLiteral("x"));
    EXPECT_EQ(f[0].value, QByteArray("1=2"));
    EXPECT_EQ(f[1].name, QStringLiteral("plik"));
    EXPECT_EQ(f[1].value, QByteArray("XYZ"));
    EXPECT_EQ(f[1].fileName, QStringLiteral("a.bin"));
    EXPECT_EQ(f[1].contentType, QByteArray("application/octet-stream"));
    // When the lines include the XML line "<a/>", the result is a single field named "xml", and
    // "b=c" gives no field of its own.
    f = UpdateFormFields({QStringLiteral("<a/>"), QStringLiteral("b=c")});
    ASSERT_EQ(f.size(), 1);
    EXPECT_EQ(f[0].name, QStringLiteral("xml"));
}

TEST_F(Updates, TransportFailuresAndEmptyAnswersChangeNothing)
{
    // An HTTP 500 from the service gives -901.
    emu.SetFault(TFault::Error500);
    EXPECT_EQ(check(QStringLiteral("<root/>")), -901);
    emu.SetFault(TFault::None);
    // An answer that is not XML gives 0, the same as an answer with no <result>.
    EXPECT_EQ(check(QStringLiteral("no xml at all")), 0);
    emu.Stop();
    // With the emulator stopped the connection fails, giving -900.
    EXPECT_EQ(check(QStringLiteral("<root/>")), -900);
    // None of the three cases reached the operator or wrote a file. QDir::Files leaves out the
    // "update" folder the check creates.
    EXPECT_TRUE(op.seen.isEmpty()) << op.seen.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList());
}

TEST_F(Updates, SaveWritesPlainNamesIntoTheDataFolderOnly)
{
    // Because "sub" exists, a save to "sub/x.res" would succeed if separators were accepted; the
    // test then shows x.res is absent.
    QDir(dir.path()).mkpath(QStringLiteral("sub"));
    write(QStringLiteral("prog.sh"), QStringLiteral("#!/bin/sh\n"));
    // prog.sh is executable and link.res is a symbolic link to it. Saving onto either name would
    // overwrite an executable, so the test later expects its content unchanged.
    QFile(dir.filePath(QStringLiteral("prog.sh"))).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                 QFileDevice::ExeOwner);
    QFile::link(dir.filePath(QStringLiteral("prog.sh")), dir.filePath(QStringLiteral("link.res")));
    // Each refused name must produce exactly one "odrzucono zapis" log line, so the count compared
    // below is std::size(refused), eight.
    const char *refused[] = {"{pathwrite}../evil.res", "{pathwrite}sub/x.res", "/tmp/abs.res", "..",
                             "{pathwrite}sub\\x.res",  "link.res",             "prog.sh",      "C:x.res"};
    // The "{pathwrite}" prefix followed by a plain name is accepted, and the file lands in the
    // data folder as updatesklep1-1.res.
    QString answer = QStringLiteral("<root><save><file name=\"{pathwrite}updatesklep1-1.res\">run@http://a.pl\nshow@Hej#s</file></save>");
    for (const char *name : refused)
        answer += QStringLiteral("<save><file name=\"%1\">bad</file></save>").arg(QString::fromLatin1(name));
    answer += QStringLiteral("</root>");
    // The refusals do not change the result: the answer has no <result>, so check returns 0.
    EXPECT_EQ(check(answer), 0);
    EXPECT_TRUE(read(QStringLiteral("updatesklep1-1.res")).contains(QLatin1String("show@Hej#s")))
        << read(QStringLiteral("updatesklep1-1.res")).toStdString() << log.join(QLatin1Char(10)).toStdString();
    EXPECT_EQ(read(QStringLiteral("prog.sh")), QStringLiteral("#!/bin/sh\n"));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("sub/x.res"))));
    // absoluteFilePath resolves "../evil.res" to the parent of the temporary folder, checking that
    // nothing was written outside it.
    EXPECT_FALSE(QFileInfo::exists(QDir(dir.path()).absoluteFilePath(QStringLiteral("../evil.res"))));
    EXPECT_EQ(log.filter(QStringLiteral("odrzucono zapis")).size(), int(std::size(refused))) << log.join(QLatin1Char('\n')).toStdString();
}

TEST_F(Updates, KnownCommandsReachTheOperatorOthersAreLogged)
{
    // Command names match regardless of case ("ShowMessage"). run is followed only for an http(s)
    // address. The unknown "format" is logged and skipped, and terminate reaches the operator. The
    // return value 1 comes from <result>.
    EXPECT_EQ(check(QStringLiteral(
                  "<root><result>1</result>"
                  "<command name=\"ShowMessage\"><param name=\"body\">Witaj</param></command>"
                  "<command name=\"showmessageerror\"><param name=\"body\">Błąd</param></command>"
                  "<command name=\"run\"><param name=\"p1\">https://example.com/x</param></command>"
                  "<command name=\"run\"><param name=\"p1\">/bin/rm -rf /</param></command>"
                  "<command name=\"format\"><param name=\"p1\">c:</param></command>"
                  "<command name=\"terminate\"/></root>")),
              1);
    // The calls arrive in answer order, and the run with "/bin/rm -rf /" opens nothing.
    EXPECT_EQ(op.seen, (QStringList{QStringLiteral("info:Witaj"), QString::fromUtf8("error:Błąd"),
                                    QStringLiteral("open:https://example.com/x"), QStringLiteral("terminate")}));
    EXPECT_EQ(log.filter(QStringLiteral("nieznane polecenie pominięte: format")).size(), 1);
    EXPECT_EQ(log.filter(QStringLiteral("pominięto polecenie run")).size(), 1);
}

TEST_F(Updates, NoticeFileLinesAreCarriedOutAndRemoved)
{
    struct Case {
        const char *file;
        // Holds one notice file's text, the operator calls it should cause, and the text the file
        // should keep afterwards.
        const char *seen;   // what the operator was asked, "|"-separated, "\n" between calls
        const char *remains; // the file afterwards
    };
    // Lines are CRLF-separated "name@arguments" with '#' between arguments. Lines carried out are
    // removed, and a line without '@' is kept. "get@" stops everything and keeps the file whole. A
    // non-http run is dropped silently. "#n" makes an offer with '$' turned into "<br>" and stops
    // after it. "#d" asks. After "terminate@", the whole file is kept.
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
        // For data folder, "sklep1" and 1, the name is the updatesklep1-1.res that write creates,
        // as the expectations on read show.
        const QString file = NoticeFileName(data(), QStringLiteral("sklep1"), 1);
        write(QStringLiteral("updatesklep1-1.res"), QString::fromUtf8(c.file));
        op.seen.clear();
        RunNoticeFile(file, op, logger);
        EXPECT_EQ(op.seen.join(QLatin1Char('\n')), QString::fromUtf8(c.seen)) << c.file;
        EXPECT_EQ(read(QStringLiteral("updatesklep1-1.res")), QString::fromUtf8(c.remains)) << c.file;
    }
    op.seen.clear();
    // Number 2 names a file that was never written, and a missing file causes no operator calls.
    RunNoticeFile(NoticeFileName(data(), QStringLiteral("sklep1"), 2), op, logger); // missing: nothing
    EXPECT_TRUE(op.seen.isEmpty());
}

// HTTPS: the service's certificate is verified; a private CA is trusted only
// when given as the CA file ("HTTPCAFile").
TEST_F(Updates, HttpsAnswerIsTakenOnlyFromAVerifiedService)
{
    QTemporaryDir certDir;
    // The test certificates are generated into their own temporary folder, so each test gets a
    // fresh private CA.
    const test::TTestCertificates certs = test::makeTestCertificates(certDir.path());
    ASSERT_TRUE(certs.ok()) << certs.error.toStdString();
    struct Case {
        const char *what;
        bool otherHost;   // a certificate for another host name
        bool trustCA;     // the private CA given as the CA file
        int result;
    };
    const Case cases[] = {
        {"trusted CA", false, true, 7},
        {"CA not trusted", false, false, -900},
        {"certificate for another host", true, true, -900},
    };
    for (const Case &c : cases) {
        TUpdateEmulator tls;
        // A certificate made for another host name must fail verification even when the private CA
        // is trusted, as the third case expects.
        tls.SetTls(c.otherHost ? certs.otherCert : certs.serverCert, c.otherHost ? certs.otherKey : certs.serverKey);
        QString err;
        ASSERT_TRUE(tls.Start(err)) << err.toStdString();
        op.seen.clear();
        // The file name carries the case index (pointer difference into cases), so a file saved in
        // one case cannot satisfy another case's check.
        const QString name = QStringLiteral("tls-%1.res").arg(int(&c - cases));
        EXPECT_EQ(check(QStringLiteral("<root><result>7</result><save><file name=\"%1\">x</file></save>"
                                       "<command name=\"showmessage\"><param name=\"body\">B</param></command></root>")
                            .arg(name),
                        &tls, c.trustCA ? certs.caCert : QString()),
                  c.result)
            << c.what;
        // On -900 no file is saved and no command reaches the operator: nothing in an unverified
        // answer is acted on.
        EXPECT_EQ(QFile::exists(dir.filePath(name)), c.result == 7) << c.what;
        EXPECT_EQ(op.seen.size(), c.result == 7 ? 1 : 0) << c.what;
    }
}

namespace {

// 100000 bytes of (i*7) mod 251, the same content on every call, so a digest computed once matches
// a later download.
QByteArray installerBytes()
{
    QByteArray b;
    for (int i = 0; i < 100000; ++i)
        b.append(char(i * 7 % 251));
    return b;
}

QString sha256(const QByteArray &b)
{
    // The lower-case hex form of SHA-256, 64 characters long.
    return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex());
}

} // namespace

TEST_F(Updates, InstallerIsKeptOnlyWhenItsDigestMatches)
{
    const QByteArray setup = installerBytes();
    emu.AddInstaller(QStringLiteral("setup.deb"), setup);
    const QString good = sha256(setup);
    QString bad = good;
    // Flipping the first hex digit keeps the digest well formed but makes it belong to other
    // content.
    bad[0] = bad[0] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
    using O = TDownloadResult::Outcome;
    struct Case {
        const char *what;
        QString url;
        QString digest;
        O outcome;
        bool requested; // the address was fetched at all
        TFault fault = TFault::None;
    };
    // Cases with requested false are refused before any request is made: an empty digest, a
    // 40-character digest, an address ending in "/" or "..", and a file: address. Error500 and Cut
    // are fetched but still fail.
    const Case cases[] = {
        {"matching digest", emu.InstallerUrl(QStringLiteral("setup.deb")), good, O::Ok, true},
        {"upper-case digest", emu.InstallerUrl(QStringLiteral("setup.deb")), good.toUpper(), O::Ok, true},
        {"digest of something else", emu.InstallerUrl(QStringLiteral("setup.deb")), bad, O::DigestMismatch, true},
        {"no digest", emu.InstallerUrl(QStringLiteral("setup.deb")), QString(), O::Failed, false},
        {"digest too short", emu.InstallerUrl(QStringLiteral("setup.deb")), good.left(40), O::Failed, false},
        {"server error", emu.InstallerUrl(QStringLiteral("setup.deb")), good, O::Failed, true, TFault::Error500},
        {"transfer cut short", emu.InstallerUrl(QStringLiteral("setup.deb")), good, O::Failed, true, TFault::Cut},
        {"address names no file", emu.Url(QStringLiteral("/download/")), good, O::Failed, false},
        {"address names '..'", emu.Url(QStringLiteral("/download/..")), good, O::Failed, false},
        {"not http(s)", QStringLiteral("file:///etc/passwd"), good, O::Failed, false},
    };
    const QDir update(dir.filePath(QStringLiteral("update")));
    for (const Case &c : cases) {
        // The "update" folder is recreated and emptied, so left reflects only the current case.
        QDir(dir.path()).mkpath(QStringLiteral("update"));
        for (const QString &f : update.entryList(QDir::Files))
            QFile::remove(update.filePath(f));
        emu.ClearRequests();
        // ClearRequests resets RequestCount for the requested check, and each case sets its own
        // fault, None for most.
        emu.SetFault(c.fault, 1);
        QStringList stages;
        qint64 lastReceived = 0, lastTotal = 0;
        TInstallerDownload d;
        // Run blocks until it ends. The stage callback collects each stage text, and the progress
        // callback keeps the last received and total counts.
        const TDownloadResult r = d.Run(c.url, c.digest, data(), QString(),
                                        [&](const QString &s) { stages << s; },
                                        [&](qint64 got, qint64 total) {
                                            lastReceived = got;
                                            lastTotal = total;
                                        });
        EXPECT_EQ(r.outcome, c.outcome) << c.what << ": " << r.error.toStdString();
        EXPECT_EQ(emu.RequestCount() > 0, c.requested) << c.what;
        const QStringList left = update.entryList(QDir::Files);
        // On success, update holds exactly the file named in the address with the original bytes.
        // Over HTTP the stages are downloading then analysing, and progress ends at 100000 of
        // 100000.
        if (c.outcome == O::Ok) {
            EXPECT_EQ(left, QStringList{QStringLiteral("setup.deb")}) << c.what;
            EXPECT_EQ(r.file, update.filePath(QStringLiteral("setup.deb")));
            QFile f(r.file);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), setup);
            EXPECT_EQ(stages, (QStringList{QStringLiteral("Pobieranie pliku..."), QStringLiteral("Analiza pliku...")}));
            EXPECT_EQ(lastReceived, setup.size());
            EXPECT_EQ(lastTotal, setup.size());
        } else {
            // Every failure leaves the update folder empty, so no mismatched or partial download
            // is kept.
            EXPECT_TRUE(left.isEmpty()) << c.what << ": " << left.join(QLatin1Char(' ')).toStdString();
            EXPECT_FALSE(r.error.isEmpty()) << c.what;
        }
        if (c.outcome == O::DigestMismatch) {
            // On a mismatch, the result reports the digest actually computed, and the error text
            // contains it.
            EXPECT_EQ(r.sha256, good);
            EXPECT_TRUE(r.error.contains(good)) << r.error.toStdString();
        }
    }
}

TEST_F(Updates, InstallerOverHttpsNeedsATrustedCertificate)
{
    QTemporaryDir certDir;
    const test::TTestCertificates certs = test::makeTestCertificates(certDir.path());
    ASSERT_TRUE(certs.ok()) << certs.error.toStdString();
    TUpdateEmulator tls;
    tls.SetTls(certs.serverCert, certs.serverKey);
    const QByteArray setup = installerBytes();
    tls.AddInstaller(QStringLiteral("setup.deb"), setup);
    QString err;
    ASSERT_TRUE(tls.Start(err)) << err.toStdString();
    const QString url = tls.InstallerUrl(QStringLiteral("setup.deb"));
    ASSERT_TRUE(url.startsWith(QLatin1String("https://")));

    TInstallerDownload refused;
    // Without a CA file the server's private CA is not trusted: Failed, and nothing is left in the
    // update folder.
    const TDownloadResult r1 = refused.Run(url, sha256(setup), data(), QString());
    EXPECT_EQ(r1.outcome, TDownloadResult::Outcome::Failed);
    EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("update"))).entryList(QDir::Files).isEmpty());

    TInstallerDownload trusted;
    // The same address succeeds once the private CA is given as the CA file.
    const TDownloadResult r2 = trusted.Run(url, sha256(setup), data(), certs.caCert);
    EXPECT_EQ(r2.outcome, TDownloadResult::Outcome::Ok) << r2.error.toStdString();
}

TEST_F(Updates, CancelledDownloadLeavesNothing)
{
    emu.AddInstaller(QStringLiteral("setup.deb"), installerBytes());
    emu.SetChunkDelayMs(200); // seven pieces: more than a second
    TInstallerDownload d;
    std::atomic<bool> started{false};
    TDownloadResult r;
    // Run blocks, so it runs on its own thread. The progress callback sets started once bytes
    // arrive, which makes Cancel land in the middle of the 200 ms chunks.
    std::thread t([&] {
        r = d.Run(emu.InstallerUrl(QStringLiteral("setup.deb")), sha256(installerBytes()), data(), QString(), {},
                  [&](qint64, qint64) { started = true; });
    });
    while (!started)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Cancel comes from another thread while Run is working, and Run then returns Cancelled with
    // the update folder empty.
    d.Cancel();
    t.join();
    EXPECT_EQ(r.outcome, TDownloadResult::Outcome::Cancelled);
    EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("update"))).entryList(QDir::Files).isEmpty());
}

// The whole road: the verified answer saves a notice file offering the
// installer with its digest; the notice reaches the operator as an offer with
// address and digest, and the download made with them is kept.
TEST_F(Updates, AnswerOffersAnInstallerWithItsDigest)
{
    const QByteArray setup = installerBytes();
    emu.AddInstaller(QStringLiteral("setup.deb"), setup);
    // The expectations below show {base} and {sha256:setup.deb} reaching the operator as the
    // installer's address and its digest.
    EXPECT_EQ(check(QStringLiteral("<root><result>0</result><save><file name=\"{pathwrite}updatesklep1-1.res\">"
                                   "show@Jest nowa wersja.$Pobrać?#n#Aktualizacja#{base}/download/setup.deb#"
                                   "{sha256:setup.deb}</file></save></root>")),
              0);
    RunNoticeFile(NoticeFileName(data(), QStringLiteral("sklep1"), 1), op, logger);
    ASSERT_EQ(op.seen.size(), 1);
    const QStringList offer = op.seen.first().split(QLatin1Char('|'));
    ASSERT_EQ(offer.size(), 4) << op.seen.first().toStdString();
    // The '$' of the notice text became "<br>".
    EXPECT_EQ(offer[0], QStringLiteral("offer:Jest nowa wersja.<br>Pobrać?"));
    EXPECT_EQ(offer[2], emu.InstallerUrl(QStringLiteral("setup.deb")));
    EXPECT_EQ(offer[3], sha256(setup));
    TInstallerDownload d;
    // Downloading with the offer's address and digest succeeds.
    EXPECT_TRUE(d.Run(offer[2], offer[3], data(), QString()).ok());
}

namespace {

// vsftpd serving its folder to anonymous logins only, read-only.
class AnonymousFtp : public test::Vsftpd {
protected:
    void writeConfig() override
    {
        writeFile(dir.filePath(QStringLiteral("vsftpd.conf")),
                  QStringLiteral("listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=%1\n"
                                 "background=NO\nanonymous_enable=YES\nno_anon_password=YES\nanon_root=%2\n"
                                 "ftp_username=%3\nlocal_enable=NO\nwrite_enable=NO\nsecure_chroot_dir=%4\n"
                                 "allow_writeable_chroot=YES\npasv_enable=YES\npasv_address=127.0.0.1\n"
                                 "seccomp_sandbox=NO\nxferlog_enable=NO\n")
                      .arg(port)
                      .arg(rootPath(), user.name, dir.filePath(QStringLiteral("empty"))));
    }
};

} // namespace

TEST_F(Updates, InstallerOverAnonymousFtpIsCheckedTheSameWay)
{
    AnonymousFtp ftp;
    // The test is skipped, with the reason, when vsftpd cannot be started on this machine.
    if (!ftp.start())
        GTEST_SKIP() << ftp.reason.toStdString();
    const QByteArray setup = installerBytes();
    {
        QFile f(ftp.local(QStringLiteral("setup.deb")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(setup);
    }
    ftp.give();
    // An anonymous root must not be writable.
    QFile::setPermissions(ftp.rootPath(), QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                              QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther);
    const QString base = QStringLiteral("ftp://127.0.0.1:%1/").arg(ftp.port);
    using O = TDownloadResult::Outcome;
    struct Case {
        const char *what;
        QString file;
        QString digest;
        O outcome;
    };
    const Case cases[] = {
        {"matching digest", QStringLiteral("setup.deb"), sha256(setup), O::Ok},
        {"other digest", QStringLiteral("setup.deb"), sha256("x"), O::DigestMismatch},
        {"missing file", QStringLiteral("nothere.deb"), sha256(setup), O::Failed},
    };
    for (const Case &c : cases) {
        QStringList stages;
        qint64 received = 0;
        TInstallerDownload d;
        const TDownloadResult r = d.Run(base + c.file, c.digest, data(), QString(),
                                        [&](const QString &s) { stages << s; },
                                        [&](qint64 got, qint64) { received = got; });
        EXPECT_EQ(r.outcome, c.outcome) << c.what << ": " << r.error.toStdString();
        const QStringList left = QDir(dir.filePath(QStringLiteral("update"))).entryList(QDir::Files);
        if (c.outcome == O::Ok) {
            EXPECT_EQ(left, QStringList{QStringLiteral("setup.deb")});
            // Over FTP two stages come before the download: connecting and checking the file.
            EXPECT_EQ(stages, (QStringList{QStringLiteral("Nawiązywanie połączenia..."),
                                           QStringLiteral("Sprawdzanie pliku..."), QStringLiteral("Pobieranie pliku..."),
                                           QStringLiteral("Analiza pliku...")}));
            EXPECT_EQ(received, setup.size());
            // The kept file is removed here because this loop does not clear the update folder, so
            // the next case starts with it empty.
            QFile::remove(r.file);
        } else {
            EXPECT_TRUE(left.isEmpty()) << c.what << ": " << left.join(QLatin1Char(' ')).toStdString();
        }
    }
}
