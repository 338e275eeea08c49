// The JSON API on the real server (the simulator as its device), curl as the
// client: receipts and invoices printed, the exactly-once promise across a
// dropped connection and a kill of the server, tokens, bad input, TLS.
#include "support/emulatorprocess.h"
#include "support/serverprocess.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>

namespace {

// 12.50 × 2 + 3.99 = 28.99, paid with 50 in cash. The reference ZAM-1 is what the document filters
// search for.
const QByteArray kReceipt =
    R"({"items":[{"name":"Rower","unitPrice":"12.50","quantity":2,"vat":"A"},{"name":"Dzwonek","unitPrice":"3.99","vat":"B"}],)"
    R"("payments":[{"type":"cash","amount":"50"}],"reference":"ZAM-1"})";

// status is 0 when curl got no HTTP answer at all, as in the TLS cases. json() gives an empty
// object when the body is not a JSON object.
struct Answer {
    int status = 0;
    QByteArray body;
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// Each test has its own temporary folder for data, log and certificates. port is chosen at the
// first start and then kept, so a restarted server listens where the client expects it.
struct Api : ::testing::Test {
    QTemporaryDir dir;
    QProcess server;
    quint16 port = 0;
    QString scheme = QStringLiteral("http");
    QStringList curlExtra;

    // Runs the server headless on the simulator, with its data in dir/data. ServerPort gets a
    // fresh free port on each start, while ApiPort is the fixture's port. lSet entries come after
    // the defaults; the Posnet tests pass their PrinterProtocol here.
    QStringList serverArgs(const QStringList &lSet)
    {
        QStringList args = {QStringLiteral("--headless"), QStringLiteral("--data-dir"), dir.filePath(QStringLiteral("data")),
                            QStringLiteral("--set"), QStringLiteral("PrinterProtocol=Simulate"),
                            QStringLiteral("--set"), QStringLiteral("ServerPort=%1").arg(vkp::test::freePort()),
                            QStringLiteral("--set"), QStringLiteral("ApiPort=%1").arg(port),
                            QStringLiteral("--set"), QStringLiteral("PasswordFailDelay=0")};
        for (const QString &s : lSet)
            args << QStringLiteral("--set") << s;
        return args;
    }
    // Standard output is appended to log.txt, so a restart keeps the earlier lines that later
    // checks read. Standard error is read until the "api listening on port" line, up to 10 s, so
    // requests go only after the listener is up.
    void start(const QStringList &lSet = {})
    {
        if (port == 0)
            port = vkp::test::freePort();
        server.setProcessEnvironment(vkp::test::serverEnvironment(dir));
        server.setStandardOutputFile(dir.filePath(QStringLiteral("log.txt")), QIODevice::Append);
        server.setReadChannel(QProcess::StandardError);
        server.start(QStringLiteral(VKPPRINTER_BIN), serverArgs(lSet));
        ASSERT_TRUE(server.waitForStarted(5000));
        QByteArray err;
        ASSERT_TRUE(vkp::test::waitGathering(server, err, [&] { return err.contains("api listening on port"); }, 10000))
            << err.constData();
    }
    void TearDown() override { vkp::test::stopProcesses({&server}); }

    // Runs the program with the test's store (the token commands).
    QByteArray tool(const QStringList &lArgs, int *lCode = nullptr)
    {
        // Uses the server's environment and data folder, so the tokens added here are the ones the
        // server reads when it starts.
        QProcess p;
        p.setProcessEnvironment(vkp::test::serverEnvironment(dir));
        p.start(QStringLiteral(VKPPRINTER_BIN),
                QStringList{QStringLiteral("--data-dir"), dir.filePath(QStringLiteral("data"))} + lArgs);
        p.waitForFinished(10000);
        if (lCode)
            *lCode = p.exitCode();
        return p.readAllStandardOutput().trimmed();
    }

