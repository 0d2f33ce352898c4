// SPDX-License-Identifier: GPL-3.0-or-later
// The office page over real sockets: what it serves and refuses, who it asks to log in,
// its live feed, and the day's table against the log tool's own of the same log.
#include "LogPlot.h"
#include "OfficePage.h"
#include "record/LogLine.h"
#include "sentence/Checksum.h"
#include "uplink/Payload.h"

#include <QFile>
#include <QSqlDatabase>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>

#include <gtest/gtest.h>

using namespace vt;

namespace {

struct Answer {
    int status = 0;
    QByteArray head, body;
};

// One request as its bytes, the answer read while the page's event loop runs. The head
// comes in lower case: Qt 6.8 writes header names so, 6.4 as given.
Answer Ask(quint16 port, const QByteArray& request)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    socket.write(request);
    QByteArray in;
    // The answer counts as complete once the blank line has arrived, a content-length header sits
    // before it, and the buffer holds the head, the 4 blank-line bytes and that many body bytes.
    // For example, a blank line at 100 with a length of 12 needs 116 bytes. An answer without
    // content-length never completes, so Ask waits the full time.
    const auto complete = [&] {
        in += socket.readAll();
        const qsizetype end = in.indexOf("\r\n\r\n");
        const qsizetype length = in.toLower().indexOf("content-length: ");
        // "content-length: " is 16 characters; up to 12 bytes after it are cut at the first CR to
        // read the number.
        return end > 0 && length > 0 && length < end && in.size() >= end + 4 + in.mid(length + 16, 12).split('\r')[0].toInt();
    };
    // qWaitFor keeps the event loop turning, so the page can accept and answer in this same
    // thread; after 10 s the all-zero Answer comes back with status 0.
    if (!QTest::qWaitFor(complete, 10000))
        return {};
    const qsizetype end = in.indexOf("\r\n\r\n");
    // "HTTP/1.1 " is 9 bytes, so bytes 9 to 11 are the status code; the body starts after the
    // 4-byte blank line.
    return { in.mid(9, 3).toInt(), in.first(end).toLower(), in.sliced(end + 4) };
}

// Each line in extra must end in its own CR LF, because the final CR LF is what closes the head.
QByteArray Get(const QByteArray& target, const QByteArray& host = "127.0.0.1", const QByteArray& extra = {})
{
    return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "\r\n";
}

class OfficePageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The logins file holds a comment line, one account with a freshly made hash, one whose
        // hash text stops before its last part, and one whose count field is 0.
        QFile logins(dir.filePath("web-logins"));
        ASSERT_TRUE(logins.open(QIODevice::WriteOnly));
        // A hash cut short or mistyped lets no one in.
        logins.write("# the office\nchief " + HashPassword("right horse") + "\ncut pbkdf2-sha256$1000$c2FsdA==\n"
                     "zero pbkdf2-sha256$0$c2FsdA==$aGFzaA==\n");
        logins.close();
        logins.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        // Port 0 lets the system choose a free port; the tests reach the page through
        // page->port().
        web.port = 0;
        web.loginsFile = dir.filePath("web-logins");
        database.path = dir.filePath("office.sqlite");
        page = std::make_unique<OfficePage>(web, database);
        // An empty text from start() means the page is listening; any other text fails the setup.
        ASSERT_EQ(page->start(), QString());
        // A day's log with a field that holds markup, stored as the recorder stores it.
        const QDate day(2026, 12, 14);
        QByteArray log, payload;
        for (int i = 0; i < 40; ++i) {
            const QByteArray body = i == 7 ? "12,3,D,+1,0,1013.25,0,<b>x</b>,12.5" : "12," + QByteArray::number(1 + i % 3) + ",R,0,1010." + QByteArray::number(i) + ",3.5";
            // Stamps are 97 s apart from 08:00, so the last line (i = 39) falls at 08:00 + 3783 s
            // = 09:03:03, the stamp the live-feed test expects.
            const QByteArray line = FormatLogLine(IsoLogForm(), QDateTime(day, QTime(8, 0).addSecs(i * 97)), body + '*' + ChecksumText(body));
            // The offset passed is the log's size before this line is added, which is why this
            // call comes before the append.
            AppendPayloadLine(payload, log.size(), line);
            log += line;
        }
        QFile file(dir.filePath("log.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(log);
        file.close();
        // The header goes in front last, because it needs the log's full size.
        payload.prepend(PayloadHeader("site-a", "0123456789abcdef0123456789abcdef", IsoLogForm().name().toLatin1(), 0, log.size()));
        RecorderCounts counts;
        // Only the second callback matters here: it keeps the stored batch so the live-feed test
        // can replay it through page->stored().
        MessageStore store(database, counts, [](const QByteArray&, const QByteArray&) {}, [&](StoredBatch b) { batch = std::move(b); });
        ASSERT_TRUE(store.store("ventholm/site-a/log", payload));
        ASSERT_EQ(counts.stored.load(), 40);
    }
    void TearDown() override
    {
        // The page is destroyed before the named database connection is removed, so nothing still
        // holds that connection when it goes.
        page.reset();
        QSqlDatabase::removeDatabase(QStringLiteral("office-store"));
    }

    QTemporaryDir dir;
    WebSettings web;
    DatabaseSettings database;
    std::unique_ptr<OfficePage> page;
    StoredBatch batch;
};

