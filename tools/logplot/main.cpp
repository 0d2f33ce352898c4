// SPDX-License-Identifier: GPL-3.0-or-later
// ventholm-logplot LOG OUT.png: a station's log.txt as a picture of the day;
// ventholm-logplot LOG OUT.csv: the same log as a table.
#include "LogPlot.h"

#include <QFileInfo>
#include <QGuiApplication>

#include <cstdio>
#include <variant>

namespace {

// Parses the command line into a Request, then either writes the CSV table through WriteTable or
// reads the day with ReadLog, paints it with Render and saves a PNG. Command-line errors exit with
// 2, failures to read or write with 1, and --help with 0.
const char kUsage[] =
    "Usage: ventholm-logplot [--date DATE] [--date-format FORM] [--stats] LOG OUT.png\n"
    "       ventholm-logplot [--date DATE] [--date-format FORM] [--csv] LOG OUT.csv\n"
    "Draws a station's log (log.txt) as a PNG: per record letter and node, pressure and\n"
    "elevation against the time of day. With an OUT ending in .csv (or --csv), writes a\n"
    "table instead: a header row and one row per readable line, its time in ISO 8601.\n"
    "The log's date and time forms are found from its lines: those the station writes\n"
    "under this machine's settings, C, en_GB, en_US, de_DE, fr_FR, es_ES, it_IT, nl_NL,\n"
    "pt_PT, pt_BR, sv_SE, pl_PL, ja_JP, and ISO (2026-12-10 11:11:29) first, then\n"
    "those of every other setting Qt knows.\n"
    "  --date DATE         the day, written as in the log or as 2026-12-10 (default: the\n"
    "                      log's last day for a picture, every day for a table)\n"
    "  --date-format FORM  the settings the log was written under, e.g. de_DE, en_US, ISO\n"
    "  --csv               write a table whatever OUT is called\n"
    "  --stats             print the line counts and each panel's number of readings\n";

// Qt says so on stderr when XDG_RUNTIME_DIR is unset (a plain console, a cron job); a
// tool that draws a file has no use for that folder, so that one note is dropped.
QtMessageHandler standardHandler = nullptr;
// Drops only the XDG_RUNTIME_DIR note and passes every other message to the handler installed
// before, or to stderr when there was none.
void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR")))
        return;
    if (standardHandler)
        standardHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

// Prints the message after the tool's name and returns the exit code: 1 by default, 2 for
// command-line errors.
int fail(const QString& message, int code = 1)
{
    std::fprintf(stderr, "ventholm-logplot: %s\n", qPrintable(message));
    return code;
}

// What the command line asks for.
struct Request {
    vt::logplot::Options options;
    bool stats = false;
    bool csv = false;
    QStringList files;
};

// The request, or the exit code when the command line is answered or refused already.
std::variant<Request, int> parseArguments(const QStringList& args)
{
    Request request;
    // Options and the two file names may come in any order. --help anywhere prints the usage to
    // stdout and exits with 0, even after other arguments. --date or --date-format given last,
    // without its value, falls through to the unknown-option branch.
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == QLatin1String("--stats")) {
            request.stats = true;
        } else if (a == QLatin1String("--csv")) {
            request.csv = true;
        } else if (a == QLatin1String("--date") && i + 1 < args.size()) {
            request.options.date = args[++i];
        } else if (a == QLatin1String("--date-format") && i + 1 < args.size()) {
            request.options.form = vt::LogFormNamed(args[++i]);
            if (!request.options.form)
                return fail(QStringLiteral("no regional setting is called %1").arg(args[i]), 2);
        } else if (a.startsWith(QLatin1String("--"))) {
            std::fputs(kUsage, stderr);
            return fail(QStringLiteral("unknown option %1").arg(a), 2);
        } else {
            // Any other word is taken as a file name, including one starting with a single dash
            // other than -h.
            request.files << a;
        }
    }
    // Anything other than exactly a log and an output file prints the usage to stderr and exits
    // with 2.
    if (request.files.size() != 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    return request;
}

int writeTable(const Request& r)
{
    const vt::logplot::Table table = vt::logplot::WriteTable(r.files[0], r.files[1], r.options);
    // The skipped-line count is reported even when the table then fails.
    if (table.unreadable > 0)
        std::fprintf(stderr, "%lld unreadable lines skipped\n", table.unreadable);
    if (!table.error.isEmpty())
        return fail(table.error);
    if (r.stats)
        std::printf("lines %lld\nunreadable %lld\nrows %lld\n", table.lines, table.unreadable, table.rows);
    return 0;
}

int drawPicture(const Request& r)
{
    const vt::logplot::DayPlot plot = vt::logplot::ReadLog(r.files[0], r.options);
    if (!plot.error.isEmpty())
        return fail(plot.error);
    // The header names the log by its file name only, without its folder.
    const QImage image = vt::logplot::Render(plot, QFileInfo(r.files[0]).fileName());
    // Saved as PNG whatever OUT's extension, since any OUT not ending in .csv comes here.
    if (!image.save(r.files[1], "PNG"))
        return fail(QStringLiteral("Cannot write the picture %1").arg(r.files[1]));
    if (r.stats) {
        std::printf("day %s\nlines %lld\nunreadable %lld\nother-days %lld\nleft-out %lld\n",
                    qPrintable(plot.date), plot.lines, plot.unreadable, plot.otherDays, plot.leftOut);
        for (const auto& panel : plot.panels)
            std::printf("panel %c %s %s %s %d\n", panel.letter, panel.node.constData(),
                        panel.quantity == vt::logplot::Quantity::Pressure ? "pressure" : "elevation",
                        qPrintable(panel.unit()), panel.points);
    }
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    // A picture, never a window: no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Installed before QGuiApplication is built, so notes Qt prints while starting up pass through
    // the filter; the previous handler is kept for everything else.
    standardHandler = qInstallMessageHandler(quietHandler);
    QGuiApplication app(argc, argv);

    // mid(1) leaves out the program name.
    const auto parsed = parseArguments(app.arguments().mid(1));
    if (const int* code = std::get_if<int>(&parsed))
        return *code;
    const Request& request = std::get<Request>(parsed);
    // A table when asked for by --csv or when OUT ends in .csv in any letter case; a picture
    // otherwise.
    if (request.csv || request.files[1].endsWith(QLatin1String(".csv"), Qt::CaseInsensitive))
        return writeTable(request);
    return drawPicture(request);
}