    // -w prints a newline and the status code after the body, and the output is split at the last
    // newline. For example, "{...}\n201" gives status 201 and body "{...}". Without any newline
    // the body is empty and the whole output is read as the status.
    Answer curl(const QString &lMethod, const QString &lPath, const QByteArray &lBody = QByteArray(),
                const QStringList &lHeaders = {})
    {
        QStringList args = {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("-"), QStringLiteral("-w"),
                            QStringLiteral("\n%{http_code}"), QStringLiteral("-X"), lMethod,
                            QStringLiteral("%1://127.0.0.1:%2/api/v1%3").arg(scheme).arg(port).arg(lPath)};
        for (const QString &h : lHeaders)
            args << QStringLiteral("-H") << h;
        // A null lBody sends no body. QByteArray("") is not null, so an empty POST still sends its
        // Content-Type and an empty body through standard input.
        if (!lBody.isNull())
            args << QStringLiteral("-H") << QStringLiteral("Content-Type: application/json")
                 << QStringLiteral("--data-binary") << QStringLiteral("@-");
        args << curlExtra;
        QProcess c;
        c.start(QStringLiteral("curl"), args);
        c.waitForStarted(5000);
        c.write(lBody);
        // Closing the write channel ends curl's standard input, so it knows the body is complete.
        c.closeWriteChannel();
        // Up to 60 s, as a synchronous POST answers only after the print.
        c.waitForFinished(60000);
        const QByteArray out = c.readAllStandardOutput();
        const qsizetype nl = out.lastIndexOf('\n');
        return {out.mid(nl + 1).toInt(), out.left(std::max<qsizetype>(nl, 0))};
    }

