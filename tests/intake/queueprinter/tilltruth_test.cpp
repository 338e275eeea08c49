// What a till is told about its buffered documents is what becomes of them:
// a document answered with a failure never prints later by itself, a till can
// ask for its document's queue id and state, and a report never leaves the
// day's waiting documents behind.
#include "intake/commandlanguage.h"
#include "queue_fixture.h"

#include <gtest/gtest.h>

using namespace vkp;
using namespace vkp::test;

namespace {

struct Till : ITCPConnection {
    QStringList sent;
    quint64 ConnectionId() const override { return 7; }
    void SendLine(const QString &lS) override { sent << lS; }
};

struct TillTruth : ::testing::Test {
    QueueCore core;
    Till till;

    QString run(const QString &cmd)
    {
        RunServerCMD(*core.home, TReplyTarget{static_cast<ITCPConnection *>(&till)}, cmd);
        return till.sent.isEmpty() ? QString() : till.sent.last();
    }
    // A printer that cannot be reached: a serial port that does not exist.
    void unreachable()
    {
        core.home->UpdateConfig([](TConfig &c) {
            c.lGlobalPrinterProtocol = QStringLiteral("Posnet");
            c.lGlobalPrinterPort = QStringLiteral("/nonexistent/ttyS99");
        });
        core.home->fPrinter.Disconnect();
    }
    qint64 count(const QString &where)
    {
        return core.db().GetValueI(QStringLiteral("SELECT COUNT(*) FROM vkp_receipts WHERE ") + where, -1);
    }
};

} // namespace

TEST_F(TillTruth, AFailureAnswerIsFinalAndTheTillCanAskWhatBecameOfItsDocument)
{
    unreachable();
    EXPECT_EQ(run(QStringLiteral("#DOCID")), QStringLiteral("+ERR#1#Brak dokumentu tego źródła w kolejce"));
    ASSERT_EQ(run(QStringLiteral("#RECEIPT")), QStringLiteral("+OK"));
    const QString open = run(QStringLiteral("#DOCID"));
    ASSERT_TRUE(open.startsWith(QLatin1String("+OK#"))) << open.toStdString();
    const qint64 id = open.mid(4).toLongLong();
    ASSERT_EQ(run(QStringLiteral("#ITEM#Chleb#4.50#2#A")), QStringLiteral("+OK"));
    const QString commit = run(QStringLiteral("#COMMIT"));
    ASSERT_TRUE(commit.startsWith(QLatin1String("+ERR#")) && commit.size() > 5) << commit.toStdString();

    // Failed with the reason it was answered with, and never printed later.
    EXPECT_EQ(core.status(id), queue::StatusStartError);
    EXPECT_FALSE(core.value(id, QStringLiteral("pinfo")).isEmpty());
    EXPECT_EQ(run(QStringLiteral("#DOCID")), QStringLiteral("+OK#%1").arg(id));
    EXPECT_TRUE(run(QStringLiteral("#DOCSTATUS#%1").arg(id)).startsWith(QStringLiteral("+OK#10#0#")));
    PrintingDriver &d = core.attach();
    core.home->QueeTest(0);
    EXPECT_TRUE(d.starts.isEmpty());
    EXPECT_EQ(core.status(id), queue::StatusStartError);
    // The device's last number is another document's: not this one's.
    EXPECT_TRUE(run(QStringLiteral("#GETLASTDOCID")).startsWith(QStringLiteral("+ERR#Dokument %1 nie został wydrukowany").arg(id)));

    // The next receipt prints and says so.
    ASSERT_EQ(run(QStringLiteral("#RECEIPT")), QStringLiteral("+OK"));
    ASSERT_EQ(run(QStringLiteral("#ITEM#Mleko#3.20")), QStringLiteral("+OK"));
    ASSERT_EQ(run(QStringLiteral("#COMMIT")), QStringLiteral("+OK"));
    const qint64 printed = run(QStringLiteral("#DOCID")).mid(4).toLongLong();
    EXPECT_GT(printed, id);
    EXPECT_EQ(run(QStringLiteral("#DOCSTATUS#%1").arg(printed)), QStringLiteral("+OK#3#101"));
    EXPECT_EQ(run(QStringLiteral("#GETLASTDOCID")), QStringLiteral("+OK#102"));
    EXPECT_EQ(run(QStringLiteral("#DOCSTATUS#999999")), QStringLiteral("+ERR#1#Nie znaleziono dokumentu 999999"));
}

