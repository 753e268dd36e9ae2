/*
 * Builds links and small pieces of HTML from a period, a nick or a number. Each address starts
 * from ScriptPath and TablePageQuery and gains only the parameters that differ from the defaults,
 * so the bare address stands for page one of the all-time board in HTML. Holds decides, against
 * the caller's time, whether a period is the current one, both for its link and for its name.
 */
#include "server/pages/Links.h"

#include "server/pages/PageShell.h"
#include "server/pages/Pages.h"

std::string BoardHref(const Period& period, std::int64_t now, std::size_t page, PageFormat format)
{
    std::string href = std::string(ScriptPath) + std::string(TablePageQuery);
    if (period.kind != PeriodKind::All) {
        href += "&period=";
        href += PeriodName(period.kind);
        if (!Holds(period, now))
            href += "&date=" + DateText(period.start);
    }
    if (page != 1)
        href += "&page=" + std::to_string(page);
    if (format == PageFormat::Json)
        href += "&format=json";
    return href;
}

std::string NickHref(std::string_view nick, PageFormat format)
{
    std::string href =
        std::string(ScriptPath) + std::string(TablePageQuery) + "&nick=" + NickQueryValue(nick);
    if (format == PageFormat::Json)
        href += "&format=json";
    return href;
}

std::string Grouped(std::int64_t value)
{
    std::string digits = std::to_string(value < 0 ? -value : value);
    // Works from the right, so the positions still to come stay valid: 1234567 becomes 1234,567
    // and then 1,234,567. It stops at three digits or fewer, so no comma ever leads.
    for (std::size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, ",");
    return value < 0 ? "-" + digits : digits;
}

std::string SiteNav()
{
    return "<nav aria-label=\"Site\"><ul><li><a href=\"/\">Quelvarin</a></li><li><a href=\"" +
           std::string(ScriptPath) + std::string(TablePageQuery) +
           "\">Online highscores</a></li></ul></nav>\n";
}

std::string NickSearchForm(std::string_view value)
{
    // A GET form replaces the query of its action with its own fields, so op has to travel as a
    // hidden input.
    std::string form = "<form role=\"search\" method=\"get\" action=\"" + std::string(ScriptPath) +
                       "\">\n<input type=\"hidden\" name=\"op\" value=\"show\">\n"
                       "<label for=\"find-nick\">Find a nick</label>\n"
                       "<input id=\"find-nick\" name=\"nick\" type=\"search\" maxlength=\"15\" "
                       "required autocomplete=\"off\" value=\"" +
                       HtmlEscape(value) + "\">\n<button type=\"submit\">Find</button>\n</form>\n";
    return form;
}

std::string BoardName(const Period& period, std::int64_t now)
{
    const bool current = Holds(period, now);
    switch (period.kind) {
    case PeriodKind::Day:
        return current ? "Today" : PeriodTitle(period);
    case PeriodKind::Week:
        if (!current) {
            std::string title = PeriodTitle(period);
            // PeriodTitle begins a week in lower case; as a name standing alone it needs a
            // capital.
            title[0] = 'W';
            return title;
        }
        return "This week";
    case PeriodKind::Month:
        return current ? "This month" : PeriodTitle(period);
    case PeriodKind::All:
        break;
    }
    return "All time";
}
