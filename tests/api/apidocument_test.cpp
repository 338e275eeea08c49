// Reading a document body: what is refused names its field and code; what is
// taken comes out as the queue stores it. And the OpenAPI description lists
// exactly the routes the server answers.
#include "api/apidocument.h"
#include "api/apievents.h"
#include "api/apiserver.h"

#include "foundation/database/keldatabase.h"
#include "intake/queuestore.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

using namespace vkp;

namespace {

// One valid item with no quantity, so the default quantity of 1 makes it worth 12.50. Each refusal
// case changes one thing around it, so only that one field can be at fault.
const QByteArray kItem = R"({"name":"Rower","unitPrice":"12.50","vat":"A"})";

// Wraps item JSON into a body's "items" array and appends any further top-level members after a
// comma. For example, receipt(kItem, "\"total\":\"12.00\"") gives
// {"items":[kItem],"total":"12.00"}. With lRest empty no comma is added, so the body stays valid
// JSON.
QByteArray receipt(const QByteArray &lItems, const QByteArray &lRest = QByteArray())
{
    return "{\"items\":[" + lItems + "]" + (lRest.isEmpty() ? QByteArray() : "," + lRest) + "}";
}

} // namespace

// An empty expected field means the body was refused before any field was looked at. That is so
// for text that is not JSON, for a top-level array, and for nine nested arrays, which count as
// malformed JSON rather than as a validation error.
TEST(ApiDocument, RefusalsNameTheFieldAndCode)
{
    // what labels a failing case in the test output. invoice selects the invoice reading, under
    // which "number" is required rather than refused. code and field are compared with what
    // ReadDocument writes into the problem.
    struct Case {
        const char *what;
        QByteArray body;
        bool invoice;
        const char *code, *field;
    } cases[] = {
        {"not JSON", "{\"items\":[", false, "malformed-json", ""},
        {"not an object", "[1]", false, "malformed-json", ""},
        {"too deep", "{\"items\":[[[[[[[[[1]]]]]]]]]}", false, "malformed-json", ""},
        {"unknown field", receipt(kItem, "\"colour\":\"red\""), false, "validation", "colour"},
        {"invoice field on a receipt", receipt(kItem, "\"number\":\"FV/1\""), false, "validation", "number"},
        {"invoice without number", receipt(kItem), true, "validation", "number"},
        {"no items", "{\"items\":[]}", false, "validation", "items"},
        {"items not an array", "{\"items\":{}}", false, "validation", "items"},
        {"unknown item field", receipt(R"({"name":"A","unitPrice":"1","vat":"A","pkwiu":"x"})"), false, "validation",
         "items[0].pkwiu"},
        {"price with three places", receipt(R"({"name":"A","unitPrice":"1.001","vat":"A"})"), false, "validation",
         "items[0].unitPrice"},
        {"price with a thousands separator", receipt(R"({"name":"A","unitPrice":"1,299.00","vat":"A"})"), false,
         "validation", "items[0].unitPrice"},
        {"quantity with four places", receipt(R"({"name":"A","unitPrice":"1","quantity":"1.2345","vat":"A"})"), false,
         "validation", "items[0].quantity"},
        {"price zero", receipt(R"({"name":"A","unitPrice":0,"vat":"A"})"), false, "validation", "items[0].unitPrice"},
        {"price negative", receipt(R"({"name":"A","unitPrice":-1,"vat":"A"})"), false, "validation",
         "items[0].unitPrice"},
        {"price out of range", receipt(R"({"name":"A","unitPrice":"100000000","vat":"A"})"), false, "validation",
         "items[0].unitPrice"},
        {"price a boolean", receipt(R"({"name":"A","unitPrice":true,"vat":"A"})"), false, "validation",
         "items[0].unitPrice"},
        {"unknown VAT rate", receipt(R"({"name":"A","unitPrice":"1","vat":"Q"})"), false, "wrong-vat-rate",
         "items[0].vat"},
        {"VAT missing", receipt(R"({"name":"A","unitPrice":"1"})"), false, "validation", "items[0].vat"},
        {"name missing", receipt(R"({"unitPrice":"1","vat":"A"})"), false, "validation", "items[0].name"},
        {"control character", receipt(R"({"name":"A\u0007","unitPrice":"1","vat":"A"})"), false, "validation",
         "items[0].name"},
        {"name too long", receipt("{\"name\":\"" + QByteArray(256, 'x') + "\",\"unitPrice\":\"1\",\"vat\":\"A\"}"), false,
         "validation", "items[0].name"},
        {"total other than the items", receipt(kItem, "\"total\":\"12.00\""), false, "total-mismatch", "total"},
        {"payments short of the total", receipt(kItem, R"("payments":[{"type":"card","amount":"10"}])"), false,
         "total-mismatch", "payments"},
        {"change out of a card", receipt(kItem, R"("payments":[{"type":"card","amount":"20"}])"), false,
         "total-mismatch", "payments"},
        {"unknown payment type", receipt(kItem, R"("payments":[{"type":"bitcoin","amount":"20"}])"), false,
         "validation", "payments[0].type"},
        {"discount both ways", receipt(R"({"name":"A","unitPrice":"10","vat":"A","discount":{"amount":"1","percent":5}})"),
         false, "validation", "items[0].discount"},
        {"discount of neither kind", receipt(R"({"name":"A","unitPrice":"10","vat":"A","discount":{}})"), false,
         "validation", "items[0].discount"},
        {"discount not an object", receipt(R"({"name":"A","unitPrice":"10","vat":"A","discount":"1.00"})"), false,
         "validation", "items[0].discount"},
        {"discount above the value", receipt(R"({"name":"A","unitPrice":"10","quantity":2,"vat":"A","discount":{"amount":"20.01"}})"),
         false, "validation", "items[0].discount.amount"},
        {"discount of the whole value", receipt(R"({"name":"A","unitPrice":"10","vat":"A","discount":{"amount":10}})"),
         false, "validation", "items[0].discount.amount"},
        {"discount negative", receipt(R"({"name":"A","unitPrice":"10","vat":"A","discount":{"amount":-1}})"), false,
         "validation", "items[0].discount.amount"},
        {"discount negative text", receipt(R"({"name":"A","unitPrice":"10","vat":"A","discount":{"amount":"-1.00"}})"),
         false, "validation", "items[0].discount.amount"},
        {"discount with three places", receipt(R"({"name":"A","unitPrice":"10","vat":"A","discount":{"amount":"1.005"}})"),
         false, "validation", "items[0].discount.amount"},
        {"percent above 100", receipt(R"({"name":"A","unitPrice":"10","vat":"A","discount":{"percent":101}})"), false,
         "validation", "items[0].discount.percent"},
        {"percent negative", receipt(R"({"name":"A","unitPrice":"10","vat":"A","discount":{"percent":"-5"}})"), false,
         "validation", "items[0].discount.percent"},
        {"percent not whole", receipt(R"({"name":"A","unitPrice":"10","vat":"A","discount":{"percent":"7.5"}})"), false,
         "validation", "items[0].discount.percent"},
        {"percent of everything", receipt(R"({"name":"A","unitPrice":"10","vat":"A","discount":{"percent":100}})"),
         false, "validation", "items[0].discount.percent"},
        {"unknown discount field", receipt(R"({"name":"A","unitPrice":"10","vat":"A","discount":{"name":"x"}})"), false,
         "validation", "items[0].discount.name"},
        {"total without the discount", receipt(R"({"name":"A","unitPrice":"10","vat":"A","discount":{"amount":"1"}})", "\"total\":\"10.00\""),
         false, "total-mismatch", "total"},
        {"two further payment kinds", receipt(kItem, R"("payments":[{"type":"voucher","amount":"5"},{"type":"transfer","amount":"7.5"}])"),
         false, "validation", "payments[1].type"},
    };
    // Worked numbers behind the total and discount cases. Card 10 is short of 12.50. Card 20
    // exceeds 12.50, which is refused because only cash may give change. A discount of 20.01
    // exceeds 10 × 2 = 20. A discount of exactly 10 on a 10.00 item is refused too, so a discount
    // must leave the item above zero.
    for (const Case &c : cases) {
        // Built fresh for each case, so a code or field left by the previous case cannot satisfy
        // this one's checks.
        api::TApiDocument doc;
        api::TApiProblem problem;
        EXPECT_FALSE(api::ReadDocument(c.body, c.invoice, doc, problem)) << c.what;
        // The reader's own message is printed on failure to show why the code differed.
        EXPECT_EQ(problem.code, QLatin1String(c.code)) << c.what << ": " << problem.text.toStdString();
        EXPECT_EQ(problem.field, QLatin1String(c.field)) << c.what;
        // Every refusal, whatever its code, is expected to carry HTTP status 400.
        EXPECT_EQ(problem.status, 400) << c.what;
    }
}

