/*
 * Runs the command lines of job files on one printer and keeps each job's progress so that a job
 * put back can go on without printing again. Execute walks the lines from a saved position, checks
 * under the device lock whether the printer is held before each command, and reports a new
 * position after each completed unit. Run finds the newest record for the job name and source,
 * continues it when its text digest matches, stores a Running record first and saves every new
 * position. PutBack, Finished, CheckAtStart and resumed then move the record through its states.
 * Records live in the vkp_jobs table, or in fMemory when the printer has no queue database.
 */
#include "intake/jobrunner.h"

#include "foundation/database/keldatabase.h"
#include "foundation/database/keltable.h"
#include "foundation/utils/codepage.h"
#include "foundation/utils/exception.h"
#include "intake/commandlanguage.h"
#include "intake/queuestore.h"
#include "service/homeservice.h"

#include <QCryptographicHash>
#include <QDateTime>

#include <memory>

namespace vkp {

namespace {

// The answer of a command that met another source's open document or a
// queue run holding the device: the job did nothing and is tried again.
const QString kHeldAnswer = QStringLiteral("+ERR#100#Drukarka w trakcie wydruku!");

// Column type names passed to TKelInsertUpdateRow in save.
const QString kInt = QStringLiteral("int");
const QString kVarchar = QStringLiteral("varchar");

// The commands that open, fill or close a document: they wait while another
// source has its document open.
bool documentCommand(const QString &lLine)
{
    static const QStringList words = {QStringLiteral("RECEIPT"), QStringLiteral("INVOICE"), QStringLiteral("ITEM"),
                                      QStringLiteral("COMMIT"),  QStringLiteral("ROLLBACK"), QStringLiteral("LINE"),
                                      QStringLiteral("ENDLINES")};
    // Takes the word between the first character and the next '#': "#ITEM#Bread#1" gives "ITEM" (a
    // document command), while "#PASSWORD#x" gives "PASSWORD" (not one).
    const QString word = lLine.mid(1).section(QLatin1Char('#'), 0, 0).trimmed().toUpper();
    return words.contains(word);
}

QString digestOf(const QStringList &lLines)
{
    // SHA-256 over the lines joined by '\n', as hex; any change to any line, even a blank or
    // comment line, gives another digest, and Run then treats the file as a new job.
    return QString::fromLatin1(
        QCryptographicHash::hash(lLines.join(QLatin1Char('\n')).toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Key of fMemory; the name is lower-cased like pname in the table, so ("Job1", "File") and
// ("JOB1", "File") both give "File/job1".
QString key(const QString &lName, const QString &lSource) { return lSource + QLatin1Char('/') + lName.toLower(); }

QString resumeHint()
{
    return QStringLiteral("Aby wznowić: menu Serwer > Wznów przetwarzanie, komenda #RESUMEJOBS (klient zalogowany) "
                          "albo start serwera z --resume-jobs.");
}

QString errorText(const std::exception &e)
{
    // The project's Exception gives its message; any other exception gives what() read as UTF-8.
    const auto *ke = dynamic_cast<const Exception *>(&e);
    return ke ? ke->message() : QString::fromUtf8(e.what());
}

} // namespace

// A home's runner is the runner of its main printer.
TJobRunner &TJobRunner::Of(THomeService &lHome) { return Of(lHome.Main()); }

TJobRunner &TJobRunner::Of(TPrinterService &lPrinter)
{
    // One lock for all printers makes find-or-create atomic, so two threads asking at once cannot
    // create two runners for the same printer.
    static std::mutex creating;
    std::lock_guard<std::mutex> guard(creating);
    const QString name = QStringLiteral("jobs-") + lPrinter.Id();
    if (auto *r = lPrinter.Home().findChild<TJobRunner *>(name, Qt::FindDirectChildrenOnly))
        return *r;
    // The new runner is parented to the home, which owns it; its constructor sets the object name
    // that the search above looks for.
    return *new TJobRunner(lPrinter);
}

TJobRunner::TJobRunner(TPrinterService &lPrinter) : QObject(&lPrinter.Home()), fPrinter(lPrinter), fHome(lPrinter.Home())
{
    setObjectName(QStringLiteral("jobs-") + lPrinter.Id());
    // Every resume of this printer (the window's menu, a command, the start
    // switch) clears the stops kept for it.
    connect(&lPrinter, &TPrinterService::resumeEntryVisibleChanged, this,
            [this](bool lVisible) {
                // Only the entry turning invisible counts as a resume. The direct connection runs
                // resumed on the emitting thread, and resumed takes the device lock itself.
                if (!lVisible)
                    resumed();
            },
            Qt::DirectConnection);
}

QString TJobRunner::SourceName(const QString &lSource) const
{
    // The main printer keeps the bare name; a printer with id "bar" turns "File" into "File@bar".
    return fPrinter.IsMain() ? lSource : lSource + QLatin1Char('@') + fPrinter.Id();
}

bool TJobRunner::ownSource(const QString &lSource) const
{
    const qsizetype at = lSource.indexOf(QLatin1Char('@'));
    if (fPrinter.IsMain())
        return at < 0;
    // Main owns only the sources without '@'. Another printer owns a source when the text after
    // the first '@' equals its id, ignoring case, so "FTPFile@BAR" belongs to "bar".
    return at >= 0 && lSource.mid(at + 1).compare(fPrinter.Id(), Qt::CaseInsensitive) == 0;
}

void TJobRunner::Log(const QString &S) const
{
    if (fPrinter.IsMain())
        fHome.Logs(S);
    else
        fPrinter.Logs(S);
}

bool TJobRunner::IsComplete(const QStringList &lLines)
{
    // The marker may appear anywhere in any line, even inside a comment line or other text.
    for (const QString &l : lLines)
        if (l.contains(QLatin1String("#EXECUTE"), Qt::CaseInsensitive))
            return true;
    return false;
}

TJobRunner::TResult TJobRunner::Execute(const QString &lName, const QStringList &lLines, const QString &lLogTag,
                                        const std::function<void()> &lBeforeLine)
{
    return Execute(lName, lLines, lLogTag, lBeforeLine, TProgress(), {});
}

TJobRunner::TResult TJobRunner::Execute(const QString &lName, const QStringList &lLines, const QString &lLogTag,
                                        const std::function<void()> &lBeforeLine, const TProgress &lFrom,
                                        const std::function<void(const TProgress &)> &lOnProgress)
{
    TResult r;
    // The answers start from the saved ones, so a resumed job still reports the answers from
    // before its break.
    r.answers = lFrom.answers;
    r.progress = lFrom;
    // This run's source id is compared with DocumentOwner below to tell its own open document from
    // another source's.
    const quint64 source = CommandSource(TReplyTarget{&r.answers});
    for (int i = lFrom.line; i < lLines.size(); ++i) {
        const QString line = lLines[i].trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1String("//")))
            continue;
        if (line.compare(QLatin1String("#EXECUTE"), Qt::CaseInsensitive) == 0)
            continue;
        if (line.compare(QLatin1String("#CLEARRESULT"), Qt::CaseInsensitive) == 0) {
            r.answers.clear();
            continue;
        }
        // Held already (a queue run, another source's document): the job is
        // put back at once rather than waiting out the command's own pause
        // on this thread.
        bool busy = false;
        {
            // The device lock makes the owner and queue checks consistent. A queue run holds every
            // line. Another source's open document holds only document commands.
            std::lock_guard<TPrinterService::TDeviceLock> device(fPrinter.DeviceLock());
            busy = fPrinter.QueueBusy() ||
                   (fPrinter.DocumentOwner != 0 && fPrinter.DocumentOwner != source && documentCommand(line));
        }
        if (busy) {
            r.held = true;
            // A held job keeps r.progress at the last completed unit, so the retry starts there
            // and not at line i.
            r.line = i;
            r.lineText = JobLineForLog(line);
            r.answer = kHeldAnswer;
            break;
        }
        AddAnalysed(lName);
        if (lBeforeLine)
            lBeforeLine();
        Log(lLogTag + QLatin1Char('[') + lName + QStringLiteral("]:") + JobLineForLog(line));
        // The answer is the one this command added, or empty when it added none.
        const qsizetype before = r.answers.size();
        const bool ok = RunServerCMD(fPrinter, &r.answers, line);
        const QString answer = r.answers.size() > before ? r.answers.last() : QString();
        // The answer may go on to name who holds the printer.
        const bool held = answer.startsWith(kHeldAnswer);
        // A held answer ends the run even when the command reports success. A failure with any
        // other answer marks the job stopped.
        if (held || !ok) {
            r.held = held;
            r.stopped = !r.held;
            r.line = i;
            r.lineText = JobLineForLog(line);
            r.answer = answer;
            break;
        }
        // A unit is complete once the job has no document open.
        bool open = false;
        {
            std::lock_guard<TPrinterService::TDeviceLock> device(fPrinter.DeviceLock());
            open = fPrinter.DocumentOwner != 0 && fPrinter.DocumentOwner == source;
        }
        // The position moves only while this source has no document open. If index 4 opens a
        // document and index 6 commits it, the position goes from 4 to 7 and documents grows by
        // one. A stop at index 5 makes the next run start again at index 4.
        if (!open) {
            r.progress.line = i + 1;
            if (line.startsWith(QLatin1String("#COMMIT"), Qt::CaseInsensitive))
                ++r.progress.documents;
            r.progress.answers = r.answers;
            if (lOnProgress)
                lOnProgress(r.progress);
        }
    }
    // The job is over: a document it left open is cancelled.
    EndCommandSource(fHome, source);
    return r;
}

// --- durable progress --------------------------------------------------------------------------

bool TJobRunner::load(const QString &lName, const QString &lSource, TRecord &lRecord)
{
    // Every read and write of progress holds the device lock, which also guards fMemory.
    std::lock_guard<TPrinterService::TDeviceLock> device(fPrinter.DeviceLock());
    TKelDatabase *db = fPrinter.KelDB();
    if (!db) {
        auto it = fMemory.constFind(key(lName, lSource));
        if (it == fMemory.constEnd())
            return false;
        lRecord = *it;
        return true;
    }
    // Only the newest row for the lower-cased name and the source is read, by descending id.
    std::unique_ptr<TKelTable> t(db->GetTable(
        QStringLiteral("SELECT pstate, pdigest, pline, pdocs, panswers, pfailed FROM vkp_jobs WHERE pname=? AND "
                       "psource=? ORDER BY id DESC"),
        0, 0, {TKelBoundValue(QVariant(lName.toLower())), TKelBoundValue(QVariant(lSource))}));
    if (t->Eof())
        return false;
    lRecord.state = int(t->FieldAsInteger(0));
    lRecord.digest = t->FieldAsString(1);
    lRecord.progress.line = int(t->FieldAsInteger(2));
    lRecord.progress.documents = int(t->FieldAsInteger(3));
    const QString answers = t->FieldAsString(4);
    // Answers were saved joined by '\n'; an empty text becomes an empty list rather than a list of
    // one empty answer.
    lRecord.progress.answers = answers.isEmpty() ? QStringList() : answers.split(QLatin1Char('\n'));
    lRecord.failed = t->FieldAsString(5);
    return true;
}

void TJobRunner::save(const QString &lName, const QString &lSource, const TRecord &lRecord)
{
    std::lock_guard<TPrinterService::TDeviceLock> device(fPrinter.DeviceLock());
    TKelDatabase *db = fPrinter.KelDB();
    if (!db) {
        fMemory.insert(key(lName, lSource), lRecord);
        return;
    }
    // The newest row's id for this pair, or 0 when there is none, goes to Execute; a negative
    // return throws, so callers see a failed write.
    const qint64 id = db->GetValueI(QStringLiteral("SELECT MAX(id) FROM vkp_jobs WHERE pname=? AND psource=?"), 0,
                                    {TKelBoundValue(QVariant(lName.toLower())), TKelBoundValue(QVariant(lSource))});
    TKelInsertUpdateRow w(db, queue::kJobsTable);
    w.AddS(QStringLiteral("pname"), kVarchar, lName.toLower());
    w.AddS(QStringLiteral("psource"), kVarchar, lSource);
    w.AddS(QStringLiteral("pdigest"), kVarchar, lRecord.digest);
    w.AddL(QStringLiteral("pstate"), kInt, lRecord.state);
    w.AddL(QStringLiteral("pline"), kInt, lRecord.progress.line);
    w.AddL(QStringLiteral("pdocs"), kInt, lRecord.progress.documents);
    w.AddS(QStringLiteral("panswers"), kVarchar, lRecord.progress.answers.join(QLatin1Char('\n')));
    w.AddS(QStringLiteral("pfailed"), kVarchar, lRecord.failed);
    w.AddS(QStringLiteral("pdate"), QStringLiteral("datetime"),
           QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
    if (w.Execute(id > 0 ? id : 0) < 0)
        throw Exception(QStringLiteral("Nie udało się zapisać postępu zadania ") + lName + QLatin1Char('.'));
}

TJobRunner::TResult TJobRunner::Run(const QString &lName, const QString &lIntake, const QStringList &lLines,
                                    const QString &lLogTag, const std::function<void()> &lBeforeLine)
{
    const QString source = SourceName(lIntake);
    TRecord record;
    const QString digest = digestOf(lLines);
    TProgress from;
    if (load(lName, source, record) &&
        (record.state == Held || record.state == Stopped || record.state == Resumable)) {
        if (record.digest == digest) {
            from = record.progress;
            // The log counts lines from one: a saved position of 12 with 3 documents reads "od
            // wiersza 13" with 3 documents already printed.
            if (from.line > 0)
                Log(lLogTag + QLatin1Char('[') + lName +
                    QStringLiteral("]: wznowienie od wiersza %1 (wydrukowane wcześniej dokumenty: %2 - nie "
                            "będą drukowane ponownie)")
                    .arg(from.line + 1)
                    .arg(from.documents));
        } else {
            Log(lLogTag + QLatin1Char('[') + lName +
                QStringLiteral("]: nowy plik o tej nazwie; reszta poprzedniego zadania (od wiersza %1) porzucona.")
                .arg(record.progress.line + 1));
        }
    }
    TRecord running;
    running.state = Running;
    running.digest = digest;
    running.progress = from;
    // Running is stored before the first line, so a process that ends mid-run leaves a Running
    // row, which CheckAtStart marks abandoned.
    save(lName, source, running);
    // The lambda updates the same running record by reference. A failed save is only logged, so
    // printing goes on even when progress cannot be stored.
    return Execute(lName, lLines, lLogTag, lBeforeLine, from, [&](const TProgress &p) {
        running.progress = p;
        try {
            save(lName, source, running);
        } catch (const std::exception &e) {
            Log(lLogTag + QLatin1Char('[') + lName + QStringLiteral("]: Error msg=") + errorText(e));
        }
    });
}

void TJobRunner::Finished(const QString &lName, const QString &lIntake)
{
    const QString source = SourceName(lIntake);
    TRecord record;
    // A job with no record is left as it is. Otherwise Done keeps the digest and position, and Run
    // will not continue from them.
    if (!load(lName, source, record))
        return;
    record.state = Done;
    save(lName, source, record);
}

void TJobRunner::PutBack(const QString &lName, const QString &lIntake, const TResult &lResult)
{
    const QString source = SourceName(lIntake);
    TRecord record;
    // When no record exists, the defaults stand in and only the fields set below matter.
    load(lName, source, record);
    record.progress = lResult.progress;
    // The failed text counts lines from one: a stop at index 7 reads "wiersz 8 (...)".
    const QString failed = QStringLiteral("wiersz %1 (%2): %3").arg(lResult.line + 1).arg(lResult.lineText, lResult.answer);
    record.failed = failed;
    // A held job is only stored and logged; nothing here stops the processing.
    if (lResult.held) {
        record.state = Held;
        save(lName, source, record);
        Log(source + QLatin1Char('[') + lName + QStringLiteral("]: zadanie czeka, ") + failed +
            QStringLiteral(" - urządzenie zajęte innym dokumentem; ponowna próba od wiersza %1.")
                .arg(record.progress.line + 1));
        return;
    }
    record.state = Stopped;
    save(lName, source, record);
    Log(source + QLatin1Char('[') + lName + QStringLiteral("]: zadanie zatrzymane, ") + failed +
        QStringLiteral(". Przetwarzanie wstrzymane (AutoBreakError); zadanie zostanie wznowione od wiersza %1. ")
            .arg(record.progress.line + 1) +
        resumeHint());
}

void TJobRunner::CheckAtStart()
{
    std::lock_guard<TPrinterService::TDeviceLock> device(fPrinter.DeviceLock());
    TKelDatabase *db = fPrinter.KelDB();
    // Without a queue database this returns before setting fChecked. With one, the check runs once
    // per runner.
    if (!db || fChecked)
        return;
    fChecked = true;
    try {
        std::unique_ptr<TKelTable> t(db->GetTable(QStringLiteral(
            "SELECT id, pname, psource, pstate, pline, pfailed FROM vkp_jobs WHERE pstate IN (1,3) ORDER BY id")));
        bool stopped = false;
        for (; !t->Eof(); t->Next()) {
            const QString name = t->FieldAsString(1), source = t->FieldAsString(2);
            if (!ownSource(source))
                continue; // another printer's job
            // A Running row is left from an ended process: it becomes Abandoned and its lines are
            // never run again. A Stopped row only logs and locks below.
            if (t->FieldAsInteger(3) == Running) {
                Log(source + QLatin1Char('[') + name +
                    QStringLiteral("]: zadanie przerwane przy poprzednim zakończeniu programu (po wierszu %1); "
                                   "nie zostanie wykonane ponownie - sprawdź wydruki i plik .pr.")
                        .arg(t->FieldAsInteger(4)));
                db->ExecSQL(QStringLiteral("UPDATE vkp_jobs SET pstate=%1 WHERE id=%2")
                                .arg(int(Abandoned))
                                .arg(t->FieldAsInteger(0)));
            } else {
                stopped = true;
                Log(source + QLatin1Char('[') + name + QStringLiteral("]: zadanie zatrzymane, ") +
                    t->FieldAsString(5) +
                    QStringLiteral(". Przetwarzanie plików zadań pozostaje wstrzymane (AutoBreakError). ") +
                    resumeHint());
            }
        }
        // One lock for the printer, however many stopped rows it has.
        if (stopped)
            fPrinter.SetLockAfterError();
    } catch (const std::exception &e) {
        Log(QStringLiteral("FolderLook: Error msg=") + errorText(e));
    }
}

void TJobRunner::resumed()
{
    std::lock_guard<TPrinterService::TDeviceLock> device(fPrinter.DeviceLock());
    // Resumable is continued by Run just as Stopped was, but CheckAtStart no longer locks the
    // printer for it.
    for (TRecord &r : fMemory)
        if (r.state == Stopped)
            r.state = Resumable;
    if (TKelDatabase *db = fPrinter.KelDB()) {
        try {
            // Only this printer's stops: its two intakes' sources.
            db->ExecSQLParams(QStringLiteral("UPDATE vkp_jobs SET pstate=%1 WHERE pstate=%2 AND psource IN (?,?)")
                                  .arg(int(Resumable))
                                  .arg(int(Stopped)),
                              {TKelBoundValue(QVariant(SourceName(QStringLiteral("File")))),
                               TKelBoundValue(QVariant(SourceName(QStringLiteral("FTPFile"))))});
        } catch (const std::exception &e) {
            Log(QStringLiteral("FolderLook: Error msg=") + errorText(e));
        }
    }
}

// --- analysed names ----------------------------------------------------------------------------

bool TJobRunner::Analysed(const QString &lName) const
{
    // Names are stored lower-cased, which makes the lookup case-insensitive.
    std::lock_guard<std::mutex> guard(fMutex);
    return fFileNamesAnalised.contains(lName.toLower());
}

void TJobRunner::AddAnalysed(const QString &lName)
{
    std::lock_guard<std::mutex> guard(fMutex);
    fFileNamesAnalised.insert(lName.toLower());
}

QSet<QString> TJobRunner::FileNamesAnalised() const
{
    std::lock_guard<std::mutex> guard(fMutex);
    // A copy is returned under the lock, so callers may iterate it freely.
    return fFileNamesAnalised;
}

QByteArray TJobRunner::ResultBytes(const QStringList &lAnswers)
{
    QString text;
    // Every answer gets CR LF, the last one too; an empty list gives empty bytes.
    for (const QString &l : lAnswers)
        text += l + QStringLiteral("\r\n");
    return toCp1250(text);
}

QString JobLineForLog(const QString &lLine)
{
    static const QString kPassword = QStringLiteral("#PASSWORD#");
    // Only lines starting with "#PASSWORD#" in any case are masked, keeping the prefix as written:
    // "#password#abc" becomes "#password#***".
    if (lLine.startsWith(kPassword, Qt::CaseInsensitive))
        return lLine.left(kPassword.size()) + QStringLiteral("***");
    return lLine;
}

QString ResumeStoppedJobs(THomeService &lHome, const QString &lWho) { return ResumeStoppedJobs(lHome.Main(), lWho); }

QString ResumeStoppedJobs(TPrinterService &lPrinter, const QString &lWho)
{
    const QString text = QStringLiteral("Serwer: Wznowiono przetwarzanie plików zadań (") + lWho + QLatin1Char(')');
    // The log line goes where Log would send it: the home's log for main, the printer's own log
    // otherwise.
    if (lPrinter.IsMain())
        lPrinter.Home().Logs(text);
    else
        lPrinter.Logs(text);
    // The menu's action does the resume. Whether it happens or not, the answer is always "+OK".
    lPrinter.mnResumePoolClick();
    return QStringLiteral("+OK");
}

} // namespace vkp
