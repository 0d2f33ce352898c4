// SPDX-License-Identifier: GPL-3.0-or-later
// ventholm-office [CONFIG]: the office's recorder.
#include "OfficePage.h"
#include "Recorder.h"
#include "WebAccess.h"
#include "shared/TermSignals.h"

#include <QCoreApplication>
#include <QSqlDatabase>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

namespace {

const char kUsage[] =
    "Usage: ventholm-office [CONFIG]\n"
    "       ventholm-office --hash-password < PASSWORD\n"
    "Stores every reading the stations send through the office's MQTT broker once, in\n"
    "SQLite or PostgreSQL, as CONFIG (default: office.conf here) says, and serves the\n"
    "office's page ([web] in CONFIG). Runs until stopped.\n"
    "--hash-password reads a password (one line) and prints the hash a line of the page's\n"
    "logins file takes after the login's name.\n";

// Exit code 2 when standard input gives no line, or only an empty one.
int HashPassword()
{
    std::string line;
    if (!std::getline(std::cin, line) || line.empty()) {
        std::fputs("office: give the password on standard input, one line\n", stderr);
        return 2;
    }
    // A trailing carriage return, as from a file with Windows line ends, is not part of the
    // password.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    std::printf("%s\n", vt::HashPassword(QByteArray::fromStdString(line)).constData());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // With SIGPIPE ignored, a write to a socket whose peer has gone fails with an error instead of
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // Only the option given alone selects this mode; any other use of it falls through to the
    // usage message below.
    if (args == QStringList { QStringLiteral("--hash-password") })
        return HashPassword();
    // More than one argument, or an option this program does not know, prints the usage and exits
    // with 2.
    if (args.size() > 1 || (!args.isEmpty() && args[0].startsWith(u'-'))) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // Without an argument the config is office.conf in the working directory.
    vt::OfficeConfigResult read = vt::ReadOfficeConfig(args.value(0, QStringLiteral("office.conf")));
    if (!read.config) {
        std::fprintf(stderr, "office: %s\n", qPrintable(read.error));
        return read.exitCode;
    }
    // Fails early when the database cannot be reached at all, with its reason.
    if (const QString error = vt::OpenOfficeDatabase(read.config->database, QStringLiteral("office-check")); !error.isEmpty()) {
        std::fprintf(stderr, "office: cannot open the database: %s\n", qPrintable(error));
        return 1;
    }
    // The check connection is used only for this test and is removed once it has passed; the store
    // opens its own later.
    QSqlDatabase::removeDatabase(QStringLiteral("office-check"));
    vt::Recorder recorder(std::move(*read.config));
    // Readings come first: a page that cannot listen is said, and the recording goes on.
    std::optional<vt::OfficePage> page;
    // The page exists only when the port is not 0.
    if (const vt::WebSettings& web = recorder.config().web; web.port != 0) {
        page.emplace(web, recorder.config().database);
        if (const QString why = page->start(); !why.isEmpty()) {
            std::fprintf(stderr, "office: cannot serve the page on %s:%d: %s\n", qPrintable(web.listen.toString()), web.port,
                         qPrintable(why));
            // Without the page the recorder still runs; only the page's failure is reported.
            page.reset();
        } else {
            // An IPv6 address goes in brackets in a URL, and the port printed is the one the
            // page's listener reports.
            const QString host = web.listen.protocol() == QAbstractSocket::IPv6Protocol ? u'[' + web.listen.toString() + u']'
                                                                                         : web.listen.toString();
            std::fprintf(stderr, "office: the page is at http://%s:%d/\n", qPrintable(host), page->port());
            // The page is connected only once it is listening; the recorder emits both signals in
            // this thread.
            QObject::connect(&recorder, &vt::Recorder::stored, &*page, &vt::OfficePage::stored);
            QObject::connect(&recorder, &vt::Recorder::heard, &*page, &vt::OfficePage::heard);
        }
        std::fflush(stderr);
    }
    vt::CallOnTerminationSignals([&app] { app.quit(); });
    recorder.start();
    const int rc = app.exec();
    // stop comes before summary, so the counts printed are final.
    recorder.stop();
    std::fprintf(stderr, "office: %s\n", qPrintable(recorder.summary()));
    return rc;
}
