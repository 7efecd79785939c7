// Test support for the administration pages.
#include "db/admin/admin_test_support.h"

#include <unistd.h>
#include <atomic>
#include <cstring>

#include "core/host_bridge.h"
#include "core/vocabulary.h"
#include "db/admin/admin_pages.h"
#include "db/banner_ad_fields.h"
#include "db/database.h"

namespace admin_test {
namespace {

namespace names = vocabulary::banner_ad_db;
using banner_ad_test::AddAdRecord;
using banner_ad_test::ReadAdRecord;
using banner_ad_test::Std;
using banner_ad_test::Store;

// A files folder of its own for every test.
std::filesystem::path MakeFilesFolder() {
  // The process number separates test programs that run at the same time, and the serial number
  // separates the tests within one program.
  static std::atomic<int> serial{0};
  const std::filesystem::path folder =
      std::filesystem::path(::testing::TempDir()) /
      ("admin_pages_" + std::to_string(::getpid()) + "_" + std::to_string(serial++)) / "files";
  // A finished process may have had the same number and left its folder behind, so the test starts
  // by emptying it.
  std::filesystem::remove_all(folder.parent_path());
  std::filesystem::create_directories(folder);
  return folder;
}

}  // namespace

// Members are built in the order of the class: files_, host_, database_. The engine therefore
// receives a host and a folder that already exist, and moving the declarations would break this.
AdminPagesTest::AdminPagesTest() : files_(MakeFilesFolder()), database_(host_, files_) {
  EXPECT_TRUE(database_.ok()) << database_.error();
  host_.tag_name = "vokBannerAd";
  host_.file_folder = files_.string() + "/";
  host_.cgi_variables["SCRIPT_NAME"] = "/admin/ads.html";
  // From here on the host's database calls pass through Database, which can record or answer them
  // before the engine sees them.
  host_.SetDatabaseHandler([this](vok_test::HostCall& call) { return Database(call); });
}

VOKCode AdminPagesTest::Database(vok_test::HostCall& call) {
  const VOKWord* a = call.args;
  // This comes before the lookup of prepared answers, so a search whose result is forced still
  // leaves its criteria.
  if (call.selector == kVOKDbExecuteSearch) {
    // The cell counts one byte more than the text, so it must be at least 1: for Group = 'Sports'
    // it holds 17 and 16 characters are kept.
    criteria_.emplace_back(reinterpret_cast<const char*>(a[1]),
                           *reinterpret_cast<const std::uint32_t*>(a[2]) - 1);
  }
  // A prepared answer wins over everything below, including a name set with AnswerDatabaseName.
  const auto answer = answers_.find(call.selector);
  if (answer != answers_.end()) return answer->second;
  if (call.selector == kVOKDbDatabaseName && databaseName_) {
    auto* capacity = reinterpret_cast<std::uint32_t*>(a[2]);
    // Follows the rule that ReadReply relies on. GetDatabaseName offers 32 bytes first; a name of
    // 40 bytes stores 40 in the cell and fails, and the second call then has room.
    if (*capacity < databaseName_->size()) {
      *capacity = static_cast<std::uint32_t>(databaseName_->size());
      return kVOKBufferTooSmall;
    }
    // No terminating zero is written, and the size handed back counts the bytes of the name alone.
    std::memcpy(reinterpret_cast<void*>(a[1]), databaseName_->data(), databaseName_->size());
    *capacity = static_cast<std::uint32_t>(databaseName_->size());
    return kVOKOk;
  }
  return database_.session().Call(call.selector, a[0], a[1], a[2], a[3], a[4], a[5]);
}

// The parent is the folder made for this test; removing files_ alone would leave it behind.
AdminPagesTest::~AdminPagesTest() { std::filesystem::remove_all(files_.parent_path()); }

void AdminPagesTest::DefineFields(
    const std::vector<std::pair<std::string, std::uint32_t>>& fields) {
  // All names are stored before a pointer to one is taken. Filling both lists in a single loop
  // would let names grow and move its elements, leaving earlier definitions with dangling
  // pointers.
  std::vector<VOKString> names;
  for (const auto& field : fields) names.emplace_back(field.first.c_str());
  std::vector<VOKFieldDefinition> definitions;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    definitions.push_back({&names[i], fields[i].second});
  }
  {
    // The inner block ends the Store before NextRequest is called. The other helpers keep the same
    // order.
    Store store(host_.context());
    // A failed ASSERT leaves only this helper, so the test itself goes on.
    ASSERT_EQ(CreateFieldsOnFirstUse(store.context(), store.handle(), names::kDatabaseName,
                                     definitions.data(), definitions.size()),
              kVOKOk);
  }
  database_.NextRequest();
}

void AdminPagesTest::DefineFields() {
  {
    Store store(host_.context());
    // Fails when the fields exist already, so a test may define them only once. AddAd checks first
    // for this reason.
    ASSERT_EQ(GetFieldCount(store.context(), store.handle()), 0u);
    ASSERT_EQ(CreateFieldsOnFirstUse(store.context(), store.handle(), names::kDatabaseName,
                                     kBannerAdFields, kBannerAdFieldCount),
              kVOKOk);
  }
  database_.NextRequest();
}

std::uint32_t AdminPagesTest::AddAd(const Ad& ad) {
  bool defined = false;
  {
    Store store(host_.context());
    defined = GetFieldCount(store.context(), store.handle()) != 0;
  }
  database_.NextRequest();
  if (!defined) DefineFields();
  std::uint32_t id = 0;
  {
    Store store(host_.context());
    AddAdRecord(store.context(), store.handle(), ad);
  }
  database_.NextRequest();
  const std::vector<std::uint32_t> ids = RecordIds();
  // Takes the last identifier in the host's order as that of the new record; 0 means that no
  // record was found.
  if (!ids.empty()) id = ids.back();
  return id;
}

