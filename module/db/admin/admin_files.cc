// The export, import and count pages, and the steps that export the records
// to a file and import them from one in the host's files folder.
#include "core/page_services.h"
#include "core/vocabulary.h"
#include "db/admin/admin_internal.h"
#include "foundation/arrays.h"
#include "foundation/text_utilities.h"
#include "fs/file_system_item.h"

namespace {

namespace args = vocabulary::admin_argument;
namespace buttons = vocabulary::admin_button;

constexpr char kBlanks[] = " \t\r\n";
constexpr char kContactAdvice[] = "Contact the system administrator and report this problem.";
constexpr char kPostedAdvice[] =
    "Make sure that the post argument carrying the filename is being posted.";
// The first position given to fields without a posted one, so that they
// follow the fields posted at lower positions.
constexpr std::uint32_t kFirstAutomaticPosition = 1000;

void Trim(VOKString& text) {
  text.TrimLeading(kBlanks);
  text.TrimTrailing(kBlanks);
}

// Reports a failure of the host's file operation and logs its title.
void ReportFileFailure(VOKContext* context, VOKDatabaseHandle* handle, const char* titleStart) {
  const VOKString title =
      VOKString(titleStart) + admin::Html(GetDatabaseName(context, handle)) + "&quot; database.";
  ReportError(context, title, kContactAdvice);
  WriteLogText(context, title);
}

// The path of the posted file name inside the host's files folder, in *path.
// False when the name names a folder, which cannot be a file to use.
bool FilePath(VOKContext* context, const VOKString& fileName, VOKString* path) {
  try {
    *path = VOKFileSpecification(GetFileFolder(context) + fileName).Path();
    return true;
  } catch (const VOKFileSystemItem::IsNotAFile&) {
    return false;
  }
}

// The texts of the reports of one file step.
struct FileStepTexts {
  const char* missingTitle;  // the file name argument was not posted
  const char* emptyTitle;    // nothing is left of it after trimming
  const char* emptyAdvice;
  const char* failureTitle;  // start of the title of a failed file operation
};

// Reads the posted file name argument, trimmed, and stores its path inside
// the host's files folder in *path. Returns 0, or the failure already
// reported: kVOKResultNotFound when it was not posted, kVOKResultInvalid when
// nothing is left after trimming or when it names a folder.
VOKCode ReadPostedPath(VOKContext* context, VOKDatabaseHandle* handle, const VOKString& argument,
                       const FileStepTexts& texts, VOKString* path) {
  VOKString fileName;
  if (!admin::ReadArgument(context, argument, 0, fileName)) {
    ReportError(context, texts.missingTitle, kPostedAdvice);
    return kVOKResultNotFound;
  }
  Trim(fileName);
  if (fileName.IsEmpty()) {
    ReportError(context, texts.emptyTitle, texts.emptyAdvice);
    return kVOKResultInvalid;
  }
  if (!FilePath(context, fileName, path)) {
    ReportFileFailure(context, handle, texts.failureTitle);
    return kVOKResultInvalid;
  }
  return kVOKOk;
}

// Fields in column order: positions ascending (unsigned), each with its
// field's name.
class ColumnOrder {
 public:
  // Adds name at position unless the position is taken already.
  void Add(std::uint32_t position, const VOKString& name) {
    std::uint32_t at = 0;
    while (at < positions_.Count() && *positions_.At(at) < position) ++at;
    if (at < positions_.Count() && *positions_.At(at) == position) return;
    positions_.Insert(position, at);
    names_.Insert(name, at);
  }

  // The names in order, joined by single commas.
  VOKString FieldList() const {
    VOKString list;
    for (std::uint32_t i = 0; i < names_.Count(); ++i) {
      if (i != 0) list += ",";
      list += names_.At(i);
    }
    list.TrimLeading(",");
    list.TrimTrailing(",");
    return list;
  }

 private:
  VOKIntegerArray positions_;
  VOKStringArray names_;
};

// The exported fields: each field at its posted "<field>Pos" position, left
// out when that text holds an X, or at the next automatic position.
VOKString ExportFieldList(VOKContext* context, VOKDatabaseHandle* handle) {
  const std::uint32_t fieldCount = GetFieldCount(context, handle);
  ColumnOrder order;
  std::uint32_t automatic = kFirstAutomaticPosition;
  for (std::uint32_t index = 0; index < fieldCount; ++index) {
    VOKString name;
    std::uint32_t fieldType = 0;
    if (GetFieldInfo(context, handle, index, &name, &fieldType) != kVOKOk) continue;
    VOKString position;
    if (admin::ReadArgument(context, name + "Pos", 0, position)) {
      Trim(position);
      std::uint32_t found = 0;
      if (position.Find('X', 0, VOKString::kToEnd, VOKString::kIgnoreCase, found)) continue;
      order.Add(static_cast<std::uint32_t>(TextToNumber(position)), name);
    } else {
      order.Add(automatic++, name);
    }
  }
  return order.FieldList();
}

void AppendFileNameBox(VOKString& pageText, const VOKString& argument) {
  pageText +=
      "\r\n<p><table><tr><td align=\"right\"> Filename: </td><td align=\"left\">"
      "<input type=\"text\" name=\"";
  pageText += argument;
  pageText += "\"></td></tr></table>";
}

// The bar of the export and import pages: the page's own button, then
// "Search" and "First" when there are fields and records, "New" when there
// are fields.
void AppendFileButtonBar(VOKString& pageText, const admin::PageBasics& basics, bool ownButtonShown,
                         const VOKHashedName& ownButton) {
  admin::AppendButtonBarOpening(pageText, true);
  admin::AppendButtonIf(pageText, ownButtonShown, ownButton);
  admin::AppendButtonIf(pageText, basics.HasFieldsAndRecords(), buttons::kSearch);
  admin::AppendButtonIf(pageText, basics.HasFieldsAndRecords(), buttons::kFirst);
  admin::AppendButtonIf(pageText, basics.HasFields(), buttons::kNew);
  admin::AppendButtonBarEnd(pageText);
  pageText += "\r\n</form>";
  pageText += "\r\n</td></tr></table>";
}

}  // namespace

