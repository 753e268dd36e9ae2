#pragma once

#include "server/pages/Period.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// What a GET of the script asks for, read from its query string.
enum class PageFormat { Html, Json };

struct BoardQuery {
    bool feed = false; // op=feed: the Atom feed of new bests
    PeriodKind period = PeriodKind::All;
    std::optional<std::int64_t> date; // midnight UTC of the day named by date=
    std::size_t page = 1;
    PageFormat format = PageFormat::Html;
    std::optional<std::string> nick; // the nick's Windows-1250 bytes
    bool operator==(const BoardQuery&) const = default;
};

// Why a query is refused, in one line.
struct QueryFault {
    std::string reason;
};

// The most pages a board may be asked for; more is no board there can be.
constexpr std::size_t MaxPageNumber = 1000000;

// Parses the query of a GET of the script. op (show or feed) must appear
// exactly once; period, date, page, format and nick at most once each and
// well-formed; any other parameter (utm_source, fbclid...) is ignored. A nick
// is percent-encoded UTF-8 ("+" or "%20" a space) of a nick that could have
// been stored. Nothing here looks at the scores.
std::variant<BoardQuery, QueryFault> ParseBoardQuery(std::string_view query);

// The nick as it stands in a query: its UTF-8 form-encoded, as a browser's
// search form sends it.
std::string NickQueryValue(std::string_view win1250Nick);
