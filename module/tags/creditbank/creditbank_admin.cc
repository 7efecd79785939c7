// The credit-bank administration pages and their actions. Every stored or
// posted value written into a page goes through HtmlEncode, in text and in
// attribute values alike; the browser posts the original text back.
#include "tags/creditbank/creditbank_admin.h"

#include <cstdint>
#include <initializer_list>

#include "core/page_services.h"
#include "core/vocabulary.h"
#include "foundation/text_utilities.h"
#include "tags/creditbank/creditbank_records.h"

namespace {

namespace param = vocabulary::credit_bank;
namespace db = vocabulary::credit_bank_db;
using creditbank::FindFirst;

// Used when the tag gives no limit and also when it gives one below 1.
constexpr std::int32_t kDefaultUsersPerPage = 10;
constexpr std::int32_t kMostUsersPerPage = 25;
constexpr const char* kFirstRowColor = "#cccccc";
constexpr const char* kSecondRowColor = "#aaaaaa";
// This opens a centered block and a table, so each page that starts with it has to close both at
// its end.
constexpr const char* kTableHead =
    "<center>\r\n<table border=\"0\" cellpadding=\"2\" cellspacing=\"2\" width=\"528\">";

// Rows count from 0, so rows 0 and 2 get the first color and row 1 the second.
const char* RowColor(std::uint32_t row) { return row % 2 == 0 ? kFirstRowColor : kSecondRowColor; }

// What an action's button posts besides the group and the page number.
struct Posted {
  // The values are kept as they were posted, not encoded, because they serve both as search values
  // and as page text. The list number stays text so that it can be posted back unchanged.
  VOKString group;
  VOKString listNumber;
  VOKString username;
  std::int32_t number = 0;  // the number typed beside the button
};

// ---- Actions ----

VOKCode AddCreditGroup(VOKContext* context, const VOKDatabaseHandle* handle, const Posted& p) {
  // An empty name is ignored without an error, and the same holds for the other actions that lack
  // a group or username they need.
  if (p.group.IsEmpty()) return kVOKOk;
  bool hasRecords = false;
  const VOKCode result =
      FindFirst(context, handle, creditbank::GroupCriteria(p.group), &hasRecords);
  // A group that already has records is left alone and counts as success, so adding it twice does
  // no harm.
  if (result != kVOKOk || hasRecords) return result;
  return creditbank::AddGroupRecord(context, handle, p.group);
}

// The criteria name only the group, so they match the group's own record and its accounts alike.
// One pass therefore removes them all, as the question page announces.
VOKCode DeleteCreditGroup(VOKContext* context, const VOKDatabaseHandle* handle, const Posted& p) {
  if (p.group.IsEmpty()) return kVOKOk;
  bool found = false;
  VOKCode result = FindFirst(context, handle, creditbank::GroupCriteria(p.group), &found);
  if (!found) return result;
  // Stops at the first erase that fails, so that its failure is not hidden
  // by the erases after it.
  do {
    // The identifier has to be read before the erase, while the record is still current.
    const auto identifier =
        static_cast<std::uint32_t>(GetFieldInteger(context, handle, db::kIdField));
    // The end of the selection only stops the loop. The code returned is that of the last erase.
    result = EraseRecord(context, handle, identifier);
  } while (result == kVOKOk && MoveNext(context, handle) == kVOKOk);
  return result;
}

// The account is built field by field and stored by AddRecord at the end. No search is made for an
// existing username: the unique field makes the database refuse it, and that code is returned. The
// group's record is not created here, unlike in AddCreditUser.
VOKCode AddGroupUser(VOKContext* context, const VOKDatabaseHandle* handle, const Posted& p) {
  if (p.group.IsEmpty() || p.username.IsEmpty()) return kVOKOk;
  VOKCode result = ClearSearch(context, handle);
  if (result == kVOKOk) result = CreateRecord(context, handle);
  if (result == kVOKOk) result = SetFieldText(context, handle, db::kGroupField, p.group);
  if (result == kVOKOk) result = SetFieldText(context, handle, db::kUsernameField, p.username);
  // The number typed beside the Add button becomes the starting balance.
  if (result == kVOKOk) result = SetFieldInteger(context, handle, db::kCreditsField, p.number);
  if (result == kVOKOk) result = SetFieldBool(context, handle, db::kGroupIdentifierField, false);
  if (result == kVOKOk) result = AddRecord(context, handle);
  return result;
}

enum class CreditChange { kSet, kAdd, kTake };

// The account is found by username alone, which is enough because usernames are unique across
// groups. The three kinds of change differ only in how the new balance is worked out, and they
// share one store at the end.
VOKCode ChangeUserCredits(VOKContext* context, const VOKDatabaseHandle* handle, const Posted& p,
                          CreditChange change) {
  if (p.username.IsEmpty()) return kVOKOk;
  bool found = false;
  VOKCode result = FindFirst(context, handle, creditbank::UsernameCriteria(p.username), &found);
  if (!found) return result;
  // The same 32 bits are taken as unsigned for the arithmetic helpers. A typed -5 becomes
  // 4294967291, and adding that to 10 with wrap-around gives 5.
  const auto n = static_cast<std::uint32_t>(p.number);
  const std::int32_t balance = GetFieldInteger(context, handle, db::kCreditsField);
  // Setting needs no further step: the typed number itself is the new balance, whatever the old
  // one was.
  std::int32_t newBalance = p.number;
  if (change == CreditChange::kAdd) newBalance = creditbank::AddWrapping(balance, n);
  if (change == CreditChange::kTake) {
    // Taking more than the balance covers changes nothing and is no error. The list written
    // afterwards simply shows the old balance.
    if (!creditbank::BalanceCovers(balance, n)) return kVOKOk;
    newBalance = creditbank::SubtractWrapping(balance, n);
  }
  result = SetFieldInteger(context, handle, db::kCreditsField, newBalance);
  if (result == kVOKOk) result = UpdateRecord(context, handle);
  return result;
}

VOKCode DeleteGroupUser(VOKContext* context, const VOKDatabaseHandle* handle, const Posted& p) {
  if (p.username.IsEmpty()) return kVOKOk;
  bool found = false;
  const VOKCode result =
      FindFirst(context, handle, creditbank::UsernameCriteria(p.username), &found);
  if (!found) return result;
  // The record found above is still current, which is what makes this identifier the right one to
  // erase.
  const auto identifier =
      static_cast<std::uint32_t>(GetFieldInteger(context, handle, db::kIdField));
  return EraseRecord(context, handle, identifier);
}

// ---- Page fragments ----

// Appends a hidden input carrying value (encoded) under name.
void AppendHidden(VOKString& page, const VOKString& name, const VOKString& value) {
  page += "<input type=\"hidden\" name=\"";
  page += name;
  page += "\" value=\"";
  page += HtmlEncode(value);
  page += "\">";
}

// Appends a submit button for action with the given caption.
void AppendSubmit(VOKString& page, std::uint32_t action, const char* caption) {
  page += "<input type=\"submit\" name=\"";
  page += CreditBankActionName(action);
  page += "\" value=\"";
  page += caption;
  page += "\">";
}

// Appends a cell of a row holding a submit button.
void AppendButtonCell(VOKString& page, const char* color, std::uint32_t action,
                      const char* caption) {
  page += "\r\n<td bgcolor=\"";
  page += color;
  page += "\">";
  AppendSubmit(page, action, caption);
  page += "</td>";
}

// Appends the paging form that shows page listNumber of group.
void AppendPagingForm(VOKString& page, const VOKString& group, std::int32_t listNumber,
                      const char* caption) {
  page += "\r\n<form method=\"post\"><td>\r\n";
  AppendHidden(page, db::kListNumberArgument, SignedToText(listNumber, 10, 1));
  page += "\r\n";
  AppendHidden(page, db::kGroupArgument, group);
  AppendSubmit(page, kCreditBankListUsers, caption);
  page += "\r\n</td></form>";
}

// The number of users per page: "displayLimit", 10 below 1, 25 above 25.
std::int32_t UsersPerPage(VOKContext* context) {
  std::int32_t limit = kDefaultUsersPerPage;
  // The result lies between 1 and 25: 0 gives 10, 25 stays, 40 gives 25. WriteUserList relies on
  // at least 1, because its loop writes a row before it compares the count.
  GetTagParameter(context, param::kDisplayLimit, limit, kDefaultUsersPerPage);
  if (limit < 1) return kDefaultUsersPerPage;
  if (limit > kMostUsersPerPage) return kMostUsersPerPage;
  return limit;
}

// Writes the current record as one form, so each of its four buttons posts the same group, page
// number, username and typed number. Only the button's name tells the actions apart.
void AppendUserRow(VOKContext* context, const VOKDatabaseHandle* handle, VOKString& page,
                   const VOKString& group, const VOKString& listNumber, const char* color) {
  const VOKString username = GetFieldText(context, handle, db::kUsernameField);
  page += "\r\n<form method=\"post\">\r\n";
  AppendHidden(page, db::kListNumberArgument, listNumber);
  page += "\r\n";
  AppendHidden(page, db::kGroupArgument, group);
  page += "\r\n<tr>\r\n<td bgcolor=\"";
  page += color;
  page += "\">";
  AppendHidden(page, db::kUsernameArgument, username);
  page += HtmlEncode(username);
  page += "\r\n</td>\r\n<td bgcolor=\"";
  page += color;
  page += "\" align=\"right\">";
  page += SignedToText(GetFieldInteger(context, handle, db::kCreditsField), 10, 1);
  page += "\r\n</td>\r\n<td align=\"left\" bgcolor=\"";
  page += color;
  page += "\"><table cellpadding=\"1\" cellspacing=\"1\"><tr><td width=\"10\">&nbsp;</td>";
  page += "\r\n<td bgcolor=\"";
  page += color;
  page += "\"><input type=\"text\" size=\"5\" name=\"";
  page += db::kCreditsArgument;
  page += "\" value=\"0\"></td>";
  AppendButtonCell(page, color, kCreditBankSetCredits, "=");
  AppendButtonCell(page, color, kCreditBankAddCredits, "+");
  AppendButtonCell(page, color, kCreditBankTakeCredits, "-");
  // This leads to the question page. The account is erased only after "Yes" there.
  AppendButtonCell(page, color, kCreditBankConfirmUserDeletion, "Delete");
  page += "\r\n</tr></table>\r\n</td></tr></form>";
}

// A hidden input of a page: its name and its value (not yet encoded).
struct HiddenValue {
  // Both members are references, so an entry may be used only while the strings it was built from
  // exist. The callers build the list within the call itself, which satisfies this.
  const VOKString& name;
  const VOKString& value;
};

// A deletion question page: question (its values already encoded) over a
// "Yes" button for yesAction and a "No" button for noAction, with the hidden
// inputs that both answers post back.
VOKString DeleteQuestionPage(const VOKString& question, std::uint32_t yesAction,
                             std::uint32_t noAction, std::initializer_list<HiddenValue> hidden) {
  VOKString page = kTableHead;
  page += "\r\n<tr>\r\n<td colspan=\"2\" align=\"center\">";
  page += question;
  page += "</td>\r\n</tr>";
  page += "\r\n<form method=\"post\">\r\n<tr>\r\n<td width=\"50%\" align=\"center\">";
  AppendSubmit(page, yesAction, "Yes");
  page += "</td>\r\n<td width=\"50%\" align=\"center\">";
  AppendSubmit(page, noAction, "No");
  for (const HiddenValue& input : hidden) AppendHidden(page, input.name, input.value);
  page += "</td>\r\n</tr>\r\n</form></table></center>";
  return page;
}

}  // namespace

