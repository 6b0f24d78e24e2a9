#include "protocol/TcpLink.h"

#include <algorithm>
#include <cstring>

#include <QByteArray>
#include <QEventLoop>
#include <QTimer>

#include "protocol/Secrets.h"
#include "protocol/Trace.h"

namespace {

QString StatusText(QAbstractSocket::SocketState state)
{
    switch (state) {
    case QAbstractSocket::UnconnectedState:
        return QStringLiteral("Veza prekinuta.");
    case QAbstractSocket::HostLookupState:
        return QStringLiteral("Traženje adrese...");
    case QAbstractSocket::ConnectingState:
        return QStringLiteral("Povezivanje...");
    case QAbstractSocket::ConnectedState:
        return QStringLiteral("Povezano.");
    case QAbstractSocket::BoundState:
        return QStringLiteral("Vezano za adresu.");
    case QAbstractSocket::ListeningState:
        return QStringLiteral("Čekanje veze.");
    case QAbstractSocket::ClosingState:
        return QStringLiteral("Prekidanje veze...");
    }
    return {};
}

}  // namespace

TcpLink::TcpLink(QObject* parent) : QObject(parent), socket_(new QTcpSocket(this))
{
    socket_->setObjectName(QStringLiteral("IdTCPClient1"));
    connect(socket_, &QAbstractSocket::stateChanged, this, [this](QAbstractSocket::SocketState state) {
        qCDebug(lcTcp, "%s state %d: %s", trace::Stamp().constData(), int(state),
                StatusText(state).toUtf8().constData());
        emit statusText(StatusText(state));
    });
}

bool TcpLink::connected() const
{
    return socket_->state() == QAbstractSocket::ConnectedState;
}

// Blocks the caller until the answer is complete, without running events: the read has no time
// limit of its own and ends early only when the connection fails or closes.
bool TcpLink::SendReceiveMessageTCP(const TMessageBuf& SendBuf, int SendLen, TMessageBuf& RecBuf, int RecLen)
{
    if (!connected()) {
        qCDebug(lcTcp, "%s %s not sent: the link is not open", trace::Stamp().constData(),
                trace::CommandName(SendBuf[0]).constData());
        return false;
    }
    SendLen = std::clamp(SendLen, 0, kMessageSize);
    RecLen = std::clamp(RecLen, 0, kMessageSize);

    TMessageBuf outgoing{};
    std::copy_n(SendBuf.begin(), SendLen, outgoing.begin());
    // The request may carry a password: the copy does not outlive the write.
    const bool written =
        SendLen == 0 || socket_->write(reinterpret_cast<const char*>(outgoing.data()), SendLen) == SendLen;
    qCDebug(lcTcp, "%s",
            trace::FrameLine(trace::Dir::Out, "tcp", QByteArrayView(outgoing.data(), SendLen), trace::kUnasked,
                             written ? QByteArray() : "not written: " + socket_->errorString().toUtf8())
                .constData());
    WipeBuffer(outgoing);
    if (!written)
        return false;
    while (socket_->bytesToWrite() > 0) {
        if (!socket_->waitForBytesWritten(-1)) {
            qCDebug(lcTcp, "%s write failed: %s", trace::Stamp().constData(),
                    socket_->errorString().toUtf8().constData());
            return false;
        }
    }

    TMessageBuf incoming{};
    int got = 0;
    while (got < RecLen) {
        if (socket_->bytesAvailable() == 0 && !socket_->waitForReadyRead(-1)) {
            qCDebug(lcTcp, "%s read failed after %d of %d bytes: %s", trace::Stamp().constData(), got, RecLen,
                    socket_->errorString().toUtf8().constData());
            return false;
        }
        const qint64 n = socket_->read(reinterpret_cast<char*>(incoming.data()) + got, RecLen - got);
        if (n < 0)
            return false;
        got += static_cast<int>(n);
    }
    qCDebug(lcTcp, "%s",
            trace::FrameLine(trace::Dir::In, "tcp", QByteArrayView(incoming.data(), RecLen), SendBuf[0]).constData());
    RecBuf = incoming;
    return true;
}

void TcpLink::closeLink()
{
    if (connected()) {
        const TMessageBuf request = BuildRequest(ZB30_DISCONNECT);
        TMessageBuf answer{};
        SendReceiveMessageTCP(request, 2, answer, 2);  // the answer is not acted upon
    }
    // Clicks wait until the disconnect is over; timers and socket events run.
    QEventLoop loop;
    QTimer::singleShot(50, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    socket_->disconnectFromHost();
}
