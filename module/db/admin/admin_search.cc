// The search page, home page of the administration pages, and the criteria
// text built from its posted form.
#include "core/vocabulary.h"
#include "db/admin/admin_internal.h"
#include "foundation/text_utilities.h"

namespace {

namespace args = vocabulary::admin_argument;
namespace buttons = vocabulary::admin_button;
namespace fields = vocabulary::banner_ad_db;

// Posted values of the sort radio buttons that ask for no sorting.
constexpr char kNoSortField[] = "novoksearchfieldselected";
// The repeated arguments (check boxes) are read up to this many times.
constexpr std::uint32_t kMaximumRepeats = 512;

// Keeps bits 16 to 23 and drops the rest: 0x00050012 gives 5. The functions below that take a type
// code expect this reduced value, not the field type as GetFieldInfo delivers it.
std::uint32_t TypeCode(std::uint32_t fieldType) { return (fieldType >> 16) & 0xFF; }

// The name pages show for a type code; "" for codes without one.
const char* TypeName(std::uint32_t typeCode) {
  switch (typeCode) {
    case kVOKFieldTypeBoolean:
      return "boolean";
    case kVOKFieldTypeInteger:
      return "integer";
    case kVOKFieldTypeUnsigned:
      return "uinteger";
    case kVOKFieldTypeFloat:
      return "float";
    case kVOKFieldTypeText:
      return "text";
    case kVOKFieldTypeLongText:
      return "long text";
    default:
      return "";
  }
}

// True iff the search page offers a row for the field: the banner-ad
// fields that hold flags, numbers, dates and the ad's HTML have none.
bool IsSearchable(const VOKString& name) {
  // The list governs only what the page offers: BuildSearch goes through all fields of the
  // database and does not consult it.
  const VOKString* const excluded[] = {
      &fields::kActiveField,        &fields::kSalesMethodField,
      &fields::kProjectedHitsField, &fields::kProjectedClicksField,
      &fields::kStartDateField,     &fields::kEndDateField,
      &fields::kHtmlCodeField,      &fields::kImpressionsField,
      &fields::kClickThrusField,    &fields::kNextField,
      &fields::kNextAllField,
  };
  for (const VOKString* word : excluded) {
    if (name.Compare(*word, VOKString::kIgnoreCase) == VOKOrder::Equal) return false;
  }
  return true;
}

// "<input type=\"TYPE\" name=\"NAME\" value=\"VALUE\"" without the closing
// bracket; name and value are encoded.
void AppendInputStart(VOKString& pageText, const char* type, const VOKString& name,
                      const VOKString& value) {
  // The bracket stays open so that callers can add the checked attribute before closing it.
  pageText += "<input type=\"";
  pageText += type;
  pageText += "\" name=\"";
  pageText += admin::Html(name);
  pageText += "\" value=\"";
  pageText += admin::Html(value);
  pageText += "\"";
}

// Writes the control for a field's search value, chosen by type. It is named after the field,
// because BuildSearch asks for the posted values by field name. A boolean gets three radio
// buttons, of which Ignore posts an empty value and is checked at first.
void AppendValueInput(VOKString& pageText, const VOKString& name, std::uint32_t typeCode) {
  // For the text box and the text area only. AppendInputStart encodes by itself, and passing it
  // this copy would encode the name twice.
  const VOKString encoded = admin::Html(name);
  switch (typeCode) {
    case kVOKFieldTypeBoolean:
      AppendInputStart(pageText, "radio", name, "true");
      pageText += ">True&nbsp;&nbsp;";
      AppendInputStart(pageText, "radio", name, "false");
      pageText += ">False&nbsp;&nbsp;";
      AppendInputStart(pageText, "radio", name, "");
      pageText += " checked>Ignore";
      break;
    case kVOKFieldTypeInteger:
    case kVOKFieldTypeUnsigned:
    case kVOKFieldTypeFloat:
    case kVOKFieldTypeText:
      pageText += "<input type=\"text\" size=\"30\" name=\"";
      pageText += encoded;
      pageText += "\">";
      break;
    case kVOKFieldTypeLongText:
      pageText += "<textarea rows=\"10\" cols=\"30\" name=\"";
      pageText += encoded;
      pageText += "\" wrap></textarea>";
      break;
    default:
      // Plain text instead of a control, so a field of unknown type posts no value from this page.
      pageText += "(Unknown field type)";
      break;
  }
}

// Writes one row of six cells, matching the six headings in AppendSearchForm; a cell added here
// needs a heading there.
void AppendSearchRow(VOKString& pageText, const VOKString& name, std::uint32_t typeCode,
                     const VOKString& headerColor) {
  if (typeCode == kVOKFieldTypeLongText) {
    // Long text is not offered for sorting, and the two blank cells keep the rest of the row under
    // its headings.
    pageText += "\r\n<tr><td>&nbsp;</td><td>&nbsp;</td>";
  } else {
    pageText += "\r\n<tr><td align=\"center\">";
    // These buttons share one name over all rows, so only a single sort field can be picked. The
    // value is the field's name.
    AppendInputStart(pageText, "radio", args::kOrderField1, name);
    pageText += "></td><td align=\"center\">";
    // The check boxes share a name over the rows too, but several can be posted at once, which is
    // why BuildSearch collects them with ReadRepeated.
    AppendInputStart(pageText, "checkbox", args::kDesc, name);
    pageText += "></td>";
  }
  pageText += "<td bgcolor=\"";
  pageText += headerColor;
  pageText += "\" align=\"right\"> ";
  pageText += admin::Html(name);
  pageText += ": </td><td><em> ";
  pageText += TypeName(typeCode);
  pageText += " </em></td><td align=\"center\">";
  AppendInputStart(pageText, "checkbox", args::kNot, name);
  pageText += "></td><td>";
  AppendValueInput(pageText, name, typeCode);
  pageText += "</td></tr>";
}

void AppendSearchForm(VOKContext* context, VOKString& pageText, VOKDatabaseHandle* handle,
                      const admin::PageBasics& basics, const VOKString& headerColor) {
  pageText += "\r\n\r\n<p><strong>Enter the criteria to search for:</strong>";
  pageText += "\r\n<dl><dd><table border>";
  pageText += "\r\n<tr bgcolor=\"";
  pageText += headerColor;
  pageText +=
      "\" align=\"center\"><th>Order</th><th>Rev</th><th>Field</th><th>Type</th>"
      "<th>Not</th><th>Value</th></tr>";
  for (std::uint32_t index = 0; index < basics.fieldCount; ++index) {
    VOKString name;
    std::uint32_t fieldType = 0;
    // A field whose information cannot be read is left out, and the rest of the form still
    // appears.
    if (GetFieldInfo(context, handle, index, &name, &fieldType) != kVOKOk) continue;
    if (!IsSearchable(name)) continue;
    AppendSearchRow(pageText, name, TypeCode(fieldType), headerColor);
  }
  // The last row ends the sort column with a button for no sorting. It is checked at first, so a
  // form sent untouched gets no ORDER BY.
  pageText += "\r\n<tr><td align=\"center\">";
  AppendInputStart(pageText, "radio", args::kOrderField1, kNoSortField);
  pageText += " checked></td>";
  // One cell of this row is already written, so both branches span the other five columns.
  // BuildSearch tests the same switch before it reads the text posted here.
  if (admin::AdvancedSearchOn(context)) {
    pageText += "<td colspan=\"5\"><input type=\"text\" size=\"50\" name=\"";
    pageText += args::kSearchString;
    pageText += "\"></td></tr>";
  } else {
    pageText += "<td colspan=\"5\">&nbsp;</td></tr>";
  }
  pageText += "\r\n</table></dl>";
  pageText += "\r\n<table align=\"center\"><tr>";
  pageText +=
      "\r\n<td align=\"right\"> Results per page: </td><td align=\"left\">"
      "<input type=\"text\" size=\"7\" name=\"";
  pageText += args::kResultsPerPage;
  pageText += "\" value=\"25\"></td>\r\n</tr></table>\r\n<p>";
}

// The values of a repeated argument at indexes 0, 1, ... up to the first
// index not posted.
void ReadRepeated(VOKContext* context, const VOKString& name, VOKStringArray& values) {
  // The limit ends the loop even if every index has a value.
  for (std::uint32_t index = 0; index < kMaximumRepeats; ++index) {
    VOKString value;
    if (!admin::ReadArgument(context, name, index, value)) break;
    values.Insert(value);
  }
}

// Compares whole strings; an empty array contains nothing.
bool Contains(const VOKStringArray& values, const VOKString& text) {
  for (std::uint32_t i = 0; i < values.Count(); ++i) {
    if (values.At(i) == text) return true;
  }
  return false;
}

// One spaced condition for the posted value of field name.
void AppendCondition(VOKString& criteria, const VOKString& name, std::uint32_t typeCode,
                     const VOKString& value, const VOKStringArray& negated) {
  // The first condition gets no AND. For a negated boolean field named Active posted as true,
  // empty criteria become " NOT Active = '1'", and the next condition is joined to that with AND.
  if (!criteria.IsEmpty()) criteria += " AND ";
  for (std::uint32_t i = 0; i < negated.Count(); ++i) {
    if (negated.At(i) == name) criteria += " NOT ";
  }
  criteria += name;
  criteria += " = '";
  switch (typeCode) {
    case kVOKFieldTypeBoolean:
      // Only the exact text true becomes 1; other values become 0.
      criteria += value == "true" ? "1" : "0";
      break;
    case kVOKFieldTypeInteger:
    case kVOKFieldTypeUnsigned:
    case kVOKFieldTypeFloat:
    case kVOKFieldTypeText:
    case kVOKFieldTypeLongText:
      // The value stands between the single quotes written here, so a quote inside it, as in
      // O'Brien, must not end the text early.
      criteria += QuoteCriteriaValue(value);
      break;
    default:
      break;
  }
  criteria += "'";
}

}  // namespace

