// libpq connections in pipeline mode: statements prepared once a
// connection, texts as ISO-8859-1 bytes both ways, a savepoint around each
// guarded write sent with it, BEGIN sent with a transaction's first
// statement, the statements of RunLater sent with the next statement or the
// COMMIT, and the SQLSTATE rules of postgres_sql.h.
//
// A connection's transaction:
//
//            first statement (BEGIN goes with it)
//   closed --------------------------------------> open
//     ^  ^                                          |  |  a statement fails
//     |  |  Commit / Rollback                       |  v
//     |  +------------------------------------------+ aborted --RollbackTo--> open
//     |                                             |
//     |  Rollback            a conflict (40001 ...) v
//     +-------------------------------------------- doomed
//
// and from any state, a lost connection: broken, for good. Statements held
// for later are sent at the head of the next exchange; a failure among them
// fails that exchange's statement (never as kUnique) or the COMMIT, and a
// Rollback drops them unsent.
#include "db/postgres_backend.h"

#ifndef VOKHOST_NO_LIBPQ
#include <libpq-fe.h>
#endif

#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <vector>

#include "db/odbc_backend.h"
#include "db/postgres_sql.h"
#include "db/store_stats.h"

namespace vokhost::db {

std::string PostgresStatement(std::string_view sql) {
  std::string out;
  out.reserve(sql.size() + 16);
  int number = 0;
  char quote = 0;
  for (char c : sql) {
    if (quote == 0 && c == '?') {
      out += '$' + std::to_string(++number);
      continue;
    }
    if (quote == 0 && (c == '\'' || c == '"')) {
      quote = c;
    } else if (c == quote) {
      quote = 0;  // a doubled quote closes and opens again
    }
    out += c;
  }
  return out;
}

#ifdef VOKHOST_NO_LIBPQ

uint64_t PostgresRoundTrips() { return 0; }
std::string PostgresConnectionWithLogin(const std::string&, const std::string&,
                                        const std::string&) {
  return "";
}
bool PostgresConnectionHoldsUser(const std::string&) { return true; }
std::unique_ptr<SqlConnection> OpenPostgres(const PostgresTarget&, std::string* error) {
  if (error) *error = "this build has no PostgreSQL backend (libpq)";
  return nullptr;
}

#else

namespace {

std::atomic<uint64_t> round_trips{0};

// Type numbers of PostgreSQL's catalog (pg_type.dat), stable across versions.
constexpr Oid kBoolOid = 16, kInt8Oid = 20, kInt2Oid = 21, kInt4Oid = 23, kOidOid = 26;
constexpr Oid kFloat4Oid = 700, kFloat8Oid = 701;

enum class ColumnKind { kInteger, kBoolean, kReal, kText };

ColumnKind KindOf(Oid type) {
  if (type == kInt8Oid || type == kInt4Oid || type == kInt2Oid || type == kOidOid) {
    return ColumnKind::kInteger;
  }
  if (type == kBoolOid) return ColumnKind::kBoolean;
  if (type == kFloat8Oid || type == kFloat4Oid) return ColumnKind::kReal;
  return ColumnKind::kText;  // numeric too, as the ODBC backend reads it
}

struct ResultFree {
  void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

// The rows of a result in text format, one at a time.
class PostgresRow : public SqlRow {
 public:
  explicit PostgresRow(const PGresult* result) : result_(result) {
    int count = PQnfields(result);
    for (int c = 0; c < count; ++c) kinds_.push_back(KindOf(PQftype(result, c)));
  }
  void set_row(int row) { row_ = row; }

  int Columns() const override { return static_cast<int>(kinds_.size()); }
  SqlValue Get(int column) const override {
    if (PQgetisnull(result_, row_, column)) return SqlValue();
    ColumnKind kind = kinds_[static_cast<size_t>(column)];
    if (kind == ColumnKind::kText) {
      return std::string(PQgetvalue(result_, row_, column),
                         static_cast<size_t>(PQgetlength(result_, row_, column)));
    }
    if (kind == ColumnKind::kReal) return Real(column);
    return Int(column);
  }
  int64_t Int(int column) const override {
    if (PQgetisnull(result_, row_, column)) return 0;
    ColumnKind kind = kinds_[static_cast<size_t>(column)];
    const char* text = PQgetvalue(result_, row_, column);
    if (kind == ColumnKind::kBoolean) return *text == 't' ? 1 : 0;
    if (kind == ColumnKind::kReal) return static_cast<int64_t>(Real(column));
    int64_t value = 0;
    auto [end, error] = std::from_chars(text, text + PQgetlength(result_, row_, column), value);
    return error == std::errc() ? value : std::atoll(text);
  }

