// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Cuts the byte stream from the node into lines, each ended by a carriage return, for
// the log and the display alike, so the two cannot disagree on what a line is. Whatever
// follows a carriage return (a line feed, the start of the next sentence) begins the
// next line. A line that grows past the bound without a carriage return is a runaway:
// it is reported once, as an empty line, and dropped up to its carriage return; the
// lines around it are untouched. No widgets, no port: bytes in, lines out.
#include <QByteArray>
#include <QByteArrayView>

#include <algorithm>

namespace vt {

// The longest sentence the station keeps; a longer one is dropped unlogged.
inline constexpr qsizetype kMaxSentence = 4096;

class LineFramer {
public:
    // The longest line kept, its carriage return aside.
    static constexpr qsizetype kMaxLine = kMaxSentence;

    // Calls took(QByteArrayView line) for each line the bytes end, carriage return
    // included, and took({}) when a runaway passes the bound. The view lives for the call.
    template <typename Took>
    void feed(QByteArrayView bytes, Took&& took)
    {
        while (!bytes.isEmpty()) {
            const qsizetype cr = bytes.indexOf('\r');
            const QByteArrayView piece = cr < 0 ? bytes : bytes.first(cr + 1);
            bytes = bytes.sliced(piece.size());
            if (!m_runaway && m_line.size() + piece.size() - (cr < 0 ? 0 : 1) > kMaxLine) {
                m_runaway = true;
                m_line.clear();
                took(QByteArrayView());
            }
            if (cr < 0) {
                if (!m_runaway)
                    m_line += piece;
                return;
            }
            if (!m_runaway) {
                // Most reads hold whole lines: those go out without a copy.
                if (m_line.isEmpty()) {
                    took(piece);
                } else {
                    m_line += piece;
                    took(QByteArrayView(m_line));
                    m_line.clear();
                }
            }
            m_runaway = false;
            ++m_number;
        }
    }

    // Characters of a line not yet ended, line feeds aside: a line cut in two.
    bool midLine() const
    {
        return m_runaway || std::any_of(m_line.begin(), m_line.end(), [](char c) { return c != '\n'; });
    }
    // The number of the line being received (within took, the line it was given); every
    // line ended so far counts, runaways too.
    quint64 lineNumber() const { return m_number; }
    // Forgets the line being received, so the next bytes start a line. A line cut short
    // this way counts as ended, so the next one has a number of its own.
    void clear()
    {
        if (midLine())
            ++m_number;
        m_line.clear();
        m_runaway = false;
    }

private:
    QByteArray m_line;
    bool m_runaway = false;
    quint64 m_number = 0;
};

} // namespace vt
