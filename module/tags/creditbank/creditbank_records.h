// Record-level helpers shared by the credit-bank modes and its
// administration pages: finding an account or a group, the group record with
// its unique placeholder, and the rule by which a balance covers an amount.
#ifndef QUORVANE_TAGS_CREDITBANK_CREDITBANK_RECORDS_H_
#define QUORVANE_TAGS_CREDITBANK_CREDITBANK_RECORDS_H_

#include <cstdint>

#include "db/database.h"
#include "foundation/vok_string.h"
#include "vok_interface.h"

namespace creditbank {

// ClearSearch, then ExecuteSearch of criteria. Returns the search's result;
// *found is true iff the search returned 0 and MoveFirst then returned 0.
VOKCode FindFirst(VOKContext* context, const VOKDatabaseHandle* handle, const VOKString& criteria,
                  bool* found);

// Criteria selecting the account of a user name, the records of a group, and
// the account of a user name within a group.
VOKString UsernameCriteria(const VOKString& username);
VOKString GroupCriteria(const VOKString& group);
VOKString GroupAndUsernameCriteria(const VOKString& group, const VOKString& username);

// Adds the group record of group: "Group Identifier" true and, in the unique
// "Username" field, the current timestamp as a placeholder. When that
// placeholder is taken (another group made within the same second) it tries
// the placeholder followed by "-1", "-2" and so on until one is free. Each
// step runs only when the one before returned 0; returns the first failure
// other than a taken placeholder, or 0.
VOKCode AddGroupRecord(VOKContext* context, const VOKDatabaseHandle* handle,
                       const VOKString& group);

// True iff a balance may pay amount: the balance is not negative and, taken
// as unsigned, at least amount.
bool BalanceCovers(std::int32_t balance, std::uint32_t amount);

// The balance after adding (subtracting) amount, wrapping modulo 2^32.
std::int32_t AddWrapping(std::int32_t balance, std::uint32_t amount);
std::int32_t SubtractWrapping(std::int32_t balance, std::uint32_t amount);

}  // namespace creditbank

#endif  // QUORVANE_TAGS_CREDITBANK_CREDITBANK_RECORDS_H_
