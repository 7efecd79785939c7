// Letter case of ASCII text.
#include "util/ascii.h"

namespace vokhost {

// Folds and compares whole strings by applying the one-character LowerAscii to each byte, so bytes
// outside A-Z must match exactly.
std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

}  // namespace vokhost
