// Test support for the banner-ad tests.
#include "tags/bannerad/bannerad_test_support.h"

#include <cstdlib>

#include "core/host_bridge.h"
#include "core/vocabulary.h"
#include "db/database.h"
#include "foundation/text_utilities.h"
#include "tags/bannerad/bannerad.h"
#include "tags/bannerad/bannerad_internal.h"

namespace bannerad_test {
namespace {

namespace names = vocabulary::banner_ad_db;

using banner_ad_test::Std;

// The banner-ad database opened for the test's own reads and writes, its
// fields defined first when it has none.
class Store : public banner_ad_test::Store {
 public:
  // The parameter hides the inherited context() function, hence the explicit this. Defining the
  // fields here lets a test store an ad before any tag has run.
  explicit Store(VOKContext* context) : banner_ad_test::Store(context) {
    if (GetFieldCount(this->context(), handle()) == 0) {
      EXPECT_EQ(CreateBannerAdFields(this->context(), handle()), kVOKOk);
    }
  }
};

}  // namespace

BannerAdTest::BannerAdTest() : BannerAdTest(":memory:") {}

// The clock is swapped in while the members are initialized. This relies on clock_ being declared
// before previousClock_, so that it already exists when its address is installed.
BannerAdTest::BannerAdTest(const std::string& databaseFile)
    : database_(host_, {}, databaseFile), previousClock_(platform::SetClockForTesting(&clock_)) {
  host_.tag_name = "vokBannerAd";
  EXPECT_TRUE(database_.ok()) << database_.error();
}

// Runs before clock_ is destroyed, so the process-wide clock pointer never refers to a dead
// object.
BannerAdTest::~BannerAdTest() { platform::SetClockForTesting(previousClock_); }

// The new identifier is not returned by the insertion but found by walking the whole selection
// afterwards. The inner block ends the store's life before the next request begins.
std::uint32_t BannerAdTest::AddAd(const Ad& ad) {
  std::uint32_t id = 0;
  {
    Store store(host_.context());
    VOKContext* c = store.context();
    VOKDatabaseHandle* h = store.handle();
    banner_ad_test::AddAdRecord(c, h, ad);
    // Identifiers only grow, so the new record is the last of the selection.
    EXPECT_EQ(ExecuteSearch(c, h, ""), kVOKOk);
    EXPECT_EQ(MoveFirst(c, h), kVOKOk);
    do {
      // Each round overwrites id, so the last record's value remains: with records 1, 2 and 3 the
      // result is 3.
      id = GetFieldUnsigned(c, h, names::kIdField);
    } while (MoveNext(c, h) == kVOKOk);
  }
  database_.NextRequest();
  return id;
}

Ad BannerAdTest::ReadAd(std::uint32_t id) {
  Ad ad;
  {
    Store store(host_.context());
    ad = Ad(banner_ad_test::ReadAdRecord(store.context(), store.handle(), id));
  }
  database_.NextRequest();
  return ad;
}

VOKCode BannerAdTest::RunTag(const std::map<std::string, std::string>& parameters,
                             std::string* page) {
  host_.tag_parameters = parameters;
  VOKString text;
  const VOKCode result = ProcessBannerAdTag(host_.Request(kVOKRequestTag), text);
  // The engine is told whether the tag succeeded as this request ends. The page text is copied out
  // even after a failure, so tests can check that it is empty.
  database_.NextRequest(result == kVOKOk);
  *page = Std(text);
  return result;
}

VOKCode BannerAdTest::RunAction(const std::map<std::string, std::string>& arguments,
                                std::string* page) {
  // The map hands over its arguments sorted by name and each name once, so a test cannot set their
  // order or repeat one.
  host_.arguments.assign(arguments.begin(), arguments.end());
  VOKString text;
  const VOKCode result = ProcessBannerAdAction(host_.Request(kVOKRequestAction), text);
  database_.NextRequest(result == kVOKOk);
  *page = Std(text);
  return result;
}

std::string LinkArgument(const std::string& link, const std::string& name) {
  const std::string key = name + "=";
  // The leading ? or & keeps a name from matching the tail of a longer one: searching for id does
  // not stop at "&grid=".
  std::size_t at = link.find("?" + key);
  if (at == std::string::npos) at = link.find("&" + key);
  if (at == std::string::npos) return "";
  // Skips the separator and the key. In "x?a=5&b=7" the name b gives at = 5 and a key of two
  // characters, so the value begins at 8.
  const std::size_t begin = at + 1 + key.size();
  // When no further & follows, the length becomes huge and substr cuts it to the rest of the link.
  const std::string raw = link.substr(begin, link.find('&', begin) - begin);
  std::string value;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // A percent sign needs two characters after it: "%41" becomes "A", while a trailing "%4" is
    // kept as it stands. A plus sign is not turned into a space.
    if (raw[i] == '%' && i + 2 < raw.size()) {
      value += static_cast<char>(std::strtol(raw.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      value += raw[i];
    }
  }
  return value;
}

std::vector<std::string> HrefTargets(const std::string& html) {
  std::vector<std::string> targets;
  for (std::size_t at = html.find("href=\""); at != std::string::npos;
       at = html.find("href=\"", at + 1)) {
    // Six is the length of href=" with its quote, so begin is the first character of the target.
    // The match is case-sensitive and needs double quotes.
    const std::size_t begin = at + 6;
    targets.push_back(html.substr(begin, html.find('"', begin) - begin));
  }
  return targets;
}

}  // namespace bannerad_test
