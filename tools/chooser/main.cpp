// SPDX-License-Identifier: GPL-3.0-or-later
// ventholm-chooser: finds the serial adapter that carries the node network and makes it
// the station's port. With no option, a window; --list, --use and --check for staff,
// scripts and the launcher.
#include "Choice.h"
#include "ChooserWindow.h"
#include "Listener.h"
#include "PortList.h"
#include "PortSystem.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>
#include <memory>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

using namespace vt::chooser;

// The exit codes listed here are the values of Exit below.
const char kUsage[] =
    "Usage: ventholm-chooser [DIR]\n"
    "       ventholm-chooser --list [--all]\n"
    "       ventholm-chooser --use PORT [DIR]\n"
    "       ventholm-chooser --check [DIR]\n"
    "Finds the serial adapter that carries the node network and makes it the port of the\n"
    "station in DIR (default: the folder this program is in). Each USB serial adapter is\n"
    "opened for reading for a few seconds at 9600 baud; nothing is ever written to a port,\n"
    "though opening one raises its DTR and RTS lines.\n"
    "  (no option)  a window listing every serial port and what it carries\n"
    "  --list       prints every serial port and what it carries; --all also listens to\n"
    "               the built-in and ttyACM ports (DTR rising resets some boards)\n"
    "  --use PORT   makes PORT the station's port: on Linux com<N> in DIR becomes a link\n"
    "               to PORT's /dev/serial/by-id/ name (by-path for an adapter with no\n"
    "               serial number of its own), N from settings.txt; on Windows\n"
    "               the first line of settings.txt becomes PORT's COM number\n"
    "  --check      says where the station's port leads, and whether this user may open it\n"
    "Exit status: 0 done (--list: a port carries the network; --check: the port is\n"
    "there and may be opened; window: a port was chosen); 1 failed; 2 wrong usage;\n"
    "3 --list: no port carries the network, --check: the port leads nowhere or may not\n"
    "be opened, window: closed with nothing chosen.\n";

enum Exit { kDone = 0, kFailed = 1, kWrongUsage = 2, kNotThere = 3 };

void say(const QString& text)
{
    // Each line is flushed at once, so it reaches a pipe or an attached console in order with the
    // messages fail writes to stderr.
    std::fprintf(stdout, "%s\n", qPrintable(text));
    std::fflush(stdout);
}

int fail(const QString& text, int code = kFailed)
{
    // The code is returned so callers can write return fail(...) directly.
    std::fprintf(stderr, "ventholm-chooser: %s\n", qPrintable(text));
    return code;
}

// A window program on Windows has no console: a command typed in one still wants its
// answer there.
void reachConsole()
{
#ifdef Q_OS_WIN
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    // A console is attached only when the process has no usable stdout handle. Output already sent
    // to a file or a pipe keeps its handle.
    if ((out == nullptr || out == INVALID_HANDLE_VALUE) && AttachConsole(ATTACH_PARENT_PROCESS)) {
        std::freopen("CONOUT$", "w", stdout);
        std::freopen("CONOUT$", "w", stderr);
    }
#endif
}

int list(bool all, const QString& dir)
{
    const QList<PortEntry> ports = ListPorts();
    QElapsedTimer clock;
    clock.start();
    std::vector<std::unique_ptr<Listener>> listeners;
    QEventLoop loop;
    int listening = 0;
    for (const PortEntry& port : ports) {
        // A listener is made for every port, even one never started, so listeners[i] belongs to
        // ports[i] in the report below. dir lets a listener skip the station's own adapter.
        listeners.push_back(std::make_unique<Listener>(port.device, [&clock] { return clock.elapsed(); }, dir));
        Listener* l = listeners.back().get();
        if (!port.listenedUnasked() && !all)
            continue;
        // changed also fires when bytes arrive, so only reaching Done counts down. The loop ends
        // when the last started listener is done.
        QObject::connect(l, &Listener::changed, &loop, [l, &listening, &loop] {
            if (l->state() == Listener::State::Done && --listening == 0)
                loop.quit();
        });
        // A start that is refused, found in use or failing returns another state, and is not
        // waited for.
        if (l->start() == Listener::State::Listening)
            ++listening;
    }
    // With nothing listening, exec would never return, so the loop is run only when a listener
    // started.
    if (listening > 0)
        loop.exec();
    if (ports.isEmpty())
        say(QStringLiteral("No serial port: plug the adapter in."));
    bool carried = false;
    for (qsizetype i = 0; i < ports.size(); ++i) {
        const PortEntry& p = ports[i];
        const Listener& l = *listeners[size_t(i)];
        const bool carries = l.hearing().carriesNetwork();
        // Only the first port that carries the network gets the star.
        say(QStringLiteral("%1 %2").arg(carries && !carried ? QStringLiteral("*") : QStringLiteral(" "), p.device)
            + (p.stableName.isEmpty() ? QString() : QStringLiteral("  ") + p.stableName));
        QStringList about;
        // Description, manufacturer and identity often repeat one another, so each text appears
        // once.
        for (const QString& s : { p.description, p.manufacturer, p.identity.text() }) {
            if (!s.isEmpty() && !about.contains(s))
                about << s;
        }
        if (!p.usb())
            about << QStringLiteral("built-in port");
        say(QStringLiteral("    ") + about.join(QStringLiteral(", ")));
        // Idle means the port was never started, so the reason it is opened only when asked is
        // shown instead of a verdict.
        say(QStringLiteral("    ") + (l.state() == Listener::State::Idle
                                         ? QStringLiteral("not opened (%1; --all listens to it)").arg(p.notOpenedWhy())
                                         : l.verdict()));
        carried = carried || carries;
    }
    return carried ? kDone : kNotThere;
}

