#pragma once
// The TCP command server: connections on the address "ServerAddress" names
// (default: all local addresses), each served on a handler thread of its own
// with blocking reads. With a password set, uploads need the connection's
// login like every fiscal command; they go only into the upload folder, within
// "MaxUploadFolderSize". Invalid request kinds are logged at most a few a
// second per connection, and 64 in a row end it.
//
// Requests: 0x01 + one UTF-8 line (LF, an optional CR before it) is a command
// line for RunServerCMD; 0x02 + a file-name line + a decimal size line + that
// many bytes is an upload into "TEMP-" + name in the upload folder; any other
// byte n is answered "+FAIL:" n. Answers: 0x01 + UTF-8 text + CR LF.
//
// At most "MaxConnections" connections are open at once: one more is answered
// "+FAIL:Zbyt wiele połączeń" and closed at once, on the accepting thread,
// without a handler; the open ones go on.
//
// Limits (configuration): "MaxLineLength" bytes of one line, "MaxUploadSize"
// bytes of one upload, "ReadTimeout" seconds a started request may stall and
// "IdleTimeout" seconds between requests (0: none). Breaking a limit ends that
// connection only. Upload names are bare file names: a name with a path
// separator, a drive colon, a control character, "." or ".." is refused (its
// bytes are read and dropped) and the refusal is logged.
#include "service/homeservice.h"

#include <QTcpServer>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace vkp {

class TCommandServer : public QTcpServer, public ITCPServerControl {
    Q_OBJECT
public:
    explicit TCommandServer(THomeService &lHome, QObject *parent = nullptr);
    ~TCommandServer() override;

    bool Start(quint16 lPort, QString &lError) override;
    void Stop() override;
    bool Listening() const override { return fListening; }
    int ConnectionCount() const override;
    quint16 Port() const override { return fPort; }

    // Whether an upload name may be used as a file name in the upload folder.
    static bool SafeUploadName(const QString &lName);
    // The address "ServerAddress" names: empty or "*" every local address,
    // "localhost" the IPv4 loopback, else an IPv4 or IPv6 address; false when
    // the text is none of these.
    static bool ListenAddress(const QString &lText, QHostAddress &lAddress);

protected:
    void incomingConnection(qintptr lDescriptor) override;

private:
    struct Connection;
    void Serve(const std::shared_ptr<Connection> &lConn);
    void Finished(quint64 lId);
    // A handler thread: serves the connections handed to it and waits between
    // them as a spare, so a new connection rarely waits for a thread to start.
    void HandlerLoop();
    // With "MaxConnections" open, answers the refusal line, closes the socket
    // and returns true. The first refusal of a burst is logged, the rest counted.
    bool RefuseOverCap(qintptr lDescriptor);
    // Serves one upload request (kind byte read).
    void ReceiveUpload(Connection &lConn, const QString &lPeer, bool &lRefusalLogged);
    static qint64 FolderBytes(const QString &lFolder);

    THomeService &fHome;
    mutable std::mutex fMutex;
    std::condition_variable fAllGone;
    std::map<quint64, std::shared_ptr<Connection>> fConnections;
    int fRunning = 0; // handler threads not yet finished
    std::condition_variable fWork;                  // wakes a waiting handler thread
    std::deque<std::shared_ptr<Connection>> fQueue; // accepted, not yet taken by a handler
    int fIdle = 0;     // handler threads waiting for a connection
    int fStarting = 0; // handler threads started but not yet waiting
    int fThreads = 0;  // handler threads alive
    bool fQuit = false; // Stop: waiting handler threads end
    std::atomic<bool> fListening{false};
    std::atomic<bool> fStopping{false};
    std::atomic<quint16> fPort{0};
    std::atomic<int> fMaxConnections{64}; // "MaxConnections", read when listening starts
    int fRefused = 0;                     // refusals since the last admitted connection (core thread)
    std::mutex fUploadMutex;
    qint64 fUploadReserved = 0; // bytes of uploads in progress (under fUploadMutex)
};

// Creates the command server and hands it to the core.
void AttachCommandServer(THomeService &lHome);

} // namespace vkp
