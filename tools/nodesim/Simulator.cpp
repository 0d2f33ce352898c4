// SPDX-License-Identifier: GPL-3.0-or-later
#include "Simulator.h"

#include "Console.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTime>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace nodesim {

namespace {
constexpr double kLineCharsPerSecond = 960.0;  // 9600 baud, 10 bits a character
} // namespace

Simulator::Simulator(const Options& o)
    : m_o(o)
    , m_link(QDir(o.folder).absoluteFilePath(QStringLiteral("com%1").arg(o.port)))
    , m_net(o.role, o.imperial, o.seed)
    , m_faults(o.seed ^ 0x9e3779b9u)
{
    m_net.setAutoAdjust(o.autoAdjust);
    m_slotTimer.setSingleShot(true);
    m_slotTimer.setTimerType(Qt::PreciseTimer);
    // Both timers are single-shot and re-armed by hand: the slot timer from slot() and
    // finishReplay(), the write timer from queue() and writeHead().
    QObject::connect(&m_slotTimer, &QTimer::timeout, [this] { slot(); });
    m_writeTimer.setSingleShot(true);
    m_writeTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_writeTimer, &QTimer::timeout, [this] { writeHead(); });
}

bool Simulator::start(QString* error)
{
    if (!m_o.replay.isEmpty()) {
        m_log = ReadLog(m_o.replay, error);
        // ReadLog reports a failed open through error; a readable log with no usable lines is
        // refused separately.
        if (!error->isEmpty())
            return false;
        if (m_log.isEmpty()) {
            *error = QStringLiteral("%1 holds no logged sentences").arg(m_o.replay);
            return false;
        }
    }
    if (!openLine(error))
        return false;
    m_clock.start();
    // The first sentence goes out at once, and slot then schedules the rest.
    slot();
    return true;
}

bool Simulator::openLine(QString* error)
{
    if (!m_link.open(error))
        return false;
    // A new notifier is made on each open, because the master descriptor changes when the line is
    // reopened after a drop.
    m_reader = std::make_unique<QSocketNotifier>(m_link.master(), QSocketNotifier::Read);
    QObject::connect(m_reader.get(), &QSocketNotifier::activated, [this] { readCommands(); });
    // The ready line tells a waiting test which device the link now points at.
    PrintLine("ready " + QFile::encodeName(m_link.path()));
    return true;
}

void Simulator::slot()
{
    double interval = m_o.rate;
    QByteArray s;
    if (m_log.isEmpty()) {
        s = Frame(m_net.nextBody(m_simTime));
        // In flood mode the next slot comes as soon as the line could carry this sentence; for
        // example, 40 bytes take 40/960, about 0.042 s.
        if (m_o.flood)
            interval = s.size() / kLineCharsPerSecond;
    } else {
        // A replay without --loop ends here, once the last line has been sent.
        if (m_next == m_log.size()) {
            finishReplay();
            return;
        }
        s = m_log[m_next].text + "\r\n";
        const bool last = ++m_next == m_log.size();
        if (last && m_o.loop)
            m_next = 0;
        // The wait before the next line is the logged gap to it. At the last line it is 1 s before
        // starting over with --loop, or 0 without it. The last line never computes a gap, since
        // m_next may already be back at 0.
        const double gap = last ? (m_o.loop ? 1.0 : 0.0) : LogGap(m_log[m_next - 1].secondsOfDay, m_log[m_next].secondsOfDay);
        const double lineTime = s.size() / kLineCharsPerSecond;
        // Never faster than the line can carry the text. For example, a 2 s logged gap at speed 4
        // waits 0.5 s, unless the sentence needs longer.
        interval = (m_o.speed == 0.0 || m_o.flood) ? lineTime : std::max(gap / m_o.speed, lineTime);
    }
    // Simulated time moves on by the interval, so the next body is made for the start of the next
    // slot.
    m_simTime += interval;
    send(s);
    // Deadlines accumulate from the start rather than from now, so timer lateness does not add up
    // over many slots.
    m_dueMs += interval * 1000.0;
    // After a stall (machine asleep) carry on from now instead of rushing to catch up.
    if (m_dueMs < m_clock.elapsed() - 1000.0)
        m_dueMs = double(m_clock.elapsed());
    // Clamped so that a past deadline fires at once and a very large one still fits in an int.
    m_slotTimer.start(int(std::clamp(m_dueMs - double(m_clock.elapsed()), 0.0, 2e9)));
}

void Simulator::finishReplay()
{
    // Let the station read the tail before the line goes away, but not forever.
    int waiting = 0;
    // Exit once nothing waits in the write queue and the slave holds no unread bytes, or its count
    // cannot be read. After 40 checks 50 ms apart, about 2 s, it exits anyway.
    if (m_out.empty() && (m_link.slave() < 0 || ::ioctl(m_link.slave(), FIONREAD, &waiting) != 0 || waiting == 0
                          || ++m_drainChecks > 40)) {
        QCoreApplication::exit(0);
        return;
    }
    m_slotTimer.start(50);
}

