// The crossing functions the Co-Simulation integrator hands CVODE to watch.
//
// Relation k writes the crossing pair Z[2k-2], Z[2k-1]. Most relations write
// one value twice; CVODE would then search every root twice over. A model
// that knows which of its relations write two different values lists them,
// and CVODE watches one function of every other pair and both of the listed
// ones: it stops at the same roots, since a pair's second function crosses
// zero exactly where its first does, and its search costs half as much.
#pragma once

#include <cstdint>
#include <vector>

// Indices into Z of the functions watched, ascending. unequalPairs: the
// relations (1-based) whose two functions may differ, ended by 0; null when
// the model does not say, and then every function is watched.
// initialOnly: relations (ended by 0, or null for none) that only the
// initialisation computes, none of whose functions is watched. A listed
// number outside the relations changes nothing.
std::vector<int32_t> watchedCrossingIndices(const int32_t *unequalPairs, int64_t nZ,
                                            const int32_t *initialOnly = nullptr);
