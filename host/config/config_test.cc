// Tests of the configuration file and its defaults.
#include "config/config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "config/config_keys.h"

namespace vokhost {
namespace {

namespace fs = std::filesystem;

// These tests write small TOML texts to a file in a temporary folder, run them through loading and
// finishing, and check either the resulting Config or the exact error. Going through both steps
// means a refusal may come from the parser, from a key's row or from a check across keys. The
// expected errors leave out the file's path, which changes from run to run and is put in front
// when comparing. The last test needs no folder: it rebuilds the README's table from the key table
// and compares the two line by line.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folders.
    dir_ = fs::temp_directory_path() / ("vokhost_config_" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  bool Load(const std::string& text, Config* config, std::string* error) {
    // The stream is a temporary, destroyed at the end of this statement, so the text is flushed
    // and closed before the loader opens the file. Opening it also empties it, so a second Load in
    // the same test starts clean.
    std::ofstream(dir_ / "c.toml") << text;
    // FinishConfig runs only when the file was read, so *error keeps the reason of the step that
    // failed first.
    return LoadConfigFile(dir_ / "c.toml", config, error) && FinishConfig(config, error);
  }
  fs::path dir_;
};

TEST_F(ConfigTest, ValuesAndRelativePaths) {
  Config config;
  std::string error;
  ASSERT_TRUE(
      Load("listen = \"0.0.0.0:9000\"\nroot = \"site\"\nstate = \"st\"\n"
           "regions = [\"/shop/\"]\nthreads = 3\ncharset = \"iso-8859-1\"\n"
           "[limits]\nbody_bytes = 2048\n[protection]\nprefixes = [\"/private/\"]\n"
           "guarded = [\"/private/in.html\"]\n[protection.admit]\n\"/private/\" = [\"a\", \"b\"]\n"
           "[data_sources.Main]\nkind = \"sqlite\"\ntarget = \"main.db\"\n"
           "[data_sources.Pg]\nkind = \"odbc\"\ntarget = \"Driver=x\"\nmax_connections = 4\n"
           "[preferences]\ndata_source = \"Pg\"\n",
           &config, &error))
      << error;
  EXPECT_EQ(config.listen_host, "0.0.0.0");
  EXPECT_EQ(config.listen_port, 9000);
  EXPECT_EQ(config.root, dir_ / "site");
  // No users file is named in the text, so this path is filled from the state folder, which was
  // itself taken from the file's folder: "st", then "users".
  EXPECT_EQ(config.users_file, dir_ / "st" / "users");
  EXPECT_EQ(config.regions, std::vector<std::string>{"/shop/"});
  EXPECT_EQ(config.protected_prefixes, std::vector<std::string>{"/private/"});
  EXPECT_EQ(config.guarded, std::vector<std::string>{"/private/in.html"});
  EXPECT_EQ(config.admitted_groups["/private/"], (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(config.threads, 3);
  EXPECT_EQ(config.charset, Charset::kLatin1);
  EXPECT_EQ(config.limits.body_bytes, 2048u);
  // The size must hold before the elements are indexed below, so this one stops the test instead
  // of carrying on.
  ASSERT_EQ(config.data_sources.size(), 2u);
  // The SQLite target is joined to the file's folder, while the ODBC string next to it stays as
  // written.
  EXPECT_EQ(config.data_sources[0].target, (dir_ / "main.db").string());
  EXPECT_EQ(config.data_sources[1].target, "Driver=x");
  EXPECT_EQ(config.data_sources[1].max_connections, 4);
  EXPECT_EQ(config.preferences_source, "Pg");
}

TEST_F(ConfigTest, BadValuesAreReported) {
  const char* texts[] = {
      "listen = \"nowhere\"",
      "regions = [\"shop/\"]",
      "threads = \"many\"",
      "charset = \"ebcdic\"",
      "[data_sources.X]\nkind = \"mysql\"\ntarget = \"x\"",
      "[data_sources.X]\nkind = \"odbc\"\ntarget = \"x\"\nmax_connections = 0",
      "this is not toml",
      "show_failed_tags_inline = \"yes\"",
      "[files]\ncsv_encoding = \"utf-16\"",
      "[protection.admit]\n\"/elsewhere/\" = [\"admin\"]",
      "[protection.admit]\n\"/admin/\" = \"admin\"",
      "[protection]\nguarded = [\"page.html\"]",
      "[limits]\nconnections = 8",
      "[limits]\nconnections = 100\nconnections_per_address = 101",
      "[limits]\nhead_seconds = 0",
      "[limits]\narguments = 0",
      "[limits]\nbody_bytes = 1000\nbody_budget_bytes = 999",
      "[proxies]\ntrusted = [\"10.0.0.0/33\"]",
      "[proxies]\ntrusted = [\"nginx\"]",
      "[proxies]\nheader = \"X-Real-IP\"",
  };
  for (const char* text : texts) {
    // Loading writes over what a Config already holds, so each text gets a fresh one; otherwise
    // values of one case could decide the next.
    Config config;
    std::string error;
    EXPECT_FALSE(Load(text, &config, &error)) << text;
    // A refusal without a reason counts as a failure too.
    EXPECT_FALSE(error.empty()) << text;
  }
}

TEST_F(ConfigTest, UnknownKeysAndTablesAreRefusedWithTheLineAndTheKeyMeant) {
  // A close name is suggested ("lisen" gives "listen"), but "colour" resembles no key and gets no
  // guess. Keys in an inline table are checked like those under a header: in the last case
  // body_bytes passes and speed is refused under its full name.
  const std::pair<const char*, const char*> cases[] = {
      {"lisen = \"127.0.0.1:1\"", "line 1: unknown key lisen (did you mean listen?)"},
      {"root = \"x\"\n\n[limit]\nbody_bytes = 1",
       "line 3: unknown table [limit] (did you mean [limits]?)"},
      {"[limits]\nbody_byte = 1",
       "line 2: unknown key limits.body_byte (did you mean limits.body_bytes?)"},
      {"[data_sources.shop]\nkidn = \"odbc\"",
       "line 2: unknown key data_sources.shop.kidn (did you mean data_sources.shop.kind?)"},
      {"colour = \"blue\"", "line 1: unknown key colour"},
      {"limits = { body_bytes = 1, speed = 2 }", "line 1: unknown key limits.speed"},
  };
  for (const auto& [text, expected] : cases) {
    Config config;
    std::string error;
    EXPECT_FALSE(Load(text, &config, &error)) << text;
    EXPECT_EQ(error, (dir_ / "c.toml").string() + " " + expected) << text;
  }
  Config config;
  std::string error;
  EXPECT_TRUE(
      Load("show_failed_tags_inline = true\n[files]\ncsv_encoding = \"utf-8\"\n", &config, &error))
      << error;
  EXPECT_TRUE(config.show_failed_tags_inline);
  EXPECT_EQ(config.csv_encoding, CsvEncoding::kUtf8);
  // The first text has no [proxies] table, so these two checks see the defaults before the next
  // Load changes them in the same Config.
  EXPECT_TRUE(config.trusted_proxies.empty());
  EXPECT_EQ(config.forwarding_header, ForwardingHeader::kXForwardedFor);
  EXPECT_TRUE(
      Load("[proxies]\ntrusted = [\"127.0.0.1\", \"2001:db8::/64\"]\nheader = \"forwarded\"\n",
           &config, &error))
      << error;
  ASSERT_EQ(config.trusted_proxies.size(), 2u);
  EXPECT_EQ(config.trusted_proxies[1].bits, 64);
  EXPECT_EQ(config.forwarding_header, ForwardingHeader::kForwarded);
}

TEST_F(ConfigTest, ErrorsNameTheFileAndLineInPlainWords) {
  // The line is the one where the mistake was made: an unclosed string is reported on its own line
  // although more text follows. A key after a [table] header belongs to that table, which is why
  // modules below [logs] is read as logs.modules. A missing target has no line of its own, so the
  // header's line is given.
  const std::pair<const char*, const char*> cases[] = {
      {"root = \"x\"\nthreads = \"four\"", "line 2: threads must be a non-negative integer"},
      {"listen = \"127.0.0.1:8080\nroot = \"x\"\n",
       "line 1: a string is missing its closing quote"},
      {"root = 'x", "line 1: a string is missing its closing quote"},
      {"root = \"x\"\n[logs]\nhost = \"h.log\"\nmodules = [\"m.so\"]",
       "line 4: unknown key logs.modules: modules is a top-level key, and top-level keys must "
       "come before the first [table]"},
      {"[files]\ncsv_encoding = \"utf-16\"",
       "line 2: files.csv_encoding must be \"latin1\" or \"utf-8\", not \"utf-16\""},
      {"[data_sources.shop]\nkind = \"odbc\"", "line 1: data_sources.shop needs a target"},
      {"data_sources = 3", "line 1: data_sources must be a table"},
  };
  for (const auto& [text, expected] : cases) {
    Config config;
    std::string error;
    EXPECT_FALSE(Load(text, &config, &error)) << text;
    EXPECT_EQ(error, (dir_ / "c.toml").string() + " " + expected) << text;
  }
}

// The README's configuration reference is the table of keys, row for row.
TEST(ConfigKeysTest, TheReadmeReferenceListsEveryKeyAsTheTableDoes) {
  // The two heading lines come first, so the first key is at index 2 and is called row 3 in a
  // failure message.
  std::vector<std::string> expected = {"| Key | Type | Default | Meaning |", "|---|---|---|---|"};
  for (const config_keys::Key& key : config_keys::Keys()) {
    expected.push_back("| `" + std::string(key.name) + "` | " +
                       std::string(config_keys::TypeName(key.type)) + " | " +
                       std::string(key.default_text) + " | " + std::string(key.help) + " |");
  }
  std::ifstream readme(VOKHOST_README);
  std::string line;
  // Skips to the section's heading; the next loop skips to the table below it. If the README can't
  // be opened or lacks either one, both loops end at the end of input, no rows are collected and
  // the first comparison fails.
  while (std::getline(readme, line) && line != "## Configuration reference") {
  }
  while (std::getline(readme, line) && line.rfind("| Key |", 0) != 0) {
  }
  std::vector<std::string> rows;
  // The line already holds the table's first row when this starts, so it is stored before the next
  // is read. The table ends at the first line that doesn't begin with "|", or with the file.
  for (; readme && line.rfind("|", 0) == 0; std::getline(readme, line)) rows.push_back(line);
  for (size_t i = 0; i < expected.size(); ++i) {
    // Stops before rows is read past its end, and shows the row the README lacks. Only the first
    // difference is reported, since one missing row would shift all those after it.
    ASSERT_LT(i, rows.size()) << "the README's table lacks the row\n" << expected[i];
    ASSERT_EQ(rows[i], expected[i]) << "row " << i + 1 << " of the README's table";
  }
  // The loop looks only as far as the expected rows go, so surplus rows at the end of the README's
  // table show up here.
  EXPECT_EQ(rows.size(), expected.size())
      << "the README's table has rows the table of keys has not";
}

}  // namespace
}  // namespace vokhost
