/*
 * Reads a query string into a checked request, or into a one-line reason for refusing it. A first
 * pass splits the text and collects the decoded values of the known parameters, refusing repeats;
 * a second checks each value and fills in the result. The first fault found ends the parsing, and
 * parameters not given keep the defaults of BoardQuery.
 */
#include "server/pages/BoardQuery.h"

#include "protocol/FormEncoding.h"
#include "protocol/Nick.h"
#include "protocol/Script.h"
#include "protocol/Win1250.h"

#include <algorithm>
#include <array>

namespace
{

// The order matters: a value is stored at its name's place here, and ParseBoardQuery unpacks the
// values in this same order.
constexpr std::array<std::string_view, 6> Known = {OpField, "period", "date",
                                                   "page",  "format", "nick"};

std::optional<std::size_t> PageNumber(std::string_view text)
{
    // Seven digits are enough for MaxPageNumber and keep the sum below from overflowing. A leading
    // zero is refused, so neither "0" nor "007" is a page.
    if (text.empty() || text.size() > 7 || text[0] == '0')
        return std::nullopt;
    std::size_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    if (value > MaxPageNumber)
        return std::nullopt;
    return value;
}

} // namespace

std::variant<BoardQuery, QueryFault> ParseBoardQuery(std::string_view query)
{
    std::array<std::optional<std::string>, Known.size()> values;
    std::size_t start = 0;
    while (start < query.size()) {
        // The last pair has no "&" after it, so its end is the end of the query. In
        // "op=feed&page=2" the pairs end at 7 and 14; the next start, 15, ends the loop.
        const std::size_t end = std::min(query.find('&', start), query.size());
        const std::string_view pair = query.substr(start, end - start);
        start = end + 1;
        const std::size_t equals = pair.find('=');
        const auto name = FormDecode(pair.substr(0, equals));
        if (!name)
            continue;
        const auto known = std::find(Known.begin(), Known.end(), *name);
        if (known == Known.end())
            continue;
        auto& slot = values[static_cast<std::size_t>(known - Known.begin())];
        if (slot)
            return QueryFault{*name + " is given twice"};
        // A name without "=" counts as given with an empty value, so giving it again is a repeat.
        const auto value = equals == std::string_view::npos ? std::optional<std::string>("")
                                                            : FormDecode(pair.substr(equals + 1));
        if (!value)
            return QueryFault{*name + " has a bad percent escape"};
        slot = *value;
    }
    const auto& [op, period, date, page, format, nick] = values;

    BoardQuery parsed;
    if (!op || (*op != ShowOp && *op != "feed"))
        return QueryFault{"unknown request; the table is at " + std::string(TablePageQuery)};
    parsed.feed = *op == "feed";
    if (period) {
        const auto kind = PeriodKindNamed(*period);
        if (!kind)
            return QueryFault{"period must be day, week, month or all"};
        parsed.period = *kind;
    }
    if (date) {
        parsed.date = ParseDate(*date);
        if (!parsed.date)
            return QueryFault{"date must be a day written YYYY-MM-DD, from 1970-01-01"};
        // Needs the period read above. As that defaults to all time, a date without a period is
        // refused too.
        if (parsed.period == PeriodKind::All)
            return QueryFault{"date picks a day, week or month: give period=day, week or month"};
    }
    if (page) {
        const auto number = PageNumber(*page);
        if (!number)
            return QueryFault{"page must be a whole number from 1 to " +
                              std::to_string(MaxPageNumber)};
        parsed.page = *number;
    }
    if (format) {
        if (*format == "json")
            parsed.format = PageFormat::Json;
        else if (*format != "html")
            return QueryFault{"format must be html or json"};
    }
    if (nick) {
        const auto bytes = Win1250FromUtf8(*nick);
        if (!bytes)
            return QueryFault{"nick must be UTF-8 text of letters a nick can hold"};
        // The rules for nicks are checked on the Windows-1250 bytes, the form a nick is stored in,
        // so the conversion comes first.
        if (CheckNick(*bytes) != NickFault::None)
            return QueryFault{"no nick can be like that: 1 to 15 visible characters, no blank at "
                              "either end"};
        parsed.nick = *bytes;
    }
    return parsed;
}

std::string NickQueryValue(std::string_view win1250Nick)
{
    return FormEncode(Utf8FromWin1250(win1250Nick));
}