 private:
  double Real(int column) const {
    const char* text = PQgetvalue(result_, row_, column);
    double value = 0;
    std::from_chars(text, text + PQgetlength(result_, row_, column), value);
    return value;
  }

  const PGresult* result_;
  std::vector<ColumnKind> kinds_;
  int row_ = 0;
};

bool StartsWithWord(std::string_view sql, std::string_view word) {
  size_t at = sql.find_first_not_of(" \t\r\n");
  if (at == std::string_view::npos || sql.size() - at < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(sql[at + i])) != word[i]) return false;
  }
  if (sql.size() - at == word.size()) return true;
  unsigned char after = static_cast<unsigned char>(sql[at + word.size()]);
  return !std::isalnum(after) && after != '_';
}

// True iff the engine's statement is one that is worth preparing once.
bool Preparable(std::string_view sql) {
  return StartsWithWord(sql, "SELECT") || StartsWithWord(sql, "INSERT") ||
         StartsWithWord(sql, "UPDATE") || StartsWithWord(sql, "DELETE");
}

// A statement prepared on the connection under a name of its own.
struct Prepared {
  enum class State { kNot, kSent, kReady } state = State::kNot;  // on the server
  std::string name;
  std::string text;
};

// One statement of an exchange: its text (or its prepared form, which it
// prepares first when that is not on the server nor on its way there) and
// its parameters, and what the server answered.
struct Step {
  std::string_view text;
  Prepared* prepared_form = nullptr;
  bool prepare = false;
  std::span<const SqlValue> params;
  Result preparing;  // the answer to preparing it
  Result result;
};

// A step of the backend's own statement `text`, without parameters.
Step Plain(std::string_view text) {
  Step step;
  step.text = text;
  return step;
}

// A statement held for the next exchange, with copies of its parameters.
struct Held {
  std::string text;
  std::vector<SqlValue> params;
};

class PostgresConnection : public SqlConnection {
 public:
  explicit PostgresConnection(PGconn* conn) : conn_(conn) {}
  ~PostgresConnection() override { PQfinish(conn_); }  // the server rolls back

  SqlStatus Run(std::string_view sql, std::span<const SqlValue> params,
                const SqlRowFn& on_row) override {
    // A savepoint's start or release fails only in a transaction that has
    // failed already (known here) or on a lost connection (which fails the
    // next statement too): it goes with the next statement.
    if (params.empty() && !on_row && !aborted_ && !doomed_ && !broken_ &&
        (StartsWithWord(sql, "SAVEPOINT") || StartsWithWord(sql, "RELEASE"))) {
      held_.push_back({std::string(sql), {}});
      return SqlStatus::kOk;
    }
    return Execute(sql, params, on_row, false, false);
  }

  SqlStatus Write(std::string_view sql, std::span<const SqlValue> params) override {
    return Execute(sql, params, nullptr, true, false);
  }

  SqlStatus Read(ReadKind kind, std::string_view sql, std::span<const SqlValue> params,
                 const SqlRowFn& on_row) override {
    return Execute(sql, params, on_row, false, PostgresLocksRead(kind, locking_));
  }

  SqlStatus RunLater(std::string_view sql, std::span<const SqlValue> params) override {
    if (doomed_) return SqlStatus::kBusy;
    if (broken_ || aborted_ || !Sendable(params))
      return Execute(sql, params, nullptr, false, false);
    held_.push_back({std::string(sql), {params.begin(), params.end()}});
    return SqlStatus::kOk;
  }

  SqlStatus RollbackTo(std::string_view name) override {
    SqlStatus status = Execute("ROLLBACK TO " + std::string(name), {}, nullptr, false, false);
    if (status == SqlStatus::kOk) aborted_ = false;
    return status;
  }

  SqlStatus BeginWrite() override { return Begin(false); }
  SqlStatus BeginLocking() override { return Begin(true); }

