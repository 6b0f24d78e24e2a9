// The TCP link: closed (as the program always leaves it) and against a loopback peer.

#include <functional>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QHostAddress>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "protocol/TcpLink.h"
#include "security/DevicePassword.h"
#include "TraceCapture.h"

namespace {

// Tests fill the answer with 0xEE beforehand, so a buffer that was left alone can be told from one
// that was cleared to zero.
TMessageBuf Filled(std::uint8_t value)
{
    TMessageBuf b;
    b.fill(value);
    return b;
}

// A peer on 127.0.0.1 on its own thread: the exchange blocks the test's thread, so the answer
// has to come from elsewhere. It reads `expect` bytes, sends `reply`, then records whatever else
// arrives until the client closes.
class LoopbackPeer {
public:
    // The port is left at zero, so the system picks a free one and getsockname reads it back. The
    // socket is already listening when the constructor returns, so a client can connect before the
    // thread has reached accept.
    LoopbackPeer(int expect, QByteArray reply, bool closeAfterReply = false)
    {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listen_, 1);
        socklen_t len = sizeof addr;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
        // The lambda holds its own copy of reply, since the constructor's argument is gone while
        // the thread still runs.
        thread_ = std::thread([this, expect, reply, closeAfterReply] { run(expect, reply, closeAfterReply); });
    }
    ~LoopbackPeer()
    {
        // The thread uses listen_, so it is joined before the socket is closed. After finish() it
        // is no longer joinable and this step is skipped.
        if (thread_.joinable())
            thread_.join();
        ::close(listen_);
    }
    // Everything the client sent, once it has closed.
    QByteArray finish()
    {
        // Joining waits for the peer to see the client's close, so the client has to disconnect
        // first. Otherwise this blocks until the receive timeout runs out.
        if (thread_.joinable())
            thread_.join();
        std::lock_guard<std::mutex> g(m_);
        return received_;
    }

    quint16 port = 0;

private:
    void run(int expect, const QByteArray& reply, bool closeAfterReply)
    {
        // Waiting at most ten seconds for a client keeps a test that never connects from hanging
        // in join.
        pollfd p{listen_, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1)
            return;
        const int fd = ::accept(listen_, nullptr, nullptr);
        if (fd < 0)
            return;
        // The limit applies to each recv, so a silent client ends the loops below after ten
        // seconds.
        timeval tv{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buf[256];
        int got = 0;
        // TCP may deliver the request in pieces, so the loop adds them up until expect bytes are
        // in. Asking for no more than the remainder leaves surplus bytes for the second loop,
        // after the reply.
        while (got < expect) {
            const ssize_t n = ::recv(fd, buf, std::min<int>(sizeof buf, expect - got), 0);
            if (n <= 0)
                break;
            append(buf, n);
            got += int(n);
        }
        // MSG_NOSIGNAL turns a send to a closed connection into an error return; the default
        // signal would end the whole test program.
        if (!reply.isEmpty())
            ::send(fd, reply.constData(), static_cast<std::size_t>(reply.size()), MSG_NOSIGNAL);
        if (!closeAfterReply) {
            // Runs until recv returns 0 at the client's close, or fails. Surplus bytes are
            // recorded too, so a client that sends too much is noticed.
            for (;;) {
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                append(buf, n);
            }
        }
        ::close(fd);
    }
    void append(const char* data, ssize_t n)
    {
        std::lock_guard<std::mutex> g(m_);
        received_.append(data, n);
    }

    int listen_ = -1;
    std::thread thread_;
    std::mutex m_;
    QByteArray received_;
};

// Neighbouring bytes differ, so an answer that is shifted or starts at the wrong place can't
// match. For 64 bytes the values run from 0x40 to 0x7F.
QByteArray Counting(int n)
{
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i)
        b[i] = char(0x40 + i);
    return b;
}

QByteArray Bytes(const TMessageBuf& b, int n)
{
    return QByteArray(reinterpret_cast<const char*>(b.data()), n);
}

// waitForConnected blocks for up to five seconds without needing an event loop, and the link's own
// view of the connection has to agree.
bool ConnectTo(TcpLink& link, quint16 port)
{
    link.IdTCPClient1()->connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    return link.IdTCPClient1()->waitForConnected(5000) && link.connected();
}

TEST(TcpLinkTest, ClosedClientFailsEveryExchangeAndTouchesNothing)
{
    TcpLink link;
    QSignalSpy status(&link, &TcpLink::statusText);
    EXPECT_EQ(link.IdTCPClient1()->objectName(), QStringLiteral("IdTCPClient1"));
    EXPECT_FALSE(link.connected());
    for (const CommandInfo* c = CommandTableBegin(); c != CommandTableEnd(); ++c) {
        if (c->tcpSendLen == 0)
            continue;
        TMessageBuf answer = Filled(0xEE);
        EXPECT_FALSE(
            link.SendReceiveMessageTCP(BuildRequest(ZB30Command(c->code)), c->tcpSendLen, answer, c->tcpRecvLen))
            << c->name;
        EXPECT_EQ(answer, Filled(0xEE)) << c->name;
    }
    link.closeLink();
    EXPECT_FALSE(link.connected());
    EXPECT_EQ(link.IdTCPClient1()->state(), QAbstractSocket::UnconnectedState);
    EXPECT_EQ(status.count(), 0);
}

// The last two fields are what must really cross the connection: lengths of 100 and -5 become 64
// bytes sent and none read.
struct ExchangeCase {
    const char* name;
    int sendLen, recLen;
    int sentBytes, readBytes;  // after bounding to 0..64
};
// Listed (and reported on failure) by name.
void PrintTo(const ExchangeCase& c, std::ostream* os)
{
    *os << c.name;
}

