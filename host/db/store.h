// One store (the embedded store or a data source): its connections and the
// write lock that serialises the transactions of this process on it.
#ifndef VOKHOST_DB_STORE_H_
#define VOKHOST_DB_STORE_H_

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "db/row_cache.h"
#include "db/sql.h"
#include "util/mutex.h"

namespace vokhost::db {

// A first-come first-served lock that any thread may release and that a
// waiter may give up on after a time. A release hands the lock to the
// longest waiter and wakes only that one.
class FairLock {
 public:
  // Returns true iff the lock was taken within `timeout`.
  bool Acquire(std::chrono::milliseconds timeout) EXCLUDES(mutex_);
  void Release() EXCLUDES(mutex_);
  // True iff someone waits for the lock; for its holder.
  bool Contended() EXCLUDES(mutex_);

 private:
  struct Waiter {
    std::condition_variable wake;
    bool granted = false;  // under the lock's mutex_
  };
  Mutex mutex_;
  bool held_ GUARDED_BY(mutex_) = false;
  std::deque<Waiter*> waiters_ GUARDED_BY(mutex_);
};

class Store {
 public:
  using Connector = std::function<std::unique_ptr<SqlConnection>(std::string* error)>;

  // Opens the first connection, creates the engine's own tables and keeps
  // that connection for the store's own short statements (it also keeps an
  // in-memory store alive). Returns null with a reason on failure.
  static std::unique_ptr<Store> Open(Connector connector, int busy_timeout_ms, std::string* error);
  ~Store();

  // A connection for one session, or null on failure. With a bound, waits
  // up to the busy timeout while that many connections are lent out.
  std::unique_ptr<SqlConnection> Borrow(std::string* error);
  // Keeps the connection for the next borrower, or discards it if it is
  // broken.
  void Return(std::unique_ptr<SqlConnection> connection);
  // At most `bound` connections lent out at once; 0 for no bound.
  void set_max_connections(size_t bound) { max_connections_ = bound; }
  size_t max_connections() const { return max_connections_; }

  // From now on the store watches its files: Intact() compares each of
  // `paths` that exists now with the file at that path then, and the
  // committer checks them before each commit, telling `log` (if set).
  void WatchFiles(const std::vector<std::string>& paths,
                  std::function<void(const std::string&)> log);
  // False when a watched file was deleted or replaced underneath the store
  // (a write would go to a file nobody will read again) or made immutable
  // (a write to its mapped memory would kill the process). `log` (if set) is
  // told once when that is found, and once when the files are back.
  bool Intact(const std::function<void(const std::string&)>& log);

  // True iff the transactions of this process must take turns on the write
  // lock; false for a store that locks the rows it reads.
  bool serialised() const { return serialised_; }
  // True iff a serialised store's transactions may read from a snapshot
  // without the write lock and hand their changes to CommitInGroup.
  bool snapshots() const { return snapshots_; }

  // The writer of a store with snapshots. Every write of this process goes
  // through one connection, the writer, in one transaction at a time that
  // gathers the changes of many sessions, each in its own savepoint, until
  // the committer (a thread of the store) commits it with one flush (group
  // commit). It commits whenever someone waits for the open transaction,
  // taking its turn on the write lock behind the sessions already waiting,
  // whose changes join the transaction; while more sessions queue for the
  // lock it lets them in first, for up to kGatherTime since it first took
  // the lock for that transaction, so that sessions that run whole under
  // the lock share a flush too.
  //
  // Takes the write lock and returns the writer inside the open transaction
  // (begun if none is), or null with *status kBusy (timeout, or another
  // process writing) or kError.
  SqlConnection* AcquireWriter(SqlStatus* status);
  // Gives up the write lock. `changed`: the holder left changes in the
  // transaction. Returns the transaction to pass to WaitDurable or
  // WhenDurable: non-zero iff it holds changes (the holder's or earlier
  // holders' that it may have read), 0 if there is nothing to wait for.
  uint64_t ReleaseWriter(bool changed);

  // What a write learns at its end: kOk once its changes are durable; kError
  // if its transaction's commit failed and nothing of it was stored; or what
  // its work returned (its changes undone). Runs on the committer's thread
  // (or on the caller's, before the call that took it returns) and must not
  // wait for this store.
  using Done = std::function<void(SqlStatus)>;
  // Calls `done` once `transaction` (from ReleaseWriter) has ended: kOk if
  // it was committed and is durable, kError if its commit failed.
  void WhenDurable(uint64_t transaction, Done done);
  // Returns once `transaction` has ended, with what WhenDurable would pass.
  SqlStatus WaitDurable(uint64_t transaction);
  // Hands `work` to the committer, which runs it on the writer in a
  // savepoint of the open transaction, in turn with the other works handed
  // on meanwhile and without the callers taking the write lock, then
  // commits; `done` hears how it ended. `work` runs on the committer's
  // thread and must not wait for this store.
  void Submit(std::function<SqlStatus(SqlConnection&)> work, Done done);
  // Runs `work` on the writer in a savepoint of the open transaction on the
  // calling thread, holding the write lock, and waits until it is durable:
  // kOk then, else what `work` returned (its changes undone) or why the
  // transaction failed.
  SqlStatus Write(const std::function<SqlStatus(SqlConnection&)>& work);

