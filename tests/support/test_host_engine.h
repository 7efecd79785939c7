// Connects a TestHost's database callback to the host's real database engine, opened on an
// in-memory store, so module tests can run whole tag calls against real records.
#ifndef QUORVANE_TESTS_SUPPORT_TEST_HOST_ENGINE_H_
#define QUORVANE_TESTS_SUPPORT_TEST_HOST_ENGINE_H_

#include <filesystem>
#include <memory>
#include <string>

#include "db/engine.h"
#include "support/test_host.h"

namespace vok_test {

class EngineDatabase {
 public:
  // Opens the engine on the store `database_file` (by default one in memory) with the given
  // files folder and makes it answer every database call of `host` (recorded as before) through
  // one session. ok() tells whether the engine opened; error() says why not.
  explicit EngineDatabase(TestHost& host, std::filesystem::path files_folder = {},
                          std::string database_file = ":memory:");
  ~EngineDatabase();
  EngineDatabase(const EngineDatabase&) = delete;
  EngineDatabase& operator=(const EngineDatabase&) = delete;

  bool ok() const { return engine_ != nullptr; }
  const std::string& error() const { return error_; }
  vokhost::db::Engine& engine() { return *engine_; }
  vokhost::db::Session& session() { return *session_; }

  // Ends the request as the server does after each module call, which keeps its changes only
  // when it succeeded, and starts a fresh session.
  void NextRequest(bool succeeded = true);

  // Runs sql on the store beside the engine, for states no module call can make (a store in a
  // file only). Returns true on success.
  bool RunOnStore(const std::string& sql);

 private:
  std::unique_ptr<vokhost::db::Session> NewSession();

  TestHost& host_;
  std::string database_file_;
  std::string error_;
  std::unique_ptr<vokhost::db::Engine> engine_;
  std::unique_ptr<vokhost::db::Session> session_;
};

}  // namespace vok_test

#endif  // QUORVANE_TESTS_SUPPORT_TEST_HOST_ENGINE_H_
