// The engine driven through the database callback exactly as the module
// drives it: numbers in cells, texts with their length plus one, replies in
// module buffers.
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

namespace vokhost::db {
namespace {

namespace fs = std::filesystem;

// The callback takes its arguments as machine words, so cells and texts travel by address. The
// callers below pass addresses of locals or of strings that live until the call returns, which is
// as long as a reply cell or buffer is written to.
VOKWord W(const void* p) { return reinterpret_cast<VOKWord>(p); }

// The store the tests run on: the embedded store, or in the PostgreSQL test
// binary the data source that VOKHOST_PG_CONNECTION names.
#ifdef VOKHOST_ENGINE_TEST_POSTGRES
constexpr bool kOnPostgres = true;
#else
// A constant rather than a second #ifdef in each test: both branches compile in both binaries, and
// tests that need one kind of store skip themselves at run time.
constexpr bool kOnPostgres = false;
#endif

// The connection text of Module::Connect(); empty for the embedded store.
std::string& DefaultConnection() {
  // One text for the whole process, handed out by reference. UsePostgres() assigns it and
  // TearDown() clears it, so that a test does not connect with a text left by the one before.
  static std::string text;
  return text;
}

// The module's side of one database conversation.
class Module {
 public:
  // Holds a reference, so a Module may be used only while its Session lives. It does nothing on
  // destruction: ending the transaction is left to the session, which lets tests drop or replace
  // either object and watch what the session does.
  explicit Module(Session& session) : session_(session) {}

  // Arguments an operation does not use are passed as 0. The reply code is handed back unchecked,
  // because many tests expect a refusal.
  VOKCode Call(VOKCode selector, VOKWord a1 = 0, VOKWord a2 = 0, VOKWord a3 = 0, VOKWord a4 = 0,
               VOKWord a5 = 0, VOKWord a6 = 0) {
    return session_.Call(selector, a1, a2, a3, a4, a5, a6);
  }
  // With no default text this passes three zeros, which selects the embedded store; with one, the
  // text names a data source and its login. That single switch lets the same test bodies run
  // against either store.
  VOKCode Connect() {
    if (!DefaultConnection().empty()) return Connect(DefaultConnection());
    return Call(kVOKDbOpenConnection);
  }
  // The text reads "source,user,password" and its count includes the closing NUL. Two parts only
  // ("Ads,user") are refused as a bad argument, while further commas ("Ads,user,pass,with,commas")
  // are accepted.
  VOKCode Connect(const std::string& text) {
    uint32_t count = static_cast<uint32_t>(text.size() + 1);
    return Call(kVOKDbOpenConnection, 0, W(text.c_str()), W(&count));
  }
  // Closes the connection and, as the host does when the request succeeded,
  // commits its changes; a failed commit answers kVOKHostStorageError.
  VOKCode Close() {
    // When the close itself is refused, as on a second Close() in a row, the code goes back at
    // once and no commit is tried. Tests that need the state between closing and committing send
    // kVOKDbCloseConnection themselves instead.
    VOKCode code = Call(kVOKDbCloseConnection);
    if (code != kVOKOk) return code;
    session_.Commit();
    return session_.CommitFailed() ? VOKCode{kVOKHostStorageError} : VOKCode{kVOKOk};
  }

  // The handle comes back through the first cell and replaces handle_ only on success, so a failed
  // open leaves the earlier handle in use. The fourth argument is an empty text, whose count is 1
  // for its NUL, and the mode too goes by address.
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
    // The cell is rebuilt from handle_ for each call, so whatever the callback does to the cell
    // cannot change which database the next operation addresses.
    uint32_t handle = handle_;
    return Call(selector, W(&handle), a2, a3, a4, a5, a6);
  }
  VOKCode CloseDatabase() { return OnHandle(kVOKDbCloseDatabase); }
  // The type word travels in the sixth cell, the one that Number(), FieldInfo() and the moves use
  // for their number. It is passed unchanged, so tests can hand in words the engine must refuse.
  VOKCode AddField(const std::string& name, uint32_t type_word) {
    std::string copy = name;
    uint32_t count = static_cast<uint32_t>(copy.size() + 1);
    return OnHandle(kVOKDbAddField, W(copy.data()), W(&count), 0, 0, W(&type_word));
  }
  // The reply code is dropped, so a call that fails without writing its cell reads as 0. Where a
  // test expects 0, its other checks have to show that the call worked.
  uint32_t Number(VOKCode selector) {
    uint32_t cell = 0;
    OnHandle(selector, 0, 0, 0, 0, W(&cell));
    return cell;
  }
  // Both cells work in two directions: `cell` takes the buffer's capacity and returns the name's
  // length, `word` takes the zero-based index and returns the type word. A capacity too small is
  // answered with the capacity needed, which is put in *type for the test to check.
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
      // The index must survive a too-small reply, so that a caller can repeat the call with a
      // larger buffer and the same cells.
      EXPECT_EQ(word, index);
    }
    return code;
  }
  // The reply's length comes from `cell`, not from a terminator. A failure, including a name
  // longer than the 32 bytes offered, reads as an empty name.
  std::string Name() {
    char buffer[32];
    uint32_t cell = sizeof buffer;
    if (OnHandle(kVOKDbDatabaseName, W(buffer), W(&cell)) != kVOKOk) return "";
    return std::string(buffer, cell);
  }

  // The value goes by address with its size and a type word that says how to read it. The type can
  // be chosen freely, so a test can send a word the engine does not know, such as 0x12345678.
  VOKCode Set(const std::string& field, uint32_t value, uint32_t type = kVOKValueUnsigned) {
    uint32_t count = static_cast<uint32_t>(field.size() + 1), size = 4;
    return OnHandle(kVOKDbSetFieldValue, W(field.c_str()), W(&count), W(&value), W(&size),
                    W(&type));
  }
  // The cast keeps the bits: -7 travels in the same four bytes as 4294967289, and only
  // kVOKValueSigned tells the engine which of the two is meant.
  VOKCode SetSigned(const std::string& field, int32_t value) {
    return Set(field, static_cast<uint32_t>(value), kVOKValueSigned);
  }
  VOKCode SetDouble(const std::string& field, double value) {
    uint32_t count = static_cast<uint32_t>(field.size() + 1), size = 8, type = kVOKValueDouble;
    return OnHandle(kVOKDbSetFieldValue, W(field.c_str()), W(&count), W(&value), W(&size),
                    W(&type));
  }
  // The size is taken from the string object plus one, not from a search for the first NUL, so a
  // text with a NUL inside arrives whole: the four bytes "a\0\xe9z" are sent with size 5.
  VOKCode SetText(const std::string& field, const std::string& text) {
    uint32_t count = static_cast<uint32_t>(field.size() + 1);
    uint32_t size = static_cast<uint32_t>(text.size() + 1), type = kVOKValueText;
    return OnHandle(kVOKDbSetFieldValue, W(field.c_str()), W(&count), W(text.c_str()), W(&size),
                    W(&type));
  }
  // The value starts at 0 and stays so when the engine writes nothing. A caller that must tell a
  // stored 0 from a failure passes `result`.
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
    // Text replies are measured without a terminator, unlike the texts passed in. A value of 64
    // bytes fits the first buffer exactly; one of 65 answers kVOKBufferTooSmall with 65 in `cell`,
    // and the second call with a buffer of that size succeeds.
    uint32_t count = static_cast<uint32_t>(field.size() + 1), type = kVOKValueText;
    std::string buffer(64, '\0');
    uint32_t cell = 64;
    VOKCode code = OnHandle(kVOKDbGetFieldValue, W(field.c_str()), W(&count), W(buffer.data()),
                            W(&cell), W(&type));
    // Kept before the retry overwrites `code`, so a test can see whether the first buffer was
    // enough even though the text returned is complete either way.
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
  // The identifier is passed like a field value, with its size and type. Tests show that an
  // identifier outside the selection answers kVOKHostNotFound and leaves the current record where
  // it was.
  VOKCode MoveTo(uint32_t id) {
    uint32_t size = 4, type = kVOKValueUnsigned;
    return OnHandle(kVOKDbMoveToRecord, W(&id), W(&size), 0, 0, W(&type));
  }
  VOKCode Forward(uint32_t count) { return OnHandle(kVOKDbMoveForward, 0, 0, 0, 0, W(&count)); }
  VOKCode Erase(uint32_t id) {
    uint32_t size = 4, type = kVOKValueUnsigned;
    return OnHandle(kVOKDbEraseRecord, W(&id), W(&size), 0, 0, W(&type));
  }
  // *written starts at 99, so a test that finds 0 after a refusal knows that the engine set it. A
  // complete export answers kVOKEndOfSelection, not kVOKOk, because it runs through the selection
  // to its end.
  VOKCode Export(const std::string& path, const std::string& fields, uint32_t* written) {
    std::string path_copy = path, list_copy = fields;
    uint32_t path_count = static_cast<uint32_t>(path.size() + 1);
    uint32_t list_count = static_cast<uint32_t>(fields.size() + 1);
    *written = 99;
    return OnHandle(kVOKDbExportRecords, W(path_copy.data()), W(&path_count), W(list_copy.data()),
                    W(&list_count), W(written));
  }
  // As with Export(), the count starts at 99, so that the 0 expected after a failed import must
  // come from the engine. A successful import answers kVOKOk.
  VOKCode Import(const std::string& path, uint32_t* added) {
    std::string copy = path;
    uint32_t count = static_cast<uint32_t>(path.size() + 1);
    *added = 99;
    return OnHandle(kVOKDbImportRecords, W(copy.data()), W(&count), 0, 0, W(added));
  }
  // Walks the selection from the first record and lists one field.
  std::vector<std::string> Walk(const std::string& field) {
    // An empty selection refuses the first move and gives an empty list. An erased record still
    // takes its place, as "", so the list is as long as the selection. The walk moves the current
    // record: afterwards it is the last one.
    std::vector<std::string> out;
    if (OnHandle(kVOKDbMoveFirst) != kVOKOk) return out;
    do {
      out.push_back(GetText(field));
    } while (OnHandle(kVOKDbMoveNext) == kVOKOk);
    return out;
  }

 private:
  Session& session_;
  // Kept after a database or connection is closed, so later calls send the old handle. Tests use
  // that to check that the engine refuses it: no connection while closed, a bad handle after
  // reconnecting.
  uint32_t handle_ = 0;
};

