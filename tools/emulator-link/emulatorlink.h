#pragma once
// The line of a device emulator: one pseudo-terminal or one TCP port with one
// client at a time (a new client replaces the old, as on the device), served by
// a thread of its own that hands every piece received to onBytes. It also keeps
// the journal file the emulator writes what it prints to.
//
// A derived emulator implements the protocol (onBytes, resetInput, Control) and
// calls Stop() in its own destructor, so the serving thread never runs into a
// half-destroyed object. Every public call is thread-safe.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <mutex>
#include <thread>

namespace vkp {

class TEmulatorLink {
public:
    virtual ~TEmulatorLink();
    TEmulatorLink(const TEmulatorLink &) = delete;
    TEmulatorLink &operator=(const TEmulatorLink &) = delete;

    // Serves a new pseudo-terminal; answers the path of its device (e.g.
    // "/dev/pts/4"). Raises std::runtime_error when none can be made.
    QString StartPty();
    // Serves a TCP port on lHost (0: an ephemeral port); answers the port.
    // Raises std::runtime_error when it cannot listen there.
    int StartTcp(int lPort = 0, const QString &lHost = QStringLiteral("127.0.0.1"));
    void Stop();

    // One control line; answers "OK", a value, or "ERR <reason>".
    virtual QString Control(const QString &lLine) = 0;

    void SetJournalFile(const QString &lPath);
    QString JournalFile() const;
    // Writes each received frame and answer to stderr.
    void SetVerbose(bool lOn) { fVerbose = lOn; }

protected:
    TEmulatorLink();

    // The bytes received, on the serving thread.
    virtual void onBytes(const QByteArray &lData) = 0;
    // Drops a partly received frame: a client came or went, the line was stopped.
    virtual void resetInput() = 0;

    // Writes to the line (serving thread); gives up when the line is gone or
    // nobody reads for about a second.
    void writeOut(const QByteArray &lBytes);
    // Writes an answer after lDelayMs; with lSplitGapMs >= 0 in two pieces with that
    // pause between them, cut at lCut (in the middle when lCut is not inside it).
    void writeAnswer(const QByteArray &lOut, int lDelayMs, int lSplitGapMs, qsizetype lCut = -1);
    // Closes the TCP client's connection as a device dropping it would; false when none is open.
    bool dropClient();
    // The pseudo-terminal's master descriptor, -1 when serving TCP.
    int ptyMaster() const { return fMaster; }
    // The whole number at lWords[lIndex]; lDefault when it is missing or not a number.
    static int wordNumber(const QStringList &lWords, int lIndex, int lDefault);
    // Reads "r1,...,r7" (percent, "zw" exempt, "-" inactive) into lRates in
    // hundredths of a percent; false, lRates untouched, unless there are seven.
    static bool readRates(const QString &lText, int (&lRates)[7], int lExempt, int lInactive);
    // Appends lText (UTF-8) to the journal file when one is set.
    void appendJournal(const QString &lText);

    mutable std::recursive_mutex fMutex;
    std::atomic<bool> fVerbose{false};

private:
    void run();
    void start();
    void shutDown();

    int fMaster = -1;    // pseudo-terminal master
    int fSlaveKeep = -1; // our own slave descriptor, keeps the line up between client openings
    int fListen = -1;
    int fClient = -1;
    int fWake[2] = {-1, -1};
    std::thread fThread;
    std::atomic<bool> fRunning{false};
    QString fJournal;
};

} // namespace vkp
