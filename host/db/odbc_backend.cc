// ODBC connections: the statement cache, parameter binding, packed rows, a
// savepoint around each write and the SQLSTATE rules, speaking PostgreSQL's
// SQL (postgres_sql.h).
#include "db/odbc_backend.h"

#ifdef _WIN32
#include <windows.h>  // the ODBC headers' types
#endif
#include <sql.h>
#include <sqlext.h>

#include <charconv>
#include <iterator>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "db/postgres_sql.h"
#include "db/store_stats.h"

namespace vokhost::db {
namespace {

// ---- ODBC ----

SQLHENV Environment() {
  static SQLHENV env = [] {
    SQLHENV handle = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &handle))) {
      return SQLHENV{SQL_NULL_HENV};
    }
    SQLSetEnvAttr(handle, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    return handle;
  }();
  return env;
}

// The SQLSTATE of the first diagnostic record of `handle`.
std::string SqlState(SQLSMALLINT type, SQLHANDLE handle) {
  SQLCHAR state[6] = {0};
  SQLINTEGER native = 0;
  SQLCHAR message[512];
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(
          SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length))) {
    return "HY000";
  }
  return std::string(reinterpret_cast<const char*>(state), 5);
}

// True iff the failed connection's first diagnostic says the server answered
// and refused it (a wrong login or a missing password, an unknown database, no free connection),
// rather than that no server could be reached or none was ready.
bool RefusedByServer(SQLHDBC dbc) {
  SQLCHAR state[6] = {0};
  SQLINTEGER native = 0;
  SQLCHAR message[512];
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, state, &native, message, sizeof message,
                                   &length))) {
    return false;
  }
  std::string_view text(
      reinterpret_cast<const char*>(message),
      std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(length, 0)), sizeof message - 1));
  // A server that asked for a password the login lacks answered too (libpq,
  // under the driver, says so without FATAL).
  if (text.find("no password supplied") != std::string_view::npos) return true;
  return text.find("FATAL:") != std::string_view::npos &&
         text.find("the database system is") == std::string_view::npos;
}

enum class ColumnKind { kInteger, kReal, kText };

// Decodes the text of a packed row, "(v1,v2,...)" as PostgreSQL writes a
// record: a value is quoted when it is empty or holds a quote, backslash,
// parenthesis, comma or white space, each quote and backslash in it doubled;
// NULL is nothing at all. Fills values[0, count) after `kinds`; false if the
// text is not such a record of `count` values of those kinds.
bool Unpack(std::string_view text, const ColumnKind* kinds, size_t count, SqlValue* values) {
  if (text.size() < 2 || text.front() != '(' || text.back() != ')') return false;
  size_t i = 1, end = text.size() - 1;
  std::string unquoted;
  for (size_t k = 0; k < count; ++k) {
    if (k > 0 && (i >= end || text[i++] != ',')) return false;
    size_t stop = std::min(text.find_first_of(",\"", i), end);
    std::string_view field = text.substr(i, stop - i);
    bool quoted = stop < end && text[stop] == '"';
    if (quoted) {
      // Only a quoted value holds a comma or a quote: it is read apart.
      unquoted.assign(field);
      i = stop;
      while (i < end && text[i] != ',') {
        if (text[i] != '"') {
          unquoted += text[i++];
          continue;
        }
        for (++i;; ++i) {
          if (i >= end) return false;
          char c = text[i];
          if (c == '"' && (i + 1 >= end || text[i + 1] != '"')) break;
          if (c == '"' || c == '\\') ++i;  // the doubled character
          if (i >= end) return false;
          unquoted += text[i];
        }
        ++i;  // the closing quote
      }
      field = unquoted;
    } else {
      i = stop;
      if (field.empty()) {
        values[k] = SqlValue();
        continue;
      }
    }
    const char* first = field.data();
    const char* last = first + field.size();
    if (kinds[k] == ColumnKind::kInteger) {
      int64_t n = 0;
      auto [at, error] = std::from_chars(first, last, n);
      if (error != std::errc() || at != last) return false;
      values[k] = n;
    } else if (kinds[k] == ColumnKind::kReal) {
      double d = 0;
      auto [at, error] = std::from_chars(first, last, d);
      if (error != std::errc() || at != last) return false;
      values[k] = d;
    } else if (auto* held = std::get_if<std::string>(&values[k])) {
      held->assign(field);  // keeps the text's buffer from the last row
    } else {
      values[k] = std::string(field);
    }
  }
  return i == end;
}