TEST_F(TillTruth, DocumentsOfXmlJobsKeepWaitingWhenTheDeviceIsAway)
{
    unreachable();
    RunServerCMD(*core.home, std::monostate{}, QStringLiteral("#RECEIPT"));
    RunServerCMD(*core.home, std::monostate{}, QStringLiteral("#ITEM#Chleb#4.50"));
    RunServerCMD(*core.home, std::monostate{}, QStringLiteral("#COMMIT"));
    EXPECT_EQ(count(QStringLiteral("pstatus=1")), 1); // nobody was told it failed
}

TEST_F(TillTruth, AReportPrintsTheWaitingDocumentsFirstOrIsRefused)
{
    const qint64 waiting = core.addDocument({{QStringLiteral("Chleb"), 1, 4.5, 4.5}}, 4.5, 4.5);
    unreachable();
    QStringList job;
    RunServerCMD(*core.home, TReplyTarget{&job}, QStringLiteral("#REPORTDAY"));
    ASSERT_EQ(job.size(), 1);
    EXPECT_EQ(job[0], QStringLiteral("+ERR#Dokumenty czekające w kolejce na wydruk: 1; raport nie został wykonany"));
    EXPECT_EQ(core.status(waiting), queue::StatusQueued);

    PrintingDriver &d = core.attach();
    EXPECT_EQ(run(QStringLiteral("#REPORTDAY")), QStringLiteral("+OK"));
    EXPECT_EQ(core.status(waiting), queue::StatusPrinted);
    ASSERT_EQ(d.ends.size(), 1u);
    const QStringList log = core.log();
    EXPECT_LT(log.indexOf(QStringLiteral("LOW-END")), log.indexOf(QStringLiteral("Drukarka: ReportDaily - SUCCESS")));
}

// A document the server opened on the device and could not close or cancel
// (the device went silent) is cancelled before the next one starts, instead
// of failing every later document.
TEST_F(TillTruth, AStaleDeviceDocumentIsCancelledBeforeTheNext)
{
    PrintingDriver &d = core.attach();
    const qint64 first = core.addDocument({{QStringLiteral("Chleb"), 1, 4.5, 4.5}}, 4.5, 4.5);
    d.failEnd = true;
    d.failCancels = 1;
    EXPECT_FALSE(core.home->PrintReceiptsFromQuee(QString::number(first), false));
    EXPECT_EQ(d.cancels, 0);
    d.failEnd = false;
    const qint64 second = core.addDocument({{QStringLiteral("Mleko"), 1, 3.2, 3.2}}, 3.2, 3.2);
    EXPECT_TRUE(core.home->PrintReceiptsFromQuee(QString::number(second), false));
    EXPECT_EQ(d.cancels, 1);
    EXPECT_EQ(core.status(second), queue::StatusPrinted);
}

// The device could not tell whether the close printed: the till is told so,
// the document stays in state 4 for the operator, and nothing is cancelled,
// marked failed or printed again by the queue.
TEST_F(TillTruth, AnUnknownOutcomeIsSaidAndKeptForTheOperator)
{
    PrintingDriver &d = core.attach();
    d.failEnd = true;
    d.failEndText = kOutcomeUnknownText;
    ASSERT_EQ(run(QStringLiteral("#RECEIPT")), QStringLiteral("+OK"));
    ASSERT_EQ(run(QStringLiteral("#ITEM#Chleb#4.50")), QStringLiteral("+OK"));
    const QString commit = run(QStringLiteral("#COMMIT"));
    EXPECT_TRUE(commit.startsWith(QStringLiteral("+ERR#9990#Nie można ustalić"))) << commit.toStdString();
    const qint64 id = run(QStringLiteral("#DOCID")).mid(4).toLongLong();
    EXPECT_EQ(core.status(id), queue::StatusPrinting);
    EXPECT_EQ(d.cancels, 0);
    d.failEnd = false;
    core.home->QueeTest(0);
    EXPECT_EQ(d.ends.size(), 0u);
    EXPECT_EQ(core.status(id), queue::StatusPrinting);
    // The next start says which documents wait for the operator.
    AttachQueuePrinter(*core.home);
    EXPECT_TRUE(core.log().last().contains(QString::number(id))) << core.log().last().toStdString();
}
