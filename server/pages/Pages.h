#pragma once

#include "server/pages/PageShell.h"
#include "server/store/ScoreStore.h"

#include <string>
#include <string_view>
#include <vector>

// Where the program posts scores and whose "?op=show" is the table page.
constexpr std::string_view ScriptPath = "/morvik/highscores.pl";

// The author's home page, which links to the table.
std::string RenderHomePage();