// Gives each test a folder, an engine and a clock of its own. Tests speak to the engine through
// sessions and a Module, mostly by way of Begin() for one open conversation or RunRequest() for a
// whole request with its reruns, and check the result in a new session or in the journal.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process and test names keep test binaries that run side by side apart. The folder is
    // removed before it is made, since a test that calls SetUp() again, or an earlier process with
    // the same number, may have left files there.
    root_ = fs::temp_directory_path() /
            ("vokhost-engine-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "files");
    fs::create_directories(root_ / "outside");
    EngineOptions options;
    // on_disk_ is read here, so a fixture that wants a file has to set it before SetUp() runs. A
    // store in memory disappears with its engine: a test that reopens the engine starts with an
    // empty one.
    options.database_file = on_disk_ ? (root_ / "vokhost.db").string() : ":memory:";
    options.files_folder = root_ / "files";
    // "Ads" is an SQLite file that need not exist yet; connecting to it creates it. "Pg" below
    // names an ODBC source that is expected not to exist, to see how a failing connection is
    // answered.
    options.data_sources.push_back({"Ads", DataSource::Kind::kSqlite, (root_ / "ads.db").string()});
    options.data_sources.push_back({"Pg", DataSource::Kind::kOdbc, "DSN=pg"});
    // The engine reads its time from now_ms_, which stands still until a test moves it. Ages in
    // days and leases in minutes can so be tested without waiting, with exact limits.
    options.clock_ms = [this] { return now_ms_.load(); };
    if (kOnPostgres) UsePostgres(&options);
    // GTEST_SKIP leaves only the function it stands in. Without this check a skip inside
    // UsePostgres() would return here and the engine would be opened with a configuration only
    // half filled.
    if (IsSkipped()) return;
    // Kept so that a test can change a setting and open the engine again, or open a second engine
    // on the same store to play another process or host.
    options_ = options;
    std::string error;
    engine_ = Engine::Open(options, &error);
    ASSERT_TRUE(engine_) << error;
  }
  void TearDown() override {
    // The engine goes first: its options hold a clock that reads this fixture, and its store lies
    // in the folder removed below. After a skipped SetUp() the pointer is null and this does
    // nothing.
    engine_.reset();
    DefaultConnection().clear();
    fs::remove_all(root_);
  }

  // Points Module::Connect() at an emptied PostgreSQL database, or skips.
  void UsePostgres(EngineOptions* options) {
    // Only a missing connection skips the test. The user and password variables must then be set
    // as well, because each is turned into a string without a check.
    const char* connection = std::getenv("VOKHOST_PG_CONNECTION");
    if (connection == nullptr) GTEST_SKIP() << "VOKHOST_PG_CONNECTION is not set";
    postgres_ = {connection, std::getenv("VOKHOST_PG_USER"), std::getenv("VOKHOST_PG_PASSWORD")};
    std::string error;
    auto db = OpenOdbc(postgres_, &error);
    ASSERT_TRUE(db) << error;
    // This erases everything in the public schema of the named database, once per test, so the
    // variable must point at a database kept for tests. The commit is needed because PostgreSQL
    // runs such statements inside the transaction, and a rollback would bring the old tables back.
    ASSERT_EQ(db->Run("DROP SCHEMA public CASCADE"), SqlStatus::kOk);
    ASSERT_EQ(db->Run("CREATE SCHEMA public"), SqlStatus::kOk);
    ASSERT_EQ(db->Commit(), SqlStatus::kOk);
    options->data_sources.push_back({"Postgres", DataSource::Kind::kOdbc, connection});
    // Two ways to log in to one database: the module gives user and password in its connection
    // text, whereas the preferences and the journal reader use the login in the target itself.
    // That is why the same server is listed twice, once without and once with credentials.
    DefaultConnection() = "Postgres," + postgres_.user + "," + postgres_.password;
    // The preferences too, with the login in the connection string.
    options->data_sources.push_back(
        {"Preferences", DataSource::Kind::kOdbc,
         std::string(connection) + ";UID=" + postgres_.user + ";PWD=" + postgres_.password});
    options->preferences_source = "Preferences";
  }

  // A session with the connection open and `name` open in mode 2, its
  // fields defined on first use as the tags do.
  std::unique_ptr<Session> Begin(std::unique_ptr<Module>* module, const std::string& name = "Ads",
                                 RequestInfo request = {}, int attempt = 0) {
    // In `session = Begin(&module)` the old session lives until this function has returned. It
    // must have committed or rolled back by then, or on a store whose sessions lock when they
    // connect the new one would wait for it.
    auto session = engine_->NewSession(std::move(request), "", attempt);
    *module = std::make_unique<Module>(*session);
    Module& m = **module;
    // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return nothing
    // and this one returns the session.
    EXPECT_EQ(m.Connect(), kVOKOk);
    EXPECT_EQ(m.Open(name, kVOKOpenRecords), kVOKOk);
    // Opening an unknown name creates an empty database, so no fields means first use. Adding
    // fields needs the other mode and hence another handle, so the database is opened again twice.
    // The fields belong to the session's transaction: if it is rolled back, the next Begin() finds
    // none and defines them again.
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

  // A record is begun, filled and then added; nothing is stored before kVOKDbAddRecord. Exactly
  // four fields are set, and the journal gets an entry for each, even for an Impressions of 0.
  // Tests that count entries rely on those four per ad.
  void AddAd(Module& m, const std::string& group, const std::string& name, int32_t hits = 0) {
    ASSERT_EQ(m.OnHandle(kVOKDbCreateRecord), kVOKOk);
    ASSERT_EQ(m.SetText("Group", group), kVOKOk);
    ASSERT_EQ(m.SetText("Ad Name", name), kVOKOk);
    ASSERT_EQ(m.Set("Active", 1), kVOKOk);
    ASSERT_EQ(m.SetSigned("Impressions", hits), kVOKOk);
    ASSERT_EQ(m.OnHandle(kVOKDbAddRecord), kVOKOk);
  }

  // Runs one request as the host does, again while the store asks for it;
  // `work` returns false to give up. Only an attempt before
  // kFirstLockedAttempt may be asked to run again. Returns the number of
  // attempts that ran again.
  int RunRequest(const std::function<bool(Module&)>& work, const std::string& kind = "") {
    // `work` may run several times, each on a new session that starts from the store's present
    // state, so anything it changes outside the store must allow for that. A result of 0 means the
    // first attempt sufficed, 1 that one rerun was needed.
    for (int attempt = 0;; ++attempt) {
      auto session = engine_->NewSession({}, kind, attempt);
      Module m(*session);
      // Each step runs only if the one before succeeded: a refused connection skips the work, and
      // failed work is not committed.
      bool done = m.Connect() == kVOKOk && work(m) && m.Close() == kVOKOk;
      session->Rollback();  // what Close() did not commit
      // Asked after the rollback, when the attempt is over, so it covers a conflict met by a call
      // as well as one found by the commit. Only an attempt that need not run again has to have
      // succeeded.
      if (!session->ShouldRetry()) {
        EXPECT_TRUE(done) << "attempt " << attempt;
        return attempt;
      }
      EXPECT_LT(attempt, kFirstLockedAttempt) << "a locked attempt was asked to run again";
      // Ends the loop after the failed expectation; otherwise a store that kept asking would make
      // the test run for ever.
      if (attempt >= kFirstLockedAttempt) return attempt;
    }
  }

  // Adds one more to the Impressions of the ad named `name`.
  static bool CountOne(Module& m, const std::string& name) {
    // The search makes its first match current, so no move is needed. Reading the value and
    // writing one more is the pattern that loses counts when two requests overlap, and the last
    // read checks that the session sees its own update before the commit.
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
    // On PostgreSQL the journal is read through "Preferences", the same database with the login in
    // its target, since ReadJournal() takes no login of its own.
    EXPECT_TRUE(engine_->ReadJournal(
        kOnPostgres ? "Preferences" : "", filter,
        [&](const JournalEntry& e) {
          // A missing value prints as "-": no old value for a record just added, no new one for a
          // record erased. Path, login and address are each preceded by one space, so an empty
          // login shows as two spaces, as in "/edit.html  ::1".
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
  OdbcTarget postgres_;  // the server UsePostgres points the engine at
  std::unique_ptr<Engine> engine_;
  // Atomic because threads of the engine may read the clock while a test moves it.
  std::atomic<int64_t> now_ms_{1'800'000'000'000};
};

// The embedded store in a file, where sessions read from snapshots and
// write through the group commit.
class SnapshotTest : public EngineTest {
 protected:
  // Set in the constructor, which runs before SetUp() chooses between file and memory.
  SnapshotTest() { on_disk_ = true; }
  void SetUp() override {
    // The skip returns before the base SetUp(), so no engine is opened; TearDown() still runs and
    // copes with that.
    if (kOnPostgres) GTEST_SKIP() << "the embedded store's snapshots";
    EngineTest::SetUp();
  }

  // Reads through a new session, so it sees what is committed at the time of the call and nothing
  // of sessions still open. The session is dropped without a commit.
  int32_t Impressions(const std::string& name) {
    std::unique_ptr<Module> module;
    auto session = Begin(&module);
    EXPECT_EQ(module->Search("Ad Name='" + name + "'"), kVOKOk);
    return module->GetSigned("Impressions");
  }
};

TEST_F(EngineTest, ConnectionsAndDataSources) {
  auto session = engine_->NewSession();
  Module m(*session);
  EXPECT_EQ(m.Open("Ads", kVOKOpenRecords), kVOKHostNoConnection);
  EXPECT_EQ(m.Close(), kVOKHostNoConnection);
  // Each refused connection leaves the session without one, so the next can be tried on the same
  // session. The order goes from an unknown source over an incomplete login and a name in the
  // wrong case to a known source that cannot be reached.
  EXPECT_EQ(m.Connect("Nowhere,user,secret"), kVOKHostNotFound);
  EXPECT_EQ(m.Connect("Ads,user"), kVOKHostBadArgument);
  EXPECT_EQ(m.Connect("ads,user,secret"), kVOKHostNotFound);     // names match exactly
  EXPECT_EQ(m.Connect("Pg,user,secret"), kVOKHostStorageError);  // no such ODBC source
  ASSERT_EQ(m.Connect("Ads,user,pass,with,commas"), kVOKOk);
  // Only one connection can be open in a session; a second is refused even for another store.
  EXPECT_EQ(m.Connect(), kVOKHostRefused);
  ASSERT_EQ(m.Open("Ads", kVOKOpenRecords), kVOKOk);
  EXPECT_EQ(m.Close(), kVOKOk);
  EXPECT_EQ(m.Close(), kVOKHostNoConnection);
  EXPECT_TRUE(fs::exists(root_ / "ads.db"));
  EXPECT_FALSE(session->CommitFailed());
  // The missing connection is reported before the selector is looked at: the same unknown selector
  // is answered with kVOKHostUnknownSelector two lines below, once a connection is open.
  EXPECT_EQ(m.Call(VOK_CODE('X', 'y', 'z', 'w')), kVOKHostNoConnection);
  // Another store is accepted here because Close() committed the work on "Ads" and so ended that
  // transaction. Before the commit the same change of store would be refused.
  ASSERT_EQ(m.Connect(), kVOKOk);
  EXPECT_EQ(m.Call(VOK_CODE('X', 'y', 'z', 'w')), kVOKHostUnknownSelector);
  // The handle still held by the module came from the connection closed above; it is not valid on
  // the new one.
  EXPECT_EQ(m.CloseDatabase(), kVOKHostBadHandle);
}

TEST_F(EngineTest, DefinesFieldsWithExactTypeWords) {
  auto session = engine_->NewSession();
  Module m(*session);
  ASSERT_EQ(m.Connect(), kVOKOk);
  // An unknown mode is refused before anything is created; the open below then makes the database,
  // with no fields.
  EXPECT_EQ(m.Open("Credit", 7), kVOKHostBadArgument);
  ASSERT_EQ(m.Open("Credit", kVOKOpenRecords), kVOKOk);  // created empty
  EXPECT_EQ(m.Number(kVOKDbFieldCount), 0u);
  // Whether fields may be added depends on the mode the handle was opened with, so the same call
  // succeeds after the second open.
  EXPECT_EQ(m.AddField("Group", 0x02060019), kVOKHostRefused);  // not opened for fields
  EXPECT_EQ(m.Name(), "Credit");
  ASSERT_EQ(m.Open("Credit", kVOKOpenDefineFields), kVOKOk);
  EXPECT_EQ(m.AddField("Group", 0x02060019), kVOKOk);
  EXPECT_EQ(m.AddField("Username", 0x06060019), kVOKOk);
  EXPECT_EQ(m.AddField("Credits", 0x00020000), kVOKOk);
  EXPECT_EQ(m.AddField("Group Identifier with a name longer than 32", 0x02010000), kVOKOk);
  // Field names that differ only in case count as the same field.
  EXPECT_EQ(m.AddField("group", 0x00020000), kVOKHostRefused);
  // The reserved identifier name is refused in either case. The others would be ambiguous where
  // names are written into texts: a comma separates the names of an export list, and an apostrophe
  // delimits a value in a criteria text.
  for (const char* bad : {"VOKIDFIELD", "vokidfield", "", "it's", "a\"b", "a,b", " x"}) {
    EXPECT_EQ(m.AddField(bad, 0x00020000), kVOKHostBadArgument) << bad;
  }
  EXPECT_EQ(m.AddField("Zero text", 0x00060000), kVOKHostBadArgument);
  EXPECT_EQ(m.AddField("Odd", 0x00090000), kVOKHostBadArgument);
  // Four names were accepted, and none of the refused ones left a field behind.
  EXPECT_EQ(m.Number(kVOKDbFieldCount), 4u);
  std::string name;
  uint32_t type = 0;
  ASSERT_EQ(m.FieldInfo(1, &name, &type), kVOKOk);
  EXPECT_EQ(name, "Username");
  EXPECT_EQ(type, 0x06060019u);
  // The name has 43 characters and the default buffer holds 32. The reply asks for 43, the length
  // without a terminator, and a buffer of just that size is enough below.
  EXPECT_EQ(m.FieldInfo(3, &name, &type), kVOKBufferTooSmall);
  EXPECT_EQ(type, 43u);
  ASSERT_EQ(m.FieldInfo(3, &name, &type, 43), kVOKOk);
  EXPECT_EQ(type, 0x02010000u);
  // Indexes run from 0 to 3 for four fields, so 4 is the first one past the end.
  EXPECT_EQ(m.FieldInfo(4, &name, &type), kVOKHostNotFound);
}

TEST_F(EngineTest, StoresEveryTypeInItsCells) {
  auto session = engine_->NewSession();
  Module m(*session);
  ASSERT_EQ(m.Connect(), kVOKOk);
  ASSERT_EQ(m.Open("Types", kVOKOpenDefineFields), kVOKOk);
  for (auto [field, word] :
       std::initializer_list<std::pair<const char*, uint32_t>>{{"B", 0x00010000},
                                                               {"I", 0x00020000},
                                                               {"U", 0x00030000},
                                                               {"F", 0x00040000},
                                                               {"D", 0x00050000},
                                                               {"T", 0x00060005},
                                                               {"L", 0x00070000}}) {
    ASSERT_EQ(m.AddField(field, word), kVOKOk);
  }
  ASSERT_EQ(m.OnHandle(kVOKDbCreateRecord), kVOKOk);
  EXPECT_EQ(m.Set("B", 1), kVOKOk);
  EXPECT_EQ(m.SetSigned("I", -7), kVOKOk);
  EXPECT_EQ(m.Set("U", 4294967295u), kVOKOk);
  EXPECT_EQ(m.SetDouble("F", 2.5), kVOKOk);
  EXPECT_EQ(m.SetText("D", "12.50"), kVOKOk);
  // PostgreSQL texts hold every byte but NUL (the ODBC backend refuses it).
  const std::string bytes = kOnPostgres ? "a\x01\xe9z" : std::string("a\0\xe9z", 4);
  // The bytes must come back unchanged, control characters and those above 0x7f included. On the
  // embedded store the text also holds a NUL, which shows that its length comes from the size
  // cell.
  EXPECT_EQ(m.SetText("T", bytes), kVOKOk);
  EXPECT_EQ(m.SetText("T", "sixsix"), kVOKHostTooLong);
  EXPECT_EQ(m.SetText("I", "seven"), kVOKHostTypeMismatch);
  EXPECT_EQ(m.SetText("D", "1.2.3"), kVOKHostTypeMismatch);
  EXPECT_EQ(m.SetDouble("F", std::nan("")), kVOKHostTypeMismatch);
  EXPECT_EQ(m.Set(VOK_ID_FIELD_NAME, 5), kVOKHostRefused);
  EXPECT_EQ(m.Set("Missing", 5), kVOKHostNotFound);
  EXPECT_EQ(m.Set("U", 1, 0x12345678), kVOKHostBadArgument);
  ASSERT_EQ(m.OnHandle(kVOKDbAddRecord), kVOKOk);

  // An empty criteria text selects every record and makes the first current, so the checks below
  // read the stored record rather than the edit buffer.
  ASSERT_EQ(m.Search(""), kVOKOk);
  EXPECT_EQ(m.Get("B"), 1u);
  EXPECT_EQ(m.GetSigned("I"), -7);
  EXPECT_EQ(m.Get("U"), 4294967295u);
  EXPECT_EQ(m.GetDouble("F"), 2.5);
  EXPECT_EQ(m.GetText("D"), "12.50");
  EXPECT_EQ(m.GetText("T"), bytes);
  // A number can be read as text, whatever cell type it was written with.
  EXPECT_EQ(m.GetText("I"), "-7");
  EXPECT_EQ(m.Get(VOK_ID_FIELD_NAME), 1u);
  VOKCode code = 0;
  EXPECT_EQ(m.Get("Missing", kVOKValueSigned, &code), 0u);
  EXPECT_EQ(code, kVOKHostNotFound);

  // A text reply of exactly the buffer fits; one byte more asks for the size
  // and writes nothing into the buffer.
  ASSERT_EQ(m.SetText("L", std::string(64, 'x')), kVOKOk);
  ASSERT_EQ(m.OnHandle(kVOKDbUpdateRecord), kVOKOk);
  EXPECT_EQ(m.GetText("L", &code), std::string(64, 'x'));
  EXPECT_EQ(code, kVOKOk);
  ASSERT_EQ(m.SetText("L", std::string(65, 'y')), kVOKOk);
  ASSERT_EQ(m.OnHandle(kVOKDbUpdateRecord), kVOKOk);
  char guarded[66];
  // The buffer is two bytes larger than the 64 announced in `cell` and filled with a mark, so a
  // write inside it or just past its end would show. The 65-byte value must only change `cell`.
  std::memset(guarded, '#', sizeof guarded);
  uint32_t count = 2, cell = 64, type = kVOKValueText;
  EXPECT_EQ(m.OnHandle(kVOKDbGetFieldValue, W("L"), W(&count), W(guarded), W(&cell), W(&type)),
            kVOKBufferTooSmall);
  EXPECT_EQ(cell, 65u);
  EXPECT_EQ(std::string(guarded, sizeof guarded), std::string(66, '#'));
  EXPECT_EQ(m.GetText("L"), std::string(65, 'y'));
}

TEST_F(EngineTest, IdentifiersAreNeverReusedAndUniqueFieldsAnswerVUnq) {
  std::unique_ptr<Module> m;
  auto session = engine_->NewSession();
  m = std::make_unique<Module>(*session);
  ASSERT_EQ(m->Connect(), kVOKOk);
  ASSERT_EQ(m->Open("Credit", kVOKOpenDefineFields), kVOKOk);
  ASSERT_EQ(m->AddField("Group", 0x02060019), kVOKOk);
  ASSERT_EQ(m->AddField("Username", 0x06060019), kVOKOk);
  // The codes of the sets are ignored; the code of kVOKDbAddRecord is what the tests compare,
  // since a duplicate is found when the record is added.
  auto add = [&](const char* group, const char* user) {
    m->OnHandle(kVOKDbCreateRecord);
    m->SetText("Group", group);
    m->SetText("Username", user);
    return m->OnHandle(kVOKDbAddRecord);
  };
  ASSERT_EQ(add("g", "group-record"), kVOKOk);
  EXPECT_EQ(m->Get(VOK_ID_FIELD_NAME), 1u);
  ASSERT_EQ(add("g", "ann"), kVOKOk);
  // Group may repeat "g", but Username, defined with another type word, may not repeat "ann". The
  // refusal concerns this record only, and the transaction goes on.
  EXPECT_EQ(add("g", "ann"), kVOKNotUnique);  // the group record stays
  ASSERT_EQ(m->Erase(2), kVOKOk);
  EXPECT_EQ(m->Erase(2), kVOKHostNotFound);
  ASSERT_EQ(add("g", "bob"), kVOKOk);
  // Identifier 2 was erased and is not given out again, and the refused second "ann" did not use
  // up 3.
  EXPECT_EQ(m->Get(VOK_ID_FIELD_NAME), 3u);
  ASSERT_EQ(m->Search("Username='bob'"), kVOKOk);
  ASSERT_EQ(m->SetText("Username", "group-record"), kVOKOk);
  // An update is checked like an addition. The refused edit stays out of the store: after the
  // commit the second record is still "bob".
  EXPECT_EQ(m->OnHandle(kVOKDbUpdateRecord), kVOKNotUnique);
  ASSERT_EQ(m->Close(), kVOKOk);

  ASSERT_EQ(m->Connect(), kVOKOk);
  ASSERT_EQ(m->Open("Credit", kVOKOpenRecords), kVOKOk);
  EXPECT_EQ(m->Walk("Username"), (std::vector<std::string>{"group-record", "bob"}));
  ASSERT_EQ(m->OnHandle(kVOKDbEraseAllRecords), kVOKOk);
  EXPECT_EQ(m->Number(kVOKDbRecordCount), 0u);
  ASSERT_EQ(add("g", "cy"), kVOKOk);
  // Even with the database emptied the numbering goes on: 1 and 3 were the last records left, and
  // the next is 4.
  EXPECT_EQ(m->Get(VOK_ID_FIELD_NAME), 4u);
}

TEST_F(EngineTest, SelectionsAndMoves) {
  std::unique_ptr<Module> module;
  auto session = Begin(&module);
  Module& m = *module;
  // With nothing selected, going to the first record fails as not found, while the relative moves
  // report the end they would run past.
  EXPECT_EQ(m.OnHandle(kVOKDbMoveFirst), kVOKHostNotFound);
  EXPECT_EQ(m.OnHandle(kVOKDbMoveNext), kVOKEndOfSelection);
  EXPECT_EQ(m.OnHandle(kVOKDbMovePrevious), kVOKBeginningOfSelection);
  // The four ads get identifiers 1 to 4 with Impressions 3, 1, 2 and 4, so the expected lists
  // below can be read back to the order of the records.
  AddAd(m, "Sports", "b", 3);
  AddAd(m, "News", "a", 1);
  AddAd(m, "Sports", "a", 2);
  AddAd(m, "Sports", "B", 4);
  ASSERT_EQ(m.Close(), kVOKOk);

  session = Begin(&module);
  Module& n = *module;
  // A new handle selects every record in identifier order, the first current.
  EXPECT_EQ(n.Number(kVOKDbSearchCount), 4u);
  EXPECT_EQ(n.GetText("Ad Name"), "b");
  EXPECT_EQ(n.Number(kVOKDbRecordCount), 4u);
  // Names sort by their bytes: "b" is 0x62, "a" is 0x61 and "B" is 0x42, so descending order puts
  // the capital last.
  ASSERT_EQ(n.Search("Group = 'Sports' ORDER BY Ad Name DESC"), kVOKOk);
  EXPECT_EQ(n.Number(kVOKDbSearchCount), 3u);
  EXPECT_EQ(n.Walk("Ad Name"), (std::vector<std::string>{"b", "a", "B"}));  // byte order
  EXPECT_EQ(n.OnHandle(kVOKDbMoveNext), kVOKEndOfSelection);
  EXPECT_EQ(n.GetText("Ad Name"), "B");  // a failed move leaves the current record
  ASSERT_EQ(n.Search("Active='1' ORDER BY Group"), kVOKOk);  // ties by identifier
  // "News" comes first with record 2, whose value is 1. The three "Sports" ads tie and follow by
  // identifier, 1, 3 and 4, which gives 3, 2 and 4.
  EXPECT_EQ(n.Walk("Impressions"), (std::vector<std::string>{"1", "3", "2", "4"}));
  ASSERT_EQ(n.OnHandle(kVOKDbMoveFirst), kVOKOk);
  EXPECT_EQ(n.OnHandle(kVOKDbMovePrevious), kVOKBeginningOfSelection);
  // A forward move happens in full or not at all: three steps reach the fourth and last record,
  // and one more is refused without moving.
  EXPECT_EQ(n.Forward(3), kVOKOk);
  EXPECT_EQ(n.GetSigned("Impressions"), 4);
  EXPECT_EQ(n.Forward(1), kVOKEndOfSelection);
  EXPECT_EQ(n.GetSigned("Impressions"), 4);
  // A move by identifier also sets the place in the list. The order is 2, 1, 3, 4, so the walk now
  // stands on the second entry.
  EXPECT_EQ(n.MoveTo(1), kVOKOk);
  EXPECT_EQ(n.GetSigned("Impressions"), 3);
  EXPECT_EQ(n.MoveTo(99), kVOKHostNotFound);
  EXPECT_EQ(n.GetSigned("Impressions"), 3);

  // A record erased while selected reads as empty; the walk goes on.
  ASSERT_EQ(n.Erase(1), kVOKOk);
  EXPECT_EQ(n.GetText("Ad Name"), "");
  EXPECT_EQ(n.OnHandle(kVOKDbUpdateRecord), kVOKHostNotFound);
  EXPECT_EQ(n.OnHandle(kVOKDbMoveNext), kVOKOk);
  EXPECT_EQ(n.GetSigned("Impressions"), 2);

  // Edits reach the record only through UpdateRecord; a move drops them.
  ASSERT_EQ(n.SetSigned("Impressions", 20), kVOKOk);
  EXPECT_EQ(n.GetSigned("Impressions"), 20);
  ASSERT_EQ(n.OnHandle(kVOKDbMovePrevious), kVOKOk);
  ASSERT_EQ(n.OnHandle(kVOKDbMoveNext), kVOKOk);
  EXPECT_EQ(n.GetSigned("Impressions"), 2);

  ASSERT_EQ(n.Search("Group='Nowhere'"), kVOKOk);
  EXPECT_EQ(n.Number(kVOKDbSearchCount), 0u);
  EXPECT_EQ(n.OnHandle(kVOKDbMoveFirst), kVOKHostNotFound);
  ASSERT_EQ(n.OnHandle(kVOKDbClearSearch), kVOKOk);
  // Clearing the search selects all records afresh, so the erased one no longer counts.
  EXPECT_EQ(n.Number(kVOKDbSearchCount), 3u);
}

void EngineTest::LongSelectionIsOneFixedList() {
  // The ads are named n0 to n699 with Impressions 0 to 699 and get identifiers one higher, so the
  // record with value i has identifier i + 1. The steps below rely on that.
  constexpr int kAds = 700;
  {
    std::unique_ptr<Module> module;
    auto session = Begin(&module);
    for (int i = 0; i < kAds; ++i) AddAd(*module, "Sports", "n" + std::to_string(i), i);
    ASSERT_EQ(module->Close(), kVOKOk);
  }
  std::unique_ptr<Module> module;
  auto session = Begin(&module);
  Module& m = *module;
  ASSERT_EQ(m.Search("Group='Sports' ORDER BY Impressions DESC"), kVOKOk);
  EXPECT_EQ(m.Number(kVOKDbSearchCount), static_cast<uint32_t>(kAds));
  std::vector<std::string> walked = m.Walk("Impressions"), expected;
  for (int i = kAds - 1; i >= 0; --i) expected.push_back(std::to_string(i));
  EXPECT_EQ(walked, expected);
  // The walk ended on the last record, value 0. Going back 300 places one by one reaches 300 and
  // makes the engine read earlier parts of the list again.
  for (int back = 1; back <= 300; ++back) ASSERT_EQ(m.OnHandle(kVOKDbMovePrevious), kVOKOk);
  EXPECT_EQ(m.GetSigned("Impressions"), 300);
  ASSERT_EQ(m.OnHandle(kVOKDbMoveFirst), kVOKOk);
  // The list starts at 699, so 650 places on the value is 49. The next move, by 700, would pass
  // the end and leaves it there.
  EXPECT_EQ(m.Forward(650), kVOKOk);
  EXPECT_EQ(m.GetSigned("Impressions"), kAds - 1 - 650);
  EXPECT_EQ(m.Forward(kAds), kVOKEndOfSelection);
  EXPECT_EQ(m.GetSigned("Impressions"), kAds - 1 - 650);
  // Identifier 1 has value 0, the lowest, and so stands at the end of a descending list; the
  // record before it has value 1.
  ASSERT_EQ(m.MoveTo(1), kVOKOk);  // the last of the list
  EXPECT_EQ(m.OnHandle(kVOKDbMoveNext), kVOKEndOfSelection);
  ASSERT_EQ(m.OnHandle(kVOKDbMovePrevious), kVOKOk);
  EXPECT_EQ(m.GetSigned("Impressions"), 1);

  // The session's own writes: the searched field changed, a record added
  // and one erased leave the selection as it was fixed.
  ASSERT_EQ(m.Search("Group='Sports'"), kVOKOk);
  // Record 1 leaves the searched group, "late" is added as identifier 701 and record 700 is
  // erased. The selection already fixed must keep its 700 places through all three.
  ASSERT_EQ(m.SetText("Group", "News"), kVOKOk);
  ASSERT_EQ(m.OnHandle(kVOKDbUpdateRecord), kVOKOk);
  AddAd(m, "Sports", "late", kAds);
  ASSERT_EQ(m.Erase(kAds), kVOKOk);
  EXPECT_EQ(m.Number(kVOKDbSearchCount), static_cast<uint32_t>(kAds));
  walked = m.Walk("Group");
  ASSERT_EQ(walked.size(), static_cast<size_t>(kAds));
  EXPECT_EQ(walked.front(), "News");
  EXPECT_EQ(walked.back(), "");  // erased
  // Of the 700 places one now reads "News" and one is empty, which leaves 698. The added ad is not
  // among them.
  EXPECT_EQ(std::count(walked.begin(), walked.end(), "Sports"), kAds - 2);
  ASSERT_EQ(m.Search("Group='Sports'"), kVOKOk);  // a new search sees them
  // Without record 1 and record 700, but with 701, the new selection has 699 entries.
  EXPECT_EQ(m.Number(kVOKDbSearchCount), static_cast<uint32_t>(kAds - 1));

  // In identifier order a move to a record outside the window takes the
  // window at the record's place: records 2..699 and 701 ("late").
  EXPECT_EQ(m.Forward(kAds - 2), kVOKOk);
  EXPECT_EQ(m.GetText("Ad Name"), "late");
  // One move and what must hold after it. `name` is checked after refused moves too, so a move
  // that fails but still shifts the current record is caught.
  struct Step {
    VOKCode selector;
    uint32_t id;  // for a move to a record
    VOKCode code;
    const char* name;  // of the current record afterwards
  };
  // Names run one behind identifiers: record 5 is "n4". The jumps go far apart in both directions
  // and are followed by single steps, which come out right only if the place in the list was found
  // along with the record.
  const Step steps[] = {
      {kVOKDbMoveToRecord, 5, kVOKOk, "n4"},
      {kVOKDbMovePrevious, 0, kVOKOk, "n3"},
      {kVOKDbMoveToRecord, 1, kVOKHostNotFound, "n3"},  // no longer selected
      {kVOKDbMoveToRecord, 600, kVOKOk, "n599"},
      {kVOKDbMoveNext, 0, kVOKOk, "n600"},
      {kVOKDbMoveToRecord, 700, kVOKHostNotFound, "n600"},  // erased
      {kVOKDbMoveToRecord, 699, kVOKOk, "n698"},
      {kVOKDbMoveNext, 0, kVOKOk, "late"},
      {kVOKDbMoveNext, 0, kVOKEndOfSelection, "late"},
      {kVOKDbMoveToRecord, 2, kVOKOk, "n1"},
      {kVOKDbMovePrevious, 0, kVOKBeginningOfSelection, "n1"},
  };
  for (const Step& step : steps) {
    VOKCode code =
        step.selector == kVOKDbMoveToRecord ? m.MoveTo(step.id) : m.OnHandle(step.selector);
    EXPECT_EQ(code, step.code) << step.name;
    EXPECT_EQ(m.GetText("Ad Name"), step.name);
  }
  EXPECT_EQ(m.Number(kVOKDbSearchCount), static_cast<uint32_t>(kAds - 1));
}

// TEST_F ties a test to one fixture, so the body is a member function that two tests call: here on
// the store in memory or on PostgreSQL, below on a file read through snapshots.
TEST_F(EngineTest, ALongSelectionIsOneFixedList) { LongSelectionIsOneFixedList(); }
TEST_F(SnapshotTest, ALongSelectionIsOneFixedList) { LongSelectionIsOneFixedList(); }

TEST_F(EngineTest, RefusedCriteriaFailTheSearchWithAReport) {
  std::unique_ptr<Module> module;
  auto session = Begin(&module);
  Module& m = *module;
  AddAd(m, "Sports", "a");
  ASSERT_EQ(m.Search("Group='Sports'"), kVOKOk);
  // The fourteenth character, counted from 1, is the "1" after "OR ", where a field name would
  // have to stand. The report checked below must point there, and the rest of the text is not run.
  EXPECT_EQ(m.Search("Group='x' OR 1=1; DROP TABLE vok_t1"), kVOKHostSyntax);
  EXPECT_EQ(m.Search("Impressions='many'"), kVOKHostTypeMismatch);
  auto reports = session->TakeReports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_NE(reports[0].advice.find("character 14"), std::string::npos) << reports[0].advice;
  // Taking the reports hands them over, so a second call finds none.
  EXPECT_TRUE(session->TakeReports().empty());
  // The selection made by the good search is still in place after both refusals.
  EXPECT_EQ(m.Number(kVOKDbSearchCount), 1u);  // the selection is unchanged
  EXPECT_EQ(m.Number(kVOKDbRecordCount), 1u);
}

TEST_F(EngineTest, TransactionsCommitAtCloseAndRollBackAtTheEndOfARequest) {
  std::unique_ptr<Module> module;
  auto session = Begin(&module);
  AddAd(*module, "Sports", "kept");
  ASSERT_EQ(module->Close(), kVOKOk);
  // After a commit a rollback has nothing to undo; the later sessions must still find "kept".
  session->Rollback();  // nothing is left to roll back

  session = Begin(&module);
  AddAd(*module, "Sports", "lost");
  // The connection is still open, so this commit rolls back. That does not count as a failed
  // commit, hence the check that follows.
  session->Commit();  // the module never closed the connection
  EXPECT_FALSE(session->CommitFailed());

  auto other = Begin(&module);
  EXPECT_EQ(module->Walk("Ad Name"), (std::vector<std::string>{"kept"}));
  other.reset();  // a session dropped with its connection open rolls back too
  session = Begin(&module);
  EXPECT_EQ(module->Number(kVOKDbRecordCount), 1u);
}

// Closing the connection does not commit: the host commits when the
// request succeeded and rolls back otherwise, whatever the module closed.
TEST_F(EngineTest, ARequestsChangesAreKeptOnlyWhenTheHostCommits) {
  std::unique_ptr<Module> module;
  auto session = Begin(&module);
  AddAd(*module, "Sports", "rolled back");
  // Closes as the module would, without the commit that Module::Close() adds, so the test decides
  // what the host does next.
  ASSERT_EQ(module->Call(kVOKDbCloseConnection), kVOKOk);
  uint32_t count = 0;  // closed: no more calls
  EXPECT_EQ(module->OnHandle(kVOKDbRecordCount, 0, 0, 0, 0, W(&count)), kVOKHostNoConnection);
  session->Rollback();

  session = Begin(&module);
  AddAd(*module, "Sports", "thrown away");
  ASSERT_EQ(module->Call(kVOKDbCloseConnection), kVOKOk);
  // Destroying the session must undo the change just as Rollback() did above.
  session.reset();  // as when the call threw: the session goes without a commit

  session = Begin(&module);
  AddAd(*module, "Sports", "first");
  ASSERT_EQ(module->Call(kVOKDbCloseConnection), kVOKOk);
  // Reopened within the request, the same store goes on with the same
  // transaction; another store is refused.
  ASSERT_EQ(module->Connect(), kVOKOk);
  ASSERT_EQ(module->Open("Ads", kVOKOpenRecords), kVOKOk);
  AddAd(*module, "Sports", "second");
  ASSERT_EQ(module->Call(kVOKDbCloseConnection), kVOKOk);
  // Refused because the changes made so far belong to another store: one commit could not cover
  // both.
  EXPECT_EQ(module->Connect("Ads,user,secret"), kVOKHostRefused);
  session->Commit();
  EXPECT_FALSE(session->CommitFailed());

  session = Begin(&module);
  EXPECT_EQ(module->Walk("Ad Name"), (std::vector<std::string>{"first", "second"}));
}

TEST_F(EngineTest, TheJournalHoldsEachCommittedChangeOfAField) {
  // The three texts are path, login and address, as the journal lines show. The second has no
  // login, which the filter further down makes use of.
  const RequestInfo alice{"/add.html", "alice", "10.0.0.1"}, bob{"/edit.html", "", "::1"};
  std::unique_ptr<Module> module;
  auto session = Begin(&module, "Ads", alice);
  AddAd(*module, "Sports", "one");
  ASSERT_EQ(module->Close(), kVOKOk);
  session = Begin(&module, "Ads", bob);
  ASSERT_EQ(module->MoveTo(1), kVOKOk);
  ASSERT_EQ(module->SetSigned("Impressions", 5), kVOKOk);
  // A field set to the value it already has makes no entry, so this update is journalled for
  // Impressions alone.
  ASSERT_EQ(module->SetText("Group", "Sports"), kVOKOk);  // unchanged: no entry
  ASSERT_EQ(module->OnHandle(kVOKDbUpdateRecord), kVOKOk);
  ASSERT_EQ(module->Close(), kVOKOk);
  session = Begin(&module, "Ads", bob);  // rolled back: no entry
  ASSERT_EQ(module->MoveTo(1), kVOKOk);
  ASSERT_EQ(module->SetSigned("Impressions", 6), kVOKOk);
  ASSERT_EQ(module->OnHandle(kVOKDbUpdateRecord), kVOKOk);
  session->Rollback();
  EXPECT_EQ(Journal(), (std::vector<std::string>{
                           "Ads 1 Group: - > Sports /add.html alice 10.0.0.1",
                           "Ads 1 Ad Name: - > one /add.html alice 10.0.0.1",
                           "Ads 1 Active: - > 1 /add.html alice 10.0.0.1",
                           "Ads 1 Impressions: - > 0 /add.html alice 10.0.0.1",
                           "Ads 1 Impressions: 0 > 5 /edit.html  ::1",
                       }));

  // A failed import leaves no entry; a deletion lists every field's last value.
  std::ofstream(root_ / "files" / "bad.csv") << "Ad Name,Impressions\nx,1\ny,many\n";
  // The stream is a temporary: it is closed, and the file complete, by the end of the statement,
  // before the import opens it.
  std::ofstream(root_ / "files" / "good.csv") << "Ad Name,Impressions\nz,7\n";
  session = Begin(&module, "Ads", bob);
  uint32_t added = 0;
  // The bad file fails on its second record, after a first that was good. The good import then
  // gets identifier 2, so the failed one left neither a record nor a used identifier.
  EXPECT_NE(module->Import("bad.csv", &added), kVOKOk);
  EXPECT_EQ(module->Import("good.csv", &added), kVOKOk);
  EXPECT_EQ(module->Erase(1), kVOKOk);
  ASSERT_EQ(module->Close(), kVOKOk);
  JournalFilter later;
  later.records = {1, 2};
  // An empty login is a filter of its own: it keeps the entries without a login and drops those of
  // "alice". Leaving it unset would match any.
  later.login = "";
  // One entry comes from the edit, two from the imported record's fields, and one for each field
  // of the layout from the erased record.
  EXPECT_EQ(Journal(later).size(), 1 + 2 + std::size(vok_test::kBannerAdLayout));
  later.field = "Impressions";
  EXPECT_EQ(Journal(later), (std::vector<std::string>{
                                "Ads 1 Impressions: 0 > 5 /edit.html  ::1",
                                "Ads 2 Impressions: - > 7 /edit.html  ::1",
                                "Ads 1 Impressions: 5 > - /edit.html  ::1",
                            }));
}

TEST_F(EngineTest, ARequestNotCountedKeepsItsChangesInTheJournalOnly) {
  std::unique_ptr<Module> module;
  auto session = Begin(&module, "Ads", {"/ads.html", "", "10.0.0.3"});
  AddAd(*module, "Sports", "one", 4);
  ASSERT_EQ(module->Close(), kVOKOk);
  session = Begin(&module, "Ads", {"/BannerAd.vokmodule", "", "10.0.0.3"});
  ASSERT_EQ(module->MoveTo(1), kVOKOk);
  ASSERT_EQ(module->SetSigned("Impressions", 5), kVOKOk);
  ASSERT_EQ(module->OnHandle(kVOKDbUpdateRecord), kVOKOk);
  ASSERT_EQ(module->Call(kVOKDbCloseConnection), kVOKOk);  // the request succeeded
  // The connection was closed, as after a request that succeeded, so the change is journalled as 4
  // > 5 with the reason while the store keeps 4.
  session->NotCounted("repeated click within 30 s");
  session = Begin(&module, "Ads");  // a request that never closed its connection leaves nothing
  ASSERT_EQ(module->MoveTo(1), kVOKOk);
  ASSERT_EQ(module->SetSigned("Impressions", 6), kVOKOk);
  ASSERT_EQ(module->OnHandle(kVOKDbUpdateRecord), kVOKOk);
  // Here the connection is still open, so the request does not count as completed and not even a
  // journal entry is left.
  session->NotCounted("prefetch");

  session = Begin(&module);
  ASSERT_EQ(module->MoveTo(1), kVOKOk);
  EXPECT_EQ(module->GetSigned("Impressions"), 4);
  session->Rollback();
  JournalFilter filter;
  filter.field = "Impressions";
  EXPECT_EQ(Journal(filter), (std::vector<std::string>{
                                 "Ads 1 Impressions: - > 4 /ads.html  10.0.0.3",
                                 "Ads 1 Impressions: 4 > 5 /BannerAd.vokmodule  10.0.0.3 "
                                 "(repeated click within 30 s)",
                             }));
}

TEST_F(EngineTest, TheJournalIsFilteredByTimeAndPrunedWhenOld) {
  constexpr int64_t kDay = 86'400'000;
  const int64_t start = now_ms_;
  std::unique_ptr<Module> module;
  for (const char* login : {"alice", "bob", "alice"}) {
    auto session = Begin(&module, "Ads", {"/p.html", login, "10.0.0.2"});
    AddAd(*module, "Sports", login);
    ASSERT_EQ(module->Close(), kVOKOk);
    // The ads are added at the start, 200 days and 400 days later, and the clock ends 600 days
    // after the start.
    now_ms_ += 200 * kDay;
  }
  // A time of 0 sets no limit on that side, and an unset login matches any. Three ads with four
  // entries each make 12. The last two cases show that from_ms is included and to_ms is not: the
  // range up to day 200 leaves out the ad added exactly then.
  struct Case {
    std::string field;
    std::optional<std::string> login;
    int64_t from_ms, to_ms;
    size_t entries;
  } cases[] = {
      {"", std::nullopt, 0, 0, 12},
      {"Ad Name", std::nullopt, 0, 0, 3},
      {"Ad Name", "alice", 0, 0, 2},
      {"", "carol", 0, 0, 0},
      {"Ad Name", std::nullopt, start + 1, 0, 2},
      {"Ad Name", std::nullopt, start, start + 200 * kDay, 1},
  };
  for (const Case& c : cases) {
    JournalFilter filter;
    filter.field = c.field;
    filter.login = c.login;
    filter.from_ms = c.from_ms;
    filter.to_ms = c.to_ms;
    EXPECT_EQ(Journal(filter).size(), c.entries) << c.field << " " << c.login.value_or("*");
  }
  // Newest first the names are alice, bob, alice; skipping one and taking one gives bob.
  JournalFilter page;
  page.field = "Ad Name";
  page.newest_first = true;
  page.limit = 1;
  page.offset = 1;
  EXPECT_EQ(Journal(page),
            (std::vector<std::string>{"Ads 2 Ad Name: - > bob /p.html bob 10.0.0.2"}));

  // The limit is 400 days. The first ad's entries are 600 days old and go; the second's are
  // exactly 400 and stay, as only older ones are pruned.
  engine_->PruneJournal();  // 600 days after the first entry, 400 after the second
  page.newest_first = false;
  // The offset is still 1, yet both remaining entries are expected: without a limit nothing is
  // skipped.
  page.limit = 0;
  EXPECT_EQ(Journal(page), (std::vector<std::string>{
                               "Ads 2 Ad Name: - > bob /p.html bob 10.0.0.2",
                               "Ads 3 Ad Name: - > alice /p.html alice 10.0.0.2",
                           }));
}

TEST_F(EngineTest, TheJournalIsKeptForEverWhenNoDaysAreSet) {
  // The engine has to be closed before the options can change, since it takes them when it opens.
  engine_.reset();
  options_.journal_keep_days = 0;
  std::string error;
  engine_ = Engine::Open(options_, &error);
  ASSERT_TRUE(engine_) << error;
  std::unique_ptr<Module> module;
  auto session = Begin(&module);
  AddAd(*module, "Sports", "kept");
  ASSERT_EQ(module->Close(), kVOKOk);
  // A thousand days is far beyond the default of 400, and the four entries of the one ad must
  // still be there after the pruning.
  now_ms_ += int64_t{1000} * 86'400'000;
  engine_->PruneJournal();
  EXPECT_EQ(Journal().size(), 4u);
}

TEST_F(EngineTest, TheJournalSkipsTheDatabasesSetAside) {
  engine_.reset();
  options_.journal_skip = {"Ads"};
  std::string error;
  engine_ = Engine::Open(options_, &error);
  ASSERT_TRUE(engine_) << error;
  for (const char* name : {"Ads", "Bank"}) {
    std::unique_ptr<Module> module;
    auto session = Begin(&module, name);
    AddAd(*module, "Sports", name);
    ASSERT_EQ(module->Close(), kVOKOk);
  }
  JournalFilter filter;
  filter.field = "Ad Name";
  // Both databases were written in the same way, and only the one not set aside has an entry. It
  // counts its own records, hence identifier 1. The request was empty, which leaves the three
  // spaces at the end.
  EXPECT_EQ(Journal(filter), (std::vector<std::string>{"Bank 1 Ad Name: - > Bank   "}));
}

TEST_F(EngineTest, ConcurrentCountersLoseNoUpdate) {
  {
    std::unique_ptr<Module> module;
    auto session = Begin(&module);
    AddAd(*module, "Sports", "counter");
    ASSERT_EQ(module->Close(), kVOKOk);
  }
  // 32 threads add 200 each, so the counter must end at 6400. A single update overwritten by
  // another would leave it lower.
  constexpr int kThreads = 32, kRounds = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Run as the host runs them: a first attempt that lost to another's
    // update runs again, locked.
    threads.emplace_back([this] {
      for (int i = 0; i < kRounds; ++i)
        RunRequest([](Module& m) { return CountOne(m, "counter"); });
    });
  }
  for (auto& thread : threads) thread.join();
  std::unique_ptr<Module> module;
  auto session = Begin(&module);
  ASSERT_EQ(module->Search("Ad Name='counter'"), kVOKOk);
  EXPECT_EQ(module->GetSigned("Impressions"), kThreads * kRounds);
}

TEST_F(SnapshotTest, OfTwoUpdatesFromOneSnapshotTheLaterRunsAgainAndSavesNothing) {
  {
    std::unique_ptr<Module> module;
    auto session = Begin(&module);
    AddAd(*module, "Sports", "a", 5);
    AddAd(*module, "Sports", "b", 7);
    ASSERT_EQ(module->Close(), kVOKOk);
  }
  std::unique_ptr<Module> first, second;
  // Both sessions are begun before either writes, so both start from the state with 5 and 7.
  auto one = Begin(&first), two = Begin(&second);
  ASSERT_EQ(first->Search("Group='Sports'"), kVOKOk);
  ASSERT_EQ(second->Search("Ad Name='a'"), kVOKOk);
  EXPECT_EQ(first->GetSigned("Impressions"), 5);
  EXPECT_EQ(second->GetSigned("Impressions"), 5);
  ASSERT_EQ(second->SetSigned("Impressions", 6), kVOKOk);
  ASSERT_EQ(second->OnHandle(kVOKDbUpdateRecord), kVOKOk);
  EXPECT_EQ(second->GetSigned("Impressions"), 6);  // its own change, before the close
  EXPECT_EQ(first->GetSigned("Impressions"), 5);   // not another's
  ASSERT_EQ(second->Close(), kVOKOk);
  // The second session has committed, and a new snapshot sees its 6 while the first session still
  // reads 5 below.
  EXPECT_EQ(Impressions("a"), 6);

  EXPECT_EQ(first->GetSigned("Impressions"), 5);  // its snapshot
  // The first session's updates are accepted although record 1 has changed since: they are held
  // back, and the conflict is found when it commits.
  ASSERT_EQ(first->SetSigned("Impressions", 6), kVOKOk);
  ASSERT_EQ(first->OnHandle(kVOKDbUpdateRecord), kVOKOk);
  ASSERT_EQ(first->OnHandle(kVOKDbMoveNext), kVOKOk);  // b, not changed meanwhile
  ASSERT_EQ(first->SetSigned("Impressions", 8), kVOKOk);
  ASSERT_EQ(first->OnHandle(kVOKDbUpdateRecord), kVOKOk);
  EXPECT_EQ(first->Close(), kVOKHostStorageError);
  EXPECT_TRUE(one->ShouldRetry());
  EXPECT_EQ(Impressions("a"), 6);
  // Record 2 had no conflict of its own, but it was changed in the same request, so its 8 is
  // dropped with the rest.
  EXPECT_EQ(Impressions("b"), 7);  // nothing of the failed attempt is kept
  JournalFilter changes;
  changes.field = "Impressions";
  // The lost attempt is missing from the journal as well: there are the two additions and the one
  // update that was kept.
  EXPECT_EQ(Journal(changes),
            (std::vector<std::string>{"Ads 1 Impressions: - > 5   ", "Ads 2 Impressions: - > 7   ",
                                      "Ads 1 Impressions: 5 > 6   "}));
}

// A commit handed on (as the host does for an answer it holds back) ends on
// the committer's thread, not the caller's: one of two updates from the same
// snapshot is kept, the other asks for its request to run again, and a
// later snapshot sees the kept one once its end has been told.
TEST_F(SnapshotTest, AHandedOnCommitEndsOnTheCommitterOnceDurable) {
  {
    std::unique_ptr<Module> module;
    auto session = Begin(&module);
    AddAd(*module, "Sports", "a", 5);
    ASSERT_EQ(module->Close(), kVOKOk);
  }
  std::unique_ptr<Module> first, second;
  // The initialisers run in order and both sessions are open before either commits, so they share
  // the starting value 5.
  std::unique_ptr<Session> sessions[] = {Begin(&first), Begin(&second)};
  for (Module* m : {first.get(), second.get()}) {
    ASSERT_EQ(m->Search("Ad Name='a'"), kVOKOk);
    ASSERT_EQ(m->SetSigned("Impressions", 6), kVOKOk);
    ASSERT_EQ(m->OnHandle(kVOKDbUpdateRecord), kVOKOk);
    ASSERT_EQ(m->Call(kVOKDbCloseConnection), kVOKOk);
  }
  std::promise<std::thread::id> ended[2];
  for (int i = 0; i < 2; ++i) {
    // The callback runs on another thread, so it only passes on that thread's identity. The index
    // is copied because the loop goes on before the callback runs.
    sessions[i]->CommitThen([&ended, i] { ended[i].set_value(std::this_thread::get_id()); });
  }
  // Waiting here also makes it right to look at the sessions afterwards: until its callback has
  // run, a session handed on must not be touched.
  for (std::promise<std::thread::id>& end : ended) {
    EXPECT_NE(end.get_future().get(), std::this_thread::get_id());
  }
  // The two answers must differ, which means that exactly one update lost. The value is then 6
  // rather than 7, as the loser is not run again here.
  EXPECT_NE(sessions[0]->ShouldRetry(), sessions[1]->ShouldRetry());
  EXPECT_EQ(Impressions("a"), 6);
}

TEST_F(SnapshotTest, AWriteThatCannotBeBufferedNeedsTheLatestSnapshot) {
  {
    std::unique_ptr<Module> module;
    auto session = Begin(&module);
    AddAd(*module, "Sports", "a");
    ASSERT_EQ(module->Close(), kVOKOk);
  }
  // On the latest snapshot: an update, an added record, and a search that
  // sees the update, in one attempt.
  EXPECT_EQ(RunRequest([&](Module& m) {
              if (!CountOne(m, "a")) return false;
              m.OnHandle(kVOKDbCreateRecord);
              m.SetText("Ad Name", "b");
              if (m.OnHandle(kVOKDbAddRecord) != kVOKOk) return false;
              return m.Search("Ad Name='a'") == kVOKOk && m.GetSigned("Impressions") == 1;
            }),
            0);
  // After another session's commit the request runs again and the first
  // attempt keeps nothing.
  int runs = 0;
  EXPECT_EQ(RunRequest([&](Module& m) {
              if (!CountOne(m, "a")) return false;
              // Only the first run lets another request commit in the middle. In the rerun `runs`
              // is 1, so nothing disturbs it and it can finish.
              if (runs++ == 0) RunRequest([&](Module& other) { return CountOne(other, "b"); });
              m.OnHandle(kVOKDbCreateRecord);
              m.SetText("Ad Name", "c");
              return m.OnHandle(kVOKDbAddRecord) == kVOKOk;
            }),
            1);
  std::unique_ptr<Module> module;
  auto session = Begin(&module);
  EXPECT_EQ(module->Walk("Ad Name"), (std::vector<std::string>{"a", "b", "c"}));
  // The first part left 1 and the request that ran twice added 1 once. The update of its abandoned
  // attempt would otherwise have made it 3.
  EXPECT_EQ(Impressions("a"), 2);
  EXPECT_EQ(Impressions("b"), 1);
}

TEST_F(SnapshotTest, AnUpdateOfAUniqueFieldAnswersVUnq) {
  RunRequest([&](Module& m) {
    if (m.Open("Credit", kVOKOpenDefineFields) != kVOKOk) return false;
    m.AddField("Username", 0x06060019);
    m.AddField("Balance", 0x00020000);
    for (const char* user : {"ann", "bob"}) {
      m.OnHandle(kVOKDbCreateRecord);
      m.SetText("Username", user);
      if (m.OnHandle(kVOKDbAddRecord) != kVOKOk) return false;
    }
    return true;
  });
  // Lives outside the request, so it holds the code of the last attempt.
  VOKCode clash = kVOKOk;
  RunRequest([&](Module& m) {
    if (m.Open("Credit", kVOKOpenRecords) != kVOKOk || m.Search("Username='bob'") != kVOKOk)
      return false;
    m.SetSigned("Balance", 10);
    if (m.OnHandle(kVOKDbUpdateRecord) != kVOKOk) return false;
    m.SetText("Username", "ann");
    clash = m.OnHandle(kVOKDbUpdateRecord);
    // A busy answer makes the work fail, so RunRequest() can run it again. Any other code lets the
    // request go on to its commit, so the balance set before the clash is kept.
    return clash != kVOKHostBusy;
  });
  EXPECT_EQ(clash, kVOKNotUnique);
  std::unique_ptr<Module> m;
  auto session = Begin(&m, "Credit");
  EXPECT_EQ(m->Walk("Username"), (std::vector<std::string>{"ann", "bob"}));
  ASSERT_EQ(m->Search("Username='bob'"), kVOKOk);
  // The refused name did not take the earlier update of the same record with it.
  EXPECT_EQ(m->GetSigned("Balance"), 10);
}

TEST_F(SnapshotTest, ReadsGoOnWhileALockedSessionHoldsTheLock) {
  {
    std::unique_ptr<Module> module;
    auto session = Begin(&module);
    AddAd(*module, "Sports", "a", 3);
    ASSERT_EQ(module->Close(), kVOKOk);
  }
  // The attempt number alone makes this session a locked one, which holds the write lock from its
  // connection until it closes.
  auto locked = engine_->NewSession({}, "", kFirstLockedAttempt);
  Module holder(*locked);
  ASSERT_EQ(holder.Connect(), kVOKOk);
  std::unique_ptr<Module> reader;
  auto session = Begin(&reader);
  ASSERT_EQ(reader->Search("Ad Name='a'"), kVOKOk);
  EXPECT_EQ(reader->GetSigned("Impressions"), 3);
  // Closing after reads only must not wait for the lock either, nor ask for another run, although
  // the holder is still open.
  EXPECT_EQ(reader->Close(), kVOKOk);
  EXPECT_FALSE(session->ShouldRetry());
  ASSERT_EQ(holder.Close(), kVOKOk);
}

// Records read from snapshots are kept between requests (the store's row
// cache): every read still answers what its own snapshot holds.
TEST_F(SnapshotTest, KeptRecordsAnswerWhatEachSnapshotHolds) {
  {
    std::unique_ptr<Module> module;
    auto session = Begin(&module);
    AddAd(*module, "Sports", "a", 1);
    AddAd(*module, "Sports", "b", 2);
    ASSERT_EQ(module->Close(), kVOKOk);
  }
  // Each call opens a session and with it a new snapshot, then searches and reads both ads. Any
  // record kept from before must match what that snapshot holds.
  auto walk = [&] {
    std::unique_ptr<Module> module;
    auto session = Begin(&module);
    EXPECT_EQ(module->Search("Group='Sports'"), kVOKOk);
    return module->Walk("Impressions");
  };
  using Texts = std::vector<std::string>;
  EXPECT_EQ(walk(), (Texts{"1", "2"}));
  EXPECT_EQ(walk(), (Texts{"1", "2"}));  // now from the kept records

  // A snapshot older than a change reads the record as it held it, and what
  // it read is not kept for the snapshots after the change.
  std::unique_ptr<Module> old;
  // This snapshot is taken while the values are 1 and 2 and stays open across the change below.
  auto old_session = Begin(&old);
  ASSERT_EQ(old->Search("Group='Sports'"), kVOKOk);
  EXPECT_EQ(RunRequest([&](Module& m) { return CountOne(m, "a"); }), 0);
  EXPECT_EQ(walk(), (Texts{"2", "2"}));
  EXPECT_EQ(old->Walk("Impressions"), (Texts{"1", "2"}));
  // The old snapshot has just read record 1 as it was before the change. This walk fails if that
  // older value was kept for later readers.
  EXPECT_EQ(walk(), (Texts{"2", "2"}));
  EXPECT_EQ(old->Close(), kVOKOk);

  // A write rolled back leaves the record as the store holds it.
  {
    auto locked = engine_->NewSession({}, "", kFirstLockedAttempt);
    Module m(*locked);
    ASSERT_EQ(m.Connect(), kVOKOk);
    ASSERT_TRUE(CountOne(m, "b"));
    // The module closes as if all were well and the host then rolls back, so the 3 that the
    // session wrote for "b" must not be answered to anyone.
    EXPECT_EQ(m.Call(kVOKDbCloseConnection), kVOKOk);
    locked->Rollback();
  }
  EXPECT_EQ(walk(), (Texts{"2", "2"}));

  // Another process's commits, before and after this one's next write.
  std::string error;
  // A second engine on the same file shares nothing in memory with the first, so its commits reach
  // the first only through the store, as those of another process would.
  auto other = Engine::Open(options_, &error);
  ASSERT_TRUE(other) << error;
  auto count_elsewhere = [&](const std::string& name) {
    // A locked attempt is not asked to run again, so this helper can do without the retry loop and
    // expect success.
    auto session = other->NewSession({}, "", kFirstLockedAttempt);
    Module m(*session);
    ASSERT_EQ(m.Connect(), kVOKOk);
    ASSERT_TRUE(CountOne(m, name));
    ASSERT_EQ(m.Close(), kVOKOk);
  };
  count_elsewhere("b");
  EXPECT_EQ(walk(), (Texts{"2", "3"}));
  EXPECT_EQ(RunRequest([&](Module& m) { return CountOne(m, "a"); }), 0);
  // This engine's own write comes right after the foreign one, so it must not make the older value
  // of "b" pass for current. The walk is repeated because the second may answer from what the
  // first kept.
  EXPECT_EQ(walk(), (Texts{"3", "3"}));
  EXPECT_EQ(walk(), (Texts{"3", "3"}));
  count_elsewhere("b");
  EXPECT_EQ(walk(), (Texts{"3", "4"}));
  EXPECT_EQ(RunRequest([&](Module& m) { return CountOne(m, "a"); }), 0);
  EXPECT_EQ(walk(), (Texts{"4", "4"}));
  EXPECT_EQ(walk(), (Texts{"4", "4"}));
}

// The catalog kept between requests is the one each transaction reads: not
// a field that a locked session added and then lost (its schema version is
// the one a later field's commit gives the store), and a field another
// process adds.
TEST_F(SnapshotTest, TheKeptCatalogIsTheOneEachTransactionReads) {
  {
    std::unique_ptr<Module> module;
    auto session = Begin(&module);
    AddAd(*module, "G", "one");
    ASSERT_EQ(module->Close(), kVOKOk);
  }
  // The number of fields and the last one's name, as a first attempt (a
  // snapshot) or a locked attempt (on the writer) of `engine` reads them.
  auto fields = [](Engine& engine, int attempt) {
    auto session = engine.NewSession({}, "", attempt);
    Module m(*session);
    EXPECT_EQ(m.Connect(), kVOKOk);
    EXPECT_EQ(m.Open("Ads", kVOKOpenRecords), kVOKOk);
    uint32_t count = m.Number(kVOKDbFieldCount), type = 0;
    std::string last;
    if (count > 0) {
      EXPECT_EQ(m.FieldInfo(count - 1, &last, &type), kVOKOk);
    }
    session->Rollback();
    return std::to_string(count) + " " + last;
  };
  // Adds a field in a locked session, which reads it back; kept or lost.
  auto add_field = [&](Engine& engine, const std::string& field, bool keep) {
    auto session = engine.NewSession({}, "", kFirstLockedAttempt);
    Module m(*session);
    ASSERT_EQ(m.Connect(), kVOKOk);
    ASSERT_EQ(m.Open("Ads", kVOKOpenDefineFields), kVOKOk);
    // Counted before the field is added: the same number is afterwards the index of the new last
    // field.
    uint32_t count = m.Number(kVOKDbFieldCount), type = 0;
    ASSERT_EQ(m.AddField(field, 0x00020000), kVOKOk);
    std::string last;
    // Opens the database again in the other mode within the transaction, which makes the session
    // read the catalog with its uncommitted field.
    ASSERT_EQ(m.Open("Ads", kVOKOpenRecords), kVOKOk);
    EXPECT_EQ(m.Number(kVOKDbFieldCount), count + 1);
    EXPECT_EQ(m.FieldInfo(count, &last, &type), kVOKOk);
    EXPECT_EQ(last, field);
    if (keep) {
      ASSERT_EQ(m.Close(), kVOKOk);
    } else {
      session->Rollback();
    }
  };
  const std::string layout = std::to_string(std::size(vok_test::kBannerAdLayout));
  const std::string n = layout + " Next All";
  // Snapshot and locked sessions take turns, each twice: the first may fill what is kept, the
  // second may use it, and neither may hand the other a list that does not fit.
  for (int attempt : {0, kFirstLockedAttempt, 0, kFirstLockedAttempt})
    EXPECT_EQ(fields(*engine_, attempt), n) << attempt;

  add_field(*engine_, "Lost", false);
  for (int attempt : {0, kFirstLockedAttempt, 0, kFirstLockedAttempt})
    EXPECT_EQ(fields(*engine_, attempt), n) << attempt;
  add_field(*engine_, "Kept", true);
  const std::string kept = std::to_string(std::size(vok_test::kBannerAdLayout) + 1) + " Kept";
  for (int attempt : {0, kFirstLockedAttempt, 0, kFirstLockedAttempt})
    EXPECT_EQ(fields(*engine_, attempt), kept) << attempt;

  std::string error;
  auto other = Engine::Open(options_, &error);
  ASSERT_TRUE(other) << error;
  // The first engine is not told of this field and has to notice that the store's catalog changed.
  add_field(*other, "Later", true);
  const std::string later = std::to_string(std::size(vok_test::kBannerAdLayout) + 2) + " Later";
  for (int attempt : {0, kFirstLockedAttempt, 0, kFirstLockedAttempt})
    EXPECT_EQ(fields(*engine_, attempt), later) << attempt;
}

TEST_F(SnapshotTest, ConcurrentCountersLoseNoUpdateAndEveryRequestFinishes) {
  {
    std::unique_ptr<Module> module;
    auto session = Begin(&module);
    for (const char* name : {"a", "b", "c", "d"}) AddAd(*module, "Sports", name);
    ASSERT_EQ(module->Close(), kVOKOk);
  }
  constexpr int kThreads = 32, kRounds = 50;
  std::atomic<int> reruns{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Each thread goes through all four ads and starts at a different one, so at a given
        // moment threads partly meet on a record and partly do not. 32 threads times 50 rounds
        // make 1600 updates.
        std::string name(1, static_cast<char>('a' + (t + i) % 4));
        reruns += RunRequest([&](Module& m) { return CountOne(m, name); });
      }
    });
  }
  for (auto& thread : threads) thread.join();
  int32_t total = 0;
  for (const char* name : {"a", "b", "c", "d"}) total += Impressions(name);
  EXPECT_EQ(total, kThreads * kRounds);
  // Printed, not checked: how often requests collide depends on timing, while the sum above must
  // be right in any case.
  std::printf("%d requests ran %d times again\n", kThreads * kRounds, reruns.load());
}

