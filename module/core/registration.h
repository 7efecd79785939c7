// Telling the host who the module is and what it offers, and the region preferences through
// which the site administrator switches each tag off for a region of the site.
#ifndef QUORVANE_CORE_REGISTRATION_H_
#define QUORVANE_CORE_REGISTRATION_H_

#include <cstdint>

#include "core/tag_name.h"
#include "foundation/hashed_name.h"
#include "foundation/vok_string.h"
#include "vok_interface.h"

// The option word every tag is registered with.
inline constexpr std::uint32_t kTagOptionWord = 32;

// Each returns true iff the host accepted the registration.
bool RegisterModuleName(VOKContext* context, const VOKString& text);
bool RegisterModuleVersion(VOKContext* context, const VOKString& text);
bool RegisterModuleVendor(VOKContext* context, const VOKString& text);
bool RegisterVersionTracker(VOKContext* context, const VOKString& text);
bool RegisterTag(VOKContext* context, const VOKTagName& tag, std::uint32_t optionWord);
// On success identity becomes a hashed name built, with lower-casing, from the host's reply;
// on failure it is unchanged.
bool RegisterAction(VOKContext* context, const VOKString& actionName, VOKHashedName& identity);

// Region preferences of the current request. GetPreference leaves the default in value when the
// host has none.
bool GetPreference(VOKContext* context, const VOKString& key, VOKString& value,
                   const VOKString& defaultValue);
bool SavePreference(VOKContext* context, const VOKString& key, const VOKString& value);
bool RemovePreference(VOKContext* context, const VOKString& key);

// The HTML of the region preferences page: one checkbox per tag, checked unless the tag's
// preference is other than exactly "yes".
VOKString BuildPreferencesPage(VOKContext* context);
// Saves the posted preferences page: for each tag, "no" is stored when its box was not posted (or
// posted empty) or posted "no"; otherwise its preference is removed. Host failures are ignored.
void SavePreferencesPage(VOKContext* context);

// True iff the tag is switched off for the region: its preference, read under the name as the
// host reported it with default "yes", is exactly "no".
bool TagSwitchedOff(VOKContext* context, const VOKString& reportedName);

#endif  // QUORVANE_CORE_REGISTRATION_H_
