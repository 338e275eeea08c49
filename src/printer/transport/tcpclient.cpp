#include "printer/transport/tcpclient.h"

#include "foundation/utils/exception.h"

#include <QDeadlineTimer>
#include <QTcpSocket>

namespace vkp {

namespace {
QString notConnectedText() { return QStringLiteral("Brak połączenia z urządzeniem."); }
} // namespace

TTcpClient::TTcpClient() = default;

TTcpClient::~TTcpClient() { Disconnect(); }

void TTcpClient::Connect()
{
    Disconnect();
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(Host, static_cast<quint16>(Port));
    if (!socket->waitForConnected(ConnectTimeout)) {
        const QString err = socket->errorString();
        socket->abort();
        throw Exception(QStringLiteral("Nie można połączyć z %1:%2: %3").arg(Host).arg(Port).arg(err));
    }
    fSocket = std::move(socket);
    fBuffer.clear();
}

bool TTcpClient::Connected() const
{
    return fSocket && fSocket->state() == QAbstractSocket::ConnectedState;
}

void TTcpClient::Disconnect()
{
    if (fSocket) {
        fSocket->abort();
        fSocket.reset();
    }
    fBuffer.clear();
}

// Moves what the socket has into the buffer, waiting up to lMs for it; true when
// something arrived.
bool TTcpClient::pull(int lMs)
{
    if (!fSocket)
        return false;
    if (fSocket->bytesAvailable() == 0)
        fSocket->waitForReadyRead(lMs);
    const QByteArray got = fSocket->readAll();
    fBuffer += got;
    return !got.isEmpty();
}

bool TTcpClient::InputBufferIsEmpty()
{
    if (fBuffer.isEmpty())
        pull(0);
    return fBuffer.isEmpty();
}

bool TTcpClient::WaitForData(int lMs)
{
    if (fBuffer.isEmpty())
        pull(lMs);
    return !fBuffer.isEmpty();
}

QByteArray TTcpClient::ReadLn(char lTerminator, int lTimeoutMs, int lMaxLen)
{
    QDeadlineTimer deadline(lTimeoutMs > 0 ? lTimeoutMs : 0);
    for (;;) {
        const qsizetype at = fBuffer.indexOf(lTerminator);
        const qsizetype lineLen = at >= 0 ? at : fBuffer.size();
        if (lMaxLen > 0 && lineLen > lMaxLen) {
            fBuffer.clear();
            throw Exception(QStringLiteral("Przekroczona maksymalna długość linii (%1).").arg(lMaxLen));
        }
        if (at >= 0) {
            QByteArray line = fBuffer.left(at);
            fBuffer.remove(0, at + 1);
            return line;
        }
        if (!Connected()) {
            if (fSocket) {
                const QByteArray rest = fSocket->readAll();
                if (!rest.isEmpty()) {
                    fBuffer += rest;
                    continue;
                }
            }
            // Anything left without a terminator is lost with the connection.
            fBuffer.clear();
            throw Exception(notConnectedText());
        }
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            return {};
        pull(static_cast<int>(left));
    }
}

void TTcpClient::Write(const QByteArray &lData)
{
    if (!Connected())
        throw Exception(notConnectedText());
    if (fSocket->write(lData) != lData.size())
        throw Exception(QStringLiteral("Błąd zapisu: ") + fSocket->errorString());
    QDeadlineTimer deadline(ConnectTimeout);
    while (fSocket->bytesToWrite() > 0) {
        if (deadline.hasExpired() || !fSocket->waitForBytesWritten(static_cast<int>(deadline.remainingTime())))
            throw Exception(QStringLiteral("Błąd zapisu: ") + fSocket->errorString());
    }
}

} // namespace vkp
