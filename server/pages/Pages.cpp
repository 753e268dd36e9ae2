#include "server/pages/Pages.h"

#include "protocol/Win1250.h"

#include <ctime>

namespace
{

constexpr std::string_view PageHead = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>)";

// One style for both pages: readable from a 390 px phone to a desktop, in the
// fonts the reader has (nothing is fetched from elsewhere), and no script.
// Cells never wrap: the unit of the speed stands in the column head, and a
// nick too wide for a narrow screen ends in an ellipsis instead of pushing
// the page sideways.
constexpr std::string_view Style = R"(<style>
html { -webkit-text-size-adjust: 100%; text-size-adjust: 100%; }
body { font-family: Tahoma, Verdana, "DejaVu Sans", sans-serif; line-height: 1.45; color: #222;
       background: #fff; max-width: 40rem; margin: 0 auto; padding: 1rem 1.25rem 2rem; }
h1 { font-size: 1.6rem; margin: 0.5rem 0 1rem; }
a { color: #0645ad; }
nav { margin: 0.5rem 0; }
table { border-collapse: collapse; width: 100%; }
th, td { padding: 0.3em 0.5em; border-bottom: 1px solid #ccc; text-align: left; white-space: nowrap; }
th { border-bottom-width: 2px; }
.rank, .speed { text-align: right; font-variant-numeric: tabular-nums; }
td.nick { white-space: pre; width: 100%; max-width: 0; overflow: hidden; text-overflow: ellipsis; }
.note { color: #555; font-size: 0.9em; }
@media (max-width: 30rem) {
  body { font-size: 15px; padding: 0.75rem 0.75rem 1.5rem; }
  th, td { padding: 0.3em 0.3em; }
}
</style>
)";

std::string DateOf(std::int64_t secondsSinceEpoch)
{
    const std::time_t time = static_cast<std::time_t>(secondsSinceEpoch);
    std::tm utc{};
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

std::string RenderTablePage(const std::vector<RankedScore>& rows)
{
    std::string body = "<nav><a href=\"/\">Quelvarin</a></nav>\n<h1>Online highscores</h1>\n";
    if (rows.empty()) {
        body += "<p>No scores yet.</p>\n";
        return Page("Online highscores", body);
    }
    body += "<table id=\"highscores\">\n<thead><tr><th class=\"rank\">#</th><th>Nick</th>"
            "<th class=\"speed\">dpm</th><th>Date (UTC)</th></tr></thead>\n<tbody>\n";
    int rank = 0;
    for (const RankedScore& row : rows) {
        body += "<tr><td class=\"rank\">";
        body += std::to_string(++rank);
        body += "</td><td class=\"nick\">";
        body += HtmlEscape(Utf8FromWin1250(row.nick));
        body += "</td><td class=\"speed\">";
        body += std::to_string(row.speed);
        body += "</td><td class=\"date\">";
        body += DateOf(row.postedAt);
        body += "</td></tr>\n";
    }
    body += "</tbody>\n</table>\n<p class=\"note\">The best speed of each nick, in digits per "
            "minute.</p>\n";
    return Page("Online highscores", body);
}

std::string RenderHomePage()
{
    std::string body =
        "<h1>Quelvarin</h1>\n"
        "<p>Quelvarin is a small desktop program that measures how fast you type digits. It "
        "shows a row of random digits, and you type them again as fast as you can. Each "
        "wrong key counts as a mistake; your speed is shown in digits per minute (dpm).</p>\n"
        "<p>A new best typed without a single mistake can be posted under a nick to the "
        "online highscore table.</p>\n<p><a href=\"";
    body += ScriptPath;
    body += TablePageQuery;
    body += "\">Online highscores</a></p>\n"
            "<p class=\"note\">Quelvarin is written by Orvandel and is free software under the "
            "MIT licence.</p>\n";
    return Page("Quelvarin", body);
}
