// CSV transfer: a handle's records exported to a file of the files folder,
// and a file's lines imported as new records, all or none.
//
// The life of an import. A short one (or one on a store without snapshots,
// or in a session with updates of its own pending) adds its lines on the
// session's connection in a savepoint, like any write. A long one on a
// store with snapshots (more than kImportBatch lines) goes through four
// states, so that it holds the writer only for a copy at the end:
//
//   STAGED    it reserves its record identifiers and a range of journal
//             sequence numbers, records itself in vok_pending_imports and
//             writes its lines into a staging table and its entries into
//             the journal, a batch at a time, each batch a short write of
//             its own that displays' writes go on between (and that
//             touches its row: it is alive);
//   PENDING   meanwhile its entries exist but no reader sees them: its row
//             hides the range from pages, reports, `vokhost journal` and
//             pruning;
//   PUBLISHED its session, escalated to the writer, deletes the row and
//             copies the staged lines into the database's table in one
//             step of its transaction: entries and records show at its
//             commit, together;
//   ENDING    if the session's transaction ends without that (it failed or
//             rolled back), or its process died and the row has not been
//             touched for kImportLeaseMs, EndImport marks the row (so that
//             a live import can neither stage another batch nor publish),
//             deletes the entries a batch at a time, gives the identifiers
//             back if no record took a later one, and deletes the row; the
//             staging table is dropped either way.
#ifndef VOKHOST_DB_TRANSFER_H_
#define VOKHOST_DB_TRANSFER_H_

#include <cstddef>

#include "db/journal.h"
#include "db/store.h"

namespace vokhost::db {

// An import of more lines than this on a store with snapshots is staged in
// batches of at most this many lines, each its own short write of at most
// kImportBatchRows lines and journal entries together.
constexpr size_t kImportBatch = 2000;
constexpr size_t kImportBatchRows = 4000;

// Ends an import once its session's transaction has ended either way, or
// after its process died (ENDING above). Needs the write lock free.
SqlStatus EndImport(Store& store, const PendingImport& import);

}  // namespace vokhost::db

#endif  // VOKHOST_DB_TRANSFER_H_
