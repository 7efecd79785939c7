// The pages that list, show, edit, add and delete banner-ad records, and the
// steps that store the posted record forms.
#include <initializer_list>

#include "core/page_services.h"
#include "core/vocabulary.h"
#include "datetime/date_time.h"
#include "db/admin/admin_internal.h"
#include "db/admin/date_fields.h"
#include "foundation/decimal.h"
#include "foundation/text_utilities.h"

namespace {

namespace args = vocabulary::admin_argument;
namespace buttons = vocabulary::admin_button;
namespace fields = vocabulary::banner_ad_db;

// Appends the HTML of the list, record, new-record and confirmation pages to the caller's string,
// and turns posted forms back into stored records. Field values are read from and written to the
// handle's current record, so a search, a move or CreateRecord has to come first. The forms and
// ReadPostedRecord are tied together by the shared field and argument names: a box renamed on one
// side alone would be read as empty. Hidden fields carry the record identifier, page number and
// search terms from one request to the next. Failure codes from the database are passed up to the
// caller.
constexpr std::uint32_t kMaximumPageSize = 100;
// Bounds the loop that copies a repeated argument, however many values were posted.
constexpr std::uint32_t kMaximumRepeats = 512;
constexpr std::uint32_t kShortenedLength = 25;
// Together with the three dots this makes 25 again, the limit above, so the two constants must
// change together. A text of 25 characters stays whole, while one of 26 becomes 22 characters and
// "...".
constexpr std::uint32_t kShortenedKeep = 22;

// The type code sits in bits 16 to 23 of the field type, so 0x00050002 gives 5. The other bits are
// dropped, which lets the result be compared directly with the kVOKFieldType constants.
std::uint32_t TypeCode(std::uint32_t fieldType) { return (fieldType >> 16) & 0xFF; }

// Text of at most 25 characters: a longer one keeps its first 22 and "...".
VOKString Shortened(const VOKString& text) {
  if (text.Length() <= kShortenedLength) return text;
  return text.Substring(0, kShortenedKeep) + "...";
}

// ---- Rows of the record forms ----

// "<tr><td bgcolor=\"COLOUR\" align=\"right\"> " opens every form row.
void AppendRowStart(VOKString& pageText, const VOKString& headerColor) {
  // The colour is copied into the attribute without encoding, so headerColor must arrive encoded.
  // The page writers below take it from admin::HeaderColor.
  pageText += "<tr><td bgcolor=\"";
  pageText += headerColor;
  pageText += "\" align=\"right\"> ";
}

// Opens a row labelled label: its name cell, then the opening of its value
// cell.
void AppendLabelledRowStart(VOKString& pageText, const VOKString& headerColor,
                            const VOKString& label) {
  AppendRowStart(pageText, headerColor);
  pageText += label;
  // The label cell and this span of 5 make six columns, the same width as a date row with its
  // three pairs of label and box.
  pageText += ": </td><td colspan=\"5\">";
}

void AppendRowEnd(VOKString& pageText) { pageText += "</td></tr>"; }

// A text input of size 30, with an encoded value unless value is null.
void AppendTextInput(VOKString& pageText, const VOKString& name, const VOKString* value) {
  pageText += "<input type=\"text\" size=\"30\" name=\"";
  pageText += name;
  // With null the value attribute is left out, and the last line closes the name instead: a Group
  // box without a value ends in name="Group">.
  if (value != nullptr) {
    pageText += "\" value=\"";
    pageText += admin::Html(*value);
  }
  pageText += "\">";
}

void AppendTextRow(VOKString& pageText, const VOKString& headerColor, const VOKString& name,
                   const VOKString* value) {
  AppendLabelledRowStart(pageText, headerColor, name);
  AppendTextInput(pageText, name, value);
  AppendRowEnd(pageText);
}

// "<input type=\"radio\" name=\"NAME\" value=\"VALUE\"", " checked" when
// checked, ">" and the caption.
void AppendRadio(VOKString& pageText, const VOKString& name, const VOKString& value, bool checked,
                 const char* caption) {
  // The name, value and caption are appended without encoding. The callers here pass fixed words,
  // and text from a record or a request would need admin::Html first.
  pageText += "<input type=\"radio\" name=\"";
  pageText += name;
  pageText += "\" value=\"";
  pageText += value;
  pageText += "\"";
  if (checked) pageText += " checked";
  pageText += ">";
  pageText += caption;
}

// Exactly one of the two buttons is checked, because they receive opposite flags. What gets posted
// is the method constant, not the caption.
void AppendSalesMethodRow(VOKString& pageText, const VOKString& headerColor, bool byClicks) {
  AppendLabelledRowStart(pageText, headerColor, fields::kSalesMethodField);
  AppendRadio(pageText, fields::kSalesMethodField, fields::kImpressionsMethod, !byClicks,
              "Impressions");
  AppendRadio(pageText, fields::kSalesMethodField, fields::kClickThrusMethod, byClicks,
              "Click Thrus");
  AppendRowEnd(pageText);
}

// The "HTML Code" row: a text area holding code (encoded).
void AppendHtmlCodeRow(VOKString& pageText, const VOKString& headerColor, const VOKString& code) {
  AppendLabelledRowStart(pageText, headerColor, fields::kHtmlCodeField);
  pageText += "<textarea rows=\"10\" cols=\"30\" wrap=\"soft\" name=\"";
  pageText += fields::kHtmlCodeField;
  pageText += "\">";
  // Encoding keeps markup in the ad's code from ending the text area early. The browser decodes it
  // again, so the form posts the original characters.
  pageText += admin::Html(code);
  pageText += "</textarea>";
  AppendRowEnd(pageText);
}

// The month, day and year boxes of one date: each box's label (ending its
// name cell) and argument name.
struct DateBoxes {
  const char* labels[3];
  const VOKString* names[3];
};

const DateBoxes& StartDateBoxes() {
  // Built on the first call and then shared. It keeps the addresses of the argument names, not
  // copies of them.
  static const DateBoxes boxes = {{"Start Month: </td>", "Start Day: </td>", "Start Year: </td>"},
                                  {&args::kStartMonth, &args::kStartDay, &args::kStartYear}};
  return boxes;
}

const DateBoxes& EndDateBoxes() {
  static const DateBoxes boxes = {{"End Month: </td>", "End Day: </td>", "End Year: </td>"},
                                  {&args::kEndMonth, &args::kEndDay, &args::kEndYear}};
  return boxes;
}

// A date row; values holds month, day and year, or is null for empty boxes.
void AppendDateRow(VOKString& pageText, const VOKString& headerColor, const DateBoxes& boxes,
                   const VOKString* values) {
  for (int i = 0; i < 3; ++i) {
    // The three dates parts share one table row, so only the month opens it; day and year just
    // open another coloured cell. The labels bring their own closing td tag.
    if (i == 0) {
      AppendRowStart(pageText, headerColor);
    } else {
      pageText += "<td bgcolor=\"";
      pageText += headerColor;
      pageText += "\" align=\"right\"> ";
    }
    pageText += boxes.labels[i];
    // The year box takes four characters, the month and day boxes two.
    pageText += i == 2 ? "<td><input type=\"text\" size=\"4\" maxlength=\"4\" name=\""
                       : "<td><input type=\"text\" size=\"2\" maxlength=\"2\" name=\"";
    pageText += *boxes.names[i];
    if (values != nullptr) {
      pageText += "\" value=\"";
      pageText += admin::Html(values[i]);
    }
    pageText += "\"></td>";
  }
  pageText += "</td></tr>";
}

// Month (two digits), day (two digits) and year of a stored day number; "0"
// in each box for day number 0, which means no date.
void DateBoxValues(std::int32_t dayNumber, VOKString* values) {
  if (dayNumber == 0) {
    values[0] = values[1] = values[2] = "0";
    // Returning here keeps day number 0 from being formatted as a calendar date.
    return;
  }
  VOKDateTime date(dayNumber);
  values[0] = date.FormatElement(VOKDateTime::kMonthTwoDigits);
  values[1] = date.FormatElement(VOKDateTime::kDayTwoDigits);
  values[2] = date.FormatElement(VOKDateTime::kYear);
}

void AppendFormTableStart(VOKString& pageText, const VOKString& headerColor) {
  pageText += "\r\n<dl><dd><table border>";
  pageText += "\r\n<tr bgcolor=\"";
  pageText += headerColor;
  pageText += "\" align=\"center\"><th>Field</th><th colspan=\"5\">Value</th></tr>";
}

// ---- The record page ----

void AppendRecordForm(VOKContext* context, VOKString& pageText, VOKDatabaseHandle* handle,
                      const VOKString& headerColor) {
  // Every value shown comes from the current record, so the caller must have moved the handle to
  // the record first.
  pageText +=
      "\r\n\r\n<p><strong>Make any changes and select the &quot;Save&quot; "
      "button:</strong>";
  AppendFormTableStart(pageText, headerColor);
  for (const VOKString* name :
       {&fields::kGroupField, &fields::kClientField, &fields::kAdNameField}) {
    const VOKString value = GetFieldText(context, handle, *name);
    AppendTextRow(pageText, headerColor, *name, &value);
  }

  const bool active = GetFieldBool(context, handle, fields::kActiveField);
  AppendLabelledRowStart(pageText, headerColor, fields::kActiveField);
  // These two words are what the form posts. SaveRecordFromForm looks for "false", so changing
  // that word here means changing it there.
  AppendRadio(pageText, fields::kActiveField, "true", active, "True");
  AppendRadio(pageText, fields::kActiveField, "false", !active, "False");
  AppendRowEnd(pageText);

  // The comparison ignores case. A stored method other than the click method, an empty one
  // included, is shown as impressions.
  const bool byClicks =
      GetFieldText(context, handle, fields::kSalesMethodField)
          .Compare(fields::kClickThrusMethod, VOKString::kIgnoreCase) == VOKOrder::Equal;
  AppendSalesMethodRow(pageText, headerColor, byClicks);

  // The projection of the other sales method travels hidden, so that a save
  // keeps it.
  const VOKString& shown = byClicks ? fields::kProjectedClicksField : fields::kProjectedHitsField;
  // For an ad sold by clicks, the clicks projection gets the text box and the hits projection goes
  // into the hidden field; for other ads it is the reverse.
  const VOKString& kept = byClicks ? fields::kProjectedHitsField : fields::kProjectedClicksField;
  const VOKString shownValue = SignedToText(GetFieldInteger(context, handle, shown));
  AppendTextRow(pageText, headerColor, shown, &shownValue);
  // WritePostedFields always writes both projections. Without this field the other one would be
  // posted as missing and overwritten with the number made from an empty text.
  pageText += "<input type=\"hidden\" name=\"";
  pageText += kept;
  pageText += "\" value=\"";
  pageText += SignedToText(GetFieldInteger(context, handle, kept));
  pageText += "\">";

  VOKString dates[3];
  DateBoxValues(GetFieldInteger(context, handle, fields::kStartDateField), dates);
  AppendDateRow(pageText, headerColor, StartDateBoxes(), dates);
  // The array is used again for the end date. DateBoxValues fills all three elements in both of
  // its branches, so nothing of the start date remains.
  DateBoxValues(GetFieldInteger(context, handle, fields::kEndDateField), dates);
  AppendDateRow(pageText, headerColor, EndDateBoxes(), dates);

  AppendHtmlCodeRow(pageText, headerColor, GetFieldText(context, handle, fields::kHtmlCodeField));

  for (const VOKString* name : {&fields::kImpressionsField, &fields::kClickThrusField}) {
    const VOKString value = SignedToText(GetFieldInteger(context, handle, *name));
    AppendTextRow(pageText, headerColor, *name, &value);
  }
  pageText += "\r\n</table></dl>";
}

// ---- The results page ----

void AppendResultCell(VOKContext* context, VOKString& pageText, VOKDatabaseHandle* handle,
                      const VOKString& name, std::uint32_t typeCode) {
  // Picks the reader that fits the field's type. Numbers and flags are centred and texts are set
  // to the left, and the cell is closed once after the switch.
  switch (typeCode) {
    case kVOKFieldTypeBoolean:
      pageText += "<td align=\"center\">";
      pageText += GetFieldBool(context, handle, name) ? "True" : "False";
      break;
    case kVOKFieldTypeInteger:
      pageText += "<td align=\"center\">";
      pageText += SignedToText(GetFieldInteger(context, handle, name));
      break;
    case kVOKFieldTypeUnsigned:
      pageText += "<td align=\"center\">";
      pageText += NumberToText(GetFieldUnsigned(context, handle, name));
      break;
    case kVOKFieldTypeFloat:
      pageText += "<td align=\"center\">";
      pageText += RealToText(GetFieldFloat(context, handle, name), 1);
      break;
    case kVOKFieldTypeDecimal:
      pageText += "<td align=\"center\">&nbsp;";
      // The value is shortened before it is encoded, so the limit of 25 counts the characters of
      // the number itself.
      pageText += admin::Html(Shortened(GetFieldDecimal(context, handle, name).ToText()));
      break;
    case kVOKFieldTypeText:
    case kVOKFieldTypeLongText:
      pageText += "<td align=\"left\">&nbsp;";
      pageText += Shortened(admin::Html(GetFieldText(context, handle, name)));
      break;
    default:
      return;
  }
  pageText += "</td>";
}

// The name and type code of every field whose information the host gives.
struct FieldList {
  // The two arrays run in parallel: the name and the type code at one index belong to the same
  // field.
  VOKStringArray names;
  VOKIntegerArray typeCodes;
};

void ReadFieldList(VOKContext* context, VOKDatabaseHandle* handle, std::uint32_t fieldCount,
                   FieldList& list) {
  for (std::uint32_t index = 0; index < fieldCount; ++index) {
    VOKString name;
    std::uint32_t fieldType = 0;
    // A field without information is left out of both arrays, so an index in the list can differ
    // from the host's field index. Of three fields with one failing, the list holds two.
    if (GetFieldInfo(context, handle, index, &name, &fieldType) != kVOKOk) continue;
    list.names.Insert(name);
    list.typeCodes.Insert(TypeCode(fieldType));
  }
}

void AppendResultRow(VOKContext* context, VOKString& pageText, VOKDatabaseHandle* handle,
                     const FieldList& list) {
  // The button carries the argument name that the record steps read, so choosing a row and
  // pressing "View" posts that record's identifier.
  pageText += "\r\n<tr><td align=\"center\"><input type=\"radio\" name=\"";
  pageText += args::kRecordId;
  pageText += "\" value=\"";
  pageText +=
      NumberToText(static_cast<std::uint32_t>(GetFieldInteger(context, handle, fields::kIdField)));
  pageText += "\"></td>";
  // The header row of WriteResultsPage walks the same list in the same order, which is what puts
  // the values under their names.
  for (std::uint32_t i = 0; i < list.names.Count(); ++i) {
    AppendResultCell(context, pageText, handle, list.names.At(i), *list.typeCodes.At(i));
  }
  pageText += "</tr>";
}

// Every posted value of a repeated argument, each as a hidden field.
void AppendRepeatedHidden(VOKContext* context, VOKString& pageText, const VOKString& name) {
  for (std::uint32_t index = 0; index < kMaximumRepeats; ++index) {
    VOKString value;
    // The first index without a value ends the copy, so the posted values have to be numbered from
    // 0 without a gap.
    if (!admin::ReadArgument(context, name, index, value)) break;
    admin::AppendHiddenField(pageText, name, value);
  }
}

// The posted search form again, as hidden fields, so that the next page of
// results rebuilds the same selection.
void AppendSearchState(VOKContext* context, VOKString& pageText, const FieldList& list) {
  VOKString value;
  // The search string is carried on only while advanced search is on and the text is not empty.
  if (admin::AdvancedSearchOn(context) &&
      admin::ReadArgument(context, args::kSearchString, 0, value) && !value.IsEmpty()) {
    admin::AppendHiddenField(pageText, args::kSearchString, value);
  }
  for (std::uint32_t i = 0; i < list.names.Count(); ++i) {
    // A field's name is also the name of its search argument. An empty value is still passed on,
    // since only the presence of the argument is tested.
    if (admin::ReadArgument(context, list.names.At(i), 0, value)) {
      admin::AppendHiddenField(pageText, list.names.At(i), value);
    }
  }
  for (const VOKString* name : {&args::kOrderField1, &args::kOrderField2, &args::kOrderField3}) {
    if (admin::ReadArgument(context, *name, 0, value)) {
      admin::AppendHiddenField(pageText, *name, value);
    }
  }
  // These two can be posted several times in one form, so each value is copied and not just the
  // first.
  AppendRepeatedHidden(context, pageText, args::kDesc);
  AppendRepeatedHidden(context, pageText, args::kNot);
}

// The results page number: the posted one, moved by "Next" and "Prev", and
// never 0.
std::uint32_t ResultsPageNumber(VOKContext* context) {
  // A request without an action word counts as a search, which leaves the page number unmoved. The
  // lower-case form lets "NEXT" and "Next" match the same button.
  const VOKHashedName action(admin::ArgumentOr(context, args::kAction, buttons::kSearch.Text()),
                             VOKHashedName::kLowerCase);
  // A missing number counts as page 1, so "Next" without one leads to page 2.
  std::uint32_t page =
      static_cast<std::uint32_t>(TextToNumber(admin::ArgumentOr(context, args::kResultsPage, "1")));
  if (action == buttons::kNext) {
    ++page;
  } else if (action == buttons::kPrev) {
    --page;
  }
  // "Prev" on page 1 gives 0 and is brought back to 1. "Next" with a posted 0 also gives 1.
  return page == 0 ? 1 : page;
}

// A 64-bit count held within the range of a 32-bit host count.
std::uint32_t Clamped(std::uint64_t count) {
  // A plain cast would wrap round: 0x100000005 would become 5 and point to a row near the start.
  // The limit keeps such a count at the far end instead.
  return count > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(count);
}

// ---- Deleting ----

// Selects every record and makes the one with the posted identifier current.
VOKCode MoveToPosted(VOKContext* context, VOKDatabaseHandle* handle, std::uint32_t identifier) {
  // The empty search text selects all records, so an earlier, narrower selection cannot hide the
  // one wanted. If the search fails, the move is not tried and the search's code is returned.
  VOKCode result = ExecuteSearch(context, handle, "");
  if (result == kVOKOk) result = MoveToRecord(context, handle, identifier);
  return result;
}

void AppendConfirmationPage(VOKContext* context, VOKString& pageText, VOKDatabaseHandle* handle,
                            const char* question, const VOKString* recordId,
                            const VOKHashedName& confirmedAction) {
  // This page changes nothing in the database. It asks the question, and the deletion waits for a
  // second request that carries the hidden fields below.
  const admin::PageBasics basics = admin::AskPageBasics(context, handle);
  admin::AppendPageHead(pageText, admin::Title::kPlain, basics);
  admin::AppendBodyOpening(pageText);
  admin::AppendFormOpening(context, pageText);
  pageText += question;
  admin::AppendHiddenField(pageText, args::kName, basics.name);
  // Null stands for the question about all records, which needs no identifier.
  if (recordId != nullptr) admin::AppendHiddenField(pageText, args::kRecordId, *recordId);
  // The hidden action names the step that handles the answer. Both buttons below share one
  // argument name, and a browser sends only the pressed one, so that step receives either "Yes" or
  // "No".
  admin::AppendHiddenField(pageText, args::kAction, confirmedAction.Text());
  pageText += "\r\n<p><input type=\"submit\" name=\"";
  pageText += args::kConfirmation;
  pageText += "\" value=\"Yes\">\r\n<input type=\"submit\" name=\"";
  pageText += args::kConfirmation;
  pageText += "\" value=\"No\">";
  pageText += "\r\n</form>";
  pageText += "\r\n</td></tr></table>";
}

// ---- Storing posted records ----

// The posted values of the record forms.
struct PostedRecord {
  // The values stay as posted text here. Dates are converted by ReadPostedDates and numbers by
  // WritePostedFields.
  VOKString group, client, adName, active, salesMethod, projectedHits, projectedClicks;
  VOKString startMonth, startDay, startYear, endMonth, endDay, endYear;
  VOKString htmlCode, impressions, clickThrus;
};

PostedRecord ReadPostedRecord(VOKContext* context) {
  PostedRecord posted;
  // A missing argument is read as an empty text, so the steps that store a record cannot tell a
  // box left blank from one that was not posted.
  auto read = [context](const VOKString& name) { return admin::ArgumentOr(context, name, ""); };
  posted.group = read(fields::kGroupField);
  posted.client = read(fields::kClientField);
  posted.adName = read(fields::kAdNameField);
  posted.active = read(fields::kActiveField);
  posted.salesMethod = read(fields::kSalesMethodField);
  posted.projectedHits = read(fields::kProjectedHitsField);
  posted.projectedClicks = read(fields::kProjectedClicksField);
  posted.startMonth = read(args::kStartMonth);
  posted.startDay = read(args::kStartDay);
  posted.startYear = read(args::kStartYear);
  posted.endMonth = read(args::kEndMonth);
  posted.endDay = read(args::kEndDay);
  posted.endYear = read(args::kEndYear);
  posted.htmlCode = read(fields::kHtmlCodeField);
  posted.impressions = read(fields::kImpressionsField);
  posted.clickThrus = read(fields::kClickThrusField);
  return posted;
}

// The start and end day numbers of the posted date boxes; 0 when both are
// valid, otherwise the failure (already reported).
VOKCode ReadPostedDates(VOKContext* context, const PostedRecord& posted, std::int32_t* start,
                        std::int32_t* end) {
  VOKCode failure = kVOKOk;
  *start = ReadDateFields(context, posted.startMonth, posted.startDay, posted.startYear, &failure);
  // The end date is not read after a bad start date, so *end keeps the caller's value and a single
  // failure is returned.
  if (failure != kVOKOk) return failure;
  *end = ReadDateFields(context, posted.endMonth, posted.endDay, posted.endYear, &failure);
  return failure;
}

// Writes the posted fields into the current record, in the order of the
// form, with active as the Active flag; stops at the first failure.
VOKCode WritePostedFields(VOKContext* context, VOKDatabaseHandle* handle,
                          const PostedRecord& posted, bool active, std::int32_t start,
                          std::int32_t end) {
  // The helpers below share this code by reference. Once a write has failed they do nothing more,
  // and the first failure is what the caller gets. Until the caller goes on to UpdateRecord or
  // AddRecord, the record is only being filled.
  VOKCode result = kVOKOk;
  auto text = [&](const VOKString& field, const VOKString& value) {
    if (result == kVOKOk) result = SetFieldText(context, handle, field, value);
  };
  auto integer = [&](const VOKString& field, std::int32_t value) {
    if (result == kVOKOk) result = SetFieldInteger(context, handle, field, value);
  };
  auto number = [&](const VOKString& field, const VOKString& value) {
    // The converted number goes through the integer helper, so it obeys the same stop after a
    // failure.
    integer(field, admin::TextToTruncatedInteger(value));
  };
  text(fields::kGroupField, posted.group);
  text(fields::kClientField, posted.client);
  text(fields::kAdNameField, posted.adName);
  // The one flag field has no helper of its own and must repeat the check, or it would replace an
  // earlier failure code with its own result.
  if (result == kVOKOk) result = SetFieldBool(context, handle, fields::kActiveField, active);
  text(fields::kSalesMethodField, posted.salesMethod);
  number(fields::kProjectedHitsField, posted.projectedHits);
  number(fields::kProjectedClicksField, posted.projectedClicks);
  integer(fields::kStartDateField, start);
  integer(fields::kEndDateField, end);
  text(fields::kHtmlCodeField, posted.htmlCode);
  number(fields::kImpressionsField, posted.impressions);
  number(fields::kClickThrusField, posted.clickThrus);
  return result;
}

}  // namespace

