// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Ships a station folder's log.txt to the office's broker. The log is the queue: lines
// go out from the mark, and the mark moves only over lines the broker has acknowledged,
// so a dead link, a crash or a power cut costs lines sent again, never lines lost.
#include "uplink/LogTail.h"
#include "uplink/MqttLink.h"

#include <QObject>
#include <QTimer>

#include <deque>
#include <memory>
#include <optional>

namespace vt {

struct UplinkConfig {
    QString dir;
    QByteArray station;
    BrokerSettings broker;
};
// Reads DIR/uplink.conf; on a fault, the message and the exit code (2 for a setting,
// 3 for a secret others can read).
struct UplinkConfigResult {
    std::optional<UplinkConfig> config;
    QString error;
    int exitCode = 0;
};
UplinkConfigResult ReadUplinkConfig(const QString& dir);

class Uplink : public QObject {
    Q_OBJECT
public:
    // Lines per message while a backlog drains, and messages awaiting acknowledgement.
    static constexpr qint64 kBatchBytes = 256 * 1024;
    static constexpr int kWindow = 8;

    Uplink(UplinkConfig config, bool follow, QObject* parent = nullptr);
    void start();
    // Writes the mark, says "offline" and ends the link; then finished().
    void finish();

signals:
    void finished();

private:
    void say(const QString& text);
    void openLog();
    void pump();
    void onAcknowledged(quint64 connection, int mid);
    void onConnected(quint64 connection);
    void onDisconnected(quint64 connection, const QString& why);
    void tick();
    void saveMark(bool now);
    void end();
    qint64 countWaitingLines();

    UplinkConfig m_config;
    bool m_follow = false;
    MqttLink m_link;
    LogTail m_tail;
    QByteArray m_identity;
    QByteArray m_form;
    quint64 m_connection = 0;  // the link's connection now up, 0 while none
    qint64 m_acked = 0;        // every line before this offset is acknowledged
    qint64 m_read = 0;         // the next line to send starts here
    qint64 m_savedMark = -1;
    qint64 m_lastMarkWriteMs = 0;
    struct InFlight {
        int mid;
        qint64 end;
        qint64 lines;
        bool acked = false;
    };
    std::deque<InFlight> m_inFlight;
    // Lines between the acknowledged mark and m_counted, for the backlog report.
    qint64 m_counted = 0;
    qint64 m_countedLines = 0;
    QTimer m_poll;       // new lines in the log
    QTimer m_heartbeat;  // the backlog report, the mark, the end
    int m_statusMid = -1;
    bool m_finishing = false;
    bool m_ended = false;
    bool m_allSentSaid = false;
};

} // namespace vt
