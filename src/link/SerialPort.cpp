// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/SerialPort.h"

#include "link/PortPlatform.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace vt {

namespace {
// Enough for several seconds of a busy node at 9600 baud; a flood beyond this waits
// in the OS instead of growing our memory.
constexpr qint64 kReadBufferBytes = 16384;
constexpr qint64 kMaxReportedCount = 32767;
// A replugged adapter's name comes back at any moment between two looks; looking every
// second has it open within two seconds of its return, the open itself included.
constexpr int kRetryMs = 1000;
// A few distinct commands are enough to tell the operator what did not go out.
constexpr qsizetype kMaxUnsent = 8;

// System reasons that say nothing beyond "the line hung up": a pty whose other side
// closed reads as an I/O error, a pulled adapter (its driver hangs the tty up) as an end
// of file with whatever errno was left over.
bool saysNothingNew(const QString& reason)
{
    return reason.isEmpty() || reason == QLatin1String("Unknown error") || portsys::SaysOnlyHungUp(reason);
}

// Why a device that exists will not open for this station.
QString inUse()
{
    return QStringLiteral("it is ") + InUseText();
}
} // namespace

SerialPort::SerialPort(QString programDir, QObject* parent)
    : QObject(parent)
    , m_programDir(std::move(programDir))
    , m_port(new QSerialPort(this))
    , m_lister(SystemPortLister())
    , m_removeLock(portsys::RemoveStaleLockFile)
{
    // Given once: every open applies them.
    SetLineSettings(*m_port);
    connect(m_port, &QSerialPort::readyRead, this, &SerialPort::dataArrived);
    // After a failure the adapter may come back (plugged in again, link remade): look
    // for it now and then, never in a tight loop.
    m_retry = new QTimer(this);
    m_retry->setInterval(kRetryMs);
    connect(m_retry, &QTimer::timeout, this, &SerialPort::retry);
    connect(m_port, &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError e) { onError(int(e)); });
}

SerialPort::~SerialPort()
{
    // Disconnect first so closing cannot call back into a half-destroyed object.
    m_port->disconnect(this);
    if (m_port->isOpen())
        m_port->close();
    portsys::ReleaseLock(&m_lockFd);
}

QString SerialPort::DevicePath(int portNumber, const QString& programDir)
{
    if (portNumber < 1)
        return {};
    return portsys::DevicePath(portNumber, programDir);
}

void SerialPort::setReopenInterval(int ms)
{
    m_retry->setInterval(ms);
}

void SerialPort::setPortLister(PortLister lister)
{
    m_lister = std::move(lister);
}

void SerialPort::setLockRemover(LockRemover remover)
{
    m_removeLock = std::move(remover);
}

void SerialPort::setCommPort(int portNumber)
{
    m_commPort = portNumber;
}

bool SerialPort::setPortOpen(bool open, QString* error)
{
    if (!open) {
        m_retry->stop();
        ++m_generation;  // any close still queued from a failure is now moot
        closePort();
        m_kept.clear();  // a deliberate close drops what was waiting, as a fresh open would
        setNotice({});
        return true;
    }
    if (live())
        return true;

    m_path = DevicePath(m_commPort, m_programDir);
    if (m_path.isEmpty()) {
        closePort();
        if (error)
            *error = QStringLiteral("No such serial port: COM%1").arg(m_commPort);
        return false;
    }
    if (!openDevice(m_path, error))
        return false;
    m_retry->stop();
    setNotice({});
    return true;
}

bool SerialPort::openDevice(const QString& path, QString* error)
{
    // Either closed, or failed with its close still queued: start clean.
    ++m_generation;
    closePort();

    const QString device = portsys::ResolveDevice(path);
    const QString shown = device.isEmpty() || device == path ? path : QStringLiteral("%1 (%2)").arg(path, device);
    const auto fail = [&](const QString& why) {
        if (error)
            *error = QStringLiteral("Cannot open serial port %1: %2").arg(shown, why);
        return false;
    };
    if (device.isEmpty())
        return fail(QStringLiteral("no such device"));
    QString why;
    NodeStamp node;
    if (!lockDevice(device, &node, &why) || !openPort(device, &why))
        return fail(why);
    watchForHangUp();
    rememberDevice(device, node);
    if (error)
        error->clear();
    return true;
}