// Builds the whole page from one set of basics, so the form, the notice and the buttons agree on
// whether there are fields and records. The result is kVOKOk in every case.
VOKCode WriteSearchPage(VOKContext* context, VOKString& pageText, VOKDatabaseHandle* handle) {
  const admin::PageBasics basics = admin::AskPageBasics(context, handle);
  const VOKString headerColor = admin::HeaderColor(context);
  admin::AppendPageHead(pageText, admin::Title::kSearch, basics);
  admin::AppendBodyOpening(pageText);
  admin::AppendFormOpening(context, pageText);
  if (basics.HasFieldsAndRecords()) {
    AppendSearchForm(context, pageText, handle, basics, headerColor);
  } else {
    admin::AppendEmptyNotice(pageText, basics);
  }
  admin::AppendHiddenField(pageText, args::kName, basics.name);
  admin::AppendButtonBarOpening(pageText);
  admin::AppendButtonIf(pageText, basics.HasFieldsAndRecords(), buttons::kSearchNow);
  admin::AppendButtonIf(pageText, basics.HasFieldsAndRecords(), buttons::kFirst);
  // New needs fields but no records, so that the first record can be added from here.
  admin::AppendButtonIf(pageText, basics.HasFields(), buttons::kNew);
  admin::AppendButtonBarEnd(pageText);
  admin::AppendFileBarAndPageEnd(pageText, basics, false);
  return kVOKOk;
}

