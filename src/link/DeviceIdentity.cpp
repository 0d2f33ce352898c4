// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/DeviceIdentity.h"

#include <QByteArray>
#include <QFileInfo>
#include <QSerialPortInfo>

#include <algorithm>
#include <memory>

#ifdef Q_OS_LINUX
#include <dirent.h>
#endif

namespace vt {

namespace {

// Ports whose path leads nowhere get an empty device from SeenPortOf and are left out of the list.
QList<SeenPort> scanPorts()
{
    QList<SeenPort> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        const SeenPort port = SeenPortOf(info);
        if (!port.device.isEmpty())
            ports << port;
    }
    return ports;
}

} // namespace

SeenPort SeenPortOf(const QSerialPortInfo& info)
{
    SeenPort port;
#ifdef Q_OS_WIN
    // A COM name is the device itself: there is no file behind it to resolve.
    port.device = info.portName();
#else
    // canonicalFilePath resolves symlinks and is empty for a path that does not exist, so a link
    // and its target give one device.
    port.device = QFileInfo(info.systemLocation()).canonicalFilePath();
#endif
    // An id the system does not report becomes nullopt, and UsbIdentity then returns an empty
    // identity.
    const auto known = [](bool has, quint16 id) { return has ? std::optional(id) : std::nullopt; };
    port.identity = UsbIdentity(known(info.hasVendorIdentifier(), info.vendorIdentifier()),
                                known(info.hasProductIdentifier(), info.productIdentifier()),
                                info.serialNumber());
    return port;
}

QByteArray TtyDevicesStamp()
{
    QByteArray stamp;
#ifdef Q_OS_LINUX
    if (DIR* dir = ::opendir("/sys/class/tty")) {
        while (const dirent* entry = ::readdir(dir)) {
            // A change in readdir's order alone also changes the stamp and costs only more scans.
            stamp += entry->d_name;
            stamp += ':';
            stamp += QByteArray::number(quint64(entry->d_ino));
            stamp += ';';
        }
        ::closedir(dir);
    }
#endif
    return stamp;
}

QString UsbIdText(quint16 id)
{
    // Width 4, base 16, zero fill: 0x403 gives "0403", 0x7523 gives "7523".
    return QStringLiteral("%1").arg(id, 4, 16, QLatin1Char('0'));
}

DeviceIdentity UsbIdentity(std::optional<quint16> vendor, std::optional<quint16> product, const QString& serial)
{
    if (!vendor || !product)
        return {};
    return { UsbIdText(*vendor), UsbIdText(*product), serial.trimmed() };
}

QString DeviceIdentity::text() const
{
    if (!known())
        return {};
    QString t = QStringLiteral("USB %1:%2").arg(vendor, product);
    if (!serial.isEmpty())
        t += QStringLiteral(", serial ") + serial;
    return t;
}

PortLister SystemPortLister()
{
    struct Cache {
        QByteArray stamp;
        QList<SeenPort> ports;
        int scansLeft = 0;
        bool filled = false;
    };
    // Shared, so every copy of the returned lister keeps one stamp and one count.
    auto cache = std::make_shared<Cache>();
    return [cache] {
        const QByteArray stamp = TtyDevicesStamp();
        // A first call, an empty stamp or a changed one starts kUdevLooks scans again; an empty
        // stamp thus scans on every call.
        if (!cache->filled || stamp.isEmpty() || stamp != cache->stamp) {
            cache->stamp = stamp;
            cache->scansLeft = kUdevLooks;
        }
        // With kUdevLooks 3, the three calls after a change scan; later ones return the stored
        // list until the stamp changes.
        if (cache->scansLeft > 0) {
            --cache->scansLeft;
            cache->ports = scanPorts();
            cache->filled = true;
        }
        return cache->ports;
    };
}

AdapterSearch FindAdapter(const DeviceIdentity& wanted, const QString& oldDevice,
                          const QString& portTarget, const QList<SeenPort>& ports)
{
    // A serial number tells the adapter apart only while no other adapter present has
    // the same one (cheap adapters share a made-up one). Otherwise only the adapter com<N>
    // leads to now is taken: its old device name may be the other adapter's by now.
    const auto alike = std::count_if(ports.cbegin(), ports.cend(), [&](const SeenPort& p) { return p.identity == wanted; });
    // Two present ports matching wanted with serial "A9X2" give alike 2, so only the one at
    // portTarget can be taken.
    const bool followed = !wanted.serial.isEmpty() && alike == 1;
    for (const SeenPort& port : ports) {
        if (port.identity != wanted)
            continue;
        if (followed || port.device == portTarget)
            return { Whereabouts::Here, port.device };
    }
    // Getting here with a non-empty portTarget means com<N> leads to a device that is not the
    // adapter, which counts as a stranger at its place.
    bool oldPlaceTaken = !portTarget.isEmpty();
    for (const SeenPort& port : ports)
        oldPlaceTaken = oldPlaceTaken || port.device == oldDevice;
    return { oldPlaceTaken ? Whereabouts::Stranger : Whereabouts::Gone, QString() };
}

} // namespace vt
