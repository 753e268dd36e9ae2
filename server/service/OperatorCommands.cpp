/*
 * Carries out one operator command against the score database and turns the outcome into text and
 * an exit status. RunOperatorCommand() first rejects input that needs no database to judge, then
 * runs the SQLite file commands on the path itself, and opens a ScoreModeration for the rest. The
 * helpers print their own results and return the status; a std::exception thrown on the way ends
 * in one handler that prints it and gives 1. Nicks stay in Windows-1250 bytes for the store and
 * turn to UTF-8 just for printing.
 */
#include "server/service/OperatorCommands.h"

#include "protocol/Nick.h"
#include "protocol/Win1250.h"
#include "server/store/PostgresUri.h"
#include "server/store/ScoreModeration.h"
#include "server/store/SqliteMaintenance.h"

#include <cstdio>
#include <ctime>
#include <exception>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// A nick as the program posts it: Windows-1250 bytes, trimmed.
std::optional<std::string> PostedNick(const std::string& typed, std::string& problem)
{
    // Converted before trimming, since the trim and the store work on the posted bytes; a
    // character with no Windows-1250 code stops here with problem set.
    const std::optional<std::string> bytes = Win1250FromUtf8(typed);
    if (!bytes) {
        problem = "the nick \"" + typed +
                  "\" has a character the program cannot post (it is not in Windows-1250)";
        return std::nullopt;
    }
    const std::string nick(TrimNick(*bytes));
    if (nick.empty()) {
        problem = "the nick is empty once trimmed of blanks, as the program trims it";
        return std::nullopt;
    }
    return nick;
}

std::string Shown(const std::string& nick)
{
    return "\"" + Utf8FromWin1250(nick) + "\"";
}

std::string UtcTime(std::int64_t seconds)
{
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts = {};
    // The ? stays when gmtime_r cannot represent the time, so the row still prints.
    char text[32] = "?";
    if (::gmtime_r(&time, &parts) != nullptr)
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

// The two flags are independent, so the case with both has to be tested first; otherwise it would
// read as hidden by the score alone.
std::string State(const ModeratedScore& score)
{
    if (score.hiddenByItself && score.hiddenByNick)
        return "hidden (the score and its nick)";
    if (score.hiddenByItself)
        return "hidden (the score)";
    if (score.hiddenByNick)
        return "hidden (its nick)";
    return "shown";
}

void PrintScores(const std::vector<ModeratedScore>& scores, bool withNick)
{
    std::printf("%10s %6s  %-19s  %s\n", "ID", "SPEED", "POSTED (UTC)",
                withNick ? "NICK, STATE" : "STATE");
    // The temporary strings behind these c_str() calls live until printf returns. The column width
    // of 19 matches the length of a time such as 2027-01-03 12:00:00.
    for (const ModeratedScore& score : scores)
        std::printf("%10lld %6d  %-19s  %s%s\n", static_cast<long long>(score.id), score.speed,
                    UtcTime(score.postedAt).c_str(),
                    withNick ? (Shown(score.nick) + ", ").c_str() : "", State(score).c_str());
}

int HideNick(ScoreModeration& moderation, const std::string& nick, bool hide)
{
    const NickChange change = moderation.SetNickHidden(nick, hide);
    if (hide) {
        // Hiding a nick that is hidden already counts as success. With listed set and no score
        // changed, the command still reports a change, as 0 score(s) hidden.
        if (!change.listed && change.scoresChanged == 0) {
            std::printf("nothing changed: %s is hidden already\n", Shown(nick).c_str());
            return 0;
        }
        std::printf("hid %zu score(s) of %s from every table; its later scores are stored "
                    "hidden too\n",
                    change.scoresChanged, Shown(nick).c_str());
        return 0;
    }
    // Unlike hiding twice, unhiding a nick that is not hidden gives 1, so a script can notice a
    // mistyped nick.
    if (!change.listed && change.scoresChanged == 0) {
        std::fprintf(stderr,
                     "quelvarin-highscores: %s is not hidden (--list-hidden lists "
                     "what is)\n",
                     Shown(nick).c_str());
        return 1;
    }
    std::printf("showing %zu score(s) of %s again (any hidden one by one stay hidden)\n",
                change.scoresChanged, Shown(nick).c_str());
    return 0;
}

int HideScore(ScoreModeration& moderation, std::int64_t id, bool hide)
{
    // Empty means no score has this ID; a score already in the wanted state comes back with
    // changed false and still gives 0.
    const std::optional<ScoreChange> change = moderation.SetScoreHidden(id, hide);
    if (!change) {
        std::fprintf(stderr,
                     "quelvarin-highscores: there is no score %lld (--list-scores NICK shows "
                     "a nick's scores with their IDs)\n",
                     static_cast<long long>(id));
        return 1;
    }
    const ModeratedScore& score = change->score;
    // The state printed covers both flags, so a score unhidden by ID still reads as hidden (its
    // nick) while hiddenByNick is set.
    std::printf("%s score %lld (%s, %d dpm, %s UTC): %s\n",
                change->changed ? "changed" : "nothing changed:", static_cast<long long>(id),
                Shown(score.nick).c_str(), score.speed, UtcTime(score.postedAt).c_str(),
                State(score).c_str());
    return 0;
}

int Check(const std::string& database)
{
    const std::vector<std::string> findings = CheckSqliteFile(database);
    // SQLite's integrity_check answers with the single row ok when it finds nothing, so any other
    // list counts as problems.
    if (findings.size() == 1 && findings.front() == "ok") {
        std::printf("%s: integrity_check found nothing wrong\n", database.c_str());
        return 0;
    }
    std::printf("%s: integrity_check found %zu problem(s):\n", database.c_str(), findings.size());
    for (const std::string& finding : findings) {
        std::string line;
        for (std::istringstream lines(finding); std::getline(lines, line);)
            std::printf("  %s\n", line.c_str());
    }
    std::printf("Stop every instance, then put back a copy made with --backup, or move the "
                "file away to start with an empty table.\n");
    return 1;
}

int Backup(const std::string& database, const std::string& destination)
{
    const std::int64_t scores = BackupSqliteFile(database, destination);
    std::printf("copied %s to %s: %lld score(s), checked\n", database.c_str(), destination.c_str(),
                static_cast<long long>(scores));
    return 0;
}

} // namespace

