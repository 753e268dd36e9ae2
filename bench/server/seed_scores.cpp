// Fills a score database with COUNT scores of distinct nicks, the way a busy
// table looks, before the benchmark starts the service on it.
#include "server/store/ScoreStore.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <string>

int main(int argc, char* argv[])
{
    if (argc != 3) {
        std::fprintf(stderr,
                     "usage: seed_scores DATABASE COUNT  (a file or a postgresql:// URI)\n");
        return 2;
    }
    try {
        const auto store = OpenScoreStore(argv[1]);
        const int count = std::atoi(argv[2]);
        const auto now = static_cast<std::int64_t>(std::time(nullptr));
        std::vector<NewScore> scores;
        for (int i = 0; i < count; ++i)
            scores.push_back(
                NewScore{"seed" + std::to_string(i), 1 + (i * 7919) % 1000, now - i, "seed"});
        store->Add(scores);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "seed_scores: %s\n", error.what());
        return 1;
    }
    return 0;
}
