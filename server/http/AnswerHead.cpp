/*
 * Builds the head by appending to one string: any version but 10 is written as HTTP/1.1, and the
 * fields follow in the response's own order.
 */
#include "server/http/AnswerHead.h"

std::string AnswerHead(const Response& response)
{
    std::string head;
    head.reserve(640);
    head += response.version() == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    head += std::to_string(response.result_int());
    head += ' ';
    head += View(response.reason());
    head += "\r\n";
    for (const auto& field : response) {
        head += View(field.name_string());
        head += ": ";
        head += View(field.value());
        head += "\r\n";
    }
    head += "\r\n";
    return head;
}