  SqlStatus Commit() override {
    if (doomed_ || aborted_ || broken_) {
      SqlStatus status = doomed_ ? SqlStatus::kBusy : SqlStatus::kError;
      Rollback();
      return status;
    }
    SqlStatus status = SqlStatus::kOk;
    if (open_ || !held_.empty()) {
      std::vector<Step> steps = Opening();
      size_t commit = steps.size();
      steps.push_back(Plain("COMMIT"));
      status = Exchange(steps);
      held_.clear();
      // A COMMIT of a transaction that failed unseen answers ROLLBACK.
      if (status == SqlStatus::kOk &&
          std::strcmp(PQcmdStatus(steps[commit].result.get()), "COMMIT") != 0) {
        status = SqlStatus::kError;
      }
      if (status == SqlStatus::kUnique) status = SqlStatus::kError;
    }
    if (status != SqlStatus::kOk) {
      Rollback();
      return status;
    }
    open_ = false;
    read_committed_ = false;
    ProcessStoreStats().commits.fetch_add(1, std::memory_order_relaxed);
    return SqlStatus::kOk;
  }

  void Rollback() override {
    held_.clear();
    if (open_ && !broken_ && Setup("ROLLBACK") != SqlStatus::kOk) broken_ = true;
    open_ = false;
    read_committed_ = false;
    doomed_ = false;
    aborted_ = false;
  }

  int64_t Changes() const override { return changes_; }

  int64_t LastInsertId() const override {
    auto* self = const_cast<PostgresConnection*>(this);
    int64_t id = 0, changes = changes_;
    self->Execute(
        "SELECT lastval()", {},
        [&](const SqlRow& row) {
          id = row.Int(0);
          return false;
        },
        false, false);
    self->changes_ = changes;
    return id;
  }

  const Dialect& dialect() const override { return PostgresDialect(); }
  bool LocksRows() const override { return true; }
  bool Broken() const override { return broken_; }

  // Runs a statement of the backend's own alone (a setting, say).
  SqlStatus Setup(std::string_view sql) {
    std::vector<Step> steps;
    steps.push_back(Plain(sql));
    return Exchange(steps);
  }

 private:
  // A text parameter travels NUL-terminated: one holding a NUL is refused
  // before it reaches the server.
  static bool Sendable(std::span<const SqlValue> params) {
    for (const SqlValue& param : params) {
      const auto* text = std::get_if<std::string>(&param);
      if (text != nullptr && text->find('\0') != std::string::npos) return false;
    }
    return true;
  }

  // A snapshot transaction runs at REPEATABLE READ without locks (the update
  // of a row changed since fails: 40001, a retry); a locking one at READ
  // COMMITTED, locking each record it reads by key, so that it waits. The
  // BEGIN that says which goes with the first statement, whose snapshot it is.
  SqlStatus Begin(bool locking) {
    changes_ = 0;
    if (broken_) return SqlStatus::kError;
    locking_ = locking;
    if (!locking) return SqlStatus::kOk;
    if (open_) {
      // Too late to choose the isolation of a transaction under way.
      Rollback();
      return SqlStatus::kError;
    }
    read_committed_ = true;
    return SqlStatus::kOk;
  }

  // The steps an exchange opens with: the BEGIN of a transaction not yet
  // begun, and the statements held for it. Between transactions, a full
  // cache of prepared statements is emptied first.
  std::vector<Step> Opening() {
    mapped_.clear();
    if (cache_.size() >= kCacheLimit && !open_ && Setup("DEALLOCATE ALL") == SqlStatus::kOk) {
      cache_.clear();
    }
    std::vector<Step> steps;
    steps.reserve(held_.size() + 4);
    if (!open_) {
      steps.push_back(Plain(read_committed_ ? "BEGIN ISOLATION LEVEL READ COMMITTED"
                                            : "BEGIN ISOLATION LEVEL REPEATABLE READ"));
    }
    for (Held& held : held_) Add(&steps, held.text, held.params, false);
    return steps;
  }

  // Appends the engine's statement `sql` (with `lock`, FOR UPDATE), prepared
  // when it is worth it.
  void Add(std::vector<Step>* steps, std::string_view sql, std::span<const SqlValue> params,
           bool lock) {
    Step& step = steps->emplace_back();
    step.params = params;
    std::string key(sql);
    if (lock) key += '\n';
    auto it = cache_.find(key);
    if (it == cache_.end()) {
      std::string text = PostgresStatement(sql) + (lock ? " FOR UPDATE" : "");
      if (!Preparable(sql) || cache_.size() >= kCacheLimit) {
        step.text = mapped_.emplace_back(std::move(text));
        return;
      }
      Prepared made;
      made.name = "vok_s" + std::to_string(next_name_++);
      made.text = std::move(text);
      it = cache_.emplace(std::move(key), std::move(made)).first;
    }
    Prepared& form = it->second;
    step.prepared_form = &form;
    step.text = form.text;
    step.prepare = form.state == Prepared::State::kNot;
    if (step.prepare) form.state = Prepared::State::kSent;
  }

