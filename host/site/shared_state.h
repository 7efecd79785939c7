// The host's own state kept beside the region preferences (Engine's
// ClaimPreference and its kin): in the embedded store, or in the
// `[preferences] data_source` that several hosts share, so that they behave
// as one. Each kind has a region of its own that no page's region (a path)
// can be; values are fixed-width numbers, so that their text order is their
// order.
#ifndef VOKHOST_SITE_SHARED_STATE_H_
#define VOKHOST_SITE_SHARED_STATE_H_

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace vokhost {

// Spent guard passes: nonce -> expiry (seconds).
inline constexpr std::string_view kSpentPassesRegion = "#vokhost-spent-passes";
// Counting windows: a hash of what was counted -> when (milliseconds).
inline constexpr std::string_view kCountingWindowsRegion = "#vokhost-counting-windows";
// Failed logins: one region per key ("a:GROUP", "u:USER") after this
// prefix, holding one random key per failure -> when (milliseconds).
inline constexpr std::string_view kLoginFailuresPrefix = "#vokhost-login-failures ";

// n (not negative) as 20 decimal digits.
inline std::string FixedWidth(int64_t n) {
  std::string digits = std::to_string(std::max<int64_t>(n, 0));
  return std::string(20 - std::min<size_t>(digits.size(), 20), '0') + digits;
}

}  // namespace vokhost

#endif  // VOKHOST_SITE_SHARED_STATE_H_
