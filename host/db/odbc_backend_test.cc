// The ODBC backend against the PostgreSQL server that VOKHOST_PG_CONNECTION
// names (skipped without one).
#include "db/odbc_backend.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "db/store.h"

namespace vokhost::db {
namespace {

// A connection to the test server, or a skip.
class PostgresTest : public ::testing::Test {
 protected:
  // A skip or a failed open leaves db_ null, and the test body does not run then, but TearDown
  // still does. Each test gets a new empty table, whatever an interrupted run left behind.
  void SetUp() override {
    const char* connection = std::getenv("VOKHOST_PG_CONNECTION");
    if (connection == nullptr) GTEST_SKIP() << "VOKHOST_PG_CONNECTION is not set";
    // lock_timeout_ms keeps its default 0 here, so db_ sets no limit on its own lock waits. Since
    // one thread drives all the connections, a test must not let db_ wait for a row that another
    // connection holds: nobody would ever release it.
    target_ = {connection, std::getenv("VOKHOST_PG_USER") ? std::getenv("VOKHOST_PG_USER") : "",
               std::getenv("VOKHOST_PG_PASSWORD") ? std::getenv("VOKHOST_PG_PASSWORD") : ""};
    std::string error;
    db_ = OpenOdbc(target_, &error);
    ASSERT_TRUE(db_) << error;
    ASSERT_EQ(db_->Run("DROP TABLE IF EXISTS vok_backend_test"), SqlStatus::kOk);
    ASSERT_EQ(db_->Run("CREATE TABLE vok_backend_test(vok_id INTEGER PRIMARY KEY, c0 BLOB NOT "
                       "NULL DEFAULT X'', c1 REAL NOT NULL DEFAULT 0.0)"),
              SqlStatus::kOk);
    ASSERT_EQ(db_->Run("CREATE UNIQUE INDEX vok_backend_test_u ON vok_backend_test(c0)"),
              SqlStatus::kOk);
    // Autocommit is off and PostgreSQL's DDL is transactional, so other connections see the table
    // only after this commit.
    ASSERT_EQ(db_->Commit(), SqlStatus::kOk);
  }
  void TearDown() override {
    if (!db_) return;
    // The rollback comes first because it clears what a test left behind. After a conflict Run
    // would answer kBusy without sending the DROP, and after a failed statement Commit would roll
    // the DROP back. Second connections are locals of the test bodies, already closed by now, so
    // none of them holds a lock the DROP would wait for.
    db_->Rollback();
    db_->Run("DROP TABLE IF EXISTS vok_backend_test");
    db_->Commit();
  }

  // Goes through Write, which wraps the statement in a savepoint of its own: a failed insert
  // leaves the earlier work of the transaction in place.
  SqlStatus Insert(int64_t id, const std::string& text, double real = 0) {
    SqlValue params[] = {id, text, real};
    return db_->Write("INSERT INTO vok_backend_test(vok_id, c0, c1) VALUES(?, ?, ?)", params);
  }
  std::string Text(int64_t id) {
    std::string text = "<none>";
    SqlValue params[] = {id};
    db_->Read(ReadKind::kRecord, "SELECT c0 FROM vok_backend_test WHERE vok_id = ?", params,
              [&](const SqlRow& row) {
                text = std::get<std::string>(row.Get(0));
                // False ends the fetch after this row; the read still counts as kOk.
                return false;
              });
    return text;
  }

  // A second connection, whose waits for a lock give up after 200 ms.
  std::unique_ptr<SqlConnection> OpenImpatient() {
    // With 200 ms a wait that cannot end within this single thread turns into kBusy instead of a
    // hang.
    OdbcTarget waiting = target_;
    waiting.lock_timeout_ms = 200;
    std::string error;
    std::unique_ptr<SqlConnection> connection = OpenOdbc(waiting, &error);
    // ASSERT_TRUE cannot be used in a function that returns a value, so each caller checks the
    // pointer again before using it.
    EXPECT_TRUE(connection) << error;
    return connection;
  }

