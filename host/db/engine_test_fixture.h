// The engine's tests' fixture: the engine driven through the database
// callback exactly as the module drives it (numbers in cells, texts with
// their length plus one, replies in module buffers), on the embedded store
// or, in the PostgreSQL test binary, on the server the tests are given.
#ifndef VOKHOST_DB_ENGINE_TEST_FIXTURE_H_
#define VOKHOST_DB_ENGINE_TEST_FIXTURE_H_

#include "db/engine.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <thread>

#include "db/odbc_backend.h"
#include "db/sqlite_backend.h"
#include "support/banner_ad_layout.h"
#include "support/postgres_server.h"

namespace vokhost::db {

namespace fs = std::filesystem;

inline VOKWord W(const void* p) { return reinterpret_cast<VOKWord>(p); }

// The store the tests run on: the embedded store, or in the PostgreSQL test
// binary the data source that VOKHOST_PG_CONNECTION names.
#ifdef VOKHOST_ENGINE_TEST_POSTGRES
constexpr bool kOnPostgres = true;
#else
constexpr bool kOnPostgres = false;
#endif

// The connection text of Module::Connect(); empty for the embedded store.
inline std::string& DefaultConnection() {
  static std::string text;
  return text;
}

// The module's side of one database conversation.
class Module {
 public:
  explicit Module(Session& session) : session_(session) {}

  VOKCode Call(VOKCode selector, VOKWord a1 = 0, VOKWord a2 = 0, VOKWord a3 = 0, VOKWord a4 = 0,
               VOKWord a5 = 0, VOKWord a6 = 0) {
    return session_.Call(selector, a1, a2, a3, a4, a5, a6);
  }
  VOKCode Connect() {
    if (!DefaultConnection().empty()) return Connect(DefaultConnection());
    return Call(kVOKDbOpenConnection);
  }
  VOKCode Connect(const std::string& text) {
    uint32_t count = static_cast<uint32_t>(text.size() + 1);
    return Call(kVOKDbOpenConnection, 0, W(text.c_str()), W(&count));
  }
  // Closes the connection and, as the host does when the request succeeded,
  // commits its changes; a failed commit answers kVOKHostStorageError.
  VOKCode Close() {
    VOKCode code = Call(kVOKDbCloseConnection);
    if (code != kVOKOk) return code;
    session_.Commit();
    return session_.CommitFailed() ? VOKCode{kVOKHostStorageError} : VOKCode{kVOKOk};
  }

  VOKCode Open(const std::string& name, uint32_t mode) {
    uint32_t count = static_cast<uint32_t>(name.size() + 1), empty_count = 1, out = 0;
    VOKCode code = Call(kVOKDbOpenDatabase, W(&out), W(name.c_str()), W(&count), W(""),
                        W(&empty_count), W(&mode));
    if (code == kVOKOk) handle_ = out;
    return code;
  }
  // Every other operation passes a local copy of the handle cell.
  VOKCode OnHandle(VOKCode selector, VOKWord a2 = 0, VOKWord a3 = 0, VOKWord a4 = 0, VOKWord a5 = 0,
                   VOKWord a6 = 0) {
    uint32_t handle = handle_;
    return Call(selector, W(&handle), a2, a3, a4, a5, a6);
  }
  VOKCode CloseDatabase() { return OnHandle(kVOKDbCloseDatabase); }
  VOKCode AddField(const std::string& name, uint32_t type_word) {
    std::string copy = name;
    uint32_t count = static_cast<uint32_t>(copy.size() + 1);
    return OnHandle(kVOKDbAddField, W(copy.data()), W(&count), 0, 0, W(&type_word));
  }
  // Adds `fields` (name, type word) in their order; returns kVOKOk, or the
  // code of the first that was not added.
  VOKCode AddFields(std::initializer_list<std::pair<const char*, uint32_t>> fields) {
    for (auto [field, word] : fields) {
      if (VOKCode code = AddField(field, word); code != kVOKOk) return code;
    }
    return kVOKOk;
  }
  uint32_t Number(VOKCode selector) {
    uint32_t cell = 0;
    OnHandle(selector, 0, 0, 0, 0, W(&cell));
    return cell;
  }
  VOKCode FieldInfo(uint32_t index, std::string* name, uint32_t* type, uint32_t capacity = 32) {
    std::string buffer(capacity, '\0');
    uint32_t cell = capacity, word = index;
    VOKCode code = OnHandle(kVOKDbFieldInfo, W(buffer.data()), W(&cell), 0, 0, W(&word));
    if (code == kVOKOk) {
      *name = buffer.substr(0, cell);
      *type = word;
    } else if (code == kVOKBufferTooSmall) {
      *name = "";
      *type = cell;  // the needed capacity
      EXPECT_EQ(word, index);
    }
    return code;
  }
  std::string Name() {
    char buffer[32];
    uint32_t cell = sizeof buffer;
    if (OnHandle(kVOKDbDatabaseName, W(buffer), W(&cell)) != kVOKOk) return "";
    return std::string(buffer, cell);
  }

