#include "server/pages/Pages.h"

#include "protocol/Win1250.h"
#include "server/pages/PageShell.h"

#include <ctime>

namespace
{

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

} // namespace

std::string RenderTablePage(const std::vector<RankedScore>& rows)
{
    std::string body = "<nav><a href=\"/\">Quelvarin</a></nav>\n<h1>Online highscores</h1>\n";
    if (rows.empty()) {
        body += "<p>No scores yet.</p>\n";
        return HtmlPage("Online highscores", body);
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
    return HtmlPage("Online highscores", body);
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
    body += "?op=show\">Online highscores</a></p>\n"
            "<p class=\"note\">Quelvarin is written by Orvandel and is free software under the "
            "MIT licence.</p>\n";
    return HtmlPage("Quelvarin", body);
}