// The number is written in base 36, and PostedCreditBankAction must read it back in the same base.
VOKString CreditBankActionName(std::uint32_t action) {
  return db::kActionPrefix + NumberToText(action, 36, 1);
}

std::uint32_t PostedCreditBankAction(VOKContext* context) {
  VOKString code;
  bool posted = false;
  VOKString name, value;
  // Goes through the posted arguments until the host has no more. If several carry the prefix, the
  // last one decides.
  for (std::uint32_t i = 0; GetArgumentAt(context, i, name, value); ++i) {
    if (name.StartsWith(db::kActionPrefix)) {
      // The code comes from the argument's name, cut at "=", because the value holds only the
      // caption.
      code = VOKTextSplitter(name, "=").Piece(1);
      posted = true;
    }
  }
  // A first visit posts no action and starts at the group list.
  if (!posted || code.IsEmpty()) return kCreditBankListGroups;
  return static_cast<std::uint32_t>(TextToNumber(code, 36));
}

// Keeps the 32 bits and only changes how they are read, so the upper half of the unsigned range
// comes out negative.
std::int32_t TypedNumber(const VOKString& text) {
  return static_cast<std::int32_t>(TypedNumberBits(text));
}

// The order is login, posted values, action, page. Actions run before their list is written, so
// the list shows the new state. A failed action still produces its page, and its code is returned
// beside it.
VOKCode RunCreditBankAdmin(VOKContext* context, const VOKDatabaseHandle* handle,
                           VOKString& pageText) {
  // The web server sets this variable once a user has logged in. The check comes before any
  // argument is read, so no action runs without a login.
  if (GetCgiVariable(context, "REMOTE_USER").IsEmpty()) {
    ReportError(context, "Administration requires a login.",
                "Please log in to use the administration pages.");
    return kVOKResultGeneral;
  }
  std::uint32_t action = PostedCreditBankAction(context);
  Posted p;
  VOKString credits;
  GetFormArgument(context, db::kGroupArgument, 0, p.group, VOKString());
  // Pages count from 0, so a request without a number gets the first page.
  GetFormArgument(context, db::kListNumberArgument, 0, p.listNumber, "0");
  GetFormArgument(context, db::kUsernameArgument, 0, p.username, VOKString());
  GetFormArgument(context, db::kCreditsArgument, 0, credits, "0");
  p.number = TypedNumber(credits);
  // The remaining actions all work on a group, so without one the posted action is replaced.
  // Pressing Add with an empty name therefore just shows the list again.
  if (p.group.IsEmpty()) action = kCreditBankListGroups;

  VOKCode result = kVOKOk;
  switch (action) {
    case kCreditBankAddGroup:
      result = AddCreditGroup(context, handle, p);
      pageText += WriteGroupList(context, handle);
      break;
    case kCreditBankConfirmGroupDeletion:
      pageText += WriteGroupDeleteQuestion(p.group);
      break;
    case kCreditBankDeleteGroup:
      result = DeleteCreditGroup(context, handle, p);
      pageText += WriteGroupList(context, handle);
      break;
    case kCreditBankListUsers:
      pageText += WriteUserList(context, handle, p.group, p.listNumber);
      break;
    case kCreditBankAddUser:
      result = AddGroupUser(context, handle, p);
      pageText += WriteUserList(context, handle, p.group, p.listNumber);
      break;
    case kCreditBankSetCredits:
    case kCreditBankAddCredits:
    case kCreditBankTakeCredits:
      // The three buttons share one function, and the action is turned into the kind of change
      // here.
      result = ChangeUserCredits(context, handle, p,
                                 action == kCreditBankSetCredits   ? CreditChange::kSet
                                 : action == kCreditBankAddCredits ? CreditChange::kAdd
                                                                   : CreditChange::kTake);
      pageText += WriteUserList(context, handle, p.group, p.listNumber);
      break;
    case kCreditBankConfirmUserDeletion:
      pageText += WriteUserDeleteQuestion(p.group, p.username, p.listNumber);
      break;
    case kCreditBankDeleteUser:
      result = DeleteGroupUser(context, handle, p);
      pageText += WriteUserList(context, handle, p.group, p.listNumber);
      break;
    // The plain group list arrives here too, as does an action number that matches no case.
    default:
      pageText += WriteGroupList(context, handle);
      break;
  }
  return result;
}

