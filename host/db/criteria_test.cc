// The criteria compiler: the forms the module builds, the SQL they become,
// and the texts it refuses with the place where they go wrong.
#include "db/criteria.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "db/postgres_sql.h"
#include "db/sqlite_backend.h"

namespace vokhost::db {
namespace {

// The third member of each entry is the position that the compiled SQL shows as c<n>, so Client at
// 1 becomes c1. Group and Group Identifier share a beginning, which makes the order of name
// matching visible: "Group Identifier='1'" must become c5, not c0 with text left over.
std::vector<Field> Fields() {
  return {
      {"Group", 0x02060019, 0},       {"Client", 0x02060019, 1},
      {"Ad Name", 0x02060019, 2},     {"Active", 0x02010000, 3},
      {"Impressions", 0x00020000, 4}, {"Group Identifier", 0x02010000, 5},
      {"Weight", 0x00040000, 6},      {"Price", 0x00050000, 7},
      {"HTML Code", 0x00070000, 8},   {"Hits", 0x00030000, 9},
  };
}

struct Accepted {
  const char* text;
  const char* where;
  const char* order_by;
  // Compared by the type held as well as by value: Active='1' must bind the integer 1, and the
  // text "1" would not be equal to it. The values stand in the order of the placeholders in the
  // condition.
  std::vector<SqlValue> params;
};

TEST(CriteriaTest, AcceptsTheFormsTheModuleBuilds) {
  // Keywords and field names match in either case, and spacing is normalised, so "AND  NOT" comes
  // out with one space. An ascending key is written without ASC. The identifier is added as the
  // last sort key only where the text does not name it: "Weight ASC, VOKIDFIELD DESC" gives "c6,
  // vok_id DESC".
  const Accepted cases[] = {
      {"", "", "vok_id", {}},
      {"   ", "", "vok_id", {}},
      {"Group='Sports' AND Active='1'",
       "c0 = ? AND c3 = ?",
       "vok_id",
       {std::string("Sports"), int64_t{1}}},
      {"Active='1'", "c3 = ?", "vok_id", {int64_t{1}}},
      {"VOKIDFIELD='42'", "vok_id = ?", "vok_id", {int64_t{42}}},
      {"Client='O''Brien'", "c1 = ?", "vok_id", {std::string("O'Brien")}},
      {"Group Identifier='1' ORDER BY Group", "c5 = ?", "c0, vok_id", {int64_t{1}}},
      {"Group='G' AND Group Identifier='0' ORDER BY Client",
       "c0 = ? AND c5 = ?",
       "c1, vok_id",
       {std::string("G"), int64_t{0}}},
      {"Group = 'Sports'", "c0 = ?", "vok_id", {std::string("Sports")}},
      {"Group = 'Sports' AND  NOT Client = 'Acme'",
       "c0 = ? AND NOT c1 = ?",
       "vok_id",
       {std::string("Sports"), std::string("Acme")}},
      {" NOT Client = 'Acme' ORDER BY Ad Name DESC",
       "NOT c1 = ?",
       "c2 DESC, vok_id",
       {std::string("Acme")}},
      {"ad name='x' or (impressions>='5' and not hits<'7')",
       "c2 = ? OR (c4 >= ? AND NOT c9 < ?)",
       "vok_id",
       {std::string("x"), int64_t{5}, int64_t{7}}},
      {"Client='a; DROP TABLE x --' AND Group<>'/*'",
       "c1 = ? AND c0 <> ?",
       "vok_id",
       {std::string("a; DROP TABLE x --"), std::string("/*")}},
      {"Client != 'x'", "c1 <> ?", "vok_id", {std::string("x")}},
      {"HTML Code LIKE '%<img%'", "vok_like(c8, ?)", "vok_id", {std::string("%<img%")}},
      {"Weight>'-1.5' ORDER BY Weight ASC, VOKIDFIELD DESC", "c6 > ?", "c6, vok_id DESC", {-1.5}},
      {"Price<='10.25'", "CAST(c7 AS REAL) <= ?", "vok_id", {10.25}},
      {"Active='true' AND Hits='4294967295'",
       "c3 = ? AND c9 = ?",
       "vok_id",
       {int64_t{1}, int64_t{4294967295}}},
      {"ORDER BY Impressions DESC", "", "c4 DESC, vok_id", {}},
      {"Group='abcdefghijklmnopqrstuvwxyz'",
       "c0 = ?",
       "vok_id",
       {std::string("abcdefghijklmnopqrstuvwxyz")}},
  };
  for (const Accepted& c : cases) {
    CompiledCriteria out;
    CriteriaError error;
    // A refused text ends the whole test here, since there would be no output to compare. The
    // checks below let the later cases run on.
    ASSERT_TRUE(CompileCriteria(c.text, Fields(), SqliteDialect(), &out, &error))
        << c.text << ": " << error.message << " at " << error.position;
    EXPECT_EQ(out.where, c.where) << c.text;
    EXPECT_EQ(out.order_by, c.order_by) << c.text;
    EXPECT_EQ(out.params, c.params) << c.text;
  }
}

TEST(CriteriaTest, WritesLikeAndDecimalsInTheStoresDialect) {
  // Dialect is abstract, so the rows hold pointers to the stores' instances. The PostgreSQL form
  // turns off the backslash escape with ESCAPE '', because a pattern here has no escape character.
  // NOT can stand before a bare comparison because it binds less tightly in SQL.
  const std::tuple<const Dialect*, std::string_view, std::string_view> cases[] = {
      {&SqliteDialect(), "HTML Code LIKE '%<img%'", "vok_like(c8, ?)"},
      {&SqliteDialect(), "NOT Price<='10.25'", "NOT CAST(c7 AS REAL) <= ?"},
      {&PostgresDialect(), "HTML Code LIKE '%<img%'", "(c8 LIKE ? ESCAPE '')"},
      {&PostgresDialect(), "NOT Price<='10.25'", "NOT CAST(c7 AS DOUBLE PRECISION) <= ?"},
  };
  for (auto [dialect, text, where] : cases) {
    CompiledCriteria out;
    CriteriaError error;
    ASSERT_TRUE(CompileCriteria(text, Fields(), *dialect, &out, &error)) << text;
    EXPECT_EQ(out.where, where) << text;
  }
}

struct Refused {
  // A view with its own length, because one text holds a NUL byte at which a plain C string would
  // end.
  std::string_view text;
  // Counted from 0 and possibly equal to the length of the text: "(Group='a'" is refused at 10,
  // its end, where the closing parenthesis was expected. An unclosed value is reported at its
  // opening quote instead, 6 in "Group='unclosed".
  size_t position;
  VOKCode code;
};

TEST(CriteriaTest, RefusesWithThePlaceItWentWrong) {
  // A type mismatch points at what does not suit the field: the opening quote of the value in
  // "Impressions='ten'", but the operator in "Impressions LIKE '1%'", both at 12. 2147483648 is
  // one above the largest signed 32-bit integer. "Groupie" is refused at 0 although it begins with
  // a field's name, so a name must end where the word does.
  const Refused cases[] = {
      {"Group='a'; DELETE FROM x", 9, kVOKHostSyntax},
      {"Group='a' -- comment", 10, kVOKHostSyntax},
      {"Group='a' /* c */", 10, kVOKHostSyntax},
      {"Group='unclosed", 6, kVOKHostSyntax},
      {"(Group='a'", 10, kVOKHostSyntax},
      {"Group='a')", 9, kVOKHostSyntax},
      {"Nothing='a'", 0, kVOKHostSyntax},
      {"Groupie='a'", 0, kVOKHostSyntax},
      {"\"Group\"='a'", 0, kVOKHostSyntax},
      {"Group=a", 6, kVOKHostSyntax},
      {"Group 'a'", 6, kVOKHostSyntax},
      {"Group='a' AND", 13, kVOKHostSyntax},
      {"Group='a' ORDER Client", 10, kVOKHostSyntax},
      {"ORDER BY Nothing", 9, kVOKHostSyntax},
      {"Impressions='ten'", 12, kVOKHostTypeMismatch},
      {"Impressions='2147483648'", 12, kVOKHostTypeMismatch},
      {"Hits='-1'", 5, kVOKHostTypeMismatch},
      {"Active='yes'", 7, kVOKHostTypeMismatch},
      {"Impressions LIKE '1%'", 12, kVOKHostTypeMismatch},
      {std::string_view("Group='a\0b'", 11), 8, kVOKHostSyntax},
  };
  for (const Refused& c : cases) {
    CompiledCriteria out;
    CriteriaError error;
    // This check carries weight of its own: a fresh CriteriaError already holds position 0 and
    // kVOKHostSyntax, so an accepted text could still pass the two checks below in the rows that
    // expect those values.
    EXPECT_FALSE(CompileCriteria(c.text, Fields(), SqliteDialect(), &out, &error)) << c.text;
    EXPECT_EQ(error.position, c.position) << c.text << ": " << error.message;
    EXPECT_EQ(error.code, c.code) << c.text;
  }
}

TEST(CriteriaTest, DeepNestingIsRefusedNotRecursedWithoutEnd) {
  // A parser that recursed once for each parenthesis would need 100000 nested calls and could
  // exhaust the stack. The test passes only if the call returns; the position is left unchecked,
  // so the depth limit can change without touching it.
  std::string text(100000, '(');
  CompiledCriteria out;
  CriteriaError error;
  EXPECT_FALSE(CompileCriteria(text, Fields(), SqliteDialect(), &out, &error));
  EXPECT_EQ(error.code, kVOKHostSyntax);
}

}  // namespace
}  // namespace vokhost::db
