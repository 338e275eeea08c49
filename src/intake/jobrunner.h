#pragma once
// The execution of one job file's lines, shared by every job-file intake (the
// local folder watch and the FTP watch), together with the process-wide list
// of the jobs whose command lines have begun to run.
//
// Line rules: each line is trimmed; empty lines and lines beginning with ";"
// or "//" are skipped; "#EXECUTE" (any case) is the end marker and is skipped;
// "#CLEARRESULT" (any case) drops the answers collected so far; any other line
// is a command line run by RunServerCMD with the answer list as reply target.
//
// Thread safety: the list of analysed names has its own lock, so the watches
// may run on different threads; command lines run under the device lock of
// RunServerCMD.
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>

namespace vkp {

class THomeService;

class TJobRunner : public QObject {
    Q_OBJECT
public:
    // The one runner of lHome, created (as its child) on the first call. Make
    // the first call before lHome moves to its thread.
    static TJobRunner &Of(THomeService &lHome);

    explicit TJobRunner(THomeService &lHome);

    // Whether the text of a job is complete: it holds "#EXECUTE" (any case).
    static bool IsComplete(const QStringList &lLines);

    // The outcome of one job.
    struct TResult {
        QStringList answers; // since the last "#CLEARRESULT"
        bool stopped = false; // a command failed; the job stopped at it
    };
    // Runs the lines of the job lName. Before each command line the name is
    // added to the analysed names, lBeforeLine (when set) is called, and
    // lLogTag + "[" + lName + "]:" + the line is logged (a password hidden).
    TResult Execute(const QString &lName, const QStringList &lLines, const QString &lLogTag,
                    const std::function<void()> &lBeforeLine = {});

    // The analysed names (case-insensitive): such a job is never taken again
    // while the process runs.
    bool Analysed(const QString &lName) const;
    void AddAnalysed(const QString &lName);
    QSet<QString> FileNamesAnalised() const; // lower case

    // A result file's bytes: each answer ended by CR LF, in Windows-1250.
    static QByteArray ResultBytes(const QStringList &lAnswers);

private:
    THomeService &fHome;
    mutable std::mutex fMutex;
    QSet<QString> fFileNamesAnalised;
};

// The line as the log shows it: a password never reaches the log.
QString JobLineForLog(const QString &lLine);

} // namespace vkp
