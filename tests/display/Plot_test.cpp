// SPDX-License-Identifier: GPL-3.0-or-later
// The measurement histories and their charts: filling, shifting, baselines, titles,
// units, and the two reset procedures that the display depends on.
#include "display/Chart.h"
#include "support/Station.h"

#include <QChart>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <vector>


namespace {

// Reads one row without moving the chart's current row, which is the fill position.
QString rowText(vt::Chart* chart, int row)
{
    // Restoring the saved row matters because later checks read Row() as the position of the next
    // reading. A helper that moved it would shift where that reading lands.
    const int keep = chart->Row();
    chart->setRow(row);
    const QString text = chart->Data();
    chart->setRow(keep);
    return text;
}

// Reads rows 1 through RowCount() in order, so a ten-row chart always yields ten strings. Rows
// with nothing charted come back as the empty text the tests expect.
QStringList rowTexts(vt::Chart* chart)
{
    QStringList rows;
    for (int r = 1; r <= chart->RowCount(); ++r)
        rows << rowText(chart, r);
    return rows;
}

// Pads the used rows with empty strings up to the charts' ten rows. For example, { "0.25" }
// becomes "0.25" followed by nine empty strings. A list already holding ten or more is returned
// unchanged.
QStringList expectedRows(const QStringList& used)
{
    QStringList rows = used;
    while (rows.size() < 10)
        rows << QString();
    return rows;
}

// Stops at the first drawn point whose x or y is NaN or infinite. A chart with no points counts as
// finite.
bool allFinite(vt::Chart* chart)
{
    for (const QPointF& p : chart->drawnPoints())
        if (!std::isfinite(p.x()) || !std::isfinite(p.y()))
            return false;
    return true;
}

// Plain number text for values that are exact in binary (whole numbers and halves).
QString num(double v) { return QString::number(v, 'g', 15); }

// After a clear, the readings go into history slot 1 and chart row 1, and the fill row moves to 2.
// Each row shows its reading minus the truncated baseline: 1013.25 - 1013 = 0.25 and 120.5 - 120 =
// 0.5. The titles show that baseline.
TEST(PlotMeasurement, FirstReadingAfterAResetGoesToRowOne)
{
    Station s;
    // The fixture reports a failed start in startError. Stopping here keeps every later check from
    // running against a window that never came up.
    ASSERT_TRUE(s.startError.isEmpty()) << s.startError.toStdString();
    showUnits(*s.w, false);
    s.w->ClearDisplays();

    // The arguments used throughout are the node number shown in the title, the record letter, the
    // units flag ("0" metric, "1" imperial), the pressure text and the elevation text.
    s.w->PlotMeasurement("3", "B", "0", "1013.25", "120.5");

    // The histories start at index 1; element 0 is never filled by a reading.
    EXPECT_EQ(s.w->PressureHistory[1], 1013.25);
    EXPECT_EQ(s.w->ElevationHistory[1], 120.5);
    EXPECT_EQ(rowTexts(s.w->mscPressure), expectedRows({ "0.25" }));
    EXPECT_EQ(rowTexts(s.w->mscElevation), expectedRows({ "0.5" }));
    EXPECT_EQ(s.w->mscPressure->Row(), 2);
    EXPECT_EQ(s.w->mscElevation->Row(), 2);
    EXPECT_EQ(s.w->mscPressure->TitleText(), "Absolute Pressure (Base 3, 0=1013 mb)");
    EXPECT_EQ(s.w->mscElevation->TitleText(), "Absolute Elevation (Base 3, 0=120 m)");
    // The metric option is checked because the selected units already match the node's flag "0".
    EXPECT_TRUE(s.w->optUnitsMetric->isChecked());
    EXPECT_FALSE(s.w->SuppressOptionCommands);
    EXPECT_TRUE(s.sent(100).isEmpty()) << "following the node's units sends nothing";
}

TEST(PlotMeasurement, TenReadingsFillTheRowsAndLaterOnesShift)
{
    Station s;
    showUnits(*s.w, false);
    // Squares keep every row distinct, so a missed or doubled shift shows.
    const auto pressure = [](int k) { return 1000.0 + k * k; };
    // The elevation falls by 0.5 per reading, so its minimum is always the newest value and the
    // baseline lands on halves. For k=3 the value is 48.5, the baseline 48 and the row 0.5.
    const auto elevation = [](int k) { return 50.0 - 0.5 * k; };

    for (int k = 1; k <= 12; ++k) {
        s.w->PlotMeasurement("3", "B", "0", num(pressure(k)), num(elevation(k)));
        SCOPED_TRACE(k);
        // Readings 1 to 10 fill the rows. From the eleventh on, the oldest one drops out.
        const int used = std::min(k, 10);
        // For k=12, used is 10, so first is 3 and readings 3 to 12 remain.
        const int first = k - used + 1;  // oldest reading still kept
        QStringList p;
        QStringList e;
        // Starting far above any reading lets the first comparison replace the start value.
        double pBase = 1e9;
        double eBase = 1e9;
        for (int j = first; j <= k; ++j) {
            pBase = std::min(pBase, pressure(j));
            eBase = std::min(eBase, elevation(j));
        }
        // This mirrors the chart's baseline rule. For k=12 the pressures run from 1009 to 1144,
        // the baseline is 1009, and reading 4 (1016) shows as 7.
        pBase = std::trunc(pBase);
        eBase = std::trunc(eBase);
        for (int j = first; j <= k; ++j) {
            p << num(pressure(j) - pBase);
            e << num(elevation(j) - eBase);
            // The oldest kept reading always sits in slot 1. For k=12, reading 3 is in slot 1 and
            // reading 12 in slot 10.
            EXPECT_EQ(s.w->PressureHistory[size_t(j - first + 1)], pressure(j));
            EXPECT_EQ(s.w->ElevationHistory[size_t(j - first + 1)], elevation(j));
        }
        EXPECT_EQ(rowTexts(s.w->mscPressure), expectedRows(p));
        EXPECT_EQ(rowTexts(s.w->mscElevation), expectedRows(e));
        // The fill row stops at 10. Once the chart is full, each new reading goes into the last
        // row after the others shift up: k=9 gives 10, and k=10 gives min(11, 10) = 10.
        EXPECT_EQ(s.w->mscPressure->Row(), std::min(k + 1, 10));
        EXPECT_EQ(s.w->mscElevation->Row(), std::min(k + 1, 10));
        EXPECT_EQ(s.w->mscPressure->TitleText(),
                  QStringLiteral("Absolute Pressure (Base 3, 0=%1 mb)").arg(num(pBase)));
        // One drawn point per kept reading, so the drawn count tops out at ten.
        EXPECT_EQ(s.w->mscPressure->drawnPoints().size(), used);
    }
}

// The third reading, 1009.75, drops the pressure baseline from 1013 to 1009, so the earlier rows
// are recomputed. 1013.25 becomes 4.25, 1015.5 becomes 6.5, and the new row is 0.75. Elevation
// drops from 120 to 118 the same way.
TEST(PlotMeasurement, ALowerReadingMovesTheBaselineAndRedrawsEveryRow)
{
    Station s;
    showUnits(*s.w, false);
    s.w->PlotMeasurement("3", "B", "0", "1013.25", "120.5");
    s.w->PlotMeasurement("3", "B", "0", "1015.5", "121");
    EXPECT_EQ(rowTexts(s.w->mscPressure), expectedRows({ "0.25", "2.5" }));

    s.w->PlotMeasurement("3", "B", "0", "1009.75", "118.25");

    EXPECT_EQ(rowTexts(s.w->mscPressure), expectedRows({ "4.25", "6.5", "0.75" }));
    EXPECT_EQ(rowTexts(s.w->mscElevation), expectedRows({ "2.5", "3", "0.25" }));
    EXPECT_EQ(s.w->mscPressure->TitleText(), "Absolute Pressure (Base 3, 0=1009 mb)");
    EXPECT_EQ(s.w->mscElevation->TitleText(), "Absolute Elevation (Base 3, 0=118 m)");
}

// Each case starts from a fresh station so no baseline carries over. The elevation is held at 10
// so only the pressure drives the checks.
TEST(PlotMeasurement, BaselineIsTheTruncatedMinimumCappedAt100000)
{
    struct Case {
        const char* name;
        std::vector<const char*> readings;
        const char* baseline;
        QStringList rows;
    };
    // Truncation goes toward zero, so -12.5 gives -12; then 3 - (-12) = 15 and -12.5 - (-12) =
    // -0.5. Text is read by its leading number. Text with no number, or a number beyond double
    // range, counts as 0. That is why "abc" pulls the baseline down to 0 and 1013.25 shows
    // unchanged.
    const Case cases[] = {
        { "negative minimum truncates toward zero", { "3", "-12.5" }, "-12", { "15", "-0.5" } },
        { "small negative gives zero, not minus zero", { "-0.75" }, "0", { "-0.75" } },
        { "whole minimum", { "1013", "1014.5" }, "1013", { "0", "1.5" } },
        { "all at or above the cap", { "100000", "250000.5" }, "100000", { "0", "150000.5" } },
        { "one reading above the cap", { "123456" }, "100000", { "23456" } },
        { "text after the number is ignored", { "1013.25mb" }, "1013", { "0.25" } },
        { "text without a number reads as 0", { "1013.25", "abc" }, "0", { "1013.25", "0" } },
        { "beyond double range reads as 0", { "1013.25", "1e999" }, "0", { "1013.25", "0" } },
        { "negative beyond double range reads as 0", { "-1e999", "5.5" }, "0", { "0", "5.5" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Station s;
        showUnits(*s.w, false);
        for (const char* r : c.readings)
            s.w->PlotMeasurement("3", "B", "0", r, "10");
        EXPECT_EQ(rowTexts(s.w->mscPressure), expectedRows(c.rows));
        EXPECT_EQ(s.w->mscPressure->TitleText(),
                  QStringLiteral("Absolute Pressure (Base 3, 0=%1 mb)").arg(c.baseline));
        // Even out-of-range input must leave no infinity in the drawn points or in any history
        // slot.
        EXPECT_TRUE(allFinite(s.w->mscPressure));
        for (double h : s.w->PressureHistory)
            EXPECT_TRUE(std::isfinite(h));
    }
}

// With imperial units the pressure is multiplied by 100 before it is stored, so 29.92 becomes 2992
// and the title reads inHg/100. Elevation keeps its value and is labelled in ft.
TEST(PlotMeasurement, ImperialPressureIsHeldInHundredths)
{
    struct Case {
        const char* name;
        const char* pressure;
        double stored;
        const char* baseline;
    };
    const Case cases[] = {
        { "plain", "29.92", 2992, "2992" },
        { "blanks around the number", " 29.5 ", 2950, "2950" },
        { "exponent", "2.992e1", 2992, "2992" },
        { "not numeric: the leading number counts", "29.92abc", 2992, "2992" },
        { "no number at all", "abc", 0, "0" },
        { "beyond double range", "1e999", 0, "0" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Station s;
        // Imperial is selected first so that the flag "1" matches. A mismatched flag would chart
        // nothing.
        showUnits(*s.w, true);
        s.w->PlotMeasurement("3", "B", "1", c.pressure, "350.5");
        // A near comparison is needed because 29.92 times 100 is not exact in binary.
        EXPECT_NEAR(s.w->PressureHistory[1], c.stored, 1e-9);
        EXPECT_EQ(s.w->ElevationHistory[1], 350.5) << "elevation is never scaled";
        EXPECT_EQ(s.w->mscPressure->TitleText(),
                  QStringLiteral("Absolute Pressure (Base 3, 0=%1 inHg/100)").arg(c.baseline));
        EXPECT_EQ(s.w->mscElevation->TitleText(), "Absolute Elevation (Base 3, 0=350 ft)");
        // 350.5 over its truncated baseline of 350 leaves 0.5.
        EXPECT_EQ(rowText(s.w->mscElevation, 1), "0.5");
        EXPECT_TRUE(s.w->optUnitsImperial->isChecked());
        EXPECT_TRUE(s.sent(60).isEmpty());
    }
}

// 1e307 times 100 is beyond the largest double. The two readings must still be stored finite, and
// both charted, which the fill row of 3 shows.
TEST(PlotMeasurement, ExtremeReadingsKeepTheChartFinite)
{
    Station s;
    showUnits(*s.w, true);
    // Scaling to hundredths overflows a double here.
    s.w->PlotMeasurement("3", "B", "1", "1e307", "1");
    s.w->PlotMeasurement("3", "B", "1", "-1e307", "1");
    EXPECT_TRUE(std::isfinite(s.w->PressureHistory[1]));
    EXPECT_TRUE(std::isfinite(s.w->PressureHistory[2]));
    EXPECT_TRUE(allFinite(s.w->mscPressure));
    EXPECT_EQ(s.w->mscPressure->Row(), 3);

    // Offsets from the baseline overflow a double here.
    showUnits(*s.w, false);
    // Clearing after switching to metric restarts charting at row 1. Then 1.7e308 - (-1.7e308)
    // overflows an offset, yet both points must be drawn and finite.
    s.w->ClearDisplays();
    s.w->PlotMeasurement("3", "B", "0", "1.7e308", "1");
    s.w->PlotMeasurement("3", "B", "0", "-1.7e308", "1");
    EXPECT_TRUE(allFinite(s.w->mscPressure));
    EXPECT_EQ(s.w->mscPressure->drawnPoints().size(), 2);
}

// The operator's reset can run in any of the update's yields. Whatever the update had
// done by then, the displays must end up reset, and charting starts over with the
// next reading.
TEST(PlotMeasurement, AResetDuringTheUpdateLeavesTheDisplaysReset)
{
    // With one reading charted the update yields nine times: twice per history and
    // twice per chart for each of the two, then once after the units. The click lands
    // in each of them in turn.
    for (int at = 1; at <= 9; ++at) {
        // Each value of at picks which yield gets the click, from the first to the ninth.
        SCOPED_TRACE(at);
        Station s;
        showUnits(*s.w, false);
        s.w->PlotMeasurement("3", "B", "0", "1015.5", "121");

        bool clicked = false;
        int yields = 0;
        // YieldHook runs at every yield of the update. On the chosen one it clicks reset from
        // inside PlotMeasurement.
        s.w->YieldHook = [&](int) {
            if (++yields == at) {
                clicked = true;
                s.w->cmdReset->click();
            }
        };
        s.w->PlotMeasurement("3", "B", "0", "1013.25", "120.5");
        ASSERT_TRUE(clicked) << "the reset did not land inside the update";
        // A click in yields 1 to 8 is followed by exactly one more yield, the units one, so the
        // count ends at at + 1. A click in the ninth is already the last yield.
        EXPECT_EQ(yields, at < 9 ? at + 1 : 9) << "after the reset only the units' yield follows";
        s.w->YieldHook = {};

        // Comparing against an all-zero array checks all 11 slots, including the unused slot 0.
        std::array<double, 11> zero {};
        EXPECT_EQ(s.w->PressureHistory, zero);
        EXPECT_EQ(s.w->ElevationHistory, zero);
        EXPECT_EQ(rowTexts(s.w->mscPressure), expectedRows({}));
        EXPECT_EQ(rowTexts(s.w->mscElevation), expectedRows({}));
        EXPECT_EQ(s.w->mscPressure->Row(), 1);
        EXPECT_EQ(s.w->mscElevation->Row(), 1);
        EXPECT_EQ(s.w->mscPressure->TitleText(), "Absolute Pressure");
        EXPECT_EQ(s.w->mscElevation->TitleText(), "Absolute Elevation");
        EXPECT_TRUE(s.w->optUnitsMetric->isChecked()) << "the units still follow the node";
        // The reset's command is expected on the line, and nothing else.
        EXPECT_EQ(s.sent(500), "6!");

        // The next reading starts over at row 1 with a new baseline: 1013.5 - 1013 = 0.5.
        s.w->PlotMeasurement("3", "B", "0", "1013.5", "120.5");
        EXPECT_EQ(rowTexts(s.w->mscPressure), expectedRows({ "0.5" }));
        EXPECT_EQ(rowTexts(s.w->mscElevation), expectedRows({ "0.5" }));
        EXPECT_EQ(s.w->mscPressure->TitleText(), "Absolute Pressure (Base 3, 0=1013 mb)");
    }
}

// Letters B and T give "Absolute … (Base n", A and D give "Differential" with no node, and R gives
// "Rover n". In imperial, 10.135 is stored as 1013.5 hundredths, so the baseline is 1013.
TEST(PlotMeasurement, TitlesFollowTheRecordLetterAndUnits)
{
    struct Case {
        const char* letter;
        const char* units;
        const char* pressure;
        const char* pressureTitle;
        const char* elevationTitle;
    };
    const Case cases[] = {
        { "B", "0", "1013.5", "Absolute Pressure (Base 3, 0=1013 mb)", "Absolute Elevation (Base 3, 0=120 m)" },
        { "T", "0", "1013.5", "Absolute Pressure (Base 3, 0=1013 mb)", "Absolute Elevation (Base 3, 0=120 m)" },
        { "A", "0", "1013.5", "Differential Pressure (0=1013 mb)", "Differential Elevation (0=120 m)" },
        { "D", "0", "1013.5", "Differential Pressure (0=1013 mb)", "Differential Elevation (0=120 m)" },
        { "R", "0", "1013.5", "Absolute Pressure (Rover 3, 0=1013 mb)", "Absolute Elevation (Rover 3, 0=120 m)" },
        { "B", "1", "10.135", "Absolute Pressure (Base 3, 0=1013 inHg/100)", "Absolute Elevation (Base 3, 0=120 ft)" },
        { "D", "1", "10.135", "Differential Pressure (0=1013 inHg/100)", "Differential Elevation (0=120 ft)" },
        { "R", "1", "10.135", "Absolute Pressure (Rover 3, 0=1013 inHg/100)", "Absolute Elevation (Rover 3, 0=120 ft)" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.letter) + " units " + c.units);
        Station s;
        // The selected units are made to match the flag, so every case is charted.
        showUnits(*s.w, QByteArray(c.units) == "1");
        s.w->PlotMeasurement("3", c.letter, c.units, c.pressure, "120.5");
        EXPECT_EQ(s.w->mscPressure->TitleText(), c.pressureTitle);
        EXPECT_EQ(s.w->mscElevation->TitleText(), c.elevationTitle);
    }
}

TEST(PlotMeasurement, UnitsMismatchChartsNothingAndMovesTheOptionSilently)
{
    enum Selected { None, Metric, Imperial };
    struct Case {
        const char* name;
        Selected selected;
        const char* flag;
        bool charted;
        bool metricAfter;
    };
    // Only a matching flag charts. Without a prior selection, nothing charts at all. The option
    // ends on metric only for the flag "0"; any other flag, including "2" or an empty one, leaves
    // imperial checked.
    const Case cases[] = {
        { "imperial flag while metric", Metric, "1", false, false },
        { "metric flag while imperial", Imperial, "0", false, true },
        { "metric flag before any units", None, "0", false, true },
        { "imperial flag before any units", None, "1", false, false },
        { "unknown flag while metric", Metric, "2", false, false },
        { "unknown flag while imperial", Imperial, "2", false, false },
        { "empty flag while metric", Metric, "", false, false },
        { "metric matches", Metric, "0", true, true },
        { "imperial matches", Imperial, "1", true, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Station s;
        // A first matching reading gives the charts content that must survive.
        int rowBefore = 1;
        QString titleBefore = QStringLiteral("Absolute Pressure");
        // A matching first reading charts at row 1. So rowBefore becomes 2 and the title it
        // produced is kept to compare against.
        if (c.selected != None) {
            const bool imperial = c.selected == Imperial;
            showUnits(*s.w, imperial);
            s.w->PlotMeasurement("3", "B", imperial ? "1" : "0", "1000.5", "20.5");
            rowBefore = 2;
            titleBefore = s.w->mscPressure->TitleText();
        }
        // This whole-array copy proves an uncharted reading leaves every slot as it was.
        const auto history = s.w->PressureHistory;

        // A different node and the letter R make a charted reading visible in the title as "Rover
        // 4".
        s.w->PlotMeasurement("4", "R", c.flag, "990.5", "10.5");

        if (c.charted) {
            EXPECT_EQ(s.w->mscPressure->Row(), rowBefore + 1);
            EXPECT_TRUE(s.w->mscPressure->TitleText().startsWith("Absolute Pressure (Rover 4"));
        } else {
            EXPECT_EQ(s.w->mscPressure->Row(), rowBefore);
            EXPECT_EQ(s.w->mscElevation->Row(), rowBefore);
            EXPECT_EQ(s.w->mscPressure->TitleText(), titleBefore);
            EXPECT_EQ(s.w->PressureHistory, history);
        }
        EXPECT_EQ(s.w->optUnitsMetric->isChecked(), c.metricAfter);
        EXPECT_EQ(s.w->optUnitsImperial->isChecked(), !c.metricAfter);
        // The suppression flag must be back to false once the option has moved, and the empty line
        // shows that moving it sent no command.
        EXPECT_FALSE(s.w->SuppressOptionCommands);
        EXPECT_TRUE(s.sent(60).isEmpty()) << "moving the option must not command the node";
    }
}

// Everything ClearDisplays owns, to compare one state with another.
struct DisplayState {
    std::array<double, 11> pressure;
    std::array<double, 11> elevation;
    QByteArray receiveBuffer;
    int pressureRow;
    int elevationRow;
    QStringList pressureRows;
    QStringList elevationRows;
    QString pressureTitle;
    QString elevationTitle;
    QString datum, netId, nodeId;
    // The defaulted comparison checks every field in declaration order. That lets one EXPECT prove
    // a second clear changed nothing.
    bool operator==(const DisplayState&) const = default;

    // Takes a snapshot of the histories, the receive buffer, both charts' rows and titles, and the
    // three entry boxes.
    static DisplayState of(frmMain& w)
    {
        return { w.PressureHistory, w.ElevationHistory, w.ReceiveBuffer,
                 w.mscPressure->Row(), w.mscElevation->Row(),
                 rowTexts(w.mscPressure), rowTexts(w.mscElevation),
                 w.mscPressure->TitleText(), w.mscElevation->TitleText(),
                 w.txtDatum->text(), w.txtNetID->text(), w.txtNodeID->text() };
    }
};

// The untouched temperature chart, as far as it can be read.
struct Chart4State {
    QString title;
    QString shownTitle;
    int rowCount;
    int row;
    QStringList rows;
    int points;
    bool operator==(const Chart4State&) const = default;

    // Reads both the chart's own title text and the title its QChart shows, so neither can change
    // unseen.
    static Chart4State of(frmMain& w)
    {
        return { w.MSChart4->TitleText(), w.MSChart4->chart()->title(), w.MSChart4->RowCount(),
                 w.MSChart4->Row(), rowTexts(w.MSChart4), int(w.MSChart4->drawnPoints().size()) };
    }
};

// Three readings, a buffered partial line, filled boxes and set selections give the clear
// something to remove and something to leave alone.
TEST(ClearDisplays, EmptiesHistoriesChartsBufferAndEntryBoxesOnly)
{
    Station s;
    showUnits(*s.w, false);
    for (const char* p : { "1013.25", "1012.5", "1014" })
        s.w->PlotMeasurement("3", "B", "0", p, "120.5");
    // Setting the unused slot 0 makes the all-zero check prove that the whole array is reset.
    s.w->PressureHistory[0] = 7;  // element 0 is unused but still reset
    s.w->ReceiveBuffer = "12,3,B,0,10";
    s.w->txtDatum->setText("1.5");
    s.w->txtNetID->setText("12");
    s.w->txtNodeID->setText("3");
    s.w->cboDatumNodeID->addItem("7");
    s.w->cboDatumNodeID->setCurrentIndex(0);
    s.w->DatumNodeId = "7";
    s.w->PingIndex = 2;
    s.w->PingPhase = 3;
    frmMain::SetCaption(s.w->cmdDatum, "Datum");
    frmMain::SetCaption(s.w->cmdNetID, "NetID (12)");
    // The temperature chart is captured before the clear so it can be compared afterward.
    const Chart4State chart4 = Chart4State::of(*s.w);

    s.w->ClearDisplays();
    const DisplayState once = DisplayState::of(*s.w);

    std::array<double, 11> zero {};
    EXPECT_EQ(once.pressure, zero);
    EXPECT_EQ(once.elevation, zero);
    EXPECT_TRUE(once.receiveBuffer.isEmpty());
    EXPECT_EQ(once.pressureRow, 1);
    EXPECT_EQ(once.elevationRow, 1);
    EXPECT_EQ(once.pressureRows, expectedRows({}));
    EXPECT_EQ(once.elevationRows, expectedRows({}));
    // Clearing empties the rows but keeps all ten of them.
    EXPECT_EQ(s.w->mscPressure->RowCount(), 10);
    EXPECT_TRUE(s.w->mscPressure->drawnPoints().isEmpty());
    EXPECT_TRUE(s.w->mscElevation->drawnPoints().isEmpty());
    EXPECT_EQ(once.pressureTitle, "Absolute Pressure");
    EXPECT_EQ(once.elevationTitle, "Absolute Elevation");
    EXPECT_TRUE(once.datum.isEmpty());
    EXPECT_TRUE(once.netId.isEmpty());
    EXPECT_TRUE(once.nodeId.isEmpty());

    // Not its business: selections, captions, datum node and the ping rotation.
    EXPECT_TRUE(s.w->optUnitsMetric->isChecked());
    EXPECT_EQ(s.w->cboDatumNodeID->currentText(), "7");
    EXPECT_EQ(s.w->DatumNodeId, "7");
    EXPECT_EQ(s.w->PingIndex, 2);
    EXPECT_EQ(s.w->PingPhase, 3);
    EXPECT_EQ(frmMain::Caption(s.w->cmdDatum), "Datum");
    EXPECT_EQ(frmMain::Caption(s.w->cmdNetID), "NetID (12)");
    EXPECT_EQ(Chart4State::of(*s.w), chart4);
    EXPECT_TRUE(s.sent(60).isEmpty());

    // A second clear must leave the snapshot exactly as the first clear did.
    s.w->ClearDisplays();
    EXPECT_TRUE(DisplayState::of(*s.w) == once) << "a second clear changes nothing";

    // Charting restarts at row 1 with a fresh baseline: 1009.5 - 1009 = 0.5.
    s.w->PlotMeasurement("3", "B", "0", "1009.5", "118.5");
    EXPECT_EQ(rowTexts(s.w->mscPressure), expectedRows({ "0.5" }));
    EXPECT_EQ(s.w->mscPressure->Row(), 2);
    EXPECT_EQ(s.w->mscElevation->Row(), 2);
}

// A reset forgets on the screen what arrived before it, never in the log: the whole lines
// waiting and the line cut in two are logged, and the first reading shown is the next one.
TEST(ClearDisplays, LogsWhatItKeepsOffTheScreen)
{
    Station s;
    showUnits(*s.w, false);
    QList<QByteArray> lines;
    for (const char* p : { "1001", "1002", "1003", "1004" })
        lines << sentence(QByteArray("12,3,R,0,") + p + ",120.5");
    // Two whole lines plus the first 12 bytes of the third mean the reset arrives while one
    // sentence is cut in two.
    const QByteArray before = lines[0] + lines[1] + lines[2].first(12);
    s.pty.write(before);
    // The wait ensures the station has taken in every byte before the click.
    ASSERT_TRUE(s.waitForPort(int(before.size())));
    s.w->cmdReset->click();
    // The rest of the cut sentence and the fourth sentence arrive after the reset.
    const QByteArray after = lines[2].sliced(12) + lines[3];
    s.pty.write(after);
    ASSERT_TRUE(s.waitForPort(int(after.size())));
    s.tick();

    // Field 4 is the pressure, so only the fourth sentence was shown. Its single row is 1004 -
    // 1004 = 0.
    EXPECT_EQ(s.w->SentenceFields[4], "1004");
    EXPECT_EQ(s.w->Timer1->interval(), 1000) << "nothing else waits to be shown";
    EXPECT_EQ(rowTexts(s.w->mscPressure), expectedRows({ "0" }));
    // Every line is logged, the cut one included. chopped(2) removes each line's own two-byte
    // ending before the expected timestamp prefix and CR LF are added.
    QByteArray logged;
    for (const QByteArray& line : lines)
        logged += "08/12/2026 17:52:19," + line.chopped(2) + "\r\n";
    EXPECT_EQ(s.log(), logged);
}

// Readings of both units and all five letters, plus a clear and a datum reset, must leave the
// temperature chart exactly as it started.
TEST(TemperatureChart, NeverChanges)
{
    Station s;
    const Chart4State before = Chart4State::of(*s.w);
    EXPECT_EQ(before.title, "Temperature (Rover)");
    EXPECT_EQ(before.rowCount, 10);
    EXPECT_EQ(before.points, 0);

    for (bool imperial : { false, true }) {
        showUnits(*s.w, imperial);
        for (const char* letter : { "B", "A", "D", "R", "T" })
            for (int k = 0; k < 3; ++k)
                s.w->PlotMeasurement("3", letter, imperial ? "1" : "0", num(1000 + k), num(k));
        s.w->ClearDisplays();
    }
    s.w->ResetDatumControls();
    EXPECT_EQ(Chart4State::of(*s.w), before);
}

// Each reset is run twice on the same state to show that a repeat gives the same result.
TEST(ResetDatumControls, ReturnsToIdleAndKeepsListEntriesAndButtonState)
{
    // Both button states are tried to show that the reset leaves the datum button's enabled state
    // as it found it.
    for (bool datumEnabled : { false, true }) {
        SCOPED_TRACE(datumEnabled ? "button enabled" : "button disabled");
        Station s;
        showUnits(*s.w, false);
        auto* list = s.w->cboDatumNodeID;
        list->addItem("5");
        list->addItem("7");
        list->setEnabled(true);
        list->setCurrentIndex(1);
        s.w->DatumNodeId = "7";
        s.w->txtDatum->setEnabled(true);
        s.w->txtDatum->setText("12.5");
        s.w->cmdDatum->setEnabled(datumEnabled);
        frmMain::SetCaption(s.w->cmdDatum, "Datum (100.00)");
        s.w->PingIndex = 1;
        s.w->PingPhase = 4;
        // A charted reading lets the test check that the datum reset leaves the charts alone.
        s.w->PlotMeasurement("3", "B", "0", "1013.25", "120.5");

        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE(run);
            s.w->ResetDatumControls();
            EXPECT_EQ(list->count(), 2);
            EXPECT_EQ(list->itemText(0), "5");
            EXPECT_EQ(list->itemText(1), "7");
            // The list keeps its entries but loses its selection, so currentIndex is -1 and the
            // current text is empty.
            EXPECT_EQ(list->currentIndex(), -1);
            EXPECT_TRUE(list->currentText().isEmpty());
            EXPECT_FALSE(list->isEnabled());
            EXPECT_FALSE(s.w->txtDatum->isEnabled());
            EXPECT_TRUE(s.w->txtDatum->text().isEmpty());
            EXPECT_EQ(frmMain::Caption(s.w->cmdDatum), "Ping");
            EXPECT_EQ(s.w->cmdDatum->isEnabled(), datumEnabled);
            // The datum node returns to "-1" and the ping phase to 0, while the ping index stays
            // where it was.
            EXPECT_EQ(s.w->DatumNodeId, "-1");
            EXPECT_EQ(s.w->PingPhase, 0);
            EXPECT_EQ(s.w->PingIndex, 1) << "the rotation continues with the same entry";
            // Clearing the selection is no choice of the operator: the charts stay.
            EXPECT_EQ(s.w->mscPressure->Row(), 2);
            EXPECT_EQ(rowText(s.w->mscPressure, 1), "0.25");
        }
        // Neither reset run may command the node.
        EXPECT_TRUE(s.sent(60).isEmpty());
    }
}

} // namespace
