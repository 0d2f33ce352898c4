// SPDX-License-Identifier: GPL-3.0-or-later
#include "OfficePage.h"

#include "LogPlot.h"
#include "record/RecordLayout.h"
#include "uplink/Payload.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrlQuery>
#include <QWebSocket>

#include <algorithm>
#include <cstdio>

namespace vt {

namespace {

// 86400 / 120 = 720 columns per day; a reading at second 3725 lands in column 31.
constexpr int kColumnSeconds = 120;
constexpr int kColumns = 86400 / kColumnSeconds;
// A login lasts 12 hours: the token's expiry and the cookie's Max-Age both use this.
constexpr qint64 kSessionSeconds = 12 * 3600;
// A page that cannot keep up is dropped rather than buffered without end; it reconnects
// and reads the state afresh.
constexpr qint64 kMaxSocketBacklog = 4 << 20;
// upgradeAllowed refuses once this many sockets are open, so at most 200 live pages are connected
// at once.
constexpr int kMaxSockets = 200;
constexpr int kMaxFailures = 10;  // failed logins a peer may make in a minute

// Sent on every reply through Reply: scripts, styles and connections are limited to this origin,
// images may also be data: URLs, and framing is refused.
const char kPolicy[] = "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
                       "connect-src 'self'; object-src 'none'; base-uri 'none'; frame-ancestors 'none'; form-action 'self'";

// Every reply carries the same security headers. cache=true gives "no-cache" (store but
// revalidate) for the page's static files; everything else, data and errors, is "no-store".
HttpReply Reply(int status, QByteArray type, QByteArray body, bool cache = false)
{
    HttpReply r;
    r.status = status;
    r.headers = { { "Content-Type", std::move(type) },
                  { "Content-Security-Policy", kPolicy },
                  { "X-Content-Type-Options", "nosniff" },
                  { "X-Frame-Options", "DENY" },
                  { "Referrer-Policy", "no-referrer" },
                  { "Cache-Control", cache ? "no-cache" : "no-store" } };
    r.body = std::move(body);
    return r;
}

HttpReply Text(int status, const QByteArray& text)
{
    // A trailing newline is added, so a terminal client prints the message cleanly.
    return Reply(status, "text/plain; charset=utf-8", text + '\n');
}

HttpReply Json(const QJsonObject& o)
{
    return Reply(200, "application/json", QJsonDocument(o).toJson(QJsonDocument::Compact));
}

HttpReply SeeOther(const QByteArray& where)
{
    // A 303 makes the browser follow with GET, which is what a form POST to /login needs.
    HttpReply r = Text(303, "See " + where);
    r.headers.append({ "Location", where });
    return r;
}

// A Host header that names this machine's loopback: a page on another site that had its
// name point here (DNS rebinding) sends its own name and gets nothing without a login.
bool LoopbackHost(QByteArrayView host)
{
    const qsizetype colon = host.startsWith('[') ? host.indexOf("]:") + 1 : host.lastIndexOf(':');
    const QByteArrayView name = colon > 0 ? host.first(colon) : host;
    return name == "localhost" || name == "[::1]" || name.startsWith("127.");
}

QByteArray CookieValue(QByteArrayView header, QByteArrayView name)
{
    // Each ';'-separated part is trimmed, and the name must be followed directly by '='. "a=1;
    // ventholm_session=xyz" gives "xyz"; "ventholm_sessionX=1" does not match. A missing cookie
    // gives an empty array, which admitted treats as no login.
    for (QByteArrayView part : header.toByteArray().split(';')) {
        part = part.trimmed();
        if (part.size() > name.size() && part.startsWith(name) && part[name.size()] == '=')
            return part.sliced(name.size() + 1).toByteArray();
    }
    return {};
}

int LetterRank(char letter)
{
    // B ranks 0, R 1, T 2, D 3, A 4, and any other letter 5, which sets the order of letters in
    // Key.
    const int at = int(QByteArrayView("BRTDA").indexOf(letter));
    return at < 0 ? 5 : at;
}

QJsonArray ColumnsJson(const std::map<int, logplot::Column>& columns)
{
    QJsonArray out;
    // Each column becomes [index, min, max, last, lastSeconds], in ascending column order because
    // the map is sorted.
    for (const auto& [c, col] : columns)
        out.append(QJsonArray { c, col.min, col.max, col.last, col.lastSeconds });
    return out;
}

// A day's readings per node in the page's columns of kColumnSeconds, as the log tool
// bins a day into pixel columns: least, greatest and last value of each.
class DayBins {
public:
    void add(const QString& day, char letter, const QByteArray& node, bool imperial, int second, const QString& stamp,
             double pressure, double elevation)
    {
        Node& n = m_nodes[Key { day, letter, node, imperial }];
        // The clamp puts out-of-range seconds in the edge columns: -5 goes to column 0, 90000 to
        // column 719.
        const int c = std::clamp(second / kColumnSeconds, 0, kColumns - 1);
        logplot::AddToColumn(n.pressure[c], pressure, second);
        logplot::AddToColumn(n.elevation[c], elevation, second);
        // ">=" lets a later reading at the same second replace the last values; with rows in order
        // of second, the final one wins.
        if (second >= n.second) {
            n.second = second;
            n.stamp = stamp;
            n.lastPressure = pressure;
            n.lastElevation = elevation;
        }
    }
    // One object per node, in Key order. withDay adds the day for live batches, whose readings may
    // span days.
    QJsonArray json(bool withDay) const
    {
        QJsonArray out;
        for (const auto& [k, n] : m_nodes) {
            QJsonObject o { { "letter", QString(QChar::fromLatin1(k.letter)) },
                            { "node", QString::fromUtf8(k.node) },
                            { "imperial", k.imperial },
                            { "pressureUnit", UnitName(Quantity::Pressure, k.imperial) },
                            { "elevationUnit", UnitName(Quantity::Elevation, k.imperial) },
                            { "last", QJsonObject { { "second", n.second }, { "stamp", n.stamp },
                                                    { "pressure", n.lastPressure }, { "elevation", n.lastElevation } } },
                            { "pressure", ColumnsJson(n.pressure) },
                            { "elevation", ColumnsJson(n.elevation) } };
            if (withDay)
                o.insert("day", k.day);
            out.append(o);
        }
        return out;
    }

private:
    struct Key {
        QString day;
        char letter;
        QByteArray node;
        bool imperial;
        bool operator<(const Key& o) const
        {
            // Nodes sort by day, then letter rank, then name length before bytes, so "2" comes
            // before "10" (length 1 < 2), where a plain byte comparison would put "10" first.
            return std::tuple(day, LetterRank(letter), node.size(), node, imperial)
                < std::tuple(o.day, LetterRank(o.letter), o.node.size(), o.node, o.imperial);
        }
    };
    struct Node {
        std::map<int, logplot::Column> pressure, elevation;
        // Starts at -1 so a first reading at second 0 still sets the last values.
        int second = -1;
        QString stamp;
        double lastPressure = 0, lastElevation = 0;
    };
    std::map<Key, Node> m_nodes;
};

QString ReadDay(const QUrlQuery& query)
{
    // No day given means today's local date. A given day must be exactly 10 characters and a valid
    // ISO date, so "2026-2-1" is refused. An empty result makes callers answer 400.
    const QString day = query.queryItemValue(QStringLiteral("day"), QUrl::FullyDecoded);
    if (day.isEmpty())
        return QDate::currentDate().toString(Qt::ISODate);
    return day.size() == 10 && QDate::fromString(day, Qt::ISODate).isValid() ? day : QString();
}

// A station as the table names it: the list gives every name the table holds, and a
// name is only ever a bound value, so any text short of a control character will do.
QString ReadStation(const QUrlQuery& query)
{
    // Empty when absent, when it holds any control character, or when it is over 200 characters;
    // callers refuse an empty station.
    const QString station = query.queryItemValue(QStringLiteral("station"), QUrl::FullyDecoded);
    const bool plain = std::none_of(station.begin(), station.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
    return plain && station.size() <= 200 ? station : QString();
}

// A file name for a download: the station's name where it is a plain one.
QByteArray FileName(const QString& station, const QString& day)
{
    const QByteArray name = station.toUtf8();
    // A name that IsStationName accepts is used as it stands; anything else becomes "station",
    // giving e.g. "station-2026-12-14.csv".
    return (IsStationName(name) ? name : QByteArray("station")) + '-' + day.toLatin1() + ".csv";
}

qint64 Millis(const QString& iso)
{
    return QDateTime::fromString(iso, Qt::ISODateWithMs).toMSecsSinceEpoch();
}

QJsonObject Last(const QString& stamp, qint64 arrived, const QString& day, int second)
{
    // arrived goes out as a double because JSON numbers have no integer type.
    return { { "stamp", stamp }, { "arrived", double(arrived) }, { "day", day }, { "second", second } };
}

} // namespace

OfficePage::OfficePage(WebSettings web, DatabaseSettings database, QObject* parent)
    : QObject(parent)
    , m_web(std::move(web))
    , m_database(std::move(database))
    , m_front([this](const HttpRequest& r) { return handle(r); }, [this](const HttpRequest& r) { return upgradeAllowed(r); })
{
    // The request is ignored here: upgradeAllowed has already admitted it.
    connect(&m_front, &HttpFront::webSocket, this, [this](QWebSocket* socket, const HttpRequest&) { addSocket(socket); });
}

OfficePage::~OfficePage()
{
    for (QWebSocket* s : m_sockets)
        s->abort();
    // The named connection is removed only when it was opened; openDatabase removes it itself on
    // failure.
    if (m_open)
        QSqlDatabase::removeDatabase(QStringLiteral("office-page"));
}

QString OfficePage::start()
{
    // The logins file is optional; without one m_logins stays empty, and login refuses every
    // attempt.
    if (!m_web.loginsFile.isEmpty())
        if (const QString why = m_logins.read(m_web.loginsFile); !why.isEmpty())
            return QStringLiteral("the logins file %1: %2").arg(m_web.loginsFile, why);
    // Each file is read once into memory. "open" marks the ones served without a login: the
    // stylesheet, the login page and its script. The main page and app.js need admission.
    const struct {
        const char *path, *resource, *type;
        bool open;
    } files[] = {
        { "/", ":/web/index.html", "text/html; charset=utf-8", false },
        { "/app.js", ":/web/app.js", "text/javascript; charset=utf-8", false },
        { "/style.css", ":/web/style.css", "text/css; charset=utf-8", true },
        { "/login", ":/web/login.html", "text/html; charset=utf-8", true },
        { "/login.js", ":/web/login.js", "text/javascript; charset=utf-8", true },
    };
    for (const auto& f : files) {
        QFile file(QString::fromLatin1(f.resource));
        if (!file.open(QIODevice::ReadOnly))
            return QStringLiteral("the page's file %1 is missing from this build").arg(QString::fromLatin1(f.resource));
        m_files.insert(f.path, { f.type, file.readAll(), f.open });
    }
    // Without its charts the page still shows every station and node, and says why the
    // charts are missing.
    if (QFile chart(m_web.chartJs); chart.open(QIODevice::ReadOnly))
        m_files.insert("/chart.js", { "text/javascript; charset=utf-8", chart.readAll(), false });
    else
        std::fprintf(stderr, "office: the page has no charts: cannot read Chart.js at %s (install libjs-chart.js): %s\n",
                     qPrintable(m_web.chartJs), qPrintable(chart.errorString()));
    // Empty on success, else the listen error from HttpFront.
    return m_front.listen(m_web.listen, quint16(m_web.port));
}

bool OfficePage::admitted(const HttpRequest& request) const
{
    // A loopback peer that also names loopback in Host needs no cookie; any other request needs a
    // session cookie that m_logins maps to a holder at the current second.
    if (request.peer.isLoopback() && LoopbackHost(request.header("host")))
        return true;
    const QByteArray cookie = CookieValue(request.header("cookie"), "ventholm_session");
    return !cookie.isEmpty() && m_logins.holder(cookie, QDateTime::currentSecsSinceEpoch()).has_value();
}

bool OfficePage::upgradeAllowed(const HttpRequest& request) const
{
    if (request.target != "/live" || !admitted(request) || int(m_sockets.size()) >= kMaxSockets)
        return false;
    // Another site's page may not read this one's feed with the visitor's cookie.
    const QByteArray origin = request.header("origin"), host = request.header("host");
    return origin.isEmpty() || origin == "http://" + host || origin == "https://" + host;
}

HttpReply OfficePage::handle(const HttpRequest& request)
{
    // The target is split at its first '?', and the path must match exactly: "/app.js/" or
    // "/api/day/" is a 404.
    const qsizetype mark = request.target.indexOf('?');
    const QByteArray path = mark < 0 ? request.target : request.target.first(mark);
    // The query stays undecoded here; queryItemValue decodes each value when it is read.
    const QUrlQuery query(mark < 0 ? QString() : QString::fromLatin1(request.target.sliced(mark + 1)));
    // POST /login is tested first because it needs no admission. Any other non-GET, or an unknown
    // path, is a 404 before admission is checked.
    if (path == "/login" && request.method == "POST")
        return login(request);
    const auto file = m_files.constFind(path);
    const bool api = path == "/api/stations" || path == "/api/day" || path == "/api/csv";
    if (request.method != "GET" || (file == m_files.constEnd() && !api))
        return Text(404, "Not found");
    if (!(file != m_files.constEnd() && file->open) && !admitted(request))
        return api ? Text(401, "Log in first") : SeeOther("/login");
    if (file != m_files.constEnd())
        return Reply(200, file->type, file->body, true);
    if (path == "/api/stations")
        return stations(query);
    return path == "/api/day" ? day(query) : csv(query);
}

HttpReply OfficePage::login(const HttpRequest& request)
{
    const QString peer = request.peer.toString();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Failures are counted per peer address in one-minute windows; the window restarts once 60
    // seconds have passed since it began.
    auto& [count, since] = m_failures[peer];
    if (now - since >= 60)
        count = 0, since = now;
    if (count >= kMaxFailures)
        return Text(429, "Too many failed logins from here: wait a minute");
    // Over 10000 peers clears the whole table, bounding its memory at the cost of resetting every
    // count.
    if (m_failures.size() > 10000)
        m_failures.clear();
    QByteArray body = request.body.left(4096);
    // Form encoding writes a space as '+', which QUrlQuery leaves as it is, so it is turned into
    // %20 first: "user=a+b" reads as "a b".
    body.replace('+', "%20");
    const QUrlQuery form(QString::fromLatin1(body));
    const QString user = form.queryItemValue(QStringLiteral("user"), QUrl::FullyDecoded);
    const QByteArray password = form.queryItemValue(QStringLiteral("password"), QUrl::FullyDecoded).toUtf8();
    // With no logins loaded, every attempt fails and counts against the peer.
    if (m_logins.empty() || !IsLoginName(user) || !m_logins.check(user, password)) {
        ++m_failures[peer].first;
        return SeeOther("/login?failed=1");
    }
    HttpReply r = SeeOther("/");
    // The token expires at now + 12 h, and the cookie's Max-Age matches. SameSite=Strict keeps
    // other sites' pages from sending it.
    r.headers.append({ "Set-Cookie", "ventholm_session=" + m_logins.issue(user, now + kSessionSeconds)
                                         + "; HttpOnly; SameSite=Strict; Path=/; Max-Age=" + QByteArray::number(kSessionSeconds) });
    return r;
}

bool OfficePage::openDatabase(QString& why)
{
    // The named connection is reused while it is open. Query failures set m_open false, so the
    // next call removes and reopens it.
    if (m_open && QSqlDatabase::database(QStringLiteral("office-page"), false).isOpen())
        return true;
    if (m_open)
        QSqlDatabase::removeDatabase(QStringLiteral("office-page"));
    why = OpenOfficeDatabase(m_database, QStringLiteral("office-page"));
    m_open = why.isEmpty();
    if (!m_open)
        QSqlDatabase::removeDatabase(QStringLiteral("office-page"));
    return m_open;
}

HttpReply OfficePage::stations(const QUrlQuery& query)
{
    const QString dayText = ReadDay(query);
    QString why;
    if (dayText.isEmpty())
        return Text(400, "day must be a date as 2026-12-14");
    if (!openDatabase(why))
        return Text(503, "The database cannot be read now: " + why.toUtf8());
    QSqlDatabase db = QSqlDatabase::database(QStringLiteral("office-page"), false);
    QSqlQuery q(db);
    // Each station's name by one step along the index: the table may hold millions of rows.
    std::map<QString, Station> known = m_stations;
    // Each step finds the next larger name with one index lookup, rather than scanning every row
    // for DISTINCT. It stops when MIN returns NULL. Names merge with m_stations, so a station
    // heard live with no rows still appears.
    if (!q.exec(QStringLiteral("WITH RECURSIVE s(name) AS (SELECT MIN(station) FROM readings UNION ALL"
                               " SELECT (SELECT MIN(station) FROM readings WHERE station > s.name) FROM s WHERE s.name IS NOT NULL)"
                               " SELECT name FROM s WHERE name IS NOT NULL"))) {
        m_open = false;
        return Text(503, "The database cannot be read now: " + q.lastError().text().toUtf8());
    }
    while (q.next())
        known.try_emplace(q.value(0).toString());
    QSqlQuery last(db), rows(db);
    // Both queries are prepared once and rebound for each station.
    last.prepare(QStringLiteral("SELECT stamp, arrived, day, second FROM readings WHERE station = ? ORDER BY day DESC, second DESC LIMIT 1"));
    rows.prepare(QStringLiteral("SELECT COUNT(*) FROM readings WHERE station = ? AND day = ?"));
    QJsonArray list;
    for (const auto& [name, st] : known) {
        QJsonObject o { { "name", name }, { "status", QString::fromLatin1(st.status) },
                        { "backlog", st.backlog < 0 ? QJsonValue() : QJsonValue(double(st.backlog)) }, { "last", QJsonValue() } };
        last.addBindValue(name);
        if (last.exec() && last.next())
            o.insert("last", Last(last.value(0).toString(), Millis(last.value(1).toString()), last.value(2).toString(), last.value(3).toInt()));
        rows.addBindValue(name);
        rows.addBindValue(dayText);
        // A failed count reads as 0 rather than failing the whole list.
        o.insert("rows", rows.exec() && rows.next() ? rows.value(0).toDouble() : 0.0);
        list.append(o);
    }
    return Json({ { "now", double(QDateTime::currentMSecsSinceEpoch()) },
                  { "today", QDate::currentDate().toString(Qt::ISODate) },
                  { "day", dayText },
                  { "stations", list } });
}

// Returns a reply only to refuse. nullopt means q has been executed, with station and day bound in
// the order of the two '?' placeholders.
std::optional<HttpReply> OfficePage::selectDay(const QUrlQuery& query, const char* sql, QSqlQuery& q, QString& station,
                                               QString& dayText)
{
    dayText = ReadDay(query);
    station = ReadStation(query);
    if (dayText.isEmpty() || station.isEmpty())
        return Text(400, "station must be a station's name and day a date as 2026-12-14");
    QString why;
    if (!openDatabase(why))
        return Text(503, "The database cannot be read now: " + why.toUtf8());
    q = QSqlQuery(QSqlDatabase::database(QStringLiteral("office-page"), false));
    // Rows are read once, in order, so the driver need not keep them for scrolling back.
    q.setForwardOnly(true);
    q.prepare(QString::fromLatin1(sql));
    q.addBindValue(station);
    q.addBindValue(dayText);
    if (!q.exec()) {
        m_open = false;
        return Text(503, "The database cannot be read now: " + q.lastError().text().toUtf8());
    }
    return std::nullopt;
}

HttpReply OfficePage::day(const QUrlQuery& query)
{
    QSqlQuery q;
    QString station, dayText;
    if (auto refused = selectDay(query, "SELECT letter, node, units, second, stamp, pressure, elevation FROM readings"
                                        " WHERE station = ? AND day = ? ORDER BY second", q, station, dayText))
        return *refused;
    DayBins bins;
    while (q.next())
        bins.add(dayText, q.value(0).toString().toLatin1().append('\0').at(0), q.value(1).toString().toUtf8(), q.value(2).toInt() != 0,
                 q.value(3).toInt(), q.value(4).toString(), q.value(5).toDouble(), q.value(6).toDouble());
    return Json({ { "station", station }, { "day", dayText }, { "columns", kColumns },
                  { "secondsPerColumn", kColumnSeconds }, { "nodes", bins.json(false) } });
}

HttpReply OfficePage::csv(const QUrlQuery& query)
{
    QSqlQuery q;
    QString station, dayText;
    if (auto refused = selectDay(query, "SELECT log, second, stamp, line, arrived FROM readings"
                                        " WHERE station = ? AND day = ? ORDER BY log, pos", q, station, dayText))
        return *refused;
    // Rows in the order of their logs: each log where it first arrived, its lines in order.
    struct Log {
        QString first;
        std::vector<std::pair<int, QByteArray>> lines;  // second, sentence
    };
    std::map<QString, Log> logs;
    while (q.next()) {
        Log& log = logs[q.value(0).toString()];
        const QString arrived = q.value(4).toString();
        // The earliest arrival is found by string comparison of the stored text.
        if (log.first.isEmpty() || arrived < log.first)
            log.first = arrived;
        const QByteArray line = q.value(3).toString().toUtf8(), stamp = q.value(2).toString().toUtf8();
        // The stored line begins with its stamp and one separator, which are cut off: stamp
        // "12:00:00" (8 characters) leaves the sentence from index 9.
        log.lines.emplace_back(q.value(1).toInt(), line.mid(stamp.size() + 1));
    }
    std::vector<const Log*> order;
    for (const auto& [id, log] : logs)
        order.push_back(&log);
    // stable_sort keeps logs with equal first arrivals in the map's order of log id.
    std::stable_sort(order.begin(), order.end(), [](const Log* a, const Log* b) { return a->first < b->first; });
    std::string out = logplot::TableRows::kHeader;
    logplot::TableRows rows;
    logplot::LineReader reader(IsoLogForm(), false);
    const QDate date = QDate::fromString(dayText, Qt::ISODate);
    for (const Log* log : order)
        for (const auto& [second, sentence] : log->lines)
            if (const auto r = reader.readSentence(sentence, date, second))
                rows.append(out, *r);
    HttpReply r = Reply(200, "text/csv; charset=utf-8", QByteArray(out.data(), qsizetype(out.size())));
    r.headers.append({ "Content-Disposition", "attachment; filename=\"" + FileName(station, dayText) + '"' });
    return r;
}

void OfficePage::addSocket(QWebSocket* socket)
{
    // The page takes ownership as parent. Incoming frames and messages are capped at 1024 bytes.
    socket->setParent(this);
    socket->setMaxAllowedIncomingFrameSize(1024);
    socket->setMaxAllowedIncomingMessageSize(1024);
    m_sockets.push_back(socket);
    // A closed socket leaves the list at once and is deleted later, outside its own signal.
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        std::erase(m_sockets, socket);
        socket->deleteLater();
    });
}

