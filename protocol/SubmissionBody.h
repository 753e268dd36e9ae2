#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The form body posted for one score: op=add&nick=...&speed=...&time=<check code>.
std::string ComposeSubmissionBody(std::string_view nick, std::int32_t speed,
                                  std::string_view checkCode);
