// The card-number tag: tells a page whether a payment card number is plausible (13 to 16 digits
// passing the Luhn check) by answering "Yes" or "No".
#ifndef QUORVANE_TAGS_CREDITCARD_CREDITCARD_H_
#define QUORVANE_TAGS_CREDITCARD_CREDITCARD_H_

#include "foundation/vok_string.h"
#include "vok_interface.h"

// Reads the required "cardNumber" parameter, drops its spaces and hyphens and sets pageText to
// the answer. Returns 0, or kVOKResultMissingParameter (after the missing-parameter report,
// pageText untouched) when the parameter is absent.
VOKCode ProcessCreditCardTag(VOKContext* context, VOKString& pageText);

// "Yes" iff the number, with " \t\r\n" trimmed at both ends, has 13 to 16 characters, all decimal
// digits, whose Luhn sum is a non-zero multiple of 10; otherwise "No".
VOKString CheckCardNumber(const VOKString& cardNumber);

#endif  // QUORVANE_TAGS_CREDITCARD_CREDITCARD_H_