VOKString WriteGroupList(VOKContext* context, const VOKDatabaseHandle* handle) {
  ClearSearch(context, handle);
  // Only the groups' own records carry '1', so each group is listed once however many accounts it
  // has.
  ExecuteSearch(context, handle, db::kGroupIdentifierField + "='1' ORDER BY " + db::kGroupField);
  VOKString page = kTableHead;
  page += "\r\n<tr>\r\n<th width=\"50%\" bgcolor=\"#999999\">Group Name</th>";
  page += "\r\n<th width=\"50%\" bgcolor=\"#999999\">Operation</th>\r\n</tr>";
  // The form for a new group comes before the rows and does not depend on them, so it is there
  // even when no group exists yet.
  page +=
      "<form method=\"post\"><tr><td bgcolor=\"#ffffff\"><input type=\"text\" size=\"30\" name=\"";
  page += db::kGroupArgument;
  page += "\"></td><td bgcolor=\"#ffffff\" align=\"center\">";
  AppendSubmit(page, kCreditBankAddGroup, "Add");
  page += "</td></tr></form>";
  if (MoveFirst(context, handle) == kVOKOk) {
    std::uint32_t row = 0;
    do {
      const char* color = RowColor(row++);
      const VOKString group = GetFieldText(context, handle, db::kGroupField);
      page += "<form method=\"post\"><tr><td bgcolor=\"";
      page += color;
      page += "\">";
      // The raw name is posted back for the buttons while the visible one is encoded separately,
      // so a name with markup characters still matches its stored record.
      AppendHidden(page, db::kGroupArgument, group);
      page += HtmlEncode(group);
      page += "</td><td align=\"center\" bgcolor=\"";
      page += color;
      page += "\"><table><tr><td bgcolor=\"";
      page += color;
      page += "\">";
      AppendSubmit(page, kCreditBankListUsers, "Edit");
      page += "</td><td bgcolor=\"";
      page += color;
      page += "\">";
      AppendSubmit(page, kCreditBankConfirmGroupDeletion, "Delete");
      page += "</td></tr></table></td></tr></form>";
    } while (MoveNext(context, handle) == kVOKOk);
  }
  page += "\r\n</table>\r\n</center>";
  return page;
}

