#include "nearest_names.h"

#include <algorithm>

#include "quoted_text.h"

namespace vexsim {

namespace {

// Edit distance with swaps of neighbours (optimal string alignment), given
// up once every path is past `limit`: a description holds many thousands of
// names, most far from the one typed.
size_t editDistance(const std::string& a, const std::string& b, size_t limit) {
  const size_t n = a.size(), m = b.size();
  if ((n > m ? n - m : m - n) > limit) return limit + 1;
  std::vector<size_t> before(m + 1), previous(m + 1), current(m + 1);
  for (size_t j = 0; j <= m; ++j) previous[j] = j;
  for (size_t i = 1; i <= n; ++i) {
    current[0] = i;
    size_t rowBest = current[0];
    for (size_t j = 1; j <= m; ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      size_t d = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d = std::min(d, before[j - 2] + 1);
      current[j] = d;
      rowBest = std::min(rowBest, d);
    }
    if (rowBest > limit) return limit + 1;
    std::swap(before, previous);
    std::swap(previous, current);
  }
  return previous[m];
}

}  // namespace

std::vector<std::string> nearestNames(const std::string& name, const std::vector<std::string>& candidates,
                                      size_t most) {
  std::vector<std::string> found;
  // A name longer than any a user types (a field of a broken file) is
  // compared with nothing: the comparison grows with the square of it.
  if (name.size() > kLongestComparedName) return found;
  size_t best = (name.size() + 2) / 3;
  for (const std::string& candidate : candidates) {
    const size_t d = editDistance(name, candidate, best);
    if (d > best || candidate == name) continue;
    if (d < best) found.clear();
    best = d;
    if (found.size() < most) found.push_back(candidate);
  }
  return found;
}

std::string didYouMean(const std::string& name, const std::vector<std::string>& candidates) {
  const std::vector<std::string> nearest = nearestNames(name, candidates);
  if (nearest.empty()) return "";
  std::string text = "; did you mean ";
  for (size_t i = 0; i < nearest.size(); ++i)
    text += (i == 0 ? "" : i + 1 == nearest.size() ? " or " : ", ") + quotedWhole(nearest[i]);
  return text + "?";
}

}  // namespace vexsim
