// Which crossing functions CVODE watches, from a model's list of relations
// whose two functions may differ.
#include <gtest/gtest.h>

#include <vector>

#include "cosim/watched_crossings.h"

namespace {

struct Case {
    const char *name;
    std::vector<int32_t> list;   // empty: no list (null)
    bool given;
    int64_t nZ;
    std::vector<int32_t> watched;
};

TEST(WatchedCrossings, FollowTheModelsList) {
    const Case cases[] = {
        {"no list watches all", {}, false, 6, {0, 1, 2, 3, 4, 5}},
        {"empty list: first of each pair", {0}, true, 6, {0, 2, 4}},
        {"listed relations keep both", {1, 3, 0}, true, 6, {0, 1, 2, 4, 5}},
        {"every relation listed", {1, 2, 3, 0}, true, 6, {0, 1, 2, 3, 4, 5}},
        {"numbers outside the relations change nothing", {-2, 4, 7, 0}, true, 6, {0, 2, 4}},
        {"odd count: the last has no partner", {0}, true, 5, {0, 2, 4}},
        {"no functions", {0}, true, 0, {}},
        {"no functions, no list", {}, false, 0, {}},
    };
    for (const Case &c : cases) {
        const std::vector<int32_t> got = watchedCrossingIndices(c.given ? c.list.data() : nullptr, c.nZ);
        EXPECT_EQ(got, c.watched) << c.name;
    }
}

// Relations that only the initialisation computes are left out whole, both
// functions of a listed unequal pair too, with or without the pairs' list.
TEST(WatchedCrossings, LeaveOutTheRelationsOnlyTheInitialisationComputes) {
    struct InitialCase {
        const char *name;
        std::vector<int32_t> unequal;   // empty: no list (null)
        std::vector<int32_t> initialOnly;
        int64_t nZ;
        std::vector<int32_t> watched;
    };
    const InitialCase cases[] = {
        {"every function but the first relation's", {}, {1, 0}, 6, {2, 3, 4, 5}},
        {"an unequal pair left out whole", {2, 3, 0}, {2, 0}, 6, {0, 4, 5}},
        {"first functions of the others", {0}, {3, 0}, 6, {0, 2}},
        {"numbers outside the relations change nothing", {0}, {-1, 4, 0}, 6, {0, 2, 4}},
        {"all left out", {0}, {1, 2, 3, 0}, 6, {}},
        {"empty list", {}, {0}, 4, {0, 1, 2, 3}},
    };
    for (const InitialCase &c : cases) {
        const std::vector<int32_t> got =
            watchedCrossingIndices(c.unequal.empty() ? nullptr : c.unequal.data(), c.nZ, c.initialOnly.data());
        EXPECT_EQ(got, c.watched) << c.name;
    }
}

}  // namespace
