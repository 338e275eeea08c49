// XML job documents: what is stored in the queue, what is skipped, the queue
// run and the commands.
#include "foundation/database/keldatabase.h"
#include "foundation/database/keltable.h"
#include "intake/commands/intake_fixture.h"
#include "intake/documentcheck.h"
#include "intake/queuestore.h"
#include "intake/xmljobs.h"

#include <gtest/gtest.h>

#include <QDate>

using namespace vkp;
using namespace vkp::test;

namespace {

// This stands in for the queue printer: it records each QueeTest call as a pair of id and inLP and
// prints nothing. Stored receipts therefore keep their stored status unless a test changes it by
// hand.
struct FakeQueue : IQueuePrinter {
    QList<QPair<int, QString>> runs;
    bool PrintReceiptsFromQuee(const QString &, bool) override { return true; }
    int QueeTest(int ID, const QString &inLP) override
    {
        runs.append({ID, inLP});
        return 0;
    }
};

// Cash operations that record their order and fail on demand.
struct CashDriver : RecordingDriver {
    QStringList done;
    bool failCashIn = false;
    // When failCashIn is set, this throws an Exception whose text begins with a device error code.
    // The commands test shows that such an error stops the rest of the list. A successful call
    // records, for example, "in:10".
    bool CashIn(Currency k) override
    {
        if (failCashIn)
            throw Exception(QStringLiteral("#E12#Brak gotówki"));
        done << QStringLiteral("in:") + QString::number(k.toDouble());
        return true;
    }
    bool CashOut(Currency k) override
    {
        done << QStringLiteral("out:") + QString::number(k.toDouble());
        return true;
    }
};

// A fresh SQLite database with the queue tables, the fake queue and the recording driver are
// handed to core.home through unique_ptr. The raw pointers are kept so tests can inspect them, and
// they stay valid for as long as core.home owns the objects.
struct XmlJobs : ::testing::Test {
    CoreFixture core;
    TKelDatabase *db = nullptr;
    FakeQueue *queue = nullptr;
    CashDriver *driver = nullptr;

    void SetUp() override
    {
        std::unique_ptr<TKelDatabase> d(TKelDatabase::CreateSQLite(core.dir.filePath(QStringLiteral("q.db"))));
        queue::CreateTables(*d);
        // The pointer is taken before the move, because d is empty afterwards.
        db = d.get();
        core.home->setKelDB(std::move(d));
        auto q = std::make_unique<FakeQueue>();
        queue = q.get();
        core.home->setQueuePrinter(std::move(q));
        auto drv = std::make_unique<CashDriver>();
        driver = drv.get();
        core.home->fPrinter.AttachDriver(std::move(drv));
    }
    // lp is an out parameter. The tests show it set to the number of receipts stored by this call:
    // 0 when the text is refused or only repeats earlier receipts.
    QString parse(const QString &xml, int &lp, bool runPool = false, const QString &inLP = QString())
    {
        return parseXMLCode(*core.home, xml, lp, runPool, inLP);
    }
    // The -1 default comes back when the query yields nothing, for example when the table does not
    // exist.
    qint64 count(const QString &table) { return db->GetValueI(QStringLiteral("SELECT COUNT(*) FROM ") + table, -1); }
    // One column of the document with this sender id.
    QString col(const QString &locId, const QString &column)
    {
        return db->GetValueS(QStringLiteral("SELECT ") + column + QStringLiteral(" FROM vkp_receipts WHERE plocid=?"),
                             QStringLiteral("<none>"), {TKelBoundValue(QVariant(locId))});
    }
    double num(const QString &locId, const QString &column)
    {
        // The -999 default marks a missing row, since no stored amount in these tests takes that
        // value.
        return db->GetValueD(QStringLiteral("SELECT ") + column + QStringLiteral(" FROM vkp_receipts WHERE plocid=?"),
                             -999, {TKelBoundValue(QVariant(locId))});
    }
};

QString doc(const QString &receipts, const QString &commands = QString(), const QString &rootId = QString())
{
    // An empty rootId leaves out the id attribute. Such a document is then known only by its text,
    // which the run-once commands test relies on.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><root") +
           (rootId.isEmpty() ? QString() : QStringLiteral(" id='") + rootId + QLatin1Char('\'')) +
           QStringLiteral("><receipts>") + receipts + QStringLiteral("</receipts><commands>") + commands +
           QStringLiteral("</commands></root>");
}

} // namespace