class OdbcRow : public SqlRow {
 public:
  explicit OdbcRow(std::vector<SqlValue>& values) : values_(values) {}
  int Columns() const override { return static_cast<int>(values_.size()); }
  SqlValue Get(int column) const override { return values_[static_cast<size_t>(column)]; }
  SqlValue Take(int column) const override {
    return std::move(values_[static_cast<size_t>(column)]);
  }
  int64_t Int(int column) const override {
    const SqlValue& value = values_[static_cast<size_t>(column)];
    if (const auto* i = std::get_if<int64_t>(&value)) return *i;
    if (const auto* d = std::get_if<double>(&value)) return static_cast<int64_t>(*d);
    if (const auto* s = std::get_if<std::string>(&value)) return std::atoll(s->c_str());
    return 0;
  }

 private:
  std::vector<SqlValue>& values_;  // the fetch's, refilled for each row
};

ColumnKind KindOf(SQLSMALLINT type) {
  switch (type) {
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
    case SQL_BIGINT:
    case SQL_BIT:
      return ColumnKind::kInteger;
    case SQL_DOUBLE:
    case SQL_FLOAT:
    case SQL_REAL:
      return ColumnKind::kReal;
    default:
      return ColumnKind::kText;
  }
}

class OdbcConnection : public SqlConnection {
 public:
  explicit OdbcConnection(SQLHDBC dbc) : dbc_(dbc) {}
  ~OdbcConnection() override {
    for (auto& [sql, statement] : cache_) SQLFreeHandle(SQL_HANDLE_STMT, statement.handle);
    SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
    SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
  }

  SqlStatus Run(std::string_view sql, std::span<const SqlValue> params,
                const SqlRowFn& on_row) override {
    return RunGuarded(sql, {}, params, on_row, false, false);
  }

  SqlStatus Write(std::string_view sql, std::span<const SqlValue> params) override {
    return RunGuarded(sql, {}, params, nullptr, true, false);
  }

  SqlStatus Read(ReadKind kind, std::string_view sql, std::span<const SqlValue> params,
                 const SqlRowFn& on_row) override {
    return RunGuarded(sql, {}, params, on_row, false, PostgresLocksRead(kind, locking_));
  }

  SqlStatus ReadRows(ReadKind kind, const RowsQuery& query, std::span<const SqlValue> params,
                     const SqlRowFn& on_row) override {
    return RunGuarded(query.sql, query.packed, params, on_row, false,
                      PostgresLocksRead(kind, locking_));
  }

  SqlStatus RollbackTo(std::string_view name) override {
    SqlStatus status =
        RunGuarded("ROLLBACK TO " + std::string(name), {}, {}, nullptr, false, false);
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
    // The next transaction begins in the same round trip (the driver would
    // send its BEGIN apart before the next statement). A transaction that
    // has run no statement holds no snapshot and no lock: its snapshot is
    // taken at its first statement, as before.
    SqlStatus status = Direct("COMMIT; BEGIN");
    if (status == SqlStatus::kOk) {
      ProcessStoreStats().commits.fetch_add(1, std::memory_order_relaxed);
      return SqlStatus::kOk;
    }
    Rollback();
    return status;
  }

