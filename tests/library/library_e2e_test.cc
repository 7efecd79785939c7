// The module as a host runs it: the real shared library (quorvane.dll on
// Windows, libquorvane.so elsewhere) loaded at run time, its one export
// looked up by name and called with the standard calling convention, against
// the test host and the real database engine on an in-memory store. The
// library is the one this build made, or the one QUORVANE_TEST_LIBRARY names
// (the Windows tests run the DLL as shipped that way too).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/library.h"
#include "support/test_host.h"
#include "support/test_host_engine.h"

namespace {

using vok_test::EngineDatabase;
using vok_test::LoadedLibrary;
using vok_test::TestHost;

const char* LibraryPath() {
  const char* path = std::getenv("QUORVANE_TEST_LIBRARY");
  return path != nullptr && *path != '\0' ? path : QUORVANE_LIBRARY;
}

// The value of argument `name` in a click-through link, percent-decoded.
std::string LinkArgument(const std::string& link, const std::string& name) {
  std::size_t at = link.find("?" + name + "=");
  if (at == std::string::npos) at = link.find("&" + name + "=");
  if (at == std::string::npos) return "";
  const std::size_t begin = at + name.size() + 2;
  const std::string raw = link.substr(begin, link.find('&', begin) - begin);
  std::string value;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size()) {
      value += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      value += raw[i];
    }
  }
  return value;
}

// One loaded module, initialised, with a host whose database is the engine
// on an in-memory store and a files folder of its own.
class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(library_.ok()) << LibraryPath() << ": " << library_.error();
    entry_ = library_.entry();
    ASSERT_NE(entry_, nullptr) << "no " VOK_ENTRY_POINT_NAME " in " << LibraryPath();
    ASSERT_TRUE(database_.ok()) << database_.error();
    ASSERT_EQ(host_.Run(entry_, kVOKRequestInitialize), VOKCode{kVOKOk});
  }
  void TearDown() override {
    if (entry_ != nullptr) {
      EXPECT_EQ(host_.Run(entry_, kVOKRequestTerminate), VOKCode{kVOKOk});
    }
    std::error_code ignored;
    std::filesystem::remove_all(files_, ignored);
  }

  // Runs tag `name` with these parameters as one request; returns the page.
  std::string Tag(const std::string& name, const std::map<std::string, std::string>& parameters) {
    host_.ClearRecord();
    host_.tag_name = name;
    host_.tag_parameters = parameters;
    EXPECT_EQ(host_.Run(entry_, kVOKRequestTag), VOKCode{kVOKOk}) << name;
    EXPECT_TRUE(host_.protocol_errors().empty()) << host_.protocol_errors()[0];
    EXPECT_TRUE(host_.reports().empty()) << host_.reports()[0].first;
    database_.NextRequest();
    return host_.page();
  }

  // Imports banner ads from CSV rows through the engine, as an administrator's
  // import would; the database's fields must be defined already.
  void ImportAds(const std::string& rows) {
    const std::filesystem::path file = files_ / "ads.csv";
    std::ofstream(file, std::ios::binary)
        << "Group,Client,Ad Name,Active,Sales Method,Projected Hits,Projected Clicks,"
           "Start Date,End Date,HTML Code,Impressions,Click Thrus,Next,Next All\n"
        << rows;
    const std::string path = file.string();
    char name[] = "__VOKDB__Banner_Ads__";
    char empty[] = "";
    std::uint32_t handle = 0, name_count = sizeof name, empty_count = 1, mode = kVOKOpenRecords;
    std::uint32_t path_count = static_cast<std::uint32_t>(path.size() + 1), imported = 0;
    auto word = [](auto* pointer) { return reinterpret_cast<VOKWord>(pointer); };
    vokhost::db::Session& session = database_.session();
    ASSERT_EQ(session.Call(kVOKDbOpenConnection, 0, 0, 0, 0, 0, 0), VOKCode{kVOKOk});
    ASSERT_EQ(session.Call(kVOKDbOpenDatabase, word(&handle), word(name), word(&name_count),
                           word(empty), word(&empty_count), word(&mode)),
              VOKCode{kVOKOk});
    EXPECT_EQ(session.Call(kVOKDbImportRecords, word(&handle), word(path.data()), word(&path_count),
                           0, 0, word(&imported)),
              VOKCode{kVOKOk});
    EXPECT_EQ(imported, 1u);
    session.Call(kVOKDbCloseDatabase, word(&handle), 0, 0, 0, 0, 0);
    EXPECT_EQ(session.Call(kVOKDbCloseConnection, 0, 0, 0, 0, 0, 0), VOKCode{kVOKOk});
    database_.NextRequest();
  }

  LoadedLibrary library_{LibraryPath()};
  VOKEntryPoint entry_ = nullptr;
  TestHost host_;
  std::filesystem::path files_ = [] {
    std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                   ("library-e2e-" + std::to_string(std::random_device()()));
    std::filesystem::create_directory(folder);
    return folder;
  }();
  EngineDatabase database_{host_, files_};
};

