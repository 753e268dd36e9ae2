/*
 * Builds the home page from fixed text, the site links and a link to the highscore table, then
 * wraps it with HtmlPage. It takes no input and reads no scores.
 */
#include "server/pages/Pages.h"

#include "server/pages/PageShell.h"

#include "server/pages/Links.h"

std::string RenderHomePage()
{
    std::string body =
        SiteNav() +
        "<main>\n<h1>Quelvarin</h1>\n"
        "<p>Quelvarin is a small desktop program that measures how fast you type digits. It "
        "shows a row of random digits, and you type them again as fast as you can. Each "
        "wrong key counts as a mistake; your speed is shown in digits per minute (dpm).</p>\n"
        "<p>A new best typed without a single mistake can be posted under a nick to the "
        "online highscore table.</p>\n<p><a href=\"";
    // Joined as they stand, without HtmlEscape, so both constants have to be valid inside a quoted
    // attribute.
    body += ScriptPath;
    body += TablePageQuery;
    body += "\">Online highscores</a></p>\n"
            "<p class=\"note\">Quelvarin is written by Orvandel and is free software under the "
            "MIT licence.</p>\n</main>\n";
    return HtmlPage("Quelvarin", body);
}