TEST_F(XmlJobs, TextThatIsNoDocumentIsRefusedAndNothingStored)
{
    // A null string, a plain word and whitespace are all refused with the same -2 answer. lp is
    // reset from 7 to 0, and even with runPool set the queue is not run.
    for (const QString &text : {QString(), QStringLiteral("ok"), QStringLiteral("   \r\n")}) {
        int lp = 7;
        EXPECT_EQ(parse(text, lp, true), QStringLiteral("-2#Nieprawidłowa odpowiedź serwera.")) << text.toStdString();
        EXPECT_EQ(lp, 0);
    }
    EXPECT_EQ(count(QStringLiteral("vkp_xml")), 0);
    EXPECT_TRUE(queue->runs.isEmpty()); // nothing else happens
    EXPECT_TRUE(core.logTexts().contains(QStringLiteral("ERROR:-2#Nieprawidłowa odpowiedź serwera.")));
}

TEST_F(XmlJobs, DocumentWithoutReceiptsOrCommandsStoresNothing)
{
    int lp = 3;
    // A well-formed root without receipts or commands still gets the success answer, and lp is
    // reset from 3 to 0.
    EXPECT_EQ(parse(QStringLiteral("<root><other/></root>"), lp), QStringLiteral("0#Połączenie nawiązano poprawnie."));
    EXPECT_EQ(lp, 0);
    EXPECT_EQ(parse(doc(QString()), lp), QStringLiteral("0#Połączenie nawiązano poprawnie."));
    EXPECT_EQ(count(QStringLiteral("vkp_xml")), 0);
    EXPECT_EQ(count(QStringLiteral("vkp_receipts")), 0);
}