// Lists one page of the selection that the handle already holds; the search has to be run before
// this call. It moves the current record while listing, so a caller cannot count on the old
// position afterwards.
VOKCode WriteResultsPage(VOKContext* context, VOKString& pageText, VOKDatabaseHandle* handle) {
  const admin::PageBasics basics = admin::AskPageBasics(context, handle);
  const VOKString headerColor = admin::HeaderColor(context);
  admin::AppendPageHead(pageText, admin::Title::kRecords, basics);
  admin::AppendBodyOpening(pageText);
  const std::uint32_t pageNumber = ResultsPageNumber(context);

  std::uint32_t pageSize = 0;
  std::uint32_t rows = 0;
  // Without fields or records the form, the search state and the table are left out. The size and
  // row count then stay 0, and the flags further down hide the buttons that need a record.
  if (basics.HasFieldsAndRecords()) {
    admin::AppendFormOpening(context, pageText);
    FieldList list;
    ReadFieldList(context, handle, basics.fieldCount, list);
    AppendSearchState(context, pageText, list);

    VOKString pageSizeText = admin::ArgumentOr(context, args::kResultsPerPage, "25");
    pageSize = static_cast<std::uint32_t>(TextToNumber(pageSizeText));
    if (pageSize > kMaximumPageSize) {
      // The text is changed along with the number because it goes into the hidden field. A posted
      // 500 becomes 100, and the next request then counts its offset with 100 too.
      pageSize = kMaximumPageSize;
      pageSizeText = "100";
    }
    // This is the page now shown, not the next one. ResultsPageNumber applies the step when "Next"
    // or "Prev" comes back with it.
    admin::AppendHiddenField(pageText, args::kResultsPage, NumberToText(pageNumber));
    admin::AppendHiddenField(pageText, args::kResultsPerPage, pageSizeText);

    // A failed move to the first record is taken to mean an empty selection and is answered with a
    // notice, not with a failure code.
    if (MoveFirst(context, handle) != kVOKOk) {
      pageText += "\r\n\r\n<p><strong>No records found.</strong>";
    } else {
      pageText += "\r\n\r\n<p><strong>Select the record you wish to view:</strong>";
      pageText += "\r\n<dl><dd><table border>";
      pageText += "\r\n<tr bgcolor=\"";
      pageText += headerColor;
      pageText += "\" align=\"center\"><th>&nbsp;</th>";
      for (std::uint32_t i = 0; i < list.names.Count(); ++i) {
        pageText += "<th>";
        pageText += admin::Html(list.names.At(i));
        pageText += "</th>";
      }
      pageText += "</tr>";
      // MoveFirst has already reached the start of page 1, so only later pages need to skip rows.
      if (pageNumber > 1) {
        // Page 3 with 25 rows a page skips 2 * 25 = 50 records. The product is formed in 64 bits,
        // because a large posted page number times the size does not fit in 32.
        const VOKCode moved =
            MoveForward(context, handle, Clamped(std::uint64_t{pageNumber - 1} * pageSize));
        if (moved != kVOKOk) return moved;
      }
      // Ends with a full page or with the last record, whichever comes first. The row count also
      // decides below whether "View" is offered.
      while (rows < pageSize) {
        // Room for a row ahead, grown by doubling: the row's many small
        // pieces then copy the page only now and then, not once a piece.
        constexpr std::uint32_t kRowRoom = 4096;
        // With 10000 characters in a capacity of 12000, less than the wanted 14096 is there, so
        // 24096 are reserved.
        if (pageText.Capacity() <= pageText.Length() + kRowRoom) {
          pageText.Reserve(2 * pageText.Length() + kRowRoom);
        }
        AppendResultRow(context, pageText, handle, list);
        ++rows;
        // The row is written before the move, so the last record is shown too when there is
        // nothing after it.
        if (MoveNext(context, handle) != kVOKOk) break;
      }
      pageText += "\r\n</table></dl>";
    }
  }

  const bool both = basics.HasFieldsAndRecords();
  // Page 2 with 25 rows ends at record 50, so "Next" appears for a selection of 51 but not for one
  // of 50. The count is not asked for when there are no fields or records.
  const bool more = both && std::uint64_t{pageNumber} * pageSize < GetSearchCount(context, handle);
  admin::AppendHiddenField(pageText, args::kName, basics.name);
  admin::AppendButtonBarOpening(pageText);
  // "View" needs a row to choose, while "New" further down needs only the fields.
  admin::AppendButtonIf(pageText, both && rows > 0, buttons::kView);
  admin::AppendButtonIf(pageText, both && pageNumber > 1, buttons::kPrev);
  admin::AppendButtonIf(pageText, more, buttons::kNext);
  admin::AppendButtonIf(pageText, both, buttons::kSearch);
  admin::AppendButtonIf(pageText, basics.HasFields(), buttons::kNew);
  admin::AppendButtonBarEnd(pageText);
  admin::AppendFileBarAndPageEnd(pageText, basics, true);
  return kVOKOk;
}