void AdminPagesTest::AddEmptyRecord() {
  {
    Store store(host_.context());
    EXPECT_EQ(CreateRecord(store.context(), store.handle()), kVOKOk);
    EXPECT_EQ(AddRecord(store.context(), store.handle()), kVOKOk);
  }
  database_.NextRequest();
}

Ad AdminPagesTest::ReadAd(std::uint32_t id) {
  Ad ad;
  {
    Store store(host_.context());
    ad = ReadAdRecord(store.context(), store.handle(), id);
  }
  database_.NextRequest();
  return ad;
}

std::vector<std::uint32_t> AdminPagesTest::RecordIds() {
  std::vector<std::uint32_t> ids;
  {
    Store store(host_.context());
    VOKContext* c = store.context();
    VOKDatabaseHandle* h = store.handle();
    // Empty criteria select every record, and a failed MoveFirst leaves the list empty. This
    // search is recorded like any other, so LastCriteria has to be read before RecordIds or AddAd
    // is called.
    if (ExecuteSearch(c, h, "") == kVOKOk && MoveFirst(c, h) == kVOKOk) {
      // MoveFirst already stands on a record, so it is read before the first move.
      do {
        ids.push_back(GetFieldUnsigned(c, h, names::kIdField));
      } while (MoveNext(c, h) == kVOKOk);
    }
  }
  database_.NextRequest();
  return ids;
}

void AdminPagesTest::AnswerDatabase(VOKCode selector, VOKCode result) {
  // The answer stays for the rest of the test and also applies to helpers such as AddAd and
  // RecordIds, so records are best prepared beforehand.
  answers_[selector] = result;
}

VOKCode AdminPagesTest::Run(const Arguments& arguments) {
  host_.arguments = arguments;
  host_.ClearRecord();
  // Drops the searches made while the records were prepared, so that LastCriteria speaks of this
  // request alone.
  criteria_.clear();
  VOKString text;
  VOKCode result = kVOKOk;
  {
    Store store(host_.Request(kVOKRequestTag));
    result = RunAdminPages(store.context(), store.handle(), text);
  }
  database_.NextRequest(result == kVOKOk);
  // The text is kept whatever the result, so a test can also look at the page of a failed request.
  page_ = Std(text);
  return result;
}

std::string AdminPagesTest::LastCriteria() const {
  return criteria_.empty() ? std::string() : criteria_.back();
}

std::vector<std::string> AdminPagesTest::ReportTitles() const {
  std::vector<std::string> titles;
  for (const auto& report : host_.reports()) titles.push_back(report.first);
  return titles;
}

namespace {

std::string Decoded(std::string text) {
  const std::pair<const char*, const char*> entities[] = {
      {"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
  std::string out;
  // Goes through the text once and never reads its own output again, so &amp;lt; becomes &lt; and
  // not a bare bracket.
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& [entity, character] : entities) {
      if (text.compare(i, std::strlen(entity), entity) == 0) {
        out += character;
        i += std::strlen(entity);
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

// Stores the value of attribute name of the tag text in *value; false when
// the tag has no such attribute.
bool Attribute(const std::string& tag, const std::string& name, std::string* value) {
  // The space before the name keeps a longer attribute name with the same ending from matching.
  const std::size_t at = tag.find(" " + name + "=\"");
  if (at == std::string::npos) return false;
  // The 3 covers the space, the equals sign and the opening quote: for type, the value begins 7
  // characters after the match.
  const std::size_t begin = at + name.size() + 3;
  *value = tag.substr(begin, tag.find('"', begin) - begin);
  return true;
}

}  // namespace

Arguments FormValues(const std::string& page) {
  Arguments values;
  for (std::size_t at = page.find('<'); at != std::string::npos; at = page.find('<', at + 1)) {
    std::string name, value, type;
    if (page.compare(at, 7, "<input ") == 0) {
      // The tag is cut at the first closing bracket, so values have to hold that character as
      // &gt;.
      const std::string tag = page.substr(at, page.find('>', at) - at);
      Attribute(tag, "type", &type);
      // Submit inputs are left out because no button is pressed; a test adds the action it wants.
      // An input without a name posts nothing.
      if (type == "submit" || !Attribute(tag, "name", &name)) continue;
      Attribute(tag, "value", &value);
      if (type == "radio" && tag.find(" checked") == std::string::npos) continue;
      // Check boxes are left out even when checked, so a test that needs one adds it to the list.
      if (type == "checkbox") continue;
    } else if (page.compare(at, 10, "<textarea ") == 0) {
      const std::size_t close = page.find('>', at);
      if (!Attribute(page.substr(at, close - at), "name", &name)) continue;
      value = page.substr(close + 1, page.find("</textarea>", close) - close - 1);
    } else {
      continue;
    }
    if (!value.empty()) values.emplace_back(Decoded(name), Decoded(value));
  }
  return values;
}

std::string Button(const std::string& colour, const std::string& word) {
  return "\r\n<td align=\"center\" bgcolor=\"" + colour +
         "\"><input type=\"submit\" name=\"vokBannerAd_Action\" value=\"" + word + "\"></td>";
}

std::vector<std::string> Buttons(const std::string& page) {
  // Expects the attributes in the order in which Button writes them.
  const std::string marker = "type=\"submit\" name=\"vokBannerAd_Action\" value=\"";
  std::vector<std::string> words;
  for (std::size_t at = page.find(marker); at != std::string::npos;
       at = page.find(marker, at + 1)) {
    const std::size_t begin = at + marker.size();
    words.push_back(page.substr(begin, page.find('"', begin) - begin));
  }
  return words;
}

}  // namespace admin_test
