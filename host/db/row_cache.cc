// The store's cache of decoded records (see row_cache.h for its rules).
#include "db/row_cache.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>
#include <variant>

#include "db/store_stats.h"

namespace vokhost::db {
namespace {

// A rough count of what an entry holds: its map node, and its values.
constexpr size_t kEntryBytes = 96;

// A kept row is const, so the count later taken off bytes_ equals the one added; a null row still
// counts kEntryBytes.
size_t BytesOf(const std::vector<SqlValue>* values) {
  size_t bytes = kEntryBytes;
  if (values == nullptr) return bytes;
  bytes += sizeof(*values);
  for (const SqlValue& value : *values) {
    bytes += sizeof(SqlValue);
    if (const auto* text = std::get_if<std::string>(&value)) bytes += text->capacity();
  }
  return bytes;
}

}  // namespace

RowCache::Row RowCache::Find(int64_t db_id, uint32_t id, size_t columns, uint64_t snapshot) {
  ReaderLock lock(&mutex_);
  Row row;
  // A snapshot past known_ may hold commits not applied here, so even a kept row could be stale
  // for it.
  if (began_ && snapshot <= known_) {
    auto it = entries_.find(Key{db_id, id});
    if (it != entries_.end() && it->second.row && it->second.changed <= snapshot &&
        it->second.row->size() == columns) {
      row = it->second.row;
    }
  }
  (row ? ProcessStoreStats().row_cache_hits : ProcessStoreStats().row_cache_misses)
      .fetch_add(1, std::memory_order_relaxed);
  return row;
}

void RowCache::Offer(int64_t db_id, uint32_t id, uint64_t snapshot, Row row) {
  size_t bytes = BytesOf(row.get());
  WriterLock lock(&mutex_);
  if (!began_ || snapshot > known_) return;
  Key key{db_id, id};
  // After commit 7 touched the record, a row read at snapshot 6 is refused and one read at 7 is
  // kept.
  auto it = entries_.find(key);
  // Read before the record's last known change: not what the store holds.
  if ((it == entries_.end() ? floor_ : it->second.changed) > snapshot) return;
  if (it != entries_.end()) {
    bytes_ -= BytesOf(it->second.row.get());
  } else {
    // Marked with floor_ rather than `snapshot`: no applied commit since floor_ touched the
    // record, so older snapshots back to floor_ can use the row too.
    it = entries_.emplace(key, Entry{floor_, nullptr}).first;
  }
  // Clear invalidates `it`, so the offered row is dropped along with the rest.
  if (bytes_ + bytes > max_bytes_) {
    Clear(known_, ClearCause::kFull);
    return;
  }
  it->second.row = std::move(row);
  bytes_ += bytes;
}

void RowCache::Began(uint64_t commit) {
  WriterLock lock(&mutex_);
  // With known_ at 5, Began(6) keeps the entries, also when 6 is begun again after a rollback;
  // Began(8) empties them and raises floor_ to 7.
  if (!began_ || commit != known_ + 1) Clear(commit - 1, ClearCause::kGap);
  began_ = true;
  known_ = commit - 1;
}

void RowCache::Touch(int64_t db_id, uint32_t id) {
  WriterLock lock(&mutex_);
  if (!touched_all_) touched_.push_back(Key{db_id, id});
}

void RowCache::TouchAll() {
  WriterLock lock(&mutex_);
  touched_all_ = true;
  touched_.clear();
}

bool RowCache::TouchedAll() {
  WriterLock lock(&mutex_);
  return touched_all_;
}

void RowCache::Committed(uint64_t commit) {
  WriterLock lock(&mutex_);
  if (!began_ || touched_all_ || commit != known_ + 1) {
    Clear(commit, touched_all_ ? ClearCause::kTouchAll : ClearCause::kGap);
  } else {
    // The entry stays without its row, since `changed` is what makes Offer refuse rows read before
    // this commit.
    for (const Key& key : touched_) {
      auto [it, fresh] = entries_.try_emplace(key);
      if (!fresh) bytes_ -= BytesOf(it->second.row.get());
      it->second.row = nullptr;
      it->second.changed = commit;
      bytes_ += BytesOf(nullptr);
    }
    // Entries without rows count too, so many writes alone can fill the cache.
    if (bytes_ > max_bytes_) Clear(commit, ClearCause::kFull);
  }
  touched_.clear();
  touched_all_ = false;
  began_ = true;
  known_ = commit;
}

void RowCache::Clear(uint64_t commit, ClearCause cause) {
  StoreStats& process = ProcessStoreStats();
  std::atomic<uint64_t>& counter = cause == ClearCause::kGap ? process.row_cache_clears_gap
                                   : cause == ClearCause::kTouchAll
                                       ? process.row_cache_clears_touch_all
                                       : process.row_cache_clears_full;
  counter.fetch_add(1, std::memory_order_relaxed);
  entries_.clear();
  bytes_ = 0;
  // The `changed` marks are gone with the entries; raising floor_ takes their place, so Offer
  // still refuses rows from snapshots older than `commit`. It never moves back.
  floor_ = std::max(floor_, commit);
}

}  // namespace vokhost::db