// Shows whichever record is current and does no moving itself, so each step that ends here has to
// choose the record first.
VOKCode WriteRecordPage(VOKContext* context, VOKString& pageText, VOKDatabaseHandle* handle) {
  const admin::PageBasics basics = admin::AskPageBasics(context, handle);
  const VOKString headerColor = admin::HeaderColor(context);
  admin::AppendPageHead(pageText, admin::Title::kRecords, basics);
  admin::AppendBodyOpening(pageText);
  admin::AppendFormOpening(context, pageText);
  if (basics.HasFieldsAndRecords()) {
    AppendRecordForm(context, pageText, handle, headerColor);
  } else {
    admin::AppendEmptyNotice(pageText, basics);
  }
  admin::AppendHiddenField(pageText, args::kName, basics.name);
  // The identifier goes along hidden so that the next request, such as a save, a delete or a step
  // to a neighbour, can find this record again.
  admin::AppendHiddenField(pageText, args::kRecordId,
                           SignedToText(GetFieldInteger(context, handle, fields::kIdField)));
  const bool both = basics.HasFieldsAndRecords();
  admin::AppendButtonBarOpening(pageText);
  // The two arrow buttons use the entity spelling of their words. The dispatcher accepts the
  // entities as well as the plain arrows.
  for (const VOKHashedName* word : {&buttons::kSearch, &buttons::kFirst, &buttons::kPrevEntities,
                                    &buttons::kNextEntities, &buttons::kSave}) {
    admin::AppendButtonIf(pageText, both, *word);
  }
  admin::AppendButtonIf(pageText, basics.HasFields(), buttons::kNew);
  admin::AppendButtonBarEnd(pageText);
  admin::AppendButtonBarOpening(pageText);
  admin::AppendButtonIf(pageText, both, buttons::kDelete);
  admin::AppendFileButtons(pageText, basics, true);
  admin::AppendButtonBarEnd(pageText);
  admin::AppendPageEnd(pageText);
  return kVOKOk;
}

