// SPDX-License-Identifier: GPL-3.0-or-later
#include "Recorder.h"

#include "LogPlot.h"
#include "record/LogLine.h"
#include "text/NumberText.h"
#include "uplink/Payload.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <cstdio>

namespace vt {

namespace {

// Flushing after each line keeps these notes in order with main's own writes to standard error.
void Say(const QString& text)
{
    std::fprintf(stderr, "office: %s\n", qPrintable(text));
    std::fflush(stderr);
}

// The key (station, log, pos) makes a resent message harmless: a line already stored conflicts,
// kInsert's ON CONFLICT DO NOTHING skips it, and store counts it as held. Datum, adjustment and
// inverse may be NULL because a layout may lack those fields.
const char kCreate[] =
    "CREATE TABLE IF NOT EXISTS readings ("
    " station TEXT NOT NULL, log TEXT NOT NULL, pos BIGINT NOT NULL,"
    " arrived TEXT NOT NULL, stamp TEXT NOT NULL, day TEXT NOT NULL, second INTEGER NOT NULL,"
    " network TEXT NOT NULL, node TEXT NOT NULL, letter TEXT NOT NULL, units INTEGER NOT NULL,"
    " pressure DOUBLE PRECISION NOT NULL, elevation DOUBLE PRECISION NOT NULL,"
    " datum TEXT, adjustment TEXT, inverse INTEGER, line TEXT NOT NULL,"
    " PRIMARY KEY (station, log, pos))";

// The page asks by station and day: the day's rows, the last reading, the stations.
const char kIndex[] = "CREATE INDEX IF NOT EXISTS readings_by_day ON readings (station, day, second)";

// The seventeen placeholders are bound by position from store's values array, so that array must
// follow this column order.
const char kInsert[] =
    "INSERT INTO readings (station, log, pos, arrived, stamp, day, second, network, node, letter,"
    " units, pressure, elevation, datum, adjustment, inverse, line)"
    " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING";

// The station a topic names, for ventholm/<station>/log only.
QByteArrayView TopicStation(QByteArrayView topic)
{
    // The size test rejects topics where head and tail meet or overlap: "ventholm/log" is 12 bytes
    // against 9 + 4. For "ventholm/north/log" (18 bytes) the slice starts at 9 and is 5 long,
    // giving "north", which must still pass IsStationName.
    constexpr QByteArrayView head = "ventholm/", tail = "/log";
    if (!topic.startsWith(head) || !topic.endsWith(tail) || topic.size() <= head.size() + tail.size())
        return {};
    const QByteArrayView station = topic.sliced(head.size(), topic.size() - head.size() - tail.size());
    return IsStationName(station) ? station : QByteArrayView();
}

// The station and kind a station's status or backlog topic names.
std::optional<std::pair<QByteArray, QByteArray>> StationReport(QByteArrayView topic)
{
    // For "ventholm/north/status" the rest is "north/status", the slash is at 5 and the kind is
    // "status". A missing slash (-1) or a leading one (0) fails. "north/a/status" gives the kind
    // "a/status" and fails, so take hands that topic to the store.
    constexpr QByteArrayView head = "ventholm/";
    if (!topic.startsWith(head))
        return std::nullopt;
    const QByteArrayView rest = topic.sliced(head.size());
    const qsizetype slash = rest.indexOf('/');
    if (slash <= 0 || !IsStationName(rest.first(slash)))
        return std::nullopt;
    const QByteArrayView kind = rest.sliced(slash + 1);
    if (kind != "status" && kind != "backlog")
        return std::nullopt;
    return std::pair { rest.first(slash).toByteArray(), kind.toByteArray() };
}

// The page's settings; empty when they are good, else which key and why.
QString ReadWebSettings(QSettings& ini, const QDir& dir, WebSettings& w, int& code)
{
    ini.beginGroup(QStringLiteral("web"));
    const QString listen = ini.value(QStringLiteral("listen"), QStringLiteral("127.0.0.1")).toString();
    bool ok = true;
    w.port = ini.value(QStringLiteral("port"), w.port).toInt(&ok);
    const QString logins = ini.value(QStringLiteral("logins")).toString();
    w.chartJs = ini.value(QStringLiteral("chartjs"), w.chartJs).toString();
    ini.endGroup();
    // Exit code 2 for a bad value; it becomes 3 once the logins file itself is at fault.
    // ReadOfficeConfig passes it on, and main returns it.
    code = 2;
    if (!w.listen.setAddress(listen))
        return QStringLiteral("[web] listen must be an address such as 127.0.0.1, 0.0.0.0 or ::");
    if (!ok || w.port < 0 || w.port > 65535)
        return QStringLiteral("[web] port must be 0 (no page) to 65535");
    if (!logins.isEmpty()) {
        // A relative logins path is taken from the config file's directory, not the working
        // directory.
        w.loginsFile = dir.absoluteFilePath(logins);
        code = 3;
        if (const QString fault = PrivateFileFault(w.loginsFile); !fault.isEmpty())
            return QStringLiteral("[web] logins %1").arg(fault);
    } else if (w.port != 0 && !w.listen.isLoopback()) {
        return QStringLiteral("[web] logins must name a file of logins when the page listens beyond this machine "
                              "(listen = %1); see docs/office.md").arg(listen);
    }
    return {};
}

} // namespace

// Sections are read in the order broker, database, web. The first bad value returns a result with
// no config, the error "PATH: KEY WHY" and an exit code: 2 for a value, 3 for a secret or key file
// that could not be used.
OfficeConfigResult ReadOfficeConfig(const QString& path)
{
    OfficeConfigResult result;
    const auto bad = [&](const QString& key, const QString& why, int code = 2) {
        result.error = QStringLiteral("%1: %2 %3").arg(path, key, why);
        result.exitCode = code;
        return result;
    };
    if (!QFileInfo::exists(path))
        return bad(QStringLiteral("the file"), QStringLiteral("is missing (see docs/office.md)"));
    const QDir dir = QFileInfo(path).absoluteDir();
    QSettings ini(path, QSettings::IniFormat);
    // An unset key stays empty, so callers can tell it was not given; any other value is made
    // absolute against the config file's directory.
    const auto file = [&](const QString& key) {
        const QString value = ini.value(key).toString();
        return value.isEmpty() ? value : dir.absoluteFilePath(value);
    };
    OfficeConfig c;
    BrokerSettings& b = c.broker;
    bool ok = true;
    ini.beginGroup(QStringLiteral("broker"));
    b.host = ini.value(QStringLiteral("host"), QStringLiteral("localhost")).toString();
    b.port = ini.value(QStringLiteral("port"), 8883).toInt(&ok);
    if (!ok || b.port < 1 || b.port > 65535)
        return bad(QStringLiteral("[broker] port"), QStringLiteral("must be 1 to 65535"));
    b.keepalive = ini.value(QStringLiteral("keepalive"), 30).toInt(&ok);
    // The lower bound of 5 seconds follows libmosquitto's own minimum, which the error text
    // states.
    if (!ok || b.keepalive < 5 || b.keepalive > 3600)
        return bad(QStringLiteral("[broker] keepalive"), QStringLiteral("must be 5 to 3600 seconds (libmosquitto takes no less)"));
    b.caFile = file(QStringLiteral("ca"));
    // The certificate authority is required and must be readable now, so a missing file stops the
    // office at startup rather than at connecting.
    if (b.caFile.isEmpty() || !QFileInfo(b.caFile).isReadable())
        return bad(QStringLiteral("[broker] ca"), QStringLiteral("must name the readable certificate of the office's authority"));
    b.user = ini.value(QStringLiteral("user"), QStringLiteral("office")).toString();
    if (const QString secretFile = file(QStringLiteral("password_file")); !secretFile.isEmpty()) {
        const Secret secret = ReadSecretFile(secretFile);
        if (!secret.error.isEmpty())
            return bad(QStringLiteral("[broker] password_file"), secret.error, 3);
        b.password = secret.value;
    }
    b.certFile = file(QStringLiteral("cert"));
    b.keyFile = file(QStringLiteral("key"));
    // Only the key is checked with PrivateFileFault; the certificate is taken as given.
    if (!b.keyFile.isEmpty())
        if (const QString fault = PrivateFileFault(b.keyFile); !fault.isEmpty())
            return bad(QStringLiteral("[broker] key"), fault, 3);
    b.clientId = ini.value(QStringLiteral("client_id"), QStringLiteral("ventholm-office")).toString();
    // The broker keeps the office's session and what arrives while it is away.
    b.cleanSession = false;
    // One '+' matches exactly one level, the station. These are the three topic kinds take tells
    // apart.
    b.subscriptions = { QStringLiteral("ventholm/+/log"), QStringLiteral("ventholm/+/status"), QStringLiteral("ventholm/+/backlog") };
    // The stations hear when the office is back and send again what it has not confirmed:
    // a broker that lost its queue (killed before it saved it) has nothing to deliver.
    b.willTopic = b.onlineTopic = "ventholm-office/status";
    ini.endGroup();

    DatabaseSettings& d = c.database;
    ini.beginGroup(QStringLiteral("database"));
    d.driver = ini.value(QStringLiteral("driver"), QStringLiteral("sqlite")).toString();
    if (d.driver == QLatin1String("sqlite")) {
        d.path = file(QStringLiteral("path"));
        // With no path given, the database is office.sqlite beside the config file.
        if (d.path.isEmpty())
            d.path = dir.absoluteFilePath(QStringLiteral("office.sqlite"));
    } else if (d.driver == QLatin1String("postgresql")) {
        d.host = ini.value(QStringLiteral("host"), QStringLiteral("localhost")).toString();
        d.port = ini.value(QStringLiteral("port"), 5432).toInt(&ok);
        if (!ok || d.port < 1 || d.port > 65535)
            return bad(QStringLiteral("[database] port"), QStringLiteral("must be 1 to 65535"));
        d.name = ini.value(QStringLiteral("name"), QStringLiteral("ventholm")).toString();
        d.user = ini.value(QStringLiteral("user"), QStringLiteral("ventholm")).toString();
        if (const QString secretFile = file(QStringLiteral("password_file")); !secretFile.isEmpty()) {
            const Secret secret = ReadSecretFile(secretFile);
            if (!secret.error.isEmpty())
                return bad(QStringLiteral("[database] password_file"), secret.error, 3);
            d.password = secret.value;
        }
    } else {
        return bad(QStringLiteral("[database] driver"), QStringLiteral("must be sqlite or postgresql"));
    }
    ini.endGroup();
    int code = 0;
    // ReadWebSettings sets code on every failure path, so the 0 here is only read when it
    // succeeds.
    if (const QString why = ReadWebSettings(ini, dir, c.web, code); !why.isEmpty()) {
        result.error = QStringLiteral("%1: %2").arg(path, why);
        result.exitCode = code;
        return result;
    }
    result.config = std::move(c);
    return result;
}

QString OpenOfficeDatabase(const DatabaseSettings& s, const QString& connection)
{
    const bool sqlite = s.driver == QLatin1String("sqlite");
    // isValid is false when Qt has no plugin for the driver, hence the hint to install it.
    QSqlDatabase db = QSqlDatabase::addDatabase(sqlite ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL"), connection);
    if (!db.isValid())
        return QStringLiteral("Qt has no driver for %1 here (install libqt6sql6-%2)").arg(s.driver, sqlite ? QStringLiteral("sqlite") : QStringLiteral("psql"));
    if (sqlite) {
        db.setDatabaseName(s.path);
    } else {
        db.setHostName(s.host);
        db.setPort(s.port);
        db.setDatabaseName(s.name);
        db.setUserName(s.user);
        db.setPassword(QString::fromUtf8(s.password));
    }
    if (!db.open())
        return db.lastError().text();
    QSqlQuery q(db);
    // A commit is on the disk when it returns: only then is the message acknowledged.
    if (sqlite && !(q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) && q.exec(QStringLiteral("PRAGMA synchronous=FULL"))
                    && q.exec(QStringLiteral("PRAGMA busy_timeout=10000"))))
        return q.lastError().text();
    // Both statements are IF NOT EXISTS, so every open, including main's check and each reopen by
    // the store, runs them again without harm.
    if (!q.exec(QString::fromLatin1(kCreate)) || !q.exec(QString::fromLatin1(kIndex)))
        return q.lastError().text();
    return {};
}

// The connection name is fixed; the connection is not opened here but in store, in the thread that
// calls it, because a Qt SQL connection belongs to the thread that opened it.
MessageStore::MessageStore(DatabaseSettings settings, RecorderCounts& counts, Publish receipt, Stored stored)
    : m_settings(std::move(settings))
    , m_counts(counts)
    , m_receipt(std::move(receipt))
    , m_stored(std::move(stored))
    , m_connection(QStringLiteral("office-store"))
{
}

// Returning true makes a refused message count as handled: it is acknowledged and dropped, because
// a resend would carry the same fault.
bool MessageStore::refuse(const QByteArray& topic, const QString& why)
{
    ++m_counts.refused;
    // The topic is the sender's text: shown as text, cut short.
    QByteArray shown = topic.left(200);
    // Control bytes and DEL become '?' so a topic cannot break or fake lines in the log.
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    Say(QStringLiteral("refused a message on %1: %2").arg(QString::fromUtf8(shown), why));
    return true;
}

// Checks run from cheapest to dearest: topic, payload, the station it names, its date form, and
// only then the database. Counts change only after the commit, so a failed transaction leaves them
// as they were.
bool MessageStore::store(const QByteArray& topic, QByteArrayView payload)
{
    const QByteArrayView station = TopicStation(topic);
    if (station.isEmpty())
        return refuse(topic, QStringLiteral("not a station's log topic"));
    const auto read = ReadPayload(payload);
    if (const QString* why = std::get_if<QString>(&read))
        return refuse(topic, *why);
    const Payload& message = std::get<Payload>(read);
    if (message.station != station)
        return refuse(topic, QStringLiteral("it names another station"));
    const auto form = LogFormNamed(QString::fromLatin1(message.form));
    if (!form)
        return refuse(topic, QStringLiteral("a date form this office does not know"));

    // The connection is opened lazily and again after any failure. If the open fails, its
    // registration is removed so the next message starts afresh, and false leaves the message with
    // the broker.
    if (!m_open) {
        if (const QString error = OpenOfficeDatabase(m_settings, m_connection); !error.isEmpty()) {
            Say(QStringLiteral("cannot open the database: %1; the broker keeps the message").arg(error));
            QSqlDatabase::removeDatabase(m_connection);
            return false;
        }
        m_open = true;
    }
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    // Rollback, close, and clear m_open so the next message goes through OpenOfficeDatabase again;
    // every database fault ends here and returns false.
    const auto failed = [&](const QSqlError& error) {
        Say(QStringLiteral("could not store: %1; the broker keeps the message").arg(error.text()));
        db.rollback();
        // A connection that failed is made afresh for the next message.
        db.close();
        m_open = false;
        return false;
    };
    // All of a message's lines share one transaction, so they are stored all together or not at
    // all, to match its single acknowledgement.
    if (!db.transaction())
        return failed(db.lastError());
    QSqlQuery q(db);
    q.prepare(QString::fromLatin1(kInsert));
    logplot::LineReader reader(*form);
    // One arrival time for every row of the message, in UTC with milliseconds.
    const QString arrived = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    const QString stationText = QString::fromLatin1(station), identity = QString::fromLatin1(message.identity);
    qint64 stored = 0, held = 0, noReading = 0;
    StoredBatch batch;
    for (const PayloadLine& l : message.lines) {
        const auto r = reader.read(l.line);
        // A line the reader cannot make a reading of is counted and skipped; it does not fail the
        // message.
        if (!r) {
            ++noReading;
            continue;
        }
        const RecordLayout& layout = *r->layout;
        // A negative index means the layout has no such field; the null QVariant is stored as
        // NULL.
        const auto field = [&](int i) { return i < 0 ? QVariant() : QVariant(QString::fromUtf8(r->fields[size_t(i)])); };
        // The order must match kInsert's columns. values[4] (the stamp) and values[5] (the day)
        // are read again below for the batch, so moving them changes what the page receives.
        const QVariant values[] = {
            stationText, identity, QVariant(l.offset), arrived,
            QString::fromUtf8(LogLineStamp(*form, l.line)), r->day.toString(Qt::ISODate), r->seconds,
            field(0), field(1), QString(QChar::fromLatin1(r->letter)), int(r->imperial),
            r->pressure, r->elevation, field(layout.datum), field(layout.adjustment),
            layout.inverse < 0 ? QVariant() : QVariant(int(PrefixValue(QString::fromLatin1(r->fields[size_t(layout.inverse)])) < 0)),
            QString::fromUtf8(l.line),
        };
        for (int i = 0; i < int(std::size(values)); ++i)
            q.bindValue(i, values[i]);
        if (!q.exec())
            return failed(q.lastError());
        // No row affected means the key was already there: the line counts as held and is left out
        // of the batch, so the page never hears of it twice.
        if (q.numRowsAffected() <= 0) {
            ++held;
            continue;
        }
        ++stored;
        // The batch is filled only when a page wants it, that is when start passed a Stored
        // callback.
        if (m_stored)
            batch.readings.push_back({ values[5].toString(), r->seconds, values[4].toString(), r->letter, r->node, r->imperial,
                                       r->pressure, r->elevation });
    }
    if (!db.commit())
        return failed(db.lastError());
    m_counts.stored += stored;
    m_counts.held += held;
    m_counts.noReading += noReading;
    // The receipt goes out after the commit and before store returns true, even when every line
    // was already held, so a station that resent is confirmed again. For "north" the topic is
    // "ventholm/north/stored".
    m_receipt("ventholm/" + station.toByteArray() + "/stored", ReceiptText(message.identity, message.from, message.to));
    if (m_stored && !batch.readings.empty()) {
        batch.station = stationText;
        // Reading the time back from the stored text gives the batch the same millisecond value
        // the rows hold.
        batch.arrived = QDateTime::fromString(arrived, Qt::ISODateWithMs).toMSecsSinceEpoch();
        m_stored(std::move(batch));
    }
    return true;
}

Recorder::Recorder(OfficeConfig config, QObject* parent)
    : QObject(parent)
    , m_config(std::move(config))
{
}

Recorder::~Recorder() { stop(); }

// The store is built before the link because the link's callback calls take, which uses m_store.
// The receipt lambda reaches m_link only when the link calls it, by which time m_link is set.
void Recorder::start()
{
    const auto receipt = [this](const QByteArray& topic, const QByteArray& payload) { m_link->publish(topic, payload, false); };
    // The store runs in the link's thread; the page lives in this one.
    const auto stored = [this](StoredBatch batch) {
        // A queued call posts the signal to this object's thread, where the page lives, instead of
        // emitting it in the link's thread.
        QMetaObject::invokeMethod(this, [this, batch = std::move(batch)] { emit this->stored(batch); }, Qt::QueuedConnection);
    };
    m_store = std::make_unique<MessageStore>(m_config.database, m_counts, receipt,
                                             m_config.web.port != 0 ? MessageStore::Stored(stored) : MessageStore::Stored());
    m_link = std::make_unique<MqttLink>(m_config.broker, [this](const QByteArray& topic, QByteArrayView payload) {
        return take(topic, payload);
    });
    connect(m_link.get(), &MqttLink::note, this, [](const QString& text) { Say(text); });
    connect(m_link.get(), &MqttLink::connected, this, [this] {
        Say(QStringLiteral("connected to %1:%2").arg(m_config.broker.host).arg(m_config.broker.port));
    });
    connect(m_link.get(), &MqttLink::disconnected, this, [](quint64, const QString& why) { Say(why); });
    m_link->start();
}

bool Recorder::take(const QByteArray& topic, QByteArrayView payload)
{
    // Anything that is not a status or backlog report goes to the store, which refuses whatever is
    // not a log topic.
    const auto report = StationReport(topic);
    if (!report)
        return m_store->store(topic, payload);
    // Only what an uplink sends there is passed on; anything else is a stranger's.
    const bool status = report->second == "status";
    // Status must be exactly "online" or "offline". A backlog must be 1 to 18 ASCII digits: 18
    // digits always fit a qint64, whose largest value has 19.
    const bool good = status ? (payload == "online" || payload == "offline")
                             : (!payload.isEmpty() && payload.size() <= 18
                                && std::all_of(payload.begin(), payload.end(), [](char c) { return c >= '0' && c <= '9'; }));
    if (good)
        QMetaObject::invokeMethod(this, [this, station = QString::fromLatin1(report->first), kind = report->second,
                                         value = payload.toByteArray()] { emit heard(station, kind, value); },
                                  Qt::QueuedConnection);
    // Reports are never stored, so each one is acknowledged, good or not; a bad one is just not
    // passed on.
    return true;
}

void Recorder::stop()
{
    // The null test makes a second call harmless: main calls stop, and the destructor calls it
    // again.
    if (m_link)
        m_link->stop();
    m_link.reset();
}

QString Recorder::summary() const
{
    // The counts are atomics because the store adds to them in the link's thread while this reads
    // them in another.
    return QStringLiteral("stored %1 readings, %2 already held, %3 refused, %4 lines that were no reading")
        .arg(m_counts.stored.load()).arg(m_counts.held.load()).arg(m_counts.refused.load()).arg(m_counts.noReading.load());
}

} // namespace vt
