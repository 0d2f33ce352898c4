// SPDX-License-Identifier: GPL-3.0-or-later
#include "WebAccess.h"

#include <QCryptographicHash>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QPasswordDigestor>
#include <QRandomGenerator>

namespace vt {

namespace {

// The iteration count is written into each hash, so changing it affects only new hashes;
// CheckPassword uses the count each stored hash names.
constexpr int kIterations = 100000;
constexpr QCryptographicHash::Algorithm kAlgorithm = QCryptographicHash::Sha256;

// Compares without telling by its time how much of a secret matched.
bool SameBytes(QByteArrayView a, QByteArrayView b)
{
    // Only the length may end the loop early; past it, every byte is visited and the differences
    // are ORed together.
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace

bool IsLoginName(QStringView name)
{
    // Names are ASCII only, so the Latin-1 conversions in read, issue and holder keep them intact,
    // and they hold no '.', which holder relies on when it splits a cookie at its first dot.
    if (name.isEmpty() || name.size() > 64)
        return false;
    return std::all_of(name.begin(), name.end(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_';
    });
}

QByteArray HashPassword(const QByteArray& password)
{
    // A fresh 16-byte salt from the system generator; the 32-byte key is the size of one SHA-256
    // digest.
    QByteArray salt(16, Qt::Uninitialized);
    QRandomGenerator::system()->generate(salt.begin(), salt.end());
    const QByteArray hash = QPasswordDigestor::deriveKeyPbkdf2(kAlgorithm, password, salt, kIterations, 32);
    return "pbkdf2-sha256$" + QByteArray::number(kIterations) + '$' + salt.toBase64() + '$' + hash.toBase64();
}

bool CheckPassword(const QByteArray& password, const QByteArray& stored)
{
    const QList<QByteArray> parts = stored.split('$');
    if (parts.size() != 4 || parts[0] != "pbkdf2-sha256")
        return false;
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    // The upper bound keeps a mistyped file from stalling the office for minutes.
    if (!ok || iterations < 1 || iterations > 10'000'000)
        return false;
    const QByteArray salt = QByteArray::fromBase64(parts[2]), hash = QByteArray::fromBase64(parts[3]);
    if (salt.isEmpty() || hash.isEmpty())
        return false;
    // The derived length is taken from the stored hash, so a hash of any length compares against
    // one of the same size.
    return SameBytes(QPasswordDigestor::deriveKeyPbkdf2(kAlgorithm, password, salt, iterations, quint64(hash.size())), hash);
}

QString WebLogins::read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    // At most 1 MiB of the file is read.
    const QByteArray text = file.read(1 << 20);
    m_hashes.clear();
    int number = 0;
    for (const QByteArray& raw : text.split('\n')) {
        ++number;
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        // simplified() folds tabs and runs of spaces, so any whitespace may separate name and
        // hash. A name given twice keeps its last hash, since insert replaces.
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() != 2 || !IsLoginName(QString::fromLatin1(parts[0])) || !parts[1].startsWith("pbkdf2-sha256$"))
            return QStringLiteral("line %1 is not NAME HASH (a hash as ventholm-office --hash-password prints it)").arg(number);
        m_hashes.insert(QString::fromLatin1(parts[0]), parts[1]);
    }
    if (m_hashes.isEmpty())
        return QStringLiteral("holds no login");
    // The key depends on the whole text, comments included, so any edit to the file ends every
    // session; it is set only when the file was read without fault.
    m_key = QCryptographicHash::hash("ventholm office session\n" + text, kAlgorithm);
    return {};
}

bool WebLogins::check(const QString& name, const QByteArray& password) const
{
    const auto it = m_hashes.constFind(name);
    // An unknown name costs the same as a known one.
    static const QByteArray dummy = HashPassword(QByteArray());
    const bool good = CheckPassword(password, it == m_hashes.constEnd() ? dummy : *it);
    return good && it != m_hashes.constEnd();
}

QByteArray WebLogins::sign(const QByteArray& text) const
{
    return QMessageAuthenticationCode::hash(text, m_key, kAlgorithm).toHex();
}

// The cookie is "NAME.UNTIL.MAC", with the MAC as 64 hex characters of HMAC-SHA256 over
// "NAME.UNTIL".
QByteArray WebLogins::issue(const QString& name, qint64 until) const
{
    const QByteArray text = name.toLatin1() + '.' + QByteArray::number(until);
    return text + '.' + sign(text);
}

std::optional<QString> WebLogins::holder(QByteArrayView cookie, qint64 now) const
{
    // An empty key means no logins file was read, so no cookie is ever good; the 256-byte cap
    // bounds the work done on a cookie.
    if (m_key.isEmpty() || cookie.size() > 256)
        return std::nullopt;
    // The last dot separates the MAC from the signed text, and the text's first dot ends the name.
    const qsizetype dot = cookie.lastIndexOf('.');
    if (dot <= 0)
        return std::nullopt;
    const QByteArrayView text = cookie.first(dot);
    if (!SameBytes(sign(text.toByteArray()), cookie.sliced(dot + 1)))
        return std::nullopt;
    const qsizetype nameEnd = text.indexOf('.');
    bool ok = false;
    const qint64 until = text.sliced(nameEnd + 1).toLongLong(&ok);
    const QString name = QString::fromLatin1(text.first(nameEnd));
    // The signature alone is not enough: the time must not have passed, and the name must still be
    // in the file.
    if (nameEnd <= 0 || !ok || until < now || !m_hashes.contains(name))
        return std::nullopt;
    return name;
}

} // namespace vt
