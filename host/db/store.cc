// Store set-up, the connection pool, the fair write lock and the writer's
// group commit.
#include "db/store.h"

#include <fcntl.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "db/dialect.h"
#include "db/store_stats.h"

namespace vokhost::db {

StoreStats& ProcessStoreStats() {
  static StoreStats stats;
  return stats;
}

bool FairLock::Acquire(std::chrono::milliseconds timeout) {
  MutexLock lock(&mutex_);
  if (!held_ && waiters_.empty()) {
    held_ = true;
    return true;
  }
  ProcessStoreStats().lock_waits.fetch_add(1, std::memory_order_relaxed);
  Waiter self;
  waiters_.push_back(&self);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!self.granted) {
    if (!mutex_.WaitUntil(&self.wake, deadline) && !self.granted) {
      waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &self));
      return false;
    }
  }
  return true;
}

void FairLock::Release() {
  MutexLock lock(&mutex_);
  if (waiters_.empty()) {
    held_ = false;
    return;
  }
  Waiter* next = waiters_.front();
  waiters_.pop_front();
  next->granted = true;  // the lock passes on without being free in between
  next->wake.notify_one();
}

bool FairLock::Contended() {
  MutexLock lock(&mutex_);
  return !waiters_.empty();
}

namespace {

// Changes whenever another connection commits to the store.
int64_t DataVersion(SqlConnection& connection) {
  int64_t version = -1;
  connection.Run("PRAGMA data_version", {}, [&](const SqlRow& row) {
    version = row.Int(0);
    return false;
  });
  return version;
}

// Brings the query planner's statistics up to date within the writer's
// transaction, from a bounded sample of each index, so that a large store
// costs little.
void RefreshStatistics(SqlConnection& writer) {
  if (writer.Run("PRAGMA analysis_limit = 1000") == SqlStatus::kOk) writer.Run("ANALYZE");
}

}  // namespace

std::unique_ptr<Store> Store::Open(Connector connector, int busy_timeout_ms, std::string* error) {
  std::unique_ptr<Store> store(new Store());
  store->connector_ = std::move(connector);
  store->busy_timeout_ = std::chrono::milliseconds(busy_timeout_ms);
  std::unique_ptr<SqlConnection> own_connection = store->connector_(error);
  if (!own_connection) return nullptr;
  SqlConnection& own = *own_connection;
  store->serialised_ = !own.LocksRows();
  store->snapshots_ = store->serialised_ && own.SnapshotReads();
  const Dialect& dialect = own.dialect();
  bool ok = own.BeginWrite() == SqlStatus::kOk;
  for (const char* sql : dialect.Schema()) ok = ok && own.Run(sql) == SqlStatus::kOk;
  if (store->snapshots_) {
    for (const char* sql : dialect.SnapshotSchema()) ok = ok && own.Run(sql) == SqlStatus::kOk;
  }
  for (const char* sql : dialect.JournalSchema()) ok = ok && own.Run(sql) == SqlStatus::kOk;
  // Statistics for the query planner, so that a search on a selective index
  // is not run on a boolean one; they are refreshed as the store is used.
  ok = ok && own.Run("ANALYZE") == SqlStatus::kOk;
  ok = ok && own.Commit() == SqlStatus::kOk;
  if (!ok) {
    own.Rollback();
    if (error) *error = "cannot create the engine's tables in the store";
    return nullptr;
  }
  {
    MutexLock lock(&store->own_mutex_);
    store->own_ = std::move(own_connection);
  }
  if (store->snapshots_) {
    store->writer_ = store->connector_(error);
    if (!store->writer_) return nullptr;
    {
      MutexLock lock(&store->group_mutex_);
      store->others_version_ = DataVersion(*store->writer_);
    }
    store->committer_ = std::thread([raw = store.get()] { raw->RunCommitter(); });
  }
  return store;
}

Store::~Store() {
  if (committer_.joinable()) {
    {
      MutexLock lock(&group_mutex_);
      closing_ = true;
    }
    wake_committer_.notify_one();
    committer_.join();
  }
  for (const WatchedFile& file : watched_) ::close(file.fd);
}

void Store::WatchFiles(const std::vector<std::string>& paths,
                       std::function<void(const std::string&)> log) {
  watch_log_ = std::move(log);
#ifdef _WIN32
  // On Windows the engine runs only under the module's tests, whose stores
  // nobody replaces; nothing is watched there.
  (void)paths;
#else
  for (const std::string& path : paths) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat open {};
    if (fd >= 0 && ::fstat(fd, &open) == 0) {
      watched_.push_back({path, fd, open.st_dev, open.st_ino});
    } else if (fd >= 0) {
      ::close(fd);
    }
  }
#endif
}

