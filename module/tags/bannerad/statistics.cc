// The statistics report of the banner-ad tag: one client's ads with their
// run dates and counters.
#include "core/page_services.h"
#include "core/vocabulary.h"
#include "datetime/date_time.h"
#include "db/database.h"
#include "foundation/text_utilities.h"
#include "tags/bannerad/bannerad_internal.h"

namespace {

namespace words = vocabulary::banner_ad;
namespace names = vocabulary::banner_ad_db;

// The day number of field as a date such as "Jan 5, 2002".
VOKString DateCell(VOKContext* context, VOKDatabaseHandle* handle, const VOKString& field) {
  // The integer field is read as a day number and each date part is formatted on its own. A stored
  // 2452279 becomes "Jan 5, 2002", with no leading zero on the day.
  VOKDateTime date(GetFieldInteger(context, handle, field));
  return date.FormatElement(VOKDateTime::kMonthAbbreviation) + " " +
         date.FormatElement(VOKDateTime::kDayOfMonth) + ", " +
         date.FormatElement(VOKDateTime::kYear);
}

// The value goes in unescaped, so text from the database must pass through HtmlEncode before it
// gets here. The opening tag is a parameter because the counter cells carry an alignment
// attribute.
void AppendCell(VOKString& pageText, const char* open, const VOKString& value) {
  pageText += open;
  pageText += value;
  pageText += "\r\n</td>";
}

}  // namespace

// Nothing is written to pageText until the parameter, the search and the move to a first record
// have all succeeded, so the early returns leave it as it was.
VOKCode WriteClientStatistics(VOKContext* context, VOKDatabaseHandle* handle, VOKString& pageText) {
  VOKString client;
  if (!RequireTagParameter(context, words::kClient, client)) {
    return kVOKResultMissingParameter;
  }
  // An empty client means no condition at all, which lists the ads of all clients. A condition on
  // the empty text would ask for ads without a client instead.
  const VOKString criteria =
      client.IsEmpty() ? VOKString() : CriteriaCondition(names::kClientField, client);
  const VOKCode searched = ExecuteSearch(context, handle, criteria);
  if (searched != kVOKOk) return searched;
  // An empty selection counts as success with no output, not even the heading.
  if (MoveFirst(context, handle) != kVOKOk) return kVOKOk;

  // Names are stored text of any kind: they are encoded so that none can
  // change the page's markup.
  pageText = "<table>";
  pageText += "\r\n<tr><th>Banner Ad Statistics for ";
  pageText += HtmlEncode(client);
  pageText += "</th></tr>";
  pageText += "\r\n<tr>";
  pageText += "\r\n<td>";
  pageText += "\r\n<table border=\"1\" cellpadding=\"3\" cellspacing=\"3\">";
  pageText += "\r\n<tr>";
  pageText += "\r\n<th>Ad Name</th>";
  pageText += "\r\n<th>Start Date</th>";
  pageText += "\r\n<th>End Date</th>";
  pageText += "\r\n<th>Impressions</th>";
  pageText += "\r\n<th>Click Thrus</th>";
  pageText += "\r\n</tr>";
  // MoveFirst has already made the first record current, so the row is written before moving on.
  // Moving first would drop the first ad.
  do {
    pageText += "\r\n<tr>";
    AppendCell(pageText, "\r\n<td>",
               HtmlEncode(GetFieldText(context, handle, names::kAdNameField)));
    AppendCell(pageText, "\r\n<td>", DateCell(context, handle, names::kStartDateField));
    AppendCell(pageText, "\r\n<td>", DateCell(context, handle, names::kEndDateField));
    // The counters are formatted as signed numbers, so a stored -3 is shown as "-3".
    AppendCell(pageText, "\r\n<td align=\"right\">",
               SignedToText(GetFieldInteger(context, handle, names::kImpressionsField)));
    AppendCell(pageText, "\r\n<td align=\"right\">",
               SignedToText(GetFieldInteger(context, handle, names::kClickThrusField)));
    pageText += "\r\n</tr>";
  } while (MoveNext(context, handle) == kVOKOk);
  pageText += "\r\n</table>";
  pageText += "\r\n</td></tr>";
  pageText += "\r\n</table>";
  return kVOKOk;
}