TEST_F(XmlJobs, ReceiptIsStoredWithItsAttributesSymbolLineAndItems)
{
    // The id ' R1 ' and barcode ' 590 ' are padded and are expected back trimmed. rabatvalue is
    // written with a decimal comma, '0,50', and is read as 0.5.
    const QString xml = doc(QStringLiteral(
        "<receipt id=' R1 ' step='4' barcode=' 590 ' type='0' total='17.50' cash='10' visa='5' other='2.5' "
        "othername='Bon' rest='0' date='2018-05-15' drawer='1'>"
        "<item name='Chleb' price='2.50' quantity='3' vatrate='A' rabatname='Promo' rabatnarzut='2' "
        "rabatvalue='0,50' rabatproc='5'/>"
        "<item name='Mleko' price='2.75' quantity='1.5' total='4.00' vatrate='B'/>"
        "</receipt>"));
    int lp = 0;
    ASSERT_EQ(parse(xml, lp), QStringLiteral("0#Połączenie nawiązano poprawnie."));
    EXPECT_EQ(lp, 1);

    // The document itself, as UTF-8.
    ASSERT_EQ(count(QStringLiteral("vkp_xml")), 1);
    std::unique_ptr<TKelTable> x(db->GetRow(QStringLiteral("SELECT * FROM vkp_xml")));
    EXPECT_EQ(x->GetAnsiFieldByName(QStringLiteral("pdata")), xml.toUtf8());
    EXPECT_FALSE(x->GetFieldByName(QStringLiteral("pdate")).isEmpty());

    // A newly stored receipt gets status 1. The last test counts a receipt like this among those
    // pending for the printer.
    EXPECT_EQ(col(QStringLiteral("R1"), QStringLiteral("pstatus")), QStringLiteral("1"));
    EXPECT_EQ(col(QStringLiteral("R1"), QStringLiteral("preturned")), QStringLiteral("0"));
    EXPECT_EQ(col(QStringLiteral("R1"), QStringLiteral("pidxml")), x->GetFieldByName(QStringLiteral("id")));
    EXPECT_EQ(col(QStringLiteral("R1"), QStringLiteral("plocidstep")), QStringLiteral("4"));
    EXPECT_EQ(col(QStringLiteral("R1"), QStringLiteral("pbarcode")), QStringLiteral("590"));
    EXPECT_EQ(col(QStringLiteral("R1"), QStringLiteral("plocsymbol")), QStringLiteral("R1"));
    EXPECT_EQ(col(QStringLiteral("R1"), QStringLiteral("ptype")), QStringLiteral("0"));
    EXPECT_EQ(col(QStringLiteral("R1"), QStringLiteral("pdate")), QStringLiteral("2018-05-15"));
    EXPECT_EQ(col(QStringLiteral("R1"), QStringLiteral("pdrawer")), QStringLiteral("1"));
    EXPECT_EQ(col(QStringLiteral("R1"), QStringLiteral("pothers")), QStringLiteral("Bon"));
    EXPECT_DOUBLE_EQ(num(QStringLiteral("R1"), QStringLiteral("ptotal")), 17.5);
    EXPECT_DOUBLE_EQ(num(QStringLiteral("R1"), QStringLiteral("pcash")), 10);
    EXPECT_DOUBLE_EQ(num(QStringLiteral("R1"), QStringLiteral("pvisa")), 5);
    EXPECT_DOUBLE_EQ(num(QStringLiteral("R1"), QStringLiteral("pother")), 2.5);
    EXPECT_DOUBLE_EQ(num(QStringLiteral("R1"), QStringLiteral("pout")), 0);

    const QString id = col(QStringLiteral("R1"), QStringLiteral("id"));
    // With no symbol attribute, the symbol line stores the trimmed id, R1.
    EXPECT_EQ(db->GetValueS(QStringLiteral("SELECT lid || '|' || lstr FROM vkp_lines_pr WHERE idr=") + id),
              QStringLiteral("25|R1"));
    std::unique_ptr<TKelTable> items(
        db->GetTable(QStringLiteral("SELECT * FROM vkp_receipts_pr WHERE idr=") + id + QStringLiteral(" ORDER BY id")));
    ASSERT_EQ(items->RowCount(), 2);
    EXPECT_EQ(items->GetFieldByName(QStringLiteral("pname")), QStringLiteral("Chleb"));
    EXPECT_DOUBLE_EQ(items->GetFloatFieldByName(QStringLiteral("pprice")), 2.5);
    EXPECT_DOUBLE_EQ(items->GetFloatFieldByName(QStringLiteral("pquantity")), 3);
    EXPECT_DOUBLE_EQ(items->GetFloatFieldByName(QStringLiteral("ptotal")), 7.5); // price x quantity
    EXPECT_EQ(items->GetFieldByName(QStringLiteral("prate")), QStringLiteral("A"));
    EXPECT_EQ(items->GetFieldByName(QStringLiteral("prabatname")), QStringLiteral("Promo"));
    // The rabatnarzut attribute, 2 here, is stored in the prabat column.
    EXPECT_EQ(items->GetIntFieldByName(QStringLiteral("prabat")), 2);
    EXPECT_DOUBLE_EQ(items->GetFloatFieldByName(QStringLiteral("prabatvalue")), 0.5);
    // 5 % kept in hundredths of a percent, as the facade takes an item's percent.
    EXPECT_EQ(items->GetIntFieldByName(QStringLiteral("prabatproc")), 500);
    items->Next();
    EXPECT_EQ(items->GetFieldByName(QStringLiteral("pname")), QStringLiteral("Mleko"));
    EXPECT_DOUBLE_EQ(items->GetFloatFieldByName(QStringLiteral("ptotal")), 4.0); // a given total stays
}

TEST_F(XmlJobs, PaymentAndChangeRules)
{
    // Each case is one receipt with a single item. The expected columns show how the amounts paid
    // and the change are filled in: total 10 with visa 4 and other 7 is paid 11, so the change is
    // 1. cash -1 with visa 0 has no positive payment, so cash takes the total of 10. A total
    // written '12,30' is read with a decimal comma.
    struct Case {
        const char *attrs;
        double cash, card, other, rest;
    } cases[] = {
        {"total='12,30'", 12.30, 0, 0, 0},                      // no payment: cash is the total
        {"total='10' cash='20'", 20, 0, 0, 10},                 // change computed
        {"total='10' cash='-1' visa='0'", 10, 0, 0, 0},         // nothing positive: cash is the total
        {"total='10' visa='4' other='7'", 0, 4, 7, 1},          // change over all forms
        {"total='10' cash='20' rest='3'", 20, 0, 0, 3},         // a given change stays
    };
    int n = 0;
    QString receipts;
    for (const Case &c : cases)
        receipts += QStringLiteral("<receipt id='P%1' %2><item name='x' price='1' quantity='1' vatrate='A'/></receipt>")
                        .arg(n++)
                        .arg(QLatin1String(c.attrs));
    int lp = 0;
    parse(doc(receipts), lp);
    // All five receipts must be stored. n is reset next so the second loop rebuilds the same ids,
    // P0 to P4.
    ASSERT_EQ(lp, n);
    n = 0;
    for (const Case &c : cases) {
        const QString id = QStringLiteral("P%1").arg(n++);
        SCOPED_TRACE(c.attrs);
        EXPECT_DOUBLE_EQ(num(id, QStringLiteral("pcash")), c.cash);
        EXPECT_DOUBLE_EQ(num(id, QStringLiteral("pvisa")), c.card);
        EXPECT_DOUBLE_EQ(num(id, QStringLiteral("pother")), c.other);
        EXPECT_DOUBLE_EQ(num(id, QStringLiteral("pout")), c.rest);
    }
}