VOKCode SaveRecordFromForm(VOKContext* context, VOKDatabaseHandle* handle) {
  const PostedRecord posted = ReadPostedRecord(context);
  // Only "false", in any letter case, switches the ad off. A missing or different value leaves it
  // active.
  const bool active = posted.active.Compare("false", VOKString::kIgnoreCase) != VOKOrder::Equal;
  std::int32_t start = 0;
  std::int32_t end = 0;
  // The dates are checked before the record is looked up, so a bad date ends the save with nothing
  // written.
  VOKCode result = ReadPostedDates(context, posted, &start, &end);
  if (result != kVOKOk) return result;
  const auto identifier =
      static_cast<std::uint32_t>(TextToNumber(admin::ArgumentOr(context, args::kRecordId, "0")));
  // The fields are written to the current record, so the move must succeed before the first write.
  // UpdateRecord comes last and is reached only when all the fields were accepted.
  result = MoveToPosted(context, handle, identifier);
  if (result == kVOKOk) result = WritePostedFields(context, handle, posted, active, start, end);
  if (result == kVOKOk) result = UpdateRecord(context, handle);
  return result;
}

VOKCode WriteNewRecordPage(VOKContext* context, VOKString& pageText, VOKDatabaseHandle* handle,
                           bool recordAdded) {
  const admin::PageBasics basics = admin::AskPageBasics(context, handle);
  const VOKString headerColor = admin::HeaderColor(context);
  admin::AppendPageHead(pageText, admin::Title::kRecords, basics);
  admin::AppendBodyOpening(pageText);
  // A database without fields has nothing to fill in. The notice counts as a complete page, so
  // this branch closes the layout table itself and returns success.
  if (!basics.HasFields()) {
    pageText += "\r\n<dl><dd><em>There are no fields in the &quot;";
    pageText += admin::Html(basics.name);
    pageText += "&quot; database.</em></dl>";
    pageText += "\r\n</td></tr></table>";
    return kVOKOk;
  }
  admin::AppendFormOpening(context, pageText);
  pageText += "\r\n\r\n<p><strong>";
  // Set when the page follows a stored record, so that one page both confirms it and offers an
  // empty form for the next.
  if (recordAdded) pageText += "Record successfully added.\r\n<br>";
  pageText +=
      "Enter the new record information and select the &quot;Submit Record&quot; "
      "button:</strong>";
  AppendFormTableStart(pageText, headerColor);
  for (const VOKString* name :
       {&fields::kGroupField, &fields::kClientField, &fields::kAdNameField}) {
    // Null gives boxes without a value. Nothing is read from a record here, which is why the page
    // also works while the database holds none.
    AppendTextRow(pageText, headerColor, *name, nullptr);
  }
  // A new ad starts with impressions selected.
  AppendSalesMethodRow(pageText, headerColor, false);
  // The sales method is still open at this point, so both projections get a visible box, unlike on
  // the record page.
  for (const VOKString* name : {&fields::kProjectedHitsField, &fields::kProjectedClicksField}) {
    AppendTextRow(pageText, headerColor, *name, nullptr);
  }
  AppendDateRow(pageText, headerColor, StartDateBoxes(), nullptr);
  AppendDateRow(pageText, headerColor, EndDateBoxes(), nullptr);
  AppendHtmlCodeRow(pageText, headerColor, VOKString());
  for (const VOKString* name : {&fields::kImpressionsField, &fields::kClickThrusField}) {
    AppendTextRow(pageText, headerColor, *name, nullptr);
  }
  pageText += "\r\n</table></dl>";
  admin::AppendHiddenField(pageText, args::kName, basics.name);
  const bool both = basics.HasFieldsAndRecords();
  admin::AppendButtonBarOpening(pageText);
  // The fields are known to exist here, so this button needs no condition. The next two lead to
  // records and depend on there being some.
  admin::AppendButton(pageText, buttons::kSubmitRecord);
  admin::AppendButtonIf(pageText, both, buttons::kSearch);
  admin::AppendButtonIf(pageText, both, buttons::kFirst);
  admin::AppendButtonBarEnd(pageText);
  admin::AppendFileBarAndPageEnd(pageText, basics, true);
  return kVOKOk;
}