  void Rollback() override {
    if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK))) broken_ = true;
    doomed_ = false;
    aborted_ = false;
  }

  int64_t Changes() const override { return changes_; }

  int64_t LastInsertId() const override {
    auto* self = const_cast<OdbcConnection*>(this);
    int64_t id = 0, changes = changes_;
    self->Execute(
        "SELECT lastval()", {}, {},
        [&](const SqlRow& row) {
          id = row.Int(0);
          return false;
        },
        false);
    self->changes_ = changes;
    return id;
  }

  const Dialect& dialect() const override { return PostgresDialect(); }
  bool LocksRows() const override { return true; }
  bool Broken() const override { return broken_; }

 private:
  // Runs a statement (or its `packed` form: Execute), inside a savepoint of
  // its own when `guarded`, so that its failure leaves the transaction as it
  // was before it (two round trips more); with `lock`, a read that locks
  // what it reads.
  SqlStatus RunGuarded(std::string_view sql, std::string_view packed,
                       std::span<const SqlValue> params, const SqlRowFn& on_row, bool guarded,
                       bool lock) {
    if (doomed_) return SqlStatus::kBusy;
    // The driver would cut a text at its first NUL: such a text is refused
    // before it reaches the server.
    for (const SqlValue& param : params) {
      const auto* text = std::get_if<std::string>(&param);
      if (text != nullptr && text->find('\0') != std::string::npos) return SqlStatus::kError;
    }
    if (!guarded) {
      SqlStatus status = Execute(sql, packed, params, on_row, lock);
      // PostgreSQL ends a transaction at its first failed statement;
      // RollbackTo of the engine's own savepoint brings it back.
      if (status != SqlStatus::kOk && !doomed_) aborted_ = true;
      return status;
    }
    SqlStatus status = Direct("SAVEPOINT vok_write");
    if (status == SqlStatus::kOk) {
      status = Execute(sql, packed, params, on_row, lock);
      if (doomed_ || broken_) return status;
      bool undone =
          status == SqlStatus::kOk || Direct("ROLLBACK TO SAVEPOINT vok_write") == SqlStatus::kOk;
      if (undone && Direct("RELEASE SAVEPOINT vok_write") == SqlStatus::kOk) return status;
      status = SqlStatus::kError;
    }
    if (!doomed_) aborted_ = true;
    return doomed_ ? SqlStatus::kBusy : status;
  }

  struct Statement {
    SQLHSTMT handle = SQL_NULL_HSTMT;
    bool described = false;
    std::vector<ColumnKind> columns;
    // The integer and real columns, bound once when the driver allows the
    // others to be read beside them: each fetch fills them, a call less
    // for each value. The buffers keep their place (the cache is a
    // node-based map).
    bool bound = false;
    std::vector<int64_t> integers;
    std::vector<double> reals;
    std::vector<SQLLEN> indicators;
  };

  // Binds the integer and real columns of a described statement.
  void Bind(Statement& statement) {
    if (binds_ == 0) {
      SQLUINTEGER extensions = 0;
      SQLGetInfo(dbc_, SQL_GETDATA_EXTENSIONS, &extensions, sizeof extensions, nullptr);
      binds_ = (extensions & SQL_GD_ANY_COLUMN) ? 1 : -1;
    }
    if (binds_ < 0) return;
    size_t count = statement.columns.size();
    statement.integers.assign(count, 0);
    statement.reals.assign(count, 0);
    statement.indicators.assign(count, 0);
    for (size_t c = 0; c < count; ++c) {
      SQLUSMALLINT number = static_cast<SQLUSMALLINT>(c + 1);
      SQLRETURN rc = SQL_SUCCESS;
      if (statement.columns[c] == ColumnKind::kInteger) {
        rc = SQLBindCol(statement.handle, number, SQL_C_SBIGINT, &statement.integers[c],
                        sizeof(int64_t), &statement.indicators[c]);
      } else if (statement.columns[c] == ColumnKind::kReal) {
        rc = SQLBindCol(statement.handle, number, SQL_C_DOUBLE, &statement.reals[c], sizeof(double),
                        &statement.indicators[c]);
      }
      if (!SQL_SUCCEEDED(rc)) {
        SQLFreeStmt(statement.handle, SQL_UNBIND);
        return;
      }
    }
    statement.bound = true;
  }

  static constexpr size_t kCacheLimit = 256;

  // A snapshot transaction runs at REPEATABLE READ, the session's default
  // (set when the connection opens), and reads records without locks:
  // PostgreSQL fails the update of a row that another transaction changed
  // since the snapshot (40001, a retry). A locking one runs at READ
  // COMMITTED, set for it alone by its first statement, and locks each
  // record it reads by key, so that it waits instead. A snapshot
  // transaction's start costs no round trip.
  SqlStatus Begin(bool locking) {
    changes_ = 0;
    if (broken_) return SqlStatus::kError;
    locking_ = locking;
    if (!locking) return SqlStatus::kOk;
    SqlStatus status = Direct("SET TRANSACTION ISOLATION LEVEL READ COMMITTED");
    if (status != SqlStatus::kOk) Rollback();
    return status;
  }

  SqlStatus Classify(const std::string& state) {
    if (state.starts_with("08") || state == "57P01" || state == "57P02" || state == "57P03") {
      broken_ = true;
    }
    SqlStatus status = StatusOfSqlState(state);
    if (status == SqlStatus::kBusy) doomed_ = true;
    return status;
  }

  // Runs a statement of the backend's own without parameters.
  SqlStatus Direct(const char* sql) {
    SQLHSTMT handle = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &handle))) {
      broken_ = true;
      return SqlStatus::kError;
    }
    SQLRETURN rc =
        SQLExecDirect(handle, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS);
    SqlStatus status = SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA
                           ? SqlStatus::kOk
                           : Classify(SqlState(SQL_HANDLE_STMT, handle));
    SQLFreeHandle(SQL_HANDLE_STMT, handle);
    return status;
  }

  // Prepares `sql`, or `packed` (its packed form) if that is not empty,
  // once for each way of locking (`lock`: FOR UPDATE). May free every other
  // prepared statement.
  Statement* Prepare(std::string_view sql, std::string_view packed, bool lock) {
    std::string key(sql);
    if (!packed.empty()) key += '\r';
    if (lock) key += '\n';
    auto it = cache_.find(key);
    if (it != cache_.end()) return &it->second;
    if (cache_.size() >= kCacheLimit) {
      for (auto& [text, statement] : cache_) SQLFreeHandle(SQL_HANDLE_STMT, statement.handle);
      cache_.clear();
    }
    Statement statement;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &statement.handle))) {
      broken_ = true;
      return nullptr;
    }
    std::string text(packed.empty() ? sql : packed);
    if (lock) text += " FOR UPDATE";
    if (!SQL_SUCCEEDED(SQLPrepare(statement.handle, reinterpret_cast<SQLCHAR*>(text.data()),
                                  static_cast<SQLINTEGER>(text.size())))) {
      Classify(SqlState(SQL_HANDLE_STMT, statement.handle));
      SQLFreeHandle(SQL_HANDLE_STMT, statement.handle);
      return nullptr;
    }
    return &cache_.emplace(std::move(key), std::move(statement)).first->second;
  }

  // Runs `sql`; records' rows with a `packed` form are read packed once the
  // plain statement's first run has told the kinds of its columns.
  SqlStatus Execute(std::string_view sql, std::string_view packed_sql,
                    std::span<const SqlValue> params, const SqlRowFn& on_row, bool lock) {
    changes_ = 0;
    Statement* statement = Prepare(sql, {}, lock);
    const Statement* unpacked = nullptr;
    if (statement != nullptr && on_row && !packed_sql.empty() && statement->described) {
      Statement* packed = Prepare(sql, packed_sql, lock);
      statement = Prepare(sql, {}, lock);  // again: the cache may have been emptied
      if (packed != nullptr && statement != nullptr && statement->described) {
        unpacked = statement;
        statement = packed;
      }
    }
    if (statement == nullptr) return Lost();
    SQLHSTMT handle = statement->handle;
    std::vector<SQLLEN> lengths(params.size());
    std::vector<std::u16string> wide(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
      const SqlValue& param = params[i];
      SQLUSMALLINT number = static_cast<SQLUSMALLINT>(i + 1);
      SQLPOINTER data = nullptr;
      SQLSMALLINT c_type = SQL_C_CHAR, sql_type = SQL_VARCHAR;
      SQLULEN size = 1;
      if (const auto* n = std::get_if<int64_t>(&param)) {
        c_type = SQL_C_SBIGINT;
        sql_type = SQL_BIGINT;
        data = const_cast<int64_t*>(n);
        lengths[i] = sizeof *n;
      } else if (const auto* d = std::get_if<double>(&param)) {
        c_type = SQL_C_DOUBLE;
        sql_type = SQL_DOUBLE;
        data = const_cast<double*>(d);
        lengths[i] = sizeof *d;
      } else if (const auto* s = std::get_if<std::string>(&param)) {
        // Each byte is the ISO-8859-1 character of the same number, which
        // is the UTF-16 code unit of the same number.
        for (char byte : *s) wide[i] += static_cast<char16_t>(static_cast<unsigned char>(byte));
        c_type = SQL_C_WCHAR;
        sql_type = SQL_WVARCHAR;
        data = wide[i].data();
        lengths[i] = static_cast<SQLLEN>(wide[i].size() * sizeof(char16_t));
        size = s->empty() ? 1 : s->size();
      } else {
        lengths[i] = SQL_NULL_DATA;
      }
      SQLBindParameter(handle, number, SQL_PARAM_INPUT, c_type, sql_type, size, 0, data,
                       lengths[i] < 0 ? 0 : lengths[i], &lengths[i]);
    }
    SQLRETURN rc = SQLExecute(handle);
    SqlStatus status = SqlStatus::kOk;
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
      status = Classify(SqlState(SQL_HANDLE_STMT, handle));
    } else {
      SQLLEN count = 0;
      if (SQL_SUCCEEDED(SQLRowCount(handle, &count)) && count >= 0) changes_ = count;
      status = on_row ? Fetch(*statement, on_row, unpacked) : SqlStatus::kOk;
    }
    SQLFreeStmt(handle, SQL_CLOSE);
    SQLFreeStmt(handle, SQL_RESET_PARAMS);
    return status;
  }

  SqlStatus Lost() {
    if (!doomed_ && !broken_) aborted_ = true;
    return doomed_ ? SqlStatus::kBusy : SqlStatus::kError;
  }

  // Hands on each row; a packed statement's rows (the identifier and the
  // packed text) as rows of the `unpacked` statement's columns.
  SqlStatus Fetch(Statement& statement, const SqlRowFn& on_row, const Statement* unpacked) {
    SQLHSTMT handle = statement.handle;
    if (!statement.described) {
      SQLSMALLINT count = 0;
      SQLNumResultCols(handle, &count);
      statement.columns.clear();
      for (SQLSMALLINT c = 1; c <= count; ++c) {
        SQLSMALLINT type = 0, name_length = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        SQLCHAR name[64];
        SQLDescribeCol(handle, c, name, sizeof name, &name_length, &type, &size, &digits,
                       &nullable);
        statement.columns.push_back(KindOf(type));
      }
      statement.described = true;
      Bind(statement);
    }
    if (unpacked != nullptr && statement.columns.size() != 2) return SqlStatus::kError;
    std::vector<SqlValue> values(unpacked ? unpacked->columns.size() : statement.columns.size());
    size_t direct = unpacked ? 1 : values.size();
    SqlValue packed;
    OdbcRow row(values);
    for (;;) {
      SQLRETURN rc = SQLFetch(handle);
      if (rc == SQL_NO_DATA) return SqlStatus::kOk;
      if (!SQL_SUCCEEDED(rc)) return Classify(SqlState(SQL_HANDLE_STMT, handle));
      for (size_t c = 0; c < direct; ++c) {
        ColumnKind kind = statement.columns[c];
        if (statement.bound && kind != ColumnKind::kText) {
          if (statement.indicators[c] == SQL_NULL_DATA) {
            values[c] = SqlValue();
          } else if (kind == ColumnKind::kInteger) {
            values[c] = statement.integers[c];
          } else {
            values[c] = statement.reals[c];
          }
        } else if (!ReadColumn(handle, static_cast<SQLUSMALLINT>(c + 1), kind, &values[c])) {
          return Classify(SqlState(SQL_HANDLE_STMT, handle));
        }
      }
      if (unpacked != nullptr) {
        if (!ReadColumn(handle, 2, ColumnKind::kText, &packed)) {
          return Classify(SqlState(SQL_HANDLE_STMT, handle));
        }
        const auto* text = std::get_if<std::string>(&packed);
        if (text == nullptr ||
            !Unpack(*text, unpacked->columns.data() + 1, values.size() - 1, values.data() + 1)) {
          return SqlStatus::kError;
        }
      }
      if (!on_row(row)) return SqlStatus::kOk;
    }
  }

  static bool ReadColumn(SQLHSTMT handle, SQLUSMALLINT column, ColumnKind kind, SqlValue* out) {
    SQLLEN indicator = 0;
    if (kind == ColumnKind::kInteger) {
      int64_t value = 0;
      if (!SQL_SUCCEEDED(
              SQLGetData(handle, column, SQL_C_SBIGINT, &value, sizeof value, &indicator)))
        return false;
      *out = indicator == SQL_NULL_DATA ? SqlValue() : SqlValue(value);
      return true;
    }
    if (kind == ColumnKind::kReal) {
      double value = 0;
      if (!SQL_SUCCEEDED(
              SQLGetData(handle, column, SQL_C_DOUBLE, &value, sizeof value, &indicator)))
        return false;
      *out = indicator == SQL_NULL_DATA ? SqlValue() : SqlValue(value);
      return true;
    }
    std::string text;
    SQLWCHAR buffer[2048];
    for (;;) {
      SQLRETURN rc = SQLGetData(handle, column, SQL_C_WCHAR, buffer, sizeof buffer, &indicator);
      if (rc == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(rc)) return false;
      if (indicator == SQL_NULL_DATA) {
        *out = SqlValue();
        return true;
      }
      bool truncated = indicator == SQL_NO_TOTAL || indicator >= static_cast<SQLLEN>(sizeof buffer);
      size_t units = truncated ? std::size(buffer) - 1 : static_cast<size_t>(indicator) / 2;
      // A character beyond ISO-8859-1 (stored by someone else) has no byte.
      size_t at = text.size();
      text.resize(at + units);
      char* bytes = text.data() + at;
      for (size_t k = 0; k < units; ++k)
        bytes[k] = buffer[k] <= 0xFF ? static_cast<char>(buffer[k]) : '?';
      if (!truncated) break;
    }
    *out = std::move(text);
    return true;
  }

  SQLHDBC dbc_;
  int64_t changes_ = 0;
  bool doomed_ = false;   // a conflict: the transaction can only be rolled back
  bool aborted_ = false;  // a failed statement ended the transaction
  bool broken_ = false;   // the connection is lost
  // Until a session begins, a transaction locks what it reads by key.
  bool locking_ = true;
  // Whether the driver reads unbound columns beside bound ones, asked on
  // first use: 1 yes, -1 no, 0 not asked yet.
  int binds_ = 0;
  std::unordered_map<std::string, Statement> cache_;
};

}  // namespace

