// The HTTP client against the exchange emulator over loopback: what a POST
// carries, redirects with cookies, failures, cancellation and TLS checks.
#include "foundation/http/httpclient.h"

#include "exchangeemulator.h"
#include "tls_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

using namespace vkp;

namespace {

int argc = 1;
char arg0[] = "httpclient_tests";
char *argv[] = {arg0, nullptr};
QCoreApplication *app()
{
    static QCoreApplication *a = QCoreApplication::instance() ? QCoreApplication::instance()
                                                              : new QCoreApplication(argc, argv);
    return a;
}

THttpRequest post(const QString &lUrl, QList<THttpFormField> lForm = {})
{
    THttpRequest r;
    r.method = "POST";
    r.url = lUrl;
    r.form = std::move(lForm);
    r.userAgent = "VKPPrinter";
    r.headers.append(qMakePair(QByteArray("Accept"), QByteArray("text/html, */*")));
    return r;
}

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        QString error;
        ASSERT_TRUE(emu.Start(error)) << error.toStdString();
    }
    TExchangeEmulator emu;
};

} // namespace

TEST_F(HttpClientTest, PostCarriesUtf8FieldsAgentAndAccept)
{
    emu.SetResultsAnswers({QStringLiteral("ok")});
    THttpClient c;
    const THttpResponse r = c.Execute(post(emu.Url(), {THttpFormField::Text(QStringLiteral("cmd"), QStringLiteral("results")),
                                                       THttpFormField::Text(QStringLiteral("nazwa"), QStringLiteral("Żółć \"x\"\r\nłódź"))}));
    ASSERT_TRUE(r.success()) << r.error.toStdString();
    EXPECT_EQ(r.body, "ok");
    EXPECT_EQ(r.status, 200);
    const auto reqs = emu.Requests();
    ASSERT_EQ(reqs.size(), 1);
    EXPECT_EQ(reqs[0].method, QStringLiteral("POST"));
    EXPECT_EQ(reqs[0].userAgent, QStringLiteral("VKPPrinter"));
    EXPECT_EQ(reqs[0].accept, QStringLiteral("text/html, */*"));
    EXPECT_TRUE(reqs[0].contentType.startsWith(QStringLiteral("multipart/form-data")));
    ASSERT_EQ(reqs[0].fields.size(), 2);
    EXPECT_EQ(reqs[0].fields[1].name, QStringLiteral("nazwa"));
    EXPECT_EQ(reqs[0].fields[1].value, QStringLiteral("Żółć \"x\"\r\nłódź"));
    EXPECT_EQ(reqs[0].fields[1].contentType, QStringLiteral("text/plain; charset=utf-8"));
    EXPECT_EQ(reqs[0].fields[1].transferEncoding, QStringLiteral("8bit"));
}

TEST_F(HttpClientTest, RedirectIsFollowedAndItsCookieSentAlong)
{
    emu.SetResultsAnswers({QStringLiteral("ok")});
    THttpClient c;
    const THttpResponse r =
        c.Execute(post(emu.Url(QStringLiteral("/r/exchange.php")), {THttpFormField::Text(QStringLiteral("cmd"), QStringLiteral("results"))}));
    ASSERT_TRUE(r.success()) << r.error.toStdString();
    EXPECT_EQ(r.body, "ok");
    EXPECT_TRUE(r.effectiveUrl.endsWith(QStringLiteral("/exchange.php"))) << r.effectiveUrl.toStdString();
    const auto reqs = emu.Requests();
    ASSERT_EQ(reqs.size(), 2);
    EXPECT_EQ(reqs[1].path, QStringLiteral("/exchange.php"));
    EXPECT_EQ(reqs[1].cookie, QStringLiteral("vkpsession=1"));
    EXPECT_EQ(reqs[1].field(QStringLiteral("cmd")), QStringLiteral("results")); // 307 keeps the POST
    ASSERT_EQ(r.cookies.size(), 1);
    EXPECT_TRUE(r.cookies[0].contains(QStringLiteral("vkpsession")));

    // Without redirects the 307 itself is the answer.
    THttpRequest plain = post(emu.Url(QStringLiteral("/r/x")));
    plain.followRedirects = false;
    EXPECT_EQ(c.Execute(plain).status, 307);
}

