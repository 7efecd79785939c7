// Display mode of the banner-ad tag: random rotation weighted by how far each
// ad is behind its bought schedule, and sequential rotation with a marker
// kept in the database.
#include <atomic>

#include "core/page_services.h"
#include "core/vocabulary.h"
#include "datetime/date_time.h"
#include "db/database.h"
#include "foundation/decimal.h"
#include "foundation/random.h"
#include "foundation/text_utilities.h"
#include "tags/bannerad/bannerad_internal.h"

namespace {

namespace words = vocabulary::banner_ad;
namespace names = vocabulary::banner_ad_db;

// Null stands for the shared source; a test puts its own here.
std::atomic<VOKRandomSource*> testRandomSource{nullptr};

// The pointer is loaded once, so the null check and the use agree even if another thread exchanges
// it in between.
VOKRandomSource& RandomSource() {
  VOKRandomSource* source = testRandomSource.load();
  return source != nullptr ? *source : SharedRandomSource();
}

// value + 1, wrapping like the host's 32-bit counters instead of overflowing.
std::int32_t OneMore(std::int32_t value) {
  // The addition is done unsigned, where wrapping is defined: 2147483647 becomes -2147483648.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) + 1);
}

// The schedule fields of the current record. Dates are day numbers.
struct AdSchedule {
  std::int32_t start;
  std::int32_t end;
  std::int32_t projection;
  std::int32_t count;
  bool soldByImpressions;  // "Sales Method" is "IMP" or empty
};

AdSchedule ReadSchedule(VOKContext* context, VOKDatabaseHandle* handle) {
  // The method is read without a string unless it is long (and so neither).
  std::uint8_t bytes[kShortFieldText];
  std::uint32_t length = 0;
  VOKString longMethod;
  // Points into bytes or into longMethod, so both have to live until the last comparison below.
  const std::uint8_t* method = bytes;
  if (!GetShortFieldText(context, handle, names::kSalesMethodField, bytes, &length)) {
    longMethod = GetFieldText(context, handle, names::kSalesMethodField);
    method = reinterpret_cast<const std::uint8_t*>(longMethod.Text());
    length = longMethod.Length();
  }
  const auto is = [&](const VOKString& name) {
    return name.Compare(method, length, VOKString::kIgnoreCase) == VOKOrder::Equal;
  };
  // One flag picks both columns, so projection and count are in the same unit. A method with
  // neither name counts impressions too, but is not soldByImpressions.
  const bool byClicks = is(names::kClickThrusMethod);
  AdSchedule schedule;
  schedule.start = GetFieldInteger(context, handle, names::kStartDateField);
  schedule.end = GetFieldInteger(context, handle, names::kEndDateField);
  schedule.projection = GetFieldInteger(
      context, handle, byClicks ? names::kProjectedClicksField : names::kProjectedHitsField);
  schedule.count = GetFieldInteger(context, handle,
                                   byClicks ? names::kClickThrusField : names::kImpressionsField);
  schedule.soldByImpressions = length == 0 || is(names::kImpressionsMethod);
  return schedule;
}

// Both dates are inclusive and the count is strict: 999 of 1000 is still eligible, 1000 of 1000 is
// not.
bool IsEligible(const AdSchedule& ad, std::int32_t today) {
  return ad.start <= today && today <= ad.end && ad.count < ad.projection;
}

// Runs the search for the active ads of the "group" parameter's group.
// Returns the search result; *markerField names the sequential marker.
VOKCode SearchActiveAds(VOKContext* context, VOKDatabaseHandle* handle,
                        const VOKString** markerField) {
  VOKString group;
  GetTagParameter(context, words::kGroup, group, VOKString());
  VOKString criteria;
  if (!group.IsEmpty()) {
    criteria += CriteriaCondition(names::kGroupField, group);
    criteria += " AND ";
  }
  criteria += names::kActiveField;
  criteria += "='1'";
  *markerField = group.IsEmpty() ? &names::kNextAllField : &names::kNextField;
  ClearSearch(context, handle);
  return ExecuteSearch(context, handle, criteria);
}

// Moves to the record of the selection whose identifier is id; true iff
// there is one.
bool WalkToAd(VOKContext* context, VOKDatabaseHandle* handle, std::int32_t id) {
  if (MoveFirst(context, handle) != kVOKOk) return false;
  do {
    if (GetFieldInteger(context, handle, names::kIdField) == id) return true;
  } while (MoveNext(context, handle) == kVOKOk);
  return false;
}

}  // namespace

// The result is in ten-thousandths: 1000 owed over 10 days gives 10000000, then 1000000, then
// 5000000000, a weight of 500000. 2 owed over 3 days gives 66666, then 6667, then 33335000.
// Neither argument may be negative, since adding 5 rounds upwards. The widest 32-bit difference,
// 4294967295, stays near 2.1e17 and so fits 64 bits.
std::int64_t AdWeight(std::int64_t owed, std::int64_t days) {
  if (days == 0) return 0;
  // owed / days to five places, truncated; the fifth rounds the fourth.
  return (owed * 100000 / days + 5) / 10 * 5000;
}

