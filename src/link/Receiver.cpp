// SPDX-License-Identifier: GPL-3.0-or-later
// Takes one sentence from what the node sends. The framer gathers lines over as many
// reads as they take; the lines it ends wait in ReceiveBuffer, and a whole line already
// waiting is taken at once, without waiting for more characters.
#include "app/frmMain.h"

#include "link/SecondChanges.h"
#include "link/SerialPort.h"
#include "sentence/Checksum.h"
#include "sentence/Clock.h"

#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <optional>

void frmMain::ReadSentence(int timeoutSeconds, quint8& gotSentence)
{
    for (QByteArray& field : SentenceFields)
        field.clear();
    gotSentence = 0;
    vt::SecondChanges seconds(m_clock->secondsOfDay(), m_clock->steadyMs());

    // Wait for a whole line, until the seconds changed timeoutSeconds times.
    for (;;) {
        const int changes = seconds.update(m_clock->secondsOfDay(), m_clock->steadyMs());
        if (changes >= timeoutSeconds) {
            m_secondWake->stop();
            return;
        }
        TakeInput();
        if (ReceiveBuffer.contains('\r'))
            break;
        WaitForActivity(timeoutSeconds - changes);
    }
    m_secondWake->stop();

    const qsizetype end = ReceiveBuffer.indexOf('\r') + 1;
    if (!vt::VerifyChecksum(QByteArrayView(ReceiveBuffer).first(end))) {
        // Only the bad line goes: the lines behind it may be good readings.
        ReceiveBuffer.remove(0, end);
        return;
    }

    // The sentence was logged when its carriage return arrived. Characters go on arriving
    // in the yields, so the split works on a copy of the line. A display reset in a yield
    // means the sentence is not to be shown; a backlog cut took it from the buffer.
    const QByteArray line = ReceiveBuffer.first(end);
    const quint64 cuts = m_backlogCuts;
    if (vt::SplitSentence(line, SentenceFields.data(), int(SentenceFields.size()), [this] { return !Yield(); }) < 0) {
        for (QByteArray& field : SentenceFields)
            field.clear();
        return;
    }
    if (cuts == m_backlogCuts)
        ReceiveBuffer.remove(0, line.size());
    gotSentence = 1;
}

// Every good sentence is logged the moment its carriage return arrives, with that moment
// as its stamp, whatever the display does with it later: it may wait behind a burst or a
// message box, be cut at the backlog bound, or be dropped by a display reset. The display
// takes the same lines; a runaway stands there as an empty line, which reads as a bad one.
void frmMain::TakeInput()
{
    if (MSComm1->inBufferCount() == 0)
        return;
    const QByteArray got = MSComm1->input();
    m_received += got.size();
    std::optional<QDateTime> now;
    Framer.feed(got, [&](QByteArrayView line) {
        if (!line.isEmpty() && vt::VerifyChecksum(line)) {
            if (!now)
                now = m_clock->now();
            LogSentence(line, *now);
        }
        // The rest of a line a display reset cut in two: logged, not shown.
        if (Framer.lineNumber() != m_hiddenLine)
            ReceiveBuffer.append(line.isEmpty() ? QByteArrayView("\r") : line);
    });
    if (ReceiveBuffer.size() <= kMaxBacklog)
        return;
    // The station fell behind the line. Cut at a line end so the next sentence starts
    // whole, and say so: these are readings the charts will not show (the log has them).
    const qsizetype end = ReceiveBuffer.indexOf('\r', ReceiveBuffer.size() - kMaxBacklog - 1);
    const qsizetype cut = end < 0 ? ReceiveBuffer.size() : end + 1;
    const qsizetype lines = std::max<qsizetype>(1, QByteArrayView(ReceiveBuffer).first(cut).count('\r'));
    ReceiveBuffer.remove(0, cut);
    ++m_backlogCuts;
    if (!m_fallingBehind)
        std::fprintf(stderr, "ventholm: fell behind the serial line; the oldest received lines are not charted\n");
    m_fallingBehind = true;
    LinesGivenUp += lines;
    updateStatus();
}

void frmMain::OnArrival()
{
    TakeInput();
    // Between ticks the timer runs; within one it is off, and no tick may start then.
    if (Timer1->isActive() && Timer1->remainingTime() > 0)
        Timer1->start(0);
}

// An adapter pulled mid-sentence leaves the sentence's start in the framer, and its rest
// went nowhere while the line was out. The port keeps what the node sent from the plug on,
// so whatever comes next would be glued to that start and the first whole sentence after
// the reopen lost with it.
void frmMain::OnLineLost()
{
    TakeInput();
    Framer.clear();
}

bool frmMain::InputWaiting()
{
    // What reached the system while this tick worked counts too, not only what the port
    // has read so far. A partly received line needs no tick yet: its end wakes one.
    MSComm1->readWaiting();
    TakeInput();
    return ReceiveBuffer.contains('\r');
}

void frmMain::LogWaitingLines()
{
    // Nothing may yield here: the program ends right after. A line that keeps sending
    // cannot hold the close up: a few rounds take all that came before it.
    int rounds = 0;
    qint64 before = 0;
    do {
        before = m_received;
        MSComm1->readWaiting();
        TakeInput();
    } while (++rounds < 8 && m_received > before);
    ReceiveBuffer.clear();
}