    // The "documents" array of GET /documents, with lQuery as the query string; it is empty when
    // the answer holds no such array.
    QJsonArray documents(const QString &lQuery = QString())
    {
        return curl(QStringLiteral("GET"), QStringLiteral("/documents") + lQuery).json().value(QStringLiteral("documents")).toArray();
    }
    int printed()
    {
        int n = 0;
        // Each document in state "printed" adds 1, since the comparison yields a bool.
        for (const QJsonValue &d : documents())
            n += d.toObject().value(QStringLiteral("state")).toString() == QLatin1String("printed");
        return n;
    }
};

TEST_F(Api, ReceiptAndInvoicePrintedAndShown)
{
    start();
    // The simulator setup has a printer whose id is "main".
    const Answer printers = curl(QStringLiteral("GET"), QStringLiteral("/printers"));
    ASSERT_EQ(printers.status, 200) << printers.body.constData();
    EXPECT_EQ(printers.json().value(QStringLiteral("printers")).toArray().at(0).toObject().value(QStringLiteral("id")).toString(),
              QStringLiteral("main"));

    // The POST answers 201 only after printing, with the state "printed" and the computed total in
    // the same answer.
    const Answer r = curl(QStringLiteral("POST"), QStringLiteral("/printers/main/receipts"), kReceipt);
    ASSERT_EQ(r.status, 201) << r.body.constData();
    const QJsonObject doc = r.json();
    EXPECT_EQ(doc.value(QStringLiteral("state")).toString(), QStringLiteral("printed"));
    EXPECT_EQ(doc.value(QStringLiteral("total")).toString(), QStringLiteral("28.99"));
    EXPECT_EQ(doc.value(QStringLiteral("reference")).toString(), QStringLiteral("ZAM-1"));
    const qint64 id = doc.value(QStringLiteral("id")).toInteger();
    // GET /documents/{id} returns the same JSON object as the POST answer did.
    EXPECT_EQ(curl(QStringLiteral("GET"), QStringLiteral("/documents/%1").arg(id)).json(), doc);
    EXPECT_EQ(documents(QStringLiteral("?reference=ZAM-1")).size(), 1);
    // Filters by reference, state and a from–to range set to today. A "to" date of 2000-01-01
    // excludes everything, and from=yesterday is not a date, so it gets 400.
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    EXPECT_EQ(documents(QStringLiteral("?state=printed&from=%1&to=%1").arg(today)).size(), 1);
    EXPECT_EQ(documents(QStringLiteral("?state=failed")).size(), 0);
    EXPECT_EQ(documents(QStringLiteral("?to=2000-01-01")).size(), 0);
    EXPECT_EQ(curl(QStringLiteral("GET"), QStringLiteral("/documents?from=yesterday")).status, 400);

    // An invoice paid by a transfer of 100, equal to its single item's 100.
    const Answer inv = curl(QStringLiteral("POST"), QStringLiteral("/printers/main/invoices"),
                            R"({"number":"FV/1/2026","buyer":["Firma Sp. z o.o.","ul. Polna 1"],"nip":"5260250274",)"
                            R"("paymentForm":"przelew","items":[{"name":"Usługa","unitPrice":100,"vat":"A"}],"payments":[{"type":"transfer","amount":"100"}]})");
    ASSERT_EQ(inv.status, 201) << inv.body.constData();
    EXPECT_EQ(inv.json().value(QStringLiteral("type")).toString(), QStringLiteral("invoice"));
    EXPECT_EQ(inv.json().value(QStringLiteral("state")).toString(), QStringLiteral("printed"));

    // Asynchronous: 202 at once with the document's address, then printed.
    const Answer a = curl(QStringLiteral("POST"), QStringLiteral("/printers/main/receipts"), kReceipt,
                          {QStringLiteral("Prefer: respond-async")});
    // 201 is accepted as well, because the document may already be printed when the answer is
    // given.
    ASSERT_TRUE(a.status == 202 || a.status == 201) << a.body.constData();
    const qint64 asyncId = a.json().value(QStringLiteral("id")).toInteger();
    QJsonObject later;
    // Polls up to 100 × 100 ms, about 10 s, for the asynchronous document to reach "printed".
    for (int i = 0; i < 100; ++i) {
        later = curl(QStringLiteral("GET"), QStringLiteral("/documents/%1").arg(asyncId)).json();
        if (later.value(QStringLiteral("state")).toString() == QLatin1String("printed"))
            break;
        QThread::msleep(100);
    }
    EXPECT_EQ(later.value(QStringLiteral("state")).toString(), QStringLiteral("printed"));

    const QJsonObject status = curl(QStringLiteral("GET"), QStringLiteral("/printers/main/status")).json();
    // Three printed documents: the first receipt, the invoice and the asynchronous receipt.
    EXPECT_EQ(status.value(QStringLiteral("documents")).toObject().value(QStringLiteral("printed")).toInt(), 3);
    EXPECT_EQ(curl(QStringLiteral("GET"), QStringLiteral("/openapi.json")).json().value(QStringLiteral("openapi")).toString(),
              QStringLiteral("3.1.0"));
}

// Item discounts on the Posnet emulator: the device takes each item's
// discount, adds up the same total as the API checked, and prints them.
TEST_F(Api, DiscountedItemsPrintWithTheirDiscounts)
{
    // The emulator keeps a journal in posnet.txt and offers a pty, which is passed to the server
    // as PrinterPort. CommandPause=0 and PrinterDelay=20 are also set.
    vkp::test::EmulatorProcess posnet;
    ASSERT_TRUE(posnet.start(QStringLiteral(POSNET_EMULATOR_BIN), {}, dir.filePath(QStringLiteral("posnet.txt"))));
    start({QStringLiteral("PrinterProtocol=Posnet"), QStringLiteral("PrinterInterface=0"),
           QStringLiteral("PrinterPort=") + posnet.pty, QStringLiteral("CommandPause=0"), QStringLiteral("PrinterDelay=20")});
    // 10 × 3 − 1.50 = 28.50 and 3.33 − 0.33 = 3.00, so the total is 31.50, paid with 40 in cash.
    const Answer r = curl(QStringLiteral("POST"), QStringLiteral("/printers/main/receipts"),
                          R"({"items":[{"name":"Rower","unitPrice":"10.00","quantity":3,"vat":"A","discount":{"amount":"1.50"}},)"
                          R"({"name":"Dzwonek","unitPrice":"3.33","vat":"A","discount":{"percent":10}}],)"
                          R"("total":"31.50","payments":[{"type":"cash","amount":"40"}]})");
    ASSERT_EQ(r.status, 201) << r.body.constData();
    EXPECT_EQ(r.json().value(QStringLiteral("state")).toString(), QStringLiteral("printed")) << r.body.constData();
    EXPECT_EQ(r.json().value(QStringLiteral("total")).toString(), QStringLiteral("31.50"));
    const QString journal = posnet.journal();
    // The journal shows each discount as a negative amount, the percent discount's label, and the
    // sum line with the emulator's own spacing.
    EXPECT_TRUE(journal.contains(QStringLiteral("-1.50")) && journal.contains(QStringLiteral("-0.33")))
        << journal.toStdString();
    EXPECT_TRUE(journal.contains(QStringLiteral("Rabat 10%"))) << journal.toStdString();
    EXPECT_TRUE(journal.contains(QStringLiteral("SUMA PLN                           31.50"))) << journal.toStdString();
    vkp::test::stopProcesses({&server, &posnet.process});
}

// The event stream, read by curl: the printers' states open it, then a
// posted receipt's way to "printed".
TEST_F(Api, EventStreamShowsAReceiptPrinted)
{
    start();
    QProcess stream;
    // -N turns off curl's buffering, so each event is visible as soon as it arrives.
    stream.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-N"),
                                          QStringLiteral("http://127.0.0.1:%1/api/v1/events").arg(port)});
    ASSERT_TRUE(stream.waitForStarted(5000));
    QByteArray seen;
    ASSERT_TRUE(vkp::test::waitGathering(stream, seen, [&] { return seen.contains("event: printer"); }, 10000))
        << seen.constData();
    EXPECT_TRUE(seen.contains(R"("printer":"main")")) << seen.constData();