int RunOperatorCommand(const Options& options, const std::string& database)
{
    std::string problem;
    std::optional<std::string> nick;
    // Checked before the database is opened, so a nick that cannot be posted gives 2 whatever
    // state the database is in. The three commands named here are the ones that dereference nick
    // below.
    if (options.command == Command::HideNick || options.command == Command::UnhideNick ||
        options.command == Command::ListScores) {
        nick = PostedNick(options.commandArgument, problem);
        if (!nick) {
            std::fprintf(stderr, "quelvarin-highscores: %s\n", problem.c_str());
            return 2;
        }
    }
    if ((options.command == Command::Check || options.command == Command::Backup) &&
        IsPostgresUri(database)) {
        std::fprintf(stderr, "quelvarin-highscores: --check and --backup are for an SQLite "
                             "file; back a PostgreSQL database up with pg_dump (see "
                             "man quelvarin-highscores)\n");
        return 2;
    }
    try {
        // Handled before OpenScoreModeration(), so a check or a backup does not depend on opening
        // the store for moderation.
        if (options.command == Command::Check)
            return Check(database);
        if (options.command == Command::Backup)
            return Backup(database, options.commandArgument);
        const std::unique_ptr<ScoreModeration> moderation = OpenScoreModeration(database);
        switch (options.command) {
        case Command::HideNick:
            return HideNick(*moderation, *nick, true);
        case Command::UnhideNick:
            return HideNick(*moderation, *nick, false);
        case Command::HideScore:
            // std::stoll throws on text that is no number or too large; the handler below prints
            // that and gives 1.
            return HideScore(*moderation, std::stoll(options.commandArgument), true);
        case Command::UnhideScore:
            return HideScore(*moderation, std::stoll(options.commandArgument), false);
        case Command::ListScores: {
            const std::vector<ModeratedScore> scores = moderation->ScoresOf(*nick);
            if (scores.empty()) {
                std::printf("%s has no score\n", Shown(*nick).c_str());
                return 0;
            }
            std::printf("scores of %s:\n", Shown(*nick).c_str());
            PrintScores(scores, false);
            return 0;
        }
        case Command::ListHidden: {
            const std::vector<std::string> nicks = moderation->HiddenNicks();
            std::printf("hidden nicks: %zu\n", nicks.size());
            for (const std::string& hidden : nicks)
                std::printf("  %s\n", Shown(hidden).c_str());
            const std::vector<ModeratedScore> scores = moderation->HiddenScores();
            std::printf("scores hidden one by one: %zu\n", scores.size());
            if (!scores.empty())
                PrintScores(scores, true);
            return 0;
        }
        // Check and Backup have returned by now; Serve is not an operator command and falls
        // through to the final 1.
        case Command::Serve:
        case Command::Check:
        case Command::Backup:
            break;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quelvarin-highscores: %s\n", error.what());
        return 1;
    }
    return 1;
}
