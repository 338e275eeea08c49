// A server killed with SIGKILL in the middle of a queue run, started again and
// left to finish: every document ends printed once (state 3) or left for the
// operator (state 4, printed at most once), none is printed twice, none is lost.
#include "foundation/database/keldatabase.h"
#include "foundation/database/keltable.h"
#include "intake/queuestore.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

using namespace vkp;

namespace {

// Each killed run must stop with fewer than this many lines in the count file, so every restart
// still has documents left to print.
constexpr int kDocuments = 160;

// Creates a QCoreApplication once per test program. The argc and argv are static because
// QCoreApplication needs them to stay valid for as long as it lives.
void crashApp()
{
    static int argc = 1;
    static char arg0[] = "queuecrash_tests";
    static char *argv[] = {arg0, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

// Reads the child's count file, which holds one bar code per closed document. A missing file gives
// an empty list. The empty piece after the final newline is dropped, so "DOC1\nDOC2\n" yields two
// codes, not three.
QList<QByteArray> printedCodes(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> out = f.readAll().split('\n');
    if (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}

// Writes kDocuments documents in state 1 between one BEGIN and COMMIT. Document i gets bar code
// DOC<i> and two items of 1.75, which add up to its 3.5 total.
void fillQueue(const QString &file)
{
    std::unique_ptr<TKelDatabase> db(TKelDatabase::CreateSQLite(file, QString(), TKelSQLiteDurability::DurableWal));
    queue::CreateTables(*db);
    db->ExecSQL(QStringLiteral("BEGIN"));
    for (int i = 1; i <= kDocuments; ++i) {
        db->ExecSQL(QStringLiteral("INSERT INTO vkp_receipts (id, pstatus, ptype, preturned, pbarcode, ptotal, pcash) "
                                   "VALUES (%1, 1, 0, 0, 'DOC%1', 3.5, 3.5)")
                        .arg(i));
        // Two items per document, named 'Towar 0' and 'Towar 1'.
        for (int j = 0; j < 2; ++j)
            db->ExecSQL(QStringLiteral("INSERT INTO vkp_receipts_pr (idr, pname, pquantity, pprice, ptotal, prate) "
                                       "VALUES (%1, 'Towar %2', 1, 1.75, 1.75, 'A')")
                            .arg(i)
                            .arg(j));
    }
    db->ExecSQL(QStringLiteral("COMMIT"));
}

} // namespace

// Runs the child three times against the same data folder and count file: twice it is killed
// mid-run, then it is left to finish. Each database row is then checked against how often its bar
// code appears in the count file.
TEST(QueueCrash, KilledRunNeitherLosesNorRepeatsDocuments)
{
    crashApp();
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("data"));
    QDir().mkpath(data);
    const QString countFile = dir.filePath(QStringLiteral("printed.txt"));
    fillQueue(data + QStringLiteral("/database-.db"));

    int kills = 0;
    // Each 30 is counted from the file's size at that moment, so the kills land near 30 and near
    // 60 printed lines. A 0 lets the run finish.
    for (const int killAfter : {30, 30, 0}) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The third argument is the pause in milliseconds the child sets on the queue printer,
        // which slows the run so the poll below can catch it mid-queue.
        child.start(QStringLiteral(VKP_CRASH_CHILD), {data, countFile, QStringLiteral("1")});
        ASSERT_TRUE(child.waitForStarted(5000));
        if (killAfter > 0) {
            const int target = printedCodes(countFile).size() + killAfter;
            // Polls every 2 ms and stops early if the child exits by itself; the next assertion
            // reports that case.
            while (child.state() != QProcess::NotRunning && printedCodes(countFile).size() < target)
                QThread::msleep(2);
            ASSERT_EQ(child.state(), QProcess::Running) << "the run ended before it could be killed";
            // SIGKILL gives the child no chance to clean up, so only what it had already committed
            // or written survives.
            child.kill(); // SIGKILL
            ASSERT_TRUE(child.waitForFinished(10000));
            ++kills;
            // If the whole queue were printed before the kill, the restart would have nothing to
            // recover.
            ASSERT_LT(printedCodes(countFile).size(), kDocuments);
        } else {
            // The last run is not killed and gets up to two minutes for the rest of the queue.
            ASSERT_TRUE(child.waitForFinished(120000));
            ASSERT_EQ(child.exitStatus(), QProcess::NormalExit);
            ASSERT_EQ(child.exitCode(), 0);
        }
    }

    // A code counted twice means the device closed that document twice.
    QHash<QByteArray, int> prints;
    for (const QByteArray &code : printedCodes(countFile))
        ++prints[code];
    std::unique_ptr<TKelDatabase> db(TKelDatabase::CreateSQLite(data + QStringLiteral("/database-.db")));
    std::unique_ptr<TKelTable> t(db->GetTable(QStringLiteral("SELECT id, pstatus, pbarcode FROM vkp_receipts ORDER BY id")));
    int rows = 0, left = 0;
    for (; !t->Eof(); t->Next()) {
        ++rows;
        const qint64 id = t->FieldAsInteger(0);
        const int status = int(t->FieldAsInteger(1));
        // A document that was never printed has no entry, and value() gives 0 for it.
        const int n = prints.value(t->GetFields(2).toUtf8());
        SCOPED_TRACE(id);
        EXPECT_LE(n, 1) << "printed twice";
        // State 3 needs exactly one print. State 4 allows 0 or 1 prints, since the process may
        // have died between the device's close and the state update. Any other state fails the
        // test.
        if (status == queue::StatusPrinted)
            EXPECT_EQ(n, 1);
        else if (status == queue::StatusPrinting)
            ++left; // left for the operator, printed once or not at all
        else
            ADD_FAILURE() << "state " << status;
    }
    EXPECT_EQ(rows, kDocuments);
    // Each killed process holds at most one document in state 4, so two kills allow at most two.
    EXPECT_LE(left, kills); // only the document in hand when a process died
    int total = 0;
    for (const int n : prints)
        total += n;
    // The number of distinct codes equals the number of lines only when no code repeats: a second
    // check against double printing.
    EXPECT_EQ(prints.size(), total);
}
