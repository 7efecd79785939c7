// The parts of the banner-ad tag that its handlers share: field creation, the
// display with its two rotations, the link rewriting and the statistics
// report.
#ifndef QUORVANE_TAGS_BANNERAD_BANNERAD_INTERNAL_H_
#define QUORVANE_TAGS_BANNERAD_BANNERAD_INTERNAL_H_

#include <cstdint>

#include "db/database.h"
#include "foundation/random.h"
#include "foundation/vok_string.h"
#include "vok_interface.h"

// The three data-source values of a tag, in the order in which they are read
// and written into links.
struct BannerAdDataSource {
  VOKString dataSource;
  VOKString userName;
  VOKString password;
};

// Defines the fourteen fields of an empty banner-ad database. Returns 0 with
// *handle open for records again, or the failure (kVOKResultGeneral after a
// failed AddField, or the host result of the last open).
VOKCode CreateBannerAdFields(VOKContext* context, VOKDatabaseHandle* handle);

// Writes one ad into pageText (replacing what it held) with its links
// rewritten for source, chosen by the "rotation" parameter. Returns 0 or the
// result of a failed search (pageText then stays empty).
VOKCode DisplayBannerAd(VOKContext* context, VOKDatabaseHandle* handle,
                        const BannerAdDataSource& source, VOKString& pageText);

// Each sets pageText to the chosen ad's HTML and identifier to its record
// identifier in decimal, and counts the impression. Ads that are out of date
// or out of volume are switched off. Returns 0 or the result of a failed
// search; with no ad to show pageText is unchanged.
VOKCode SelectRandomAd(VOKContext* context, VOKDatabaseHandle* handle, VOKString& identifier,
                       VOKString& pageText);
VOKCode SelectSequentialAd(VOKContext* context, VOKDatabaseHandle* handle, VOKString& identifier,
                           VOKString& pageText);

// The share of the random draw of an eligible ad that still owes `owed`
// impressions or clicks (0 < owed < 2^32) over `days` remaining days
// (0 <= days < 2^32), in ten-thousandths: owed / days rounded half away from
// zero to four places, times 5000 - what those steps on decimals of precision
// 38 and scale 4 give. On its end date (days 0) the division by zero leaves
// the weight empty, which the chooser counts as nothing: 0.
std::int64_t AdWeight(std::int64_t owed, std::int64_t days);

// Makes random rotation draw from source instead of the process-wide source
// (null restores it) and returns the source used before (null for the
// process-wide one). For tests; the caller keeps source alive while it is set.
VOKRandomSource* SetRandomSourceForTesting(VOKRandomSource* source);

// Rewrites the target of every double-quoted link in html into a click-through
// link carrying identifier, the old target and source encrypted under the
// link key. Returns 0.
VOKCode RewriteAdLinks(const BannerAdDataSource& source, const VOKString& identifier,
                       VOKString& html);

// A link target in an ad's HTML: the bytes [begin, end) between the double
// quotes that follow an "href".
struct AdLinkTarget {
  std::uint32_t begin;
  std::uint32_t end;
};

// Finds the first link target in html at or after from. Returns true iff one
// was found; searching on at target.end + 1 visits each target once, and a
// target's own text is never searched for a further "href".
bool FindAdLinkTarget(const VOKString& html, std::uint32_t from, AdLinkTarget& target);

// Returns true iff url equals one of the link targets of html.
bool IsAdLinkTarget(const VOKString& html, const VOKString& url);

// Writes the statistics table of the client named by the "client" parameter
// into pageText. Returns 0, kVOKResultMissingParameter when "client" is
// absent, or the result of a failed search.
VOKCode WriteClientStatistics(VOKContext* context, VOKDatabaseHandle* handle, VOKString& pageText);

#endif  // QUORVANE_TAGS_BANNERAD_BANNERAD_INTERNAL_H_