    const Answer r = curl(QStringLiteral("POST"), QStringLiteral("/printers/main/receipts"), kReceipt);
    ASSERT_EQ(r.status, 201) << r.body.constData();
    // The exact data line expected for this document, with its members in the order the server
    // writes them.
    const QByteArray printed = R"({"id":)" + QByteArray::number(r.json().value(QStringLiteral("id")).toInteger()) +
                               R"(,"printer":"main","queueState":3,"state":"printed"})";
    EXPECT_TRUE(vkp::test::waitGathering(stream, seen, [&] { return seen.contains(printed); }, 10000))
        << seen.constData();
    // The data line must come right after its event line, as one event block.
    EXPECT_TRUE(seen.contains("event: document\ndata: " + printed)) << seen.constData();
    // The stream never ends by itself, so curl is killed.
    stream.kill();
    stream.waitForFinished(5000);
}

TEST_F(Api, BadRequestsAreRefusedAndNothingIsQueued)
{
    start();
    // Each case sets the expected status and the "code" member of the problem body.
    struct Case {
        const char *what;
        QString method, path;
        QByteArray body;
        QStringList headers;
        int status;
        const char *code;
    } cases[] = {
        {"unknown printer", QStringLiteral("POST"), QStringLiteral("/printers/nope/receipts"), kReceipt, {}, 404, "printer-not-found"},
        {"unknown printer's state", QStringLiteral("GET"), QStringLiteral("/printers/nope/status"), {}, {}, 404, "printer-not-found"},
        {"malformed JSON", QStringLiteral("POST"), QStringLiteral("/printers/main/receipts"), "{\"items\":[", {}, 400, "malformed-json"},
        {"a wrong rate", QStringLiteral("POST"), QStringLiteral("/printers/main/receipts"),
         R"({"items":[{"name":"A","unitPrice":"1","vat":"X"}]})", {}, 400, "wrong-vat-rate"},
        {"a bad key", QStringLiteral("POST"), QStringLiteral("/printers/main/receipts"), kReceipt,
         {QStringLiteral("Idempotency-Key: a b")}, 400, "validation"},
        {"a body too large", QStringLiteral("POST"), QStringLiteral("/printers/main/receipts"),
         QByteArray(2 * 1024 * 1024, ' '), {}, 413, "too-large"},
        {"unknown document", QStringLiteral("GET"), QStringLiteral("/documents/999"), {}, {}, 404, "document-not-found"},
        {"unknown path", QStringLiteral("GET"), QStringLiteral("/nothing"), {}, {}, 404, "not-found"},
    };
    for (const Case &c : cases) {
        const Answer a = curl(c.method, c.path, c.body, c.headers);
        EXPECT_EQ(a.status, c.status) << c.what << ": " << a.body.constData();
        EXPECT_EQ(a.json().value(QStringLiteral("code")).toString(), QLatin1String(c.code)) << c.what;
    }
    // None of the refused requests left a document behind.
    EXPECT_TRUE(documents().isEmpty());
}