  // The number of commits of changes to the store seen so far (this
  // process's, and others' found when the writer begins a transaction). A
  // snapshot begun when it was n is the latest iff, with the write lock
  // held, it is still n and the open transaction holds no changes.
  uint64_t commits() const { return commits_.load(); }
  // True iff the open transaction holds changes; for the write lock's holder.
  bool Uncommitted() EXCLUDES(group_mutex_);
  FairLock& write_lock() { return write_lock_; }
  // The records sessions read from this store's snapshots (a store with
  // snapshots only). The writer tells it its commit numbers; the holder of
  // the write lock tells it what its writes touch.
  RowCache& rows() { return rows_; }
  std::chrono::milliseconds busy_timeout() const { return busy_timeout_; }

  // Runs `work` on the store's own connection, one caller at a time; a lost
  // connection is replaced first.
  template <typename Work>
  auto WithOwnConnection(Work work) EXCLUDES(own_mutex_) {
    MutexLock lock(&own_mutex_);
    if (own_->Broken()) {
      if (auto fresh = connector_(nullptr)) own_ = std::move(fresh);
    }
    return work(*own_);
  }

 private:
  Store() = default;

  struct WatchedFile {
    std::string path;
    int fd = -1;  // read-only, for its flags
    // The open file's identity, which an open descriptor keeps.
    dev_t dev = 0;
    ino_t ino = 0;
  };
  std::vector<WatchedFile> watched_;  // set before the store is shared
  std::function<void(const std::string&)> watch_log_;
  std::atomic<bool> lost_{false};  // a watched file was found gone

  Connector connector_;
  std::chrono::milliseconds busy_timeout_{5000};
  FairLock write_lock_;
  bool serialised_ = true;
  bool snapshots_ = false;

  // Begins the writer's transaction if none is open; for the write lock's
  // holder, with `lock` (on group_mutex_) held (released meanwhile).
  SqlStatus OpenTransaction() REQUIRES(group_mutex_);
  // The committer's thread: runs the submitted works and commits the open
  // transaction whenever someone waits for it, until the store closes and
  // nothing is left to do.
  void RunCommitter() EXCLUDES(group_mutex_);

  static constexpr std::chrono::microseconds kGatherTime{1000};

  struct Submitted {
    std::function<SqlStatus(SqlConnection&)> work;
    Done done;
  };

  // The writer's transactions, numbered from 1. writer_ is used only by the
  // holder of write_lock_; the rest is guarded by group_mutex_.
  std::unique_ptr<SqlConnection> writer_;
  Mutex group_mutex_;
  std::condition_variable wake_committer_;
  uint64_t transaction_ GUARDED_BY(group_mutex_) = 1;  // the open one, or the next
  bool open_ GUARDED_BY(group_mutex_) = false;
  bool changed_ GUARDED_BY(group_mutex_) = false;  // the open transaction holds changes
  uint64_t ended_ GUARDED_BY(group_mutex_) = 0;    // every transaction up to this one has ended
  std::atomic<uint64_t> commits_{0};
  RowCache rows_;
  // The open transaction's, in vok_commit.
  uint64_t commit_number_ GUARDED_BY(group_mutex_) = 0;
  // The writer's data_version: others' commits.
  int64_t others_version_ GUARDED_BY(group_mutex_) = -1;
  // The last transactions whose commit failed.
  std::deque<uint64_t> failed_ GUARDED_BY(group_mutex_);
  // Not yet run by the committer.
  std::vector<Submitted> submitted_ GUARDED_BY(group_mutex_);
  // By the transaction they wait for.
  std::multimap<uint64_t, Done> waiting_ GUARDED_BY(group_mutex_);
  bool closing_ GUARDED_BY(group_mutex_) = false;
  std::thread committer_;  // started last, joined first
  Mutex pool_mutex_;
  std::condition_variable returned_;
  size_t max_connections_ = 0;  // set before the store is shared
  size_t lent_ GUARDED_BY(pool_mutex_) = 0;
  std::vector<std::unique_ptr<SqlConnection>> idle_ GUARDED_BY(pool_mutex_);
  Mutex own_mutex_;
  std::unique_ptr<SqlConnection> own_ GUARDED_BY(own_mutex_);
};

}  // namespace vokhost::db

#endif  // VOKHOST_DB_STORE_H_
