/*
 * Turns a finished board, a page number and the time `now` into text: HTML for a browser or JSON
 * for a program. Nothing is kept between calls; `now` decides which periods are current, and so
 * the names, links and marks shown. Both HTML pages put their content into one frame of navigation
 * and headings, which then goes into the site's page shell. The JSON takes its rows from the same
 * paging and counts ranks the same way, so a page holds the same rows in both formats.
 */
#include "server/pages/BoardPage.h"

#include "protocol/Win1250.h"
#include "server/pages/Charts.h"
#include "server/pages/Json.h"
#include "server/pages/Links.h"
#include "server/pages/PageShell.h"

namespace
{

// Links to the boards current at `now`, whichever board is shown. Only an exact match of periods
// is marked as the current page, so a board of a past period marks none.
std::string PeriodLinks(const Board& board, std::int64_t now)
{
    std::string nav = "<nav aria-label=\"Boards\"><ul>\n";
    for (const PeriodKind kind :
         {PeriodKind::Day, PeriodKind::Week, PeriodKind::Month, PeriodKind::All}) {
        const Period current = PeriodHolding(kind, now);
        nav += "<li><a href=\"" + HtmlEscape(BoardHref(current, now)) + "\"";
        if (board.period == current)
            nav += " aria-current=\"page\"";
        nav += ">" + BoardName(current, now) + "</a></li>\n";
    }
    nav += "</ul></nav>\n";
    return nav;
}

// The period before and, for one in the past, the one after.
std::string NeighbourLinks(const Board& board, std::int64_t now)
{
    // All time has no period before or after it.
    if (board.period.kind == PeriodKind::All)
        return {};
    const Period before = PreviousPeriod(board.period);
    std::string links = "<nav aria-label=\"Earlier and later\"><ul>\n<li><a href=\"" +
                        HtmlEscape(BoardHref(before, now)) +
                        "\" rel=\"prev\">Before: " + BoardName(before, now) + "</a></li>\n";
    // A period's end is the first second after it, so the period holding that second is the next
    // one. A period still running gets no such link, as its next one has not begun.
    if (board.period.end <= now) {
        const Period after = PeriodHolding(board.period.kind, board.period.end);
        links += "<li><a href=\"" + HtmlEscape(BoardHref(after, now)) +
                 "\" rel=\"next\">After: " + BoardName(after, now) + "</a></li>\n";
    }
    links += "</ul></nav>\n";
    return links;
}

// Links to the other pages of the same board; a board that fits on one page needs none. The first
// page leaves out the links backwards and the last page those forwards.
std::string PageLinks(const Board& board, std::size_t page, std::int64_t now)
{
    const std::size_t pages = PageCount(board);
    if (pages == 1)
        return {};
    // An empty `rel` leaves the attribute out: only the direct neighbours are prev and next, not
    // the first and last page.
    const auto link = [&](std::size_t target, std::string_view text, std::string_view rel) {
        return "<li><a href=\"" + HtmlEscape(BoardHref(board.period, now, target)) + "\"" +
               (rel.empty() ? std::string() : " rel=\"" + std::string(rel) + "\"") + ">" +
               std::string(text) + "</a></li>\n";
    };
    std::string nav = "<nav aria-label=\"Pages of this board\"><ul>\n";
    if (page > 1) {
        nav += link(1, "First page", "");
        nav += link(page - 1, "Previous page", "prev");
    }
    nav += "<li>Page " + std::to_string(page) + " of " + std::to_string(pages) + "</li>\n";
    if (page < pages) {
        nav += link(page + 1, "Next page", "next");
        nav += link(pages, "Last page", "");
    }
    nav += "</ul></nav>\n";
    return nav;
}

// Adds the period's title to the name only while the period is running, after a comma for a day
// and a colon for a week or month. A past period and all time show the name alone.
std::string Heading(const Board& board, std::int64_t now)
{
    std::string heading = BoardName(board.period, now);
    if (board.period.kind == PeriodKind::Day && Holds(board.period, now))
        heading += ", " + PeriodTitle(board.period);
    else if (board.period.kind != PeriodKind::All && Holds(board.period, now))
        heading += ": " + PeriodTitle(board.period);
    return heading;
}

std::string Rows(const Board& board, std::size_t page)
{
    std::string rows =
        "<table id=\"highscores\">\n<caption class=\"note\">The best speed of each "
        "nick in this period</caption>\n<thead><tr><th scope=\"col\" "
        "class=\"rank\">#</th><th scope=\"col\">Nick</th><th scope=\"col\" "
        "class=\"speed\">dpm</th><th scope=\"col\" class=\"hour\"><span "
        "class=\"wide\">Keystrokes/h</span><span "
        "class=\"narrow\">Keys/h</span></th>"
        "<th scope=\"col\">Date<span class=\"wide\"> (UTC)</span></th></tr></thead>\n<tbody>\n";
    // The rank just before the page's first row, as the loop counts up before it writes: page 3
    // starts from 200 and its first row is 201. `page` must be at least 1, or the unsigned
    // subtraction wraps around.
    std::size_t rank = (page - 1) * RowsPerPage;
    for (const RankedScore& row : PageRows(board, page)) {
        rows += "<tr><td class=\"rank\">";
        rows += std::to_string(++rank);
        rows += "</td><td class=\"nick\"><a href=\"";
        rows += HtmlEscape(NickHref(row.nick));
        rows += "\">";
        // Nicks are held as Windows-1250 bytes, so they are converted to UTF-8 first and then
        // escaped for HTML.
        rows += HtmlEscape(Utf8FromWin1250(row.nick));
        rows += "</a></td><td class=\"speed\">";
        rows += std::to_string(row.speed);
        rows += "</td><td class=\"hour\">";
        // Widened before multiplying, as the product may not fit in 32 bits: 40,000,000 times 60
        // is 2,400,000,000, above the limit of 2,147,483,647.
        rows += Grouped(static_cast<std::int64_t>(row.speed) * 60);
        rows += "</td><td class=\"date\">";
        rows += DateText(row.postedAt);
        rows += "</td></tr>\n";
    }
    rows += "</tbody>\n</table>\n";
    return rows;
}

std::string Frame(const Board& board, std::int64_t now, const std::string& content)
{
    std::string body = SiteNav() + "<main>\n<h1>Online highscores</h1>\n" +
                       PeriodLinks(board, now) + "<h2>" + Heading(board, now) + "</h2>\n" +
                       NeighbourLinks(board, now) + content + "</main>\n";
    return body;
}

// The running all-time board keeps the bare title; the others add their name. The page number is
// added from page 2 on, so that the pages of one board have different titles.
std::string Title(const Board& board, std::size_t page, std::int64_t now)
{
    std::string title = "Online highscores";
    if (board.period.kind != PeriodKind::All || !Holds(board.period, now))
        title += ": " + BoardName(board.period, now);
    if (page > 1)
        title += ", page " + std::to_string(page);
    return title;
}

} // namespace