void Simulator::send(QByteArray s)
{
    ++m_sentences;
    // Faults apply in this order: a wrong check, then an optional stray burst ahead of the
    // sentence, then splitting.
    if (m_o.badChecks > 0.0 && m_faults.chance(m_o.badChecks))
        s = m_faults.wrongCheck(s);
    if (m_o.stray && m_faults.chance(0.3))
        queue({ m_faults.stray(), 0, false, {} });
    if (m_o.split) {
        const QList<QByteArray> pieces = m_faults.split(s);
        // Pieces after the first wait 2..6 ms. Only the last carries the whole sentence for
        // tracing, so a sentence is traced once, when its final piece is written.
        for (int i = 0; i < pieces.size(); ++i)
            queue({ pieces[i], i == 0 ? 0 : m_faults.between(2, 6), false, i == pieces.size() - 1 ? s : QByteArray() });
    } else {
        queue({ s, 0, false, s });
    }
    // The garbage burst follows the third sentence and the drop follows the fourth; each happens
    // only once, since the count only grows.
    if (m_o.garbageBurst > 0 && m_sentences == 3)
        queue({ m_faults.garbage(m_o.garbageBurst), 0, false, {} });
    if (m_o.dropLink > 0.0 && m_sentences == 4)
        queue({ {}, 0, true, {} });
}

void Simulator::queue(Out out)
{
    m_out.push_back(std::move(out));
    // Only an idle queue starts the timer; otherwise writeHead chains the next entry after the
    // current one.
    if (m_out.size() == 1)
        m_writeTimer.start(m_out.front().delayMs);
}

void Simulator::writeHead()
{
    const Out out = std::move(m_out.front());
    m_out.pop_front();
    // A drop entry takes the line down in queue order, after everything queued before it has been
    // written.
    if (out.dropLink)
        dropLink();
    else if (write(out.bytes) && !out.ends.isEmpty())
        traceSentence(out.ends);
    if (!m_out.empty())
        m_writeTimer.start(m_out.front().delayMs);
}

void Simulator::traceSentence(const QByteArray& s)
{
    if (m_o.trace.isEmpty())
        return;
    // The trace file is opened on first use in append mode, then kept open and flushed after each
    // line.
    if (!m_trace) {
        m_trace = std::fopen(QFile::encodeName(m_o.trace).constData(), "a");
        if (!m_trace) {
            Warn(QStringLiteral("cannot write the trace %1").arg(m_o.trace));
            QCoreApplication::exit(1);
            return;
        }
    }
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // The time is wall-clock seconds with microseconds; trimmed removes the CR LF from the
    // sentence.
    std::fprintf(m_trace, "%.6f %s\n", std::chrono::duration<double>(now).count(),
                 s.trimmed().constData());
    std::fflush(m_trace);
}

bool Simulator::write(const QByteArray& bytes)
{
    if (m_link.master() < 0)
        return false;  // the line is down: what the node says now is lost
    qsizetype done = 0;
    bool flushed = false;
    while (done < bytes.size()) {
        // This loops because the master may accept only part of the bytes at a time.
        const ssize_t n = ::write(m_link.master(), bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN && !flushed) {
            // Nobody reads the line. On a real cable those bytes would be gone; here
            // they would pile up and reach a station that opens later stale. The flush
            // takes this chunk's first bytes too, so it goes again whole.
            ::tcflush(m_link.slave(), TCIFLUSH);
            flushed = true;
            done = 0;
            if (!m_warnedFull)
                Warn(QStringLiteral("nobody is reading the line; unread output is discarded"));
            m_warnedFull = true;
            traceSentence("# unread output discarded");
        } else {
            // Any other error, or a second EAGAIN after the flush, gives up on this entry and
            // returns false, so it is not traced.
            return false;
        }
    }
    return true;
}

void Simulator::dropLink()
{
    Warn(QStringLiteral("line dropped for %1 s").arg(m_o.dropLink));
    // The notifier is destroyed before the descriptor it watches is closed.
    m_reader.reset();
    m_link.close();
    // Reopening makes a fresh pty and repoints the link; if reopening fails, the run ends with
    // code 1.
    QTimer::singleShot(int(std::lround(m_o.dropLink * 1000.0)), [this] {
        QString error;
        if (!openLine(&error)) {
            Warn(error);
            QCoreApplication::exit(1);
        }
    });
}

void Simulator::readCommands()
{
    char buf[512];
    for (;;) {
        // Reads until the non-blocking master reports EAGAIN, so one notification drains
        // everything waiting.
        const ssize_t n = ::read(m_link.master(), buf, sizeof buf);
        if (n > 0) {
            for (const QByteArray& c : m_splitter.feed(QByteArrayView(buf, n))) {
                PrintLine(QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")).toLatin1() + ' ' + c);
                // During replay, commands are shown but not applied; the log alone decides what is
                // sent.
                if (m_log.isEmpty())
                    m_net.applyCommand(c);
            }
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // EAGAIN only means the line is drained for now.
            if (n == 0 || errno != EAGAIN) {
                // Cannot happen while we hold the slave open; stop listening rather than spin.
                Warn(QStringLiteral("reading the line failed: %1").arg(qt_error_string(errno)));
                m_reader->setEnabled(false);
            }
            return;
        }
    }
}

} // namespace nodesim