class TcpLinkExchange : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(TcpLinkExchange, SendsTheFirstBytesAndReadsExactlyTheAnswerLength)
{
    const ExchangeCase c = GetParam();
    // The peer answers with more than asked for: only RecLen bytes may be taken.
    LoopbackPeer peer(c.sentBytes, Counting(64));
    TcpLink link;
    ASSERT_TRUE(ConnectTo(link, peer.port));

    // The 0x99 filler makes each byte after the two head bytes recognisable, so the peer's record
    // shows exactly how much of the buffer was sent.
    TMessageBuf request = Filled(0x99);
    request[0] = ZB30_WRITE_CONFIG;
    request[1] = std::uint8_t(c.sendLen);
    TMessageBuf answer = Filled(0xEE);
    ASSERT_TRUE(link.SendReceiveMessageTCP(request, c.sendLen, answer, c.recLen));

    // A successful exchange clears what it doesn't fill. With two bytes read the answer is 40 41
    // and then 62 zeros, with none of the 0xEE left.
    const QByteArray expected = Counting(64).left(c.readBytes) + QByteArray(64 - c.readBytes, '\0');
    EXPECT_EQ(Bytes(answer, 64), expected);

    // The peer records until the client closes, so the disconnect has to come before finish().
    link.IdTCPClient1()->disconnectFromHost();
    // The socket may already be unconnected when disconnectFromHost returns, and then there is no
    // disconnect left to wait for.
    if (link.IdTCPClient1()->state() != QAbstractSocket::UnconnectedState)
        link.IdTCPClient1()->waitForDisconnected(5000);
    EXPECT_EQ(peer.finish(), Bytes(request, c.sentBytes));
}

INSTANTIATE_TEST_SUITE_P(TcpLink, TcpLinkExchange,
                         ::testing::Values(ExchangeCase{"Disconnect", 2, 2, 2, 2},
                                           ExchangeCase{"Password", 34, 2, 34, 2}, ExchangeCase{"Config", 2, 64, 2, 64},
                                           ExchangeCase{"NothingToRead", 10, 0, 10, 0},
                                           ExchangeCase{"LengthsOutOfRange", 100, -5, 64, 0}),
                         [](const ::testing::TestParamInfo<ExchangeCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(TcpLinkTest, APeerThatClosesBeforeTheWholeAnswerFailsTheExchange)
{
    // The peer sends one of the two bytes asked for and closes. The exchange fails, and the byte
    // that did arrive must not show up in answer.
    LoopbackPeer peer(2, QByteArray(1, 'x'), /*closeAfterReply=*/true);
    TcpLink link;
    ASSERT_TRUE(ConnectTo(link, peer.port));
    TMessageBuf answer = Filled(0xEE);
    EXPECT_FALSE(link.SendReceiveMessageTCP(BuildRequest(ZB30_DISCONNECT), 2, answer, 2));
    EXPECT_EQ(answer, Filled(0xEE));
}

TEST(TcpLinkTest, ClosingAnOpenLinkSaysGoodbyeThenDisconnects)
{
    LoopbackPeer peer(2, QByteArray("\xFB\x02", 2));
    TcpLink link;
    QSignalSpy status(&link, &TcpLink::statusText);
    ASSERT_TRUE(ConnectTo(link, peer.port));
    // Connecting emits status texts of its own, so their number is kept as a baseline for those
    // that closing adds.
    const int statusesWhileConnecting = status.count();
    EXPECT_GT(statusesWhileConnecting, 0);

    link.closeLink();
    if (link.IdTCPClient1()->state() != QAbstractSocket::UnconnectedState)
        link.IdTCPClient1()->waitForDisconnected(5000);
    EXPECT_FALSE(link.connected());
    // The peer receives the two bytes FB 02 and nothing else, so closeLink sends its farewell
    // once, before the connection goes down.
    EXPECT_EQ(peer.finish(), QByteArray("\xFB\x02", 2));
    EXPECT_GT(status.count(), statusesWhileConnecting);
    for (const auto& args : status)
        EXPECT_FALSE(args.at(0).toString().isEmpty());
}

// The trace of a password change over an open link: the link's states, the bytes sent with the
// password hidden, and the bytes read.
TEST(TcpLinkTest, TheTraceShowsStatesAndFramesWithoutThePassword)
{
    LoopbackPeer peer(34, QByteArray("\x0C\x02", 2));
    TraceCapture capture;
    TcpLink link;
    ASSERT_TRUE(ConnectTo(link, peer.port));
    TMessageBuf answer{};
    ASSERT_TRUE(link.SendReceiveMessageTCP(BuildChangePassword(QStringLiteral("tajna")), 34, answer, 2));
    link.IdTCPClient1()->disconnectFromHost();
    if (link.IdTCPClient1()->state() != QAbstractSocket::UnconnectedState)
        link.IdTCPClient1()->waitForDisconnected(5000);
    peer.finish();

    const QStringList lines = capture.lines();
    EXPECT_TRUE(lines.contains(QStringLiteral("zubo30.tcp: state 3: Povezano."))) << capture.joined().toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("zubo30.tcp: tcp -> ZB30_CHANGE_PASSWORD 0c 22 05 **{31} [34 bytes]")))
        << capture.joined().toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("zubo30.tcp: tcp <- ZB30_CHANGE_PASSWORD 0c 02 [2 bytes]")))
        << capture.joined().toStdString();
    EXPECT_EQ(lines.last(), QStringLiteral("zubo30.tcp: state 0: Veza prekinuta."));
}

}  // namespace