void OfficePage::broadcast(const QJsonObject& message)
{
    const QString text = QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
    // The loop runs over a copy, so erasing from m_sockets on disconnect during abort cannot
    // disturb it.
    for (QWebSocket* s : std::vector(m_sockets)) {
        // A socket with more than 4 MiB unsent is aborted rather than given more.
        if (s->bytesToWrite() > kMaxSocketBacklog) {
            s->abort();
            continue;
        }
        s->sendTextMessage(text);
    }
}

void OfficePage::heard(const QString& station, const QByteArray& kind, const QByteArray& value)
{
    // Any kind other than "status" is taken as a backlog; a value that is not a number reads as 0.
    Station& st = m_stations[station];
    if (kind == "status") {
        st.status = value;
        broadcast({ { "type", "status" }, { "station", station }, { "status", QString::fromLatin1(value) } });
    } else {
        st.backlog = value.toLongLong();
        broadcast({ { "type", "backlog" }, { "station", station }, { "backlog", double(st.backlog) } });
    }
}

void OfficePage::stored(const StoredBatch& batch)
{
    // With no page listening, the batch is not binned at all.
    if (m_sockets.empty())
        return;
    DayBins bins;
    QJsonObject days;
    const StoredReading* latest = nullptr;
    for (const StoredReading& r : batch.readings) {
        bins.add(r.day, r.letter, r.node, r.imperial, r.second, r.stamp, r.pressure, r.elevation);
        // days counts the batch's rows per day, e.g. {"2026-12-14": 3}.
        days.insert(r.day, days.value(r.day).toDouble() + 1);
        // latest is the reading with the greatest (day, second); on a tie the later one wins.
        if (!latest || std::pair(r.day, r.second) >= std::pair(latest->day, latest->second))
            latest = &r;
    }
    broadcast({ { "type", "rows" }, { "station", batch.station }, { "days", days },
                { "last", Last(latest->stamp, batch.arrived, latest->day, latest->second) },
                { "nodes", bins.json(true) } });
}

} // namespace vt
