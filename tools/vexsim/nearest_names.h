// The names nearest to a misspelt one, for the messages about a name the
// unit does not have: a typo or a wrong case is then mended at once.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vexsim {

// Names longer than this get no suggestions.
constexpr size_t kLongestComparedName = 256;

// The candidates at the smallest edit distance from name (insertions,
// deletions, substitutions and swaps of neighbours count one each), at most
// `most` of them in the order given; none when even the nearest is further
// than a third of the name's length (rounded up), which would be a guess.
std::vector<std::string> nearestNames(const std::string& name, const std::vector<std::string>& candidates,
                                      size_t most = 3);

// "; did you mean 'a' or 'b'?" for the nearest names, whole (a shortened
// name would not help; they are no longer than the name asked for and a
// third), escaped as messages escape text from a file; or nothing when there
// are none.
std::string didYouMean(const std::string& name, const std::vector<std::string>& candidates);

}  // namespace vexsim