// Both numbers and decimal strings are read, including "3,99" with a comma, and "vat":"23" is
// accepted next to a letter rate.
TEST(ApiDocument, TakenBodiesComeOutAsTheQueueKeepsThem)
{
    api::TApiDocument doc;
    api::TApiProblem problem;
    // Numbers and decimal strings (a comma too), the default quantity, change out of cash.
    ASSERT_TRUE(api::ReadDocument(
        R"({"items":[{"name":"Rower","unitPrice":12.5,"quantity":"2","vat":"23"},{"name":"Dzwonek","unitPrice":"3,99","vat":"B","unit":"szt"}],
            "payments":[{"type":"card","amount":"20"},{"type":"cash","amount":50},{"type":"voucher","amount":"1.99"}],
            "total":"28.99","reference":"ZAM-7"})",
        false, doc, problem))
        << problem.text.toStdString();
    ASSERT_EQ(doc.items.size(), 2);
    // The value is the unit price times the quantity: 12.5 × "2" = 25.0, whether the price is
    // given as a number or as text.
    EXPECT_DOUBLE_EQ(doc.items[0].value, 25.0);
    // The second item gives no quantity, so it defaults to 1.
    EXPECT_DOUBLE_EQ(doc.items[1].quantity, 1.0);
    EXPECT_EQ(doc.items[1].unit, QStringLiteral("szt"));
    // 25.00 + 3.99 = 28.99, which matches the stated "total"; a different total would have been
    // refused as total-mismatch.
    EXPECT_DOUBLE_EQ(doc.total, 28.99);
    EXPECT_DOUBLE_EQ(doc.card, 20.0);
    EXPECT_DOUBLE_EQ(doc.cash, 50.0);
    EXPECT_DOUBLE_EQ(doc.other, 1.99);
    // The payment that is neither card nor cash keeps its type name next to its amount in "other".
    EXPECT_EQ(doc.otherName, QStringLiteral("voucher"));
    // Paid 20 + 50 + 1.99 = 71.99 against 28.99, so the change is 43.00, which the 50 in cash
    // covers.
    EXPECT_DOUBLE_EQ(doc.change, 43.0);
    EXPECT_EQ(doc.reference, QStringLiteral("ZAM-7"));

    // Without payments the total is paid in cash.
    ASSERT_TRUE(api::ReadDocument(receipt(kItem), false, doc, problem));
    // With no payments the whole 12.50 is taken as cash, so nothing comes back as change.
    EXPECT_DOUBLE_EQ(doc.cash, 12.5);
    EXPECT_DOUBLE_EQ(doc.change, 0.0);

    // With invoice set, number, buyer, nip, paymentForm and dueDate are accepted; on a receipt
    // "number" is refused, as the refusal cases show.
    ASSERT_TRUE(api::ReadDocument(
        receipt(kItem, R"("number":"FV/1/2026","buyer":["Firma Sp. z o.o.","ul. Polna 1"],"nip":"5260250274","paymentForm":"przelew","dueDate":"2026-12-31")"),
        true, doc, problem))
        << problem.text.toStdString();
    EXPECT_TRUE(doc.invoice);
    // The buyer stays a list of lines, in the order given.
    EXPECT_EQ(doc.buyer, QStringList({QStringLiteral("Firma Sp. z o.o."), QStringLiteral("ul. Polna 1")}));
}

