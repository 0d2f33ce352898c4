// SPDX-License-Identifier: GPL-3.0-or-later
// ventholm-icon FOLDER: writes the station's icon as ventholm.svg, ventholm-<size>.png and
// ventholm.ico (for the Windows programs' resources), from the same drawing as the
// window's icon.
#include "shared/StationIcon.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSvgGenerator>
#include <QtEndian>

#include <cstdio>
#include <iterator>

namespace {

QImage drawIcon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    vt::DrawStationIcon(p, size);
    p.end();
    return image;
}

void putLE16(QByteArray& out, int v)
{
    char b[2];
    qToLittleEndian<quint16>(quint16(v), b);
    out.append(b, 2);
}

void putLE32(QByteArray& out, quint32 v)
{
    char b[4];
    qToLittleEndian<quint32>(v, b);
    out.append(b, 4);
}

// One icon image as Windows stores it: a 32-bit bottom-up DIB of twice the height (the
// colour rows, then the 1-bit AND mask), which every Windows and every resource tool
// reads. The largest size goes in as PNG, as Windows has taken it since Vista, to keep
// the file small.
QByteArray iconImage(const QImage& drawn)
{
    const QImage image = drawn.convertToFormat(QImage::Format_ARGB32);
    const int size = image.width();
    if (size >= 256) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return png;
    }
    QByteArray dib;
    putLE32(dib, 40);
    putLE32(dib, quint32(size));
    putLE32(dib, quint32(size * 2));
    putLE16(dib, 1);   // planes
    putLE16(dib, 32);  // bits per pixel
    for (int i = 0; i < 6; ++i)
        putLE32(dib, 0);  // no compression; sizes and palette unused
    for (int y = size - 1; y >= 0; --y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < size; ++x)
            putLE32(dib, row[x]);  // BGRA in memory order, as ARGB32 is on little-endian
    }
    // The alpha channel does the masking; an all-clear mask keeps every pixel.
    const int maskRowBytes = ((size + 31) / 32) * 4;
    dib.append(QByteArray(maskRowBytes * size, '\0'));
    return dib;
}

bool writeIco(const QString& name)
{
    const int sizes[] = { 16, 24, 32, 48, 64, 256 };
    constexpr int count = int(std::size(sizes));
    QByteArray head;
    QByteArray images;
    putLE16(head, 0);
    putLE16(head, 1);  // an icon, not a cursor
    putLE16(head, count);
    quint32 offset = 6 + 16 * count;
    for (int size : sizes) {
        const QByteArray image = iconImage(drawIcon(size));
        head.append(char(size >= 256 ? 0 : size));  // 0 stands for 256
        head.append(char(size >= 256 ? 0 : size));
        head.append(char(0));  // no palette
        head.append(char(0));
        putLE16(head, 1);
        putLE16(head, 32);
        putLE32(head, quint32(image.size()));
        putLE32(head, offset);
        offset += quint32(image.size());
        images += image;
    }
    QFile file(name);
    return file.open(QIODevice::WriteOnly) && file.write(head + images) == head.size() + images.size()
        && file.flush();
}

} // namespace

int main(int argc, char* argv[])
{
    // Shapes on images need no application object, so no display and no platform.
    if (argc != 2) {
        std::fprintf(stderr, "Usage: ventholm-icon FOLDER\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!folder.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "ventholm-icon: cannot make %s\n", argv[1]);
        return 1;
    }

    QSvgGenerator svg;
    svg.setFileName(folder.filePath(QStringLiteral("ventholm.svg")));
    svg.setSize(QSize(32, 32));
    svg.setViewBox(QRect(0, 0, 32, 32));
    svg.setTitle(QStringLiteral("Ventholm"));
    {
        QPainter p(&svg);
        vt::DrawStationIcon(p, 32);
    }

    for (int size : { 16, 22, 24, 32, 48, 64, 128, 256 }) {
        const QImage image = drawIcon(size);
        const QString name = folder.filePath(QStringLiteral("ventholm-%1.png").arg(size));
        if (!image.save(name, "PNG")) {
            std::fprintf(stderr, "ventholm-icon: cannot write %s\n", qPrintable(name));
            return 1;
        }
    }
    const QString ico = folder.filePath(QStringLiteral("ventholm.ico"));
    if (!writeIco(ico)) {
        std::fprintf(stderr, "ventholm-icon: cannot write %s\n", qPrintable(ico));
        return 1;
    }
    return 0;
}
