// Checking and converting the three date boxes of the record pages.
#include "db/admin/date_fields.h"

#include "core/page_services.h"
#include "datetime/date_time.h"
#include "foundation/text_utilities.h"

namespace {

constexpr std::uint32_t kFirstRefusedYear = 10001;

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
  const std::uint32_t m = TypedNumberBits(month);
  const std::uint32_t d = TypedNumberBits(day);
  const std::uint32_t y = TypedNumberBits(year);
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