// Keys of 1 to 255 characters are accepted, while 256 characters or an empty key are refused. A
// space or letters outside ASCII are refused, but '-' and '/' pass.
TEST(ApiDocument, RequestKeys)
{
    EXPECT_TRUE(api::ValidRequestKey(QStringLiteral("order-17/2")));
    EXPECT_TRUE(api::ValidRequestKey(QString(255, QLatin1Char('k'))));
    EXPECT_FALSE(api::ValidRequestKey(QString()));
    EXPECT_FALSE(api::ValidRequestKey(QString(256, QLatin1Char('k'))));
    EXPECT_FALSE(api::ValidRequestKey(QStringLiteral("a b")));
    EXPECT_FALSE(api::ValidRequestKey(QStringLiteral("zażółć")));
}

// The queue side: one document per key, a conflict for another body, keys forgotten after their days.
TEST(ApiDocument, OneDocumentPerKeyInTheQueue)
{
    // The queue lives in an SQLite file inside a temporary folder, which is removed with dir when
    // the test ends.
    QTemporaryDir dir;
    std::unique_ptr<TKelDatabase> db(TKelDatabase::CreateSQLite(dir.filePath(QStringLiteral("q.db"))));
    queue::CreateTables(*db);
    api::CreateApiTables(*db);
    api::TApiDocument doc;
    api::TApiProblem problem;
    // Two copies of kItem give a stored document with two lines (counted in vkp_receipts_pr) and a
    // total of 2 × 12.50 = 25.00.
    ASSERT_TRUE(api::ReadDocument(receipt(kItem + "," + kItem), false, doc, problem));

    // Stored for printer "main" under key k1 with body hash h1. Being the first under k1, it is
    // new and enters the queue as queued.
    const api::TStoreResult first = api::StoreDocument(*db, QStringLiteral("main"), doc, QStringLiteral("k1"), QStringLiteral("h1"));
    EXPECT_FALSE(first.earlier);
    EXPECT_EQ(db->GetValueI(QStringLiteral("SELECT pstatus FROM vkp_receipts WHERE id=%1").arg(first.id)), queue::StatusQueued);
    EXPECT_EQ(db->GetValueI(QStringLiteral("SELECT COUNT(*) FROM vkp_receipts_pr WHERE idr=%1").arg(first.id)), 2);

    // The same key with the same hash returns the earlier document's id instead of adding a row.
    const api::TStoreResult again = api::StoreDocument(*db, QStringLiteral("main"), doc, QStringLiteral("k1"), QStringLiteral("h1"));
    EXPECT_TRUE(again.earlier);
    EXPECT_FALSE(again.conflict);
    EXPECT_EQ(again.id, first.id);
    // The same key with another hash is a conflict, and the receipt count stays at one.
    const api::TStoreResult other = api::StoreDocument(*db, QStringLiteral("main"), doc, QStringLiteral("k1"), QStringLiteral("h2"));
    EXPECT_TRUE(other.conflict);
    EXPECT_EQ(db->GetValueI(QStringLiteral("SELECT COUNT(*) FROM vkp_receipts")), 1);
    // The stored total comes back as text with two decimal places: "25.00".
    EXPECT_EQ(api::DocumentJson(*db, first.id).value(QStringLiteral("total")).toString(), QStringLiteral("25.00"));

    // An action's key is claimed once; its answer is replayed.
    EXPECT_TRUE(api::ClaimAction(*db, QStringLiteral("a1"), QStringLiteral("x")).claimed);
    // While a1 is claimed but has no stored answer, a second claim fails and has nothing to
    // replay.
    api::TActionClaim unknown = api::ClaimAction(*db, QStringLiteral("a1"), QStringLiteral("x"));
    EXPECT_FALSE(unknown.claimed);
    EXPECT_TRUE(unknown.answer.isEmpty());
    api::StoreActionAnswer(*db, QStringLiteral("a1"), 200, "{}");
    // A replayed answer is the stored status, a space, then the stored body.
    EXPECT_EQ(api::ClaimAction(*db, QStringLiteral("a1"), QStringLiteral("x")).answer, QByteArray("200 {}"));
    // Documents and actions share one key space, so claiming the document key k1 as an action is a
    // conflict, even with the same hash h1.
    EXPECT_TRUE(api::ClaimAction(*db, QStringLiteral("k1"), QStringLiteral("h1")).conflict); // a document's key

    // Discounts: the items' discount columns, the total after them.
    ASSERT_TRUE(api::ReadDocument(
        receipt(R"({"name":"A","unitPrice":"10.00","quantity":3,"vat":"A","discount":{"amount":"1.50"}},)"
                R"({"name":"B","unitPrice":"3.33","vat":"A","discount":{"percent":"10"}},)"
                R"({"name":"C","unitPrice":"2","vat":"A","discount":{"percent":0}})",
                "\"total\":\"33.50\""),
        false, doc, problem))
        << problem.text.toStdString();
    // 10% of 3.33 is 0.333, which rounds to 0.33.
    EXPECT_DOUBLE_EQ(doc.items[1].discount, 0.33); // 10% of 3.33, half up to grosze
    // Stored with an empty key and hash, which StoreDocument accepts.
    const qint64 discounted = api::StoreDocument(*db, QStringLiteral("main"), doc, QString(), QString()).id;
    // Reads one column of this document's line whose pname is lName; the item names here are
    // fixed, so each query matches one line.
    const auto column = [&](const char *lColumn, const char *lName) {
        return db->GetValue(QStringLiteral("SELECT %1 FROM vkp_receipts_pr WHERE idr=%2 AND pname='%3'")
                                .arg(QLatin1String(lColumn))
                                .arg(discounted)
                                .arg(QLatin1String(lName)),
                            QString(), 0);
    };
    // An amount discount is marked in prabat, with its amount in prabatvalue and prabatproc left
    // at 0.
    EXPECT_EQ(column("prabat", "A").toInt(), 1);
    EXPECT_DOUBLE_EQ(column("prabatvalue", "A").toDouble(), 1.5);
    EXPECT_EQ(column("prabatproc", "A").toInt(), 0);
    EXPECT_DOUBLE_EQ(column("ptotal", "A").toDouble(), 30.0); // the value before the discount
    EXPECT_EQ(column("prabat", "B").toInt(), 1);
    EXPECT_EQ(column("prabatproc", "B").toInt(), 0); // sent as the amount the total was checked with
    EXPECT_DOUBLE_EQ(column("prabatvalue", "B").toDouble(), 0.33);
    EXPECT_EQ(column("prabatname", "B"), QStringLiteral("10%"));
    // A discount of 0 percent leaves the line unmarked.
    EXPECT_EQ(column("prabat", "C").toInt(), 0);
    // The total read back from the stored lines equals the 33.50 that ReadDocument checked.
    EXPECT_EQ(api::DocumentJson(*db, discounted).value(QStringLiteral("total")).toString(), QStringLiteral("33.50"));

    // Only k1's record is dated back to 2000, so ForgetOldKeys with 30 days removes exactly one
    // key, while a1, stored just now, stays.
    db->ExecSQL(QStringLiteral("UPDATE vkp_api_requests SET pdate='2000-01-01 00:00:00' WHERE pkey='k1'"));
    EXPECT_EQ(api::ForgetOldKeys(*db, 30), 1);
    // A forgotten key no longer finds its document.
    EXPECT_EQ(api::DocumentByKey(*db, QStringLiteral("k1")), 0);
    // DocumentByKey finds no document under a1, because a1 is an action's key.
    EXPECT_EQ(api::DocumentByKey(*db, QStringLiteral("a1")), 0); // still known, as an action
    // a1 is still claimed, so its key cannot be claimed again.
    EXPECT_FALSE(api::ClaimAction(*db, QStringLiteral("a1"), QStringLiteral("x")).claimed);
}

