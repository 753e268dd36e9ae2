#pragma once

#include "server/pages/BoardQuery.h"
#include "server/pages/Period.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The addresses the pages link to, as they stand in an href (not yet
// HTML-escaped), and bits of markup every page shows.

// The board of `period`: without a date when it is the current one (`now`
// lies in it), with one of its days otherwise.
std::string BoardHref(const Period& period, std::int64_t now, std::size_t page = 1,
                      PageFormat format = PageFormat::Html);

// A nick's page; `nick` in Windows-1250 bytes.
std::string NickHref(std::string_view nick, PageFormat format = PageFormat::Html);

// 12000 as "12,000".
std::string Grouped(std::int64_t value);

// The site's links at the top of a page.
std::string SiteNav();

// The form that finds a nick's page.
std::string NickSearchForm(std::string_view value = {});

// How a board is named in a link or a heading: "Today", "This week",
// "3 January 2027", "All time".
std::string BoardName(const Period& period, std::int64_t now);