  SqlStatus Execute(std::string_view sql, std::span<const SqlValue> params, const SqlRowFn& on_row,
                    bool guarded, bool lock);
  SqlStatus Exchange(std::vector<Step>& steps, size_t* failed = nullptr);
  bool Send(Step& step);
  bool Answered(const PGresult* result, ExecStatusType type, size_t i, SqlStatus* status,
                size_t* failed);
  SqlStatus Failure(const PGresult* result);

  static constexpr size_t kCacheLimit = 256;

  PGconn* const conn_;
  int64_t changes_ = 0;
  bool open_ = false;            // BEGIN has been sent
  bool read_committed_ = false;  // the next BEGIN is a locking transaction's
  bool doomed_ = false;          // a conflict: the transaction can only be rolled back
  bool aborted_ = false;         // a failed statement ended the transaction
  bool broken_ = false;          // the connection is lost
  // Until a session begins, a transaction locks what it reads by key.
  bool locking_ = true;
  std::vector<Held> held_;
  std::unordered_map<std::string, Prepared> cache_;
  int64_t next_name_ = 0;
  // The texts of the exchange under way that are not prepared statements'.
  std::deque<std::string> mapped_;
};

// Sends the held statements, a savepoint's start when `guarded`, the
// statement, and the savepoint's release, in one round trip; a guarded
// statement that failed is undone to its savepoint in a second.
SqlStatus PostgresConnection::Execute(std::string_view sql, std::span<const SqlValue> params,
                                      const SqlRowFn& on_row, bool guarded, bool lock) {
  if (doomed_) return SqlStatus::kBusy;
  if (broken_ || !Sendable(params)) return SqlStatus::kError;
  changes_ = 0;
  std::vector<Step> steps = Opening();
  if (guarded) steps.push_back(Plain("SAVEPOINT vok_write"));
  size_t main = steps.size();
  Add(&steps, sql, params, lock);
  if (guarded) steps.push_back(Plain("RELEASE SAVEPOINT vok_write"));
  size_t failed = 0;
  SqlStatus status = Exchange(steps, &failed);
  held_.clear();
  if (status == SqlStatus::kOk) {
    PGresult* result = steps[main].result.get();
    const char* tuples = PQcmdTuples(result);
    std::from_chars(tuples, tuples + std::strlen(tuples), changes_);
    if (on_row && PQresultStatus(result) == PGRES_TUPLES_OK) {
      PostgresRow row(result);
      int rows = PQntuples(result);
      for (int r = 0; r < rows; ++r) {
        row.set_row(r);
        if (!on_row(row)) break;
      }
    }
    return SqlStatus::kOk;
  }
  if (doomed_ || broken_) return status;
  if (guarded && failed == main) {
    std::vector<Step> undo;
    undo.push_back(Plain("ROLLBACK TO SAVEPOINT vok_write"));
    undo.push_back(Plain("RELEASE SAVEPOINT vok_write"));
    if (Exchange(undo) == SqlStatus::kOk) return status;
  }
  aborted_ = true;
  // Only the statement itself may fail as a unique clash the caller can
  // go on from.
  return failed == main && !guarded ? status : SqlStatus::kError;
}

bool PostgresConnection::Send(Step& step) {
  std::vector<std::string> texts(step.params.size());
  std::vector<const char*> values(step.params.size(), nullptr);
  for (size_t i = 0; i < step.params.size(); ++i) {
    const SqlValue& param = step.params[i];
    if (const auto* text = std::get_if<std::string>(&param)) {
      values[i] = text->c_str();
      continue;
    }
    char buffer[32];
    std::to_chars_result written{buffer, std::errc()};
    if (const auto* n = std::get_if<int64_t>(&param)) {
      written = std::to_chars(buffer, buffer + sizeof buffer, *n);
    } else if (const auto* d = std::get_if<double>(&param)) {
      written = std::to_chars(buffer, buffer + sizeof buffer, *d);
    } else {
      continue;  // NULL
    }
    texts[i].assign(buffer, written.ptr);
    values[i] = texts[i].c_str();
  }
  int count = static_cast<int>(step.params.size());
  if (step.prepared_form == nullptr) {
    std::string text(step.text);
    return PQsendQueryParams(conn_, text.c_str(), count, nullptr, values.data(), nullptr, nullptr,
                             0) == 1;
  }
  const char* name = step.prepared_form->name.c_str();
  if (step.prepare &&
      PQsendPrepare(conn_, name, step.prepared_form->text.c_str(), count, nullptr) != 1) {
    return false;
  }
  return PQsendQueryPrepared(conn_, name, count, values.data(), nullptr, nullptr, 0) == 1;
}

// Sends `steps` and a sync, and reads every answer up to the sync's.
// Returns kOk iff all succeeded; otherwise the failure's status, with the
// index of the step that failed in *failed (the steps after it were not
// run).
SqlStatus PostgresConnection::Exchange(std::vector<Step>& steps, size_t* failed) {
  size_t unused = 0;
  if (failed == nullptr) failed = &unused;
  // A statement whose preparing fails (or is not run) is prepared again
  // the next time.
  struct Unsent {
    std::vector<Step>& steps;
    ~Unsent() {
      for (Step& step : steps) {
        if (step.prepare && step.prepared_form->state == Prepared::State::kSent) {
          step.prepared_form->state = Prepared::State::kNot;
        }
      }
    }
  } unsent{steps};
  for (Step& step : steps) {
    if (!Send(step)) {
      broken_ = true;
      *failed = 0;
      return SqlStatus::kError;
    }
  }
  if (PQpipelineSync(conn_) != 1) {
    broken_ = true;
    *failed = 0;
    return SqlStatus::kError;
  }
  round_trips.fetch_add(1, std::memory_order_relaxed);
  SqlStatus status = SqlStatus::kOk;
  *failed = steps.size();
  auto next = [this]() -> Result {
    Result result(PQgetResult(conn_));
    // Each statement's answers end with a null; a lost connection's end.
    if (result != nullptr && PQresultStatus(result.get()) != PGRES_PIPELINE_SYNC) {
      while (PQstatus(conn_) != CONNECTION_BAD) {
        PGresult* extra = PQgetResult(conn_);
        if (extra == nullptr) break;
        PQclear(extra);
      }
    }
    return result;
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    Step& step = steps[i];
    if (step.prepare) {
      step.preparing = next();
      ExecStatusType type =
          step.preparing ? PQresultStatus(step.preparing.get()) : PGRES_FATAL_ERROR;
      if (type == PGRES_COMMAND_OK) {
        step.prepared_form->state = Prepared::State::kReady;
      } else if (!Answered(step.preparing.get(), type, i, &status, failed)) {
        return SqlStatus::kError;
      }
    }
    step.result = next();
    ExecStatusType type = step.result ? PQresultStatus(step.result.get()) : PGRES_FATAL_ERROR;
    if (type == PGRES_COMMAND_OK || type == PGRES_TUPLES_OK) {
      // A BEGIN that ran leaves the transaction open, whatever follows.
      if (i == 0 && !open_ && StartsWithWord(step.text, "BEGIN")) open_ = true;
      continue;
    }
    if (!Answered(step.result.get(), type, i, &status, failed)) return SqlStatus::kError;
  }
  Result sync = next();
  if (!sync || PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC) {
    broken_ = true;
    return SqlStatus::kError;
  }
  return status;
}

// Notes the failed answer of step `i` in *status and *failed unless an
// earlier step failed (the later ones were not run). Returns false if the
// connection is lost, so that no more answers will come.
bool PostgresConnection::Answered(const PGresult* result, ExecStatusType type, size_t i,
                                  SqlStatus* status, size_t* failed) {
  if (*status == SqlStatus::kOk && type != PGRES_PIPELINE_ABORTED) {
    *status = Failure(result);
    *failed = i;
  }
  if (result == nullptr || PQstatus(conn_) == CONNECTION_BAD) {
    broken_ = true;
    if (*status == SqlStatus::kOk) *failed = i;
    return false;
  }
  return true;
}

// The status of a failed statement, noting a lost connection and a
// conflict that dooms the transaction.
SqlStatus PostgresConnection::Failure(const PGresult* result) {
  const char* field = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  std::string state = field ? field : "08006";
  if (PQstatus(conn_) == CONNECTION_BAD || state.starts_with("08") || state == "57P01" ||
      state == "57P02" || state == "57P03") {
    broken_ = true;
  }
  SqlStatus status = StatusOfSqlState(state);
  if (status == SqlStatus::kBusy) doomed_ = true;
  return status;
}

// Why `conn` did not connect, saying when the server answered and refused
// it (a wrong login or none, an unknown database, no free connection)
// rather than that no server could be reached or none was ready.
std::string ConnectFailure(const PGconn* conn) {
  std::string why = "cannot connect to the data source";
  std::string_view text = PQerrorMessage(conn);
  bool refused = text.find("FATAL:") != std::string_view::npos &&
                 text.find("the database system is") == std::string_view::npos;
  if (PQconnectionNeedsPassword(conn)) {
    why += " (the server asks for a password)";
    refused = true;
  }
  return refused ? why + ": " + std::string(kOdbcRefusedByServer) : why;
}

}  // namespace

