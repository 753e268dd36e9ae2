/*
 * Turns one nick's scores and the four current boards into an HTML page or JSON, and answers for a
 * nick without scores. Both renderers take the best score from BestOf and the places from
 * Standings, so the two formats agree on rank and percentile. Scores must come oldest first and
 * must not be empty. Nick bytes are converted to UTF-8 before they are escaped or written.
 */
#include "server/pages/NickPage.h"

#include "protocol/Win1250.h"
#include "server/pages/Charts.h"
#include "server/pages/Json.h"
#include "server/pages/Links.h"
#include "server/pages/PageShell.h"

#include <algorithm>
#include <optional>

namespace
{

// A nick's place on one board. Both pointers borrow from the boards handed in, so a Standing must
// not outlive them; best is set exactly when rank has a value.
struct Standing {
    const Board* board;
    std::optional<std::size_t> rank;
    const RankedScore* best = nullptr;
};

std::array<Standing, 4> Standings(std::string_view nick, const CurrentBoards& boards)
{
    // This order, from the longest period to the shortest, is the order of the rows in the HTML
    // table and of the objects in the JSON.
    std::array<Standing, 4> standings = {Standing{&boards.all, {}}, Standing{&boards.month, {}},
                                         Standing{&boards.week, {}}, Standing{&boards.day, {}}};
    for (Standing& standing : standings) {
        standing.rank = RankOf(*standing.board, nick);
        // Ranks count from 1 and rows from 0, so rank 1 is rows[0].
        if (standing.rank)
            standing.best = &standing.board->rows[*standing.rank - 1];
    }
    return standings;
}

// The scores must not be empty: max_element would return the end, which can't be dereferenced. The
// result refers into the caller's scores.
const StoredScore& BestOf(std::span<const StoredScore> scores)
{
    // The earliest of the fastest, as the boards rank them.
    return *std::max_element(scores.begin(), scores.end(),
                             [](const StoredScore& a, const StoredScore& b) {
                                 // At equal speed the higher id counts as the lesser score, so the
                                 // lowest id wins: of ids 7 and 9, both at 300, the maximum is 7.
                                 return a.speed != b.speed ? a.speed < b.speed : a.id > b.id;
                             });
}

std::string BoardLink(const Board& board, std::size_t rank, std::int64_t now)
{
    // Taking one off first keeps the last row of a page on that page. With 50 rows a page, rank 50
    // gives 49 / 50 + 1 = 1 and rank 51 gives 50 / 50 + 1 = 2.
    const std::size_t page = (rank - 1) / RowsPerPage + 1;
    // The address joins its parameters with bare ampersands, so it is escaped for the attribute.
    // The name is made of fixed words, numbers and dates and needs no escaping.
    return "<a href=\"" + HtmlEscape(BoardHref(board.period, now, page)) + "\">" +
           BoardName(board.period, now) + "</a>";
}

} // namespace

