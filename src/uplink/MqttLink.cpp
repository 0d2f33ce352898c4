// SPDX-License-Identifier: GPL-3.0-or-later
#include "uplink/MqttLink.h"

#include <QDateTime>
#include <QFile>
#include <QMetaObject>

#include <mosquitto.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vt {

namespace {

qint64 NowMs() { return QDateTime::currentMSecsSinceEpoch(); }

// MOSQ_ERR_ERRNO means the reason is in errno, so strerror gives it; every other code goes through
// mosquitto_strerror.
QString Text(int rc)
{
    if (rc == MOSQ_ERR_ERRNO)
        return QString::fromLocal8Bit(strerror(errno));
    return QString::fromUtf8(mosquitto_strerror(rc));
}

// Held in a function-local static in the constructor, so mosquitto_lib_init runs once per process,
// under C++'s thread-safe static initialisation.
struct LibraryInit {
    LibraryInit() { mosquitto_lib_init(); }
};

} // namespace

MqttLink::MqttLink(BrokerSettings settings, MessageHandler handler, QObject* parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_handler(std::move(handler))
{
    static LibraryInit init;
}

MqttLink::~MqttLink() { stop(); }

void MqttLink::start()
{
    // A second start() while the thread still runs does nothing; run() then loops until stop()
    // sets m_stop.
    if (!m_thread.joinable())
        m_thread = std::thread([this] { run(); });
}

void MqttLink::stop()
{
    // Setting m_stop wakes a backoff wait at once. A serve loop sees the flag within one
    // mosquitto_loop call of up to 200 ms, and join blocks until run() returns.
    m_stop = true;
    m_waitWake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

int MqttLink::publish(const QByteArray& topic, const QByteArray& payload, bool retain)
{
    // The handle mutex keeps run() from destroying m_mosq during this call. m_pending counts
    // messages not yet acknowledged; going from 0 to 1 starts the clock that serve() holds against
    // the keepalive. If the library refuses the message, the count is taken back.
    std::lock_guard lock(m_handleMutex);
    if (!m_mosq || !m_up)
        return -1;
    if (m_pending.fetch_add(1) == 0)
        m_awaitedSinceMs = NowMs();
    int mid = 0;
    const int rc = mosquitto_publish(m_mosq, &mid, topic.constData(), int(payload.size()), payload.constData(), 1, retain);
    if (rc != MOSQ_ERR_SUCCESS) {
        m_pending.fetch_sub(1);
        return -1;
    }
    return mid;
}

void MqttLink::drop(const QString& why)
{
    // Only the first reason given is kept. connectOnce clears it before each connection, and
    // serve() acts on it after its next loop call.
    std::lock_guard lock(m_dropMutex);
    if (m_dropWhy.isEmpty())
        m_dropWhy = why;
}

void MqttLink::wait(int seconds)
{
    std::unique_lock lock(m_waitMutex);
    // The predicate returns at once when stop() has been called, and it also guards against
    // spurious wakeups.
    m_waitWake.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_stop.load(); });
}

void MqttLink::run()
{
    int backoff = 1;
    quint64 connection = 0;
    while (!m_stop) {
        // Connections are numbered from 1 and the number travels with every signal, so the owner
        // can tell a stale acknowledgement from a current one.
        ++connection;
        QString why;
        const bool made = connectOnce(connection, why);
        bool wasUp = false;
        if (made) {
            serve(connection, why);
            // m_up is cleared before the handle is destroyed, so a publish() waiting on the mutex
            // then sees the link down instead of a freed handle.
            wasUp = m_up.exchange(false);
            std::lock_guard lock(m_handleMutex);
            mosquitto_destroy(m_mosq);
            m_mosq = nullptr;
        }
        if (m_stop)
            break;
        // Queued, so the signal is delivered in the thread the object lives in, not in the link's
        // thread.
        QMetaObject::invokeMethod(this, [this, connection, why] { emit disconnected(connection, why); },
                                  Qt::QueuedConnection);
        // A link that was up is tried again soon; one that cannot be made waits longer
        // each time, up to half a minute, so a dead office is not hammered.
        backoff = wasUp ? 1 : std::min(backoff * 2, 30);
        // Connections that fail in a row wait 2, 4, 8, 16, 30, 30 s. After a connection that was
        // up, the wait is 1 s and the backoff starts over.
        wait(wasUp ? 1 : backoff);
    }
}