VOKCode AddRecordFromForm(VOKContext* context, VOKDatabaseHandle* handle) {
  const PostedRecord posted = ReadPostedRecord(context);
  std::int32_t start = 0;
  std::int32_t end = 0;
  // The dates come first here too, so that a bad one is reported before a new record is begun.
  VOKCode result = ReadPostedDates(context, posted, &start, &end);
  if (result != kVOKOk) return result;
  // The order is fixed: begin the record, fill it, then add it. A failure in between skips
  // AddRecord.
  result = CreateRecord(context, handle);
  // The new-record form has no Active row, so the flag is given here as true and the posted value
  // is not used.
  if (result == kVOKOk) result = WritePostedFields(context, handle, posted, true, start, end);
  // These two flags are set only when a record is added; WritePostedFields does not touch them, so
  // a later save leaves them as they are.
  if (result == kVOKOk) result = SetFieldBool(context, handle, fields::kNextField, true);
  if (result == kVOKOk) result = SetFieldBool(context, handle, fields::kNextAllField, true);
  if (result == kVOKOk) result = AddRecord(context, handle);
  return result;
}

VOKCode WriteDeleteConfirmation(VOKContext* context, VOKString& pageText,
                                VOKDatabaseHandle* handle) {
  VOKString recordId;
  // Checked before anything is appended, so this failure leaves the page text unchanged.
  if (!admin::ReadArgument(context, args::kRecordId, 0, recordId)) {
    ReportError(context, "A record ID was not provided.", "Please select a record for deletion.");
    return kVOKResultNotFound;
  }
  AppendConfirmationPage(context, pageText, handle,
                         "\r\n<p><dd>Are you sure you want to delete this record?</dl>", &recordId,
                         buttons::kDeleteRecord);
  return kVOKOk;
}