TEST_F(LibraryTest, RegistersItsIdentityTagsAndAction) {
  host_.ClearRecord();
  ASSERT_EQ(host_.Run(entry_, kVOKRequestInitialize), VOKCode{kVOKOk});
  EXPECT_TRUE(host_.protocol_errors().empty());
  auto texts = [&](VOKCode selector) {
    std::vector<std::string> all;
    for (const auto& call : host_.CallsOf(selector)) all.push_back(call.Text(0));
    return all;
  };
  EXPECT_EQ(texts(kVOKRegisterModuleName), std::vector<std::string>{"Quorvane Module"});
  EXPECT_EQ(texts(kVOKRegisterModuleVersion), std::vector<std::string>{"2.1.3"});
  EXPECT_EQ(texts(kVOKRegisterModuleVendor), std::vector<std::string>{"Tarnwick Software, Inc."});
  EXPECT_EQ(texts(kVOKRegisterVersionTracker).size(), 1u);
  EXPECT_EQ(texts(kVOKRegisterTag),
            (std::vector<std::string>{"vokBannerAd", "vokCreditBank", "vokCreditCard"}));
  EXPECT_EQ(texts(kVOKRegisterAction), std::vector<std::string>{"BannerAd"});
}

TEST_F(LibraryTest, CardTagChecksLengthAndCheckSum) {
  struct Case {
    const char* number;
    const char* answer;
  };
  for (const Case& c : {Case{"4111111111111111", "Yes"}, Case{"4111111111111112", "No"},
                        Case{"41111", "No"}, Case{"", "No"}}) {
    EXPECT_EQ(Tag("vokCreditCard", {{"cardNumber", c.number}}), c.answer) << c.number;
  }
}

TEST_F(LibraryTest, CreditBankKeepsBalancesInTheStore) {
  EXPECT_EQ(Tag("vokCreditBank",
                {{"mode", "addUser"}, {"group", "Staff"}, {"username", "alice"}, {"amount", "10"}}),
            "Yes");
  EXPECT_EQ(Tag("vokCreditBank", {{"mode", "increment"}, {"username", "alice"}, {"amount", "5"}}),
            "Yes");
  EXPECT_EQ(
      Tag("vokCreditBank",
          {{"mode", "decrement"}, {"group", "Staff"}, {"username", "alice"}, {"amount", "12"}}),
      "Yes");
  EXPECT_EQ(
      Tag("vokCreditBank",
          {{"mode", "decrement"}, {"group", "Staff"}, {"username", "alice"}, {"amount", "4"}}),
      "No");
  EXPECT_EQ(Tag("vokCreditBank", {{"mode", "queryCredits"}, {"username", "alice"}}), "3");
  EXPECT_EQ(Tag("vokCreditBank", {{"mode", "queryUser"}, {"username", "bob"}}), "No");
}

TEST_F(LibraryTest, BannerDisplayAndItsLinkRoundTrip) {
  // The first display defines the database's fields and has no ad to show.
  EXPECT_EQ(Tag("vokBannerAd", {{"group", "Shop"}}), "");
  ImportAds(
      "Shop,Client A,Boots,1,IMP,1000,0,2451544,2488068,"
      "\"<a href=\"\"https://shop.example/boots?size=9&colour=red\"\">Boots</a>\",0,0,0,0\n");
  const std::string page = Tag("vokBannerAd", {{"group", "Shop"}});
  const std::size_t begin = page.find("href=\"");
  ASSERT_NE(begin, std::string::npos) << page;
  const std::string link = page.substr(begin + 6, page.find('"', begin + 6) - begin - 6);
  ASSERT_EQ(link.rfind("BannerAd.vokmodule?id=", 0), 0u) << link;
  EXPECT_EQ(LinkArgument(link, "url"), "https://shop.example/boots?size=9&colour=red");

  // The click comes back as the action with the link's arguments.
  host_.ClearRecord();
  host_.action_name = "BannerAd";
  host_.arguments.clear();
  for (const char* name : {"id", "url", "odbcDataSource", "odbcUsername", "odbcPassword"}) {
    host_.arguments.emplace_back(name, LinkArgument(link, name));
  }
  ASSERT_EQ(host_.Run(entry_, kVOKRequestAction), VOKCode{kVOKOk});
  database_.NextRequest();
  EXPECT_EQ(host_.page().rfind("HTTP/1.0 302\r\n", 0), 0u) << host_.page();
  EXPECT_NE(host_.page().find("\r\nLocation: https://shop.example/boots?size=9&colour=red\r\n"),
            std::string::npos)
      << host_.page();

  // The client's report counts the one view and the one click, and dates
  // the ad by its stored day numbers.
  const std::string report = Tag("vokBannerAd", {{"mode", "clientStats"}, {"client", "Client A"}});
  EXPECT_NE(report.find("<td>Boots\r\n</td>\r\n<td>Jan 1, 2000\r\n</td>\r\n<td>Dec 31, 2099\r\n"
                        "</td>\r\n<td align=\"right\">1\r\n</td>\r\n<td align=\"right\">1\r\n"),
            std::string::npos)
      << report;
}

}  // namespace
