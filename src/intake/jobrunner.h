#pragma once
// The execution of one job file's lines, shared by every job-file intake (the
// local folder watch and the FTP watch), and the durable progress of jobs.
//
// Line rules: each line is trimmed; empty lines and lines beginning with ";"
// or "//" are skipped; "#EXECUTE" (any case) is the end marker and is skipped;
// "#CLEARRESULT" (any case) drops the answers collected so far; any other line
// is a command line run by RunServerCMD with the answer list as reply target.
//
// Progress: a job never prints again what it printed. While it runs, the line
// after its last completed unit (a whole document, or a command outside one)
// and the answers so far are kept in the queue database (`vkp_jobs`, one row
// per job name and source; in memory when there is no queue database). A job
// put back as ".in" goes on from there when it runs again:
// - held: a line was answered "+ERR#100" (another source's document or a queue
//   run held the device); the job is put back and tried again soon;
// - stopped with "AutoBreakError": the processing stops until it is resumed
//   (the window's menu, "#RESUMEJOBS" of a logged-in client, or a start with
//   "--resume-jobs"); a stop survives a restart of the server.
// A job found running at the start (the process ended in the middle) is never
// run again (its ".pr" stays) and is logged as abandoned. A file of the same
// name with another text is a new job.
//
// Each printer has its own runner: its jobs run on that printer, its progress
// rows are its own (the sources of a printer other than "main" carry "@" and
// its id: "File@bar", "FTPFile@bar") and a stop locks only that printer.
//
// Thread safety: the list of analysed names has its own lock, so the watches
// may run on different threads; command lines run under the printer's device
// lock of RunServerCMD, and the progress is written under it too.
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>

namespace vkp {

class THomeService;
class TPrinterService;

class TJobRunner : public QObject {
    Q_OBJECT
public:
    // The runner of a printer (of lHome: its main printer), created (as a
    // child of lHome) on the first call. Make the first call before lHome
    // moves to its thread.
    static TJobRunner &Of(THomeService &lHome);
    static TJobRunner &Of(TPrinterService &lPrinter);

    explicit TJobRunner(TPrinterService &lPrinter);
    TPrinterService &Printer() const { return fPrinter; }
    // An intake's source name on this printer: lSource for "main", else
    // lSource + "@" + its id (the durable progress and the log tag).
    QString SourceName(const QString &lSource) const;
    // Logs an intake's line: as it is for "main", with the printer's tag for another.
    void Log(const QString &S) const;

    // Whether the text of a job is complete: it holds "#EXECUTE" (any case).
    static bool IsComplete(const QStringList &lLines);

    // Where a job stands after its last completed unit.
    struct TProgress {
        int line = 0;        // index in the job's lines to go on from
        int documents = 0;   // documents committed
        QStringList answers; // the answers collected until then
    };
    // The outcome of one run of a job.
    struct TResult {
        QStringList answers;  // since the last "#CLEARRESULT"
        bool stopped = false; // a command failed; the job stopped at it
        bool held = false;    // a command met another source's document ("+ERR#100"): the job waits
        int line = -1;        // index of the line that stopped or held the job
        QString lineText;     // that line (a password hidden)
        QString answer;       // its answer
        TProgress progress;   // after the last completed unit
    };
    // Runs the lines of the job lName from lFrom. Before each command line
    // the name is added to the analysed names, lBeforeLine (when set) is
    // called, and lLogTag + "[" + lName + "]:" + the line is logged (a
    // password hidden). lOnProgress (when set) hears of each completed unit.
    TResult Execute(const QString &lName, const QStringList &lLines, const QString &lLogTag,
                    const std::function<void()> &lBeforeLine = {});
    TResult Execute(const QString &lName, const QStringList &lLines, const QString &lLogTag,
                    const std::function<void()> &lBeforeLine, const TProgress &lFrom,
                    const std::function<void(const TProgress &)> &lOnProgress);

    // --- a job's run with its durable progress ---------------------------------------------
    // Runs a job that has just been taken (renamed ".pr"): from where a job of
    // the same name and text was put back, else from its first line; its
    // progress is kept as it goes. lIntake tells the intakes apart ("File",
    // "FTPFile"); the progress rows carry SourceName(lIntake).
    TResult Run(const QString &lName, const QString &lIntake, const QStringList &lLines, const QString &lLogTag,
                const std::function<void()> &lBeforeLine = {});
    // The job has ended and its answers are written: a later file of this name is a new job.
    void Finished(const QString &lName, const QString &lIntake);
    // The job went back to ".in": held (tried again soon) or stopped after
    // "AutoBreakError" (logged with the failed line and how to resume).
    void PutBack(const QString &lName, const QString &lIntake, const TResult &lResult);

    // The start: stops kept from the last run lock the processing again (with
    // the hint how to resume), jobs left running are logged as abandoned. Once
    // a run (the folder and the FTP watch of a printer share the runner).
    void CheckAtStart();

    // The analysed names (case-insensitive): the jobs whose lines have begun
    // to run in this process.
    bool Analysed(const QString &lName) const;
    void AddAnalysed(const QString &lName);
    QSet<QString> FileNamesAnalised() const; // lower case

    // A result file's bytes: each answer ended by CR LF, in Windows-1250.
    static QByteArray ResultBytes(const QStringList &lAnswers);

private:
    enum TState { Done = 0, Running = 1, Held = 2, Stopped = 3, Resumable = 4, Abandoned = 5 };
    struct TRecord {
        int state = Done;
        QString digest;
        TProgress progress;
        QString failed;
    };
    bool load(const QString &lName, const QString &lSource, TRecord &lRecord);
    void save(const QString &lName, const QString &lSource, const TRecord &lRecord);
    void resumed();
    // Whether a progress row's source is one of this printer's intakes.
    bool ownSource(const QString &lSource) const;

    TPrinterService &fPrinter;
    THomeService &fHome;
    mutable std::mutex fMutex;
    QSet<QString> fFileNamesAnalised;
    QHash<QString, TRecord> fMemory; // without a queue database (under the device lock)
    bool fChecked = false;           // CheckAtStart has run
};

// The line as the log shows it: a password never reaches the log.
QString JobLineForLog(const QString &lLine);

// Resumes the processing stopped after a job's failure ("AutoBreakError"):
// what the window's "Wznów przetwarzanie" does, for a server without a window
// ("#RESUMEJOBS", "--resume-jobs"). lWho goes into the log line. Answers "+OK".
QString ResumeStoppedJobs(THomeService &lHome, const QString &lWho);
// The same for one printer.
QString ResumeStoppedJobs(TPrinterService &lPrinter, const QString &lWho);

} // namespace vkp