TEST_F(Api, RetryAfterADroppedConnectionPrintsOnce)
{
    start();
    // The client sends its request and goes before the answer.
    {
        QTcpSocket s;
        s.connectToHost(QStringLiteral("127.0.0.1"), port);
        ASSERT_TRUE(s.waitForConnected(3000));
        // Content-Length matches kReceipt, so the server receives a complete request carrying the
        // key order-17.
        s.write("POST /api/v1/printers/main/receipts HTTP/1.1\r\nHost: x\r\nIdempotency-Key: order-17\r\n"
                "Content-Type: application/json\r\nContent-Length: " +
                QByteArray::number(kReceipt.size()) + "\r\n\r\n" + kReceipt);
        ASSERT_TRUE(s.waitForBytesWritten(3000));
        // The connection is dropped without reading, so the client never sees the answer.
        s.abort();
    }
    const Answer first = curl(QStringLiteral("POST"), QStringLiteral("/printers/main/receipts"), kReceipt,
                              {QStringLiteral("Idempotency-Key: order-17")});
    const Answer second = curl(QStringLiteral("POST"), QStringLiteral("/printers/main/receipts"), kReceipt,
                               {QStringLiteral("Idempotency-Key: order-17")});
    // Both retries get 201 with the id of the document from the dropped request, and exactly one
    // document exists and is printed.
    ASSERT_EQ(first.status, 201) << first.body.constData();
    EXPECT_EQ(second.status, 201);
    EXPECT_EQ(first.json().value(QStringLiteral("id")), second.json().value(QStringLiteral("id")));
    EXPECT_EQ(documents().size(), 1);
    EXPECT_EQ(printed(), 1);
    EXPECT_EQ(documents(QStringLiteral("?requestId=order-17")).size(), 1);

    // The same key with another body is a conflict, and nothing more is queued.
    const Answer other = curl(QStringLiteral("POST"), QStringLiteral("/printers/main/receipts"),
                              R"({"items":[{"name":"Inne","unitPrice":"1","vat":"A"}]})", {QStringLiteral("Idempotency-Key: order-17")});
    // The key order-17 with another body gets 422 idempotency-conflict.
    EXPECT_EQ(other.status, 422);
    EXPECT_EQ(other.json().value(QStringLiteral("code")).toString(), QStringLiteral("idempotency-conflict"));
    EXPECT_EQ(documents().size(), 1);
}