// A long import on the embedded store writes its lines and journal entries
// ahead, in batches; the entries stay pending until its commit.
class LongImportTest : public SnapshotTest {
 protected:
  // With two fields a batch takes 1333 lines, as the counts further down show, so 3000 lines are
  // staged as 1333, 1333 and 334.
  static constexpr int kLines = 3000;  // staged in three batches of two fields

  // Reopens the engine with `hook` called after each staged batch.
  void Reopen(std::function<void()> hook) {
    // The old engine is closed before the new one opens the same file with the changed options.
    // The hook may itself call the engine, as the tests below do to look at the journal in the
    // middle of an import.
    engine_.reset();
    options_.import_batch_written = std::move(hook);
    std::string error;
    engine_ = Engine::Open(options_, &error);
    ASSERT_TRUE(engine_) << error;
  }
  // Adds one ad from /add.html, then imports files/many.csv (kLines ads)
  // from /import.html in a session left open in *session.
  void AddThenImport(std::unique_ptr<Session>* session, std::unique_ptr<Module>* module,
                     VOKCode expected = kVOKOk) {
    std::ofstream csv(root_ / "files" / "many.csv");
    csv << "Ad Name,Impressions\n";
    for (int i = 0; i < kLines; ++i) csv << "ad " << i << "," << i << "\n";
    // Closed by hand because the stream stays in scope while the import reads the file, and lines
    // still in its buffer would be missing.
    csv.close();
    *session = Begin(module, "Ads", {"/add.html", "", ""});
    AddAd(**module, "Sports", "first");
    // The first ad is committed and takes identifier 1 and four journal entries, so the import's
    // records are 2 to 3001. The import itself is left uncommitted, for the caller to end.
    ASSERT_EQ((*module)->Close(), kVOKOk);
    *session = Begin(module, "Ads", {"/import.html", "", ""});
    uint32_t added = 0;
    ASSERT_EQ((*module)->Import("many.csv", &added), expected);
    if (expected == kVOKOk) {
      EXPECT_EQ(added, static_cast<uint32_t>(kLines));
    }
  }
  // What the store holds: pending imports, staging tables, journal rows.
  std::vector<int64_t> Stored() {
    std::string error;
    // Reads the file through a connection of its own, past the engine, because the engine does not
    // show pending entries.
    auto raw = OpenSqlite(MakeSqliteTarget(options_.database_file), 1000, &error);
    EXPECT_TRUE(raw) << error;
    std::vector<int64_t> counts;
    for (const char* sql : {"SELECT COUNT(*) FROM vok_pending_imports",
                            "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'vok_staging_%'",
                            "SELECT COUNT(*) FROM vok_journal"}) {
      raw->Run(sql, {}, [&](const SqlRow& row) {
        // Each query yields one row; returning false ends it there.
        counts.push_back(row.Int(0));
        return false;
      });
    }
    return counts;
  }
  // The identifier the next ad added gets, read from its journal entry.
  int64_t NextAdId() {
    // Adds and commits a real ad, so it changes the store and belongs after the other checks. The
    // path marks its entries, from which the identifier is taken.
    std::unique_ptr<Module> module;
    auto session = Begin(&module, "Ads", {"/next.html", "", ""});
    AddAd(*module, "Sports", "next");
    EXPECT_EQ(module->Close(), kVOKOk);
    int64_t id = 0;
    std::string error;
    engine_->ReadJournal(
        "", {},
        [&](const JournalEntry& e) {
          if (e.request.path == "/next.html") id = e.record;
          return true;
        },
        &error);
    return id;
  }
};

