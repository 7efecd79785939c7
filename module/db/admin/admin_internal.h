// Internals of the administration pages: the page frame every page shares
// (head with the record count, body, form, notices, hidden fields, button
// bars), the form-reading helpers, and the page writers and steps that the
// dispatcher calls.
#ifndef QUORVANE_DB_ADMIN_INTERNAL_H_
#define QUORVANE_DB_ADMIN_INTERNAL_H_

#include <cstdint>

#include "db/database.h"
#include "foundation/hashed_name.h"
#include "foundation/vok_string.h"
#include "vok_interface.h"

namespace admin {

// What every page asks the host first: the database name, the field count
// (F) and the record count (R).
struct PageBasics {
  VOKString name;
  std::uint32_t fieldCount = 0;
  std::uint32_t recordCount = 0;

  bool HasFields() const { return fieldCount != 0; }
  bool HasFieldsAndRecords() const { return fieldCount != 0 && recordCount != 0; }
};
PageBasics AskPageBasics(VOKContext* context, const VOKDatabaseHandle* handle);

// The tag parameter "headerColor" (default "#cccccc"), HTML-encoded for an
// attribute value.
VOKString HeaderColor(VOKContext* context);
// True iff the tag parameter "advancedSearch" is given and equals "on"
// without regard to letter case.
bool AdvancedSearchOn(VOKContext* context);

// The posted argument name at index; true iff it was posted, otherwise value
// is defaultValue.
bool ReadArgument(VOKContext* context, const VOKString& name, std::uint32_t index, VOKString& value,
                  const VOKString& defaultValue = VOKString());
// The posted argument at index 0, or defaultValue.
VOKString ArgumentOr(VOKContext* context, const VOKString& name, const VOKString& defaultValue);

// Text as it may stand in HTML text or a quoted attribute: every value the
// host or the request supplies goes through this before it is written, so
// that a browser shows it and posts it back exactly as stored.
VOKString Html(const VOKString& text);

// The text read as a decimal real number from its start (0 when it does not
// start with one), truncated towards zero and held within the signed 32-bit
// range.
std::int32_t TextToTruncatedInteger(const VOKString& text);

// ---- The page frame ----

enum class Title {
  kSearch,   // "Record Search (" ... "):"
  kRecords,  // "Records (" ... "):"
  kPlain,    // "Records (" ... ")", the confirmation, export, import and count pages
};
// The head table with the title and, when withRecordCount, the record count
// cell; ends with the head's closing rows.
void AppendPageHead(VOKString& pageText, Title title, const PageBasics& basics,
                    bool withRecordCount = true);
// The table that holds the page body, its cell left-aligned or centred.
void AppendBodyOpening(VOKString& pageText, bool centred = false);
// The form that posts back to this page (SCRIPT_NAME).
void AppendFormOpening(VOKContext* context, VOKString& pageText);
// The notice of a database without fields or without records; nothing for a
// database with both.
void AppendEmptyNotice(VOKString& pageText, const PageBasics& basics);
void AppendHiddenField(VOKString& pageText, const VOKString& name, const VOKString& value);
// A bar of submit buttons: opening (with a paragraph before it on the export
// and import pages), buttons with the colour of their action word, end.
void AppendButtonBarOpening(VOKString& pageText, bool paragraph = false);
void AppendButton(VOKString& pageText, const VOKHashedName& actionWord);
void AppendButtonBarEnd(VOKString& pageText);
// The form's and the body table's closing tags.
void AppendPageEnd(VOKString& pageText);
// AppendButton when shown is true.
void AppendButtonIf(VOKString& pageText, bool shown, const VOKHashedName& actionWord);
// The buttons the second bar of most pages ends with: "Delete All" and
// "Export" when the database has fields and records, "Import" always or, on
// the search page (importAlways false), when it has fields.
void AppendFileButtons(VOKString& pageText, const PageBasics& basics, bool importAlways);
// The end of most pages: a second bar holding just the file buttons, then
// the page end.
void AppendFileBarAndPageEnd(VOKString& pageText, const PageBasics& basics, bool importAlways);

// The steps of the confirmed deletions ("DeleteRecord", "DeleteAllRecords"),
// each followed by the page it leads to.
VOKCode DeleteRecordStep(VOKContext* context, VOKString& pageText, VOKDatabaseHandle* handle);
VOKCode DeleteAllRecordsStep(VOKContext* context, VOKString& pageText, VOKDatabaseHandle* handle);

}  // namespace admin

// ---- Search (admin_search.cc) ----
VOKCode WriteSearchPage(VOKContext* context, VOKString& pageText, VOKDatabaseHandle* handle);
// Builds the criteria of the posted search form and runs them; returns the
// result of ExecuteSearch.
VOKCode BuildSearch(VOKContext* context, VOKDatabaseHandle* handle);

// ---- Listing, viewing and editing (admin_records.cc) ----
VOKCode WriteResultsPage(VOKContext* context, VOKString& pageText, VOKDatabaseHandle* handle);
VOKCode WriteRecordPage(VOKContext* context, VOKString& pageText, VOKDatabaseHandle* handle);
VOKCode SaveRecordFromForm(VOKContext* context, VOKDatabaseHandle* handle);
VOKCode WriteNewRecordPage(VOKContext* context, VOKString& pageText, VOKDatabaseHandle* handle,
                           bool recordAdded);
VOKCode AddRecordFromForm(VOKContext* context, VOKDatabaseHandle* handle);
VOKCode WriteDeleteConfirmation(VOKContext* context, VOKString& pageText,
                                VOKDatabaseHandle* handle);
VOKCode WriteDeleteAllConfirmation(VOKContext* context, VOKString& pageText,
                                   VOKDatabaseHandle* handle);

// ---- Files and count (admin_files.cc) ----
VOKCode WriteExportPage(VOKContext* context, VOKString& pageText, VOKDatabaseHandle* handle);
VOKCode WriteImportPage(VOKContext* context, VOKString& pageText, VOKDatabaseHandle* handle);
VOKCode WriteCountPage(VOKContext* context, VOKString& pageText, VOKDatabaseHandle* handle);
VOKCode ExportFromForm(VOKContext* context, VOKDatabaseHandle* handle);
VOKCode ImportFromForm(VOKContext* context, VOKDatabaseHandle* handle);

#endif  // QUORVANE_DB_ADMIN_INTERNAL_H_
