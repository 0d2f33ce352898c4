// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Who may open the office page from another machine: logins kept as salted, slow hashes
// (PBKDF2-HMAC-SHA256), and a session cookie signed with a key drawn from the logins
// file, so a restart of the office keeps everyone logged in and a changed password ends
// every session.
#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

namespace vt {

// "pbkdf2-sha256$ITERATIONS$SALT$HASH" (salt and hash in base64) for a password.
QByteArray HashPassword(const QByteArray& password);
bool CheckPassword(const QByteArray& password, const QByteArray& stored);

class WebLogins {
public:
    // Reads NAME HASH lines (# comments, blank lines); empty on success, else why not.
    QString read(const QString& path);
    bool empty() const { return m_hashes.isEmpty(); }
    bool check(const QString& name, const QByteArray& password) const;

    // A cookie value for a name until a moment (seconds since the epoch).
    QByteArray issue(const QString& name, qint64 until) const;
    // The name a cookie value is good for at a moment, if it is.
    std::optional<QString> holder(QByteArrayView cookie, qint64 now) const;

private:
    QByteArray sign(const QByteArray& text) const;
    QHash<QString, QByteArray> m_hashes;
    QByteArray m_key;
};

// A login's name: letters, digits, '-' and '_', 1 to 64.
bool IsLoginName(QStringView name);

} // namespace vt