  OdbcTarget target_;
  std::unique_ptr<SqlConnection> db_;
};

TEST_F(PostgresTest, EveryByteButNulRoundTripsAndNulIsRefused) {
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  std::string long_text;
  // 40 times 255 bytes make 10200 characters. ReadColumn takes at most 2047 at a time, its buffer
  // of 2048 units less the terminator, so this text needs five reads: four full ones and a last
  // one of 2012.
  for (int i = 0; i < 40; ++i) long_text += all;  // longer than one read buffer
  ASSERT_EQ(Insert(1, all), SqlStatus::kOk);
  ASSERT_EQ(Insert(2, long_text), SqlStatus::kOk);
  ASSERT_EQ(Insert(3, ""), SqlStatus::kOk);
  // The explicit length 3 keeps the NUL, at which a plain literal would end. RunGuarded looks for
  // a NUL before it sends the savepoint, so neither the server's transaction nor aborted_ is
  // touched.
  EXPECT_EQ(Insert(4, std::string("a\0b", 3)), SqlStatus::kError);
  ASSERT_EQ(db_->Commit(), SqlStatus::kOk);  // the refused write did not end the transaction
  EXPECT_EQ(Text(1), all);
  EXPECT_EQ(Text(2), long_text);
  EXPECT_EQ(Text(3), "");
  EXPECT_EQ(Text(4), "<none>");
}

TEST_F(PostgresTest, TextsOrderByteByByteAndLikeHasNoEscape) {
  const char* kTexts[] = {"b", "B", "\xE9", "a_c", "a\\c", "abc", "a%"};
  for (int i = 0; i < 7; ++i) ASSERT_EQ(Insert(i + 1, kTexts[i]), SqlStatus::kOk);
  std::string order;
  db_->Run("SELECT c0 FROM vok_backend_test ORDER BY c0, vok_id", {}, [&](const SqlRow& row) {
    order += std::get<std::string>(row.Get(0)) + "|";
    return true;
  });
  // Byte order: B is 0x42 and comes before a, 0x61. Among the texts that start with a, the second
  // byte decides: % 0x25, backslash 0x5C, _ 0x5F, b 0x62. 0xE9 comes last. A language's collation
  // would mix the cases and place the accented letter elsewhere.
  EXPECT_EQ(order, "B|a%|a\\c|a_c|abc|b|\xE9|");
  auto like = [&](const std::string& pattern) {
    SqlValue params[] = {pattern};
    std::string matches;
    db_->Run("SELECT c0 FROM vok_backend_test WHERE vok_like(c0, ?) ORDER BY vok_id", params,
             [&](const SqlRow& row) {
               matches += std::get<std::string>(row.Get(0)) + "|";
               return true;
             });
    return matches;
  };
  // If the backslash were an escape, this pattern would match only the text "a%". As an ordinary
  // byte it asks for a, a backslash, then anything.
  EXPECT_EQ(like("a\\%"), "a\\c|");  // a backslash is an ordinary byte
  // The underscore stands for exactly one character, so "a%", two characters long, does not match.
  EXPECT_EQ(like("a_c"), "a_c|a\\c|abc|");
  EXPECT_EQ(like("%"), "b|B|\xE9|a_c|a\\c|abc|a%|");
  EXPECT_EQ(like("b"), "b|");
}

TEST_F(PostgresTest, AUniqueClashFailsOnlyItsStatement) {
  ASSERT_EQ(Insert(1, "one", 1.5), SqlStatus::kOk);
  // The clash is undone by going back to the savepoint, so row 1 is kept and the insert of row 3
  // can follow in the same transaction.
  EXPECT_EQ(Insert(2, "one"), SqlStatus::kUnique);
  // Execute sets the count to 0 before it runs a statement, and the savepoint statements around it
  // do not touch the count.
  EXPECT_EQ(db_->Changes(), 0);
  ASSERT_EQ(Insert(3, "three", -2.25), SqlStatus::kOk);
  EXPECT_EQ(db_->Changes(), 1);
  ASSERT_EQ(db_->Commit(), SqlStatus::kOk);
  double sum = 0;
  db_->Run("SELECT SUM(c1), COUNT(*) FROM vok_backend_test", {}, [&](const SqlRow& row) {
    sum = std::get<double>(row.Get(0));
    EXPECT_EQ(row.Int(1), 2);
    return false;
  });
  // 1.5 - 2.25. These values have exact binary forms, so comparing for equality is sound.
  EXPECT_EQ(sum, -0.75);
}

TEST_F(PostgresTest, AFailedReadFailsTheCommitAndARolledBackStepRecovers) {
  ASSERT_EQ(Insert(1, "kept"), SqlStatus::kOk);
  ASSERT_EQ(db_->Run("SAVEPOINT vok_step"), SqlStatus::kOk);
  EXPECT_EQ(db_->Run("SELECT no_such_column FROM vok_backend_test"), SqlStatus::kError);
  // Going back to the savepoint revives the server's transaction, and its success clears aborted_.
  // Without this step the commit below would roll back and return kError. Row 1 was inserted
  // before the savepoint, so it stays.
  ASSERT_EQ(db_->RollbackTo("vok_step"), SqlStatus::kOk);
  ASSERT_EQ(db_->Commit(), SqlStatus::kOk);
  EXPECT_EQ(Text(1), "kept");

  ASSERT_EQ(Insert(2, "lost"), SqlStatus::kOk);
  EXPECT_EQ(db_->Run("SELECT no_such_column FROM vok_backend_test"), SqlStatus::kError);
  // PostgreSQL answers the COMMIT of a failed transaction with a rollback and no error. Commit
  // therefore goes by aborted_, rolls back without sending COMMIT and returns kError itself.
  EXPECT_EQ(db_->Commit(), SqlStatus::kError);  // never reported as saved
  EXPECT_EQ(Text(2), "<none>");
}

TEST_F(PostgresTest, AnUnguardedWriteCommitsAndWhenItFailsTheWholeTransactionFails) {
  ASSERT_EQ(Insert(1, "one", 1), SqlStatus::kOk);
  ASSERT_EQ(Insert(2, "two", 2), SqlStatus::kOk);
  ASSERT_EQ(db_->Commit(), SqlStatus::kOk);
  // Values are bound by position: the first goes to c1, the second to vok_id.
  SqlValue real[] = {4.5, int64_t{1}};
  ASSERT_EQ(db_->Run("UPDATE vok_backend_test SET c1 = ? WHERE vok_id = ?", real), SqlStatus::kOk);
  EXPECT_EQ(db_->Changes(), 1);
  ASSERT_EQ(db_->Commit(), SqlStatus::kOk);

  // Without a savepoint, a failure cannot be undone alone: nothing of the
  // transaction is kept, and the commit says so.
  ASSERT_EQ(Insert(3, "three"), SqlStatus::kOk);
  // Row 1 already holds "one", so giving it to row 2 breaks the unique index.
  SqlValue clash[] = {std::string("one"), int64_t{2}};
  EXPECT_NE(db_->Run("UPDATE vok_backend_test SET c0 = ? WHERE vok_id = ?", clash), SqlStatus::kOk);
  EXPECT_EQ(db_->Commit(), SqlStatus::kError);
  EXPECT_EQ(Text(2), "two");
  EXPECT_EQ(Text(3), "<none>");
  double sum = 0;
  db_->Run("SELECT SUM(c1) FROM vok_backend_test", {}, [&](const SqlRow& row) {
    sum = std::get<double>(row.Get(0));
    return false;
  });
  // 4.5 from the committed update of row 1 plus 2 from row 2; row 3 went with the failed
  // transaction.
  EXPECT_EQ(sum, 6.5);
}

TEST_F(PostgresTest, ARowReadByKeyIsLockedUntilTheTransactionEnds) {
  ASSERT_EQ(Insert(1, "row"), SqlStatus::kOk);
  ASSERT_EQ(db_->Commit(), SqlStatus::kOk);
  auto other = OpenImpatient();
  ASSERT_TRUE(other);
  EXPECT_EQ(Text(1), "row");  // takes the row
  SqlValue params[] = {int64_t{1}};
  // Without a row callback nothing is fetched: the wait for the lock happens while the statement
  // executes.
  EXPECT_EQ(other->Read(ReadKind::kRecord, "SELECT c0 FROM vok_backend_test WHERE vok_id = ?",
                        params, nullptr),
            SqlStatus::kBusy);
  // Commit reports the conflict, then rolls back, which clears doomed_. That is why the next read
  // on this connection reaches the server again.
  EXPECT_EQ(other->Commit(), SqlStatus::kBusy);  // the attempt is over
  db_->Rollback();
  EXPECT_EQ(other->Read(ReadKind::kRecord, "SELECT c0 FROM vok_backend_test WHERE vok_id = ?",
                        params, nullptr),
            SqlStatus::kOk);
  other->Rollback();
}

// A selection's rows read packed (from the second read on) are the rows
// read column by column, whatever the texts, numbers and NULLs hold.
TEST_F(PostgresTest, PackedRowsReadAsTheirColumns) {
  ASSERT_EQ(db_->Run("ALTER TABLE vok_backend_test ADD COLUMN c2 INTEGER"), SqlStatus::kOk);
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  std::string long_text;
  for (int i = 0; i < 40; ++i) long_text += all;
  // The three lists are read in step: entry i of each goes into row i + 1, so they must keep the
  // same length.
  const std::string kTexts[] = {"",           " ",           "a,b",         "(x)",
                                "say \"hi\"", "back\\slash", ",\"\\()\"\"", "\"",
                                all,          long_text,     "plain"};
  const double kReals[] = {0.1, -0.0, 1e300, 5e-324, -2.5, 1.0 / 3, 0, 7, 42, 1e-7, 123456789.125};
  const SqlValue kIntegers[] = {int64_t{INT64_MIN}, int64_t{INT64_MAX}, int64_t{0}, SqlValue(),
                                int64_t{-1},        SqlValue(),         int64_t{7}, int64_t{1},
                                int64_t{2},         int64_t{3},         int64_t{4}};
  std::vector<std::vector<SqlValue>> expected;
  for (size_t i = 0; i < std::size(kTexts); ++i) {
    SqlValue params[] = {int64_t(i + 1), kTexts[i], kReals[i], kIntegers[i]};
    ASSERT_EQ(
        db_->Run("INSERT INTO vok_backend_test(vok_id, c0, c1, c2) VALUES(?, ?, ?, ?)", params),
        SqlStatus::kOk)
        << i;
    expected.push_back({int64_t(i + 1), kTexts[i], kReals[i], kIntegers[i]});
  }
  ASSERT_EQ(db_->Commit(), SqlStatus::kOk);
  for (int read = 0; read < 3; ++read) {
    std::vector<std::vector<SqlValue>> rows;
    SqlValue window[] = {int64_t{100}};
    ASSERT_EQ(
        db_->Run("SELECT vok_id, c0, c1, c2 FROM vok_backend_test ORDER BY vok_id LIMIT ?", window,
                 [&](const SqlRow& row) {
                   std::vector<SqlValue>& values = rows.emplace_back();
                   // Get returns a copy, which outlives the next fetch; the row object itself is
                   // refilled each time.
                   for (int c = 0; c < row.Columns(); ++c) values.push_back(row.Get(c));
                   return true;
                 }),
        SqlStatus::kOk);
    ASSERT_EQ(rows.size(), expected.size());
    // Values are equal only if their types match too: an integer 7 in c1 would differ from the
    // expected real 7. The message gives the read, then the row's index.
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i], expected[i]) << read << " " << i;
    // Ends the read's transaction but leaves the statement cache alone, so the later reads reuse
    // the statement that the first one prepared and described.
    db_->Rollback();
  }
}

