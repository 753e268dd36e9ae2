#pragma once

#include "server/log/Log.h"

#include <string>

// The log's two forms: a line of text (Log.h's default) or one JSON object a
// line, for a collector that parses fields rather than columns.
enum class LogFormat { Text, Json };

// One JSON object, without the line feed: "time" (UTC, ISO 8601), then each
// field by its name. A request line's status and bytes are numbers and its
// duration ("123us" in the text form) is "duration_us", a number; every other
// value is a string. A value from a client is cut at 200 bytes like the text
// form's, and every byte a client chose is escaped (a byte past ASCII as
// \u00XX, its Latin-1 reading), so a line is always one valid object.
std::string RenderJson(const LogLine& line);

// Makes every line from now on go to stderr as JSON. Call it before the
// service starts, like ReplaceLogSink().
void UseJsonLog();