VOKCode WriteDeleteAllConfirmation(VOKContext* context, VOKString& pageText,
                                   VOKDatabaseHandle* handle) {
  // No identifier is passed, and the hidden action names the step that erases all records.
  AppendConfirmationPage(context, pageText, handle,
                         "\r\n<p><dd>Are you sure you want to delete all records?</dl>", nullptr,
                         buttons::kDeleteAllRecords);
  return kVOKOk;
}

namespace admin {

VOKCode DeleteRecordStep(VOKContext* context, VOKString& pageText, VOKDatabaseHandle* handle) {
  const auto identifier =
      static_cast<std::uint32_t>(TextToNumber(ArgumentOr(context, args::kRecordId, "0")));
  VOKString confirmation;
  // Without an answer nothing is erased, and the record page is written for the record that is
  // current.
  if (!ReadArgument(context, args::kConfirmation, 0, confirmation, "No")) {
    return WriteRecordPage(context, pageText, handle);
  }
  // The move comes before the answer is looked at, because "No" needs the record as well: it goes
  // back to that record's page.
  VOKCode result = MoveToPosted(context, handle, identifier);
  if (result != kVOKOk) return result;
  // Anything other than "Yes" counts as a refusal.
  if (!(confirmation == "Yes")) return WriteRecordPage(context, pageText, handle);

  result = EraseRecord(context, handle, identifier);
  if (result != kVOKOk) {
    // The text is built once and used for both the error report and the log, so the quotation
    // marks appear as entities in both.
    const VOKString title = VOKString(
                                "The database system was unable to delete a record from the "
                                "&quot;") +
                            fields::kDatabaseName + "&quot; database.";
    ReportError(context, title, "Contact the system administrator and report this problem.");
    WriteLogText(context, title);
    return result;
  }
  // Looks for a record to show after the deletion: first the following one, then the one before.
  // When the last remaining record was erased both moves fail, and the search page is written
  // instead.
  if (MoveNext(context, handle) != kVOKOk && MovePrevious(context, handle) != kVOKOk) {
    return WriteSearchPage(context, pageText, handle);
  }
  return WriteRecordPage(context, pageText, handle);
}

VOKCode DeleteAllRecordsStep(VOKContext* context, VOKString& pageText, VOKDatabaseHandle* handle) {
  VOKString confirmation;
  // Without an answer the search page is written and the records stay.
  if (!ReadArgument(context, args::kConfirmation, 0, confirmation, "No")) {
    return WriteSearchPage(context, pageText, handle);
  }
  VOKCode result = kVOKOk;
  if (confirmation == "Yes") {
    // A failed erase is the request's result, so that it is never taken for
    // a success.
    result = EraseAllRecords(context, handle);
  } else {
    // A refusal selects all records again and goes to the first, so the search page does not start
    // from an older selection.
    result = ExecuteSearch(context, handle, "");
    if (result == kVOKOk) result = MoveFirst(context, handle);
  }
  // Covers both branches: a failed erase, search or move ends the request before a page is
  // written.
  if (result != kVOKOk) return result;
  return WriteSearchPage(context, pageText, handle);
}

}  // namespace admin