bool SerialPort::lockDevice(const QString& device, NodeStamp* node, QString* why)
{
    switch (portsys::LockDevice(device, &m_lockFd, node, why)) {
    case portsys::LockResult::Taken:
        break;
    case portsys::LockResult::Busy:
        *why = inUse();
        return false;
    case portsys::LockResult::Failed:
        return false;
    }
    // Qt 6.8 empties the terminal's input when it sets the line up. What a node sent
    // between a replug and this open is good data, kept as older Qt kept it, and kept
    // too when the open then fails: a line that refuses every look would otherwise lose
    // a second of readings at each one. Only what fits is taken; the rest waits in the
    // system. A fresh start discards it on purpose (discardInput).
    m_kept += portsys::Drain(m_lockFd, qsizetype(kReadBufferBytes) - m_kept.size());
    return true;
}

bool SerialPort::openPort(const QString& device, QString* why)
{
    // Handing QSerialPort the device also names its own lock file after the device,
    // which other serial programs honour.
    m_port->setPortName(device);
    m_port->setReadBufferSize(kReadBufferBytes);
    // A lock file that outlived its station and cannot be removed would read below as
    // another program holding the port; the operator needs to know it is only a file.
    if (const auto stale = portsys::ClearStaleLock(device, m_removeLock)) {
        *why = QStringLiteral("the lock file %1 names process %2, which has ended, and this user may not "
                              "remove it; remove it with: sudo rm %1")
                   .arg(stale->file)
                   .arg(stale->pid);
        closePort();
        return false;
    }
    if (m_port->open(QIODevice::ReadWrite))
        return true;
    *why = OpenFoundBusy(*m_port, device) ? inUse() : m_port->errorString();
    closePort();
    return false;
}

void SerialPort::rememberDevice(const QString& device, const NodeStamp& node)
{
    m_device = device;
    m_node = node;
    m_pty = portsys::IsPseudoTerminal(node);
    m_link = portsys::LinkStampOf(m_path);
    m_identity = {};
    if (m_lister) {
        for (const SeenPort& seen : m_lister()) {
            if (seen.device == device)
                m_identity = seen.identity;
        }
    }
}

// The device to try at this look, or empty (with the notice saying why) when there is
// none to try yet.
QString SerialPort::deviceToTry()
{
    // Where com<N> leads now; the fallback name is never tried instead, as it would
    // open an unrelated port while a link is being remade.
    const QString target = portsys::ResolveDevice(m_path);
    if (m_identity.known()) {
        const AdapterSearch found = FindAdapter(m_identity, m_device, portsys::StrangerPlace(target),
                                                m_lister ? m_lister() : QList<SeenPort>());
        if (found.whereabouts == Whereabouts::Stranger) {
            setNotice(QStringLiteral("A different device is at %1; waiting for the adapter (%2)")
                          .arg(portName(), m_identity.text()));
            return {};
        }
        if (found.whereabouts == Whereabouts::Gone) {
            setNotice(m_lostNotice);
            return {};
        }
        return found.device;
    }
    if (target.isEmpty()) {
        setNotice(m_lostNotice);
        return {};
    }
    // A pseudo-terminal never comes back: a new node under its name, with com<N>
    // untouched, belongs to some other program.
    if (m_pty && target == m_device && portsys::NodeStampOf(target) != m_node
        && portsys::LinkStampOf(m_path) == m_link) {
        setNotice(QStringLiteral("A different device is at %1; waiting for %1 to lead to the line again")
                      .arg(portName()));
        return {};
    }
    return target;
}

