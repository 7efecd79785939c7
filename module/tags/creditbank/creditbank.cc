// The credit-bank tag: the database's use within one tag call and the
// eight modes.
#include "tags/creditbank/creditbank.h"

#include <cstdint>

#include "core/host_bridge.h"
#include "core/page_services.h"
#include "core/vocabulary.h"
#include "foundation/hashed_name.h"
#include "foundation/text_utilities.h"
#include "tags/creditbank/creditbank_admin.h"
#include "tags/creditbank/creditbank_records.h"

namespace {

namespace param = vocabulary::credit_bank;
namespace db = vocabulary::credit_bank_db;
using creditbank::FindFirst;

constexpr std::uint16_t kRedirectStatus = 302;

// Shared by the two ways of failing before a mode runs: no connection, and a connection whose
// database does not open.
void ReportDatabaseUnavailable(VOKContext* context) {
  ReportError(context, "The database system could not be initialized.",
              "Please contact the webmaster to report this problem.");
}

// Redirects the browser to url with status 302. Returns false when the host
// refused the address (one holding a line break, say): the page behind the
// guard must then fail rather than be served.
bool Redirect(VOKContext* context, const VOKString& url) {
  // The status is set only after the host has taken the address, so a refused redirect does not
  // leave a 302 without a target.
  if (!RedirectTo(context, url)) return false;
  SetResponseStatus(context, kRedirectStatus, VOKString());
  return true;
}

// Stores balance in the current record's "Credits".
VOKCode StoreBalance(VOKContext* context, const VOKDatabaseHandle* handle, std::int32_t balance) {
  // Setting the field and storing the record are two steps, and the second is skipped when the
  // first fails. The caller must have made the account's record current, which the modes do with
  // FindFirst.
  VOKCode result = SetFieldInteger(context, handle, db::kCreditsField, balance);
  if (result == kVOKOk) result = UpdateRecord(context, handle);
  return result;
}

// The value is meaningful only while a found account is the current record, so callers check their
// found flag first.
std::int32_t Balance(VOKContext* context, const VOKDatabaseHandle* handle) {
  return GetFieldInteger(context, handle, db::kCreditsField);
}

// The outcome of a spend from the current record.
enum class Spend { kSpent, kTooSmall, kFailed };

// The result is written only when a store is attempted. On kTooSmall it keeps the value the caller
// had, so a refused spend is not mistaken for a database failure. With a balance of 10, spending 4
// stores 6, while spending 11 stores nothing.
Spend SpendFromCurrent(VOKContext* context, const VOKDatabaseHandle* handle, std::uint32_t amount,
                       VOKCode* result) {
  const std::int32_t balance = Balance(context, handle);
  if (!creditbank::BalanceCovers(balance, amount)) return Spend::kTooSmall;
  *result = StoreBalance(context, handle, creditbank::SubtractWrapping(balance, amount));
  return *result == kVOKOk ? Spend::kSpent : Spend::kFailed;
}

// Exactly one mode runs per tag. An unknown mode is detected only here, after the database has
// been opened, and the caller still closes everything because this returns a code like any other
// mode.
VOKCode RunMode(VOKContext* context, const VOKHashedName& mode, const VOKDatabaseHandle* handle,
                VOKString& pageText) {
  if (mode == param::kAdmin) return RunCreditBankAdmin(context, handle, pageText);
  if (mode == param::kIncrement) return IncrementCredits(context, handle, pageText);
  if (mode == param::kDecrement) return DecrementCredits(context, handle, pageText);
  if (mode == param::kDecrementAndRedirect) return DecrementAndRedirect(context, handle);
  if (mode == param::kQueryCredits) return QueryCredits(context, handle, pageText);
  if (mode == param::kQueryUser) return QueryUser(context, handle, pageText);
  if (mode == param::kAddUser) return AddCreditUser(context, handle, pageText);
  if (mode == param::kDeleteUser) return DeleteCreditUser(context, handle, pageText);
  ReportError(context, "The given mode is invalid.", "Please specify a valid mode for the tag.");
  return kVOKResultInvalidMode;
}

}  // namespace