VOKCode WriteExportPage(VOKContext* context, VOKString& pageText, VOKDatabaseHandle* handle) {
  const admin::PageBasics basics = admin::AskPageBasics(context, handle);
  admin::AppendPageHead(pageText, admin::Title::kPlain, basics);
  admin::AppendBodyOpening(pageText, true);
  pageText +=
      "\r\n<p><strong>Enter the name of the export destination file and press the "
      "&quot;";
  pageText += buttons::kExportNow.Text();
  pageText += "&quot; button:</strong>";
  admin::AppendFormOpening(context, pageText);
  AppendFileNameBox(pageText, args::kExportFilename);
  AppendFileButtonBar(pageText, basics, basics.HasFieldsAndRecords(), buttons::kExportNow);
  return kVOKOk;
}

VOKCode WriteImportPage(VOKContext* context, VOKString& pageText, VOKDatabaseHandle* handle) {
  const admin::PageBasics basics = admin::AskPageBasics(context, handle);
  admin::AppendPageHead(pageText, admin::Title::kPlain, basics);
  admin::AppendBodyOpening(pageText, true);
  admin::AppendFormOpening(context, pageText);
  pageText += "\r\n<p>Enter the name of the import file and press the &quot;";
  pageText += buttons::kImportNow.Text();
  pageText += "&quot; button:";
  AppendFileNameBox(pageText, args::kImportFilename);
  AppendFileButtonBar(pageText, basics, true, buttons::kImportNow);
  return kVOKOk;
}

VOKCode WriteCountPage(VOKContext* context, VOKString& pageText, VOKDatabaseHandle* handle) {
  const admin::PageBasics basics = admin::AskPageBasics(context, handle);
  const VOKString count = NumberToText(basics.recordCount);
  admin::AppendPageHead(pageText, admin::Title::kPlain, basics, false);
  admin::AppendBodyOpening(pageText);
  admin::AppendFormOpening(context, pageText);
  pageText += "\r\n<p>There are <b>";
  pageText += count;
  pageText += "</b> records in the &quot;";
  pageText += admin::Html(basics.name);
  pageText += "&quot; database.\r\n<p>";
  admin::AppendHiddenField(pageText, args::kName, basics.name);
  admin::AppendHiddenField(pageText, args::kRecordCount, count);
  admin::AppendButtonBarOpening(pageText);
  admin::AppendButtonIf(pageText, basics.HasFieldsAndRecords(), buttons::kSearch);
  admin::AppendButtonIf(pageText, basics.HasFieldsAndRecords(), buttons::kFirst);
  admin::AppendButtonIf(pageText, basics.HasFields(), buttons::kNew);
  admin::AppendButtonBarEnd(pageText);
  admin::AppendFileBarAndPageEnd(pageText, basics, true);
  return kVOKOk;
}

VOKCode ExportFromForm(VOKContext* context, VOKDatabaseHandle* handle) {
  constexpr FileStepTexts kTexts = {
      "The database system was unable to find the filename to be used when exporting records.",
      "The database system was unable to export records due to an empty export filename.",
      "Enter a valid filename to hold the exported records.",
      "The database system was unable to export records from the &quot;"};
  VOKString path;
  const VOKCode found = ReadPostedPath(context, handle, args::kExportFilename, kTexts, &path);
  if (found != kVOKOk) return found;
  std::uint32_t exported = 0;
  const VOKCode result =
      ExportRecords(context, handle, path, ExportFieldList(context, handle), &exported);
  // The host ends a complete export with the end-of-selection answer; any
  // other answer, 0 included, means the file is not complete.
  if (result == kVOKEndOfSelection) return kVOKOk;
  ReportFileFailure(context, handle, kTexts.failureTitle);
  return result;
}

VOKCode ImportFromForm(VOKContext* context, VOKDatabaseHandle* handle) {
  constexpr FileStepTexts kTexts = {
      "The database system was unable to find the filename to be used when importing records.",
      "The database system was unable to import records due to an empty import filename.",
      "Enter a valid filename to import records from.",
      "The database system was unable to import to the &quot;"};
  VOKString path;
  const VOKCode found = ReadPostedPath(context, handle, args::kImportFilename, kTexts, &path);
  if (found != kVOKOk) return found;
  std::uint32_t imported = 0;
  const VOKCode result = ImportRecords(context, handle, path, &imported);
  if (result != kVOKOk) ReportFileFailure(context, handle, kTexts.failureTitle);
  return result;
}