TEST_F(Api, RetryAfterAKilledServerAnswersTheSameDocument)
{
    start();
    // wait=0 answers without waiting for the print, so the kill may hit before, during or after
    // printing.
    const Answer first = curl(QStringLiteral("POST"), QStringLiteral("/printers/main/receipts?wait=0"), kReceipt,
                              {QStringLiteral("Idempotency-Key: order-18")});
    ASSERT_TRUE(first.status == 201 || first.status == 202) << first.body.constData();
    server.kill(); // no chance to tidy up
    server.waitForFinished(5000);
    // The restart keeps the port and the data folder, so the retry reaches the same store.
    start();
    // The document may have been cut short in the device (kept for the operator
    // in "printing"), so the retry waits only a second for its outcome.
    const Answer retry = curl(QStringLiteral("POST"), QStringLiteral("/printers/main/receipts?wait=1"), kReceipt,
                              {QStringLiteral("Idempotency-Key: order-18")});
    EXPECT_EQ(retry.json().value(QStringLiteral("id")), first.json().value(QStringLiteral("id"))) << retry.body.constData();
    EXPECT_EQ(documents().size(), 1);
    // At most one print, whatever state the kill left the document in.
    EXPECT_LE(printed(), 1);
}

TEST_F(Api, TokensAreNeededOnceOneIsStored)
{
    int code = -1;
    // --add-token prints the new token and exits with 0; a token of at least 40 characters is
    // expected.
    const QString token = QString::fromUtf8(tool({QStringLiteral("--add-token"), QStringLiteral("shop")}, &code));
    ASSERT_EQ(code, 0);
    ASSERT_GE(token.size(), 40);
    EXPECT_EQ(tool({QStringLiteral("--list-tokens")}), QByteArray("shop"));
    // Only the salted hash is stored.
    QByteArray stored;
    // Every file under dir/cfg is read: the token's name is there, but the token text is not.
    for (const QString &f : {QStringLiteral("cfg")})
        for (QDirIterator it(dir.filePath(f), QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
            QFile file(it.next());
            file.open(QIODevice::ReadOnly);
            stored += file.readAll();
        }
    EXPECT_TRUE(stored.contains("shop:"));
    EXPECT_FALSE(stored.contains(token.toUtf8()));

    start();
    // Once a token is stored, a request without the header and one with a wrong token both get 401
    // "unauthorized"; the stored token gets 200.
    EXPECT_EQ(curl(QStringLiteral("GET"), QStringLiteral("/printers")).status, 401);
    const Answer wrong = curl(QStringLiteral("GET"), QStringLiteral("/printers"), {}, {QStringLiteral("Authorization: Bearer nope")});
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(wrong.json().value(QStringLiteral("code")).toString(), QStringLiteral("unauthorized"));
    EXPECT_EQ(curl(QStringLiteral("GET"), QStringLiteral("/printers"), {}, {QStringLiteral("Authorization: Bearer ") + token}).status,
              200);

    // The server is stopped first, and the removal's message says a running server would still
    // accept the token until its next start.
    vkp::test::stopProcesses({&server});
    EXPECT_EQ(tool({QStringLiteral("--remove-token"), QStringLiteral("shop")}, &code), QByteArray("token shop removed; a running server refuses it after its next start"));
    EXPECT_EQ(tool({QStringLiteral("--list-tokens")}), QByteArray());
}

TEST_F(Api, TlsWithATestCertificate)
{
    const QString cert = dir.filePath(QStringLiteral("api.crt")), key = dir.filePath(QStringLiteral("api.key"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                   QStringLiteral("-nodes"), QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert,
                   QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")});
    ASSERT_TRUE(openssl.waitForFinished(60000));
    ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().constData();
    start({QStringLiteral("ApiCertFile=") + cert, QStringLiteral("ApiKeyFile=") + key});

    scheme = QStringLiteral("https");
    // --cacert makes curl trust the test certificate.
    curlExtra = {QStringLiteral("--cacert"), cert};
    const Answer r = curl(QStringLiteral("POST"), QStringLiteral("/printers/main/receipts"), kReceipt);
    EXPECT_EQ(r.status, 201) << r.body.constData();
    // Without trusting the certificate, and in plain HTTP, nothing is answered.
    curlExtra.clear();
    // Without that trust the handshake fails, so curl gets no HTTP answer and reports status 0.
    EXPECT_EQ(curl(QStringLiteral("GET"), QStringLiteral("/printers")).status, 0);
    scheme = QStringLiteral("http");
    // Plain HTTP sent to the TLS port does not get a 200.
    EXPECT_NE(curl(QStringLiteral("GET"), QStringLiteral("/printers")).status, 200);
}

} // namespace

namespace {

TEST_F(Api, DeviceActionsRunOncePerKey)
{
    start();
    // The clock comes back as "yyyy-MM-dd hh:mm:ss" text.
    const Answer clock = curl(QStringLiteral("GET"), QStringLiteral("/printers/main/clock"));
    ASSERT_EQ(clock.status, 200) << clock.body.constData();
    EXPECT_EQ(QDateTime::fromString(clock.json().value(QStringLiteral("clock")).toString(), QStringLiteral("yyyy-MM-dd hh:mm:ss")).isValid(),
              true);

    const Answer in = curl(QStringLiteral("POST"), QStringLiteral("/printers/main/cash"), R"({"operation":"in","amount":"100.00"})",
                           {QStringLiteral("Idempotency-Key: shift-1-in")});
    ASSERT_EQ(in.status, 200) << in.body.constData();
    const Answer again = curl(QStringLiteral("POST"), QStringLiteral("/printers/main/cash"), R"({"operation":"in","amount":"100.00"})",
                              {QStringLiteral("Idempotency-Key: shift-1-in")});
    // The second call with key shift-1-in replays the first answer byte for byte.
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.body, in.body);
    // The device heard of it once.
    QFile log(dir.filePath(QStringLiteral("log.txt")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // The server log records the cash-in line only once, so the device ran the action a single
    // time.
    EXPECT_EQ(QString::fromUtf8(log.readAll()).count(QStringLiteral("CashIn: 100.00 - SUCCESS")), 1);

    const Answer otherBody = curl(QStringLiteral("POST"), QStringLiteral("/printers/main/cash"), R"({"operation":"out","amount":"5"})",
                                  {QStringLiteral("Idempotency-Key: shift-1-in")});
    // The same key with another body gets 422; an unknown operation gets 400, naming "operation"
    // as the field.
    EXPECT_EQ(otherBody.status, 422);
    const Answer bad = curl(QStringLiteral("POST"), QStringLiteral("/printers/main/cash"), R"({"operation":"sideways","amount":"5"})");
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.json().value(QStringLiteral("field")).toString(), QStringLiteral("operation"));
    // QByteArray("") sends an empty body with its Content-Type, as these POSTs take no input.
    EXPECT_EQ(curl(QStringLiteral("POST"), QStringLiteral("/printers/main/drawer"), QByteArray("")).status, 200);
    EXPECT_EQ(curl(QStringLiteral("POST"), QStringLiteral("/printers/nope/reports/daily"), QByteArray("")).status, 404);
    const Answer report = curl(QStringLiteral("POST"), QStringLiteral("/printers/main/reports/daily"), QByteArray(""));
    EXPECT_EQ(report.status, 200) << report.body.constData();
}

} // namespace

namespace {

// A device that does not answer: documents wait in the queue (202), device
// actions are refused at once, nothing is lost.
TEST_F(Api, ASilentDeviceLeavesDocumentsQueued)
{
    start({QStringLiteral("PrinterProtocol=Posnet"), QStringLiteral("PrinterInterface=1"), QStringLiteral("PrinterIP=127.0.0.1"),
           QStringLiteral("PrinterIPPort=%1").arg(vkp::test::freePort())});
    const Answer r = curl(QStringLiteral("POST"), QStringLiteral("/printers/main/receipts?wait=1"), kReceipt,
                          {QStringLiteral("Idempotency-Key: k-offline")});
    // After the one-second wait the document is answered 202 and stays "queued".
    ASSERT_EQ(r.status, 202) << r.body.constData();
    EXPECT_EQ(r.json().value(QStringLiteral("state")).toString(), QStringLiteral("queued"));
    const Answer drawer = curl(QStringLiteral("POST"), QStringLiteral("/printers/main/drawer"), QByteArray(""),
                               {QStringLiteral("Idempotency-Key: d-offline")});
    // A device action is not queued; it is refused at once with 503 "device-offline".
    EXPECT_EQ(drawer.status, 503) << drawer.body.constData();
    EXPECT_EQ(drawer.json().value(QStringLiteral("code")).toString(), QStringLiteral("device-offline"));
    const QJsonObject status = curl(QStringLiteral("GET"), QStringLiteral("/printers/main/status")).json();
    EXPECT_FALSE(status.value(QStringLiteral("connected")).toBool());
    // The status reports the device as not connected, with the one document still queued.
    EXPECT_EQ(status.value(QStringLiteral("documents")).toObject().value(QStringLiteral("queued")).toInt(), 1);
}

// Without a stored token only this machine is served, and the log says so.
TEST_F(Api, WithoutTokensOnlyThisMachineIsServed)
{
    QString outside;
    // Takes a non-loopback IPv4 address of this machine (the last one listed), so the request
    // arrives from outside the loopback.
    for (const QHostAddress &a : QNetworkInterface::allAddresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback())
            outside = a.toString();
    if (outside.isEmpty())
        GTEST_SKIP() << "no address but the loopback";
    // Listens on all addresses with no token stored: the loopback gets 200, and the other address
    // of the same machine gets 403.
    start({QStringLiteral("ApiAddress=0.0.0.0")});
    EXPECT_EQ(curl(QStringLiteral("GET"), QStringLiteral("/printers")).status, 200);
    QProcess c;
    c.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
                                     QStringLiteral("%{http_code}"),
                                     QStringLiteral("http://%1:%2/api/v1/printers").arg(outside).arg(port)});
    c.waitForFinished(10000);
    EXPECT_EQ(c.readAllStandardOutput(), QByteArray("403"));
    QFile log(dir.filePath(QStringLiteral("log.txt")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // The server log holds the warning that no access tokens are stored.
    EXPECT_TRUE(QString::fromUtf8(log.readAll()).contains(QStringLiteral("brak tokenów dostępu")));
}

} // namespace

namespace {

// Python's http.client as the client: a receipt and its document on one keep-alive connection.
TEST_F(Api, PythonClientOnOneConnection)
{
    start();
    // One HTTPConnection serves both requests. The POST's Location header is fetched on the same
    // connection, so the server must keep it open after the first answer.
    const QString script = QStringLiteral(R"(
import http.client, json, sys
c = http.client.HTTPConnection("127.0.0.1", int(sys.argv[1]))
c.request("POST", "/api/v1/printers/main/receipts", body=sys.argv[2], headers={"Content-Type": "application/json", "Idempotency-Key": "py-1"})
r = c.getresponse(); doc = json.loads(r.read())
c.request("GET", r.getheader("Location"))
g = c.getresponse(); again = json.loads(g.read())
print(r.status, doc["state"], g.status, again["id"] == doc["id"])
)");
    QProcess py;
    // The port and the body are passed as arguments; python3 must be on the PATH.
    py.start(QStringLiteral("python3"), {QStringLiteral("-c"), script, QString::number(port), QString::fromUtf8(kReceipt)});
    ASSERT_TRUE(py.waitForFinished(60000));
    // The expected output is 201 with "printed" for the POST, then 200 with the same id for the
    // GET.
    EXPECT_EQ(py.readAllStandardOutput().trimmed(), QByteArray("201 printed 200 True")) << py.readAllStandardError().constData();
}

} // namespace
