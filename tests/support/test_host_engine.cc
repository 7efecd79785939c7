// The test host's bridge to the real database engine.
#include "support/test_host_engine.h"

#include <utility>

namespace vok_test {

EngineDatabase::EngineDatabase(TestHost& host, std::filesystem::path files_folder) : host_(host) {
  vokhost::db::EngineOptions options;
  options.database_file = ":memory:";
  options.files_folder = std::move(files_folder);
  engine_ = vokhost::db::Engine::Open(options, &error_);
  if (!engine_) return;
  session_ = engine_->NewSession();
  host_.SetDatabaseHandler([this](HostCall& call) {
    const VOKWord* a = call.args;
    return session_->Call(call.selector, a[0], a[1], a[2], a[3], a[4], a[5]);
  });
}

EngineDatabase::~EngineDatabase() {
  host_.SetDatabaseHandler(nullptr);
  if (session_) session_->EndRequest();
}

void EngineDatabase::NextRequest() {
  session_->EndRequest();
  session_ = engine_->NewSession();
}

}  // namespace vok_test
