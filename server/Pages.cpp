/*
 * Builds the home page and the highscore table as complete HTML strings. Both renderers compose a
 * body and pass it to Page, which wraps it in the shared head and style. Page inserts title and
 * body as they are, so client text must be escaped before it gets there; RenderTablePage does this
 * for nicks.
 */
#include "server/Pages.h"

#include "highscores/Win1250.h"

#include <ctime>

namespace
{

constexpr std::string_view PageHead = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>)";

// The nick cell keeps white space as it is, so runs of spaces in a nick do not collapse into one.
constexpr std::string_view Style = R"(<style>
body { font-family: Tahoma, Verdana, sans-serif; margin: 2em auto; max-width: 40em; color: #222; }
table { border-collapse: collapse; width: 100%; }
th, td { padding: 0.25em 0.75em; border-bottom: 1px solid #ccc; text-align: left; }
td.rank, td.speed, th.speed { text-align: right; }
td.nick { white-space: pre; }
</style>
)";

std::string DateOf(std::int64_t secondsSinceEpoch)
{
    const std::time_t time = static_cast<std::time_t>(secondsSinceEpoch);
    std::tm utc{};
    // gmtime_r fills the local utc rather than a buffer shared between threads. It fails when the
    // year does not fit its field, and the row then shows "?".
    if (gmtime_r(&time, &utc) == nullptr)
        return "?";
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d", &utc);
    return text;
}

std::string Page(std::string_view title, std::string_view body)
{
    std::string page(PageHead);
    page += title;
    page += "</title>\n";
    page += Style;
    page += "</head>\n<body>\n";
    page += body;
    page += "</body>\n</html>\n";
    return page;
}

} // namespace

std::string HtmlEscape(std::string_view utf8)
{
    std::string escaped;
    escaped.reserve(utf8.size());
    // Going byte by byte cannot split a character: in UTF-8 the bytes of a multi-byte character
    // are all 0x80 or above, so none equals one of these five.
    for (const char c : utf8) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&#39;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// Ranks come from position alone, so rows must arrive best first; two rows with equal speeds still
// get different ranks.
std::string RenderTablePage(const std::vector<RankedScore>& rows)
{
    std::string body = "<h1>Online highscores</h1>\n";
    if (rows.empty()) {
        body += "<p>No scores yet.</p>\n";
        return Page("Online highscores", body);
    }
    body += "<table id=\"highscores\">\n<thead><tr><th>#</th><th>Nick</th>"
            "<th class=\"speed\">Speed</th><th>Date (UTC)</th></tr></thead>\n<tbody>\n";
    int rank = 0;
    for (const RankedScore& row : rows) {
        body += "<tr><td class=\"rank\">";
        body += std::to_string(++rank);
        body += "</td><td class=\"nick\">";
        // The nick is stored as Windows-1250 but the page declares UTF-8, so it is converted
        // before escaping.
        body += HtmlEscape(Utf8FromWin1250(row.nick));
        body += "</td><td class=\"speed\">";
        body += std::to_string(row.speed);
        body += " dpm</td><td class=\"date\">";
        body += DateOf(row.postedAt);
        body += "</td></tr>\n";
    }
    body += "</tbody>\n</table>\n";
    return Page("Online highscores", body);
}

std::string RenderHomePage()
{
    std::string body = "<h1>Orvandel</h1>\n"
                       "<p>Author of Quelvarin, the program that measures how fast you type "
                       "digits.</p>\n<p><a href=\"";
    // HandleRequest routes on this same constant, and Script accepts exactly op=show, so the link
    // has to keep both.
    body += ScriptPath;
    body += "?op=show\">Online highscores</a></p>\n";
    return Page("Orvandel", body);
}