TEST_F(HttpClientTest, FailuresComeBackAsOutcomesWithNothingHalf)
{
    using O = THttpResponse::Outcome;
    struct Case {
        const char *name;
        TFault fault;
        qint64 cap;
        int totalMs;
        O outcome;
        const char *text; // part of failureText()
    } cases[] = {
        {"answer above the cap", TFault::Huge, 1024 * 1024, 20000, O::TooLarge, "przekracza 1048576"},
        {"answer cut off", TFault::Cut, 0, 20000, O::Failed, ""},
        {"server hangs", TFault::Hang, 0, 400, O::TimedOut, "timed out"},
        {"server error", TFault::Error500, 0, 20000, O::Ok, "HTTP 500 Internal Server Error"},
    };
    emu.SetHugeBytes(8 * 1024 * 1024);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        emu.SetFault(k.fault, 1);
        THttpRequest q = post(emu.Url(), {THttpFormField::Text(QStringLiteral("cmd"), QStringLiteral("getreceipts"))});
        q.maxResponseBytes = k.cap;
        q.totalTimeoutMs = k.totalMs;
        THttpClient c;
        const THttpResponse r = c.Execute(q);
        EXPECT_EQ(int(r.outcome), int(k.outcome)) << r.error.toStdString();
        EXPECT_FALSE(r.success());
        EXPECT_TRUE(r.failureText().contains(QLatin1String(k.text), Qt::CaseInsensitive)) << r.failureText().toStdString();
        if (k.outcome != O::Ok) {
            EXPECT_TRUE(r.body.isEmpty());
        }
    }
    // Nobody listening.
    const quint16 port = emu.Port();
    emu.Stop();
    THttpClient c;
    const THttpResponse r = c.Execute(post(QStringLiteral("http://127.0.0.1:%1/").arg(port)));
    EXPECT_EQ(int(r.outcome), int(O::Failed));
    EXPECT_FALSE(r.error.isEmpty());
}

