#pragma once
// The TCP client of the LAN drivers: blocking connect, line reads up to a
// terminator byte with a time-out and a maximum length, and writes.
//
// Plain POSIX sockets with no thread affinity, like the serial port: the
// facade is driven from several threads in turn, never two at once.
#include <QByteArray>
#include <QString>

namespace vkp {

class TTcpClient {
public:
    TTcpClient();
    ~TTcpClient();
    TTcpClient(const TTcpClient &) = delete;
    TTcpClient &operator=(const TTcpClient &) = delete;

    QString Host;
    int Port = 0;
    int ConnectTimeout = 5000; // ms

    // Raises vkp::Exception with the platform's message when the connection fails.
    void Connect();
    bool Connected() const;
    void Disconnect();

    // True when nothing received is waiting to be read.
    bool InputBufferIsEmpty();
    // Waits up to lMs for data; true when some is buffered.
    bool WaitForData(int lMs);
    // One line up to lTerminator (which is dropped). Empty on time-out, the bytes
    // received so far staying buffered. Raises when the line (or what is buffered
    // without a terminator) is longer than lMaxLen (when above 0), and when the
    // connection is gone with no complete line.
    QByteArray ReadLn(char lTerminator, int lTimeoutMs, int lMaxLen);
    // Every byte received so far, waiting up to lMs for some when none is buffered
    // (for binary answers, where no byte value can end a line). Empty on time-out;
    // raises when the connection is gone and nothing is left to read.
    QByteArray ReadAvailable(int lMs);
    // Raises when not connected or the write does not finish.
    void Write(const QByteArray &lData);

private:
    // Moves what has arrived into fBuffer, waiting up to lMs for something.
    void pull(int lMs);

    int fFd = -1;
    bool fPeerClosed = false;
    QByteArray fBuffer;
};

} // namespace vkp
