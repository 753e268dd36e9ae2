#include "server/pages/PageShell.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace
{

// One style for every page: readable from a 390 px phone to a desktop, in the
// fonts the reader has (nothing is fetched from elsewhere), light or dark as
// the reader's system is set. Cells never wrap: the unit of the speed stands
// in the column head, and a nick too wide for a narrow screen ends in an
// ellipsis instead of pushing the page sideways. Colours keep at least 4.5:1
// against their background in both palettes.
constexpr std::string_view Style = R"(
:root { color-scheme: light dark; --text: #222; --back: #fff; --link: #0645ad; --rule: #ccc;
        --note: #555; --bar: #2f6db5; --line: #b34700; --mark: #fff3c4; }
@media (prefers-color-scheme: dark) {
  :root { --text: #e6e6e6; --back: #141414; --link: #8ab4f8; --rule: #444; --note: #b3b3b3;
          --bar: #6fa8ef; --line: #ffa25f; --mark: #3d3520; }
}
html { -webkit-text-size-adjust: 100%; text-size-adjust: 100%; }
body { font-family: Tahoma, Verdana, "DejaVu Sans", sans-serif; line-height: 1.45; color: var(--text);
       background: var(--back); max-width: 44rem; margin: 0 auto; padding: 1rem 1.25rem 2rem; }
h1 { font-size: 1.6rem; margin: 0.5rem 0 1rem; }
h2 { font-size: 1.2rem; margin: 1.5rem 0 0.5rem; }
a { color: var(--link); }
a:focus-visible, input:focus-visible, button:focus-visible { outline: 3px solid var(--link); outline-offset: 2px; }
nav { margin: 0.5rem 0; }
nav ul { list-style: none; padding: 0; margin: 0; display: flex; flex-wrap: wrap; gap: 0.25rem 1rem; }
nav a[aria-current] { font-weight: bold; color: var(--text); text-decoration: none; }
form { margin: 1rem 0; display: flex; flex-wrap: wrap; gap: 0.5rem; align-items: center; }
input, button { font: inherit; padding: 0.25rem 0.5rem; color: var(--text); background: var(--back);
                border: 1px solid var(--note); border-radius: 3px; }
button { cursor: pointer; }
table { border-collapse: collapse; width: 100%; }
th, td { padding: 0.3em 0.5em; border-bottom: 1px solid var(--rule); text-align: left; white-space: nowrap; }
thead th { border-bottom-width: 2px; }
.rank, .speed, .hour { text-align: right; font-variant-numeric: tabular-nums; }
td.nick { white-space: pre; width: 100%; max-width: 0; overflow: hidden; text-overflow: ellipsis; }
.note { color: var(--note); font-size: 0.9em; }
.narrow { display: none; }
dl { display: grid; grid-template-columns: auto 1fr; gap: 0.2rem 1rem; }
dt { font-weight: bold; }
dd { margin: 0; }
figure { margin: 1rem 0; }
svg { width: 100%; max-width: 36rem; height: auto; display: block; }
svg text { fill: var(--text); font-size: 14px; }
svg .axis { stroke: var(--note); stroke-width: 1; }
svg .bar { fill: var(--bar); }
svg .line { fill: none; stroke: var(--line); stroke-width: 2; }
svg .dot { fill: var(--line); }
@media (max-width: 30rem) {
  body { font-size: 15px; padding: 0.75rem 0.75rem 1.5rem; }
  th, td { padding: 0.3em 0.2em; }
  .wide { display: none; }
  .narrow { display: inline; }
}
)";

constexpr std::string_view PageHead = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="description" content="Quelvarin: online highscores of a digit typing test">
<link rel="icon" href="data:,">
<title>)";

std::string Base64(const unsigned char* bytes, std::size_t size)
{
    std::string text(4 * ((size + 2) / 3), '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes,
                                        static_cast<int>(size));
    text.resize(static_cast<std::size_t>(written));
    return text;
}

} // namespace

std::string HtmlEscape(std::string_view utf8)
{
    std::string escaped;
    escaped.reserve(utf8.size());
    for (const char c : utf8) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&#39;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

const std::string& ContentSecurityPolicy()
{
    // connect-src is moot without scripts; 'self' lets an auditor's tool
    // (Lighthouse fetches robots.txt from within the page) read this site.
    static const std::string policy = [] {
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const unsigned char*>(Style.data()), Style.size(), digest);
        return "default-src 'none'; style-src 'sha256-" + Base64(digest, sizeof digest) +
               "'; img-src 'self' data:; form-action 'self'; base-uri 'none'; frame-ancestors "
               "'none'; connect-src 'self'";
    }();
    return policy;
}

std::string HtmlPage(std::string_view title, std::string_view body)
{
    std::string page(PageHead);
    page += HtmlEscape(title);
    page += "</title>\n<style>";
    page += Style;
    page += "</style>\n</head>\n<body>\n";
    page += body;
    page += "</body>\n</html>\n";
    return page;
}