TEST_F(HttpClientTest, CancelEndsAHangingRequest)
{
    emu.SetFault(TFault::Hang);
    THttpClient c;
    std::thread canceller([&] {
        while (emu.RequestCount() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        c.Cancel();
    });
    THttpRequest q = post(emu.Url());
    q.totalTimeoutMs = 0; // only the cancel can end it
    const THttpResponse r = c.Execute(q);
    canceller.join();
    EXPECT_EQ(int(r.outcome), int(THttpResponse::Outcome::Cancelled));
    EXPECT_TRUE(c.Cancelled());
}

// A download: the body handed over piece by piece (kept nowhere else), the
// progress against the announced length, the size cap counted through the
// sink, and a sink that refuses ending the transfer.
TEST_F(HttpClientTest, BodySinkAndProgressCarryADownload)
{
    QByteArray file;
    for (int i = 0; i < 70000; ++i)
        file.append(char(i % 241));
    emu.SetFile(QStringLiteral("/f.bin"), file);
    struct Case {
        const char *what;
        qint64 cap;
        int refuseAfter; // pieces the sink takes before it refuses (-1: never)
        THttpResponse::Outcome outcome;
    };
    const Case cases[] = {
        {"whole file", 0, -1, THttpResponse::Outcome::Ok},
        {"over the cap", 50000, -1, THttpResponse::Outcome::TooLarge},
        {"sink refuses", 0, 1, THttpResponse::Outcome::Failed},
    };
    for (const Case &c : cases) {
        QByteArray got;
        qint64 lastReceived = 0, lastTotal = 0;
        int pieces = 0;
        THttpRequest r;
        r.url = emu.Url(QStringLiteral("/f.bin"));
        r.maxResponseBytes = c.cap;
        r.onBodyData = [&](const char *d, qint64 n) {
            if (c.refuseAfter >= 0 && pieces >= c.refuseAfter)
                return false;
            ++pieces;
            got.append(d, n);
            return true;
        };
        r.onProgress = [&](qint64 received, qint64 total) {
            lastReceived = received;
            lastTotal = total;
        };
        THttpClient client;
        const THttpResponse resp = client.Execute(r);
        EXPECT_EQ(resp.outcome, c.outcome) << c.what << ": " << resp.error.toStdString();
        EXPECT_TRUE(resp.body.isEmpty()) << c.what;
        if (c.outcome == THttpResponse::Outcome::Ok) {
            EXPECT_EQ(got, file);
            EXPECT_EQ(lastReceived, file.size());
            EXPECT_EQ(lastTotal, file.size());
        } else {
            EXPECT_LT(got.size(), file.size()) << c.what;
            EXPECT_FALSE(resp.error.isEmpty()) << c.what;
        }
    }
}

TEST_F(HttpClientTest, CallHandsTheResultToTheContextThread)
{
    QObject context;
    bool done = false;
    Qt::HANDLE thread = nullptr;
    QByteArray body;
    emu.SetIdleAnswer(QStringLiteral("<root/>"));
    THttpCall call(post(emu.Url(), {THttpFormField::Text(QStringLiteral("cmd"), QStringLiteral("getreceipts"))}),
                   &context, [&](const THttpResponse &r) {
                       done = true;
                       thread = QThread::currentThreadId();
                       body = r.body;
                   });
    QElapsedTimer t;
    t.start();
    while (!done && t.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_TRUE(done);
    EXPECT_EQ(thread, QThread::currentThreadId());
    EXPECT_EQ(body, "<root/>");
}

TEST(HttpClientTls, ServerCertificateAndHostAreVerified)
{
    app();
    QTemporaryDir dir;
    const test::TTestCertificates certs = test::makeTestCertificates(dir.path());
    ASSERT_TRUE(certs.ok()) << certs.error.toStdString();
    struct Case {
        const char *name;
        bool otherHost;   // the server shows the certificate for another host name
        QString caFile;
        bool accepted;
        const char *text;
    } cases[] = {
        {"unknown CA", false, QString(), false, "certificate"},
        {"private CA given", false, certs.caCert, true, ""},
        {"host name does not match", true, certs.caCert, false, "127.0.0.1"},
        {"CA file missing", false, dir.filePath(QStringLiteral("none.pem")), false, "Nie można odczytać"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        TExchangeEmulator emu;
        emu.SetTls(k.otherHost ? certs.otherCert : certs.serverCert, k.otherHost ? certs.otherKey : certs.serverKey);
        QString error;
        ASSERT_TRUE(emu.Start(error)) << error.toStdString();
        THttpRequest q = post(emu.Url(), {THttpFormField::Text(QStringLiteral("cmd"), QStringLiteral("results"))});
        q.caFile = k.caFile;
        THttpClient c;
        const THttpResponse r = c.Execute(q);
        EXPECT_EQ(r.success(), k.accepted) << r.error.toStdString();
        if (k.accepted) {
            EXPECT_EQ(r.body, "ok");
        } else {
            EXPECT_TRUE(r.error.contains(QString::fromUtf8(k.text), Qt::CaseInsensitive)) << r.error.toStdString();
            EXPECT_EQ(emu.RequestCount(), 0); // nothing was sent to an unverified server
        }
    }
}

TEST(HttpClientLog, SecretsInAddressesAreMasked)
{
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"http://shop.example/x.php", "http://shop.example/x.php"},
        {"https://user:s3cret@shop.example/x.php", "https://user:***@shop.example/x.php"},
        {"http://shop.example/x.php?token=abc&shop=7", "http://shop.example/x.php?token=***&shop=7"},
        {"http://shop.example/x.php?apikey=abc&haslo=x", "http://shop.example/x.php?apikey=***&haslo=***"},
    };
    for (const Case &k : cases)
        EXPECT_EQ(MaskUrlForLog(QString::fromUtf8(k.in)), QString::fromUtf8(k.out)) << k.in;
}
