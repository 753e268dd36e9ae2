#pragma once

#include <string_view>

// Where the highscore script lives and what its table page is called: the
// program posts to ScriptPath and links to ScriptPath + TablePageQuery, the
// service answers there. CMake reads ScriptPath from this line to make the
// default script URL (Facts.cmake); keep it a single line.
inline constexpr std::string_view ScriptPath = "/morvik/highscores.pl";

// The field of the script's query or body that says what is asked, and its
// value for the table page (a post says "add", SubmissionBody.h).
inline constexpr std::string_view OpField = "op";
inline constexpr std::string_view ShowOp = "show";

// The table page's query as links write it.
inline constexpr std::string_view TablePageQuery = "?op=show";
static_assert(TablePageQuery.size() == 1 + OpField.size() + 1 + ShowOp.size() &&
                  TablePageQuery.substr(1, OpField.size()) == OpField &&
                  TablePageQuery[1 + OpField.size()] == '=' &&
                  TablePageQuery.substr(2 + OpField.size()) == ShowOp,
              "TablePageQuery is ?OpField=ShowOp");
