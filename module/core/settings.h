// The module's two installation settings, read from the environment once, when the vocabulary is
// built at load time:
//   QUORVANE_LINK_KEY         the click-through link key, 30 hexadecimal digits (15 bytes). When it
//                             is missing or malformed the module draws a key from the system's
//                             random source for the life of the process (links then do not survive
//                             a restart) and warns once in the host's log.
//   QUORVANE_VERSION_TRACKER  the version-tracker address registered with the host; by default
//                             kDefaultVersionTrackerAddress.
#ifndef QUORVANE_CORE_SETTINGS_H_
#define QUORVANE_CORE_SETTINGS_H_

#include <cstdint>

#include "foundation/vok_string.h"

inline constexpr std::uint32_t kLinkKeyLength = 15;
inline constexpr const char kLinkKeyVariable[] = "QUORVANE_LINK_KEY";
inline constexpr const char kVersionTrackerVariable[] = "QUORVANE_VERSION_TRACKER";
// A placeholder in the reserved .invalid domain: it names no real tracker.
inline constexpr const char kDefaultVersionTrackerAddress[] =
    "http://version-tracker.invalid/quorvane";

// The link key: kLinkKeyLength bytes (the same object as vocabulary::banner_ad_db::kLinkKey).
const VOKString& LinkKey();

// True iff the link key was drawn at random because the setting was missing or malformed.
bool LinkKeyIsRandom();

// Returns true iff text is exactly 2 * kLinkKeyLength hexadecimal digits (either case), and then
// stores the bytes they spell in key.
bool ParseLinkKey(const char* text, std::uint8_t key[kLinkKeyLength]);

// The setting readers the vocabulary is built with. LoadLinkKeySetting records whether the key
// came from the environment (LinkKeyIsRandom).
VOKString LoadLinkKeySetting();
VOKString LoadVersionTrackerSetting();

#endif  // QUORVANE_CORE_SETTINGS_H_
