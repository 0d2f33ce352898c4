// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A connection to an MQTT broker over TLS, through libmosquitto, kept up in a thread of
// its own. libmosquitto's connect resolves the name and connects blocking, and with TLS
// its wish to write can spin while the handshake runs, so neither may happen on the
// program's event loop. Every connection gets a fresh libmosquitto handle: nothing the
// library queued for one connection is sent again on the next, so the owner alone decides
// what to send again, from its own acknowledged mark.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

struct mosquitto;
struct mosquitto_message;

namespace vt {

struct BrokerSettings {
    QString host;
    int port = 8883;
    QString caFile;               // the authority the broker's certificate must chain to
    QString certFile, keyFile;    // a client certificate, where the broker asks for one
    QString user;
    QByteArray password;
    QString clientId;
    bool cleanSession = true;     // false: the broker keeps the session and its messages
    int keepalive = 30;           // seconds
    QByteArray willTopic;         // "offline", retained, when the link dies
    QByteArray onlineTopic;       // "online", retained, on every connect (the will's topic)
    QStringList subscriptions;    // QoS 1, on every connect
};

class MqttLink : public QObject {
    Q_OBJECT
public:
    // Runs in the link's thread for each message that arrives (without one, received()
    // brings them to the owner's thread). True when the message is
    // taken; the broker's acknowledgement leaves only after it returns. False drops the
    // connection without acknowledging, so the broker sends the message again.
    using MessageHandler = std::function<bool(const QByteArray& topic, QByteArrayView payload)>;

    explicit MqttLink(BrokerSettings settings, MessageHandler handler = {}, QObject* parent = nullptr);
    ~MqttLink() override;

    void start();
    // Ends the link; with a connection up, a clean disconnect (no will).
    void stop();
    // Publishes at QoS 1 on the connection now up; the message id, or -1 when no
    // connection is up or the library refused it. Any thread.
    int publish(const QByteArray& topic, const QByteArray& payload, bool retain);
    // Drops the connection now up, so it is made again after the usual wait.
    void drop(const QString& why);

signals:
    void connected(quint64 connection);
    void disconnected(quint64 connection, const QString& why);
    void acknowledged(quint64 connection, int messageId);
    // A message on a subscription, where no handler was given.
    void received(const QByteArray& topic, const QByteArray& payload);
    void note(const QString& text);

private:
    void run();
    bool connectOnce(quint64 connection, QString& why);
    void serve(quint64 connection, QString& why);
    void wait(int seconds);
    static void onConnect(mosquitto* mosq, void* self, int rc);
    static void onPublish(mosquitto* mosq, void* self, int mid);
    static void onMessage(mosquitto* mosq, void* self, const mosquitto_message* message);
    static void onLog(mosquitto* mosq, void* self, int level, const char* text);
    QString failure(int rc) const;

    const BrokerSettings m_settings;
    const MessageHandler m_handler;
    std::thread m_thread;
    std::atomic<bool> m_stop { false };
    std::mutex m_waitMutex;
    std::condition_variable m_waitWake;

    // The handle's life and the publishes that use it from other threads.
    std::mutex m_handleMutex;
    mosquitto* m_mosq = nullptr;
    std::atomic<bool> m_up { false };
    quint64 m_connection = 0;

    // The link is taken for dead when an answer is awaited longer than the keepalive:
    // messages are in flight and nothing has come back since they went out.
    std::atomic<int> m_pending { 0 };
    std::atomic<qint64> m_awaitedSinceMs { 0 };
    std::atomic<bool> m_refused { false };
    std::mutex m_dropMutex;
    QString m_dropWhy;
    QString m_connackWhy;
    // The library's last error line (OpenSSL's reason for a TLS fault); it may log from
    // any thread that calls it.
    mutable std::mutex m_errorMutex;
    QString m_libraryError;
};

// Reads a secret (a password, a key) from a file only its owner may read; refuses one
// others can read, as ssh does. Empty error on success.
struct Secret {
    QByteArray value;
    QString error;
};
Secret ReadSecretFile(const QString& path);
// Whether a key file is private to its owner; empty when it is, else why not.
QString PrivateFileFault(const QString& path);

} // namespace vt
