// The session and its handles: the connection the module opens (the
// embedded store or a data source, reopened within a request on the same
// store), the databases it opens (found in, or added to, the catalog, or
// taken from the catalog cache), the fields it defines, and the reports it
// leaves for the page.
#include "db/session.h"

#include "db/catalog.h"

namespace vokhost::db {
namespace {

constexpr size_t kMaxDatabaseName = 255;

}  // namespace

const Field& Identifier() {
  static const Field field = IdentifierField();
  return field;
}

VOKCode Session::Impl::OpenConnection(const SourceLogin* login) {
  if (ConnectionInUse()) return kVOKHostRefused;
  Store* target = &engine.stores.embedded();
  if (login != nullptr) {
    const DataSource* source = engine.stores.Find(login->source);
    if (source == nullptr) return kVOKHostNotFound;
    target = engine.stores.StoreOf(*source, login->user, login->password, nullptr);
    source_name = source->name;
    if (target == nullptr) {
      unreachable = engine.stores.health().Down(source_name);
      return kVOKHostStorageError;
    }
  }
  if (connection) {
    // Reopened within the request: the same store continues its
    // transaction; another store would split the request's changes.
    if (target != store) return kVOKHostRefused;
    module_closed = false;
    return kVOKOk;
  }
  // Checked at the start of every transaction: a store whose file went
  // away would take the writes and lose them.
  if (!target->Intact(engine.options.log)) return kVOKHostStorageError;
  return Begin(target);
}

VOKCode Session::Impl::CloseConnection() {
  handles.clear();
  found_handle = nullptr;
  module_closed = true;
  return kVOKOk;
}

Handle* Session::Impl::FindOtherHandle(uint32_t id) {
  auto it = handles.find(id);
  if (it == handles.end()) return nullptr;
  found_id = id;
  found_handle = it->second.get();
  return found_handle;
}

void Session::Impl::CloseDatabase(uint32_t id) {
  handles.erase(id);
  found_handle = nullptr;
}

VOKCode Session::Impl::OpenDatabase(const std::string& name, uint32_t mode_word, uint32_t* id) {
  if (mode_word != kVOKOpenRecords && mode_word != kVOKOpenDefineFields) {
    return kVOKHostBadArgument;
  }
  if (name.empty() || name.size() > kMaxDatabaseName || name.find('\0') != std::string::npos) {
    return kVOKHostBadArgument;
  }
  auto handle = std::make_unique<Handle>();
  handle->name = name;
  handle->mode = mode_word;
  bool found = false;
  VOKCode code = ReadCatalog(*handle, &found);
  if (code != kVOKOk) return code;
  if (!found) {
    code = Escalate();
    if (code != kVOKOk) return code;
    catalog_changed = true;
    code = InSavepoint([&]() -> VOKCode {
      DropCachedRows();  // a new table may take the number of one that went
      return Check(CreateDatabase(*connection, name, &handle->db_id));
    });
    if (code != kVOKOk) return code;
  }
  handle->table = TableName(handle->db_id);
  handle->journaled = engine.Journaled(name);
  *id = next_handle++;
  handles.emplace(*id, std::move(handle));
  return kVOKOk;
}

// Finds the handle's database and its fields (*found tells): from the
// catalog cache where it stands for a read, else from the catalog, which
// the cache is then offered.
VOKCode Session::Impl::ReadCatalog(Handle& handle, bool* found) {
  const std::string& name = handle.name;
  // On a data source the catalog kept from earlier requests spares the
  // round trip, unless this transaction changed the catalog.
  bool keeps = connection->LocksRows() && handle.mode == kVOKOpenRecords && !catalog_changed;
  if (keeps) {
    if (std::optional<CatalogCache::Entry> kept = engine.catalog.FindRecent(store, name)) {
      handle.db_id = kept->db_id;
      handle.SetFields(std::move(kept->fields));
      handle.fields_kept = true;
      *found = true;
      return kVOKOk;
    }
  }
  // On a store with snapshots the list kept with this transaction's schema
  // version is the one the catalog would give; the version costs a
  // fraction of that read, which a locked session runs under the write
  // lock.
  int64_t schema_version = 0;
  bool versioned = store->snapshots();
  if (versioned) {
    VOKCode code = Check(connection->Run("PRAGMA schema_version", {}, [&](const SqlRow& row) {
      schema_version = row.Int(0);
      return false;
    }));
    if (code != kVOKOk) return code;
    if (auto read = engine.catalog.FindVersioned(store, name, schema_version)) {
      handle.db_id = read->db_id;
      handle.SetFields(std::move(read->fields));
      *found = true;
      return kVOKOk;
    }
  }
  std::vector<Field> fields;
  VOKCode code = Check(FindDatabase(*connection, name, &handle.db_id, &fields));
  if (code != kVOKOk) return code;
  *found = handle.db_id != 0;
  if (!*found) return kVOKOk;
  if (keeps) engine.catalog.KeepRecent(store, name, handle.db_id, fields);
  if (versioned && mode == Mode::kBuffered) {
    engine.catalog.KeepVersioned(store, name, schema_version, {handle.db_id, fields});
  }
  handle.SetFields(std::move(fields));
  return kVOKOk;
}

VOKCode Session::Impl::ConfirmFields(Handle& handle, bool* grew) {
  size_t known = handle.fields.size();
  std::vector<Field> fields;
  VOKCode code = Check(ReadFields(*connection, handle.db_id, &fields));
  if (code != kVOKOk) return code;
  handle.fields_kept = false;
  if (!catalog_changed) engine.catalog.KeepRecent(store, handle.name, handle.db_id, fields);
  if (grew) *grew = fields.size() > known;
  if (fields.size() != known) handle.SetFields(std::move(fields));
  return kVOKOk;
}

VOKCode Session::Impl::AddField(Handle& handle, const std::string& name, uint32_t type_word) {
  if (handle.mode != kVOKOpenDefineFields) return kVOKHostRefused;
  if (!ValidFieldName(name) || !ValidTypeWord(type_word)) return kVOKHostBadArgument;
  if (handle.FindField(name) != nullptr) return kVOKHostRefused;
  Field field{name, type_word, static_cast<int>(handle.fields.size())};
  catalog_changed = true;
  engine.catalog.ForgetRecent(store, handle.name);
  VOKCode code = Escalate();
  if (code != kVOKOk) return code;
  code = InSavepoint([&]() -> VOKCode {
    DropCachedRows();
    return Check(AddFieldColumn(*connection, handle.db_id, field));
  });
  if (code == kVOKNotUnique) code = kVOKHostRefused;
  if (code != kVOKOk) return code;
  ++generation;
  for (auto& [id, other] : handles) {
    if (other->db_id == handle.db_id) {
      std::vector<Field> fields = other->fields;
      fields.push_back(field);
      other->SetFields(std::move(fields));
    }
  }
  return kVOKOk;
}

}  // namespace vokhost::db
