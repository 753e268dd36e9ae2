/*
 * Looks for request heads that two readers could take apart differently. HoldsFoldedLine works on
 * the raw bytes, before parsing would join folded lines; CheckFraming works on the parsed fields
 * and returns nothing when the framing can stand, or else the status and reason to answer with.
 * Neither keeps any state.
 */
#include "server/http/Framing.h"

#include "server/http/HeaderText.h"

#include <algorithm>
#include <array>

namespace
{

// The transfer codings HTTP has names for, besides chunked: well-formed, but
// nothing the service decodes.
constexpr std::array<std::string_view, 6> OtherCodings = {"compress", "deflate",    "gzip",
                                                          "identity", "x-compress", "x-gzip"};

} // namespace

bool HoldsFoldedLine(std::string_view head)
{
    // The bound on at + 1 matters when the text ends in its LF, as it does when ReadHead passes a
    // head: no character follows to look at.
    for (std::size_t at = head.find('\n'); at != std::string_view::npos && at + 1 < head.size();
         at = head.find('\n', at + 1)) {
        if (head[at + 1] == ' ' || head[at + 1] == '\t')
            return true;
    }
    return false;
}

std::optional<FramingFault> CheckFraming(const Request& request)
{
    const std::size_t codings = request.count(http::field::transfer_encoding);
    if (codings == 0)
        return std::nullopt;
    if (request.count(http::field::content_length) != 0)
        return FramingFault{http::status::bad_request,
                            "Transfer-Encoding and Content-Length together"};
    // HTTP/1.0 has no chunked coding: a peer that reads it so would take the
    // body, and what follows it, as something else.
    if (request.version() < 11)
        return FramingFault{http::status::bad_request, "Transfer-Encoding on HTTP/1.0"};
    // Checked before the value is read, since indexing by field name gives only the first of
    // several lines.
    if (codings > 1)
        return FramingFault{http::status::bad_request, "more than one Transfer-Encoding"};
    const std::string_view coding = TrimmedOfBlanks(View(request[http::field::transfer_encoding]));
    if (SameNoCase(coding, "chunked"))
        return std::nullopt;
    // So "gzip, chunked" gets 400 here, "gzip" alone 501 below, and an unlisted name 400 at the
    // end.
    if (coding.find(',') != std::string_view::npos)
        return FramingFault{http::status::bad_request,
                            "a Transfer-Encoding other than chunked alone"};
    if (std::any_of(OtherCodings.begin(), OtherCodings.end(),
                    [&](std::string_view known) { return SameNoCase(coding, known); }))
        return FramingFault{http::status::not_implemented,
                            "no transfer coding but chunked is supported"};
    return FramingFault{http::status::bad_request, "an unknown Transfer-Encoding"};
}