VOKCode ProcessCreditBankTag(VOKContext* context, VOKString& pageText) {
  VOKHashedName mode;
  // The mode is required before anything is opened, so a tag without one costs no connection.
  if (!RequireTagParameter(context, param::kMode, mode)) return kVOKResultMissingParameter;
  VOKString dataSource, username, password;
  // The three connection parameters are optional and default to empty text.
  GetTagParameter(context, param::kOdbcDataSource, dataSource, VOKString());
  GetTagParameter(context, param::kOdbcUsername, username, VOKString());
  GetTagParameter(context, param::kOdbcPassword, password, VOKString());

  if (OpenDatabaseConnection(context, dataSource, username, password) != kVOKOk) {
    ReportDatabaseUnavailable(context);
    return kVOKResultGeneral;
  }
  // A guarded page must not be served when its credits cannot be looked at,
  // so a database that cannot be opened fails the tag.
  VOKDatabaseHandle handle = 0;
  if (OpenDatabase(context, &handle, db::kDatabaseName, kVOKOpenRecords) != kVOKOk) {
    // The connection is already open at this point, so this exit has to close it. The exit above
    // has nothing to close.
    CloseDatabaseConnection(context);
    ReportDatabaseUnavailable(context);
    return kVOKResultGeneral;
  }
  VOKCode result = kVOKOk;
  // A database without fields is a new one and gets its fields before the mode runs. If that
  // fails, the mode is skipped but both closing calls below still happen.
  if (GetFieldCount(context, &handle) == 0) result = CreateCreditBankFields(context, &handle);
  if (result == kVOKOk) result = RunMode(context, mode, &handle, pageText);
  // The modes return their failures as codes, so control comes through here whatever they did. The
  // database is closed before the connection it was opened on.
  CloseDatabase(context, &handle);
  CloseDatabaseConnection(context);
  return result;
}

// Usernames are unique across the whole database, not just within a group. That is why several
// modes can look an account up by username alone. The boolean group identifier separates a group's
// own record (true) from its accounts (false), and the administration lists select on it.
VOKCode CreateCreditBankFields(VOKContext* context, VOKDatabaseHandle* handle) {
  static const VOKFieldDefinition kFields[] = {
      {&db::kGroupField, VOKFieldTypeWord(kVOKFieldIndexed, kVOKFieldTypeText, 25)},
      {&db::kUsernameField,
       VOKFieldTypeWord(kVOKFieldIndexed | kVOKFieldUnique, kVOKFieldTypeText, 25)},
      {&db::kCreditsField, VOKFieldTypeWord(0, kVOKFieldTypeInteger)},
      {&db::kGroupIdentifierField, VOKFieldTypeWord(kVOKFieldIndexed, kVOKFieldTypeBoolean)},
  };
  // The count is computed from the table, so a field added above is included without another
  // change.
  return CreateFieldsOnFirstUse(context, handle, db::kDatabaseName, kFields,
                                sizeof kFields / sizeof kFields[0]);
}

VOKCode IncrementCredits(VOKContext* context, const VOKDatabaseHandle* handle,
                         VOKString& pageText) {
  VOKString username;
  std::uint32_t amount = 0;
  // The checks stop at the first missing parameter, so a tag lacking both reports only the
  // username.
  if (!RequireTagParameter(context, param::kUsername, username) ||
      !RequireTagParameter(context, param::kAmount, amount)) {
    return kVOKResultMissingParameter;
  }
  // Two outcomes are kept apart: found decides the text for the page, while result is the code
  // handed back. When the search fails, found stays false and nothing is stored.
  bool found = false;
  VOKCode result = FindFirst(context, handle, creditbank::UsernameCriteria(username), &found);
  if (found) {
    result =
        StoreBalance(context, handle, creditbank::AddWrapping(Balance(context, handle), amount));
  }
  pageText = found && result == kVOKOk ? db::kYes : db::kNo;
  return result;
}

// Unlike an increment, a spend must name the right group as well as the username. An existing user
// under another group is answered as an unknown account.
VOKCode DecrementCredits(VOKContext* context, const VOKDatabaseHandle* handle,
                         VOKString& pageText) {
  VOKString group, username;
  std::uint32_t amount = 0;
  if (!RequireTagParameter(context, param::kGroup, group) ||
      !RequireTagParameter(context, param::kUsername, username) ||
      !RequireTagParameter(context, param::kAmount, amount)) {
    return kVOKResultMissingParameter;
  }
  bool found = false;
  VOKCode result =
      FindFirst(context, handle, creditbank::GroupAndUsernameCriteria(group, username), &found);
  if (!found) {
    pageText = db::kUnknownAccount;
    return result;
  }
  // The spend overwrites result only if it tried to store. A balance that is too small therefore
  // gives "No" with the search's own code, and a failed store gives "No" with the failure.
  pageText =
      SpendFromCurrent(context, handle, amount, &result) == Spend::kSpent ? db::kYes : db::kNo;
  return result;
}