TEST_F(XmlJobs, DefaultsOfAnInvoiceAndOfTheSymbol)
{
    int lp = 0;
    // F1 is an invoice with only some of its fields given. N1 has symbol '@'. S1 has a padded
    // symbol.
    parse(doc(QStringLiteral("<receipt id='F1' type='1' nodoc='FV/1' buyer='Kowalski'><item name='x' price='1' "
                             "quantity='1' vatrate='A'/></receipt>"
                             "<receipt id='N1' symbol='@'/>"
                             "<receipt id='S1' symbol=' ZAM-7 '/>")),
          lp);
    ASSERT_EQ(lp, 3);
    EXPECT_EQ(col(QStringLiteral("F1"), QStringLiteral("ptype")), QStringLiteral("1"));
    EXPECT_EQ(col(QStringLiteral("F1"), QStringLiteral("pnodoc")), QStringLiteral("FV/1"));
    EXPECT_EQ(col(QStringLiteral("F1"), QStringLiteral("pbuyer")), QStringLiteral("Kowalski"));
    // Invoice fields that were not sent are expected to hold a single apostrophe, not an empty
    // string.
    for (const char *c : {"pnip", "ppaymentdate", "ppaymentform", "pperson1", "pperson2"})
        EXPECT_EQ(col(QStringLiteral("F1"), QLatin1String(c)), QStringLiteral("'")) << c;
    // A receipt without a date gets today's date, and one without drawer gets 0.
    EXPECT_EQ(col(QStringLiteral("F1"), QStringLiteral("pdate")), QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
    EXPECT_EQ(col(QStringLiteral("F1"), QStringLiteral("pdrawer")), QStringLiteral("0"));

    // The symbol '@' leaves the symbol empty and writes no symbol line at all. The padded ' ZAM-7
    // ' is stored trimmed.
    EXPECT_EQ(col(QStringLiteral("N1"), QStringLiteral("plocsymbol")), QString());
    EXPECT_EQ(db->GetValueI(QStringLiteral("SELECT COUNT(*) FROM vkp_lines_pr WHERE idr=") +
                            col(QStringLiteral("N1"), QStringLiteral("id"))),
              0);
    EXPECT_EQ(db->GetValueS(QStringLiteral("SELECT lstr FROM vkp_lines_pr WHERE idr=") +
                            col(QStringLiteral("S1"), QStringLiteral("id"))),
              QStringLiteral("ZAM-7"));
}

// "drawer" is stored as the number the queue printer tests (1 opens the drawer),
// never as the text that was sent.
TEST_F(XmlJobs, DrawerIsStoredAsANumber)
{
    const struct {
        const char *given;
        const char *stored;
    } cases[] = {{"1", "1"}, {"0", "0"}, {"tak", "0"}, {"", "0"}, {"1; x", "0"}, {"2", "2"}};
    QString receipts;
    for (const auto &c : cases)
        receipts += QStringLiteral("<receipt id='D%1' total='1' drawer='%1'/>").arg(QLatin1String(c.given));
    int lp = 0;
    parse(doc(receipts), lp);
    ASSERT_EQ(lp, int(std::size(cases)));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.given);
        const QString id = QStringLiteral("D") + QLatin1String(c.given);
        EXPECT_EQ(col(id, QStringLiteral("pdrawer")), QLatin1String(c.stored));
        // typeof checks that SQLite holds an integer value and not the text that was sent.
        EXPECT_EQ(col(id, QStringLiteral("typeof(pdrawer)")), QStringLiteral("integer"));
    }
}