TEST_F(LongImportTest, ItsEntriesShowWhenItCommitsAndAreNotPrunedBefore) {
  constexpr int64_t kDay = 86'400'000;
  int batches = 0;
  std::vector<size_t> seen;  // entries shown after each batch
  Reopen([&] {
    // The first add's entries, and those staged so far, are old by the
    // second batch, whose prune deletes only the add's.
    if (++batches == 1) now_ms_ += 401 * kDay;
    // Pruning runs while the import is still open. It may delete the four entries of the first add
    // but must leave the staged ones, which are just as old.
    if (batches == 2) engine_->PruneJournal();
    seen.push_back(Journal().size());
  });
  std::unique_ptr<Session> session;
  std::unique_ptr<Module> module;
  AddThenImport(&session, &module);
  // After the first batch only the first add's four entries show; the prune in the second removes
  // them. The staged ones do not appear at any point.
  EXPECT_EQ(seen, (std::vector<size_t>{4, 0, 0}));
  EXPECT_TRUE(Journal().empty());
  ASSERT_EQ(module->Close(), kVOKOk);
  // 3000 lines with two fields each give 6000 entries, all of them visible at once with the
  // commit.
  EXPECT_EQ(Journal().size(), 2u * kLines);
  JournalFilter ends;
  ends.records = {2, 1 + kLines};
  EXPECT_EQ(Journal(ends), (std::vector<std::string>{
                               "Ads 2 Ad Name: - > ad 0 /import.html  ",
                               "Ads 2 Impressions: - > 0 /import.html  ",
                               "Ads 3001 Ad Name: - > ad 2999 /import.html  ",
                               "Ads 3001 Impressions: - > 2999 /import.html  ",
                           }));
  EXPECT_EQ(Stored(), (std::vector<int64_t>{0, 0, 2 * kLines}));
  // All 6000 go, though most were staged after the clock had moved 401 days, so the entries of one
  // import must bear a time from before that move.
  engine_->PruneJournal();  // published, they are pruned as any other
  EXPECT_TRUE(Journal().empty());
}