VOKCode DecrementAndRedirect(VOKContext* context, const VOKDatabaseHandle* handle) {
  VOKString group, username, allowedUrl, deniedUrl, unknownAccountUrl;
  std::uint32_t amount = 0;
  // All three addresses are required before the balance is touched, so a tag with a missing
  // address never spends credits.
  if (!RequireTagParameter(context, param::kGroup, group) ||
      !RequireTagParameter(context, param::kUsername, username) ||
      !RequireTagParameter(context, param::kAmount, amount) ||
      !RequireTagParameter(context, param::kAllowedUrl, allowedUrl) ||
      !RequireTagParameter(context, param::kDeniedUrl, deniedUrl) ||
      !RequireTagParameter(context, param::kUnknownAccountUrl, unknownAccountUrl)) {
    return kVOKResultMissingParameter;
  }
  bool found = false;
  VOKCode result =
      FindFirst(context, handle, creditbank::GroupAndUsernameCriteria(group, username), &found);
  // This address stays in place when no account was found, including when the search itself
  // failed. In that case the browser is still redirected and the search's code is returned below.
  const VOKString* url = &unknownAccountUrl;
  if (found) {
    switch (SpendFromCurrent(context, handle, amount, &result)) {
      case Spend::kSpent:
        url = &allowedUrl;
        break;
      case Spend::kTooSmall:
        url = &deniedUrl;
        break;
      case Spend::kFailed:
        // Leaving here skips the redirect, so a spend that was not stored does not lead to the
        // allowed page.
        return result;
    }
  }
  // The redirect is attempted first, whatever result holds. A refused address becomes a general
  // failure only when nothing failed earlier, so the first failure is the one reported.
  if (!Redirect(context, *url) && result == kVOKOk) return kVOKResultGeneral;
  return result;
}

VOKCode QueryCredits(VOKContext* context, const VOKDatabaseHandle* handle, VOKString& pageText) {
  VOKString username;
  if (!RequireTagParameter(context, param::kUsername, username)) {
    return kVOKResultMissingParameter;
  }
  bool found = false;
  const VOKCode result = FindFirst(context, handle, creditbank::UsernameCriteria(username), &found);
  // An unknown username and a balance of zero both give "0". A page that must tell them apart has
  // to ask with QueryUser.
  pageText = found ? SignedToText(Balance(context, handle), 10, 1) : VOKString("0");
  return result;
}

VOKCode QueryUser(VOKContext* context, const VOKDatabaseHandle* handle, VOKString& pageText) {
  VOKString username;
  if (!RequireTagParameter(context, param::kUsername, username)) {
    return kVOKResultMissingParameter;
  }
  bool found = false;
  const VOKCode result = FindFirst(context, handle, creditbank::UsernameCriteria(username), &found);
  pageText = found ? db::kYes : db::kNo;
  return result;
}

VOKCode AddCreditUser(VOKContext* context, const VOKDatabaseHandle* handle, VOKString& pageText) {
  VOKString group, username;
  if (!RequireTagParameter(context, param::kGroup, group) ||
      !RequireTagParameter(context, param::kUsername, username)) {
    return kVOKResultMissingParameter;
  }
  // The starting balance is optional, and without it the account begins at 0.
  std::uint32_t amount = 0;
  GetTagParameter(context, param::kAmount, amount, 0u);

  // Any record with this group name counts, the group's own or an account's, so a second account
  // does not create the group record again.
  bool groupHasRecords = false;
  VOKCode result =
      creditbank::FindFirst(context, handle, creditbank::GroupCriteria(group), &groupHasRecords);
  // A failed search cannot tell whether the group exists, so nothing is added.
  if (result != kVOKOk) return result;
  // The account is added even when the group record could not be.
  if (!groupHasRecords) creditbank::AddGroupRecord(context, handle, group);

  // Each step runs only when the one before succeeded, so that a value the
  // database refuses never leaves a half-written account behind.
  result = CreateRecord(context, handle);
  if (result == kVOKOk) result = SetFieldText(context, handle, db::kGroupField, group);
  if (result == kVOKOk) result = SetFieldText(context, handle, db::kUsernameField, username);
  if (result == kVOKOk) {
    result = SetFieldInteger(context, handle, db::kCreditsField, static_cast<std::int32_t>(amount));
  }
  // False marks this as an account. The administration's user list selects on this value, and its
  // group list selects the opposite one.
  if (result == kVOKOk) result = SetFieldBool(context, handle, db::kGroupIdentifierField, false);
  if (result == kVOKOk) result = AddRecord(context, handle);

  pageText = result == kVOKOk ? db::kYes : db::kNo;
  // A username taken in any group is refused, because the field is unique over the whole database.
  // This is the one failure that also gets an error report of its own. The page text is "No" as
  // for the others.
  if (result == kVOKNotUnique) {
    ReportError(context, "The given username is already in use.",
                "Please specify a unique username for this record.");
  }
  return result;
}

VOKCode DeleteCreditUser(VOKContext* context, const VOKDatabaseHandle* handle,
                         VOKString& pageText) {
  VOKString username;
  if (!RequireTagParameter(context, param::kUsername, username)) {
    return kVOKResultMissingParameter;
  }
  bool found = false;
  VOKCode result = FindFirst(context, handle, creditbank::UsernameCriteria(username), &found);
  if (found) {
    // Records are erased by identifier, so it has to be read while the found account is still the
    // current record.
    const auto identifier =
        static_cast<std::uint32_t>(GetFieldInteger(context, handle, db::kIdField));
    result = EraseRecord(context, handle, identifier);
  }
  // Both parts are needed: an unknown username must not read as deleted, and neither must an erase
  // that failed.
  pageText = found && result == kVOKOk ? db::kYes : db::kNo;
  return result;
}
