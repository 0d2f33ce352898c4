// SPDX-License-Identifier: GPL-3.0-or-later
// The picture of a day: panels of pressure and elevation against the time of day.
#include "LogPlot.h"

#include "record/RoundTicks.h"

#include <QFont>
#include <QFontMetrics>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <vector>

namespace vt::logplot {

namespace {

// Lays out and paints the picture of a DayPlot: two header lines, then the panels two to a row,
// each with a bold title, a grid with value and time labels, and its series. Render sizes the
// image from the first panel's column count. drawPanel builds a PanelAxes from RoundTicks and the
// plot's shared time span, and drawAxes and drawSeries both map values and times through it. The
// constants are pixel margins around a plot area.
constexpr int kLeft = 82;    // room for the value labels
constexpr int kRight = 24;
constexpr int kTop = 30;     // the panel's title
constexpr int kBottom = 26;  // the time labels
constexpr int kPlotHeight = 170;
constexpr int kHeader = 44;

// The smallest step in the list that cuts the range into at most seven whole steps, by integer
// division: 3600 s gives 600 (3600/300 is 12, 3600/600 is 6), and a whole day of 86399 s gives
// 10800.
int timeStep(int range)
{
    static constexpr int steps[] = { 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600 };
    for (int s : steps)
        if (range / s <= 7)
            return s;
    return 21600;
}

// Wraps seconds past midnight into the day before formatting; seconds are shown only when asked,
// which drawAxes does for steps under a minute.
QString timeLabel(int seconds, bool withSeconds)
{
    return QTime::fromMSecsSinceStartOfDay((seconds % 86400) * 1000)
        .toString(withSeconds ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm"));
}

QString letterText(char letter)
{
    switch (letter) {
    case 'B': return QStringLiteral("base readings (B)");
    case 'R': return QStringLiteral("rover readings (R)");
    case 'T': return QStringLiteral("network readings (T)");
    case 'D': return QStringLiteral("datum readings (D)");
    default: return QStringLiteral("adjustment readings (A)");
    }
}

// Where a panel's plot area lies and how values and times map onto it.
struct PanelAxes {
    QRect box;
    double lo = 0, hi = 1;
    int first = 0, last = 1;
    // Maps lo to the box's bottom row and hi to its top row.
    double y(double v) const { return box.bottom() - (v - lo) / (hi - lo) * (box.height() - 1); }
    // Maps first to the middle of the leftmost pixel column and last to the middle of the
    // rightmost; first must differ from last, which drawPanel ensures.
    double x(double seconds) const { return box.left() + 0.5 + (seconds - first) * (box.width() - 1) / double(last - first); }
};

void drawTitle(QPainter& p, const Panel& panel, const QRect& box, const QRect& area)
{
    const QLocale numbers = QLocale::c();
    QFont titleFont = p.font();
    titleFont.setBold(true);
    p.setFont(titleFont);
    p.setPen(Qt::black);
    // The title line spans 4 to 28 pixels below the panel's top, ending just above the plot box at
    // kTop; the title sits left and the record kind with its reading count sits right.
    const QRect line(box.left(), area.top() + 4, box.width(), kTop - 6);
    p.drawText(line, Qt::AlignLeft | Qt::AlignBottom, panel.title());
    QFont small = p.font();
    small.setBold(false);
    p.setFont(small);
    p.setPen(QColor(0x55, 0x55, 0x55));
    p.drawText(line, Qt::AlignRight | Qt::AlignBottom, QStringLiteral("%1, %2").arg(letterText(panel.letter), numbers.toString(panel.points)));
}

// The grid and its labels: the panel's own value range widened to its round labels,
// and the time axis all panels share (a single instant gets a minute around it).
void drawAxes(QPainter& p, const PanelAxes& a, const AxisTicks& ticks, const QRect& area)
{
    // The frame reaches 5 pixels past the box sideways and 3 vertically; grid lines, the series
    // clip and the outline all use it.
    const QRect frame = a.box.adjusted(-5, -3, 5, 3);
    p.fillRect(frame, QColor(0xfa, 0xfb, 0xfd));
    const QPen grid(QColor(0xdd, 0xe1, 0xe8), 1);
    const QFontMetrics fm(p.font());
    for (qsizetype i = 0; i < ticks.values.size(); ++i) {
        const double yy = a.y(ticks.values.at(i));
        p.setPen(grid);
        p.drawLine(QPointF(frame.left(), yy), QPointF(frame.right(), yy));
        p.setPen(QColor(0x33, 0x33, 0x33));
        p.drawText(QRectF(area.left(), yy - fm.height() / 2.0, kLeft - 12, fm.height()), Qt::AlignRight | Qt::AlignVCenter,
                   ticks.labels.at(i));
    }
    const int tstep = timeStep(a.last - a.first);
    // Starts at the first multiple of the step at or after the first second: first 3725 with step
    // 600 gives 4200.
    for (int t = (a.first + tstep - 1) / tstep * tstep; t <= a.last; t += tstep) {
        const double xx = a.x(t);
        p.setPen(grid);
        p.drawLine(QPointF(xx, a.box.top()), QPointF(xx, a.box.bottom()));
        p.setPen(QColor(0x33, 0x33, 0x33));
        p.drawText(QRectF(xx - 40, a.box.bottom() + 4, 80, fm.height()), Qt::AlignHCenter | Qt::AlignTop,
                   timeLabel(t, tstep < 60));
    }
    p.setPen(QColor(0x88, 0x88, 0x88));
    p.setBrush(Qt::NoBrush);
    p.drawRect(frame.adjusted(0, 0, -1, -1));
}

// The series: each pixel column shows its readings' range; neighbours are joined
// unless the log has a gap between them of more than a minute, or of three times the
// panel's usual spacing when it reads more seldom. A reading joined to nothing is a dot.
void drawSeries(QPainter& p, const Panel& panel, const PanelAxes& a)
{
    const int columns = int(panel.columns.size());
    const QColor ink = panel.quantity == Quantity::Pressure ? QColor(0x10, 0x3c, 0x78) : QColor(0x1b, 0x7a, 0x3a);
    p.setPen(QPen(ink, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setClipRect(a.box.adjusted(-5, -3, 5, 3));
    std::vector<int> used;
    for (int c = 0; c < columns; ++c)
        if (panel.columns[size_t(c)].count > 0)
            used.push_back(c);
    // The panel's mean spacing between readings, from its earliest to its latest time: 1000
    // readings over 36000 s give about 36 s, so gap becomes 108 s rather than the 60 s floor.
    double spacing = 0;
    if (panel.points > 1 && !used.empty())
        spacing = double(panel.columns[size_t(used.back())].lastSeconds - panel.columns[size_t(used.front())].firstSeconds)
            / (panel.points - 1);
    const double gap = std::max(60.0, 3 * spacing);
    // False for the first used column and past the last, so joined(i + 1) on the last column looks
    // at nothing out of range.
    auto joined = [&](size_t i) {  // used[i - 1] to used[i]
        return i > 0 && i < used.size()
            && std::abs(panel.columns[size_t(used[i])].firstSeconds - panel.columns[size_t(used[i - 1])].lastSeconds) <= gap;
    };
    auto xOf = [&](int c) { return a.box.left() + 0.5 + c; };
    for (size_t i = 0; i < used.size(); ++i) {
        const Column& col = panel.columns[size_t(used[i])];
        const double xx = xOf(used[i]);
        if (joined(i))
            p.drawLine(QPointF(xOf(used[i - 1]), a.y(panel.columns[size_t(used[i - 1])].last)), QPointF(xx, a.y(col.first)));
        if (col.count > 1)
            p.drawLine(QPointF(xx, a.y(col.min)), QPointF(xx, a.y(col.max)));
        // Every column gets a dot when the panel is sparse (at most a quarter as many readings as
        // columns, 140 for 560); otherwise only a column joined on neither side gets one.
        if (panel.points <= columns / 4 || (!joined(i) && !joined(i + 1))) {
            p.setBrush(ink);
            p.drawEllipse(QPointF(xx, a.y(col.last)), 2.2, 2.2);
            p.setBrush(Qt::NoBrush);
        }
    }
    p.setClipping(false);
}

void drawPanel(QPainter& p, const Panel& panel, const DayPlot& plot, QRect area)
{
    PanelAxes a;
    a.box = QRect(area.left() + kLeft, area.top() + kTop, int(panel.columns.size()), kPlotHeight);
    drawTitle(p, panel, a.box, area);
    const AxisTicks ticks = RoundTicks(panel.min, panel.max);
    // With no ticks, the range falls back to one unit either side of the panel's own extremes.
    a.lo = ticks.values.isEmpty() ? panel.min - 1 : ticks.values.front();
    a.hi = ticks.values.isEmpty() ? panel.max + 1 : ticks.values.back();
    // All panels share the plot's time span; a single instant is widened by 30 s each way, so x()
    // never divides by zero.
    a.first = plot.firstSeconds == plot.lastSeconds ? plot.firstSeconds - 30 : plot.firstSeconds;
    a.last = plot.firstSeconds == plot.lastSeconds ? plot.lastSeconds + 30 : plot.lastSeconds;
    drawAxes(p, a, ticks, area);
    drawSeries(p, panel, a);
}

} // namespace

QImage Render(const DayPlot& plot, const QString& logName)
{
    // Every panel is taken to have as many columns as the first; with no panels, a 560-column
    // width still gives a header-only picture.
    const int columns = plot.panels.empty() ? 560 : int(plot.panels.front().columns.size());
    const int panelWidth = kLeft + columns + kRight;
    const int panelHeight = kTop + kPlotHeight + kBottom;
    // Two panels to a row, rounded up, with panel i in column i % 2. At 560 columns a panel is 666
    // by 226 pixels, so four panels make a 1332 by 504 image.
    const int rows = int(plot.panels.size() + 1) / 2;
    QImage image(2 * panelWidth, kHeader + rows * panelHeight + 8, QImage::Format_RGB32);
    image.fill(Qt::white);

    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(13);
    p.setFont(font);

    const QLocale numbers = QLocale::c();
    QFont head = font;
    head.setPixelSize(16);
    head.setBold(true);
    p.setFont(head);
    p.setPen(Qt::black);
    p.drawText(QRect(12, 6, image.width() - 24, 22), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("%1, %2, %3 to %4").arg(logName, plot.date, timeLabel(plot.firstSeconds, true),
                                                     timeLabel(plot.lastSeconds, true)));
    p.setFont(font);
    p.setPen(QColor(0x44, 0x44, 0x44));
    QString counts = QStringLiteral("%1 lines read; %2 unreadable, skipped").arg(numbers.toString(plot.lines),
                                                                            numbers.toString(plot.unreadable));
    if (plot.otherDays)
        counts += QStringLiteral("; %1 of other days").arg(numbers.toString(plot.otherDays));
    if (plot.leftOut)
        counts += QStringLiteral("; %1 of further nodes not drawn").arg(numbers.toString(plot.leftOut));
    p.drawText(QRect(12, 26, image.width() - 24, 16), Qt::AlignLeft | Qt::AlignVCenter, counts);

    for (size_t i = 0; i < plot.panels.size(); ++i) {
        const QRect area(int(i % 2) * panelWidth, kHeader + int(i / 2) * panelHeight, panelWidth, panelHeight);
        drawPanel(p, plot.panels[i], plot, area);
    }
    p.end();
    return image;
}

} // namespace vt::logplot
