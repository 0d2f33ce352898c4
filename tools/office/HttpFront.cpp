// SPDX-License-Identifier: GPL-3.0-or-later
#include "HttpFront.h"

#include <QAbstractHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QNetworkRequest>
#include <QTcpServer>
#include <QUrl>
#include <QWebSocket>
#include <QtGlobal>

#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
#include <QHttpHeaders>
#include <QHttpServerWebSocketUpgradeResponse>
// VT_HTTP_68 switches the whole file to the Qt 6.8 interface: headers arrive as QHttpHeaders, the
// responder takes a whole reply in one call, and WebSocket upgrades are verified before they
// happen rather than after.
#define VT_HTTP_68 1
#endif

namespace vt {

// A linear scan that returns the first header whose name matches in any case; an absent header
// gives an empty array, the same as a header sent with no value.
QByteArray HttpRequest::header(QByteArrayView name) const
{
    for (const auto& [key, value] : headers)
        if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

namespace {

// Only GET, HEAD and POST keep their names; every other method becomes "OTHER", so an owner
// comparing against "GET" refuses it like any other non-GET.
QByteArray MethodName(QHttpServerRequest::Method m)
{
    switch (m) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Head: return "HEAD";
    case QHttpServerRequest::Method::Post: return "POST";
    default: return "OTHER";
    }
}

// The path and query as the client wrote them: nothing decoded, so the owner alone
// decides what a percent sign means.
QByteArray Target(const QUrl& url)
{
    // FullyEncoded keeps the escapes as sent, so "/a%20b?x=%2F" reaches the owner unchanged rather
    // than as "/a b?x=/".
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    return target;
}

HttpRequest ToRequest(const QHttpServerRequest& r)
{
    HttpRequest out;
    out.method = MethodName(r.method());
    out.target = Target(r.url());
#ifdef VT_HTTP_68
    // The pairs keep the client's order and any repeated names, which is what HttpRequest::header
    // relies on to find the first.
    for (const auto& [name, value] : r.headers().toListOfPairs())
        out.headers.append({ name, value });
#else
    out.headers = r.headers();
#endif
    out.body = r.body();
    out.peer = r.remoteAddress();
    return out;
}

// The reply's status number is cast straight to StatusCode. On the older path, Content-Length is
// written by hand from the body's size, after the reply's own headers.
void Respond(QHttpServerResponder& responder, const HttpReply& reply)
{
    const auto status = QHttpServerResponder::StatusCode(reply.status);
#ifdef VT_HTTP_68
    QHttpHeaders headers;
    for (const auto& [name, value] : reply.headers)
        headers.append(name, value);
    responder.write(reply.body, headers, status);
#else
    responder.writeStatusLine(status);
    for (const auto& [name, value] : reply.headers)
        responder.writeHeader(name, value);
    responder.writeHeader("Content-Length", QByteArray::number(reply.body.size()));
    responder.writeBody(reply.body);
#endif
}

// Every request that reaches handleRequest goes to the one owner's handler, and the request is
// always reported as handled.
class Server final : public QAbstractHttpServer {
public:
    explicit Server(HttpFront::Handler handler)
        : m_handler(std::move(handler))
    {
    }

protected:
#ifdef VT_HTTP_68
    bool handleRequest(const QHttpServerRequest& request, QHttpServerResponder& responder) override
    {
        Respond(responder, m_handler(ToRequest(request)));
        return true;
    }
    void missingHandler(const QHttpServerRequest&, QHttpServerResponder& responder) override
    {
        // An empty 404: no headers and no body.
        Respond(responder, { 404, {}, {} });
    }
#else
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override
    {
        // Qt 6.4 upgrades a request that asks for a WebSocket once it is taken as handled,
        // and checks nothing first: the check comes with the socket, and nothing is written.
        if (request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0)
            return true;
        // Each request gets its own responder bound to the socket it came on.
        QHttpServerResponder responder = makeResponder(request, socket);
        Respond(responder, m_handler(ToRequest(request)));
        return true;
    }
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override
    {
        QHttpServerResponder responder = makeResponder(request, socket);
        Respond(responder, { 404, {}, {} });
    }
#endif

private:
    HttpFront::Handler m_handler;
};

} // namespace

// The handler moves into the Server. The connection below hands on each accepted WebSocket
// together with a request rebuilt from its handshake.
HttpFront::HttpFront(Handler handler, UpgradeCheck upgrade, QObject* parent)
    : QObject(parent)
    , m_server(std::make_unique<Server>(std::move(handler)))
    , m_upgrade(std::move(upgrade))
{
#ifdef VT_HTTP_68
    // Qt 6.8 asks before it upgrades, and refuses an upgrade no one accepted.
    m_server->addWebSocketUpgradeVerifier(this, [this](const QHttpServerRequest& request) {
        return m_upgrade(ToRequest(request)) ? QHttpServerWebSocketUpgradeResponse::accept()
                                             : QHttpServerWebSocketUpgradeResponse::deny();
    });
#endif
    connect(m_server.get(), &QAbstractHttpServer::newWebSocketConnection, this, [this] {
        // One signal may stand for several connections, so the loop drains every pending one.
        while (m_server->hasPendingWebSocketConnections()) {
            std::unique_ptr<QWebSocket> socket = m_server->nextPendingWebSocketConnection();
            if (!socket)
                continue;
            // The handshake is rebuilt as an HttpRequest, so the owner's check sees the same shape
            // as a plain request. The method is fixed at GET and the body stays empty.
            HttpRequest request;
            request.method = "GET";
            request.target = Target(socket->requestUrl());
            const QNetworkRequest handshake = socket->request();
            for (const QByteArray& name : handshake.rawHeaderList())
                request.headers.append({ name, handshake.rawHeader(name) });
            request.peer = socket->peerAddress();
#ifndef VT_HTTP_68
            // Qt 6.4 upgrades every request that asks: the check comes after.
            if (!m_upgrade(request)) {
                socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
                // The socket leaves the unique_ptr and is deleted from the event loop, not at once
                // inside this signal's handler.
                socket.release()->deleteLater();
                continue;
            }
#endif
            // release() hands ownership to the receiver, as the signal's comment requires.
            emit webSocket(socket.release(), request);
        }
    });
}

HttpFront::~HttpFront() = default;

QString HttpFront::listen(const QHostAddress& address, quint16 port)
{
    // The QTcpServer stays in a unique_ptr until listen succeeds, so a failed listen frees it on
    // return.
    auto tcp = std::make_unique<QTcpServer>();
    if (!tcp->listen(address, port))
        return tcp->errorString();
    m_tcp = tcp.release();
    // Once bound it becomes a child of m_server, which deletes it; m_tcp is only a view.
    m_tcp->setParent(m_server.get());
    m_server->bind(m_tcp);
    return {};
}

quint16 HttpFront::port() const
{
    // 0 until listen has succeeded.
    return m_tcp ? m_tcp->serverPort() : 0;
}

} // namespace vt
