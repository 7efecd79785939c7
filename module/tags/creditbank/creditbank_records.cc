// Record-level helpers of the credit bank: searches for accounts and groups,
// group records, and balance arithmetic.
#include "tags/creditbank/creditbank_records.h"

#include "core/vocabulary.h"
#include "datetime/date_time.h"
#include "foundation/decimal.h"
#include "foundation/text_utilities.h"

namespace creditbank {

namespace db = vocabulary::credit_bank_db;

namespace {

// A group is stored as a record whose identifier flag is true and whose username field holds the
// placeholder. The first failing step skips the rest and its code is returned, so a half-filled
// record is never added.
VOKCode AddGroupRecordWith(VOKContext* context, const VOKDatabaseHandle* handle,
                           const VOKString& group, const VOKString& placeholder) {
  VOKCode result = CreateRecord(context, handle);
  if (result == kVOKOk) result = SetFieldText(context, handle, db::kGroupField, group);
  if (result == kVOKOk) result = SetFieldText(context, handle, db::kUsernameField, placeholder);
  if (result == kVOKOk) result = SetFieldBool(context, handle, db::kGroupIdentifierField, true);
  if (result == kVOKOk) result = AddRecord(context, handle);
  return result;
}

}  // namespace

// A search without matches still returns kVOKOk, with found set to false, so callers must check
// both.
VOKCode FindFirst(VOKContext* context, const VOKDatabaseHandle* handle, const VOKString& criteria,
                  bool* found) {
  ClearSearch(context, handle);
  const VOKCode result = ExecuteSearch(context, handle, criteria);
  *found = result == kVOKOk && MoveFirst(context, handle) == kVOKOk;
  return result;
}

// Not limited to a group; placeholders of group records are stored in this field too.
VOKString UsernameCriteria(const VOKString& username) {
  return CriteriaCondition(db::kUsernameField, username);
}

// Matches a group's own record as well as its accounts.
VOKString GroupCriteria(const VOKString& group) {
  return CriteriaCondition(db::kGroupField, group);
}

VOKString GroupAndUsernameCriteria(const VOKString& group, const VOKString& username) {
  return CriteriaCondition(db::kGroupField, group) + " AND " +
         CriteriaCondition(db::kUsernameField, username);
}

VOKCode AddGroupRecord(VOKContext* context, const VOKDatabaseHandle* handle,
                       const VOKString& group) {
  const VOKString timestamp = VOKDateTime().Timestamp().ToText();
  // Every group made in the same second gets its record; the counter cannot
  // run out before the database does.
  VOKCode result = AddGroupRecordWith(context, handle, group, timestamp);
  // Only a taken name is retried: after 2452275.5 comes 2452275.5-1. Other failures end the loop.
  for (std::uint32_t i = 1; i != 0 && result == kVOKNotUnique; ++i) {
    result = AddGroupRecordWith(context, handle, group, timestamp + "-" + NumberToText(i));
  }
  return result;
}

// A negative balance covers nothing, not even 0; testing the sign first keeps the cast from
// turning it into a huge amount.
bool BalanceCovers(std::int32_t balance, std::uint32_t amount) {
  return balance >= 0 && static_cast<std::uint32_t>(balance) >= amount;
}

// Unsigned arithmetic wraps where signed overflow would be undefined: -3 plus 4294967295 gives -4.
std::int32_t AddWrapping(std::int32_t balance, std::uint32_t amount) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(balance) + amount);
}

// Does not check cover: the lowest balance minus 1 wraps to 2147483647.
std::int32_t SubtractWrapping(std::int32_t balance, std::uint32_t amount) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(balance) - amount);
}

}  // namespace creditbank