// A locking transaction's read of a selection's window locks every row it
// yields, and only those.
TEST_F(PostgresTest, ALockingTransactionLocksTheRowsOfTheWindowItReads) {
  for (int64_t id = 1; id <= 3; ++id)
    ASSERT_EQ(Insert(id, "row" + std::to_string(id)), SqlStatus::kOk);
  ASSERT_EQ(db_->Commit(), SqlStatus::kOk);
  auto other = OpenImpatient();
  ASSERT_TRUE(other);
  // PostgreSQL accepts the change of isolation only before a transaction's first query, so the
  // commit above has to come first.
  ASSERT_EQ(db_->BeginLocking(), SqlStatus::kOk);
  SqlValue window[] = {int64_t{2}};
  int rows = 0;
  ASSERT_EQ(db_->Read(ReadKind::kWindow,
                      "SELECT vok_id, c0 FROM vok_backend_test ORDER BY vok_id LIMIT ?", window,
                      [&](const SqlRow&) {
                        ++rows;
                        // True asks for the next row, so the fetch runs to the end of the window.
                        return true;
                      }),
            SqlStatus::kOk);
  EXPECT_EQ(rows, 2);
  // Commits on success and rolls back on failure, so each call starts in a new transaction and
  // leaves no lock or conflict for the next.
  auto update = [&](int64_t id) {
    SqlValue params[] = {"other" + std::to_string(id), id};
    SqlStatus status = other->Run("UPDATE vok_backend_test SET c0 = ? WHERE vok_id = ?", params);
    if (status == SqlStatus::kOk) return other->Commit();
    other->Rollback();
    return status;
  };
  EXPECT_EQ(update(2), SqlStatus::kBusy);  // waited until its lock timeout
  EXPECT_EQ(update(3), SqlStatus::kOk);    // beyond the window
  db_->Rollback();
  EXPECT_EQ(update(1), SqlStatus::kOk);
}

