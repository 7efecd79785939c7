// The test host's bridge to the real database engine.
#include "support/test_host_engine.h"

#include <utility>

#include "db/sqlite_backend.h"

namespace vok_test {

EngineDatabase::EngineDatabase(TestHost& host, std::filesystem::path files_folder,
                               std::string database_file)
    : host_(host), database_file_(std::move(database_file)) {
  vokhost::db::EngineOptions options;
  options.database_file = database_file_;
  options.files_folder = std::move(files_folder);
  engine_ = vokhost::db::Engine::Open(options, &error_);
  if (!engine_) return;
  session_ = NewSession();
  host_.SetDatabaseHandler([this](HostCall& call) {
    const VOKWord* a = call.args;
    return session_->Call(call.selector, a[0], a[1], a[2], a[3], a[4], a[5]);
  });
}

EngineDatabase::~EngineDatabase() {
  host_.SetDatabaseHandler(nullptr);
  if (session_) session_->Rollback();
}

void EngineDatabase::NextRequest(bool succeeded) {
  if (succeeded) {
    session_->Commit();
  } else {
    session_->Rollback();
  }
  session_ = NewSession();
}

// The test host runs each request once, never again: as an attempt that
// holds the store's write lock throughout, which a store in a file is never
// asked to run again for a conflict.
std::unique_ptr<vokhost::db::Session> EngineDatabase::NewSession() {
  return engine_->NewSession({}, {}, vokhost::db::kFirstLockedAttempt);
}

bool EngineDatabase::RunOnStore(const std::string& sql) {
  if (database_file_ == ":memory:") return false;
  std::unique_ptr<vokhost::db::SqlConnection> store =
      vokhost::db::OpenSqlite(vokhost::db::MakeSqliteTarget(database_file_), 5000, &error_);
  return store != nullptr && store->Run(sql, {}) == vokhost::db::SqlStatus::kOk;
}

}  // namespace vok_test
