// SPDX-License-Identifier: GPL-3.0-or-later
#include "Listener.h"

#include "Choice.h"
#include "PortSystem.h"
#include "link/PortPlatform.h"
#include "link/SerialPort.h"

#include <QSerialPort>
#include <QSocketNotifier>
#include <QTimer>

namespace vt::chooser {

Listener::Listener(QString device, Clock clock, QString stationDir, QObject* parent)
    : QObject(parent)
    , m_device(std::move(device))
    , m_clock(std::move(clock))
    , m_stationDir(std::move(stationDir))
{
}

Listener::~Listener()
{
    delete m_hangUpWatch;
    if (m_port)
        m_port->close();
    portsys::ReleaseLock(&m_lockFd);
}

Listener::State Listener::refuse(State state, const QString& why)
{
    if (m_port)
        m_port->close();
    portsys::ReleaseLock(&m_lockFd);
    m_state = state;
    m_why = why;
    return state;
}

Listener::State Listener::start()
{
    if (m_state != State::Idle)
        return m_state;
    // A station looking for its replugged adapter would find it busy for the 3 s of
    // listening, and lose readings meanwhile.
    if (const auto station = m_stationDir.isEmpty() ? std::nullopt : RunningStation(m_stationDir);
        station && station->device == m_device) {
        m_stations = true;
        return refuse(State::InUse,
                      QStringLiteral("the station's adapter, ") + InUseText(sys::ProcessText(station->pid)));
    }
    const QString remedy = sys::PermissionRemedy(m_device);
    if (!remedy.isEmpty())
        return refuse(State::Refused, remedy);
    const auto inUse = [this] {
        const QString holder = sys::HolderOf(m_device);
        return refuse(State::InUse, InUseText(holder));
    };
    // The station's own lock first, so that a station starting now finds the port busy
    // rather than sharing it with the chooser.
    SerialPort::NodeStamp node;
    QString why;
    switch (portsys::LockDevice(m_device, &m_lockFd, &node, &why)) {
    case portsys::LockResult::Taken:
        break;
    case portsys::LockResult::Busy:
        return inUse();
    case portsys::LockResult::Failed:
        return refuse(State::Failed, why);
    }
    if (const auto stale = portsys::ClearStaleLock(m_device, portsys::RemoveStaleLockFile))
        return refuse(State::Failed, QStringLiteral("the lock file %1 names process %2, which has ended; remove it "
                                                    "with: sudo rm %1").arg(stale->file).arg(stale->pid));
    m_port = new QSerialPort(m_device, this);
    m_port->setReadBufferSize(16 * 1024);
    SetLineSettings(*m_port);
    if (!m_port->open(QIODevice::ReadOnly)) {
        if (OpenFoundBusy(*m_port, m_device))
            return inUse();
        return refuse(State::Failed, m_port->errorString());
    }
    // What waited before the port was set up came at another rate or for another program.
    m_port->clear(QSerialPort::Input);
    connect(m_port, &QSerialPort::readyRead, this, &Listener::readSome);
    // A pulled adapter ends the listening at once: there is nothing more to hear. Qt 6.6
    // and later report no error for the end-of-file reads of a hung-up line, so the
    // kernel's own report is watched too, through the lock's descriptor (a second
    // notifier on Qt's would displace Qt's own).
    connect(m_port, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError e) {
        if (e == QSerialPort::ResourceError || e == QSerialPort::ReadError)
            finish();
    });
    if (m_lockFd >= 0) {
        m_hangUpWatch = new QSocketNotifier(m_lockFd, QSocketNotifier::Read, this);
        connect(m_hangUpWatch, &QSocketNotifier::activated, this, [this] {
            if (portsys::HungUp(m_lockFd))
                finish();
        });
    }
    m_started = m_clock();
    m_state = State::Listening;
    m_end = new QTimer(this);
    m_end->setSingleShot(true);
    connect(m_end, &QTimer::timeout, this, &Listener::check);
    m_end->start(int(kListenMs));
    return m_state;
}

void Listener::readSome()
{
    if (m_state != State::Listening)
        return;
    const QByteArray got = m_port->readAll();
    if (m_hearing.bytes() < kMaxBytes)
        m_hearing.feed(QByteArrayView(got).first(std::min<qint64>(got.size(), kMaxBytes - m_hearing.bytes())));
    if (!got.isEmpty())
        emit changed();
    check();
}

void Listener::check()
{
    if (m_state != State::Listening)
        return;
    const qint64 left = kListenMs - (m_clock() - m_started);
    if (left <= 0)
        finish();
    else if (m_end && !m_end->isActive())
        m_end->start(int(left));
}

void Listener::finish()
{
    if (m_state != State::Listening)
        return;
    // This may run from the notifier's own signal.
    if (m_hangUpWatch) {
        m_hangUpWatch->setEnabled(false);
        m_hangUpWatch->deleteLater();
        m_hangUpWatch = nullptr;
    }
    m_port->close();
    portsys::ReleaseLock(&m_lockFd);
    m_state = State::Done;
    emit changed();
}

QString Listener::verdict() const
{
    switch (m_state) {
    case State::Idle:
        return {};
    case State::Listening:
        return m_hearing.verdict(false);
    case State::Done:
        return m_hearing.verdict(true);
    case State::InUse:
    case State::Refused:
    case State::Failed:
        break;
    }
    return m_stations ? m_why : QStringLiteral("not tried: %1").arg(m_why);
}

} // namespace vt::chooser
