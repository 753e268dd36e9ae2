/*
 * Draws two charts as SVG text built up by appending. Both pick a round step with RoundStep, round
 * the largest value up to a multiple of it for the top of the axis, and scale heights to
 * PlotHeight in integers. Open starts the element and its axes, VerticalScale and Label add the
 * numbers, and each chart closes the element itself. SVG's y grows downward, so heights are
 * subtracted from Top + PlotHeight.
 */
#include "server/pages/Charts.h"

#include "server/pages/PageShell.h"
#include "server/pages/Period.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace
{

// Drawn narrow, so that on a phone its text stays near the page's size.
constexpr int Width = 480, Height = 240;
constexpr int Left = 48, Right = 12, Top = 12, Bottom = 40;
// 420 by 188 units. Left leaves room for the numbers of the vertical scale, Bottom for two rows of
// text, 16 and 36 below the axis.
constexpr int PlotWidth = Width - Left - Right, PlotHeight = Height - Top - Bottom;

// A round step that splits `range` into at most `parts` bands.
int RoundStep(std::int64_t range, int parts)
{
    // Ascending order makes the first match the smallest step that is enough: for range 731 and 20
    // parts, 25 covers 500 and 50 covers 1000, so 50. A range over 1000000 * parts gets more bands
    // than asked for.
    for (const int step :
         {1,    2,    5,    10,    20,    25,    50,     100,    200,    250,    500,
          1000, 2000, 5000, 10000, 20000, 50000, 100000, 200000, 500000, 1000000}) {
        if (range <= static_cast<std::int64_t>(step) * parts)
            return step;
    }
    return 1000000;
}

// Leaves the svg element open for the caller to close. The element ids are built from `id`, which
// goes in unescaped, so it must be plain text and differ between charts on one page.
std::string Open(std::string_view id, std::string_view title, std::string_view description)
{
    std::string svg = "<svg viewBox=\"0 0 " + std::to_string(Width) + " " + std::to_string(Height) +
                      "\" role=\"img\" aria-labelledby=\"" + std::string(id) + "-title " +
                      std::string(id) + "-desc\">\n<title id=\"" + std::string(id) + "-title\">" +
                      HtmlEscape(title) + "</title>\n<desc id=\"" + std::string(id) + "-desc\">" +
                      HtmlEscape(description) + "</desc>\n";
    svg += "<line class=\"axis\" x1=\"" + std::to_string(Left) + "\" y1=\"" +
           std::to_string(Top + PlotHeight) + "\" x2=\"" + std::to_string(Left + PlotWidth) +
           "\" y2=\"" + std::to_string(Top + PlotHeight) + "\"/>\n";
    svg += "<line class=\"axis\" x1=\"" + std::to_string(Left) + "\" y1=\"" + std::to_string(Top) +
           "\" x2=\"" + std::to_string(Left) + "\" y2=\"" + std::to_string(Top + PlotHeight) +
           "\"/>\n";
    return svg;
}

std::string Label(int x, int y, std::string_view anchor, std::string_view text)
{
    return "<text x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\" text-anchor=\"" +
           std::string(anchor) + "\">" + HtmlEscape(text) + "</text>\n";
}

// Labels of the vertical axis from 0 to `top`, `step` apart.
std::string VerticalScale(std::int64_t top, std::int64_t step)
{
    std::string svg;
    for (std::int64_t value = 0; value <= top; value += step) {
        // With top 40, value 20 is 20 * 188 / 40 = 94 units up, at y 106. The label's baseline
        // goes 4 lower, to bring the digits roughly level with that height.
        const int y = Top + PlotHeight -
                      static_cast<int>(value * PlotHeight / std::max<std::int64_t>(1, top));
        svg += Label(Left - 6, y + 4, "end", std::to_string(value));
    }
    return svg;
}

} // namespace