std::string OdbcAttributeValue(std::string_view value) {
  if (value.find_first_of(";{}= ") == std::string_view::npos) return std::string(value);
  std::string out = "{";
  for (char c : value) {
    out += c;
    if (c == '}') out += '}';
  }
  return out + "}";
}

std::unique_ptr<SqlConnection> OpenOdbc(const OdbcTarget& target, std::string* error) {
  SQLHENV env = Environment();
  SQLHDBC dbc = SQL_NULL_HDBC;
  if (env == SQL_NULL_HENV || !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
    if (error) *error = "cannot set up ODBC";
    return nullptr;
  }
  // The first occurrence of an attribute counts: the tag's login comes
  // first (without one, the connection string's or the DSN's applies), then
  // the driver's rule that a failed statement leaves the transaction to this
  // backend (psqlODBC would roll all of it back).
  std::string text;
  if (!target.user.empty() || !target.password.empty()) {
    text = "UID=" + OdbcAttributeValue(target.user) +
           ";PWD=" + OdbcAttributeValue(target.password) + ";";
  }
  text += "Protocol=7.4-0;" + target.connection;
  SQLCHAR out[1024];
  SQLSMALLINT out_length = 0;
  SQLRETURN rc;
  {
    // psqlODBC switches the process's locale while it connects.
    static std::mutex connecting;
    std::lock_guard<std::mutex> lock(connecting);
    rc = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(text.data()),
                          static_cast<SQLSMALLINT>(text.size()), out, sizeof out, &out_length,
                          SQL_DRIVER_NOPROMPT);
  }
  std::fill(text.begin(), text.end(), '\0');
  if (!SQL_SUCCEEDED(rc)) {
    if (error) {
      *error = "cannot connect to the data source (SQLSTATE " + SqlState(SQL_HANDLE_DBC, dbc) + ")";
      if (RefusedByServer(dbc)) *error += ": " + std::string(kOdbcRefusedByServer);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    return nullptr;
  }
  auto connection = std::make_unique<OdbcConnection>(dbc);
  rc = SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF),
                         SQL_IS_UINTEGER);
  if (!SQL_SUCCEEDED(rc)) {
    if (error) *error = "cannot turn autocommit off";
    return nullptr;
  }
  // A connection keeps a transaction begun between its requests (see
  // Commit), which a server limit on idle transactions must not end.
  if (connection->Run("SET idle_in_transaction_session_timeout = 0", {}, nullptr) ==
      SqlStatus::kOk) {
    connection->Commit();
  } else {
    connection->Rollback();  // a server without that limit
  }
  if (connection->Run("SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION LEVEL REPEATABLE READ",
                      {}, nullptr) != SqlStatus::kOk ||
      connection->Commit() != SqlStatus::kOk) {
    if (error) *error = "cannot set the transactions' isolation";
    return nullptr;
  }
  if (target.lock_timeout_ms > 0) {
    std::string limit = "SET lock_timeout = " + std::to_string(target.lock_timeout_ms);
    if (connection->Run(limit, {}, nullptr) != SqlStatus::kOk ||
        connection->Commit() != SqlStatus::kOk) {
      if (error) *error = "cannot set the lock timeout";
      return nullptr;
    }
  }
  return connection;
}

}  // namespace vokhost::db
