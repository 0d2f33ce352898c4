// SPDX-License-Identifier: GPL-3.0-or-later
#include "Uplink.h"

#include "LogPlot.h"
#include "link/StationLock.h"
#include "uplink/LogMark.h"
#include "uplink/Payload.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QSettings>

#include <cstdio>

namespace vt {

namespace {

const QString kConfName = QStringLiteral("uplink.conf");
const QString kMarkName = QStringLiteral("uplink.mark");
const QString kLogName = QStringLiteral("log.txt");

qint64 NowMs() { return QDateTime::currentMSecsSinceEpoch(); }

} // namespace

UplinkConfigResult ReadUplinkConfig(const QString& dir)
{
    UplinkConfigResult result;
    const QString path = QDir(dir).filePath(kConfName);
    if (!QFileInfo::exists(path)) {
        result.error = QStringLiteral("no %1: the uplink is set up there (see docs/office.md)").arg(path);
        result.exitCode = 2;
        return result;
    }
    QSettings ini(path, QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("uplink"));
    const auto bad = [&](const QString& key, const QString& why) {
        result.error = QStringLiteral("%1: %2 %3").arg(path, key, why);
        result.exitCode = 2;
        return result;
    };
    const auto file = [&](const QString& key) {
        const QString value = ini.value(key).toString();
        return value.isEmpty() ? value : QDir(dir).absoluteFilePath(value);
    };
    UplinkConfig c;
    c.dir = dir;
    c.station = ini.value(QStringLiteral("station")).toString().toUtf8();
    if (!IsStationName(c.station))
        return bad(QStringLiteral("station"), QStringLiteral("must be 1 to 64 letters, digits, '-' or '_'"));
    BrokerSettings& b = c.broker;
    b.host = ini.value(QStringLiteral("host")).toString();
    if (b.host.isEmpty())
        return bad(QStringLiteral("host"), QStringLiteral("must name the office's broker"));
    bool ok = true;
    b.port = ini.value(QStringLiteral("port"), 8883).toInt(&ok);
    if (!ok || b.port < 1 || b.port > 65535)
        return bad(QStringLiteral("port"), QStringLiteral("must be 1 to 65535"));
    b.keepalive = ini.value(QStringLiteral("keepalive"), 30).toInt(&ok);
    if (!ok || b.keepalive < 2 || b.keepalive > 3600)
        return bad(QStringLiteral("keepalive"), QStringLiteral("must be 2 to 3600 seconds"));
    b.caFile = file(QStringLiteral("ca"));
    if (b.caFile.isEmpty() || !QFileInfo(b.caFile).isReadable())
        return bad(QStringLiteral("ca"), QStringLiteral("must name the readable certificate of the office's authority"));
    b.user = ini.value(QStringLiteral("user"), QString::fromUtf8(c.station)).toString();
    const QString passwordFile = file(QStringLiteral("password_file"));
    if (!passwordFile.isEmpty()) {
        const Secret secret = ReadSecretFile(passwordFile);
        if (!secret.error.isEmpty()) {
            result.error = QStringLiteral("the password file %1").arg(secret.error);
            result.exitCode = 3;
            return result;
        }
        b.password = secret.value;
    }
    b.certFile = file(QStringLiteral("cert"));
    b.keyFile = file(QStringLiteral("key"));
    if (b.certFile.isEmpty() != b.keyFile.isEmpty())
        return bad(QStringLiteral("cert and key"), QStringLiteral("go together"));
    if (!b.keyFile.isEmpty()) {
        const QString fault = PrivateFileFault(b.keyFile);
        if (!fault.isEmpty()) {
            result.error = QStringLiteral("the key file %1").arg(fault);
            result.exitCode = 3;
            return result;
        }
    }
    if (passwordFile.isEmpty() && b.keyFile.isEmpty())
        return bad(QStringLiteral("password_file or cert and key"), QStringLiteral("must be set: the broker takes no anonymous station"));
    b.clientId = QStringLiteral("ventholm-") + QString::fromUtf8(c.station);
    b.cleanSession = true;  // what was not acknowledged is sent again from the mark
    b.willTopic = "ventholm/" + c.station + "/status";
    b.onlineTopic = b.willTopic;
    b.subscriptions = { QStringLiteral("ventholm/%1/stored").arg(QString::fromUtf8(c.station)),
                        QStringLiteral("ventholm-office/status") };
    result.config = std::move(c);
    return result;
}

Uplink::Uplink(UplinkConfig config, bool follow, QObject* parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_follow(follow)
    , m_link(m_config.broker)
    , m_tail(QDir(m_config.dir).filePath(kLogName))
{
    connect(&m_link, &MqttLink::connected, this, &Uplink::onConnected);
    connect(&m_link, &MqttLink::disconnected, this, &Uplink::onDisconnected);
    connect(&m_link, &MqttLink::acknowledged, this, &Uplink::onAcknowledged);
    connect(&m_link, &MqttLink::received, this, &Uplink::onReceived);
    connect(&m_link, &MqttLink::note, this, &Uplink::say);
    // Live lines leave within a second of reaching the log; the check is one fstat().
    m_poll.setInterval(500);
    connect(&m_poll, &QTimer::timeout, this, &Uplink::pump);
    // A report at least three times a keepalive also shows a dead link in time: it waits
    // for its acknowledgement like any message.
    m_heartbeat.setInterval(std::max(1, m_config.broker.keepalive / 3) * 1000);
    connect(&m_heartbeat, &QTimer::timeout, this, &Uplink::tick);
}

void Uplink::say(const QString& text)
{
    std::fprintf(stderr, "uplink: %s\n", qPrintable(text));
    std::fflush(stderr);
}

void Uplink::start()
{
    openLog();
    m_link.start();
    m_poll.start();
    m_heartbeat.start();
}

void Uplink::openLog()
{
    m_inFlight.clear();
    m_identity.clear();
    m_acked = m_read = m_counted = m_countedLines = 0;
    if (!m_tail.open().isEmpty())
        return;  // no log yet: looked for again on the next tick
    const QByteArray first = m_tail.firstLine();
    if (first.isEmpty())
        return;  // not one whole line yet
    m_identity = LogIdentity(first);
    const auto stored = ReadMark(QDir(m_config.dir).filePath(kMarkName));
    const qint64 size = m_tail.size();
    const qint64 offset = stored && stored->identity == m_identity ? stored->offset : 0;
    m_acked = m_read = m_counted = ResumeOffset(stored, m_identity, size, m_tail.lineStartsAt(offset));
    m_savedMark = stored && stored->identity == m_identity ? stored->offset : -1;
    // The form the log's dates are written in, as the log tool finds it, so the office
    // reads them alike; this machine's when the log does not tell.
    const logplot::FormChoice choice = logplot::ChooseForm(m_tail.isOpen() ? QDir(m_config.dir).filePath(kLogName) : QString());
    const LogForm form = choice.form ? *choice.form : LogFormOf(QLocale::system());
    m_form = form.names.value(0, QStringLiteral("ISO")).toUtf8();
    say(QStringLiteral("log %1 (%2), from offset %3 of %4").arg(QString::fromLatin1(m_identity), QString::fromUtf8(m_form)).arg(m_acked).arg(size));
}

void Uplink::pump()
{
    if (m_finishing || !m_connection)
        return;
    if (m_identity.isEmpty()) {
        openLog();
        if (m_identity.isEmpty())
            return;
    }
    while (m_inFlight.size() < size_t(kWindow)) {
        const LogTail::Block block = m_tail.read(m_read, kBatchBytes);
        if (!block.error.isEmpty()) {
            say(block.error);
            return;
        }
        if (block.bytes.isEmpty())
            return;
        QByteArray payload;
        qint64 skipped = 0;
        qint64 at = 0;
        while (at < block.bytes.size()) {
            qsizetype end = block.bytes.indexOf('\n', at);
            end = end < 0 ? block.bytes.size() : end + 1;
            QByteArrayView line = QByteArrayView(block.bytes).sliced(at, end - at);
            QByteArrayView text = line;
            if (text.endsWith('\n'))
                text.chop(1);
            if (text.endsWith('\r'))
                text.chop(1);
            if (line.endsWith('\n') && IsLogLineText(text))
                AppendPayloadLine(payload, block.offset + at, line);
            else
                ++skipped;
            at = end;
        }
        if (skipped)
            say(QStringLiteral("left out %1 damaged stretch(es) of the log before offset %2").arg(skipped).arg(block.offset + at));
        const qint64 to = block.offset + at;
        payload.prepend(PayloadHeader(m_config.station, m_identity, m_form, block.offset, to));
        if (m_link.publish("ventholm/" + m_config.station + "/log", payload, false) < 0)
            return;  // the connection went; sent again when it is back
        if (m_inFlight.empty())
            m_progressMs = NowMs();
        m_inFlight.push_back({ block.offset, to });
        m_read = to;
        m_allSentSaid = false;
    }
}

void Uplink::onAcknowledged(quint64 connection, int mid)
{
    // The broker holds a message now, but only the office's receipt moves the mark.
    if (connection != m_connection || mid != m_statusMid)
        return;
    m_statusMid = -1;
    if (m_finishing)
        end();
}

void Uplink::sendAgain(const QString& why)
{
    if (m_inFlight.empty())
        return;
    say(QStringLiteral("sending again from offset %1: %2").arg(m_acked).arg(why));
    m_inFlight.clear();
    m_read = m_acked;
    pump();
}

void Uplink::onReceived(const QByteArray& topic, const QByteArray& payload)
{
    if (topic == "ventholm-office/status") {
        if (payload == "online")
            sendAgain(QStringLiteral("the office is back"));
        return;
    }
    const auto receipt = ReadReceipt(payload);
    if (!receipt || receipt->identity != m_identity || !topic.endsWith("/stored"))
        return;
    for (InFlight& f : m_inFlight)
        if (f.from >= receipt->from && f.to <= receipt->to)
            f.stored = true;
    // A receipt for lines sent on an earlier connection counts as well.
    if (receipt->from <= m_acked && receipt->to > m_acked)
        moveMark(receipt->to);
    while (!m_inFlight.empty() && (m_inFlight.front().stored || m_inFlight.front().to <= m_acked)) {
        moveMark(std::max(m_acked, m_inFlight.front().to));
        m_inFlight.pop_front();
        m_progressMs = NowMs();
    }
    saveMark(false);
    pump();
}

void Uplink::moveMark(qint64 to)
{
    if (to <= m_acked)
        return;
    // The backlog report counts lines; those the mark passes leave it.
    if (m_counted > m_acked) {
        const qint64 upTo = std::min(to, m_counted);
        for (qint64 at = m_acked; at < upTo;) {
            const LogTail::Block block = m_tail.read(at, std::min<qint64>(upTo - at, 1 << 20));
            if (!block.error.isEmpty() || block.bytes.isEmpty())
                break;
            const qint64 size = std::min<qint64>(block.bytes.size(), upTo - at);
            m_countedLines -= QByteArrayView(block.bytes).first(size).count('\n');
            at += size;
        }
    }
    m_acked = to;
    m_counted = std::max(m_counted, m_acked);
    m_countedLines = std::max<qint64>(m_countedLines, 0);
    m_read = std::max(m_read, m_acked);
}

void Uplink::onConnected(quint64 connection)
{
    m_connection = connection;
    say(QStringLiteral("connected to %1:%2").arg(m_config.broker.host).arg(m_config.broker.port));
    pump();
    tick();
}

void Uplink::onDisconnected(quint64 connection, const QString& why)
{
    if (connection == m_connection || m_connection == 0)
        say(why);
    if (connection != m_connection)
        return;
    m_connection = 0;
    m_inFlight.clear();
    m_read = m_acked;
    m_statusMid = -1;
}

qint64 Uplink::countWaitingLines()
{
    const qint64 size = m_tail.size();
    while (m_counted < size) {
        const LogTail::Block block = m_tail.read(m_counted, 1 << 20);
        if (!block.error.isEmpty() || block.bytes.isEmpty())
            break;
        m_countedLines += block.bytes.count('\n');
        m_counted += block.bytes.size();
    }
    return m_countedLines;
}

void Uplink::tick()
{
    if (m_finishing)
        return;
    if (m_tail.isOpen() && (m_tail.replaced() || m_tail.size() < m_acked)) {
        say(QStringLiteral("log.txt was replaced: a new log is sent from its start"));
        openLog();
    } else if (m_identity.isEmpty()) {
        openLog();
    }
    saveMark(false);
    // What the broker took and never delivered (a queue it lost, an office that left
    // unnoticed) would otherwise wait for a receipt forever.
    const qint64 patienceMs = std::max(60, 4 * m_config.broker.keepalive) * 1000LL;
    if (!m_inFlight.empty() && NowMs() - m_progressMs > patienceMs)
        sendAgain(QStringLiteral("no receipt from the office in %1 s").arg(patienceMs / 1000));
    const qint64 waiting = m_identity.isEmpty() ? 0 : countWaitingLines();
    if (m_connection && m_statusMid < 0)
        m_statusMid = m_link.publish("ventholm/" + m_config.station + "/backlog", QByteArray::number(waiting), true);
    const bool allSent = m_connection && waiting == 0 && m_inFlight.empty();
    if (allSent && !m_allSentSaid) {
        say(QStringLiteral("all lines up to offset %1 sent; nothing waits").arg(m_acked));
        m_allSentSaid = true;
    }
    if (allSent && !m_follow && !StationRunningIn(m_config.dir))
        finish();
}

void Uplink::saveMark(bool now)
{
    if (m_identity.isEmpty() || m_acked == m_savedMark)
        return;
    // At most once a second: a mark a little behind only sends a few lines again.
    if (!now && NowMs() - m_lastMarkWriteMs < 1000)
        return;
    const QString error = WriteMark(QDir(m_config.dir).filePath(kMarkName), { m_identity, m_acked });
    m_lastMarkWriteMs = NowMs();
    if (!error.isEmpty()) {
        say(QStringLiteral("cannot write the mark: %1").arg(error));
        return;
    }
    m_savedMark = m_acked;
}

void Uplink::finish()
{
    if (m_finishing)
        return;
    m_finishing = true;
    m_poll.stop();
    m_heartbeat.stop();
    saveMark(true);
    // "offline" by hand: a clean disconnect sends no will.
    m_statusMid = m_connection ? m_link.publish("ventholm/" + m_config.station + "/status", "offline", true) : -1;
    if (m_statusMid < 0)
        end();
    else
        QTimer::singleShot(2000, this, &Uplink::end);
}

void Uplink::end()
{
    if (m_ended)
        return;
    m_ended = true;
    m_link.stop();
    emit finished();
}

} // namespace vt