// docs/openapi.json is read from the source tree, whose path comes from the VKP_SOURCE_DIR build
// define.
TEST(ApiOpenApi, DescribesExactlyTheRoutesTheServerAnswers)
{
    QFile f(QStringLiteral(VKP_SOURCE_DIR "/docs/openapi.json"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    // The served description is the file.
    EXPECT_EQ(OpenApiDocument(), text);
    // Each path's member names are taken as methods and upper-cased ("post" becomes "POST"), then
    // joined with the path as "METHOD path", the same form built from ApiRoutes.
    const QJsonObject paths = QJsonDocument::fromJson(text).object().value(QStringLiteral("paths")).toObject();
    QSet<QString> described, served;
    for (auto p = paths.begin(); p != paths.end(); ++p)
        for (const QString &method : p.value().toObject().keys())
            described.insert(method.toUpper() + QLatin1Char(' ') + p.key());
    for (const TApiRoute &r : ApiRoutes())
        served.insert(QLatin1String(r.method) + QLatin1Char(' ') + QLatin1String(r.path));
    // Equal sets mean no route is described without being served, and none is served without being
    // described.
    EXPECT_EQ(described, served);
}

// The event broadcaster: a stream gets the events after its last one; one that
// fell further behind than the events kept is told it missed some.
TEST(ApiEvents, StreamsResumeAndLearnWhatTheyMissed)
{
    // After is the position a stream has seen up to; Take moves it forward and sets missed.
    api::TApiEvents events;
    qint64 after = events.Last();
    bool missed = true;
    // Nothing has been published, so Take with a zero wait returns at once with nothing.
    EXPECT_TRUE(events.Take(after, 0, missed).isEmpty());
    events.Publish("document", {{QStringLiteral("id"), 7}});
    events.Publish("printer", {{QStringLiteral("printer"), QStringLiteral("main")}});
    // Both events come back in publishing order; their ids start at 1, so after becomes 2.
    QList<QByteArray> got = events.Take(after, 0, missed);
    ASSERT_EQ(got.size(), 2);
    // Each event is one server-sent-events block: an id line, an event line, a data line with
    // compact JSON, and a blank line.
    EXPECT_EQ(got[0], QByteArray("id: 1\nevent: document\ndata: {\"id\":7}\n\n"));
    EXPECT_FALSE(missed);
    EXPECT_EQ(after, 2);

    // A stream that has seen nothing, while kKept + 5 further events are published. Only the
    // newest kKept are still kept, so events before them are lost to it.
    qint64 behind = 0;
    for (int i = 0; i < api::TApiEvents::kKept + 5; ++i)
        events.Publish("document", {});
    got = events.Take(behind, 0, missed);
    EXPECT_TRUE(missed);
    // It receives all the kept events, is marked as having missed some, and ends at the newest id.
    EXPECT_EQ(got.size(), api::TApiEvents::kKept);
    EXPECT_EQ(behind, events.Last());

    // Once closed, Take returns empty at once despite the 1000 ms wait, and events published
    // afterwards are not delivered.
    events.Close();
    events.Publish("document", {});
    EXPECT_TRUE(events.Take(after, 1000, missed).isEmpty()); // closed: no wait, nothing more
}
