#pragma once

#include "server/http/Http.h"

#include <string>

// An answer's status line and fields, with the empty line after them, as one
// piece of text: what Beast's serializer writes before the body, without its
// walk over a buffer for every field. A session writes it and the body in
// one call.
std::string AnswerHead(const Response& response);
