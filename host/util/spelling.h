// "Did you mean": the closest of a set of known names to a misspelt one.
#ifndef VOKHOST_UTIL_SPELLING_H_
#define VOKHOST_UTIL_SPELLING_H_

#include <string>
#include <string_view>
#include <vector>

namespace vokhost {

// The number of single-character insertions, deletions, replacements and
// swaps of neighbours that turn a into b, letter case ignored.
size_t EditDistance(std::string_view a, std::string_view b);

// The known name closest to `name` when it is a plausible misspelling of it
// (at most two edits, and fewer than half the name's length), else "".
std::string ClosestName(std::string_view name, const std::vector<std::string>& known);

}  // namespace vokhost

#endif  // VOKHOST_UTIL_SPELLING_H_
