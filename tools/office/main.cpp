// SPDX-License-Identifier: GPL-3.0-or-later
// ventholm-office [CONFIG]: the office's recorder.
#include "Recorder.h"
#include "shared/TermSignals.h"

#include <QCoreApplication>
#include <QSqlDatabase>

#include <csignal>
#include <cstdio>

namespace {

const char kUsage[] =
    "Usage: ventholm-office [CONFIG]\n"
    "Stores every reading the stations send through the office's MQTT broker once, in\n"
    "SQLite or PostgreSQL, as CONFIG (default: office.conf here) says. Runs until stopped.\n";

} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (args.size() > 1 || (!args.isEmpty() && args[0].startsWith(u'-'))) {
        std::fputs(kUsage, stderr);
        return 2;
    }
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
    QSqlDatabase::removeDatabase(QStringLiteral("office-check"));
    vt::Recorder recorder(std::move(*read.config));
    vt::CallOnTerminationSignals([&app] { app.quit(); });
    recorder.start();
    const int rc = app.exec();
    recorder.stop();
    std::fprintf(stderr, "office: %s\n", qPrintable(recorder.summary()));
    return rc;
}
