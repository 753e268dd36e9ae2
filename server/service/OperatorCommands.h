#pragma once

#include "server/service/Options.h"

#include <string>

// Runs an operator's command (Options::command other than Serve) on the
// database at `database`, beside any instances serving it: prints what it
// found or changed on stdout, or why it could not on stderr. The exit status:
// 0 when done, 1 when the database or the score named is not there, 2 for a
// NICK that the program could not have posted.
int RunOperatorCommand(const Options& options, const std::string& database);
