// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Ships a station folder's log.txt to the office's broker. The log is the queue: lines
// go out from the mark, and the mark moves only over lines the office has confirmed it
// stored, which the broker acknowledged before. The broker's own acknowledgement is not
// enough: mosquitto saves what it holds now and then, so one killed loses what it had
// acknowledged since. A dead link, a crash or a power cut costs lines sent again, which
// the office stores once, never lines lost.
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
    // The most a message carries while a backlog drains, and the messages awaiting
    // acknowledgement. What is in flight is what a live line may wait behind, as the
    // socket's buffer would take all of it at once: 128 KiB is a second at 1 Mbit/s, yet
    // more than a mobile link's rate times its round trip, so the backlog still drains
    // at the link's pace.
    static constexpr qint64 kBatchBytes = 32 * 1024;
    static constexpr int kWindow = 4;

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
    void onReceived(const QByteArray& topic, const QByteArray& payload);
    void moveMark(qint64 to);
    void sendAgain(const QString& why);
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
    qint64 m_acked = 0;        // every line before this offset is stored at the office
    qint64 m_read = 0;         // the next line to send starts here
    qint64 m_savedMark = -1;
    qint64 m_lastMarkWriteMs = 0;
    // A message sent and not yet confirmed stored by the office.
    struct InFlight {
        qint64 from, to;
        bool stored = false;
    };
    std::deque<InFlight> m_inFlight;
    // Lines between the mark and m_counted, for the backlog report.
    qint64 m_counted = 0;
    qint64 m_countedLines = 0;
    QTimer m_poll;       // new lines in the log
    QTimer m_heartbeat;  // the backlog report, the mark, the end
    int m_statusMid = -1;
    // When the office last confirmed a message, or the oldest unconfirmed one left.
    qint64 m_progressMs = 0;
    bool m_finishing = false;
    bool m_ended = false;
    bool m_allSentSaid = false;
};

} // namespace vt
