// Records of a store as sessions read them, kept between transactions, so
// that reading a record by key from a snapshot costs a lookup rather than a
// statement and the decoding of its values.
#ifndef VOKHOST_DB_ROW_CACHE_H_
#define VOKHOST_DB_ROW_CACHE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "db/sql.h"
#include "util/mutex.h"

namespace vokhost::db {

// The cache is exact under the store's snapshots through the store's commit
// number: a counter in the store that every writer transaction of every
// process raises by one as it begins (Store::AcquireWriter), so that a
// snapshot's reading of it tells which commits it holds. The writer of this
// process tells the cache which records its open transaction writes
// (Touch), and the cache applies them when the transaction commits
// (Committed): a record written by commit n is dropped, and is not taken
// again from a snapshot older than n. A writer transaction that finds
// commits it did not see (another process's) drops everything (Began).
//
// A row is given to a snapshot of commit number s only if every commit up to
// s has been applied and the row has not changed since a commit no later
// than s; a row read by a snapshot is kept only if no commit applied since
// that snapshot wrote its record. Memory is bounded by kMaxBytes (a rough
// count of the values' bytes): a cache that grows past it is emptied.
//
// Finds that give a row or none, and every emptying by its cause, are counted
// in the process's StoreStats (the metrics page).
//
// Thread-safe. Touch, Began and Committed are for the write lock's holder.
class RowCache {
 public:
  using Row = std::shared_ptr<const std::vector<SqlValue>>;
  static constexpr size_t kMaxBytes = size_t{32} << 20;

  explicit RowCache(size_t max_bytes = kMaxBytes) : max_bytes_(max_bytes) {}

  // The row of record `id` of database `db_id` with `columns` values as a
  // snapshot of commit number `snapshot` holds it; null if the cache cannot
  // tell (the caller reads the store).
  Row Find(int64_t db_id, uint32_t id, size_t columns, uint64_t snapshot) EXCLUDES(mutex_);
  // Offers a row that a snapshot of commit number `snapshot` read.
  void Offer(int64_t db_id, uint32_t id, uint64_t snapshot, Row row) EXCLUDES(mutex_);

  // The writer began the transaction that will be commit number `commit`
  // if it commits: a gap since the last commit the cache knows of holds
  // another process's commits, so nothing kept is trusted any longer.
  void Began(uint64_t commit) EXCLUDES(mutex_);
  // The open transaction writes record `id` of database `db_id`; or, with
  // TouchAll, any record (a schema change, an import, erasing all records).
  // Noted until a transaction commits: a touched record of a transaction
  // that rolled back is dropped by the next commit, which costs nothing but
  // a read.
  void Touch(int64_t db_id, uint32_t id) EXCLUDES(mutex_);
  void TouchAll() EXCLUDES(mutex_);
  // Returns true iff the open transaction may have written every record
  // (TouchAll).
  bool TouchedAll() EXCLUDES(mutex_);
  // The transaction begun as commit number `commit` is committed.
  void Committed(uint64_t commit) EXCLUDES(mutex_);

 private:
  struct Key {
    int64_t db_id;
    uint32_t id;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& key) const {
      return std::hash<uint64_t>()((static_cast<uint64_t>(key.db_id) << 32) ^ key.id);
    }
  };
  // Why the cache was emptied (counted in the process's StoreStats).
  enum class ClearCause { kGap, kTouchAll, kFull };
  struct Entry {
    uint64_t changed = 0;  // the record has not changed since this commit
    Row row;               // null: only `changed` is known
  };
  // Forgets everything; every record may have changed at commit `commit`.
  void Clear(uint64_t commit, ClearCause cause) REQUIRES(mutex_);

  // Constant after construction.
  const size_t max_bytes_;

  // Shared by Find, which every read of a record by key takes: the workers
  // do not queue behind each other on it.
  SharedMutex mutex_;
  std::unordered_map<Key, Entry, KeyHash> entries_ GUARDED_BY(mutex_);
  size_t bytes_ GUARDED_BY(mutex_) = 0;
  // Every commit up to this one has been applied.
  uint64_t known_ GUARDED_BY(mutex_) = 0;
  // A record not in entries_ has not changed since this commit.
  uint64_t floor_ GUARDED_BY(mutex_) = 0;
  // A commit number has been given by Began.
  bool began_ GUARDED_BY(mutex_) = false;
  std::vector<Key> touched_ GUARDED_BY(mutex_);
  bool touched_all_ GUARDED_BY(mutex_) = false;
};

}  // namespace vokhost::db

#endif  // VOKHOST_DB_ROW_CACHE_H_