TEST_F(XmlJobs, SameIdAndStepIsTakenOnceAndReceiptsWithoutIdAreSkipped)
{
    int lp = 0;
    // Of these three receipts only A1 is stored. The one without an id and the one whose id is
    // blank are skipped and logged by their position, 2 and 3.
    const QString first = doc(QStringLiteral("<receipt id='A1' step='2' total='1'/><receipt total='5'/>"
                                             "<receipt id='  ' total='5'/>"));
    parse(first, lp);
    EXPECT_EQ(lp, 1);
    EXPECT_EQ(count(QStringLiteral("vkp_receipts")), 1);

    // On the second parse A1/2 is logged as already taken. Each missing-id line now counts 2, one
    // per parse.
    parse(first, lp); // fetched again
    EXPECT_EQ(lp, 0);
    EXPECT_EQ(count(QStringLiteral("vkp_receipts")), 1);
    EXPECT_EQ(count(QStringLiteral("vkp_xml")), 1); // the document is kept once
    const QStringList log = core.logTexts();
    EXPECT_EQ(log.filter(QStringLiteral("XML: pominięto dokumenty przyjęte już wcześniej (id/step): A1/2")).size(), 1);
    EXPECT_EQ(log.filter(QStringLiteral("XML: dokument nr 2 w odpowiedzi nie ma identyfikatora (id)")).size(), 2);
    EXPECT_EQ(log.filter(QStringLiteral("XML: dokument nr 3 w odpowiedzi nie ma identyfikatora (id)")).size(), 2);

    // The same id with another step is a new receipt.
    parse(doc(QStringLiteral("<receipt id='A1' step='3' total='1'/>")), lp);
    EXPECT_EQ(lp, 1);
    EXPECT_EQ(count(QStringLiteral("vkp_receipts")), 2);
}

TEST_F(XmlJobs, QueueRunStartsForTheLastStoredReceiptOrTheWholeQueue)
{
    int lp = 0;
    // With runPool set, QueeTest is called once, with the database id of the last receipt stored
    // (Q2), and inLP is passed through unchanged.
    parse(doc(QStringLiteral("<receipt id='Q1'/><receipt id='Q2'/>")), lp, true, QStringLiteral("lp-7"));
    ASSERT_EQ(queue->runs.size(), 1);
    EXPECT_EQ(queue->runs[0].first, col(QStringLiteral("Q2"), QStringLiteral("id")).toInt());
    EXPECT_EQ(queue->runs[0].second, QStringLiteral("lp-7"));

    // Here nothing new is stored, so the run gets id 0, which means the whole queue. With runPool
    // false there is no call at all.
    parse(doc(QStringLiteral("<receipt id='Q1'/>")), lp, true); // nothing new stored
    ASSERT_EQ(queue->runs.size(), 2);
    EXPECT_EQ(queue->runs[1].first, 0);

    parse(doc(QStringLiteral("<receipt id='Q3'/>")), lp, false);
    EXPECT_EQ(queue->runs.size(), 2);
}

TEST_F(XmlJobs, CommandsRunInOrderAndStopAtTheFirstFailure)
{
    int lp = 0;
    const QString cmds = QStringLiteral("<command name='#CASHIN#10'/><command name='#CASHOUT#5'/>");
    EXPECT_EQ(parse(doc(QString(), cmds), lp), QStringLiteral("0#Połączenie nawiązano poprawnie."));
    EXPECT_EQ(driver->done, QStringList({QStringLiteral("in:10"), QStringLiteral("out:5")}));

    driver->done.clear();
    driver->failCashIn = true;
    // The root id "second" makes this a different document from the first one. Otherwise its
    // identical text would be recognized and its commands skipped as a repeat.
    parse(doc(QString(), cmds, QStringLiteral("second")), lp);
    EXPECT_TRUE(driver->done.isEmpty()); // the second is not executed
    EXPECT_EQ(core.logTexts().filter(QStringLiteral("XML: Urządzenie odmówiło polecenia #CASHIN#10")).size(), 1);

    // Answers that are not failures of the device do not stop the list.
    driver->failCashIn = false;
    // An unknown command (#NOSUCH) and one without a leading '#' (CASHIN) do not stop the list, so
    // #CASHOUT#1 still runs.
    parse(doc(QString(), QStringLiteral("<command name='#NOSUCH'/><command name='CASHIN'/><command name='#CASHOUT#1'/>")),
          lp);
    EXPECT_EQ(driver->done, QStringList({QStringLiteral("out:1")}));
}

