// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The office's recorder: takes every station's log lines from the broker and stores each
// reading once, keyed by the station, the log's identity and the line's offset. A message
// is acknowledged only once its rows are committed, so the broker keeps what a crash or
// a full disk kept from the database; then a receipt tells the station, whose uplink
// moves its mark only over what the office confirmed.
#include "uplink/MqttLink.h"

#include <QHostAddress>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vt {

struct DatabaseSettings {
    QString driver = QStringLiteral("sqlite");  // or "postgresql"
    QString path;                               // sqlite
    QString host, name, user;                   // postgresql
    int port = 5432;
    QByteArray password;
};
struct WebSettings {
    QHostAddress listen { QHostAddress::LocalHost };
    int port = 8480;           // 0: no page
    QString loginsFile;        // needed when the page listens beyond loopback
    QString chartJs = QStringLiteral("/usr/share/javascript/chart.js/chart.min.js");
};
struct OfficeConfig {
    BrokerSettings broker;
    DatabaseSettings database;
    WebSettings web;
};
struct OfficeConfigResult {
    std::optional<OfficeConfig> config;
    QString error;
    int exitCode = 0;
};
OfficeConfigResult ReadOfficeConfig(const QString& path);

// Opens the database under a connection name in the calling thread and makes its table
// when missing; empty on success, else why not.
QString OpenOfficeDatabase(const DatabaseSettings& settings, const QString& connection);

struct RecorderCounts {
    std::atomic<qint64> stored { 0 }, held { 0 }, refused { 0 }, noReading { 0 };
};

// The readings one message added, for the page.
struct StoredReading {
    QString day;       // ISO 8601
    int second = 0;    // time of day
    QString stamp;     // as the log wrote it
    char letter = 0;
    QByteArray node;
    bool imperial = false;
    double pressure = 0, elevation = 0;
};
struct StoredBatch {
    QString station;
    qint64 arrived = 0;  // ms since the epoch, when committed
    std::vector<StoredReading> readings;
};

// Stores one message from a topic; false when the database could not take it (the
// message is then left unacknowledged). Refused messages count and return true: sending
// them again would not mend them. Runs in the link's thread.
class MessageStore {
public:
    // Sends the receipt for a message committed, before its acknowledgement.
    using Publish = std::function<void(const QByteArray& topic, const QByteArray& payload)>;
    // Told what each commit added, after its receipt.
    using Stored = std::function<void(StoredBatch batch)>;
    MessageStore(DatabaseSettings settings, RecorderCounts& counts, Publish receipt, Stored stored = {});
    bool store(const QByteArray& topic, QByteArrayView payload);

private:
    bool refuse(const QByteArray& topic, const QString& why);
    DatabaseSettings m_settings;
    RecorderCounts& m_counts;
    Publish m_receipt;
    Stored m_stored;
    QString m_connection;
    bool m_open = false;
};

class Recorder : public QObject {
    Q_OBJECT
public:
    explicit Recorder(OfficeConfig config, QObject* parent = nullptr);
    ~Recorder() override;
    void start();
    void stop();
    QString summary() const;
    const OfficeConfig& config() const { return m_config; }

signals:
    // What a commit added; in this object's thread.
    void stored(const vt::StoredBatch& batch);
    // A station's status ("online", "offline") or backlog (a count), as its uplink said.
    void heard(const QString& station, const QByteArray& kind, const QByteArray& value);

private:
    bool take(const QByteArray& topic, QByteArrayView payload);
    OfficeConfig m_config;
    RecorderCounts m_counts;
    std::unique_ptr<MessageStore> m_store;
    std::unique_ptr<MqttLink> m_link;
};

} // namespace vt
