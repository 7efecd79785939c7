// The frame shared by every administration page, the colours of the action
// words' buttons, and the helpers that read the tag parameters and the form.
#include <cmath>
#include <limits>

#include "core/page_services.h"
#include "core/vocabulary.h"
#include "db/admin/admin_internal.h"
#include "foundation/text_utilities.h"

namespace admin {
namespace {

namespace buttons = vocabulary::admin_button;
namespace tag = vocabulary::banner_ad;

constexpr char kDefaultHeaderColor[] = "#cccccc";
constexpr char kScriptName[] = "SCRIPT_NAME";

// The colours group the buttons by effect: green searches and views, blue moves between records or
// result pages, yellow adds or saves, red deletes, and orange imports or exports.
constexpr char kGreen[] = "#009900";
constexpr char kBlue[] = "#0000ff";
constexpr char kYellow[] = "#ffcc33";
constexpr char kRed[] = "#ff0000";
constexpr char kOrange[] = "#ff9900";

// Holds only pointers, so the words and colours must outlive the table. Both are constants of the
// program.
struct ButtonColour {
  const VOKHashedName* word;
  const char* colour;
};

// The colour of the button of an action word; "" for words without a button.
const char* ColourOf(const VOKHashedName& word) {
  const ButtonColour table[] = {
      {&buttons::kSearch, kGreen},        {&buttons::kSearchNow, kGreen},
      {&buttons::kView, kGreen},          {&buttons::kNext, kBlue},
      {&buttons::kPrev, kBlue},           {&buttons::kFirst, kBlue},
      {&buttons::kPrevEntities, kBlue},   {&buttons::kNextEntities, kBlue},
      {&buttons::kSave, kYellow},         {&buttons::kNew, kYellow},
      {&buttons::kSubmitRecord, kYellow}, {&buttons::kDelete, kRed},
      {&buttons::kDeleteAll, kRed},       {&buttons::kImport, kOrange},
      {&buttons::kImportNow, kOrange},    {&buttons::kExport, kOrange},
      {&buttons::kExportNow, kOrange},
  };
  for (const ButtonColour& entry : table) {
    // Compares the words themselves and not their addresses, so a word built elsewhere with the
    // same text finds its colour too.
    if (*entry.word == word) return entry.colour;
  }
  return "";
}

}  // namespace

// The values are taken once and not refreshed. Call this after any step that adds or deletes
// records, or the head, the notice and the choice of buttons will follow the old counts.
PageBasics AskPageBasics(VOKContext* context, const VOKDatabaseHandle* handle) {
  PageBasics basics;
  basics.name = GetDatabaseName(context, handle);
  basics.fieldCount = GetFieldCount(context, handle);
  basics.recordCount = GetRecordCount(context, handle);
  return basics;
}

VOKString HeaderColor(VOKContext* context) {
  VOKString colour;
  // The result needs no check, because the default is passed along and stands in for a parameter
  // that is not given.
  GetTagParameter(context, tag::kHeaderColor, colour, kDefaultHeaderColor);
  return HtmlEncode(colour);
}

bool AdvancedSearchOn(VOKContext* context) {
  VOKString value;
  // The returned flag settles the case of a missing parameter. For a given one "ON" and "On" count
  // as on, while any other word, such as "yes", leaves the advanced search off.
  if (!GetTagParameter(context, tag::kAdvancedSearch, value, "off")) return false;
  return value.Compare("on", VOKString::kIgnoreCase) == VOKOrder::Equal;
}

bool ReadArgument(VOKContext* context, const VOKString& name, std::uint32_t index, VOKString& value,
                  const VOKString& defaultValue) {
  return GetFormArgument(context, name, index, value, defaultValue);
}

// Does not tell whether the argument was posted. A caller that must know can pass a default that
// serves as a marker, as ViewChosenRecord does with "none", or use ReadArgument.
VOKString ArgumentOr(VOKContext* context, const VOKString& name, const VOKString& defaultValue) {
  VOKString value;
  GetFormArgument(context, name, 0, value, defaultValue);
  return value;
}

VOKString Html(const VOKString& text) { return HtmlEncode(text); }

std::int32_t TextToTruncatedInteger(const VOKString& text) {
  // Truncation drops the fraction on either side of zero: "2.9" gives 2 and "-2.9" gives -2.
  const double value = std::trunc(TextToReal(text));
  // Must come before the range checks: NaN compares false with both limits and would reach the
  // cast, which is undefined for it.
  if (std::isnan(value)) return 0;
  // The limits are compared as doubles, which hold every 32-bit integer exactly, because casting a
  // double outside the range is undefined. "3000000000" therefore gives 2147483647.
  if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(value);
}

void AppendPageHead(VOKString& pageText, Title title, const PageBasics& basics,
                    bool withRecordCount) {
  pageText += "\r\n<table width=\"100%\" border=\"0\" cellspacing=\"0\" cellpadding=\"0\">";
  pageText += "\r\n<tr><td>";
  // This choice and the one after the name make up the three titles. For a database named Ads they
  // are "Record Search (Ads):", "Records (Ads):" and, for kPlain, "Records (Ads)".
  pageText += title == Title::kSearch ? "\r\n<font size=\"+2\">Record Search ("
                                      : "\r\n<font size=\"+2\">Records (";
  pageText += Html(basics.name);
  pageText += title == Title::kPlain ? ")</font>" : "):</font>";
  if (withRecordCount) {
    // Closes the title's cell and opens a second one in the same row. The closing tags at the end
    // serve whichever cell is open.
    pageText += "\r\n</td><td align=\"right\">\r\n";
    pageText += NumberToText(basics.recordCount);
    pageText += " Record";
    // Only 1 takes the singular: "0 Records", "1 Record", "2 Records".
    if (basics.recordCount != 1) pageText += "s";
    pageText += " Available";
  }
  pageText += "\r\n</td></tr>";
  pageText += "\r\n</table>";
}

// Leaves the table, row and cell open for the rest of the page; AppendPageEnd closes them.
void AppendBodyOpening(VOKString& pageText, bool centred) {
  pageText += centred ? "\r\n<table border=\"0\" align=\"center\"><tr><td align=\"center\">"
                      : "\r\n<table border=\"0\" align=\"center\"><tr><td align=\"left\">";
}

// Call this after AppendBodyOpening, since AppendPageEnd closes the form before the cell around
// it. Fields and buttons are posted only if they are written between the two.
void AppendFormOpening(VOKContext* context, VOKString& pageText) {
  pageText += "\r\n\r\n<form method=\"post\" action=\"";
  pageText += Html(GetCgiVariable(context, kScriptName));
  pageText += "\">";
}

void AppendEmptyNotice(VOKString& pageText, const PageBasics& basics) {
  if (basics.HasFieldsAndRecords()) return;
  pageText += "\r\n<table border=\"0\">";
  // The fields are looked at first, so a database with neither fields nor records gets only the
  // notice about fields.
  pageText += basics.fieldCount == 0 ? "\r\n<dl><dd><em>There are no fields in the &quot;"
                                     : "\r\n<dl><dd><em>There are no records in the &quot;";
  pageText += Html(basics.name);
  pageText += "&quot; database.</em></dl>";
}

// Encodes both strings itself, so pass them raw. A value encoded beforehand would be encoded
// twice, and "&" would be posted back as "&amp;".
void AppendHiddenField(VOKString& pageText, const VOKString& name, const VOKString& value) {
  pageText += "\r\n<input type=\"hidden\" name=\"";
  pageText += Html(name);
  pageText += "\" value=\"";
  pageText += Html(value);
  pageText += "\">";
}

// Leaves a table row open. Each button adds one cell to it, and AppendButtonBarEnd must close it
// before anything else is written.
void AppendButtonBarOpening(VOKString& pageText, bool paragraph) {
  pageText += paragraph ? "\r\n<p><table border=\"0\" cellspacing=\"3\" cellpadding=\"3\" "
                          "align=\"center\"><tr>"
                        : "\r\n<table border=\"0\" cellspacing=\"3\" cellpadding=\"3\" "
                          "align=\"center\"><tr>";
}

// All buttons share one name. A browser posts only the value of the button that was pressed, and
// RunAdminPages reads that value as the action word.
void AppendButton(VOKString& pageText, const VOKHashedName& actionWord) {
  pageText += "\r\n<td align=\"center\" bgcolor=\"";
  pageText += ColourOf(actionWord);
  pageText += "\"><input type=\"submit\" name=\"";
  pageText += vocabulary::admin_argument::kAction;
  pageText += "\" value=\"";
  // Written without Html(), so a word with characters special to HTML must already hold them as
  // entities.
  pageText += actionWord.Text();
  pageText += "\"></td>";
}

void AppendButtonIf(VOKString& pageText, bool shown, const VOKHashedName& actionWord) {
  if (shown) AppendButton(pageText, actionWord);
}

void AppendButtonBarEnd(VOKString& pageText) { pageText += "\r\n</tr></table>"; }

// With 14 fields, no records and importAlways false only "Import" appears. Without fields and with
// importAlways false there is no button at all, and the bar around them stays empty.
void AppendFileButtons(VOKString& pageText, const PageBasics& basics, bool importAlways) {
  AppendButtonIf(pageText, basics.HasFieldsAndRecords(), buttons::kDeleteAll);
  AppendButtonIf(pageText, importAlways || basics.HasFields(), buttons::kImport);
  AppendButtonIf(pageText, basics.HasFieldsAndRecords(), buttons::kExport);
}

// Closes in the reverse order of opening: first the form, then the cell, row and table of the
// body.
void AppendPageEnd(VOKString& pageText) {
  pageText += "\r\n</form>";
  pageText += "\r\n</td></tr></table>";
}

void AppendFileBarAndPageEnd(VOKString& pageText, const PageBasics& basics, bool importAlways) {
  AppendButtonBarOpening(pageText);
  AppendFileButtons(pageText, basics, importAlways);
  AppendButtonBarEnd(pageText);
  AppendPageEnd(pageText);
}

}  // namespace admin
