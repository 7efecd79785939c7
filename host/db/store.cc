// Store set-up, the connection pool and the fair write lock.
#include "db/store.h"

#include <fcntl.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "db/journal.h"
#include "db/store_stats.h"

namespace vokhost::db {

StoreStats& ProcessStoreStats() {
  static StoreStats stats;
  return stats;
}

bool FairLock::Acquire(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!held_ && waiters_.empty()) {
    held_ = true;
    return true;
  }
  ProcessStoreStats().lock_waits.fetch_add(1, std::memory_order_relaxed);
  Waiter self;
  waiters_.push_back(&self);
  if (self.wake.wait_for(lock, timeout, [&] { return self.granted; })) return true;
  waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &self));
  return false;
}

void FairLock::Release() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (waiters_.empty()) {
    held_ = false;
    return;
  }
  Waiter* next = waiters_.front();
  waiters_.pop_front();
  next->granted = true;  // the lock passes on without being free in between
  next->wake.notify_one();
}

namespace {

constexpr const char* kSchema[] = {
    "CREATE TABLE IF NOT EXISTS vok_databases(db_id INTEGER PRIMARY KEY, name BLOB NOT NULL "
    "UNIQUE, next_id INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS vok_fields(db_id INTEGER NOT NULL, position INTEGER NOT NULL, "
    "name BLOB NOT NULL, type_word INTEGER NOT NULL, PRIMARY KEY(db_id, position))",
    "CREATE TABLE IF NOT EXISTS vok_preferences(region BLOB NOT NULL, key BLOB NOT NULL, "
    "value BLOB NOT NULL, PRIMARY KEY(region, key))",
};

}  // namespace

std::unique_ptr<Store> Store::Open(Connector connector, int busy_timeout_ms, std::string* error) {
  std::unique_ptr<Store> store(new Store());
  store->connector_ = std::move(connector);
  store->busy_timeout_ = std::chrono::milliseconds(busy_timeout_ms);
  store->own_ = store->connector_(error);
  if (!store->own_) return nullptr;
  SqlConnection& own = *store->own_;
  store->serialised_ = !own.LocksRows();
  bool ok = own.BeginWrite() == SqlStatus::kOk;
  for (const char* sql : kSchema) ok = ok && own.Run(sql) == SqlStatus::kOk;
  for (const char* sql : kJournalSchema) ok = ok && own.Run(sql) == SqlStatus::kOk;
  // Statistics for the query planner, so that a search on a selective index
  // is not run on a boolean one; they are refreshed as the store is used.
  ok = ok && own.Run("ANALYZE") == SqlStatus::kOk;
  ok = ok && own.Commit() == SqlStatus::kOk;
  if (!ok) {
    own.Rollback();
    if (error) *error = "cannot create the engine's tables in the store";
    return nullptr;
  }
  return store;
}

Store::~Store() {
  for (const WatchedFile& file : watched_) ::close(file.fd);
}

void Store::WatchFiles(const std::vector<std::string>& paths) {
#ifdef _WIN32
  // On Windows the engine runs only under the module's tests, whose stores
  // nobody replaces; nothing is watched there.
  (void)paths;
#else
  for (const std::string& path : paths) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) watched_.push_back({path, fd});
  }
#endif
}

bool Store::Intact(const std::function<void(const std::string&)>& log) {
  std::string problem;
  for (const WatchedFile& file : watched_) {
    struct stat now {
    }, open{};
#ifdef __linux__
    int flags = 0;
#endif
    if (::stat(file.path.c_str(), &now) != 0 || ::fstat(file.fd, &open) != 0 ||
        now.st_dev != open.st_dev || now.st_ino != open.st_ino) {
      problem = file.path + " was deleted or replaced while open";
    }
#ifdef __linux__
    else if (::ioctl(file.fd, FS_IOC_GETFLAGS, &flags) == 0 &&
             (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0) {
      problem = file.path + " was made immutable or append-only";
    }
#endif
    if (!problem.empty()) break;
  }
  bool was_lost = lost_.exchange(!problem.empty());
  if (log && !problem.empty() && !was_lost) {
    log(problem +
        ": writes are refused until it is as it was (or vokhost is restarted on the "
        "files now there)");
  } else if (log && problem.empty() && was_lost) {
    log("the store's files are back: writes are accepted again");
  }
  return problem.empty();
}

std::unique_ptr<SqlConnection> Store::Borrow(std::string* error) {
  {
    std::unique_lock<std::mutex> lock(pool_mutex_);
    if (max_connections_ > 0 &&
        !returned_.wait_for(lock, busy_timeout_, [&] { return lent_ < max_connections_; })) {
      if (error) *error = "every connection of the store is in use";
      return nullptr;
    }
    ++lent_;
    if (!idle_.empty()) {
      auto connection = std::move(idle_.back());
      idle_.pop_back();
      return connection;
    }
  }
  auto connection = connector_(error);
  if (!connection) {
    std::lock_guard<std::mutex> lock(pool_mutex_);
    --lent_;
    returned_.notify_one();
  }
  return connection;
}

void Store::Return(std::unique_ptr<SqlConnection> connection) {
  std::unique_ptr<SqlConnection> discarded;
  {
    std::lock_guard<std::mutex> lock(pool_mutex_);
    --lent_;
    if (connection->Broken()) {
      discarded = std::move(connection);
    } else {
      idle_.push_back(std::move(connection));
    }
  }
  returned_.notify_one();
}

}  // namespace vokhost::db