int use(const QString& name, const QString& dir)
{
    QString target = name;
    // On Windows the COM device is written as it stands. Elsewhere the link's target is written,
    // so com<N> follows the adapter rather than its ttyUSB number.
    if (const auto port = FindPort(name, ListPorts())) {
        const PortEntry::Link link = port->link();
        // An empty target comes only from an adapter whose id another present adapter shares.
        // Nothing is written then.
        if (!PortsAreComNames() && link.target.isEmpty())
            return fail(QStringLiteral("nothing was changed: %1").arg(link.note));
        target = PortsAreComNames() ? port->device : link.target;
        // A note about the link's limits is printed, but the choice is still written.
        if (!PortsAreComNames() && !link.note.isEmpty())
            say(link.note + QLatin1Char('.'));
    } else if (!PortsAreComNames() && !(QFileInfo(name).isAbsolute() && QFileInfo::exists(name))) {
        // A device the list does not show (a pseudo-terminal) is taken by its path; on
        // Windows any COM name is taken as it stands, as not every port is listed.
        return fail(QStringLiteral("there is no serial port %1 (--list shows them)").arg(name));
    }
    QString said;
    QString error;
    // said is WriteChoice's own account of what it changed, and it is printed as it stands.
    if (!WriteChoice(dir, target, &said, &error))
        return fail(QStringLiteral("nothing was changed: %1").arg(error));
    say(said);
    return kDone;
}

} // namespace

int main(int argc, char* argv[])
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    // Running with no argument gives an empty mode, which opens the window.
    const QString mode = args.value(0);
    // Only arguments starting with "--" count as text modes. "-h" is answered just below without
    // attaching a console.
    const bool text = mode.startsWith(QLatin1String("--"));
    if (text)
        reachConsole();
    if (mode == QLatin1String("--help") || mode == QLatin1String("-h")) {
        std::fputs(kUsage, stdout);
        return kDone;
    }
    const auto usage = [] {
        std::fputs(kUsage, stderr);
        return int(kWrongUsage);
    };
    // Any other argument starting with a dash, such as "-x" or "--all" given first, is wrong
    // usage.
    if (mode.startsWith(QLatin1Char('-')) && !QStringList { "--list", "--use", "--check" }.contains(mode))
        return usage();

    if (!text) {
        // The window takes at most one argument, the station folder, and otherwise uses the folder
        // this program is in.
        if (args.size() > 1)
            return usage();
        QApplication app(argc, argv);
        ChooserWindow window(args.value(0, QCoreApplication::applicationDirPath()));
        window.show();
        app.exec();
        // Closing the window without a choice gives exit status 3.
        return window.chose() ? kDone : kNotThere;
    }
    // The text modes need no widgets, so a QCoreApplication is enough, and the event loops in list
    // can still run.
    QCoreApplication app(argc, argv);
    const QString here = QCoreApplication::applicationDirPath();
    if (mode == QLatin1String("--list")) {
        // The only extra word --list takes is --all. The station folder it checks against is
        // always the program's own.
        if (args.size() > 2 || (args.size() == 2 && args[1] != QLatin1String("--all")))
            return usage();
        return list(args.size() == 2, here);
    }
    if (mode == QLatin1String("--use")) {
        if (args.size() < 2 || args.size() > 3)
            return usage();
        // The folder is optional and defaults to the program's folder.
        return use(args[1], args.value(2, here));
    }
    // Any mode left over here is --check, which takes at most a folder.
    if (args.size() > 2)
        return usage();
    const Setting setting = ReadSetting(args.value(1, here));
    say(Describe(setting) + QLatin1Char('.'));
    // A port this user may not open is no port for the station either.
    const QString remedy = setting.deviceThere ? sys::PermissionRemedy(setting.device) : QString();
    if (!remedy.isEmpty())
        say(QStringLiteral("You may not open %1: %2.").arg(setting.device, remedy));
    // Success needs both a port the setting leads to and no reason this user may not open it.
    return LeadsToPort(setting) && remedy.isEmpty() ? kDone : kNotThere;
}
