// The vkpscript runner in the plug-in host: the foundation libraries, Home
// without a running server (its calls answer as a stopped server and say so
// on stderr), a real PostgreSQL for KelFMDatabases, and --data-dir with the
// queue database of a data folder.
#include "foundation/database/dbservers.h"
#include "foundation/database/keldatabase.h"
#include "intake/queuestore.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Outcome of one vkpscript process: its exit code and everything it wrote to stdout and stderr,
// decoded as UTF-8 so the non-ASCII text in the expected strings compares exactly.
struct Result {
    int code;
    QString out, err;
};

// Runs the vkpscript binary from the build tree with the given arguments and waits up to 60
// seconds; both streams are read only after the wait, so each holds the whole output of a finished
// run.
Result vkpscript(const QStringList &lArgs)
{
    QProcess p;
    p.start(QStringLiteral(VKP_BINARY_DIR "/tools/vkpscript/vkpscript"), lArgs);
    p.waitForFinished(60000);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

// Stores the script text as UTF-8 under the given name in the temporary folder and returns the
// full path, which the tests hand to vkpscript as its script argument.
QString writeScript(const QTemporaryDir &lDir, const char *lName, const QString &lText)
{
    QFile f(lDir.filePath(QString::fromLatin1(lName)));
    f.open(QIODevice::WriteOnly);
    f.write(lText.toUtf8());
    return f.fileName();
}

} // namespace

// Without a server the script still ends with exit code 0. The foundation routines give their
// usual results: the first RegEXPAutp check is TRUE and the second FALSE, and the explode yields 3
// items. The Home and dialog calls answer as a stopped server: SystemCMD returns a +ERR#0# text,
// QueeTest returns -1, DataFolder is empty, and MessageDlg returns 6, the same value printed for
// ID_YES.
TEST(VkpScript, RunsAScriptInThePluginHostWithoutAServer)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = writeScript(dir, "nip.pas", QStringLiteral(R"(
uses KelFMUtils;
var L: TStringList;
begin
  WriteLn(TKelFMUtils.RegEXPAutp('#NIP#', 'PL 526-025-09-95', 'PL'), ' ', TKelFMUtils.RegEXPAutp('#NIP#', '526-025-09-96', 'PL'));
  L := TStringList.Create;
  TKelFMUtils.ExplodeStr(L, 'a;b;c', ';', False);
  WriteLn(L.Count, ' ', ID_YES, ' ', CRegKey);
  WriteLn(SystemCMD('#HELLO#'));
  WriteLn(Home.QueeTest(0, ''), ' [', Home.DataFolder, ']');
  WriteLn(MessageDlg('Dalej?', mtConfirmation, [mbYes, mbNo], 0));
end.
)"));
    // Only the script path is passed, so the run has no --data-dir and no queue database.
    const Result r = vkpscript({file});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("TRUE FALSE\n3 6 Software\\Kelware\\VKP Printer\n"
                                    "+ERR#0#Brak usługi drukowania (serwer nie działa)\n-1 []\n6\n"));
    // Each call that met the stopped server must be named on stderr with its message; only
    // substrings are checked there.
    EXPECT_TRUE(r.err.contains(QStringLiteral("SystemCMD #HELLO#: Brak usługi drukowania (serwer nie działa)"))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("QueeTest: Brak usługi drukowania"))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("MessageDlg: Dalej?"))) << r.err.toStdString();
}

// Needs a PostgreSQL server the test can start; when it cannot start, the reason is reported and
// the test is skipped, not failed.
TEST(VkpScript, KelFMDatabasesAgainstPostgreSQL)
{
    vkp::test::PostgresServer pg;
    QString why;
    if (!pg.start(why))
        GTEST_SKIP() << why.toStdString();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString link = QStringLiteral("PostgreSQL#127.0.0.1#%1#%2#%3#%4").arg(pg.port).arg(pg.login, pg.password, pg.database);
    const QString file = writeScript(dir, "pg.pas", QStringLiteral(R"(
uses KelFMDatabases;
var DB: TKelDatabase; W: TKelInsertUpdateRow; T: TKelTable;
begin
  DB := TKelDatabase.CreateByLinkText('%1');
  DB.ExecSQL('CREATE TABLE towary (id serial PRIMARY KEY, nazwa varchar(50), cena numeric(10,2))');
  W := DB.InsertUpdateRow('towary');
  W.Add('nazwa', 'varchar', 'Chleb żytni');
  W.AddF('cena', 'double', 4.5);
  W.Execute(0);
  T := DB.GetTable('SELECT nazwa, cena FROM towary');
  WriteLn(T.FieldByName['nazwa'], ' ', FloatToStr(T.FloatFieldByName['cena']), ' ', DB.GetValueS('SELECT count(*) FROM towary'));
  T.Free; W.Free; DB.Free;
end.
)").arg(link));
    const Result r = vkpscript({file});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    // The numeric 4.50 prints as 4.5 through FloatToStr, and count(*) gives 1 for the single
    // inserted row.
    EXPECT_EQ(r.out, QStringLiteral("Chleb żytni 4.5 1\n")) << r.err.toStdString();
}

TEST(VkpScript, DataDirGivesTheQueueDatabase)
{
    QTemporaryDir data, dir;
    ASSERT_TRUE(data.isValid() && dir.isValid());
    {
        // The queue database is created in the data folder before vkpscript starts. The inner
        // block destroys the handle before the child process opens the same file.
        std::unique_ptr<vkp::TKelDatabase> db(vkp::TKelDatabase::CreateSQLite(data.filePath(QStringLiteral("database-.db"))));
        vkp::queue::CreateTables(*db);
        db->ExecSQL(QStringLiteral("INSERT INTO vkp_receipts (pstatus, plocid) VALUES (1, 'Q1')"));
    }
    const QString file = writeScript(dir, "queue.pas", QStringLiteral(R"(
begin
  WriteLn(Home.DataFolder = IncludeTrailingPathDelimiter('%1'), ' ', Home.KelDB.GetValueS('SELECT plocid FROM vkp_receipts'));
end.
)").arg(data.path()));
    // With --data-dir, DataFolder must equal the given path with a trailing delimiter, and KelDB
    // must read back the row inserted above, so the output is "TRUE Q1".
    const Result r = vkpscript({file, QStringLiteral("--data-dir"), data.path()});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("TRUE Q1\n")) << r.err.toStdString();
    // A folder without a queue database: Home.KelDB is nil and stderr says so.
    QTemporaryDir empty;
    const QString nil = writeScript(dir, "nil.pas", QStringLiteral("begin WriteLn(Home.KelDB = nil); end."));
    const Result n = vkpscript({nil, QStringLiteral("--data-dir"), empty.path()});
    EXPECT_EQ(n.out, QStringLiteral("TRUE\n"));
    EXPECT_TRUE(n.err.contains(QStringLiteral("no queue database"))) << n.err.toStdString();
    // The runner must not create an empty queue database in a folder that has none.
    EXPECT_FALSE(QFile::exists(empty.filePath(QStringLiteral("database-.db"))));
}
