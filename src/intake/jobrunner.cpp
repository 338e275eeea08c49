#include "intake/jobrunner.h"

#include "foundation/utils/codepage.h"
#include "intake/commandlanguage.h"
#include "service/homeservice.h"

namespace vkp {

TJobRunner &TJobRunner::Of(THomeService &lHome)
{
    static std::mutex creating;
    std::lock_guard<std::mutex> guard(creating);
    if (auto *r = lHome.findChild<TJobRunner *>(QString(), Qt::FindDirectChildrenOnly))
        return *r;
    return *new TJobRunner(lHome);
}

TJobRunner::TJobRunner(THomeService &lHome) : QObject(&lHome), fHome(lHome) {}

bool TJobRunner::IsComplete(const QStringList &lLines)
{
    for (const QString &l : lLines)
        if (l.contains(QLatin1String("#EXECUTE"), Qt::CaseInsensitive))
            return true;
    return false;
}

TJobRunner::TResult TJobRunner::Execute(const QString &lName, const QStringList &lLines, const QString &lLogTag,
                                        const std::function<void()> &lBeforeLine)
{
    TResult r;
    for (const QString &raw : lLines) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1String("//")))
            continue;
        if (line.compare(QLatin1String("#EXECUTE"), Qt::CaseInsensitive) == 0)
            continue;
        if (line.compare(QLatin1String("#CLEARRESULT"), Qt::CaseInsensitive) == 0) {
            r.answers.clear();
            continue;
        }
        AddAnalysed(lName);
        if (lBeforeLine)
            lBeforeLine();
        fHome.Logs(lLogTag + QLatin1Char('[') + lName + QStringLiteral("]:") + JobLineForLog(line));
        if (!RunServerCMD(fHome, &r.answers, line)) {
            r.stopped = true;
            break;
        }
    }
    // The job is over: a document it left open is cancelled.
    EndCommandSource(fHome, CommandSource(TReplyTarget{&r.answers}));
    return r;
}

bool TJobRunner::Analysed(const QString &lName) const
{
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
    return fFileNamesAnalised;
}

QByteArray TJobRunner::ResultBytes(const QStringList &lAnswers)
{
    QString text;
    for (const QString &l : lAnswers)
        text += l + QStringLiteral("\r\n");
    return toCp1250(text);
}

QString JobLineForLog(const QString &lLine)
{
    static const QString kPassword = QStringLiteral("#PASSWORD#");
    if (lLine.startsWith(kPassword, Qt::CaseInsensitive))
        return lLine.left(kPassword.size()) + QStringLiteral("***");
    return lLine;
}

} // namespace vkp
