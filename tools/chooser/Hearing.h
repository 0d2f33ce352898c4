// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a port carried while the chooser listened: the node network's good sentences,
// someone else's data, or nothing. Bytes in, a verdict out; no port, no clock.
#include "sentence/LineFramer.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QMap>
#include <QSet>
#include <QString>

namespace vt::chooser {

class Hearing {
public:
    void feed(QByteArrayView bytes);

    qint64 bytes() const { return m_bytes; }
    // Node records with a good check value; other lines with one are counted apart.
    int goodSentences() const { return m_good; }
    bool carriesNetwork() const { return m_good > 0; }
    // Network id to the node ids heard from it, as the sentences wrote them.
    const QMap<QByteArray, QSet<QByteArray>>& nodes() const { return m_nodes; }

    // "carries the node network: 14 good sentences from network 12, nodes 3, 5 and 7",
    // "NMEA or another device: 40 good lines, none a node's record", "silent",
    // "data, but no good sentences (another device?)"; while still listening,
    // what has been heard so far.
    QString verdict(bool done) const;

private:
    void took(QByteArrayView line);

    LineFramer m_framer;
    qint64 m_bytes = 0;
    int m_good = 0;
    int m_goodLines = 0;
    QMap<QByteArray, QSet<QByteArray>> m_nodes;
};

// "3", "3 and 5", "3, 5 and 7": ids in numeric order where they are numbers.
QString JoinIds(QList<QByteArray> ids);

} // namespace vt::chooser
