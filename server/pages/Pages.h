#pragma once

#include "protocol/Script.h" // ScriptPath and TablePageQuery, which the pages link
#include "server/pages/PageShell.h"

#include <string>

// The author's home page, which links to the table.
std::string RenderHomePage();
