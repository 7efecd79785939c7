// The field layout of the banner-ad database: the one list of its fields and
// their type words, used by the tag that defines the fields on first use and
// by the tests that prepare a database the same way.
#ifndef QUORVANE_DB_BANNER_AD_FIELDS_H_
#define QUORVANE_DB_BANNER_AD_FIELDS_H_

#include <cstddef>

#include "db/database.h"

// The fourteen fields in the order in which they are defined.
inline constexpr std::size_t kBannerAdFieldCount = 14;
extern const VOKFieldDefinition kBannerAdFields[kBannerAdFieldCount];

#endif  // QUORVANE_DB_BANNER_AD_FIELDS_H_