  VOKCode Set(const std::string& field, uint32_t value, uint32_t type = kVOKValueUnsigned) {
    uint32_t count = static_cast<uint32_t>(field.size() + 1), size = 4;
    return OnHandle(kVOKDbSetFieldValue, W(field.c_str()), W(&count), W(&value), W(&size),
                    W(&type));
  }
  VOKCode SetSigned(const std::string& field, int32_t value) {
    return Set(field, static_cast<uint32_t>(value), kVOKValueSigned);
  }
  VOKCode SetDouble(const std::string& field, double value) {
    uint32_t count = static_cast<uint32_t>(field.size() + 1), size = 8, type = kVOKValueDouble;
    return OnHandle(kVOKDbSetFieldValue, W(field.c_str()), W(&count), W(&value), W(&size),
                    W(&type));
  }
  VOKCode SetText(const std::string& field, const std::string& text) {
    uint32_t count = static_cast<uint32_t>(field.size() + 1);
    uint32_t size = static_cast<uint32_t>(text.size() + 1), type = kVOKValueText;
    return OnHandle(kVOKDbSetFieldValue, W(field.c_str()), W(&count), W(text.c_str()), W(&size),
                    W(&type));
  }
  uint32_t Get(const std::string& field, uint32_t type = kVOKValueUnsigned,
               VOKCode* result = nullptr) {
    uint32_t count = static_cast<uint32_t>(field.size() + 1), size = 4, value = 0;
    VOKCode code =
        OnHandle(kVOKDbGetFieldValue, W(field.c_str()), W(&count), W(&value), W(&size), W(&type));
    if (result) *result = code;
    return value;
  }
  int32_t GetSigned(const std::string& field) {
    return static_cast<int32_t>(Get(field, kVOKValueSigned));
  }
  double GetDouble(const std::string& field) {
    uint32_t count = static_cast<uint32_t>(field.size() + 1), size = 8, type = kVOKValueDouble;
    double value = 0;
    OnHandle(kVOKDbGetFieldValue, W(field.c_str()), W(&count), W(&value), W(&size), W(&type));
    return value;
  }
  // GetFieldText with the grow-and-retry rule; "" on failure.
  std::string GetText(const std::string& field, VOKCode* first = nullptr) {
    uint32_t count = static_cast<uint32_t>(field.size() + 1), type = kVOKValueText;
    std::string buffer(64, '\0');
    uint32_t cell = 64;
    VOKCode code = OnHandle(kVOKDbGetFieldValue, W(field.c_str()), W(&count), W(buffer.data()),
                            W(&cell), W(&type));
    if (first) *first = code;
    if (code == kVOKBufferTooSmall) {
      buffer.assign(cell, '\0');
      code = OnHandle(kVOKDbGetFieldValue, W(field.c_str()), W(&count), W(buffer.data()), W(&cell),
                      W(&type));
    }
    return code == kVOKOk ? buffer.substr(0, cell) : std::string();
  }