// Returns the source that was set before, so the caller can put it back.
VOKRandomSource* SetRandomSourceForTesting(VOKRandomSource* source) {
  return testRandomSource.exchange(source);
}

VOKCode SelectRandomAd(VOKContext* context, VOKDatabaseHandle* handle, VOKString& identifier,
                       VOKString& pageText) {
  const std::int32_t today = VOKDateTime().DayNumber();
  const VOKString* markerField = nullptr;
  const VOKCode searched = SearchActiveAds(context, handle, &markerField);
  if (searched != kVOKOk) return searched;
  if (MoveFirst(context, handle) != kVOKOk) return kVOKOk;

  WeightedChooser chooser;
  std::int32_t chosen = 0;
  do {
    const AdSchedule ad = ReadSchedule(context, handle);
    if (!IsEligible(ad, today)) {
      SetFieldBool(context, handle, names::kActiveField, false);
      UpdateRecord(context, handle);
      continue;
    }
    // Only the chosen ad's code is read (below), not every eligible one's.
    chooser.add(GetFieldInteger(context, handle, names::kIdField), VOKString(),
                AdWeight(std::int64_t{ad.projection} - ad.count, std::int64_t{ad.end} - today));
  } while (MoveNext(context, handle) == kVOKOk);

  chooser.choose(pageText, chosen, RandomSource());
  if (MoveToRecord(context, handle, static_cast<std::uint32_t>(chosen)) == kVOKOk) {
    pageText = GetFieldText(context, handle, names::kHtmlCodeField);
    SetFieldInteger(context, handle, names::kImpressionsField,
                    OneMore(GetFieldInteger(context, handle, names::kImpressionsField)));
    UpdateRecord(context, handle);
  } else if (chosen != 0 && WalkToAd(context, handle, chosen)) {
    // The host could not move to the chosen ad: it is shown, uncounted.
    pageText = GetFieldText(context, handle, names::kHtmlCodeField);
  }
  identifier = NumberToText(static_cast<std::uint32_t>(chosen), 10, 1);
  return kVOKOk;
}

VOKCode SelectSequentialAd(VOKContext* context, VOKDatabaseHandle* handle, VOKString& identifier,
                           VOKString& pageText) {
  const std::int32_t today = VOKDateTime().DayNumber();
  const VOKString* markerField = nullptr;
  const VOKCode searched = SearchActiveAds(context, handle, &markerField);
  if (searched != kVOKOk) return searched;
  if (MoveFirst(context, handle) != kVOKOk) return kVOKOk;

  bool marked = GetFieldBool(context, handle, *markerField);
  while (!marked && MoveNext(context, handle) == kVOKOk) {
    marked = GetFieldBool(context, handle, *markerField);
  }
  // Without a marker the scan ends past the last record, so the rotation starts again at the
  // first.
  if (!marked) MoveFirst(context, handle);

  pageText = GetFieldText(context, handle, names::kHtmlCodeField);
  identifier = NumberToText(GetFieldUnsigned(context, handle, names::kIdField), 10, 1);

  // The schedule is read before the new count is written, so ad.count excludes this view. At 999
  // of 1000 the ad is still eligible, but shown is 1000 and an ad sold by impressions goes off at
  // once.
  const AdSchedule ad = ReadSchedule(context, handle);
  const std::int32_t shown = OneMore(GetFieldInteger(context, handle, names::kImpressionsField));
  SetFieldInteger(context, handle, names::kImpressionsField, shown);
  if (!IsEligible(ad, today) || (ad.soldByImpressions && shown >= ad.projection)) {
    SetFieldBool(context, handle, names::kActiveField, false);
  }
  // The old marker is cleared before the next is set. With a single ad the move wraps back to the
  // same record, which would otherwise end up unmarked.
  SetFieldBool(context, handle, *markerField, false);
  UpdateRecord(context, handle);

  if (MoveNext(context, handle) == kVOKOk || MoveFirst(context, handle) == kVOKOk) {
    SetFieldBool(context, handle, *markerField, true);
    UpdateRecord(context, handle);
  }
  return kVOKOk;
}

VOKCode DisplayBannerAd(VOKContext* context, VOKDatabaseHandle* handle,
                        const BannerAdDataSource& source, VOKString& pageText) {
  VOKHashedName rotation;
  GetTagParameter(context, words::kRotation, rotation, words::kRandom);
  VOKString identifier;
  // A rotation value other than sequential, known or not, gives random rotation.
  const VOKCode result = rotation == words::kSequential
                             ? SelectSequentialAd(context, handle, identifier, pageText)
                             : SelectRandomAd(context, handle, identifier, pageText);
  if (result == kVOKOk && !pageText.IsEmpty()) RewriteAdLinks(source, identifier, pageText);
  return result;
}
