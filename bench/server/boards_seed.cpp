// Fills a score database the way a popular service's looks after a while:
// NICKS nicks with SCORES scores among them, posted over the last 90 days,
// so that the day, week and month boards all have rows, for boards.sh.
#include "server/store/ScoreStore.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <random>
#include <string>

int main(int argc, char* argv[])
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: boards_seed DATABASE NICKS SCORES\n");
        return 2;
    }
    try {
        const auto store = OpenScoreStore(argv[1]);
        const long nicks = std::atol(argv[2]);
        const long count = std::atol(argv[3]);
        const auto now = static_cast<std::int64_t>(std::time(nullptr));
        std::mt19937_64 random(26);
        std::uniform_int_distribution<long> nick(0, nicks - 1);
        std::normal_distribution<double> speed(220, 70);
        std::vector<NewScore> scores;
        for (long i = 0; i < count; ++i) {
            // Every nick at least once, then at random; oldest first, as they came.
            const long who = i < nicks ? i : nick(random);
            const int dpm = std::clamp(static_cast<int>(speed(random)), 20, 1000);
            scores.push_back(NewScore{"nick" + std::to_string(who), dpm,
                                      now - 90 * 86400 + i * (90 * 86400) / count,
                                      "seed" + std::to_string(i)});
            if (scores.size() == 20000) {
                store->Add(scores);
                scores.clear();
            }
        }
        store->Add(scores);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "boards_seed: %s\n", error.what());
        return 1;
    }
    return 0;
}