uint64_t PostgresRoundTrips() { return round_trips.load(std::memory_order_relaxed); }

namespace {

struct OptionsFree {
  void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};
using Options = std::unique_ptr<PQconninfoOption, OptionsFree>;

Options Parsed(const std::string& connection) {
  char* error = nullptr;
  Options options(PQconninfoParse(connection.c_str(), &error));
  PQfreemem(error);  // it may quote the string, password and all
  return options;
}

// A keyword's value as the connection string quotes it.
std::string Quoted(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

}  // namespace

std::string PostgresConnectionWithLogin(const std::string& connection, const std::string& user,
                                        const std::string& password) {
  Options options = Parsed(connection);
  if (!options) return "";
  std::string out;
  for (const PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option) {
    std::string_view keyword = option->keyword;
    if (option->val == nullptr || keyword == "user" || keyword == "password") continue;
    out += std::string(keyword) + "=" + Quoted(option->val) + " ";
  }
  return out + "user=" + Quoted(user) + " password=" + Quoted(password);
}

bool PostgresConnectionHoldsUser(const std::string& connection) {
  Options options = Parsed(connection);
  if (!options) return true;
  for (const PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option) {
    if (std::string_view(option->keyword) == "user") return option->val != nullptr;
  }
  return false;
}

std::unique_ptr<SqlConnection> OpenPostgres(const PostgresTarget& target, std::string* error) {
  // Later keywords win over the connection string's own (expanded from
  // dbname): the tag's login, then the encoding the records need.
  std::vector<const char*> keys{"dbname"}, values{target.connection.c_str()};
  if (!target.user.empty() || !target.password.empty()) {
    keys.insert(keys.end(), {"user", "password"});
    values.insert(values.end(), {target.user.c_str(), target.password.c_str()});
  }
  keys.insert(keys.end(), {"client_encoding", "fallback_application_name", nullptr});
  values.insert(values.end(), {"LATIN1", "vokhost", nullptr});
  PGconn* conn = PQconnectdbParams(keys.data(), values.data(), 1);
  if (conn == nullptr || PQstatus(conn) != CONNECTION_OK) {
    if (error) *error = ConnectFailure(conn);
    PQfinish(conn);
    return nullptr;
  }
  // The server's notices ("relation ... already exists, skipping") are no
  // news to anyone.
  PQsetNoticeProcessor(
      conn, [](void*, const char*) {}, nullptr);
  if (PQenterPipelineMode(conn) != 1) {
    if (error) *error = "cannot enter pipeline mode";
    PQfinish(conn);
    return nullptr;
  }
  auto connection = std::make_unique<PostgresConnection>(conn);
  // A server without that limit refuses the setting, which is as good.
  connection->Setup("SET idle_in_transaction_session_timeout = 0");
  if (connection->Broken()) {
    if (error) *error = "cannot connect to the data source";
    return nullptr;
  }
  if (target.lock_timeout_ms > 0 &&
      connection->Setup("SET lock_timeout = " + std::to_string(target.lock_timeout_ms)) !=
          SqlStatus::kOk) {
    if (error) *error = "cannot set the lock timeout";
    return nullptr;
  }
  return connection;
}

#endif  // VOKHOST_NO_LIBPQ

}  // namespace vokhost::db
