#pragma once

#include "protocol/Script.h" // ScriptPath and TablePageQuery, which the pages link
#include "server/store/ScoreStore.h"

#include <string>
#include <string_view>
#include <vector>

// Text made safe to stand anywhere in HTML, attribute values included.
std::string HtmlEscape(std::string_view utf8);

// The table page: rank, nick, best speed and date of each row, in this order.
std::string RenderTablePage(const std::vector<RankedScore>& rows);

// The author's home page, which links to the table.
std::string RenderHomePage();
