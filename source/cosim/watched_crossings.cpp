#include "cosim/watched_crossings.h"

#include <cstddef>
#include <set>

std::vector<int32_t> watchedCrossingIndices(const int32_t *unequalPairs, int64_t nZ, const int32_t *initialOnly) {
    std::vector<int32_t> watched;
    if (nZ <= 0) return watched;
    std::set<int64_t> unequal, fixed;
    if (unequalPairs)
        for (const int32_t *k = unequalPairs; *k != 0; ++k) unequal.insert(*k);
    if (initialOnly)
        for (const int32_t *k = initialOnly; *k != 0; ++k) fixed.insert(*k);
    watched.reserve(static_cast<std::size_t>(nZ));
    for (int64_t i = 0; i < nZ; ++i) {
        // A relation the integration never computes has no root to find.
        if (fixed.count(i / 2 + 1) != 0) continue;
        // The second function of a pair (odd index) stands for nothing new
        // when its relation writes one value twice.
        const bool second = i % 2 == 1;
        if (unequalPairs && second && unequal.count(i / 2 + 1) == 0) continue;
        watched.push_back(static_cast<int32_t>(i));
    }
    return watched;
}
