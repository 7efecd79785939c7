// The catalog: a database or a field another host added since this
// transaction read the catalog asks for the request to run again.
#include "db/catalog.h"

#include "db/engine_test_fixture.h"
#include "db/store.h"

namespace vokhost::db {
namespace {

// The store the engine's tests use, opened apart from the engine.
std::unique_ptr<Store> OpenTestStore(const fs::path& file,
                                     const vok_test::PostgresServer& postgres) {
  std::string error;
  Store::Connector connector = [&](std::string* why) -> std::unique_ptr<SqlConnection> {
    if (kOnPostgres) return postgres.Open(why);
    return OpenSqlite(MakeSqliteTarget(file.string()), 1000, why);
  };
  auto store = Store::Open(connector, 1000, &error);
  EXPECT_TRUE(store) << error;
  return store;
}

class CatalogTest : public EngineTest {};

TEST_F(CatalogTest, ACatalogRowAddedTwiceAsksForARunAgain) {
  auto store = OpenTestStore(root_ / "catalog.db", postgres_);
  ASSERT_TRUE(store);
  store->WithOwnConnection([](SqlConnection& connection) {
    int64_t first = 0, second = 0;
    EXPECT_EQ(CreateDatabase(connection, "Twice", &first), SqlStatus::kOk);
    // The second host's insert of the same name clashes on the catalog's row.
    EXPECT_EQ(CreateDatabase(connection, "Twice", &second), SqlStatus::kBusy);
    connection.Rollback();
    return true;
  });
}

}  // namespace
}  // namespace vokhost::db
