// The dispatcher of the administration pages: the posted action word chooses
// the database steps to run and the page written after them.
#include "db/admin/admin_pages.h"

#include "core/vocabulary.h"
#include "db/admin/admin_internal.h"
#include "foundation/text_utilities.h"

namespace {

namespace args = vocabulary::admin_argument;
namespace buttons = vocabulary::admin_button;

// "First": the first of all records.
VOKCode ShowFirstRecord(VOKContext* context, VOKString& pageText, VOKDatabaseHandle* handle) {
  // The empty criteria select all records. MoveFirst works on that selection, so the search has to
  // come first.
  VOKCode result = ExecuteSearch(context, handle, "");
  if (result == kVOKOk) result = MoveFirst(context, handle);
  // Returns before anything is appended, so the page text stays as it was when a step fails.
  if (result != kVOKOk) return result;
  return WriteRecordPage(context, pageText, handle);
}

// "<<" and ">>": the record before or after the posted one. Running off
// either end of the records is no failure: the record page then shows the
// record still current.
VOKCode StepFromPostedRecord(VOKContext* context, VOKString& pageText, VOKDatabaseHandle* handle,
                             bool backward) {
  // The posted identifier carries the user's place from one request to the next. Without one, 0 is
  // looked up, and the result of MoveToRecord decides what happens.
  const auto identifier =
      static_cast<std::uint32_t>(TextToNumber(admin::ArgumentOr(context, args::kRecordId, "0")));
  VOKCode result = ExecuteSearch(context, handle, "");
  if (result == kVOKOk) result = MoveToRecord(context, handle, identifier);
  if (result != kVOKOk) return result;
  result = backward ? MovePrevious(context, handle) : MoveNext(context, handle);
  // Only the end that lies in the chosen direction is tolerated. At the first record "<<" yields
  // kVOKBeginningOfSelection and the same record is shown again; any other code is returned as a
  // failure.
  const VOKCode atEnd = backward ? kVOKBeginningOfSelection : kVOKEndOfSelection;
  if (result != kVOKOk && result != atEnd) return result;
  return WriteRecordPage(context, pageText, handle);
}

// "View": the record chosen on the results page, or the search page when
// none was chosen.
VOKCode ViewChosenRecord(VOKContext* context, VOKString& pageText, VOKDatabaseHandle* handle) {
  const VOKString chosen = admin::ArgumentOr(context, args::kRecordId, "none");
  // "none" is the default for an argument that was not posted, and it is tested before the
  // conversion to a number, which would lose the difference between no choice and an identifier.
  if (chosen == "none") return WriteSearchPage(context, pageText, handle);
  VOKCode result = ExecuteSearch(context, handle, "");
  if (result == kVOKOk) {
    result = MoveToRecord(context, handle, static_cast<std::uint32_t>(TextToNumber(chosen)));
  }
  if (result != kVOKOk) return result;
  return WriteRecordPage(context, pageText, handle);
}

}  // namespace

VOKCode RunAdminPages(VOKContext* context, VOKDatabaseHandle* handle, VOKString& pageText) {
  // The word is taken in lower case, so "Export Now" and "EXPORT NOW" choose the same action. A
  // request without an action, such as the first visit, counts as "Search".
  const VOKHashedName action(admin::ArgumentOr(context, args::kAction, buttons::kSearch.Text()),
                             VOKHashedName::kLowerCase);
  VOKCode result = kVOKOk;
  if (action == buttons::kSearch) {
    return WriteSearchPage(context, pageText, handle);
  }
  if (action == buttons::kFirst) {
    return ShowFirstRecord(context, pageText, handle);
  }
  // The button's value is written with entities, but a browser decodes them before posting, so the
  // arrows normally arrive as plain characters. Both forms are accepted.
  if (action == buttons::kPrevEntities || action == buttons::kPrevArrows) {
    return StepFromPostedRecord(context, pageText, handle, true);
  }
  if (action == buttons::kNextEntities || action == buttons::kNextArrows) {
    return StepFromPostedRecord(context, pageText, handle, false);
  }
  if (action == buttons::kNew) {
    return WriteNewRecordPage(context, pageText, handle, false);
  }
  if (action == buttons::kSubmitRecord) {
    // The record is added before the page is written. On success a page for another new record
    // follows, with true telling it that one was just added.
    result = AddRecordFromForm(context, handle);
    return result != kVOKOk ? result : WriteNewRecordPage(context, pageText, handle, true);
  }
  if (action == buttons::kSave) {
    // No search or move stands between the save and the page, so the page relies on whatever
    // record the save leaves current.
    result = SaveRecordFromForm(context, handle);
    return result != kVOKOk ? result : WriteRecordPage(context, pageText, handle);
  }
  if (action == buttons::kDelete) {
    return WriteDeleteConfirmation(context, pageText, handle);
  }
  // The confirmed step is a separate action word from the "Delete" button, which only asks. The
  // step chooses the following page itself, so its result is returned directly.
  if (action == buttons::kDeleteRecord) {
    return admin::DeleteRecordStep(context, pageText, handle);
  }
  if (action == buttons::kDeleteAll) {
    return WriteDeleteAllConfirmation(context, pageText, handle);
  }
  if (action == buttons::kDeleteAllRecords) {
    return admin::DeleteAllRecordsStep(context, pageText, handle);
  }
  // The three words share one path: the search is built again from the posted form on each
  // request, so the form has to carry its criteria along while paging.
  if (action == buttons::kSearchNow || action == buttons::kNext || action == buttons::kPrev) {
    result = BuildSearch(context, handle);
    return result != kVOKOk ? result : WriteResultsPage(context, pageText, handle);
  }
  if (action == buttons::kView) {
    return ViewChosenRecord(context, pageText, handle);
  }
  if (action == buttons::kImport) {
    return WriteImportPage(context, pageText, handle);
  }
  if (action == buttons::kImportNow) {
    // The import runs first, so the search page that follows already counts the new records. A
    // failure returns without a page.
    result = ImportFromForm(context, handle);
    return result != kVOKOk ? result : WriteSearchPage(context, pageText, handle);
  }
  if (action == buttons::kExport) {
    return WriteExportPage(context, pageText, handle);
  }
  if (action == buttons::kExportNow) {
    result = ExportFromForm(context, handle);
    return result != kVOKOk ? result : WriteSearchPage(context, pageText, handle);
  }
  if (action == buttons::kCount) {
    // Selects all records before the page is written, so criteria from an earlier search play no
    // part in the count.
    result = ExecuteSearch(context, handle, "");
    return result != kVOKOk ? result : WriteCountPage(context, pageText, handle);
  }
  // An unknown word is not treated as a failure: this text goes in front of the search page, and
  // the result is that page's own.
  pageText += "Unexpected state!";
  return WriteSearchPage(context, pageText, handle);
}
