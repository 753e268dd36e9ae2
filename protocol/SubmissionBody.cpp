/*
 * Joins the fields in a fixed order; only the nick is form-encoded, since numbers and hexadecimal
 * digits need no encoding.
 */
#include "protocol/SubmissionBody.h"

#include "protocol/FormEncoding.h"

std::string ComposeSubmissionBody(std::string_view nick, std::int32_t speed,
                                  std::string_view checkCode)
{
    std::string body = "op=add&nick=";
    body += FormEncode(nick);
    body += "&speed=";
    body += std::to_string(speed);
    body += "&time=";
    body += checkCode;
    return body;
}
