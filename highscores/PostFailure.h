#pragma once

#include <exception>
#include <string>

// The one line the submission dialog shows after a failed post: that the
// score was not sent and, in a word or two, why or what to do. Short enough
// for the room beside the dialog's Cancel button. Empty for no failure.
std::string NotSentLine(const std::exception_ptr& failure);