void SerialPort::retry()
{
    if (live()) {
        m_retry->stop();
        return;
    }
    const QString device = deviceToTry();
    if (device.isEmpty())
        return;
    const qsizetype kept = m_kept.size();
    QString why;
    if (!openDevice(device, &why)) {
        // The device is closed again until the next look, and what the node sends then is
        // lost: a sentence this look took the start of can never end here. Its start is
        // dropped, so that the next look's bytes cannot complete it into a made-up sentence.
        const qsizetype lastEnd = m_kept.lastIndexOf('\r');
        m_kept.truncate(std::max(kept, lastEnd + 1));
        // Back but refused (in use, not permitted, a lock file left behind): without the
        // reason the line would read as lost for ever.
        setNotice(QStringLiteral("%1. %2").arg(m_lostNotice, why));
        if (m_kept.size() > kept)
            emit dataArrived();  // taken off the line at this look, for a sleeping reader
        return;
    }
    m_retry->stop();
    m_unsent.clear();
    m_lineFailure.clear();
    emit lineRestored();
    noticeHasChanged();
    if (!m_kept.isEmpty())
        emit dataArrived();  // what waited at the reopen comes with no signal of Qt's
}

void SerialPort::noticeHasChanged()
{
    // The same notices on standard error, once each, so that a station run from a
    // terminal or a script leaves a record of when its line went and came back.
    if (m_lineFailure != m_told) {
        if (!m_lineFailure.isEmpty())
            std::fprintf(stderr, "ventholm: %s\n", qPrintable(m_lineFailure));
        else if (live())
            std::fprintf(stderr, "ventholm: serial line back (%s)\n", qPrintable(m_device));
        m_told = m_lineFailure;
    }
    for (qsizetype i = std::min(m_toldUnsent, m_unsent.size()); i < m_unsent.size(); ++i)
        std::fprintf(stderr, "ventholm: Not sent: %s\n", m_unsent[i].constData());
    m_toldUnsent = m_unsent.size();
    emit noticeChanged();
}

QString SerialPort::portName() const
{
    if (m_path.startsWith(m_programDir + QLatin1Char('/')))
        return QFileInfo(m_path).fileName();
    return m_path;
}

void SerialPort::setNotice(const QString& notice)
{
    if (notice == m_lineFailure && (!notice.isEmpty() || m_unsent.isEmpty()))
        return;
    m_lineFailure = notice;
    if (notice.isEmpty())
        m_unsent.clear();
    noticeHasChanged();
}

void SerialPort::closePort()
{
    // Closing a hung-up device can itself report an error; that must not start a
    // second failure round, so errors are ignored while we close.
    m_failing = true;
    if (m_hangUpWatch) {
        // This may run from the notifier's own signal.
        m_hangUpWatch->setEnabled(false);
        m_hangUpWatch->deleteLater();
        m_hangUpWatch = nullptr;
    }
    if (m_port->isOpen()) {
        // Sentences that reached us before the line failed are good data; closing
        // would throw them away with the device's buffer.
        const QByteArray waiting = m_port->readAll();
        m_kept += waiting.first(std::min(waiting.size(), qsizetype(kReadBufferBytes) - m_kept.size()));
        // A hang-up noticed before Qt read everything leaves the rest in the kernel.
        m_kept += portsys::DrainPort(*m_port, qsizetype(kReadBufferBytes) - m_kept.size());
        m_port->close();
    }
    portsys::ReleaseLock(&m_lockFd);
    m_failing = false;
}

bool SerialPort::live() const
{
    return m_port->isOpen() && !m_failing;
}

bool SerialPort::portOpen() const
{
    return live();
}

void SerialPort::discardInput()
{
    m_kept.clear();
    if (!live())
        return;
    m_port->clear(QSerialPort::Input);
    m_port->readAll();
    resumeHangUpWatch();
}

int SerialPort::inBufferCount() const
{
    // Between a failure and its queued close the device's buffer still holds what had
    // arrived; reading it is safe, only the device itself is done with.
    const qint64 waiting = m_port->isOpen() ? m_port->bytesAvailable() : 0;
    return int(std::min(m_kept.size() + waiting, kMaxReportedCount));
}

QByteArray SerialPort::input()
{
    QByteArray got = std::exchange(m_kept, {});
    if (m_port->isOpen())
        got += m_port->readAll();
    resumeHangUpWatch();
    return got;
}

bool SerialPort::readWaiting()
{
    if (!live())
        return false;
    const qint64 before = m_port->bytesAvailable();
    m_port->waitForReadyRead(0);
    const bool came = m_port->bytesAvailable() > before;
    checkHangUp();
    return came;
}