// A snapshot transaction reads what a locking one holds without waiting,
// and the update of a row changed since its snapshot asks for a retry
// (first committer wins) rather than overwriting it; a locking transaction
// on the same connection afterwards waits and sees the latest row.
TEST_F(PostgresTest, ASnapshotReadsWithoutLocksAndLosesToTheFirstCommitter) {
  ASSERT_EQ(Insert(1, "first"), SqlStatus::kOk);
  ASSERT_EQ(db_->Commit(), SqlStatus::kOk);
  auto snapshot = OpenImpatient();
  ASSERT_TRUE(snapshot);
  auto text = [&](SqlConnection& connection) {
    std::string seen = "<none>";
    SqlValue params[] = {int64_t{1}};
    SqlStatus status =
        connection.Read(ReadKind::kRecord, "SELECT c0 FROM vok_backend_test WHERE vok_id = ?",
                        params, [&](const SqlRow& row) {
                          seen = std::get<std::string>(row.Get(0));
                          return false;
                        });
    return status == SqlStatus::kOk ? seen : "<failed>";
  };
  ASSERT_EQ(snapshot->BeginWrite(), SqlStatus::kOk);
  // This read takes the snapshot, as BeginWrite sends nothing. Without it the snapshot would be
  // taken after db_'s commit, and the update further down would not clash.
  EXPECT_EQ(text(*snapshot), "first");

  EXPECT_EQ(Text(1), "first");          // db_ locks the row ...
  EXPECT_EQ(text(*snapshot), "first");  // ... and the snapshot still reads it
  SqlValue update[] = {std::string("second"), int64_t{1}};
  ASSERT_EQ(db_->Run("UPDATE vok_backend_test SET c0 = ? WHERE vok_id = ?", update),
            SqlStatus::kOk);
  ASSERT_EQ(db_->Commit(), SqlStatus::kOk);
  EXPECT_EQ(text(*snapshot), "first");  // its snapshot
  SqlValue lost[] = {std::string("lost"), int64_t{1}};
  EXPECT_EQ(snapshot->Run("UPDATE vok_backend_test SET c0 = ? WHERE vok_id = ?", lost),
            SqlStatus::kBusy);
  // The server has already refused the update, so no COMMIT is sent; the rollback inside frees the
  // connection for BeginLocking.
  EXPECT_EQ(snapshot->Commit(), SqlStatus::kBusy);
  EXPECT_EQ(Text(1), "second");

  ASSERT_EQ(snapshot->BeginLocking(), SqlStatus::kOk);
  EXPECT_EQ(Text(1), "second");            // db_ holds the row again
  EXPECT_EQ(text(*snapshot), "<failed>");  // waited for it until its lock timeout
  // READ COMMITTED was set for this transaction alone. After the rollback the session's REPEATABLE
  // READ applies again, so BeginLocking has to be called once more.
  snapshot->Rollback();
  db_->Rollback();
  ASSERT_EQ(snapshot->BeginLocking(), SqlStatus::kOk);
  EXPECT_EQ(text(*snapshot), "second");
  snapshot->Rollback();
}

