// Tests of the click-through links: how an ad's links are rewritten, and how
// the action counts a click and answers.
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "core/vocabulary.h"
#include "crypto/cast128.h"
#include "foundation/text_utilities.h"
#include "foundation/vok_buffer.h"
#include "tags/bannerad/bannerad.h"
#include "tags/bannerad/bannerad_internal.h"
#include "tags/bannerad/bannerad_test_support.h"

namespace bannerad_test {
namespace {

// The length is passed along, so a zero byte inside the text does not cut it short.
std::string Std(const VOKString& text) { return std::string(text.Text(), text.Length()); }

// Every link gets the identifier 42. With the default source the three data-source arguments are
// written with empty values.
std::string Rewrite(const std::string& html, const BannerAdDataSource& source = {}) {
  VOKString text(html.data(), static_cast<std::uint32_t>(html.size()));
  EXPECT_EQ(RewriteAdLinks(source, "42", text), kVOKOk);
  return Std(text);
}

// The value a link argument decrypts to under the link key.
std::string Decrypted(const std::string& argument) {
  VOKBuffer plain;
  const VOKString& key = vocabulary::banner_ad_db::kLinkKey;
  EXPECT_EQ(DecryptFromText(argument.c_str(), plain, key.Text(),
                            static_cast<std::uint16_t>(key.Length())),
            VOKDecryptResult::kDecrypted);
  std::string value(reinterpret_cast<const char*>(plain.Data()), plain.Size());
  // Zero bytes at the end are dropped, as the click action does before it uses a value. If nothing
  // else is left, npos + 1 is 0 and the result is empty.
  return value.substr(0, value.find_last_not_of('\0') + 1);
}

// The two links differ in the case of href and in their targets. The first target has its own ?
// and &, which must be encoded so that they do not split the arguments of the new link.
TEST(RewriteAdLinksTest, RewritesEveryDoubleQuotedTargetIntoAClickThroughLink) {
  const std::string page =
      Rewrite("<a HREF=\"http://a.example/x?p=1&q=2\">A</a> <a href=\"https://b.example/\">B</a>",
              {"main", "", ""});
  const std::vector<std::string> links = HrefTargets(page);
  ASSERT_EQ(links.size(), 1u);  // the first is spelled HREF
  // The 6 is the length of HREF=" with its quote, so the link starts right behind it and ends at
  // the next quote.
  const std::size_t upper = page.find("HREF=\"") + 6;
  const std::string first = page.substr(upper, page.find('"', upper) - upper);
  for (const std::string& link : {first, links[0]}) {
    EXPECT_EQ(link.rfind("BannerAd.vokmodule?id=42&url=", 0), 0u) << link;
    EXPECT_EQ(Decrypted(LinkArgument(link, "odbcDataSource")), "main");
    // An empty value is written as it is, not encrypted, so the argument stays empty.
    EXPECT_NE(link.find("&odbcUsername=&odbcPassword="), std::string::npos);
  }
  EXPECT_EQ(LinkArgument(first, "url"), "http://a.example/x?p=1&q=2");
  EXPECT_NE(first.find("url=http%3A%2F%2Fa.example%2Fx%3Fp%3D1%26q%3D2&"), std::string::npos);
  EXPECT_EQ(LinkArgument(links[0], "url"), "https://b.example/");
  // Every link carries its own encryption of the same value.
  EXPECT_NE(LinkArgument(first, "odbcDataSource"), LinkArgument(links[0], "odbcDataSource"));
  // The closing part is 7 characters long, so this checks that the page ends with it and nothing
  // after the last link was lost.
  EXPECT_EQ(page.rfind("\">B</a>"), page.size() - 7);
  EXPECT_EQ(page.rfind("<a HREF=\"", 0), 0u);
}

// The target is the next text between double quotes, whatever attribute it belongs to, so a
// single-quoted href makes the src value the target. Without a closing quote nothing changes. The
// search resumes behind the closing quote, so an href inside an address is not taken for another
// link.
TEST(RewriteAdLinksTest, TakesTheNextDoubleQuotedTextAfterEachHref) {
  struct Case {
    const char* html;
    const char* expected;  // with every rewritten target shown as [target]
  };
  const Case cases[] = {
      {"<b>no links</b>", "<b>no links</b>"},
      {"<a href='x'><img src=\"y.png\"></a>", "<a href='x'><img src=\"[y.png]\"></a>"},
      {"<a href=x>", "<a href=x>"},
      {"<a href=\"unclosed>", "<a href=\"unclosed>"},
      {"<a href=\"http://e.example/href/a\">x</a><a href=\"b\">",
       "<a href=\"[http://e.example/href/a]\">x</a><a href=\"[b]\">"},
      {"<a href=\"\">", "<a href=\"[]\">"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    std::string page = Rewrite(c.html);
    // Replace each link by [its url] so the surrounding bytes can be compared.
    for (std::size_t at = page.find("BannerAd.vokmodule?"); at != std::string::npos;
         at = page.find("BannerAd.vokmodule?", at)) {
      // The values in a link are percent-encoded, so the first quote after its start is the one
      // that closes the attribute.
      const std::size_t end = page.find('"', at);
      const std::string link = page.substr(at, end - at);
      // The replacement no longer contains the action's name, so the search can go on from the
      // same position and still ends.
      page.replace(at, end - at, "[" + LinkArgument(link, "url") + "]");
    }
    EXPECT_EQ(page, c.expected);
  }
}

class ClickTest : public BannerAdTest {
 protected:
  using BannerAdTest::BannerAdTest;
  // The first link of the ad with identifier id as the display writes it.
  std::string LinkOf(const std::string& group) {
    // The link comes from a real view in random rotation, which also counts an impression for the
    // ad shown.
    std::string page;
    EXPECT_EQ(RunTag({{"group", group}}, &page), kVOKOk);
    const std::vector<std::string> links = HrefTargets(page);
    EXPECT_FALSE(links.empty()) << page;
    return links.empty() ? "" : links[0];
  }
  // Follows link as the host would: its arguments, decoded.
  VOKCode Follow(const std::string& link, std::string* answer,
                 const std::map<std::string, std::string>& changes = {}) {
    std::map<std::string, std::string> arguments;
    // Arguments that are empty in the link are not sent at all; the action reads a missing one as
    // the empty value.
    for (const char* name : {"id", "url", "odbcDataSource", "odbcUsername", "odbcPassword"}) {
      const std::string value = LinkArgument(link, name);
      if (!value.empty()) arguments[name] = value;
    }
    // An empty value in changes removes the argument; another value replaces it, or adds it if the
    // link had none.
    for (const auto& [name, value] : changes) {
      if (value.empty()) {
        arguments.erase(name);
      } else {
        arguments[name] = value;
      }
    }
    return RunAction(arguments, answer);
  }
};

// The target is matched together with its line ends, so a longer address that merely starts with
// url does not pass.
bool IsRedirectTo(const std::string& answer, const std::string& url) {
  return answer.rfind("HTTP/1.0 302\r\n", 0) == 0 &&
         answer.find("\r\nLocation: " + url + "\r\n") != std::string::npos &&
         answer.find("\r\nContent-Type: text/plain\r\n") != std::string::npos;
}

bool IsNotFound(const std::string& answer) {
  return answer.rfind("HTTP/1.0 404 Not Found\r\n", 0) == 0 &&
         answer.find("Location:") == std::string::npos;
}

// A projection of 0 sets no limit, so 7 becomes 8. At 10 of 10 the count stays, but the visitor is
// still redirected.
TEST_F(ClickTest, CountsAClickWithinTheBoughtClicksAndRedirects) {
  struct Case {
    const char* what;
    std::int32_t projected;
    std::int32_t clicks;
    std::int32_t after;
  };
  const Case cases[] = {
      {"unlimited", 0, 7, 8},
      {"below", 10, 9, 10},
      {"reached", 10, 10, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ad ad;
    ad.group = c.what;
    ad.projectedClicks = c.projected;
    ad.clickThrus = c.clicks;
    // The & checks that the address survives the encoding in the link and the decoding of the
    // argument, since the action compares it with the ad's own target.
    ad.html = "<a href=\"http://shop.example/?a=1&b=2\">x</a>";
    const std::uint32_t id = AddAd(ad);
    std::string answer;
    EXPECT_EQ(Follow(LinkOf(c.what), &answer), kVOKOk);
    EXPECT_TRUE(IsRedirectTo(answer, "http://shop.example/?a=1&b=2")) << answer;
    EXPECT_EQ(ReadAd(id).clickThrus, c.after);
  }
}

// Every case alters a single argument of a working link, so that argument alone causes the
// refusal. The second ad supplies an address and an identifier that exist but do not belong
// together with the first ad's.
TEST_F(ClickTest, RefusesLinksItDidNotWrite) {
  Ad ad;
  ad.html = "<a href=\"http://shop.example/\">x</a>";
  const std::uint32_t id = AddAd(ad);
  Ad other;
  other.group = "Other";
  other.html = "<a href=\"http://other.example/\">y</a>";
  const std::uint32_t otherId = AddAd(other);
  const std::string link = LinkOf("Sports");
  VOKString forged("not a ciphertext at all");
  const std::map<std::string, std::string> changes[] = {
      {{"url", "http://evil.example/"}},
      {{"url", "http://other.example/"}},  // another ad's target
      {{"url", ""}},
      {{"id", ""}},
      {{"id", std::to_string(otherId)}},
      {{"id", "99999"}},
      {{"id", "1' OR '1'='1"}},
      {{"id", "4294967296"}},  // ten digits that do not fit 32 bits
      {{"id", "9999999999"}},
      {{"odbcDataSource", "bWFpbg=="}},  // plain Base64 of a data-source name
      {{"odbcUsername", Std(forged)}},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.begin()->first + "=" + change.begin()->second);
    // Clears the recorded calls, so the check for a connection below sees this attempt only.
    host_.ClearRecord();
    std::string answer;
    EXPECT_EQ(Follow(link, &answer, change), kVOKOk);
    EXPECT_TRUE(IsNotFound(answer)) << answer;
    // A data-source argument that does not decrypt is refused before a connection is opened, so
    // its value never reaches the database.
    if (change.begin()->first.rfind("odbc", 0) == 0) {
      EXPECT_TRUE(host_.CallsOf(kVOKDbOpenConnection, true).empty());
    }
  }
  EXPECT_EQ(ReadAd(id).clickThrus, 0);
  EXPECT_EQ(ReadAd(otherId).clickThrus, 0);
  // The unaltered link still works, which shows that the refusals came from the changes and not
  // from the link itself.
  std::string answer;
  EXPECT_EQ(Follow(link, &answer), kVOKOk);
  EXPECT_TRUE(IsRedirectTo(answer, "http://shop.example/"));
}

// The folder of a store file. As the first base of a test it is removed
// only after the engine has closed the file, which Windows does not remove
// while it is open.
class StoreFolder {
 protected:
  // A folder left by an earlier run under the same process number is removed first, so the store
  // starts empty.
  StoreFolder() {
    std::filesystem::remove_all(Folder());
    std::filesystem::create_directories(Folder());
  }
  ~StoreFolder() {
    // The error is taken in a variable because the other form of remove_all can throw, which would
    // end the program from a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(Folder(), ignored);
  }
  // The process number keeps test programs that run at the same time apart. The function is static
  // and works the path out anew, so it needs no member.
  static std::filesystem::path Folder() {
    return std::filesystem::path(::testing::TempDir()) /
           ("bannerad_ids_" + std::to_string(::getpid()));
  }
};

// On a store in a file, whose record identifiers the test can move beyond
// the signed 32-bit range.
class LargeIdentifierTest : private StoreFolder, public ClickTest {
 protected:
  // Bases are built in the order they are declared, so the folder exists before ClickTest is given
  // the path of the file in it.
  LargeIdentifierTest() : ClickTest((Folder() / "store.db").string()) {}
};

TEST_F(LargeIdentifierTest, AnAdBeyondTheSignedRangeIsLinkedAndCountedInBothRotations) {
  Ad other;
  other.group = "Other";
  AddAd(other);
  // An UPDATE changes only rows that exist, so an ad is added before it. The next record then gets
  // 3000000000, which is above the signed limit of 2147483647.
  ASSERT_TRUE(database_.RunOnStore("UPDATE vok_databases SET next_id = 3000000000"));
  Ad ad;
  ad.group = "Big";
  ad.html = "<a href=\"http://shop.example/\">x</a>";
  const std::uint32_t id = AddAd(ad);
  ASSERT_EQ(id, 3000000000u);
  std::int32_t clicks = 0;
  // The rotations get the identifier in different ways: random casts a signed number back to
  // unsigned, sequential reads the field as unsigned. Both links must name the same record.
  for (const char* rotation : {"random", "sequential"}) {
    SCOPED_TRACE(rotation);
    std::string page;
    ASSERT_EQ(RunTag({{"rotation", rotation}, {"group", "Big"}}, &page), kVOKOk);
    const std::vector<std::string> links = HrefTargets(page);
    ASSERT_EQ(links.size(), 1u) << page;
    EXPECT_EQ(LinkArgument(links[0], "id"), "3000000000");
    std::string answer;
    EXPECT_EQ(Follow(links[0], &answer), kVOKOk);
    EXPECT_TRUE(IsRedirectTo(answer, "http://shop.example/")) << answer;
    // Each pass follows one link, so the stored count is 1 after the first and 2 after the second.
    EXPECT_EQ(ReadAd(id).clickThrus, ++clicks);
  }
}

TEST(ClickDataSourceTest, OpensTheConnectionWithTheDecryptedValues) {
  vok_test::TestHost host;
  // Only opening the connection succeeds. The database call after it fails, so no record is found
  // and the answer is 404, but the values passed to the connection can be checked.
  host.SetDatabaseHandler([](vok_test::HostCall& call) {
    return call.selector == static_cast<VOKCode>(kVOKDbOpenConnection) ? VOKCode{kVOKOk}
                                                                       : VOKCode{kVOKHostNotFound};
  });
  VOKString html("<a href=\"http://x.example/\">");
  ASSERT_EQ(RewriteAdLinks({"pg", "web", "s3cret,with,commas"}, "7", html), kVOKOk);
  const std::string link = HrefTargets(Std(html))[0];
  for (const char* name : {"id", "url", "odbcDataSource", "odbcUsername", "odbcPassword"}) {
    host.arguments.emplace_back(name, LinkArgument(link, name));
  }
  VOKString answer;
  EXPECT_EQ(ProcessBannerAdAction(host.Request(kVOKRequestAction), answer), kVOKOk);
  const auto connections = host.CallsOf(kVOKDbOpenConnection, true);
  ASSERT_EQ(connections.size(), 1u);
  // The values are joined by commas with the password last, and the commas inside it are passed on
  // unchanged.
  EXPECT_EQ(connections[0].Text(0), "pg,web,s3cret,with,commas");
  EXPECT_TRUE(IsNotFound(Std(answer)));  // the record could not be found
  // The page holds the password only in encrypted form, so its text must not appear there.
  EXPECT_EQ(Std(html).find("s3cret"), std::string::npos);
}

// The action returns before it writes a response, so the answer stays empty and the visitor's
// message comes from the one reported error.
TEST(ClickDataSourceTest, AFailedConnectionIsReportedWithoutAnAnswer) {
  vok_test::TestHost host;
  host.QueueDatabaseResult(kVOKDbOpenConnection, kVOKHostNoConnection);
  VOKString html("<a href=\"http://x.example/\">");
  ASSERT_EQ(RewriteAdLinks({}, "7", html), kVOKOk);
  const std::string link = HrefTargets(Std(html))[0];
  // The data-source arguments are left out, which counts as three empty values. The link is
  // therefore valid and gets as far as the connection.
  host.arguments = {{"id", "7"}, {"url", LinkArgument(link, "url")}};
  VOKString answer;
  EXPECT_EQ(ProcessBannerAdAction(host.Request(kVOKRequestAction), answer), kVOKResultGeneral);
  EXPECT_EQ(Std(answer), "");
  ASSERT_EQ(host.reports().size(), 1u);
  EXPECT_EQ(host.reports()[0].first, "The database system could not be initialized.");
}

}  // namespace
}  // namespace bannerad_test