// Turns the posted form into criteria and runs them, returning what ExecuteSearch returns. The
// previous search is cleared first so that the new one does not start from it.
VOKCode BuildSearch(VOKContext* context, VOKDatabaseHandle* handle) {
  ClearSearch(context, handle);
  const std::uint32_t fieldCount = GetFieldCount(context, handle);
  if (admin::AdvancedSearchOn(context)) {
    const VOKString freeText = admin::ArgumentOr(context, args::kSearchString, "");
    // Free text replaces the field conditions and the sorting altogether. If it is empty, the form
    // fields are used even with advanced search on.
    if (!freeText.IsEmpty()) return ExecuteSearch(context, handle, freeText);
  }

  // Read before the loop, because AppendCondition checks each field against this list.
  VOKStringArray negated;
  ReadRepeated(context, args::kNot, negated);
  VOKStringArray fieldNames;
  VOKString criteria;
  for (std::uint32_t index = 0; index < fieldCount; ++index) {
    VOKString name;
    std::uint32_t fieldType = 0;
    if (GetFieldInfo(context, handle, index, &name, &fieldType) != kVOKOk) continue;
    // Noted before the value is read, so that a field can be sorted by without being searched for.
    fieldNames.Insert(name);
    VOKString value;
    if (!admin::ReadArgument(context, name, 0, value)) continue;
    AppendCondition(criteria, name, TypeCode(fieldType), value, negated);
  }

  // The posted names are joined with commas and split again, so one value may itself list several:
  // "Group" and "Client,Ad Name" give three names.
  VOKStringArray descending;
  ReadRepeated(context, args::kDesc, descending);
  VOKString descendingText;
  for (std::uint32_t i = 0; i < descending.Count(); ++i) {
    descendingText += descending.At(i);
    descendingText += ",";
  }
  // Without this the splitter would be given text that ends in a separator.
  descendingText.TrimTrailing(",");
  const VOKTextSplitter descendingNames(descendingText, ",");

  VOKString orderField;
  // The posted name goes into the criteria unquoted, so it is accepted only if it equals a field
  // name read above; other text is ignored and the search runs unsorted.
  if (admin::ReadArgument(context, args::kOrderField1, 0, orderField) &&
      !(orderField == kNoSortField) && Contains(fieldNames, orderField)) {
    criteria += " ORDER BY ";
    criteria += orderField;
    for (std::uint32_t i = 0; i < descendingNames.PieceCount(); ++i) {
      // Reversal counts only for the chosen sort field; other names in the list have no effect.
      // Leaving the loop keeps DESC from being added twice.
      if (descendingNames.Piece(i) == orderField) {
        criteria += " DESC";
        break;
      }
    }
  }
  // With no value posted, the criteria are empty or hold just the ORDER BY part, and the search is
  // still run.
  return ExecuteSearch(context, handle, criteria);
}
