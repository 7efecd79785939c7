// Checking and converting the three date boxes of the record pages.
#include "db/date_fields.h"

#include <cmath>

#include "core/page_services.h"
#include "datetime/date_time.h"
#include "foundation/text_utilities.h"

namespace {

constexpr std::uint32_t kFirstRefusedYear = 10001;

// The part's text read as a real number, truncated towards zero to 64 bits,
// of which the low 32 bits are kept. A value beyond the 64-bit range (or not
// a number) keeps no bits, as the processor's conversion does.
std::uint32_t DatePart(const VOKString& text) {
  if (text.IsEmpty()) return 0;
  const double value = std::trunc(TextToReal(text));
  if (std::isnan(value) || std::fabs(value) >= 9223372036854775808.0) return 0;
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
}

// The last day a day of the month may have: February always has 29, and an
// invalid month counts as one of 31 days.
std::uint32_t DayLimit(std::uint32_t month) {
  switch (month) {
    case 2:
      return 29;
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    default:
      return 31;
  }
}

// Reports a failed check and marks it in *failure and *failed.
void Fail(VOKContext* context, const char* title, const char* advice, VOKCode* failure,
          bool* failed) {
  ReportError(context, title, advice);
  *failure = kVOKResultGeneral;
  *failed = true;
}

}  // namespace

std::int32_t ReadDateFields(VOKContext* context, const VOKString& month, const VOKString& day,
                            const VOKString& year, VOKCode* failure) {
  const std::uint32_t m = DatePart(month);
  const std::uint32_t d = DatePart(day);
  const std::uint32_t y = DatePart(year);
  bool failed = false;
  if (m != 0 && d != 0 && y != 0) {
    if (m < 1 || m > 12) {
      Fail(context, "The specified numeric month was invalid.",
           "Please specify a valid numeric month.", failure, &failed);
    }
    if (d > DayLimit(m)) {
      Fail(context, "The specified numeric day was invalid.", "Please specify a valid numeric day.",
           failure, &failed);
    }
    if (y >= kFirstRefusedYear) {
      Fail(context, "The specified numeric year was invalid.",
           "Please specify a valid numeric year.", failure, &failed);
    }
    // The three checks all report; a refused date has no day number worth
    // computing, and the calendar arithmetic is not meant for such parts.
    if (failed) return 0;
    return VOKDateTime(static_cast<std::int32_t>(m), static_cast<std::int32_t>(d),
                       static_cast<std::int32_t>(y), 0, 0, 0)
        .DayNumber();
  }
  if (m != 0 || d != 0 || y != 0) {
    Fail(context, "The specified date was incomplete.", "Please specify all parts of the date.",
         failure, &failed);
  }
  return 0;
}
