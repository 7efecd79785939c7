// The credit-bank administration pages: the group list, the paged user list
// of one group, the deletion questions, and the actions their buttons post.
// Every form posts back to the page itself; the pressed button's name
// carries the action, hidden fields carry the group and the page number.
#ifndef QUORVANE_TAGS_CREDITBANK_CREDITBANK_ADMIN_H_
#define QUORVANE_TAGS_CREDITBANK_CREDITBANK_ADMIN_H_

#include <cstdint>

#include "db/database.h"
#include "foundation/vok_string.h"
#include "vok_interface.h"

// The action codes; a button's name is "1vokCreditBankAction=" followed by
// the code in base 36.
enum CreditBankAction : std::uint32_t {
  kCreditBankListGroups = 0x4774734C,
  kCreditBankAddGroup = 0x47646441,
  kCreditBankConfirmGroupDeletion = 0x44476F43,
  kCreditBankDeleteGroup = 0x476C6544,
  kCreditBankListUsers = 0x7273554C,
  kCreditBankAddUser = 0x55646441,
  kCreditBankSetCredits = 0x43746553,
  kCreditBankAddCredits = 0x72636E49,
  kCreditBankTakeCredits = 0x72636544,
  kCreditBankConfirmUserDeletion = 0x44556F43,
  kCreditBankDeleteUser = 0x556C6544,
};

// Runs only for a logged-in user (CGI REMOTE_USER not empty); otherwise
// reports that a login is needed and returns kVOKResultGeneral, changing and
// writing nothing. Performs the posted action and appends the page that
// follows it to pageText. Returns 0 or the code of the action's failed
// database operation (the page is appended all the same).
VOKCode RunCreditBankAdmin(VOKContext* context, const VOKDatabaseHandle* handle,
                           VOKString& pageText);

// The name of the button that posts action: "1vokCreditBankAction=" and the
// code in base 36.
VOKString CreditBankActionName(std::uint32_t action);
// The posted action: the last argument whose name begins with
// "1vokCreditBankAction=", its code read in base 36 (either letter case);
// list groups when there is none.
std::uint32_t PostedCreditBankAction(VOKContext* context);
// A number typed into a form, read as every typed number is
// (TypedNumberBits), as a signed value.
std::int32_t TypedNumber(const VOKString& text);

// The pages. group and listNumber are the texts as posted.
VOKString WriteGroupList(VOKContext* context, const VOKDatabaseHandle* handle);
VOKString WriteUserList(VOKContext* context, const VOKDatabaseHandle* handle,
                        const VOKString& group, const VOKString& listNumber);
VOKString WriteGroupDeleteQuestion(const VOKString& group);
VOKString WriteUserDeleteQuestion(const VOKString& group, const VOKString& username,
                                  const VOKString& listNumber);

#endif  // QUORVANE_TAGS_CREDITBANK_CREDITBANK_ADMIN_H_