// An import rolled back with its request, or cut short by its process's
// death, leaves no entry and gives its identifiers back; a dead one's
// entries and lines are removed once it is a minute old. One taken for
// dead while it still runs (stalled a minute) stops and runs again.
TEST_F(LongImportTest, OneThatFailsOrDiesLeavesNothing) {
  // The three ways an import can end without a commit. All are held to the same result at the foot
  // of the loop.
  enum class End { kRolledBack, kDied, kTakenForDead };
  for (End end : {End::kRolledBack, End::kDied, End::kTakenForDead}) {
    SCOPED_TRACE(static_cast<int>(end));
    // Starts each round with an empty store. The session and module are declared inside the loop,
    // so those of the last round are gone before their engine is closed here.
    TearDown();
    SetUp();
    std::unique_ptr<Session> session;
    std::unique_ptr<Module> module;
    if (end == End::kRolledBack) {
      Reopen(nullptr);
      AddThenImport(&session, &module);
      session->Rollback();
    } else if (end == End::kTakenForDead) {
      int batches = 0;
      Reopen([&] {
        if (++batches != 2) return;
        // One millisecond past the lease the running import counts as dead, and the prune removes
        // what it had staged. The import must notice this and answer busy instead of finishing
        // with lines missing.
        now_ms_ += kImportLeaseMs + 1;
        engine_->PruneJournal();
      });
      AddThenImport(&session, &module, kVOKHostBusy);
      EXPECT_TRUE(session->ShouldRetry());
      session->Rollback();
    } else {
      // fork() copies only the calling thread. An engine open at that moment would reach the child
      // without its background threads and with its locks in whatever state they were.
      engine_.reset();  // the child runs the only engine, and no thread is left
      pid_t child = ::fork();
      ASSERT_NE(child, -1);
      if (child == 0) {
        int batches = 0;
        Reopen([&] {
          // _exit() runs no destructors, so nothing is rolled back or tidied up, as when a process
          // is killed. If the import gets to its end instead, the child exits with 1 and the
          // parent's check fails.
          if (++batches == 2) ::_exit(0);
        });
        AddThenImport(&session, &module);
        ::_exit(1);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      Reopen(nullptr);
      // One import is pending, with one staging table. The journal holds the first add's 4 rows, 2
      // x 2 x 1333 = 5332 from the two batches of two fields, and one more: 5337.
      EXPECT_EQ(Stored(), (std::vector<int64_t>{1, 1, 4 + 2 * 2 * 1333 + 1}));
      EXPECT_EQ(Journal().size(), 4u);  // the first add's
      engine_->PruneJournal();
      // The dead process may as well be a slow one, so its rows stay until the lease has run out.
      // The child's clock was a copy, and this one has not moved yet.
      EXPECT_EQ(Stored()[0], 1);  // not yet a minute old
      now_ms_ += kImportLeaseMs + 1;
      engine_->PruneJournal();
    }
    // Only the four entries of the first add remain, whichever way the import ended.
    EXPECT_EQ(Stored(), (std::vector<int64_t>{0, 0, 4}));
    EXPECT_EQ(Journal().size(), 4u);
    // The import had taken identifiers from 2 on; as nothing of it was kept, the next ad gets 2.
    EXPECT_EQ(NextAdId(), 2);
  }
}

TEST_F(EngineTest, AWriterWaitingTooLongIsToldToRetry) {
  if (kOnPostgres) GTEST_SKIP() << "the embedded store's write lock";
  EngineOptions options;
  options.database_file = ":memory:";
  // A short wait keeps the test quick. The engine is separate from the fixture's, and its store in
  // memory is shared by the sessions made from it here.
  options.busy_timeout_ms = 20;
  std::string error;
  auto engine = Engine::Open(options, &error);
  ASSERT_TRUE(engine) << error;
  auto first = engine->NewSession(), second = engine->NewSession();
  Module a(*first), b(*second);
  ASSERT_EQ(a.Connect(), kVOKOk);
  // The first session holds the write lock since it connected, so the second gives up after 20 ms
  // and is told to run again.
  EXPECT_EQ(b.Connect(), kVOKHostBusy);
  EXPECT_TRUE(second->ShouldRetry());
  // A preference is written to the same store and has to wait for the same lock; the failure is
  // reported, not hidden.
  EXPECT_FALSE(engine->SavePreference("/", "k", "v"));
  ASSERT_EQ(a.Close(), kVOKOk);
  // A new session is used, as for any rerun; the one that was refused is not tried again.
  auto third = engine->NewSession();
  Module c(*third);
  EXPECT_EQ(c.Connect(), kVOKOk);
  EXPECT_FALSE(third->ShouldRetry());
}

TEST_F(EngineTest, AStoreWhoseFileWentAwayRefusesWritesUntilItIsBack) {
  if (kOnPostgres) GTEST_SKIP() << "the embedded store's file";
  const std::string file = (root_ / "own.db").string();
  std::vector<std::string> lines;
  EngineOptions options;
  options.database_file = file;
  // The lines are collected so that the test can count them: one when the store goes away, one
  // when it is back.
  options.log = [&lines](const std::string& line) { lines.push_back(line); };
  std::string error;
  auto engine = Engine::Open(options, &error);
  ASSERT_TRUE(engine) << error;
  auto connects = [&] {
    auto session = engine->NewSession();
    Module m(*session);
    VOKCode code = m.Connect();
    if (code == kVOKOk) {
      // The session is closed at once, so that no open transaction stands in the way of the files
      // being moved.
      EXPECT_EQ(m.Close(), kVOKOk);
    }
    return code;
  };
  ASSERT_EQ(connects(), kVOKOk);
  ASSERT_TRUE(engine->SavePreference("/", "k", "v"));
  struct Case {
    const char* name;
    std::function<void()> break_it, mend_it;
  };
  // Files are renamed, not deleted, so that mending can put back the very same file. In the second
  // case a different file stands under the right name, so a check that merely looks for the name
  // would not notice.
  const Case cases[] = {
      {"deleted", [&] { fs::rename(file, file + ".away"); },
       [&] { fs::rename(file + ".away", file); }},
      {"replaced",
       [&] {
         fs::rename(file, file + ".away");
         std::ofstream(file) << "another file";
       },
       [&] { fs::rename(file + ".away", file); }},
      {"its log deleted", [&] { fs::rename(file + "-wal", file + "-wal.away"); },
       [&] { fs::rename(file + "-wal.away", file + "-wal"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lines.clear();
    c.break_it();
    EXPECT_EQ(connects(), kVOKHostStorageError);
    // "w" must not reach the store: at the end the preference still reads "v".
    EXPECT_FALSE(engine->SavePreference("/", "k", "w"));
    ASSERT_EQ(lines.size(), 1u);  // said once, however many writes are refused
    EXPECT_NE(lines[0].find("deleted or replaced"), std::string::npos) << lines[0];
    c.mend_it();
    EXPECT_EQ(connects(), kVOKOk);
    EXPECT_TRUE(engine->SavePreference("/", "k", "v"));
    // The return of the store is reported as well, again with a single line although two writes
    // succeeded.
    EXPECT_EQ(lines.size(), 2u);
  }
  EXPECT_EQ(engine->GetPreference("/", "k"), "v");
}

TEST_F(EngineTest, ADeadlockAsksForTheRequestToRunAgain) {
  if (!kOnPostgres) GTEST_SKIP() << "the row locks of a data source";
  {
    std::unique_ptr<Module> module;
    auto session = Begin(&module);
    AddAd(*module, "Sports", "first");
    AddAd(*module, "Sports", "second");
    ASSERT_EQ(module->Close(), kVOKOk);
  }
  // Reruns: they lock the records they read, those of a search at once.
  std::unique_ptr<Module> a, b;
  // Attempt 1 rather than 0: on a store that locks rows only the first attempt reads without
  // locking, and without locks on both sides there would be no deadlock.
  auto first = Begin(&a, "Ads", {}, 1), second = Begin(&b, "Ads", {}, 1);
  ASSERT_EQ(a->Search("Ad Name='first'"), kVOKOk);   // a holds record 1
  ASSERT_EQ(b->Search("Ad Name='second'"), kVOKOk);  // b holds record 2
  VOKCode code_a = kVOKOk, code_b = kVOKOk;
  // Each session now wants the record the other holds. It does not matter which asks first: that
  // one waits, and the other closes the circle.
  std::thread other([&] { code_a = a->Search("Ad Name='second'"); });
  code_b = b->Search("Ad Name='first'");
  other.join();
  // The server ends one of the two; that one is run again, the other goes on.
  ASSERT_NE(code_a == kVOKHostBusy, code_b == kVOKHostBusy);
  Module& loser = code_a == kVOKHostBusy ? *a : *b;
  Module& winner = code_a == kVOKHostBusy ? *b : *a;
  Session& lost = code_a == kVOKHostBusy ? *first : *second;
  EXPECT_TRUE(lost.ShouldRetry());
  // The module of the ended session can still close its connection, but the commit must fail, so
  // that the host does not take the request for done.
  EXPECT_EQ(loser.Close(), kVOKHostStorageError);
  EXPECT_TRUE(lost.CommitFailed());
  EXPECT_EQ(winner.Close(), kVOKOk);
}

std::string ReadFile(const fs::path& path) {
  // Read as binary, so that line ends and bytes above 0x7f are compared as they were written.
  std::ifstream in(path, std::ios::binary);
  std::stringstream data;
  data << in.rdbuf();
  return data.str();
}

void WriteFile(const fs::path& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

TEST_F(EngineTest, ExportThenImportRoundTripsEveryType) {
  auto session = engine_->NewSession();
  Module m(*session);
  ASSERT_EQ(m.Connect(), kVOKOk);
  ASSERT_EQ(m.Open("Types", kVOKOpenDefineFields), kVOKOk);
  const char* names = "B,I,U,F,D,T,L";
  for (auto [field, word] :
       std::initializer_list<std::pair<const char*, uint32_t>>{{"B", 0x00010000},
                                                               {"I", 0x00020000},
                                                               {"U", 0x00030000},
                                                               {"F", 0x00040000},
                                                               {"D", 0x00050000},
                                                               {"T", 0x00060010},
                                                               {"L", 0x00070000}}) {
    ASSERT_EQ(m.AddField(field, word), kVOKOk);
  }
  // The texts hold what CSV has to quote (a comma, quotation marks, a line break) and bytes that
  // are not ASCII.
  const std::string texts[] = {"plain", "a,b \"q\"\r\nline", std::string("\xe9\x01\xff", 3)};
  for (int i = 0; i < 3; ++i) {
    m.OnHandle(kVOKDbCreateRecord);
    m.Set("B", i % 2);
    // Starts at the lowest 32-bit value, written as a difference because 2147483648 itself does
    // not fit an int. The third record gets -2147483646.
    m.SetSigned("I", -2147483647 - 1 + i);
    m.Set("U", 4294967295u - static_cast<uint32_t>(i));
    m.SetDouble("F", 0.1 * (i + 1));
    // Thirty digits before the point are more than a double can hold, so the value comes back
    // right only if it is not turned into one on the way.
    m.SetText("D", "-123456789012345678901234567890.0" + std::to_string(i));
    m.SetText("T", texts[i].substr(0, 16));
    m.SetText("L", texts[i] + std::string(100, 'L'));
    ASSERT_EQ(m.OnHandle(kVOKDbAddRecord), kVOKOk);
  }
  ASSERT_EQ(m.Search("ORDER BY VOKIDFIELD DESC"), kVOKOk);
  uint32_t count = 0;
  // An absolute path is accepted as long as it lies inside the files folder.
  ASSERT_EQ(m.Export((root_ / "files" / "all.csv").string(), names, &count), kVOKEndOfSelection);
  EXPECT_EQ(count, 3u);
  std::string first = ReadFile(root_ / "files" / "all.csv");
  // The selection is in descending order, so the last record, i = 2, is written first: B is 2 % 2
  // = 0, and 0.1 * 3 appears with all the digits needed to read the same double back.
  EXPECT_TRUE(first.starts_with("B,I,U,F,D,T,L\r\n0,-2147483646,4294967293,0.30000000000000004,"))
      << first;

  // The fields are defined in reverse order, so the import succeeds only if columns are matched by
  // the names in the header and not by position.
  ASSERT_EQ(m.Open("Copy", kVOKOpenDefineFields), kVOKOk);
  for (auto [field, word] :
       std::initializer_list<std::pair<const char*, uint32_t>>{{"L", 0x00070000},
                                                               {"T", 0x00060010},
                                                               {"D", 0x00050000},
                                                               {"F", 0x00040000},
                                                               {"U", 0x00030000},
                                                               {"I", 0x00020000},
                                                               {"B", 0x00010000}}) {
    ASSERT_EQ(m.AddField(field, word), kVOKOk);
  }
  ASSERT_EQ(m.Import("all.csv", &count), kVOKOk);
  EXPECT_EQ(count, 3u);
  ASSERT_EQ(m.Search(""), kVOKOk);  // imported in file order
  ASSERT_EQ(m.Export("copy.csv", names, &count), kVOKEndOfSelection);
  // The copy's identifiers follow the order of the file, so its plain selection has the order of
  // the descending one above, and both files must agree byte for byte.
  EXPECT_EQ(ReadFile(root_ / "files" / "copy.csv"), first);
}

TEST_F(EngineTest, ExportAndImportRefuseBadPathsAndFiles) {
  std::unique_ptr<Module> module;
  auto session = Begin(&module);
  Module& m = *module;
  AddAd(m, "Sports", "a");
  // A link inside the folder that leads out of it: the text of the path looks harmless, so the
  // engine has to resolve it before it decides.
  fs::create_symlink(root_ / "outside", root_ / "files" / "out");
  WriteFile(root_ / "outside" / "in.csv", "Group\r\nx\r\n");
  uint32_t count = 0;
  // Four ways out of the folder: a step up, an absolute path beside it, the link, and a file of
  // the system.
  for (std::string path : {std::string("../outside/x.csv"), (root_ / "outside" / "x.csv").string(),
                           std::string("out/x.csv"), std::string("/etc/passwd")}) {
    EXPECT_EQ(m.Export(path, "Group", &count), kVOKHostPathRefused) << path;
    EXPECT_EQ(count, 0u);
  }
  EXPECT_FALSE(fs::exists(root_ / "outside" / "x.csv"));
  EXPECT_EQ(m.Import("out/in.csv", &count), kVOKHostPathRefused);
  EXPECT_EQ(m.Export("x.csv", "Group,Nothing", &count), kVOKHostNotFound);
  EXPECT_EQ(m.Import("missing.csv", &count), kVOKHostIoError);

  // Each file breaks one rule: an unknown column, a line with too few values, a quotation left
  // open, a NUL, a number that is none, a text too long, a column named twice, and no header at
  // all. The string with the NUL is given a length, or it would end there.
  const std::pair<std::string, VOKCode> bad[] = {
      {"Group,Colour\r\na,red\r\n", kVOKHostNotFound},
      {"Group,Ad Name\r\na,b\r\nc\r\n", kVOKHostBadArgument},
      {"Group,Ad Name\r\n\"a,b\r\n", kVOKHostBadArgument},
      {std::string("Group\r\na\0b\r\n", 11), kVOKHostBadArgument},
      {"Group,Impressions\r\na,1\r\nb,lots\r\n", kVOKHostTypeMismatch},
      {"Group\r\na\r\nabcdefghijklmnopqrstuvwxyz\r\n", kVOKHostTooLong},
      {"Group,group\r\na,b\r\n", kVOKHostBadArgument},
      {"", kVOKHostBadArgument},
  };
  for (const auto& [data, code] : bad) {
    WriteFile(root_ / "files" / "bad.csv", data);
    EXPECT_EQ(m.Import("bad.csv", &count), code) << data;
    EXPECT_EQ(count, 0u);
  }
  // One report for each bad file. The refused paths, the unknown export field and the missing file
  // before them added none, or the number would be higher.
  EXPECT_EQ(session->TakeReports().size(), std::size(bad));
  EXPECT_EQ(m.Number(kVOKDbRecordCount), 1u);  // a failed import adds nothing
  WriteFile(root_ / "files" / "good.csv", "ad name,VOKIDFIELD,Impressions\nb,77,\n");
  // Lower-case column names and plain line feeds are accepted, and the empty number is no error.
  ASSERT_EQ(m.Import("good.csv", &count), kVOKOk);
  EXPECT_EQ(count, 1u);
  ASSERT_EQ(m.Search("Ad Name='b'"), kVOKOk);
  // The 77 in the file is ignored. The record gets 2, so the failed imports used up no
  // identifiers.
  EXPECT_EQ(m.Get(VOK_ID_FIELD_NAME), 2u);  // imported records get new identifiers
}

TEST_F(EngineTest, ImportTakesUtf8AndLatin1FilesAndRefusesWhatLatin1CannotHold) {
  std::unique_ptr<Module> module;
  auto session = Begin(&module);
  Module& m = *module;
  struct Case {
    std::string data;
    VOKCode code;
  };
  // Some literals are split because a hexadecimal escape takes in every hex digit after it:
  // without the break the "e" would become part of the character before. The last two cases differ
  // from the first three in that a value cannot be turned into Latin-1, or that a file marked as
  // UTF-8 is not valid UTF-8.
  const Case cases[] = {
      {"Group,Client\r\na,Caf\xC3\xA9\r\n", kVOKOk},  // UTF-8
      {"\xEF\xBB\xBFGroup,Client\r\nb,Z\xC3\xB6"
       "e\r\n",
       kVOKOk},                                   // UTF-8 with a mark
      {"Group,Client\r\nc,Caf\xe9\r\n", kVOKOk},  // Latin-1
      {"\xEF\xBB\xBFGroup,Client\r\nd,ok\r\nd,5 \xE2\x82\xAC\r\n", kVOKHostBadArgument},
      {"\xEF\xBB\xBFGroup,Client\r\ne,Caf\xe9\r\n", kVOKHostBadArgument},
  };
  uint32_t count = 0;
  for (const Case& c : cases) {
    WriteFile(root_ / "files" / "in.csv", c.data);
    EXPECT_EQ(m.Import("in.csv", &count), c.code) << c.data;
  }
  std::vector<Report> reports = session->TakeReports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].advice,
            "Line 3 of the file: the value of Client holds the character U+20AC, which Latin-1 "
            "cannot hold. No record was added.");
  // The UTF-8 and the Latin-1 file wrote the same word, and both must be stored with the single
  // byte 0xe9 for one search to find two records.
  ASSERT_EQ(m.Search("Client='Caf\xe9'"), kVOKOk);
  EXPECT_EQ(m.Number(kVOKDbSearchCount), 2u);
  ASSERT_EQ(m.Search("Client='Z\xf6"
                     "e'"),
            kVOKOk);
  EXPECT_EQ(m.Number(kVOKDbSearchCount), 1u);
}

TEST_F(EngineTest, PreferencesBelongToTheirRegion) {
  EXPECT_FALSE(engine_->GetPreference("/", "vokBannerAd"));
  ASSERT_TRUE(engine_->SavePreference("/", "vokBannerAd", "no"));
  ASSERT_TRUE(engine_->SavePreference("/shop/", "vokBannerAd", "yes"));
  // A second save under the same region and key replaces the first. The byte 0xe9 must come back
  // unchanged.
  ASSERT_TRUE(engine_->SavePreference("/", "vokBannerAd", std::string("n\xe9", 2)));
  EXPECT_EQ(engine_->GetPreference("/", "vokBannerAd"), std::string("n\xe9", 2));
  EXPECT_EQ(engine_->GetPreference("/shop/", "vokBannerAd"), "yes");
  ASSERT_TRUE(engine_->RemovePreference("/", "vokBannerAd"));
  // Removing the entry of "/" leaves the one of "/shop/", which has the same key.
  EXPECT_FALSE(engine_->GetPreference("/", "vokBannerAd"));
  EXPECT_EQ(engine_->GetPreference("/shop/", "vokBannerAd"), "yes");
}

TEST_F(EngineTest, PreferencesInADataSourceAreSharedByHosts) {
  if (!kOnPostgres) GTEST_SKIP() << "a data source for the preferences";
  std::string error;
  auto other = Engine::Open(options_, &error);  // another host on the same source
  ASSERT_TRUE(other) << error;
  ASSERT_TRUE(engine_->SavePreference("/", "vokCreditBank", "no"));
  EXPECT_EQ(other->GetPreference("/", "vokCreditBank"), "no");
  ASSERT_TRUE(other->RemovePreference("/", "vokCreditBank"));
  EXPECT_FALSE(engine_->GetPreference("/", "vokCreditBank"));
  // A preferences source that is not configured keeps the engine from opening, with a reason,
  // instead of quietly falling back to the embedded store.
  EngineOptions unknown = options_;
  unknown.preferences_source = "Nowhere";
  EXPECT_FALSE(Engine::Open(unknown, &error));
  EXPECT_NE(error, "");
}

// A save that waits for another host's change of the same preference
// replaces it once that host commits, rather than failing.
TEST_F(EngineTest, APreferenceSaveWaitsForAnotherHostsChangeAndReplacesIt) {
  if (!kOnPostgres) GTEST_SKIP() << "a data source for the preferences";
  ASSERT_TRUE(engine_->SavePreference("/", "vokCreditBank", "no"));
  std::string error;
  auto other = OpenOdbc(postgres_, &error);  // another host, inside its transaction
  ASSERT_TRUE(other) << error;
  // The update is left uncommitted, so this connection holds the row and the save started below
  // has to wait for it.
  ASSERT_EQ(other->Run("UPDATE vok_preferences SET value = 'theirs' WHERE region = '/' AND "
                       "key = 'vokCreditBank'"),
            SqlStatus::kOk);
  std::atomic<bool> saved{false};
  std::thread saver([&] { saved = engine_->SavePreference("/", "vokCreditBank", "mine"); });
  // The pause makes it likely that the save is already waiting. The result does not depend on it:
  // if the save starts later, it still replaces the committed value.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the save waits for the row
  ASSERT_EQ(other->Commit(), SqlStatus::kOk);
  saver.join();
  EXPECT_TRUE(saved);
  EXPECT_EQ(engine_->GetPreference("/", "vokCreditBank"), "mine");
}

TEST_F(EngineTest, AFieldAnotherHostAddsIsSeenDespiteTheKeptCatalog) {
  if (!kOnPostgres) GTEST_SKIP() << "the catalog is kept for data sources only";
  std::string error;
  auto other = Engine::Open(options_, &error);  // another host on the same source
  ASSERT_TRUE(other) << error;
  std::unique_ptr<Module> m;
  {
    auto session = Begin(&m);
    AddAd(*m, "G", "one");
    ASSERT_EQ(m->Close(), kVOKOk);
    session->Commit();
  }
  const uint32_t layout = static_cast<uint32_t>(std::size(vok_test::kBannerAdLayout));
  // Goes through Begin(), which itself reads the number of fields, and rolls back, so that asking
  // changes nothing.
  auto count_here = [&] {  // a request of this host that reads the field count
    auto session = Begin(&m);
    uint32_t count = m->Number(kVOKDbFieldCount);
    session->Rollback();
    return count;
  };
  EXPECT_EQ(count_here(), layout);  // read and kept
  auto add_there = [&](const std::string& field) {
    // A locked attempt on the other engine, so the change is made in one go and not asked to run
    // again.
    auto session = other->NewSession({}, "", kFirstLockedAttempt);
    Module o(*session);
    ASSERT_EQ(o.Connect(), kVOKOk);
    ASSERT_EQ(o.Open("Ads", kVOKOpenDefineFields), kVOKOk);
    ASSERT_EQ(o.AddField(field, 0x00020000), kVOKOk);
    ASSERT_EQ(o.Close(), kVOKOk);
    session->Commit();
  };
  add_there("Extra");
  {
    // The kept list lacks the field: it is read again, not called missing.
    auto session = Begin(&m);
    // A search on a field known from before is answered with the kept list; only the next one
    // names a field that list does not have.
    ASSERT_EQ(m->Search("Ad Name='one'"), kVOKOk);
    // The record was added before the field existed, and it is found under the value 0, which is
    // also what reading it gives.
    ASSERT_EQ(m->Search("Extra='0'"), kVOKOk);
    EXPECT_EQ(m->GetSigned("Extra"), 0);
    ASSERT_EQ(m->SetSigned("Extra", 7), kVOKOk);
    ASSERT_EQ(m->OnHandle(kVOKDbUpdateRecord), kVOKOk);
    ASSERT_EQ(m->Close(), kVOKOk);
    session->Commit();
  }
  // The clock has not moved, so the new number comes from the list read again for the missing
  // field.
  EXPECT_EQ(count_here(), layout + 1);
  add_there("Later");
  // This time no request names the new field, so nothing but the age of the kept list makes the
  // engine read it again. The engine takes that age from the test's clock.
  now_ms_ += 1000;  // a kept list lives a second at most
  EXPECT_EQ(count_here(), layout + 2);
  {
    auto session = Begin(&m);
    ASSERT_EQ(m->Search("Extra='7'"), kVOKOk);
    EXPECT_EQ(m->GetText("Ad Name"), "one");
    session->Rollback();
  }
}

// Needs no fixture: it has its own folder and engine, with the system clock, and spoils the store
// on purpose.
TEST(EngineStoreCheckTest, TheHealthCheckFailsWhenTheStoreNoLongerReads) {
  fs::path root = fs::temp_directory_path() / ("vokhost-check-" + std::to_string(::getpid()));
  fs::create_directories(root);
  EngineOptions options;
  options.database_file = (root / "vokhost.db").string();
  options.files_folder = root;
  std::string error;
  std::unique_ptr<Engine> engine = Engine::Open(options, &error);
  ASSERT_TRUE(engine) << error;
  EXPECT_TRUE(engine->CheckStores(&error)) << error;
  // Another process spoils the file under the running engine.
  auto other = OpenSqlite(MakeSqliteTarget(options.database_file), 1000, &error);
  ASSERT_TRUE(other) << error;
  ASSERT_EQ(other->Run("DROP TABLE vok_databases"), SqlStatus::kOk);
  // Closed before the check, so that what fails there is the missing table and not a lock held by
  // this connection.
  other.reset();
  EXPECT_FALSE(engine->CheckStores(&error));
  EXPECT_EQ(error, "the embedded store does not answer");
  // The engine has the file open and must let go of it before the folder is removed.
  engine.reset();
  fs::remove_all(root);
}

}  // namespace
}  // namespace vokhost::db
