/*
 * Builds the Atom feed in two passes: candidates are gathered as Entry values, then sorted by time
 * and written out as XML. The first page of the all-time board supplies its recent rows, and
 * DayBest adds at most one entry for each day board. Urn hashes an entry's key into its id, so the
 * key's text alone decides whether it is the same entry; title and link may change under the same
 * id.
 */
#include "server/pages/Feed.h"

#include "protocol/Win1250.h"
#include "server/pages/Json.h"
#include "server/pages/Links.h"
#include "server/pages/PageShell.h"
#include "server/pages/Pages.h"

#include <openssl/sha.h>

#include <algorithm>
#include <vector>

namespace
{

constexpr std::int64_t RecentSeconds = 31 * SecondsPerDay;

struct Entry {
    // Its wording is part of the identity: changing it gives entries already in the feed new ids,
    // and feed readers would take them for new ones.
    std::string key; // what makes it this entry and no other, for its id
    std::string title;
    std::string href;
    std::int64_t updated = 0;
};

// A name-based UUID (the layout of version 5, from SHA-256): an entry keeps
// its id on every instance and at every render.
std::string Urn(const std::string& key)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
    // The top half of byte 6 becomes the version, 5, and the top two bits of byte 8 the variant,
    // binary 10. Only the first 16 of the 32 digest bytes are used.
    digest[6] = static_cast<unsigned char>((digest[6] & 0x0F) | 0x50);
    digest[8] = static_cast<unsigned char>((digest[8] & 0x3F) | 0x80);
    constexpr char Hex[] = "0123456789abcdef";
    std::string urn = "urn:uuid:";
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            urn += '-';
        urn += Hex[digest[i] >> 4];
        urn += Hex[digest[i] & 15];
    }
    return urn;
}

void DayBest(const Board& day, std::int64_t now, std::vector<Entry>& entries)
{
    if (day.rows.empty())
        return;
    const RankedScore& best = day.rows.front();
    entries.push_back(
        {"day " + DateText(day.period.start) + " " + best.nick + " " + std::to_string(best.scoreId),
         "Best of " + PeriodTitle(day.period) + ": " + Utf8FromWin1250(best.nick) + ", " +
             std::to_string(best.speed) + " dpm",
         BoardHref(day.period, now), best.postedAt});
}

} // namespace

std::string RenderFeed(const Board& all, const Board& day, const Board& previousDay,
                       std::int64_t now)
{
    std::vector<Entry> entries;
    std::size_t rank = 0;
    for (const RankedScore& row : PageRows(all, 1)) {
        // Counted before the age test, so that old scores still take their numbers: with the first
        // two rows too old, the third is still called number 3.
        ++rank;
        if (row.postedAt < now - RecentSeconds)
            continue;
        // The key leaves out the rank, so a score that is overtaken keeps its id under a new
        // title. It holds the nick as stored, while the title has it converted to UTF-8.
        entries.push_back({"all " + row.nick + " " + std::to_string(row.scoreId),
                           Utf8FromWin1250(row.nick) + " is number " + std::to_string(rank) +
                               " of all time with " + std::to_string(row.speed) + " dpm",
                           NickHref(row.nick), row.postedAt});
    }
    DayBest(day, now, entries);
    DayBest(previousDay, now, entries);
    // Stable, so that entries of equal time stay as gathered: all-time by rank, then the day's
    // best, then the previous day's.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.updated > b.updated; });

    // Taken from the entries and not from `now`, so a later render of the same entries gives the
    // same time; it stays 0 when there are none.
    std::int64_t updated = 0;
    for (const Entry& entry : entries)
        updated = std::max(updated, entry.updated);
    std::string feed = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                       "<feed xmlns=\"http://www.w3.org/2005/Atom\">\n"
                       "<title>Quelvarin: new highscores</title>\n"
                       "<subtitle>New all-time bests and the best of each day</subtitle>\n<id>" +
                       Urn("quelvarin feed") + "</id>\n<updated>" + JsonTime(updated) +
                       "</updated>\n<author><name>Quelvarin highscores</name></author>\n"
                       "<link rel=\"self\" href=\"" +
                       HtmlEscape(std::string(ScriptPath) + "?op=feed") +
                       "\"/>\n<link rel=\"alternate\" type=\"text/html\" href=\"" +
                       HtmlEscape(std::string(ScriptPath) + std::string(TablePageQuery)) + "\"/>\n";
    for (const Entry& entry : entries) {
        feed += "<entry>\n<title>" + HtmlEscape(entry.title) + "</title>\n<id>" + Urn(entry.key) +
                "</id>\n<updated>" + JsonTime(entry.updated) + "</updated>\n<link href=\"" +
                HtmlEscape(entry.href) + "\"/>\n</entry>\n";
    }
    feed += "</feed>\n";
    return feed;
}
