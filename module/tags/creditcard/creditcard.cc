// The card-number tag.
#include "tags/creditcard/creditcard.h"

#include <cstdint>

#include "core/page_services.h"
#include "core/vocabulary.h"

using vocabulary::credit_card::kCardNumber;
using vocabulary::credit_card::kNo;
using vocabulary::credit_card::kYes;

// Answers whether a card number is plausible: the tag function strips spaces and hyphens anywhere
// in the parameter, then the check trims the ends, tests the length and adds up the digits.
VOKCode ProcessCreditCardTag(VOKContext* context, VOKString& pageText) {
  VOKString cardNumber;
  if (!RequireTagParameter(context, kCardNumber, cardNumber)) return kVOKResultMissingParameter;
  cardNumber.ReplaceAll(" ", VOKString());
  cardNumber.ReplaceAll("-", VOKString());
  pageText = CheckCardNumber(cardNumber);
  return kVOKOk;
}

VOKString CheckCardNumber(const VOKString& cardNumber) {
  VOKString number = cardNumber;
  number.TrimLeading(" \t\r\n");
  number.TrimTrailing(" \t\r\n");
  const std::uint32_t length = number.Length();
  if (length < 13 || length > 16) return kNo;
  std::uint32_t sum = 0;
  for (std::uint32_t fromRight = 1; fromRight <= length; ++fromRight) {
    char c = number.At(length - fromRight);
    if (c < '0' || c > '9') return kNo;
    std::uint32_t value = static_cast<std::uint32_t>(c - '0');
    // Every second digit from the right is doubled and its digits are added: 9 becomes 18 and
    // counts 1 + 8 = 9.
    if (fromRight % 2 == 0) value *= 2;
    sum += value / 10 + value % 10;
  }
  // Zeros alone would pass the remainder test.
  return sum != 0 && sum % 10 == 0 ? kYes : kNo;
}