// The commands of one document run once, whenever it is fetched again: a
// document is known by its id, else by its text's digest for a day.
TEST_F(XmlJobs, CommandsOfADocumentRunOnce)
{
    int lp = 0;
    const QString cmds = QStringLiteral("<command name='#CASHIN#100'/>");
    const QString anonymous = doc(QString(), cmds);
    // Of three parses of the anonymous document, only the first runs its command. The other two
    // each log one skip line. Leading CRLF and trailing spaces still count as the same text.
    parse(anonymous, lp);
    parse(anonymous, lp); // fetched again
    parse(QStringLiteral("\r\n") + anonymous + QStringLiteral("  "), lp); // the same text
    EXPECT_EQ(driver->done, QStringList({QStringLiteral("in:100")}));
    EXPECT_EQ(core.logTexts().filter(QStringLiteral("powtórzonych w ponownie pobranym dokumencie nie wykonano")).size(), 2);

    // By id: the same id is the same document whatever else changed in it.
    parse(doc(QString(), cmds, QStringLiteral("Z-2024-05-01")), lp);
    parse(doc(QStringLiteral("<receipt id='late' total='1'/>"), cmds, QStringLiteral("Z-2024-05-01")), lp);
    EXPECT_EQ(driver->done, QStringList({QStringLiteral("in:100"), QStringLiteral("in:100")}));

    // The same text a day later is a new document; an id is remembered for good.
    db->ExecSQL(QStringLiteral("UPDATE vkp_xml_commands SET pdate='2000-01-01 10:00:00'"));
    parse(anonymous, lp);
    parse(doc(QString(), cmds, QStringLiteral("Z-2024-05-01")), lp);
    EXPECT_EQ(driver->done.size(), 3);
    EXPECT_EQ(count(QStringLiteral("vkp_xml")), 3); // each document's text once
}

// Commands after receipts in the document run once those receipts have
// printed; while one is still waiting for the device, so do the commands.
// Commands before the receipts do not wait for them.
TEST_F(XmlJobs, CommandsRunAfterTheReceiptsBeforeThem)
{
    int lp = 0;
    const QString receipt = QStringLiteral("<receipt id='R%1' total='1'><item name='x' price='1' quantity='1' "
                                           "vatrate='A'/></receipt>");
    // Both receipts come before the two commands. FakeQueue leaves them at status 1, so the
    // commands wait, and the log names the receipts they wait for.
    parse(doc(receipt.arg(1) + receipt.arg(2), QStringLiteral("<command name='#CASHOUT#2'/><command name='#CASHIN#5'/>")),
          lp);
    EXPECT_EQ(queue->runs.size(), 1); // the queue was run for them
    EXPECT_TRUE(driver->done.isEmpty()); // this queue prints nothing: the commands wait
    EXPECT_EQ(core.logTexts().filter(QStringLiteral("czekają na wydruk dokumentów przed nimi: R1, R2")).size(), 1);

    // Status 3 on R1 alone is not enough, because R2 is still waiting.
    db->ExecSQL(QStringLiteral("UPDATE vkp_receipts SET pstatus=3 WHERE plocid='R1'"));
    RunWaitingXMLCommands(*core.home);
    EXPECT_TRUE(driver->done.isEmpty());
    // Once both receipts have a final status, one call runs the commands in document order. A
    // further call does not run them again.
    db->ExecSQL(QStringLiteral("UPDATE vkp_receipts SET pstatus=12 WHERE plocid='R2'")); // failed is final too
    RunWaitingXMLCommands(*core.home);
    EXPECT_EQ(driver->done, QStringList({QStringLiteral("out:2"), QStringLiteral("in:5")}));
    RunWaitingXMLCommands(*core.home);
    EXPECT_EQ(driver->done.size(), 2);

    // Commands written before the receipts.
    parse(QStringLiteral("<root><commands><command name='#CASHIN#7'/></commands><receipts>") + receipt.arg(3) +
              QStringLiteral("</receipts></root>"),
          lp);
    EXPECT_EQ(driver->done, QStringList({QStringLiteral("out:2"), QStringLiteral("in:5"), QStringLiteral("in:7")}));
}

TEST_F(XmlJobs, FailedWriteRaisesKeepsEarlierReceiptsAndLeavesNoHalfReceipt)
{
    // Dropping the item table makes the first item write fail. K1 has no items and is stored. K2
    // throws, and neither its receipt row nor its symbol line is left behind.
    db->ExecSQL(QStringLiteral("DROP TABLE vkp_receipts_pr"));
    int lp = 0;
    const QString xml = doc(QStringLiteral("<receipt id='K1'/><receipt id='K2'><item name='x' price='1' quantity='1' "
                                           "vatrate='A'/></receipt>"));
    EXPECT_THROW(parse(xml, lp), Exception);
    EXPECT_EQ(col(QStringLiteral("K1"), QStringLiteral("pstatus")), QStringLiteral("1"));
    EXPECT_EQ(col(QStringLiteral("K2"), QStringLiteral("id")), QStringLiteral("<none>"));
    EXPECT_EQ(db->GetValueI(QStringLiteral("SELECT COUNT(*) FROM vkp_lines_pr WHERE lstr='K2'")), 0);

    // Once the database is sound again, the sender's next delivery brings it in.
    queue::CreateTables(*db);
    parse(xml, lp);
    EXPECT_EQ(lp, 1);
    EXPECT_EQ(col(QStringLiteral("K2"), QStringLiteral("pstatus")), QStringLiteral("1"));
}

