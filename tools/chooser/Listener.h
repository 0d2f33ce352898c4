// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Listens to one port for a few seconds to hear what it carries: opened for reading
// only, at the node network's 9600 8N1, never written to (though the open raises DTR
// and RTS, as every open does), and given back at once.
// A port another program holds, or this user may not open, is left alone, with why.
#include "Hearing.h"

#include <QObject>
#include <QString>

#include <functional>

class QSerialPort;
class QSocketNotifier;
class QTimer;

namespace vt::chooser {

class Listener : public QObject {
    Q_OBJECT
public:
    // Milliseconds on any steady scale; the tests drive their own.
    using Clock = std::function<qint64()>;
    // How long a port is listened to: a node reports about once a second.
    static constexpr qint64 kListenMs = 3000;
    // The most bytes taken from a port: a flood is judged on its first part.
    static constexpr qint64 kMaxBytes = 64 * 1024;

    enum class State { Idle, Listening, Done, InUse, Refused, Failed };

    // A station running in stationDir keeps its own adapter: it is not opened.
    Listener(QString device, Clock clock, QString stationDir = {}, QObject* parent = nullptr);
    ~Listener() override;

    // Opens the port and starts the listening window.
    State start();
    // Ends the window once its time has passed; the timer calls it, tests may too.
    void check();

    State state() const { return m_state; }
    const QString& device() const { return m_device; }
    const Hearing& hearing() const { return m_hearing; }
    // What the port carries, or why it was not listened to, for the list.
    QString verdict() const;

signals:
    // Bytes came, or the window ended.
    void changed();

private:
    State refuse(State state, const QString& why);
    void readSome();
    void finish();

    QString m_device;
    Clock m_clock;
    QString m_stationDir;
    QSerialPort* m_port = nullptr;
    QTimer* m_end = nullptr;
    QSocketNotifier* m_hangUpWatch = nullptr;
    int m_lockFd = -1;
    qint64 m_started = 0;
    State m_state = State::Idle;
    QString m_why;
    bool m_stations = false;  // left to the station: m_why is the whole verdict
    Hearing m_hearing;
};

} // namespace vt::chooser
