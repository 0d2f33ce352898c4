// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The node network played on a pseudo-terminal: sentences go out at their pace (or a
// log's), with the faults the options ask for, and the station's commands come back.
#include "Faults.h"
#include "NodeNetwork.h"
#include "Options.h"
#include "PtyLink.h"
#include "Replay.h"

#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <deque>
#include <memory>

namespace nodesim {

class Simulator {
public:
    explicit Simulator(const Options& o);
    ~Simulator() { m_link.removeLink(); }

    // Reads the log to replay, if any, opens the line and sends the first sentence.
    bool start(QString* error);

private:
    struct Out {
        QByteArray bytes;
        int delayMs = 0;
        bool dropLink = false;
        QByteArray ends;  // the sentence whose carriage return these bytes carry
    };

    bool openLine(QString* error);
    // One sentence slot: the next sentence, then the wait until the following slot.
    void slot();
    void finishReplay();
    // The sentence and the faults around it, queued for the line.
    void send(QByteArray s);
    void queue(Out out);
    void writeHead();
    void traceSentence(const QByteArray& s);
    // True when every byte went out.
    bool write(const QByteArray& bytes);
    void dropLink();
    void readCommands();

    const Options m_o;
    PtyLink m_link;
    NodeNetwork m_net;
    LineFaults m_faults;
    CommandSplitter m_splitter;
    std::unique_ptr<QSocketNotifier> m_reader;
    QTimer m_slotTimer;
    QTimer m_writeTimer;
    std::deque<Out> m_out;
    QElapsedTimer m_clock;
    double m_dueMs = 0.0;
    double m_simTime = 0.0;
    int m_sentences = 0;
    bool m_warnedFull = false;
    QList<LogLine> m_log;
    qsizetype m_next = 0;
    int m_drainChecks = 0;
    std::FILE* m_trace = nullptr;
};

} // namespace nodesim
