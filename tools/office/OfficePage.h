// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The office's page: each station's state, last reading and day, read from the database
// and kept live through a WebSocket as the recorder stores rows and the uplinks report.
// Read-only; beyond loopback it asks for a login. It serves its own few files and its
// API and nothing else: no request names a file on the disk.
#include "HttpFront.h"
#include "Recorder.h"
#include "WebAccess.h"

#include <QHash>
#include <QObject>

#include <map>
#include <optional>
#include <vector>

class QJsonObject;
class QSqlDatabase;
class QSqlQuery;
class QUrlQuery;
class QWebSocket;

namespace vt {

class OfficePage : public QObject {
    Q_OBJECT
public:
    OfficePage(WebSettings web, DatabaseSettings database, QObject* parent = nullptr);
    ~OfficePage() override;
    // Listens; empty on success, else why not.
    QString start();
    quint16 port() const { return m_front.port(); }

    void heard(const QString& station, const QByteArray& kind, const QByteArray& value);
    void stored(const StoredBatch& batch);

private:
    HttpReply handle(const HttpRequest& request);
    bool admitted(const HttpRequest& request) const;
    bool upgradeAllowed(const HttpRequest& request) const;
    HttpReply login(const HttpRequest& request);
    HttpReply stations(const QUrlQuery& query);
    // Runs sql on the station's rows of the day a query names (the station and the day
    // bound in that order); a reply instead when the query or the database fails.
    std::optional<HttpReply> selectDay(const QUrlQuery& query, const char* sql, QSqlQuery& q, QString& station,
                                       QString& dayText);
    HttpReply day(const QUrlQuery& query);
    HttpReply csv(const QUrlQuery& query);
    void addSocket(QWebSocket* socket);
    void broadcast(const QJsonObject& message);
    bool openDatabase(QString& why);

    struct File {
        QByteArray type, body;
        bool open = false;  // served without a login
    };
    struct Station {
        QByteArray status = "unknown";
        qint64 backlog = -1;  // not reported
    };

    WebSettings m_web;
    DatabaseSettings m_database;
    HttpFront m_front;
    WebLogins m_logins;
    QHash<QByteArray, File> m_files;
    std::map<QString, Station> m_stations;
    std::vector<QWebSocket*> m_sockets;
    QHash<QString, std::pair<int, qint64>> m_failures;  // failed logins per peer: count, since (s)
    bool m_open = false;
};

} // namespace vt
