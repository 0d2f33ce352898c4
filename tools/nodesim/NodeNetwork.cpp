// SPDX-License-Identifier: GPL-3.0-or-later
#include "NodeNetwork.h"

#include "sentence/Checksum.h"

#include <QList>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace nodesim {

namespace {
// These are the standard-atmosphere sea-level pressure, the lapse factor per metre and the
// exponent that PressureAt and ElevationAt share.
constexpr double kSeaLevelMb = 1013.25;
constexpr double kLapse = 2.25577e-5;
constexpr double kExponent = 5.25588;
constexpr double kInHgPerMb = 0.0295299830714;
constexpr double kFeetPerMetre = 1.0 / 0.3048;
constexpr std::size_t kMaxPending = 16;  // a station hammering pings must not grow the queue without bound

// Fixed decimals, never "-0.00" for a value that rounds to zero.
QByteArray fixed(double v, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    // Rounding first, then replacing a zero result: -0.001 rounds to -0.0, which compares equal to
    // 0.0 and is overwritten with a positive zero.
    double r = std::round(v * scale) / scale;
    if (r == 0.0)
        r = 0.0;
    return QByteArray::number(r, 'f', decimals);
}

bool toInt(QByteArrayView text, int lo, int hi, int* out)
{
    bool ok = false;
    // Surrounding spaces are allowed. A value outside lo..hi, or one that is not a whole number,
    // returns false and leaves *out untouched.
    const int v = text.trimmed().toInt(&ok);
    if (!ok || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

void queueOnce(std::deque<int>& q, int index)
{
    // Skips an index already waiting and stops at kMaxPending, so repeated announcement periods
    // never stack the same node.
    if (q.size() < kMaxPending && std::find(q.begin(), q.end(), index) == q.end())
        q.push_back(index);
}
} // namespace

QByteArray Frame(QByteArrayView body)
{
    QByteArray s = body.toByteArray();
    s += '*';
    // The check digits cover only the body, not the '*' or the line end.
    s += vt::ChecksumText(body);
    s += "\r\n";
    return s;
}

double PressureAt(double elevationM)
{
    // For example, 0 m gives 1013.25 mb and 120 m gives about 998.9 mb.
    return kSeaLevelMb * std::pow(1.0 - kLapse * elevationM, kExponent);
}

double ElevationAt(double pressureMb)
{
    // Inverse of PressureAt, so ElevationAt(PressureAt(h)) gives back h up to rounding.
    return (1.0 - std::pow(pressureMb / kSeaLevelMb, 1.0 / kExponent)) / kLapse;
}

NodeNetwork::NodeNetwork(Role role, bool imperial, quint32 seed)
    : m_rng(seed)
    , m_nodes { { kCableNodeId, 120.0 }, { 1, 95.0 }, { 5, 140.0 }, { 7, 210.0 } }
    , m_role(role)
    , m_imperial(imperial)
{
}

int NodeNetwork::nodeIndex(int id) const
{
    // The first match wins, so if command 2 gives the cable node an id another node also has,
    // index 0 is the one found.
    for (int i = 0; i < m_nodes.size(); ++i)
        if (m_nodes[i].id == id)
            return i;
    return -1;
}

NodeNetwork::Reading NodeNetwork::read(int index, double t)
{
    // The weather moves every node alike; a slow swell of a few tenths of a millibar.
    const double weather = 0.35 * std::sin(2.0 * std::numbers::pi * t / 600.0);
    // Each call draws one noise sample, so the order of reads for a seed fixes every later value.
    // The elevation is derived back from the noisy pressure, so it wanders with the swell and the
    // noise.
    const double p = PressureAt(m_nodes[index].elevationM) + weather + m_noise(m_rng);
    return { p, ElevationAt(p) };
}

QByteArray NodeNetwork::pressureText(double mb) const
{
    // Imperial gives inHg to 3 decimals, metric gives mb to 2; for example, 998.92 mb becomes
    // 29.498 inHg.
    return m_imperial ? fixed(mb * kInHgPerMb, 3) : fixed(mb, 2);
}

QByteArray NodeNetwork::elevationText(double m) const
{
    return fixed(m_imperial ? m * kFeetPerMetre : m, 1);
}

QByteArray NodeNetwork::plainBody(int net, int node, char letter, const Reading& r) const
{
    // The fields are net, node, letter, units flag (1 for imperial), pressure and elevation, as in
    // "12,3,R,0,998.92,120.0".
    return QByteArray::number(net) + ',' + QByteArray::number(node) + ',' + letter + ','
        + (m_imperial ? "1," : "0,") + pressureText(r.pressureMb) + ',' + elevationText(r.elevationM);
}

QByteArray NodeNetwork::datumBody(double t)
{
    const Reading own = read(0, t);
    // A datum on the cable node itself reuses its own reading, so the difference is exactly zero
    // and no second noise sample is drawn.
    const Reading datum = m_datumNode == 0 ? own : read(m_datumNode, t);
    const double dElev = m_imperial ? (own.elevationM - datum.elevationM) * kFeetPerMetre
                                    : own.elevationM - datum.elevationM;
    // The fields are net, cable node id, A or D, direction flag, units flag, pressure difference,
    // a literal 0, datum value, and relative elevation plus datum. Adjust mode adds the relative
    // elevation minus the datum. The direction flag changes no value.
    QByteArray b = QByteArray::number(m_netId) + ',' + QByteArray::number(m_nodes[0].id) + ','
        + (m_mode == Mode::Adjust ? "A," : "D,") + (m_inverse ? "-1," : "1,")
        + (m_imperial ? "1," : "0,") + pressureText(own.pressureMb - datum.pressureMb) + ",0,"
        + fixed(m_datumValue, 2) + ',' + fixed(dElev + m_datumValue, 1);
    if (m_mode == Mode::Adjust)
        b += ',' + fixed(dElev - m_datumValue, 2);
    return b;
}

QByteArray NodeNetwork::nextBody(double t)
{
    // Before kFirstAnnounce the block is -1, which equals the initial m_announceBlock, so nothing
    // is queued. At t=5 the block is 0 and nodes 5 and 7 are queued; this happens again at t=30,
    // 60 and so on.
    const long block = t < kFirstAnnounce ? -1 : long(std::floor(t / kAnnouncePeriod));
    if (block > m_announceBlock) {
        m_announceBlock = block;
        for (int id : { 5, 7 })
            if (const int i = nodeIndex(id); i > 0)
                queueOnce(m_announcements, i);
    }
    // Pings come before announcements, and at most one queued entry is served per slot. That slot
    // then carries no reading of the cable node's own.
    for (auto* q : { &m_pings, &m_announcements }) {
        if (q->empty())
            continue;
        const int i = q->front();
        q->pop_front();
        // A ping of the cable node reports under the current net id; the relayed nodes keep
        // kNetId.
        return plainBody(i == 0 ? m_netId : kNetId, m_nodes[i].id, 'T', read(i, t));
    }
    if (m_mode != Mode::Plain) {
        // The first slot under a new datum stamps the start of the auto-adjust countdown.
        if (m_datumSince < 0)
            m_datumSince = t;
        // This switch happens once per datum. For example, auto-adjust 20 with a datum first sent
        // at t=40 gives Adjust from the slot at t=60 onward.
        if (m_autoAdjust > 0 && !m_autoAdjusted && m_mode == Mode::Datum && t - m_datumSince >= m_autoAdjust) {
            m_mode = Mode::Adjust;
            m_autoAdjusted = true;
        }
        return datumBody(t);
    }
    // With no pings, no announcements and no datum, the cable node reports itself, lettered by its
    // role.
    return plainBody(m_netId, m_nodes[0].id, m_role == Role::Base ? 'B' : 'R', read(0, t));
}

bool NodeNetwork::applyCommand(QByteArrayView command)
{
    // The trailing '!' is optional, so "9,5!" and "9,5" parse the same.
    if (command.endsWith('!'))
        command.chop(1);
    const QList<QByteArray> f = command.toByteArray().split(',');
    const QByteArray op = f[0].trimmed();
    // The first field must be a single digit 1..9, so "10,4" or an empty command is refused.
    if (op.size() != 1 || op[0] < '1' || op[0] > '9')
        return false;
    // Every case checks its exact argument count, so extra fields make a command fail instead of
    // being ignored.
    const auto args = f.size() - 1;
    int n = 0;
    switch (op[0]) {
    case '1':
        if (args != 1 || !toInt(f[1], 0, 9999, &n))
            return false;
        m_netId = n;
        return true;
    case '2':
        if (args != 1 || !toInt(f[1], 0, 9999, &n))
            return false;
        // After this, pings and datums that name the old id no longer reach the cable node.
        m_nodes[0].id = n;
        return true;
    case '3':
        if (args != 1 || !toInt(f[1], 0, 1, &n))
            return false;
        m_imperial = n == 1;
        return true;
    case '4':
        return args == 2 && setDatum(f[1], f[2]);
    case '5':
    case '6':
    case '7':
        return args == 0 && changeMode(op[0]);
    case '8':
        if (args != 1 || !toInt(f[1], 0, 1, &n))
            return false;
        m_inverse = n == 1;
        return true;
    case '9':
        if (args != 1 || !toInt(f[1], 0, 9999, &n) || nodeIndex(n) < 0)
            return false;
        // The ping queue is capped at kMaxPending but, unlike announcements, may hold the same
        // node more than once.
        if (m_pings.size() >= kMaxPending)
            return false;
        m_pings.push_back(nodeIndex(n));
        return true;
    }
    return false;
}

bool NodeNetwork::setDatum(const QByteArray& value, const QByteArray& node)
{
    bool ok = false;
    int n = 0;
    const double d = value.trimmed().toDouble(&ok);
    // A non-finite value such as "inf" or "nan" is refused, as is any node id not in the network.
    if (!ok || !std::isfinite(d) || !toInt(node, 0, 9999, &n) || nodeIndex(n) < 0)
        return false;
    m_datumValue = d;
    m_datumNode = nodeIndex(n);
    // Each new datum returns to Datum mode and restarts the auto-adjust countdown, even after an
    // earlier datum had already adjusted.
    m_mode = Mode::Datum;
    m_datumSince = -1.0;
    m_autoAdjusted = false;
    return true;
}

bool NodeNetwork::changeMode(char op)
{
    switch (op) {
    case '5':  // adjusting only means something against a datum
        if (m_mode == Mode::Plain)
            return false;
        m_mode = Mode::Adjust;
        return true;
    case '6':
        m_mode = Mode::Plain;
        // Plain mode forgets the datum, so commands 5 and 7 fail until a new command 4 arrives.
        m_datumNode = -1;
        m_datumValue = 0.0;
        return true;
    case '7':
        if (m_mode == Mode::Plain)
            return false;
        m_mode = Mode::Datum;
        return true;
    }
    return false;
}

QList<QByteArray> CommandSplitter::feed(QByteArrayView bytes)
{
    QList<QByteArray> out;
    for (const char c : bytes) {
        // Bytes below 32 are dropped wherever they fall, even inside a command, so "9,\r5!"
        // arrives as "9,5!".
        if (quint8(c) < 32)
            continue;  // line ends or noise between commands are not part of any command
        m_pending += c;
        // A '!' closes the command, even as its only byte. Once pending text grows past 256 bytes,
        // only its last 64 bytes are kept.
        if (c == '!') {
            out.append(m_pending);
            m_pending.clear();
        } else if (m_pending.size() > 256) {
            // No '!' for this long: keep the tail so a late command still gets through.
            m_pending.remove(0, m_pending.size() - 64);
        }
    }
    return out;
}

} // namespace nodesim
