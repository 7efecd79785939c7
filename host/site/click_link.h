// The banner ads' click-through links, read by the host: the display writes
// the record identifier and target in clear and the data source and its
// login encrypted under the link key (CAST-128 in OpenPGP cipher feedback,
// Base64 text), so that the host can judge a click by what it means and
// refuse one whose data-source values were changed.
#ifndef VOKHOST_SITE_CLICK_LINK_H_
#define VOKHOST_SITE_CLICK_LINK_H_

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "http/request_args.h"

namespace vokhost {

// The action that follows the links.
inline constexpr std::string_view kClickAction = "BannerAd";

using LinkKey = std::array<unsigned char, 16>;

// The link key of QUORVANE_LINK_KEY (30 hexadecimal digits, the 15 bytes the
// module reads from there, zero-padded to 16), or nothing when it is missing
// or malformed (the module then uses a key of its own).
std::optional<LinkKey> LinkKeyFromEnvironment();

struct ClickLink {
  std::string id;
  std::string url;
  std::string source;  // decrypted, without trailing zero bytes
  std::string user;
  std::string password;
};

// Reads a click's arguments. Returns true iff every non-empty encrypted
// value decrypts under key with its check intact (a value too short to hold
// one, which the display never writes, does not) to text without control
// bytes; *link then holds the values.
bool ReadClickLink(const Arguments& arguments, const LinkKey& key, ClickLink* link);

}  // namespace vokhost

#endif  // VOKHOST_SITE_CLICK_LINK_H_
