// SPDX-License-Identifier: GPL-3.0-or-later
#include "Hearing.h"

#include "record/RecordLayout.h"
#include "sentence/Checksum.h"

#include <QStringList>

#include <algorithm>

namespace vt::chooser {

namespace {
// Ids come off the line: a flood of made-up ones must not grow the tables.
constexpr qsizetype kMaxIds = 32;
// Ids are cut to their first 12 bytes, so two ids that differ only after byte 12 are stored as
// one.
constexpr qsizetype kMaxIdLength = 12;
} // namespace

// The list is taken by value so the function can sort its own copy. An empty list gives an empty
// string. Sorting {"10", "2", "x"} gives "2, 10 and x".
QString JoinIds(QList<QByteArray> ids)
{
    // Two numbers compare by value. A number sorts before a non-number, and non-numbers compare
    // byte by byte.
    std::sort(ids.begin(), ids.end(), [](const QByteArray& a, const QByteArray& b) {
        bool na = false;
        bool nb = false;
        const qlonglong x = a.toLongLong(&na);
        const qlonglong y = b.toLongLong(&nb);
        if (na && nb)
            return x < y;
        return na != nb ? na : a < b;
    });
    QStringList shown;
    for (const QByteArray& id : ids)
        shown << QString::fromLatin1(id);
    if (shown.size() < 2)
        return shown.join(QString());
    const QString last = shown.takeLast();
    return shown.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

// Every byte offered is counted, including parts of lines not yet ended. The framer calls took
// once for each line it completes.
void Hearing::feed(QByteArrayView bytes)
{
    m_bytes += bytes.size();
    m_framer.feed(bytes, [this](QByteArrayView line) { took(line); });
}

void Hearing::took(QByteArrayView line)
{
    // A line that fails its check value counts for nothing. One that passes counts as a good line
    // even when it is not a node record.
    if (line.isEmpty() || !VerifyChecksum(line))
        return;
    ++m_goodLines;
    if (!IsNodeRecord(line))
        return;
    ++m_good;
    QByteArray fields[2];
    // The first two fields of a node record are read as the network id and the node id.
    SplitSentence(line, fields, 2);
    const QByteArray net = fields[0].trimmed().left(kMaxIdLength);
    const QByteArray node = fields[1].trimmed().left(kMaxIdLength);
    // Past 32 networks, a new network's ids are dropped, and each network keeps at most 32 nodes.
    // m_good has already been counted, so the sentence total still includes records whose ids were
    // dropped.
    if (!m_nodes.contains(net) && m_nodes.size() >= kMaxIds)
        return;
    QSet<QByteArray>& known = m_nodes[net];
    if (known.size() < kMaxIds)
        known.insert(node);
}

QString Hearing::verdict(bool done) const
{
    // With no node record, the words depend on whether any line passed its check, and on whether
    // any byte came at all.
    if (m_good == 0) {
        if (m_goodLines > 0) {
            const QString lines = m_goodLines == 1 ? QStringLiteral("1 good line")
                                                   : QStringLiteral("%1 good lines").arg(m_goodLines);
            return done ? QStringLiteral("NMEA or another device: %1, none a node's record").arg(lines)
                        : QStringLiteral("listening…: %1, none a node's record yet").arg(lines);
        }
        if (m_bytes == 0)
            return done ? QStringLiteral("silent") : QStringLiteral("listening…");
        return done ? QStringLiteral("data, but no good sentences (another device?)")
                    : QStringLiteral("listening…: data, no good sentence yet");
    }
    // Node ids are joined across networks. With network 12 nodes {3, 5} and network 14 node {5},
    // the verdict names nodes 3 and 5.
    QSet<QByteArray> allNodes;
    for (const QSet<QByteArray>& n : m_nodes)
        allNodes.unite(n);
    const QString sentences = m_good == 1 ? QStringLiteral("1 good sentence")
                                          : QStringLiteral("%1 good sentences").arg(m_good);
    return QStringLiteral("carries the node network: %1 from %2 %3, %4 %5")
        .arg(sentences, m_nodes.size() == 1 ? QStringLiteral("network") : QStringLiteral("networks"),
             JoinIds(m_nodes.keys()), allNodes.size() == 1 ? QStringLiteral("node") : QStringLiteral("nodes"),
             JoinIds(allNodes.values()));
}

} // namespace vt::chooser
