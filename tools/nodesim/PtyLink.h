// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QString>

namespace nodesim {

// The pseudo-terminal and the com<N> link pointing at its slave side.
class PtyLink {
public:
    explicit PtyLink(QString linkPath) : m_link(std::move(linkPath)) {}
    ~PtyLink() { close(); }

    // A new pseudo-terminal, raw at 9600 baud, with the link pointed at it.
    bool open(QString* error);

    // Closes both sides; the link stays and dangles until the next open.
    void close();

    // Removes the link unless something else has taken it over meanwhile.
    void removeLink() const;

    int master() const { return m_master; }
    int slave() const { return m_slave; }
    QString path() const { return m_path; }

private:
    bool pointLink(QString* error);

    QString m_link;
    QString m_path;
    int m_master = -1;
    int m_slave = -1;  // ours, so the pty lives on while the station closes and reopens
};

} // namespace nodesim