// --- whole documents and printable items -------------------------------------------------------

TEST(XmlShape, OnlyOneWholeElementTreeIsWhole)
{
    // For each text the expected shape is given, together with a piece of text the explanation
    // must contain. An empty piece is contained in any explanation.
    const struct {
        const char *text;
        TXmlShape shape;
        const char *why;
    } cases[] = {
        {"<?xml version='1.0'?>\n<!-- c --><!DOCTYPE root [<!ENTITY a 'b'>]><root a='x>y' b=\"/>\"><x/>"
         "<![CDATA[</root><y>]]><y>t</y></root>\r\n<!-- after -->",
         TXmlShape::Whole, ""},
        {"<root/>", TXmlShape::Whole, ""},
        {"<root><receipts><receipt id='1'><item name='a'/>", TXmlShape::Cut, "brak znacznika </receipt>"},
        {"<root><receipts><receipt id='1'><item na", TXmlShape::Cut, "znaczniku <item"},
        {"<root><receipts></receipts></ro", TXmlShape::Cut, "znaczniku </ro"},
        {"<root><!-- open", TXmlShape::Cut, "komentarzu"},
        {"<root><![CDATA[x", TXmlShape::Cut, "CDATA"},
        {"<root><a></b></root>", TXmlShape::Malformed, "</b> w miejscu </a>"},
        {"<root></root></root>", TXmlShape::Malformed, "bez otwarcia"},
        {"<br />\n<b>Notice</b>: x <?xml version='1.0'?><root/>", TXmlShape::TextAround, "drugi element główny <b> po elemencie <br>"},
        {"Warning: x<root/>", TXmlShape::TextAround, "tekst przed dokumentem XML: Warning: x"},
        {"<root/><root/>", TXmlShape::TextAround, "drugi element główny <root>"},
        {"<root/>trailing", TXmlShape::TextAround, "trailing"},
        {"  \r\n ", TXmlShape::Empty, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        QString why;
        EXPECT_EQ(CheckXmlShape(QString::fromUtf8(c.text), &why), c.shape);
        EXPECT_TRUE(why.contains(QString::fromUtf8(c.why))) << why.toStdString();
    }
}

// A document cut off or malformed is refused whole: nothing of it is stored,
// not even the receipts before the cut, and its commands do not run.
TEST_F(XmlJobs, DocumentThatIsNotWholeStoresNothing)
{
    const QString whole = doc(QStringLiteral("<receipt id='W1' total='2'><item name='a' price='1' quantity='2' "
                                             "vatrate='A'/></receipt><receipt id='W2' total='1'><item name='b' "
                                             "price='1' quantity='1' vatrate='A'/></receipt>"),
                              QStringLiteral("<command name='#CASHIN#10'/>"));
    int lp = 0;
    // Cutting at the index of "<item name='b'" plus 8 keeps "<item na". The text ends inside a tag
    // even though W1 before it is complete.
    const QString cut = whole.left(whole.indexOf(QStringLiteral("<item name='b'")) + 8);
    EXPECT_EQ(parse(cut, lp, true),
              QStringLiteral("-2#Nieprawidłowa odpowiedź serwera: tekst kończy się w znaczniku <item."));
    // Nothing is stored, not even the complete W1, and neither the queue run nor the command
    // happens.
    EXPECT_EQ(lp, 0);
    EXPECT_EQ(count(QStringLiteral("vkp_receipts")), 0);
    EXPECT_EQ(count(QStringLiteral("vkp_xml")), 0);
    EXPECT_TRUE(queue->runs.isEmpty());
    EXPECT_TRUE(driver->done.isEmpty());
    EXPECT_TRUE(core.logTexts().contains(
        QStringLiteral("ERROR:-2#Nieprawidłowa odpowiedź serwera: tekst kończy się w znaczniku <item.")));

    // The whole text stores both receipts.
    parse(whole, lp);
    EXPECT_EQ(lp, 2);
}

// An item that cannot be printed as written refuses its receipt: stored
// without items in the item-error state with the reason (the sender's report
// carries it), never queued for printing. The other receipts go on.
TEST_F(XmlJobs, ReceiptWithAnUnprintableItemIsRefusedWithItsReason)
{
    const struct {
        const char *item;
        const char *why;
    } cases[] = {
        {"name='Rower' price='1,299.00' quantity='1' vatrate='A'", "pole cena (price) \"1,299.00\" nie jest poprawną kwotą"},
        {"name='Rower' price='1299.00' quantity='1'", "brak pola stawka VAT (vatrate)"},
        {"name='Rower' price='1299.00' quantity='1' vatrate=''", "brak pola stawka VAT (vatrate)"},
        {"name='Rower' price='1299.00' quantity='1' vatrate='23%'", "\"23%\" nie jest stawką VAT"},
        {"name='Rower' price='1299.00' quantity='1' vatrate='VAT 23'", "\"VAT 23\" nie jest stawką VAT"},
        {"name='Rower' price='1299.00' quantity='1' vatrate='h'", "\"h\" nie jest stawką VAT"},
        {"name='Rower' price='1299.00' quantity='0' vatrate='A'", "ilość (quantity) musi być większe od zera"},
        {"name='Rower' price='-1' quantity='1' vatrate='A'", "cena (price) \"-1\""},
        {"name='Rower' price='0' quantity='1' vatrate='A'", "cena (price) musi być większe od zera"},
        {"name='Rower' price='1299.00' vatrate='A'", "brak pola ilość (quantity)"},
        {"price='1299.00' quantity='1' vatrate='A'", "brak nazwy"},
        {"name='Rower' price='1299.00' quantity='1' vatrate='A' rabatproc='10.5'", "rabatproc"},
        {"name='Rower' price='1299.00' quantity='1' vatrate='A' total='1 299'", "pole total"},
    };
    QString receipts;
    int n = 0;
    for (const auto &c : cases)
        receipts += QStringLiteral("<receipt id='X%1' total='1299.00'><item name='Dzwonek' price='10' quantity='1' "
                                   "vatrate='B'/><item %2/></receipt>")
                        .arg(n++)
                        .arg(QString::fromUtf8(c.item));
    // This receipt is accepted: vatrate '23' is taken, and rabatproc '5.00' is stored as 500,
    // while '10.5' is refused above.
    receipts += QStringLiteral("<receipt id='OK' total='12.00'><item name='Kask' price='12' quantity='1' vatrate='23' "
                               "rabatproc='5.00'/></receipt>");
    int lp = 0;
    parse(doc(receipts), lp);
    // Refused receipts are stored but not counted in lp, so only OK counts.
    EXPECT_EQ(lp, 1);
    n = 0;
    for (const auto &c : cases) {
        const QString id = QStringLiteral("X%1").arg(n++);
        SCOPED_TRACE(c.item);
        // Status 11 is the item-error state. No item rows are kept for a refused receipt.
        EXPECT_EQ(col(id, QStringLiteral("pstatus")), QStringLiteral("11"));
        EXPECT_TRUE(col(id, QStringLiteral("pinfo")).startsWith(QStringLiteral("pozycja 2 (")));
        EXPECT_TRUE(col(id, QStringLiteral("pinfo")).contains(QString::fromUtf8(c.why)))
            << col(id, QStringLiteral("pinfo")).toStdString();
        EXPECT_EQ(db->GetValueI(QStringLiteral("SELECT COUNT(*) FROM vkp_receipts_pr WHERE idr=") + col(id, QStringLiteral("id"))), 0);
        EXPECT_EQ(core.logTexts().filter(QStringLiteral("XML: dokument ") + id + QStringLiteral(" odrzucony")).size(), 1);
    }
    EXPECT_EQ(col(QStringLiteral("OK"), QStringLiteral("pstatus")), QStringLiteral("1"));
    EXPECT_EQ(db->GetValueI(QStringLiteral("SELECT prabatproc FROM vkp_receipts_pr WHERE idr=") +
                            col(QStringLiteral("OK"), QStringLiteral("id"))),
              500);
    // Nothing refused is among the documents waiting for the printer.
    EXPECT_EQ(db->GetValueI(QStringLiteral("SELECT COUNT(*) FROM vkp_receipts WHERE ") + queue::PendingCondition()), 1);
}