TEST_F(PostgresTest, TheCommitBeginsTheNextTransactionWhoseSnapshotIsTakenAtItsFirstRead) {
  std::string error;
  auto other = OpenOdbc(target_, &error);
  ASSERT_TRUE(other) << error;
  auto seen_by_other = [&](int64_t id) {
    std::string seen = "<none>";
    SqlValue params[] = {id};
    other->Read(ReadKind::kRecord, "SELECT c0 FROM vok_backend_test WHERE vok_id = ?", params,
                [&](const SqlRow& row) {
                  seen = std::get<std::string>(row.Get(0));
                  return false;
                });
    // Ends the read's transaction, so the next call sees later commits, and drops the row lock the
    // read took, for which db_ would otherwise wait without a limit.
    other->Rollback();
    return seen;
  };
  ASSERT_EQ(db_->BeginWrite(), SqlStatus::kOk);
  ASSERT_EQ(Insert(1, "one"), SqlStatus::kOk);
  ASSERT_EQ(db_->Commit(), SqlStatus::kOk);
  EXPECT_EQ(seen_by_other(1), "one");  // committed, though a transaction is open again

  // Another connection commits after that commit and before the next read:
  // the next snapshot holds its change.
  ASSERT_EQ(db_->BeginWrite(), SqlStatus::kOk);
  SqlValue update[] = {std::string("two"), int64_t{1}};
  ASSERT_EQ(other->Run("UPDATE vok_backend_test SET c0 = ? WHERE vok_id = ?", update),
            SqlStatus::kOk);
  ASSERT_EQ(other->Commit(), SqlStatus::kOk);
  EXPECT_EQ(Text(1), "two");
  SqlValue mine[] = {std::string("mine"), int64_t{1}};
  EXPECT_EQ(db_->Run("UPDATE vok_backend_test SET c0 = ? WHERE vok_id = ?", mine),
            SqlStatus::kOk);  // no clash: the snapshot is later than the other's commit
  ASSERT_EQ(db_->Commit(), SqlStatus::kOk);
  EXPECT_EQ(seen_by_other(1), "mine");

  // A rollback undoes everything since the last commit, and the next
  // transaction commits.
  ASSERT_EQ(db_->BeginWrite(), SqlStatus::kOk);
  ASSERT_EQ(Insert(2, "undone"), SqlStatus::kOk);
  db_->Rollback();
  ASSERT_EQ(db_->BeginWrite(), SqlStatus::kOk);
  ASSERT_EQ(Insert(3, "three"), SqlStatus::kOk);
  ASSERT_EQ(db_->Commit(), SqlStatus::kOk);
  EXPECT_EQ(seen_by_other(2), "<none>");
  EXPECT_EQ(seen_by_other(3), "three");
}