bool MqttLink::connectOnce(quint64 connection, QString& why)
{
    const BrokerSettings& s = m_settings;
    // An empty clientId passes null, so libmosquitto makes up an id; the library accepts that only
    // with a clean session.
    mosquitto* mosq = mosquitto_new(s.clientId.isEmpty() ? nullptr : s.clientId.toUtf8().constData(),
                                    s.cleanSession, this);
    if (!mosq) {
        why = QStringLiteral("the MQTT library could not start: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    // The library's own loop is not used: this thread drives it, so its queued packets
    // (an acknowledgement among them) go out only between two calls of the loop.
    mosquitto_threaded_set(mosq, true);
    mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(mosq, &MqttLink::onConnect);
    mosquitto_publish_callback_set(mosq, &MqttLink::onPublish);
    mosquitto_message_callback_set(mosq, &MqttLink::onMessage);
    mosquitto_log_callback_set(mosq, &MqttLink::onLog);
    int rc = mosquitto_tls_set(mosq, QFile::encodeName(s.caFile).constData(), nullptr,
                               s.certFile.isEmpty() ? nullptr : QFile::encodeName(s.certFile).constData(),
                               s.keyFile.isEmpty() ? nullptr : QFile::encodeName(s.keyFile).constData(), nullptr);
    // The broker's certificate is checked against the authority and its name against the
    // host; there is no way to turn either off.
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_tls_opts_set(mosq, 1, "tlsv1.2", nullptr);
    if (rc == MOSQ_ERR_SUCCESS && !s.user.isEmpty())
        rc = mosquitto_username_pw_set(mosq, s.user.toUtf8().constData(),
                                       s.password.isNull() ? nullptr : s.password.constData());
    // The will is the 7-byte "offline" at QoS 1, retained. The broker publishes it if the
    // connection ends without a clean disconnect.
    if (rc == MOSQ_ERR_SUCCESS && !s.willTopic.isEmpty())
        rc = mosquitto_will_set(mosq, s.willTopic.constData(), 7, "offline", 1, true);
    if (rc != MOSQ_ERR_SUCCESS) {
        why = QStringLiteral("the MQTT library refused the settings: %1").arg(Text(rc));
        mosquitto_destroy(mosq);
        return false;
    }
    // State from the last connection is reset before the new handle is published under the mutex.
    // m_up is still false here, so publish() refuses until onConnect runs.
    m_pending = 0;
    m_refused = false;
    m_connackWhy.clear();
    {
        std::lock_guard lock(m_errorMutex);
        m_libraryError.clear();
    }
    {
        std::lock_guard lock(m_dropMutex);
        m_dropWhy.clear();
    }
    {
        std::lock_guard lock(m_handleMutex);
        m_mosq = mosq;
        m_connection = connection;
    }
    emit note(QStringLiteral("connecting to %1:%2").arg(s.host).arg(s.port));
    // Resolves the name here, in the link's thread; the TCP connect itself goes on in the loop.
    rc = mosquitto_connect_async(mosq, s.host.toUtf8().constData(), s.port, s.keepalive);
    if (rc != MOSQ_ERR_SUCCESS) {
        why = QStringLiteral("cannot reach %1:%2: %3").arg(s.host).arg(s.port).arg(failure(rc));
        std::lock_guard lock(m_handleMutex);
        mosquitto_destroy(mosq);
        m_mosq = nullptr;
        return false;
    }
    return true;
}

void MqttLink::serve(quint64 connection, QString& why)
{
    const qint64 started = NowMs();
    const qint64 keepaliveMs = qint64(m_settings.keepalive) * 1000;
    while (!m_stop) {
        const qint64 before = NowMs();
        // One loop call waits up to 200 ms for the socket. Callbacks (onConnect, onPublish,
        // onMessage) run inside it, on this thread.
        const int rc = mosquitto_loop(m_mosq, 200, 1);
        const qint64 now = NowMs();
        if (rc != MOSQ_ERR_SUCCESS) {
            // When several faults are set, a refused login is reported first, then a refused
            // message, then the library's own reason.
            why = !m_connackWhy.isEmpty() ? m_connackWhy
                : m_refused                ? QStringLiteral("a message could not be stored")
                                           : QStringLiteral("the connection was lost: %1").arg(failure(rc));
            return;
        }
        if (!m_up) {
            // Connecting, the TLS handshake and CONNACK together get the keepalive: with 30 s, a
            // broker that has not answered by then ends the attempt.
            if (now - started > keepaliveMs) {
                why = QStringLiteral("no answer from %1:%2 in %3 s").arg(m_settings.host).arg(m_settings.port).arg(m_settings.keepalive);
                return;
            }
            // While TLS shakes hands the library may want to write with nothing to
            // write; the loop then returns at once. Not a busy wait for all that.
            if (now - before < 20)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        // A message is in flight and nothing has come back within the keepalive since it went out
        // or since the last acknowledgement. The link is taken for dead, even if the socket looks
        // open.
        if (m_pending > 0 && now - m_awaitedSinceMs > keepaliveMs) {
            why = QStringLiteral("the link is down: no answer from the broker in %1 s (keepalive %2 s)")
                      .arg((now - m_awaitedSinceMs) / 1000).arg(m_settings.keepalive);
            return;
        }
        // The lock is held only for this check and is released at the end of each pass.
        std::lock_guard lock(m_dropMutex);
        if (!m_dropWhy.isEmpty()) {
            why = m_dropWhy;
            return;
        }
    }
    if (m_up) {
        // A clean disconnect keeps the broker from publishing the will. One more loop call lets
        // the DISCONNECT packet be written before the handle is destroyed.
        mosquitto_disconnect(m_mosq);
        mosquitto_loop(m_mosq, 100, 1);
    }
    Q_UNUSED(connection);
}

void MqttLink::onConnect(mosquitto* mosq, void* self, int rc)
{
    auto* link = static_cast<MqttLink*>(self);
    // A non-zero rc is the broker's refusal in CONNACK. The reason is kept for serve(), which
    // reports it once the loop returns an error.
    if (rc != 0) {
        link->m_connackWhy = QStringLiteral("the broker refused the login: %1").arg(QString::fromUtf8(mosquitto_connack_string(rc)));
        return;
    }
    const BrokerSettings& s = link->m_settings;
    // Subscribed first: the broker takes a connection's packets in order, so whoever
    // hears "online" knows the subscriptions stand.
    for (const QString& topic : s.subscriptions)
        mosquitto_subscribe(mosq, nullptr, topic.toUtf8().constData(), 1);
    // "online" is 6 bytes, QoS 1, retained. It counts toward m_pending only when the library
    // queued it, so its acknowledgement is awaited like any other.
    if (!s.onlineTopic.isEmpty() && mosquitto_publish(mosq, nullptr, s.onlineTopic.constData(), 6, "online", 1, true) == MOSQ_ERR_SUCCESS)
        ++link->m_pending;
    // The clock is restarted here, so time spent connecting is not counted against the first
    // acknowledgement.
    link->m_awaitedSinceMs = NowMs();
    link->m_up = true;
    const quint64 connection = link->m_connection;
    QMetaObject::invokeMethod(link, [link, connection] { emit link->connected(connection); }, Qt::QueuedConnection);
}

void MqttLink::onPublish(mosquitto*, void* self, int mid)
{
    // At QoS 1 this callback comes when the broker's PUBACK arrives, once per message publish()
    // counted.
    auto* link = static_cast<MqttLink*>(self);
    // The answer came: the wait for the next one starts now.
    link->m_awaitedSinceMs = NowMs();
    link->m_pending.fetch_sub(1);
    const quint64 connection = link->m_connection;
    QMetaObject::invokeMethod(link, [link, connection, mid] { emit link->acknowledged(connection, mid); },
                              Qt::QueuedConnection);
}

void MqttLink::onMessage(mosquitto* mosq, void* self, const mosquitto_message* message)
{
    auto* link = static_cast<MqttLink*>(self);
    // With no handler, topic and payload are copied, because the library frees the message when
    // the callback returns.
    if (!link->m_handler) {
        QByteArray topic(message->topic);
        QByteArray payload(static_cast<const char*>(message->payload), message->payloadlen);
        QMetaObject::invokeMethod(link, [link, topic, payload] { emit link->received(topic, payload); },
                                  Qt::QueuedConnection);
        return;
    }
    // Once one message has been refused, every later one on the same connection is skipped too, so
    // none is acknowledged ahead of it.
    if (link->m_refused)
        return;
    const QByteArray topic(message->topic);
    const QByteArrayView payload(static_cast<const char*>(message->payload), message->payloadlen);
    if (link->m_handler(topic, payload))
        return;
    // Its acknowledgement is queued, not yet sent: closing the socket now keeps it from
    // going out, and the broker sends the message again on the next connection.
    link->m_refused = true;
    ::shutdown(mosquitto_socket(mosq), SHUT_RDWR);
}

QString MqttLink::failure(int rc) const
{
    std::lock_guard lock(m_errorMutex);
    // For a TLS fault, the last error line the library logged is added, since mosquitto_strerror
    // alone gives no cause.
    if (rc == MOSQ_ERR_TLS)
        return QStringLiteral("TLS failed (%1); the broker's certificate must be signed by the authority in ca and made out for %2")
            .arg(m_libraryError.isEmpty() ? QStringLiteral("no reason given") : m_libraryError, m_settings.host);
    return Text(rc);
}

void MqttLink::onLog(mosquitto*, void* self, int level, const char* text)
{
    // Only lines at error level are kept; each one overwrites the last.
    if (!(level & MOSQ_LOG_ERR))
        return;
    auto* link = static_cast<MqttLink*>(self);
    std::lock_guard lock(link->m_errorMutex);
    link->m_libraryError = QString::fromUtf8(text);
}

QString PrivateFileFault(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("%1 cannot be read: %2").arg(path, QString::fromLocal8Bit(strerror(errno)));
    // The file must belong to the effective user and have no group or other permission bits.
    if (st.st_uid != ::geteuid())
        return QStringLiteral("%1 belongs to another user; it must be this user's own").arg(path);
    if (st.st_mode & 077)
        return QStringLiteral("%1 can be read by others (mode %2); it must be readable by its owner only: chmod 600 %1")
            .arg(path).arg(QString::number(st.st_mode & 0777, 8).rightJustified(4, u'0'));
    return {};
}

Secret ReadSecretFile(const QString& path)
{
    Secret secret;
    secret.error = PrivateFileFault(path);
    if (!secret.error.isEmpty())
        return secret;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        secret.error = QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString());
        return secret;
    }
    // At most 4096 bytes are read, and only the first line is kept. A CRLF ending is dropped too,
    // so "abc\r\n" gives "abc".
    secret.value = file.read(4096);
    // One line: the newline an editor adds is not part of it.
    const qsizetype end = secret.value.indexOf('\n');
    if (end >= 0)
        secret.value.truncate(end);
    if (secret.value.endsWith('\r'))
        secret.value.chop(1);
    return secret;
}

} // namespace vt
