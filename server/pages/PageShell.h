#pragma once

#include <string>
#include <string_view>

// The frame every HTML page of the service shares: the head with its one
// style sheet, inline, which the Content-Security-Policy admits by its hash
// (no other style, no script, nothing from elsewhere).

// The page: `title` in the head (plain text, escaped here), `body` as it is.
std::string HtmlPage(std::string_view title, std::string_view body);

// The Content-Security-Policy every answer carries.
const std::string& ContentSecurityPolicy();

// Text made safe to stand anywhere in HTML, attribute values included.
std::string HtmlEscape(std::string_view utf8);
