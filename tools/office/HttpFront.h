// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one place that knows Qt HttpServer, a technology preview whose interface changed
// between Qt 6.4 and 6.8: requests come in as plain values, replies go out as plain
// values, and WebSocket connections are handed over once the owner has accepted them.
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <functional>
#include <memory>

class QAbstractHttpServer;
class QTcpServer;
class QWebSocket;

namespace vt {

struct HttpRequest {
    QByteArray method;  // "GET", "POST", ...
    QByteArray target;  // the path and query as sent, undecoded
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QHostAddress peer;

    QByteArray header(QByteArrayView name) const;  // the first of that name, any case
};

struct HttpReply {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
};

class HttpFront : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<HttpReply(const HttpRequest&)>;
    // Whether a WebSocket upgrade of this request may go ahead.
    using UpgradeCheck = std::function<bool(const HttpRequest&)>;

    HttpFront(Handler handler, UpgradeCheck upgrade, QObject* parent = nullptr);
    ~HttpFront() override;
    // Listens; empty on success, else why not.
    QString listen(const QHostAddress& address, quint16 port);
    quint16 port() const;

signals:
    // A WebSocket connection whose upgrade request passed the check; the receiver owns it.
    void webSocket(QWebSocket* socket, const HttpRequest& request);

private:
    std::unique_ptr<QAbstractHttpServer> m_server;
    QTcpServer* m_tcp = nullptr;
    UpgradeCheck m_upgrade;
};

} // namespace vt
