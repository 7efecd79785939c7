// The credit-bank tag: credit balances for user names in groups, kept in the
// host database "__VOKDB__Credit_Bank__". A page adds and spends credits,
// guards itself by spending credits and redirecting, queries balances and
// accounts, adds and deletes accounts, or shows the administration pages.
#ifndef QUORVANE_TAGS_CREDITBANK_CREDITBANK_H_
#define QUORVANE_TAGS_CREDITBANK_CREDITBANK_H_

#include "db/database.h"
#include "foundation/vok_string.h"
#include "vok_interface.h"

// Handles one credit-bank tag: reads "mode" and the data-source parameters,
// opens the connection and the database (defining its fields on first use),
// runs the mode and closes both. Returns 0, kVOKResultMissingParameter,
// kVOKResultGeneral (connection or database unusable, fields not created,
// administration without a login), kVOKResultInvalidMode, or the code of a
// failed database operation.
VOKCode ProcessCreditBankTag(VOKContext* context, VOKString& pageText);

// The modes. Each reads its required parameters in order and returns
// kVOKResultMissingParameter, writing nothing, at the first one absent. The
// text modes replace pageText with "Yes", "No", "Unknown Account" or a
// number; a failed search or write is returned as the mode's result and never
// answered with "Yes".

// "increment": adds "amount" to the balance of "username" (in any group).
VOKCode IncrementCredits(VOKContext* context, const VOKDatabaseHandle* handle, VOKString& pageText);
// "decrement": spends "amount" from the account of "group" and "username";
// "No" when the balance does not cover it.
VOKCode DecrementCredits(VOKContext* context, const VOKDatabaseHandle* handle, VOKString& pageText);
// "decrementAndRedirect": as "decrement", then redirects (302) to
// "allowedURL", "deniedURL" or "unknownAccountURL". No redirect is made when
// the spend could not be stored.
VOKCode DecrementAndRedirect(VOKContext* context, const VOKDatabaseHandle* handle);
// "queryCredits": the balance of "username" in decimal, "0" when unknown.
VOKCode QueryCredits(VOKContext* context, const VOKDatabaseHandle* handle, VOKString& pageText);
// "queryUser": "Yes" iff an account "username" exists.
VOKCode QueryUser(VOKContext* context, const VOKDatabaseHandle* handle, VOKString& pageText);
// "addUser": adds the account "username" to "group" with the optional
// "amount", first creating the group's record when the group has no records.
VOKCode AddCreditUser(VOKContext* context, const VOKDatabaseHandle* handle, VOKString& pageText);
// "deleteUser": erases the account "username".
VOKCode DeleteCreditUser(VOKContext* context, const VOKDatabaseHandle* handle, VOKString& pageText);

// Defines the four fields of a new credit-bank database (see
// CreateFieldsOnFirstUse).
VOKCode CreateCreditBankFields(VOKContext* context, VOKDatabaseHandle* handle);

#endif  // QUORVANE_TAGS_CREDITBANK_CREDITBANK_H_