std::string RenderNickPage(std::string_view nick, std::span<const StoredScore> scores,
                           const CurrentBoards& boards, std::int64_t now)
{
    const std::string name = HtmlEscape(Utf8FromWin1250(nick));
    const StoredScore& best = BestOf(scores);
    std::string body =
        SiteNav() + "<main>\n<h1><span class=\"note\">Nick</span> " + name + "</h1>\n";
    // The speed is widened to 64 bits before it is multiplied, so the product can't overflow 32
    // bits; 300 dpm shows as 18,000 an hour.
    body += "<p>Best speed " + std::to_string(best.speed) + " dpm (" +
            Grouped(std::int64_t{best.speed} * 60) + " keystrokes per hour) on " +
            DateText(best.postedAt) + "; faster than " +
            std::to_string(PercentFasterThan(boards.all, best.speed)) +
            " % of all players of all time.</p>\n";

    body += "<h2>Place on each board</h2>\n<table id=\"standing\">\n<thead><tr><th "
            "scope=\"col\">Board</th><th scope=\"col\" class=\"rank\">Rank</th><th scope=\"col\" "
            "class=\"speed\">Best dpm</th><th scope=\"col\" class=\"hour\"><span "
            "class=\"wide\">Keystrokes/h</span><span "
            "class=\"narrow\">Keys/h</span></th>"
            "</tr></thead>\n<tbody>\n";
    // The loop keeps the returned array alive until it ends, and the rows it points to belong to
    // the boards.
    for (const Standing& standing : Standings(nick, boards)) {
        body += "<tr><th scope=\"row\">";
        if (standing.rank) {
            // Links to the page of the board that holds this rank, not to its first page.
            body += BoardLink(*standing.board, *standing.rank, now) + "</th><td class=\"rank\">" +
                    Grouped(static_cast<std::int64_t>(*standing.rank)) + " of " +
                    Grouped(static_cast<std::int64_t>(standing.board->rows.size())) +
                    "</td><td class=\"speed\">" + std::to_string(standing.best->speed) +
                    "</td><td class=\"hour\">" + Grouped(std::int64_t{standing.best->speed} * 60) +
                    "</td></tr>\n";
        } else {
            // Without a rank there is no row to lead to, so the name stands unlinked and one cell
            // spans the rank, speed and hour columns.
            body += BoardName(standing.board->period, now) +
                    "</th><td colspan=\"3\">no score in this period</td></tr>\n";
        }
    }
    body += "</tbody>\n</table>\n";

    body += "<h2>Speed over time</h2>\n<figure>\n" +
            SpeedChart(scores, "Speed of " + Utf8FromWin1250(nick) + " over time") +
            "<figcaption class=\"note\">Every score in the order posted, oldest on the "
            "left.</figcaption>\n</figure>\n";

    body += "<h2>Every score (" + Grouped(static_cast<std::int64_t>(scores.size())) +
            ")</h2>\n<table id=\"scores\">\n<thead><tr><th scope=\"col\">Date and time "
            "(UTC)</th><th scope=\"col\" class=\"speed\">dpm</th><th scope=\"col\" "
            "class=\"hour\"><span class=\"wide\">Keystrokes/h</span><span "
            "class=\"narrow\">Keys/h</span></th></tr></thead>\n<tbody>\n";
    // Newest first: what a returning player looks for.
    for (auto score = scores.rbegin(); score != scores.rend(); ++score) {
        body += "<tr><td class=\"date\">" + DateTimeText(score->postedAt) +
                "</td><td class=\"speed\">" + std::to_string(score->speed) +
                "</td><td class=\"hour\">" + Grouped(std::int64_t{score->speed} * 60) +
                "</td></tr>\n";
    }
    body += "</tbody>\n</table>\n<p class=\"note\"><a href=\"" +
            HtmlEscape(NickHref(nick, PageFormat::Json)) + "\">These scores as JSON</a>.</p>\n";
    body += NickSearchForm() + "</main>\n";
    // The title goes in unescaped, since HtmlPage escapes it; passing the escaped name would show
    // entities in the title.
    return HtmlPage("Online highscores: " + Utf8FromWin1250(nick), body);
}

std::string RenderNickJson(std::string_view nick, std::span<const StoredScore> scores,
                           const CurrentBoards& boards, std::int64_t now)
{
    JsonWriter json;
    json.Open();
    json.Field("nick", Utf8FromWin1250(nick));
    const StoredScore& best = BestOf(scores);
    // Measured against the all-time board, as in the HTML page, whatever the nick's place on the
    // shorter boards.
    json.Field("percentile", PercentFasterThan(boards.all, best.speed));
    json.Key("boards");
    json.OpenArray();
    for (const Standing& standing : Standings(nick, boards)) {
        json.Open();
        json.Field("board", PeriodName(standing.board->period.kind));
        json.Field("nicks", static_cast<std::int64_t>(standing.board->rows.size()));
        if (standing.rank) {
            json.Field("rank", static_cast<std::int64_t>(*standing.rank));
            json.Field("dpm", standing.best->speed);
            json.Field("digitsPerHour", std::int64_t{standing.best->speed} * 60);
            json.Field("date", JsonTime(standing.best->postedAt));
        } else {
            // Only rank is written as null here; dpm, digitsPerHour and date are left out, so a
            // reader must test rank before using them.
            json.NullField("rank");
        }
        // Leads to the first page of the board even when the rank lies further on, unlike the link
        // in the HTML. It isn't HTML-escaped, as it stands in a JSON string.
        json.Field("href", BoardHref(standing.board->period, now, 1, PageFormat::Json));
        json.Close();
    }
    json.CloseArray();
    json.Key("scores");
    json.OpenArray();
    // Oldest first, as the scores arrive; the HTML table runs the other way.
    for (const StoredScore& score : scores) {
        json.Open();
        json.Field("dpm", score.speed);
        json.Field("digitsPerHour", std::int64_t{score.speed} * 60);
        json.Field("date", JsonTime(score.postedAt));
        json.Close();
    }
    json.CloseArray();
    json.Close();
    return json.Text();
}

std::string RenderUnknownNickPage(std::string_view nick)
{
    const std::string name = HtmlEscape(Utf8FromWin1250(nick));
    // The paragraph takes the escaped name, but the form takes plain UTF-8 because it escapes its
    // own value. Given the escaped name, it would turn an ampersand into &amp;amp;.
    const std::string body = SiteNav() +
                             "<main>\n<h1>No such nick</h1>\n<p>No score has been "
                             "posted under the nick <strong>" +
                             name +
                             "</strong>. Nicks are told apart by case and accents; try another "
                             "spelling.</p>\n" +
                             NickSearchForm(Utf8FromWin1250(nick)) + "</main>\n";
    return HtmlPage("No such nick", body);
}