  VOKCode Search(const std::string& criteria) {
    uint32_t count = static_cast<uint32_t>(criteria.size() + 1);
    return OnHandle(kVOKDbExecuteSearch, W(criteria.c_str()), W(&count));
  }
  VOKCode MoveTo(uint32_t id) {
    uint32_t size = 4, type = kVOKValueUnsigned;
    return OnHandle(kVOKDbMoveToRecord, W(&id), W(&size), 0, 0, W(&type));
  }
  VOKCode Forward(uint32_t count) { return OnHandle(kVOKDbMoveForward, 0, 0, 0, 0, W(&count)); }
  VOKCode Erase(uint32_t id) {
    uint32_t size = 4, type = kVOKValueUnsigned;
    return OnHandle(kVOKDbEraseRecord, W(&id), W(&size), 0, 0, W(&type));
  }
  VOKCode Export(const std::string& path, const std::string& fields, uint32_t* written) {
    std::string path_copy = path, list_copy = fields;
    uint32_t path_count = static_cast<uint32_t>(path.size() + 1);
    uint32_t list_count = static_cast<uint32_t>(fields.size() + 1);
    *written = 99;
    return OnHandle(kVOKDbExportRecords, W(path_copy.data()), W(&path_count), W(list_copy.data()),
                    W(&list_count), W(written));
  }
  VOKCode Import(const std::string& path, uint32_t* added) {
    std::string copy = path;
    uint32_t count = static_cast<uint32_t>(path.size() + 1);
    *added = 99;
    return OnHandle(kVOKDbImportRecords, W(copy.data()), W(&count), 0, 0, W(added));
  }
  // Walks the selection from the first record and lists one field.
  std::vector<std::string> Walk(const std::string& field) {
    std::vector<std::string> out;
    if (OnHandle(kVOKDbMoveFirst) != kVOKOk) return out;
    do {
      out.push_back(GetText(field));
    } while (OnHandle(kVOKDbMoveNext) == kVOKOk);
    return out;
  }

 private:
  Session& session_;
  uint32_t handle_ = 0;
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("vokhost-engine-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "files");
    fs::create_directories(root_ / "outside");
    EngineOptions options;
    options.database_file = on_disk_ ? (root_ / "vokhost.db").string() : ":memory:";
    options.files_folder = root_ / "files";
    options.data_sources.push_back({"Ads", DataSource::Kind::kSqlite, (root_ / "ads.db").string()});
    options.data_sources.push_back({"Pg", DataSource::Kind::kOdbc, "DSN=pg"});
    options.clock_ms = [this] { return now_ms_.load(); };
    if (kOnPostgres) UsePostgres(&options);
    if (IsSkipped()) return;
    options_ = options;
    std::string error;
    engine_ = Engine::Open(options, &error);
    ASSERT_TRUE(engine_) << error;
  }
  void TearDown() override {
    engine_.reset();
    DefaultConnection().clear();
    fs::remove_all(root_);
  }

  // Points Module::Connect() at an emptied PostgreSQL database through the
  // backend the environment chooses, or skips.
  void UsePostgres(EngineOptions* options) {
    if (!vok_test::PostgresFromEnvironment(&postgres_)) {
      GTEST_SKIP() << "VOKHOST_PG_CONNECTION is not set";
    }
    std::string error;
    auto db = postgres_.Open(&error);
    ASSERT_TRUE(db) << error;
    ASSERT_EQ(db->Run("DROP SCHEMA public CASCADE"), SqlStatus::kOk);
    ASSERT_EQ(db->Run("CREATE SCHEMA public"), SqlStatus::kOk);
    ASSERT_EQ(db->Commit(), SqlStatus::kOk);
    options->data_sources.push_back({"Postgres", postgres_.kind(), postgres_.target});
    DefaultConnection() = "Postgres," + postgres_.user + "," + postgres_.password;
    // The preferences too, with the login in the connection string.
    options->data_sources.push_back({"Preferences", postgres_.kind(), postgres_.TargetWithLogin()});
    options->preferences_source = "Preferences";
  }

  // A session with the connection open and `name` open in mode 2, its
  // fields defined on first use as the tags do.
  std::unique_ptr<Session> Begin(std::unique_ptr<Module>* module, const std::string& name = "Ads",
                                 RequestInfo request = {}, int attempt = 0) {
    auto session = engine_->NewSession(std::move(request), "", attempt);
    *module = std::make_unique<Module>(*session);
    Module& m = **module;
    EXPECT_EQ(m.Connect(), kVOKOk);
    EXPECT_EQ(m.Open(name, kVOKOpenRecords), kVOKOk);
    if (m.Number(kVOKDbFieldCount) == 0) {
      m.CloseDatabase();
      EXPECT_EQ(m.Open(name, kVOKOpenDefineFields), kVOKOk);
      for (auto [field, word] : vok_test::kBannerAdLayout)
        EXPECT_EQ(m.AddField(field, word), kVOKOk);
      m.CloseDatabase();
      EXPECT_EQ(m.Open(name, kVOKOpenRecords), kVOKOk);
    }
    return session;
  }

