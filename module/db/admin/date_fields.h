// The date entry of the record pages: three posted texts (month, day, year)
// checked and turned into the day number that the banner-ad database stores.
#ifndef QUORVANE_DB_ADMIN_DATE_FIELDS_H_
#define QUORVANE_DB_ADMIN_DATE_FIELDS_H_

#include <cstdint>

#include "foundation/vok_string.h"
#include "vok_interface.h"

// Returns the day number of the date month/day/year, or 0 when all three
// parts are empty or zero or a check fails. Each part is read as a decimal number from the
// start of its text and truncated; the parts are checked as unsigned 32-bit
// numbers. Every failed check (month, day, year, or an incomplete date) is
// reported with ReportError and sets *failure to kVOKResultGeneral;
// otherwise *failure is left as it was. Callers set *failure to 0 first and
// use the day number only when it is still 0.
std::int32_t ReadDateFields(VOKContext* context, const VOKString& month, const VOKString& day,
                            const VOKString& year, VOKCode* failure);

#endif  // QUORVANE_DB_ADMIN_DATE_FIELDS_H_