std::string SpeedHistogram(const BoardRows& rows, std::string_view title)
{
    // The rows are fastest first, so each band's count is the distance
    // between two searches: a board of any size costs a few dozen steps.
    const std::int32_t fastest = rows.empty() ? 0 : std::max(0, rows.front().speed);
    // Speeds 0 to fastest are fastest + 1 values. A fastest of 730 gives bands of 50 and (730 +
    // 50) / 50 = 15 of them, the last from 700 to 749.
    const int band = RoundStep(fastest + 1, 20);
    const int bands = std::max(1, (fastest + band) / band);
    const auto atLeast = [&](std::int64_t speed) {
        // The first row slower than `speed`; the search relies on the rows' descending order.
        return std::partition_point(rows.begin(), rows.end(),
                                    [&](const RankedScore& row) { return row.speed >= speed; });
    };
    std::vector<std::int64_t> counts(static_cast<std::size_t>(bands), 0);
    auto upper = rows.begin();
    for (int i = bands - 1; i >= 0; --i) {
        // Going down from the top band, each band starts where the one above ended. The lowest
        // runs to the last row, so it also takes any speed below 0.
        const auto lower = i == 0 ? rows.end() : atLeast(static_cast<std::int64_t>(i) * band);
        counts[static_cast<std::size_t>(i)] = lower - upper;
        upper = lower;
    }
    // At least 1, so that top is not 0 when heights are divided by it. A most of 37 gives a
    // countStep of 10 and a top of 40.
    const std::int64_t most =
        std::max<std::int64_t>(1, *std::max_element(counts.begin(), counts.end()));
    const int countStep = RoundStep(most, 4);
    const std::int64_t top = (most + countStep - 1) / countStep * countStep;

    std::string description =
        "Nicks by their best speed, in bands of " + std::to_string(band) + " dpm:";
    for (int i = 0; i < bands; ++i) {
        if (counts[static_cast<std::size_t>(i)] != 0)
            description += " " + std::to_string(i * band) + " to " +
                           std::to_string((i + 1) * band - 1) + " dpm, " +
                           std::to_string(counts[static_cast<std::size_t>(i)]) + ";";
    }
    // Each listed band ended in a semicolon; the last one is turned into the full stop.
    if (rows.empty())
        description += " none yet.";
    else
        description.back() = '.';

    std::string svg = Open("histogram", title, description);
    svg += VerticalScale(top, countStep);
    const int barWidth = PlotWidth / bands;
    for (int i = 0; i < bands; ++i) {
        const auto count = counts[static_cast<std::size_t>(i)];
        const int height = static_cast<int>(count * PlotHeight / top);
        const int x = Left + i * barWidth;
        // A count too small for one unit of height draws no bar, though the description still
        // lists it.
        if (height > 0)
            svg += "<rect class=\"bar\" x=\"" + std::to_string(x + 1) + "\" y=\"" +
                   std::to_string(Top + PlotHeight - height) + "\" width=\"" +
                   std::to_string(std::max(1, barWidth - 2)) + "\" height=\"" +
                   std::to_string(height) + "\"/>\n";
        // Every band's lower edge, thinned out so the labels do not collide.
        if (i % std::max(1, bands / 5) == 0)
            svg += Label(x, Top + PlotHeight + 16, "start", std::to_string(i * band));
    }
    svg += Label(Left + PlotWidth, Top + PlotHeight + 36, "end", "best speed, dpm");
    svg += "</svg>\n";
    return svg;
}

std::string SpeedChart(std::span<const StoredScore> scores, std::string_view title)
{
    std::int32_t fastest = 0;
    for (const StoredScore& score : scores)
        fastest = std::max(fastest, score.speed);
    const int speedStep = RoundStep(std::max(1, fastest), 4);
    // max(1, fastest) keeps top above 0 when there are no scores or all are 0.
    const std::int64_t top = (std::max(1, fastest) + speedStep - 1) / speedStep * speedStep;
    const std::int64_t first = scores.empty() ? 0 : scores.front().postedAt;
    const std::int64_t last = scores.empty() ? 0 : scores.back().postedAt;

    std::string description;
    if (scores.empty()) {
        description = "No scores.";
    } else {
        // max_element returns the first of equals, so a repeated best gets the date it was first
        // reached.
        const auto best = std::max_element(
            scores.begin(), scores.end(),
            [](const StoredScore& a, const StoredScore& b) { return a.speed < b.speed; });
        description = std::to_string(scores.size()) + " score" + (scores.size() == 1 ? "" : "s") +
                      " from " + DateText(first) + " to " + DateText(last) + ": the first " +
                      std::to_string(scores.front().speed) + " dpm, the last " +
                      std::to_string(scores.back().speed) + " dpm, the best " +
                      std::to_string(best->speed) + " dpm on " + DateText(best->postedAt) +
                      ". Every score is in the table below.";
    }

    std::string svg = Open("progress", title, description);
    svg += VerticalScale(top, speedStep);
    std::string points;
    std::string dots;
    // By reference, because the index is taken from the score's address within the span. Five
    // scores stand 420 / 4 = 105 apart; a single one is centred, which also avoids dividing by
    // size - 1 = 0.
    for (const StoredScore& score : scores) {
        // Evenly spaced in the order posted: a burst of scores in one evening
        // stays as readable as a score a month.
        const int x =
            Left +
            (scores.size() == 1
                 ? PlotWidth / 2
                 : static_cast<int>(static_cast<std::int64_t>(&score - scores.data()) * PlotWidth /
                                    static_cast<std::int64_t>(scores.size() - 1)));
        const int y = Top + PlotHeight - static_cast<int>(score.speed * PlotHeight / top);
        points += std::to_string(x) + "," + std::to_string(y) + " ";
        if (scores.size() <= 200)
            dots += "<circle class=\"dot\" cx=\"" + std::to_string(x) + "\" cy=\"" +
                    std::to_string(y) + "\" r=\"3\"/>\n";
    }
    if (scores.size() > 1) {
        points.pop_back();
        svg += "<polyline class=\"line\" points=\"" + points + "\"/>\n";
    }
    // Added after the line, so that the dots are painted over it.
    svg += dots;
    if (!scores.empty()) {
        svg += Label(Left, Top + PlotHeight + 16, "start", DateText(first));
        if (scores.size() > 1)
            svg += Label(Left + PlotWidth, Top + PlotHeight + 16, "end", DateText(last));
    }
    svg += Label(Left + 6, Top + 12, "start", "dpm");
    svg += "</svg>\n";
    return svg;
}