  void AddAd(Module& m, const std::string& group, const std::string& name, int32_t hits = 0) {
    ASSERT_EQ(m.OnHandle(kVOKDbCreateRecord), kVOKOk);
    ASSERT_EQ(m.SetText("Group", group), kVOKOk);
    ASSERT_EQ(m.SetText("Ad Name", name), kVOKOk);
    ASSERT_EQ(m.Set("Active", 1), kVOKOk);
    ASSERT_EQ(m.SetSigned("Impressions", hits), kVOKOk);
    ASSERT_EQ(m.OnHandle(kVOKDbAddRecord), kVOKOk);
  }

  struct Ad {
    std::string group, name;
    int32_t hits = 0;
  };
  // Adds `ads` in one session of their own and commits them.
  void AddAds(const std::vector<Ad>& ads) {
    std::unique_ptr<Module> module;
    auto session = Begin(&module);
    for (const Ad& ad : ads) AddAd(*module, ad.group, ad.name, ad.hits);
    ASSERT_EQ(module->Close(), kVOKOk);
  }

  // Runs one request as the host does, again while the store asks for it;
  // `work` returns false to give up. Only an attempt before
  // kFirstLockedAttempt may be asked to run again. Returns the number of
  // attempts that ran again.
  int RunRequest(const std::function<bool(Module&)>& work, const std::string& kind = "") {
    for (int attempt = 0;; ++attempt) {
      auto session = engine_->NewSession({}, kind, attempt);
      Module m(*session);
      bool done = m.Connect() == kVOKOk && work(m) && m.Close() == kVOKOk;
      session->Rollback();  // what Close() did not commit
      if (!session->ShouldRetry()) {
        EXPECT_TRUE(done) << "attempt " << attempt;
        return attempt;
      }
      EXPECT_LT(attempt, kFirstLockedAttempt) << "a locked attempt was asked to run again";
      if (attempt >= kFirstLockedAttempt) return attempt;
    }
  }

  // Adds one more to the Impressions of the ad named `name`.
  static bool CountOne(Module& m, const std::string& name) {
    if (m.Open("Ads", kVOKOpenRecords) != kVOKOk) return false;
    if (m.Search("Ad Name='" + name + "'") != kVOKOk) return false;
    int32_t seen = m.GetSigned("Impressions");
    return m.SetSigned("Impressions", seen + 1) == kVOKOk &&
           m.OnHandle(kVOKDbUpdateRecord) == kVOKOk && m.GetSigned("Impressions") == seen + 1;
  }

  // A selection of more records than the engine reads at once moves as one
  // list, and stays the list it was when it was fixed while the session
  // changes, adds and erases its records.
  void LongSelectionIsOneFixedList();

  // The journal of the store the tests use, one line per entry.
  std::vector<std::string> Journal(const JournalFilter& filter = {}) {
    std::vector<std::string> lines;
    std::string error;
    EXPECT_TRUE(engine_->ReadJournal(
        kOnPostgres ? "Preferences" : "", filter,
        [&](const JournalEntry& e) {
          lines.push_back(e.database + " " + std::to_string(e.record) + " " + e.field + ": " +
                          e.old_value.value_or("-") + " > " + e.new_value.value_or("-") + " " +
                          e.request.path + " " + e.request.login + " " + e.request.address +
                          (e.uncounted.empty() ? "" : " (" + e.uncounted + ")"));
          return true;
        },
        &error))
        << error;
    return lines;
  }

  fs::path root_;
  bool on_disk_ = false;  // the embedded store in a file (WAL mode) instead of memory
  EngineOptions options_;
  vok_test::PostgresServer postgres_;  // the server UsePostgres points the engine at
  std::unique_ptr<Engine> engine_;
  std::atomic<int64_t> now_ms_{1'800'000'000'000};
};

// The embedded store in a file, where sessions read from snapshots and
// write through the group commit.
class SnapshotTest : public EngineTest {
 protected:
  SnapshotTest() { on_disk_ = true; }
  void SetUp() override {
    if (kOnPostgres) GTEST_SKIP() << "the embedded store's snapshots";
    EngineTest::SetUp();
  }

  int32_t Impressions(const std::string& name) {
    std::unique_ptr<Module> module;
    auto session = Begin(&module);
    EXPECT_EQ(module->Search("Ad Name='" + name + "'"), kVOKOk);
    return module->GetSigned("Impressions");
  }
};

}  // namespace vokhost::db

#endif  // VOKHOST_DB_ENGINE_TEST_FIXTURE_H_