TEST_F(PostgresTest, AWrongPasswordFailsWithoutShowingIt) {
  OdbcTarget wrong = target_;
  // The closing brace makes OdbcAttributeValue quote the value, as {not-the-password}}}: the brace
  // doubled, then the one that closes. The test needs a server that asks for a password.
  wrong.password = "not-the-password}";
  std::string error;
  EXPECT_FALSE(OpenOdbc(wrong, &error));
  EXPECT_EQ(error.find("not-the-password"), std::string::npos);
  EXPECT_EQ(error.find(target_.user), std::string::npos);
  EXPECT_NE(error, "");
}

TEST_F(PostgresTest, APoolLendsAtMostItsBoundAndDiscardsALostConnection) {
  int opened = 0;
  std::string error;
  auto store = Store::Open(
      [&](std::string* why) {
        ++opened;
        return OpenOdbc(target_, why);
      },
      100, &error);
  ASSERT_TRUE(store) << error;
  EXPECT_FALSE(store->serialised());  // the server locks rows
  store->set_max_connections(2);
  auto a = store->Borrow(&error), b = store->Borrow(&error);
  ASSERT_TRUE(a && b) << error;
  EXPECT_FALSE(store->Borrow(&error));  // waits for the busy timeout, then gives up
  EXPECT_EQ(opened, 3);                 // the store's own, a and b
  // The session ends its own server process, so the status of this statement is not checked. The
  // next statement must fail, and its SQLSTATE marks the connection as broken.
  a->Run("SELECT pg_terminate_backend(pg_backend_pid())");
  EXPECT_NE(a->Run("SELECT 1"), SqlStatus::kOk);
  EXPECT_TRUE(a->Broken());
  EXPECT_FALSE(b->Broken());
  store->Return(std::move(a));
  store->Return(std::move(b));
  auto c = store->Borrow(&error), d = store->Borrow(&error);
  ASSERT_TRUE(c && d) << error;
  EXPECT_EQ(opened, 4);  // b again, and a new one for the lost a
  store->Return(std::move(c));
  store->Return(std::move(d));
}

}  // namespace
}  // namespace vokhost::db
