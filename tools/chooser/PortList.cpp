// SPDX-License-Identifier: GPL-3.0-or-later
#include "PortList.h"

#include "PortSystem.h"

#include <QFileInfo>
#include <QSerialPortInfo>

#include <algorithm>

namespace vt::chooser {

namespace {
bool isAcm(const QString& device)
{
    // Only the file name is compared, so "/dev/ttyACM0" and "ttyACM0" both match, and COM names
    // never do.
    return QFileInfo(device).fileName().startsWith(QLatin1String("ttyACM"));
}
} // namespace

bool PortEntry::listenedUnasked() const
{
    // usb() means the identity is known, so only USB adapters whose name does not start with
    // ttyACM are opened unasked.
    return usb() && !isAcm(device);
}

QString PortEntry::notOpenedWhy() const
{
    if (listenedUnasked())
        return {};
    // listenedUnasked is false here, so the port is either a ttyACM USB port or not USB at all.
    // The wording picks between the two.
    return QStringLiteral("%1: opening it raises DTR and RTS, which resets some boards")
        .arg(usb() ? QStringLiteral("a ttyACM port, as boards, modems and GPS receivers are")
                   : QStringLiteral("a built-in port"));
}

PortEntry::Link PortEntry::link() const
{
    // Built-in ports, and USB adapters with a by-id name and a serial number no other adapter
    // present shares, lead to their stable name, or to the device when there is none, with no
    // note.
    if (!usb() || (!stableName.isEmpty() && !identity.serial.isEmpty() && !idShared))
        return { stableName.isEmpty() ? device : stableName, {} };
    // The socket name is tried before the shared-id case, so an adapter with a shared id still
    // gets a link when it has a by-path name.
    if (!socketName.isEmpty())
        return { socketName, QStringLiteral("%1 has no serial number of its own, so com<N> leads to its USB socket: "
                                            "the adapter must stay in that USB socket").arg(device) };
    // The target is left empty, so --use writes nothing for this adapter.
    if (idShared)
        return { {}, QStringLiteral("%1 and another adapter present share the USB id and serial number (%2), so "
                                    "its /dev/serial/by-id/ name would lead to whichever was plugged in last; "
                                    "unplug the other adapter and choose again").arg(device, identity.text()) };
    // This case is a by-id name on an adapter with no serial number and no by-path name. It is
    // used without a note.
    if (!stableName.isEmpty())
        return { stableName, {} };
    return { device, QStringLiteral("%1 has no stable name: the link leads to the device itself, and cannot follow "
                                    "the adapter to another USB socket").arg(device) };
}

void MarkSharedIdentities(QList<PortEntry>& ports)
{
    for (PortEntry& port : ports) {
        // Each port matches itself, so a count above one means another port present has the same
        // identity. Ports that are not USB are never marked.
        port.idShared = port.usb() && std::count_if(ports.cbegin(), ports.cend(), [&](const PortEntry& other) {
            return other.identity == port.identity;
        }) > 1;
    }
}

QList<PortEntry> ListPorts()
{
    const QMap<QString, QString> stable = sys::StableNames();
    const QMap<QString, QString> sockets = sys::SocketNames();
    QList<PortEntry> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        const SeenPort seen = SeenPortOf(info);
        // A port whose device name came out empty, or a ttyS port with no chip behind it, is
        // skipped.
        if (seen.device.isEmpty() || sys::NoChipBehind(seen.device))
            continue;
        PortEntry port;
        port.device = seen.device;
        port.identity = seen.identity;
        // Both maps are keyed by canonical device path. value() gives an empty string where the
        // device has no link.
        port.stableName = stable.value(port.device);
        port.socketName = sockets.value(port.device);
        port.description = info.description().trimmed();
        port.manufacturer = info.manufacturer().trimmed();
        ports << port;
    }
    // Ports are marked before sorting because the marking reads the whole list. Device names
    // compare as text, so /dev/ttyUSB10 sorts before /dev/ttyUSB2.
    MarkSharedIdentities(ports);
    std::stable_sort(ports.begin(), ports.end(), [](const PortEntry& a, const PortEntry& b) {
        if (a.usb() != b.usb())
            return a.usb();
        return a.device < b.device;
    });
    return ports;
}

std::optional<PortEntry> FindPort(const QString& name, const QList<PortEntry>& ports)
{
    for (const PortEntry& port : ports) {
        const QString device = QFileInfo(port.device).fileName();
        // The first port in list order that matches wins. Device file names match regardless of
        // case, so "com5" finds COM5. An absolute path matches when it resolves to the port's
        // device, as a by-path link does.
        if (name == port.device || name == port.stableName || name.compare(device, Qt::CaseInsensitive) == 0
            || (!port.stableName.isEmpty() && name == QFileInfo(port.stableName).fileName())
            || (name.startsWith(QLatin1Char('/')) && QFileInfo(name).canonicalFilePath() == port.device))
            return port;
    }
    return std::nullopt;
}

} // namespace vt::chooser