TEST_F(OfficePageTest, ServesItsOwnFilesAndApiAndAsksStrangersToLogIn)
{
    const QByteArray good = "user=chief&password=right+horse";
    const auto post = [](const QByteArray& body, const QByteArray& host = "office.example") {
        return "POST /login HTTP/1.1\r\nHost: " + host + "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    };
    // The login is posted with a host other than loopback; success is a 303 that sets the session
    // cookie.
    const Answer in = Ask(page->port(), post(good));
    ASSERT_EQ(in.status, 303);
    const qsizetype at = in.head.indexOf("ventholm_session=");
    ASSERT_GT(at, 0);
    // Only the name=value pair up to the first ';' is kept, dropping the cookie's attributes, to
    // build a Cookie header for a later row.
    const QByteArray cookie = "Cookie: " + in.head.mid(at, in.head.indexOf(';', at) - at) + "\r\n";
    // An empty expect always passes the contains check, so those rows test only the status.
    const struct {
        QByteArray request;
        int status;
        QByteArray expect;  // in the answer's head or body
    } rows[] = {
        { Get("/"), 200, "<html" },
        { Get("/chart.js"), 200, "Chart" },
        { Get("/api/stations"), 200, "\"site-a\"" },
        { Get("/api/day?station=site-a&day=2026-12-14"), 200, "\"letter\":\"D\"" },
        { Get("/api/day?station=%3Cimg%3E&day=2026-12-14"), 200, "\"nodes\":[]" },
        { Get("/api/day?station=a%0Db&day=2026-12-14"), 400, "" },
        { Get("/api/csv?station=%3Cimg%3E%22%0D%0A&day=2026-12-14"), 400, "" },
        { Get("/api/csv?station=%3Cimg%3E%22&day=2026-12-14"), 200, "filename=\"station-2026-12-14.csv\"" },
        { Get("/api/day?station=site-a&day=2026-13-40"), 400, "" },
        // Only the files named: no path reaches the disk, however it is written.
        { Get("/../"), 404, "" },
        { Get("/%2e%2e/%2e%2e/etc/passwd"), 404, "" },
        { Get("/..%2f..%2fetc/passwd"), 404, "" },
        { Get("//etc/passwd"), 404, "" },
        { Get("/app.js/../../x"), 404, "" },
        { Get("/\\..\\x"), 404, "" },
        { "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n", 404, "" },
        // A name other than this machine's loopback: a login is asked for.
        { Get("/", "office.example"), 303, "location: /login" },
        { Get("/api/stations", "office.example"), 401, "" },
        { Get("/login", "office.example"), 200, "password" },
        { post("user=chief&password=wrong+horse"), 303, "location: /login?failed=1" },
        { post("user=nobody&password=right+horse"), 303, "location: /login?failed=1" },
        { post("user=cut&password="), 303, "location: /login?failed=1" },
        { post("user=zero&password="), 303, "location: /login?failed=1" },
        { Get("/style.css", "office.example"), 200, "" },
        { Get("/api/stations", "office.example", cookie), 200, "\"site-a\"" },
        { Get("/api/stations", "office.example", "Cookie: ventholm_session=chief.99999999999.00\r\n"), 401, "" },
        { Get("/api/stations", "evil.example:80"), 401, "" },
    };
    // Each row opens a fresh connection, so no row depends on the state of another's socket.
    for (const auto& row : rows) {
        const Answer a = Ask(page->port(), row.request);
        EXPECT_EQ(a.status, row.status) << row.request.constData();
        EXPECT_TRUE(a.head.contains(row.expect) || a.body.contains(row.expect)) << row.request.constData();
        // Every successful answer, files and API alike and for any host, must carry the
        // content-security-policy header.
        if (a.status == 200) {
            EXPECT_TRUE(a.head.contains("content-security-policy: default-src 'self'")) << row.request.constData();
        }
    }
}

TEST_F(OfficePageTest, DayTableIsTheLogToolsTableOfTheSameLog)
{
    const Answer a = Ask(page->port(), Get("/api/csv?station=site-a&day=2026-12-14"));
    ASSERT_EQ(a.status, 200);
    logplot::Options options;
    options.date = QStringLiteral("2026-12-14");
    // An empty error text means the table was written.
    ASSERT_EQ(logplot::WriteTable(dir.filePath("log.txt"), dir.filePath("log.csv"), options).error, QString());
    QFile csv(dir.filePath("log.csv"));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    EXPECT_EQ(a.body, csv.readAll());
}

TEST_F(OfficePageTest, LiveFeedReachesItsOwnPagesOnly)
{
    // The text given to the QWebSocket constructor is sent as the Origin header. Each text frame
    // is appended to the list passed in, which is held by reference.
    const auto open = [&](const QByteArray& origin, QList<QString>& got) {
        auto s = std::make_unique<QWebSocket>(QString::fromLatin1(origin));
        QObject::connect(s.get(), &QWebSocket::textMessageReceived, [&got](const QString& m) { got.append(m); });
        s->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/live").arg(page->port())));
        return s;
    };
    // Both lists are declared before the sockets, so they outlive the sockets whose handlers
    // append to them.
    QList<QString> ours, theirs;
    // This origin is the page's own address and port; the second socket claims a foreign site.
    const auto own = open("http://127.0.0.1:" + QByteArray::number(page->port()), ours);
    const auto stranger = open("http://evil.example", theirs);
    ASSERT_TRUE(QTest::qWaitFor([&] { return own->state() == QAbstractSocket::ConnectedState; }, 10000));
    // A refused socket ends up unconnected; waiting for that state proves the page turned it away.
    ASSERT_TRUE(QTest::qWaitFor([&] { return stranger->state() == QAbstractSocket::UnconnectedState; }, 10000));
    page->heard(QStringLiteral("site-b"), "status", "offline");
    page->stored(batch);
    // Two messages, in order: the status from heard(), then the batch summary from stored().
    ASSERT_TRUE(QTest::qWaitFor([&] { return ours.size() == 2; }, 10000));
    EXPECT_EQ(ours[0], QStringLiteral(R"({"station":"site-b","status":"offline","type":"status"})"));
    EXPECT_TRUE(ours[1].contains(QStringLiteral(R"("days":{"2026-12-14":40})"))) << ours[1].toStdString();
    EXPECT_TRUE(ours[1].contains(QStringLiteral(R"("stamp":"2026-12-14 09:03:03")"))) << ours[1].toStdString();
    EXPECT_TRUE(theirs.isEmpty());
}

} // namespace
