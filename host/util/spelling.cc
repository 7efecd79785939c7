// Edit distance (optimal string alignment) and the closest known name.
#include "util/spelling.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace vokhost {

// Fills a table of prefix distances row by row, so each cell is built from cells that are already
// final. The name lookup below runs it once per known name and keeps the nearest.
size_t EditDistance(std::string_view a, std::string_view b) {
  auto same = [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  };
  // d[i][j]: the distance between the first i characters of a and j of b.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = same(a[i - 1], b[j - 1]) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // A swap of neighbours counts as one edit: "lsiten" to "listen" costs 1 here instead of 2
      // replacements.
      if (i > 1 && j > 1 && same(a[i - 1], b[j - 2]) && same(a[i - 2], b[j - 1])) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

std::string ClosestName(std::string_view name, const std::vector<std::string>& known) {
  std::string best;
  size_t best_distance = 3;
  for (const std::string& candidate : known) {
    size_t distance = EditDistance(name, candidate);
    // Starting from 3, the strict comparison admits at most two edits and keeps the earlier name
    // on a tie. "lg" against "logs" has distance 2, and 4 < 2 fails, so nothing is suggested.
    if (distance < best_distance && distance * 2 < name.size()) {
      best = candidate;
      best_distance = distance;
    }
  }
  return best;
}

}  // namespace vokhost
