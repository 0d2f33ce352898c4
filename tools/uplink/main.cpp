// SPDX-License-Identifier: GPL-3.0-or-later
// ventholm-uplink [--follow] [DIR]: sends a station folder's log.txt to the office.
#include "Uplink.h"
#include "shared/TermSignals.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <csignal>
#include <cstdio>

namespace {

const char kUsage[] =
    "Usage: ventholm-uplink [--follow] [DIR]\n"
    "Sends the station folder DIR's log.txt (default: the folder this program is in) to\n"
    "the office's MQTT broker named in DIR/uplink.conf, over TLS, line by line, and\n"
    "keeps its place in DIR/uplink.mark. It ends once every line is acknowledged and no\n"
    "station runs in DIR; with --follow it goes on until it is stopped.\n";

} // namespace

int main(int argc, char** argv)
{
    // A write on a connection the office closed must be an error to handle, not the end.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool follow = args.removeAll(QStringLiteral("--follow")) > 0;
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (args.size() > 1 || (!args.isEmpty() && args[0].startsWith(u'-'))) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const QString dir = QFileInfo(args.isEmpty() ? app.applicationDirPath() : args[0]).absoluteFilePath();
    if (!QFileInfo(dir).isDir()) {
        std::fprintf(stderr, "uplink: no station folder %s\n", qPrintable(dir));
        return 2;
    }
    vt::UplinkConfigResult read = vt::ReadUplinkConfig(dir);
    if (!read.config) {
        std::fprintf(stderr, "uplink: %s\n", qPrintable(read.error));
        return read.exitCode;
    }
    vt::Uplink uplink(std::move(*read.config), follow);
    QObject::connect(&uplink, &vt::Uplink::finished, &app, &QCoreApplication::quit);
    vt::CallOnTerminationSignals([&uplink] { uplink.finish(); });
    uplink.start();
    return app.exec();
}
