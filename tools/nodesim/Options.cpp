// SPDX-License-Identifier: GPL-3.0-or-later
#include "Options.h"

#include "Console.h"

#include <QCommandLineParser>

#include <cmath>
#include <cstdio>
#include <random>
#include <type_traits>

namespace nodesim {

namespace {

// The options, in the order --help lists them.
struct Declared {
    // Each member is the option object itself; later isSet and value calls look options up through
    // these same objects.
    QCommandLineOption help, folder, port, rate, role, seed, units, replay, speed, loop, badChecks, split,
        stray, garbage, drop, flood, autoAdjust, trace;
};

Declared Declare(QCommandLineParser& p)
{
    p.setApplicationDescription(QStringLiteral("Simulated barometric node network on a pseudo-terminal."));
    // Registers an option and returns a copy for later lookup. Only options given a value name
    // take a value; the rest are flags.
    const auto opt = [&p](const char* name, const char* text, const char* value = nullptr) {
        QCommandLineOption o(QString::fromLatin1(name), QString::fromLatin1(text));
        if (value)
            o.setValueName(QString::fromLatin1(value));
        p.addOption(o);
        return o;
    };
    // A braced list is evaluated in order, so the help option comes first as before.
    return Declared {
        p.addHelpOption(),
        opt("folder", "Folder for the com<N> link (default .).", "DIR"),
        opt("port", "Port number N (default 1).", "N"),
        opt("rate", "Seconds per sentence (default 1.0).", "SECONDS"),
        opt("role", "rover or base (default rover).", "ROLE"),
        opt("seed", "Random seed.", "N"),
        opt("units", "metric or imperial (default metric).", "UNITS"),
        opt("replay", "Play back a station log instead of simulating.", "LOGFILE"),
        opt("speed", "Replay pace factor; 0 = as fast as the line allows.", "FACTOR"),
        opt("loop", "Start the replay again at its end."),
        opt("bad-checks", "Share of sentences with a wrong check (0..1).", "FRACTION"),
        opt("split", "Write sentences in random pieces."),
        opt("stray", "Stray bytes between sentences."),
        opt("garbage-burst", "Once, N bytes of garbage without CR.", "N"),
        opt("drop-link", "Once, take the line away for this long.", "SECONDS"),
        opt("flood", "Sentences back to back at 9600 baud."),
        opt("auto-adjust", "After a datum is set, start adjusting by itself this much later.", "SECONDS"),
        opt("trace", "Append each sentence written, with the wall-clock time its carriage return "
                     "went out (seconds since 1970), to this file.", "FILE"),
    };
}

int Fail(const QString& why)
{
    // Exit code 2 marks a bad command line. The message goes to stderr with a pointer to --help.
    Warn(why + QStringLiteral(" (see --help)"));
    return 2;
}

// Reads the number options that are set into *o; false (with a message) at the first
// one out of range. The seed is random unless given.
bool ReadNumbers(const QCommandLineParser& p, const Declared& d, Options* o)
{
    bool ok = true;
    // Once one option has failed, later calls do nothing, so only the first bad value is reported.
    const auto number = [&](const QCommandLineOption& option, double lo, double hi, auto* out) {
        if (!ok || !p.isSet(option))
            return;
        bool good = false;
        const double v = p.value(option).toDouble(&good);
        using T = std::remove_pointer_t<decltype(out)>;
        // The value must parse as a finite number within lo..hi and, for integer targets, be
        // whole. So --port 2.5 and --port 1000 fail, while --port 3 passes.
        if (!good || !std::isfinite(v) || v < lo || v > hi || (std::is_integral_v<T> && v != std::floor(v))) {
            Fail(QStringLiteral("bad value '%1' for --%2").arg(p.value(option), option.names().first()));
            ok = false;
            return;
        }
        *out = T(v);
    };
    number(d.port, 1, 999, &o->port);
    number(d.rate, 0.001, 86400, &o->rate);
    number(d.speed, 0, 1e6, &o->speed);
    number(d.badChecks, 0, 1, &o->badChecks);
    // 1 << 20 caps the garbage burst at 1048576 bytes.
    number(d.garbage, 0, 1 << 20, &o->garbageBurst);
    number(d.drop, 0.001, 86400, &o->dropLink);
    number(d.autoAdjust, 0.001, 86400, &o->autoAdjust);
    // A random seed is drawn first and replaced only when --seed is given. 4294967295 is the
    // largest value a quint32 seed holds.
    o->seed = std::random_device {}();
    number(d.seed, 0, 4294967295.0, &o->seed);
    return ok;
}

} // namespace

int ParseOptions(const QStringList& args, Options* o)
{
    QCommandLineParser p;
    const Declared d = Declare(p);
    // Unknown options and missing values are caught by the parser and reported in its own words.
    if (!p.parse(args))
        return Fail(p.errorText());
    // Help is handled before any other check, so --help prints and exits 0 even next to bad
    // values.
    if (p.isSet(d.help)) {
        std::fputs(qPrintable(p.helpText()), stdout);
        return 0;
    }
    // The simulator takes no positional arguments.
    if (!p.positionalArguments().isEmpty())
        return Fail(QStringLiteral("unexpected argument '%1'").arg(p.positionalArguments().first()));
    // ReadNumbers has already reported what was wrong.
    if (!ReadNumbers(p, d, o))
        return 2;
    if (p.isSet(d.role)) {
        // Role and units must match exactly in lower case, so "Base" fails.
        if (p.value(d.role) != QLatin1String("rover") && p.value(d.role) != QLatin1String("base"))
            return Fail(QStringLiteral("--role must be rover or base"));
        o->role = p.value(d.role) == QLatin1String("base") ? Role::Base : Role::Rover;
    }
    if (p.isSet(d.units)) {
        if (p.value(d.units) != QLatin1String("metric") && p.value(d.units) != QLatin1String("imperial"))
            return Fail(QStringLiteral("--units must be metric or imperial"));
        o->imperial = p.value(d.units) == QLatin1String("imperial");
    }
    if (p.isSet(d.folder))
        o->folder = p.value(d.folder);
    // An empty replay path means simulate; --speed and --loop are refused without a log to play.
    o->replay = p.value(d.replay);
    if ((p.isSet(d.speed) || p.isSet(d.loop)) && o->replay.isEmpty())
        return Fail(QStringLiteral("--speed and --loop need --replay"));
    o->loop = p.isSet(d.loop);
    o->split = p.isSet(d.split);
    o->stray = p.isSet(d.stray);
    o->flood = p.isSet(d.flood);
    o->trace = p.value(d.trace);
    // -1 tells the caller to run on with *o filled in.
    return -1;
}

} // namespace nodesim