VOKString WriteUserList(VOKContext* context, const VOKDatabaseHandle* handle,
                        const VOKString& group, const VOKString& listNumber) {
  const std::int32_t perPage = UsersPerPage(context);
  const std::int32_t pageNumber = TypedNumber(listNumber);
  ClearSearch(context, handle);
  // The '0' leaves out the group's own record, which has the same group name but is no account.
  // The fixed order by username keeps the pages consistent from one request to the next.
  ExecuteSearch(context, handle,
                creditbank::GroupCriteria(group) + " AND " + db::kGroupIdentifierField +
                    "='0' ORDER BY " + db::kUsernameField);

  VOKString page = kTableHead;
  page += "\r\n<tr>\r\n<th width=\"45%\" bgcolor=\"#999999\">\"";
  page += HtmlEncode(group);
  page += "\" Users</th>\r\n<th width=\"10%\" bgcolor=\"#999999\">Credits</th>";
  page += "\r\n<th width=\"45%\" bgcolor=\"#999999\">Operation</th>\r\n</tr>";
  page += "\r\n<form method=\"post\">\r\n<tr>";
  page += "\r\n<td bgcolor=\"#ffffff\" colspan=\"2\"><input type=\"text\" size=\"30\" name=\"";
  page += db::kUsernameArgument;
  page += "\"></td>\r\n<td bgcolor=\"#ffffff\" align=\"left\">";
  page += "\r\n<table cellpadding=\"1\" cellspacing=\"1\"><tr><td width=\"10\">&nbsp;</td>";
  page += "\r\n<td><input type=\"text\" size=\"5\" name=\"";
  page += db::kCreditsArgument;
  page += "\" value=\"0\"></td>\r\n<td>";
  AppendSubmit(page, kCreditBankAddUser, "Add");
  page += "</td>\r\n<td>";
  // Exit belongs to the same form as Add. It posts the group as well, but its action leads back to
  // the group list.
  AppendSubmit(page, kCreditBankListGroups, "Exit");
  page += "</td>\r\n</tr></table>\r\n</tr>\r\n";
  AppendHidden(page, db::kGroupArgument, group);
  page += "\r\n";
  // The page number goes along so that the list shown after an addition is the same page as
  // before.
  AppendHidden(page, db::kListNumberArgument, listNumber);
  page += "\r\n</form>";

  bool moreAfterPage = false;
  if (MoveFirst(context, handle) == kVOKOk) {
    // A page that starts beyond the selection (or beyond 32 bits) shows no
    // rows rather than the first page's.
    const std::int64_t skip = static_cast<std::int64_t>(pageNumber) * perPage;
    // The product is formed in 64 bits because page 100000000 with 25 rows gives 2500000000, more
    // than a signed 32-bit number holds. The range is tested before the cast, so a negative page
    // never turns into a large skip. Page 3 with 10 rows skips 30 records.
    const bool onPage = skip >= 0 && skip <= UINT32_MAX &&
                        MoveForward(context, handle, static_cast<std::uint32_t>(skip)) == kVOKOk;
    if (onPage) {
      std::int32_t row = 0;
      bool more = true;
      while (more) {
        AppendUserRow(context, handle, page, group, listNumber, RowColor(row));
        // The count is compared first, so after the last row of a full page no move is made here.
        // The step is left for the test below.
        more = ++row < perPage && MoveNext(context, handle) == kVOKOk;
      }
      // One more move tells whether another page exists. With 10 rows per page, 11 users give a
      // next button on the first page and 10 do not. A page that ended early has row below perPage
      // and needs no test.
      moreAfterPage = row == perPage && MoveNext(context, handle) == kVOKOk;
    }
  }

  page += "\r\n<tr>\r\n<td colspan=\"3\" align=\"center\">&nbsp;<table><tr>";
  // The first page is number 0 and gets no button back. From page 2 the buttons lead to 1 and, if
  // more users follow, 3.
  if (TextToReal(listNumber) > 0) AppendPagingForm(page, group, pageNumber - 1, "&lt;&lt;");
  if (moreAfterPage) AppendPagingForm(page, group, pageNumber + 1, "&gt;&gt;");
  page += "\r\n</tr></table>&nbsp;</td>\r\n</tr>\r\n</table>\r\n</center>";
  return page;
}

// The name is needed in two forms: encoded in the question, which is inserted as it stands, and
// raw in the hidden input, which AppendHidden encodes.
VOKString WriteGroupDeleteQuestion(const VOKString& group) {
  VOKString question = "Are you sure you want to delete the \"";
  question += HtmlEncode(group);
  question += "\" group and all the usernames it contains?";
  return DeleteQuestionPage(question, kCreditBankDeleteGroup, kCreditBankListGroups,
                            {{db::kGroupArgument, group}});
}

VOKString WriteUserDeleteQuestion(const VOKString& group, const VOKString& username,
                                  const VOKString& listNumber) {
  VOKString question = "Are you sure you want to delete ";
  question += HtmlEncode(username);
  question += "?";
  // "No" returns to the user list, so the page number is posted too and the user lands on the same
  // page. "Yes" needs the username to find the account and the group to show the list afterwards.
  return DeleteQuestionPage(question, kCreditBankDeleteUser, kCreditBankListUsers,
                            {{db::kGroupArgument, group},
                             {db::kUsernameArgument, username},
                             {db::kListNumberArgument, listNumber}});
}