void SerialPort::output(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return;
    if (live()) {
        m_port->write(bytes);
        // Hand the bytes to the OS now rather than on the next event-loop pass, so a
        // command goes out before whatever the caller does next.
        m_port->flush();
        if (live())
            return;
        // The write itself found the line gone: the command did not go out.
    }
    if (m_lineFailure.isEmpty())
        return;  // closed on purpose: there is no line to report on
    if (m_unsent.contains(bytes) || m_unsent.size() >= kMaxUnsent)
        return;
    m_unsent << bytes;
    noticeHasChanged();
}

void SerialPort::watchForHangUp()
{
    // Watched through the lock's own descriptor of the same terminal: a second notifier
    // on Qt's descriptor would displace Qt's own under Qt's non-glib event dispatcher.
    // Where opening the port is the lock there is no such descriptor, and no watch.
    if (m_lockFd < 0)
        return;
    m_hangUpWatch = new QSocketNotifier(m_lockFd, QSocketNotifier::Read, this);
    connect(m_hangUpWatch, &QSocketNotifier::activated, this, &SerialPort::checkHangUp);
}

void SerialPort::resumeHangUpWatch()
{
    if (m_hangUpWatch && live())
        m_hangUpWatch->setEnabled(true);
}

void SerialPort::checkHangUp()
{
    if (!m_hangUpWatch || !live())
        return;
    if (portsys::HungUp(m_lockFd)) {
        lineGone(QString());
        return;
    }
    // Readable and not hung up: Qt reads it, unless its buffer is full and it stopped
    // reading until ours is drained; this notifier would then fire back to back.
    if (m_port->bytesAvailable() >= kReadBufferBytes)
        m_hangUpWatch->setEnabled(false);
}

void SerialPort::onError(int error)
{
    const auto e = QSerialPort::SerialPortError(error);
    if (e != QSerialPort::ResourceError && e != QSerialPort::ReadError && e != QSerialPort::WriteError)
        return;
    // A hung-up read ends with whatever errno was left over; only a failed write's
    // reason is the system's own.
    lineGone(e == QSerialPort::WriteError ? m_port->errorString() : QString());
}

void SerialPort::lineGone(const QString& why)
{
    if (m_failing || !m_port->isOpen())
        return;  // already on the way down; the port may repeat the error many times

    // A hung-up line can report ReadError (not only ResourceError) over and over; keeping
    // the port open would spin the event loop, so every one of these ends the session.
    m_failing = true;
    if (m_hangUpWatch)
        m_hangUpWatch->setEnabled(false);
    m_lostNotice = LineLostNotice(why);
    m_lineFailure = m_lostNotice;

    // QSerialPort is still inside its own read/write handling here and touches its
    // buffer after signalling, so close from the event loop instead of from under it.
    // Writes already see a closed port because m_failing is set; reads still get what
    // had arrived.
    const quint64 generation = m_generation;
    QMetaObject::invokeMethod(this, [this, generation] {
        if (generation != m_generation)
            return;  // closed or reopened meanwhile
        closePort();
        emit lineFailed(m_lineFailure);
        noticeHasChanged();
        if (!m_kept.isEmpty())
            emit dataArrived();  // a sleeping reader should still collect these
        m_retry->start();
    }, Qt::QueuedConnection);
}

void SetLineSettings(QSerialPort& port)
{
    port.setBaudRate(QSerialPort::Baud9600);
    port.setDataBits(QSerialPort::Data8);
    port.setParity(QSerialPort::NoParity);
    port.setStopBits(QSerialPort::OneStop);
    port.setFlowControl(QSerialPort::NoFlowControl);
}

bool OpenFoundBusy(const QSerialPort& port, const QString& device)
{
    return port.error() == QSerialPort::PermissionError && portsys::PermissionMeansBusy(device);
}

QString InUseText(const QString& holder)
{
    return QStringLiteral("in use by %1").arg(holder.isEmpty() ? QStringLiteral("another station or program") : holder);
}

QString LineLostNotice(const QString& why)
{
    return saysNothingNew(why)
        ? QStringLiteral("Serial line lost: adapter unplugged or line hung up; reopening")
        : QStringLiteral("Serial line lost: adapter unplugged or line hung up (%1); reopening").arg(why);
}

} // namespace vt