// An empty board gets a sentence in place of the table, and no histogram, but keeps the search
// form. A page past the last one would give a table without rows here; RenderNoSuchBoardPage is
// the answer for that case.
std::string RenderBoardPage(const Board& board, std::size_t page, std::int64_t now)
{
    std::string content;
    if (board.rows.empty()) {
        content += board.period.kind == PeriodKind::All ? "<p>No scores yet.</p>\n"
                                                        : "<p>No scores in this period yet.</p>\n";
    } else {
        content += Rows(board, page);
        content += PageLinks(board, page, now);
        content += "<p class=\"note\">Speeds in digits per minute (dpm); keystrokes per hour, "
                   "as data-entry tests count them, are dpm &#215; 60. " +
                   Grouped(static_cast<std::int64_t>(board.rows.size())) + " nick" +
                   (board.rows.size() == 1 ? "" : "s") + " on this board. <a href=\"" +
                   HtmlEscape(BoardHref(board.period, now, page, PageFormat::Json)) +
                   "\">This page as JSON</a>.</p>\n";
    }
    content += NickSearchForm();
    // Drawn from all the board's rows, not only this page's, so the figure is the same on each
    // page.
    if (!board.rows.empty())
        content +=
            "<h2>Where players stand</h2>\n<figure>\n" +
            SpeedHistogram(board.rows, "How many nicks reach each speed") +
            "<figcaption class=\"note\">Nicks of this board by their best speed.</figcaption>\n"
            "</figure>\n";
    return HtmlPage(Title(board, page, now), Frame(board, now, content));
}

// Keeps the board's own frame, so the reader can go on from here. The link to the first page has a
// target even for an empty board, since that counts as one page.
std::string RenderNoSuchBoardPage(const Board& board, std::int64_t now)
{
    const std::string content = "<p>There is no such page: this board has " +
                                std::to_string(PageCount(board)) + " page" +
                                (PageCount(board) == 1 ? "" : "s") + ". <a href=\"" +
                                HtmlEscape(BoardHref(board.period, now)) +
                                "\">Its first page</a>.</p>\n" + NickSearchForm();
    return HtmlPage("No such page", Frame(board, now, content));
}

std::string RenderBoardJson(const Board& board, std::size_t page, std::int64_t now)
{
    JsonWriter json;
    json.Open();
    json.Field("board", PeriodName(board.period.kind));
    // All time has no bounds: the fields are still written, as null, so a reader finds the same
    // keys on every board.
    if (board.period.kind == PeriodKind::All) {
        json.NullField("from");
        json.NullField("to");
    } else {
        json.Field("from", DateText(board.period.start));
        // The end lies one day past the last day, so a day is taken off to name the last day
        // itself. For a single day, `from` and `to` are then the same date.
        json.Field("to", DateText(board.period.end - SecondsPerDay));
    }
    json.Field("page", static_cast<std::int64_t>(page));
    json.Field("pages", static_cast<std::int64_t>(PageCount(board)));
    json.Field("nicks", static_cast<std::int64_t>(board.rows.size()));
    if (board.period.kind == PeriodKind::All)
        json.NullField("previous");
    else
        json.Field("previous", BoardHref(PreviousPeriod(board.period), now, 1, PageFormat::Json));
    json.Key("rows");
    json.OpenArray();
    // Counted as in the HTML table: page 2 starts from 100, and its first row gets rank 101.
    std::size_t rank = (page - 1) * RowsPerPage;
    for (const RankedScore& row : PageRows(board, page)) {
        json.Open();
        json.Field("rank", static_cast<std::int64_t>(++rank));
        json.Field("nick", Utf8FromWin1250(row.nick));
        json.Field("dpm", row.speed);
        json.Field("digitsPerHour", static_cast<std::int64_t>(row.speed) * 60);
        json.Field("date", JsonTime(row.postedAt));
        json.Field("page", NickHref(row.nick, PageFormat::Json));
        json.Close();
    }
    json.CloseArray();
    json.Close();
    return json.Text();
}
