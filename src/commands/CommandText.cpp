// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/CommandText.h"

#include <initializer_list>

namespace vt::cmd {

namespace {
// Arguments go out exactly as typed; the node does its own checking.
QByteArray sentence(char number, std::initializer_list<QString> args)
{
    // The first byte is the command's number; each caller passes one digit from '1' to '9'.
    QByteArray out(1, number);
    // Each argument follows its own comma, so SetDatum("12.5", "3") gives "4,12.5,3!".
    for (const QString& a : args) {
        out.append(',');
        out.append(a.toLatin1());
    }
    // '!' closes every sentence; with no arguments, Reset gives just "6!".
    out.append('!');
    return out;
}
} // namespace

QByteArray SetNetId(const QString& n) { return sentence('1', {n}); }
QByteArray SetNodeId(const QString& n) { return sentence('2', {n}); }
QByteArray Units(bool imperial) { return imperial ? QByteArrayLiteral("3,1!") : QByteArrayLiteral("3,0!"); }
QByteArray SetDatum(const QString& value, const QString& node) { return sentence('4', {value, node}); }
QByteArray Adjust() { return sentence('5', {}); }
QByteArray Reset() { return sentence('6', {}); }
QByteArray Resume() { return sentence('7', {}); }
QByteArray Inverse(bool enabled) { return enabled ? QByteArrayLiteral("8,1!") : QByteArrayLiteral("8,0!"); }
QByteArray Ping(const QString& node) { return sentence('9', {node}); }

QString Describe(const QByteArray& sentence)
{
    // Index 0 is null because 0 is no command; the range check below keeps it from being read.
    static const char* const names[] = { nullptr, "NetID", "NodeID", "units", "datum", "adjust",
                                         "reset", "resume", "inverse", "ping" };
    const QString text = QString::fromLatin1(sentence);
    // An empty sentence counts as number 0 and is returned as it is.
    const int number = sentence.isEmpty() ? 0 : sentence.at(0) - '0';
    // The second byte must be ',' or '!', so "10!" is not taken for NetID and stays as typed.
    if (number >= 1 && number <= 9 && sentence.size() >= 2 && (sentence.at(1) == ',' || sentence.at(1) == '!'))
        return QStringLiteral("%1 (%2)").arg(QLatin1String(names[number]), text);
    return text;
}

} // namespace vt::cmd
