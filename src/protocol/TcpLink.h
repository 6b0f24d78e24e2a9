#pragma once
// The TCP link for the controllers' WiFi module. No operation of the tool opens it, so every
// exchange routed here fails cleanly and nothing leaves the PC.

#include <QObject>
#include <QString>
#include <QTcpSocket>

#include "protocol/MessageBuf.h"

class TcpLink : public QObject {
    Q_OBJECT
public:
    explicit TcpLink(QObject* parent = nullptr);

    // IdTCPClient1 (objectName), IPv4, no host, port 0.
    QTcpSocket* IdTCPClient1() const { return socket_; }
    bool connected() const;

    // Sends SendLen bytes of the request, reads exactly RecLen bytes; RecBuf holds the bytes
    // read and then zeros. False when the link is not open or fails; shows nothing.
    bool SendReceiveMessageTCP(const TMessageBuf& SendBuf, int SendLen, TMessageBuf& RecBuf, int RecLen);

    // The disconnect's part: ZB30_DISCONNECT only while connected, 50 ms, then close.
    void closeLink();

signals:
    // IdTCPClient1Status: every change of the connection status, with its text.
    void statusText(const QString& text);

private:
    QTcpSocket* socket_;
};
