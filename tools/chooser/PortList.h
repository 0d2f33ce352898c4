// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The serial ports the system has, as an operator would recognise them.
#include "link/DeviceIdentity.h"

#include <QList>
#include <QString>

#include <optional>

namespace vt::chooser {

struct PortEntry {
    QString device;        // /dev/ttyUSB0, COM5
    QString stableName;    // /dev/serial/by-id/usb-FTDI_..., empty where there is none
    QString socketName;    // /dev/serial/by-path/...: the USB socket, empty where there is none
    bool idShared = false; // another adapter present has the same USB ids and serial number
    QString description;   // "FT232R USB UART"
    QString manufacturer;  // "FTDI"
    DeviceIdentity identity;

    bool usb() const { return identity.known(); }
    // A USB serial adapter, listened to unasked. Built-in and ttyACM ports are opened only
    // when asked, as opening a port raises DTR and RTS: some boards reset on that, and
    // boards, modems and GPS receivers are what ttyACM ports are.
    bool listenedUnasked() const;
    // Why a port is not listened to unasked, for the list; empty when it is.
    QString notOpenedWhy() const;
    // The port's name for notes: the stable one where there is one.
    QString settingName() const { return stableName.isEmpty() ? device : stableName; }
    // What com<N> is to lead to, and what the operator should know about it.
    struct Link {
        QString target;   // empty when no name fits this adapter only
        QString note;     // a limit of the target, or why there is none
    };
    // A by-id name fits one adapter only where the adapter's serial number sets it apart;
    // udev gives adapters without one (most CH340s) one by-id name per model, which leads
    // to whichever was plugged in last. Those are linked by their USB socket instead.
    Link link() const;
    bool operator==(const PortEntry&) const = default;
};

// Every serial port of the system, USB adapters first; built-in ports with no chip
// behind them are left out.
QList<PortEntry> ListPorts();

// Marks the adapters whose USB ids and serial number another one present shares.
void MarkSharedIdentities(QList<PortEntry>& ports);

// The port the operator named: its device (/dev/ttyUSB0, ttyUSB0, COM5, com5) or its
// stable name, whole or without its folder.
std::optional<PortEntry> FindPort(const QString& name, const QList<PortEntry>& ports);

} // namespace vt::chooser
