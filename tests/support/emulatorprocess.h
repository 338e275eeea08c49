#pragma once
// An emulator program (tools/*-emulator) as a child process of a test, on a
// pseudo-terminal of its own: its path, its control lines, its journal.
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace vkp::test {

struct EmulatorProcess {
    QProcess process;
    QString journalFile;
    QString pty;

    // Starts the program on a pseudo-terminal; false when it names none.
    bool start(const QString &lProgram, const QStringList &lArgs, const QString &lJournal)
    {
        journalFile = lJournal;
        process.start(lProgram, QStringList{QStringLiteral("--pty"), QStringLiteral("--journal"), lJournal} + lArgs);
        if (!process.waitForStarted(5000) || !process.waitForReadyRead(5000))
            return false;
        const QString first = QString::fromLocal8Bit(process.readLine()).trimmed();
        if (!first.startsWith(QLatin1String("PTY ")))
            return false;
        pty = first.mid(4);
        return true;
    }
    // One control line; its answer.
    QString control(const QString &lLine)
    {
        process.write(lLine.toUtf8() + '\n');
        if (!process.waitForReadyRead(5000))
            return QStringLiteral("<no answer>");
        return QString::fromUtf8(process.readLine()).trimmed();
    }
    QString journal() const
    {
        QFile f(journalFile);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
};

} // namespace vkp::test