bool Store::Intact(const std::function<void(const std::string&)>& log) {
  std::string problem;
  for (const WatchedFile& file : watched_) {
    struct stat now {};
#ifdef __linux__
    int flags = 0;
#endif
    if (::stat(file.path.c_str(), &now) != 0 || now.st_dev != file.dev || now.st_ino != file.ino) {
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

SqlStatus Store::OpenTransaction() {
  if (open_ && (writer_->Broken() || !writer_->InTransaction())) {
    // The open transaction went with its connection: it has failed.
    failed_.push_back(transaction_);
    if (failed_.size() > 1024) failed_.pop_front();
    ended_ = transaction_++;
    open_ = changed_ = false;
  }
  if (open_) return SqlStatus::kOk;
  group_mutex_.Unlock();
  if (!writer_ || writer_->Broken()) writer_ = connector_(nullptr);
  SqlStatus status = writer_ ? writer_->BeginWrite() : SqlStatus::kError;
  // Every writer transaction raises the store's commit number first. (Not
  // with RETURNING: SQLite gathers a RETURNING clause's rows in a temporary
  // table of its own, built and freed each time, which took several times
  // as long as the update, under the write lock.)
  uint64_t number = 0;
  if (status == SqlStatus::kOk) {
    status = writer_->Run("UPDATE vok_commit SET n = n + 1");
    if (status == SqlStatus::kOk) {
      status = writer_->Run("SELECT n FROM vok_commit", {}, [&](const SqlRow& row) {
        number = static_cast<uint64_t>(row.Int(0));
        return false;
      });
    }
    if (status == SqlStatus::kOk && number == 0) status = SqlStatus::kError;
    if (status != SqlStatus::kOk) writer_->Rollback();
  }
  int64_t version = status == SqlStatus::kOk ? DataVersion(*writer_) : -1;
  group_mutex_.Lock();
  if (status != SqlStatus::kOk) version = others_version_;
  if (status != SqlStatus::kOk) return status;
  open_ = true;
  // A commit of another process since the writer's last transaction.
  if (version != others_version_) ++commits_;
  others_version_ = version;
  commit_number_ = number;
  rows_.Began(number);
  return SqlStatus::kOk;
}

SqlConnection* Store::AcquireWriter(SqlStatus* status) {
  if (!write_lock_.Acquire(busy_timeout_)) {
    *status = SqlStatus::kBusy;
    return nullptr;
  }
  group_mutex_.Lock();
  uint64_t ended = ended_;
  *status = OpenTransaction();
  if (ended_ != ended) wake_committer_.notify_one();  // a failed transaction's waiters
  group_mutex_.Unlock();
  if (*status != SqlStatus::kOk) {
    write_lock_.Release();
    return nullptr;
  }
  return writer_.get();
}

bool Store::Uncommitted() {
  MutexLock lock(&group_mutex_);
  return changed_;
}

uint64_t Store::ReleaseWriter(bool changed) {
  uint64_t wait_for = 0;
  {
    MutexLock lock(&group_mutex_);
    changed_ = changed_ || changed;
    if (changed_) {
      wait_for = transaction_;
    } else if (open_) {
      // Nothing to keep: end the transaction now, so that other processes
      // may write.
      writer_->Rollback();
      open_ = false;
    }
  }
  write_lock_.Release();
  return wait_for;
}

void Store::WhenDurable(uint64_t transaction, Done done) {
  bool queued = false, failed = false;
  {
    MutexLock lock(&group_mutex_);
    queued = transaction != 0 && ended_ < transaction;
    if (queued) {
      waiting_.emplace(transaction, std::move(done));
    } else {
      failed = std::find(failed_.begin(), failed_.end(), transaction) != failed_.end();
    }
  }
  if (queued) {
    wake_committer_.notify_one();
    return;
  }
  done(failed ? SqlStatus::kError : SqlStatus::kOk);
}

namespace {

// Waits for one Store::Done on the calling thread.
class DoneLatch {
 public:
  Store::Done Callback() {
    return [this](SqlStatus status) {
      MutexLock lock(&mutex_);
      status_ = status;
      ended_ = true;
      ended_cv_.notify_one();
    };
  }
  SqlStatus Wait() {
    MutexLock lock(&mutex_);
    while (!ended_) mutex_.Wait(&ended_cv_);
    return status_;
  }

 private:
  Mutex mutex_;
  std::condition_variable ended_cv_;
  bool ended_ GUARDED_BY(mutex_) = false;
  SqlStatus status_ GUARDED_BY(mutex_) = SqlStatus::kOk;
};

}  // namespace

SqlStatus Store::WaitDurable(uint64_t transaction) {
  if (transaction == 0) return SqlStatus::kOk;
  DoneLatch latch;
  WhenDurable(transaction, latch.Callback());
  return latch.Wait();
}

void Store::Submit(std::function<SqlStatus(SqlConnection&)> work, Done done) {
  {
    MutexLock lock(&group_mutex_);
    submitted_.push_back({std::move(work), std::move(done)});
  }
  wake_committer_.notify_one();
}

SqlStatus Store::Write(const std::function<SqlStatus(SqlConnection&)>& work) {
  SqlStatus status;
  SqlConnection* writer = AcquireWriter(&status);
  if (writer == nullptr) return status;
  status = writer->Run("SAVEPOINT vok_write");
  if (status == SqlStatus::kOk) {
    status = work(*writer);
    if (status != SqlStatus::kOk) writer->Run("ROLLBACK TO vok_write");
    SqlStatus released = writer->Run("RELEASE vok_write");
    if (status == SqlStatus::kOk) status = released;
  }
  uint64_t transaction = ReleaseWriter(status == SqlStatus::kOk);
  if (status != SqlStatus::kOk) return status;
  return WaitDurable(transaction);
}

void Store::RunCommitter() {
  group_mutex_.Lock();
  for (;;) {
    while (!closing_ && submitted_.empty() && waiting_.empty()) group_mutex_.Wait(&wake_committer_);
    if (submitted_.empty() && waiting_.empty()) break;  // closing, nothing left
    group_mutex_.Unlock();
    // In line behind the sessions already waiting for the lock, whose
    // changes join this transaction. Never given up: others wait for it.
    while (!write_lock_.Acquire(busy_timeout_)) {
    }
    const auto gathering = std::chrono::steady_clock::now();
    // What the works and the waiters hear, once the lock is free again.
    std::vector<std::pair<Done, SqlStatus>> ended;
    group_mutex_.Lock();
    for (;;) {
      std::vector<Submitted> batch = std::move(submitted_);
      submitted_.clear();
      SqlStatus begun = batch.empty() ? SqlStatus::kOk : OpenTransaction();
      group_mutex_.Unlock();
      std::vector<Done> kept;  // works whose changes wait for the commit
      for (Submitted& item : batch) {
        SqlStatus status = begun;
        if (status == SqlStatus::kOk) status = writer_->Run("SAVEPOINT vok_write");
        if (status == SqlStatus::kOk) {
          status = item.work(*writer_);
          if (status != SqlStatus::kOk) writer_->Run("ROLLBACK TO vok_write");
          SqlStatus released = writer_->Run("RELEASE vok_write");
          if (status == SqlStatus::kOk) status = released;
        }
        if (status == SqlStatus::kOk) {
          kept.push_back(std::move(item.done));
        } else {
          ended.emplace_back(std::move(item.done), status);
        }
      }
      group_mutex_.Lock();
      // Before anyone else takes the lock: the transaction holds changes.
      changed_ = changed_ || !kept.empty();
      for (Done& done : kept) waiting_.emplace(transaction_, std::move(done));
      // Sessions queued for the lock join the transaction before it is
      // committed, within the gathering time.
      if (!write_lock_.Contended() || std::chrono::steady_clock::now() - gathering > kGatherTime) {
        break;
      }
      group_mutex_.Unlock();
      write_lock_.Release();
      while (!write_lock_.Acquire(busy_timeout_)) {
      }
      group_mutex_.Lock();
    }
    SqlStatus committed = SqlStatus::kOk;
    if (changed_) {
      group_mutex_.Unlock();
      // A transaction that may have changed every record (an import, a new
      // database or field) leaves the planner's statistics behind: without
      // them a search may walk a boolean index instead of a selective one.
      if (snapshots_ && rows_.TouchedAll()) RefreshStatistics(*writer_);
      // The files may have gone while the transaction gathered changes.
      committed = Intact(watch_log_) ? writer_->Commit() : SqlStatus::kError;
      if (committed != SqlStatus::kOk) writer_->Rollback();
      group_mutex_.Lock();
      if (committed != SqlStatus::kOk) {
        failed_.push_back(transaction_);
        if (failed_.size() > 1024) failed_.pop_front();
      } else {
        ++commits_;
        rows_.Committed(commit_number_);
      }
      ended_ = transaction_++;
      open_ = changed_ = false;
    } else if (open_) {
      writer_->Rollback();  // nothing to keep: let other processes write
      open_ = false;
    }
    while (!waiting_.empty() && waiting_.begin()->first <= ended_) {
      uint64_t transaction = waiting_.begin()->first;
      bool failed = std::find(failed_.begin(), failed_.end(), transaction) != failed_.end();
      ended.emplace_back(std::move(waiting_.begin()->second),
                         failed ? SqlStatus::kError : SqlStatus::kOk);
      waiting_.erase(waiting_.begin());
    }
    group_mutex_.Unlock();
    write_lock_.Release();
    for (auto& [done, status] : ended) done(status);
    group_mutex_.Lock();
  }
  group_mutex_.Unlock();
}

std::unique_ptr<SqlConnection> Store::Borrow(std::string* error) {
  {
    MutexLock lock(&pool_mutex_);
    const auto deadline = std::chrono::steady_clock::now() + busy_timeout_;
    while (max_connections_ > 0 && lent_ >= max_connections_) {
      if (!pool_mutex_.WaitUntil(&returned_, deadline) && lent_ >= max_connections_) {
        if (error) *error = "every connection of the store is in use";
        return nullptr;
      }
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
    MutexLock lock(&pool_mutex_);
    --lent_;
    returned_.notify_one();
  }
  return connection;
}

void Store::Return(std::unique_ptr<SqlConnection> connection) {
  std::unique_ptr<SqlConnection> discarded;
  {
    MutexLock lock(&pool_mutex_);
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
