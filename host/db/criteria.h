// The criteria language of searches, compiled to parameterised SQL. Field
// names come from the catalog, every value is a bound parameter:
//
//   criteria  := [ expr ] [ ORDER BY field [ASC|DESC] { , field [ASC|DESC] } ]
//   expr      := term { (AND | OR) term }
//   term      := [NOT] ( condition | "(" expr ")" )
//   condition := field op 'value'     op := = | <> | != | < | > | <= | >= | LIKE
//
// Field names may hold spaces and are matched without regard to case, the
// longest name first; VOKIDFIELD names the record identifier. A doubled
// quote inside a value stands for one quote.
#ifndef VOKHOST_DB_CRITERIA_H_
#define VOKHOST_DB_CRITERIA_H_

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/dialect.h"
#include "db/sql.h"
#include "db/values.h"

namespace vokhost::db {

struct CompiledCriteria {
  std::string where;     // a SQL condition over c<n> and vok_id; empty for every record
  std::string order_by;  // always ends with the identifier as the last key
  std::vector<SqlValue> params;
};

struct CriteriaError {
  size_t position = 0;            // byte offset into the text where it went wrong
  std::string message;            // what was expected there, plain text
  VOKCode code = kVOKHostSyntax;  // kVOKHostSyntax or kVOKHostTypeMismatch
};

// Returns true and fills *out iff `text` is a criteria text over `fields`,
// the condition in `dialect`; otherwise fills *error.
bool CompileCriteria(std::string_view text, std::span<const Field> fields, const Dialect& dialect,
                     CompiledCriteria* out, CriteriaError* error);

}  // namespace vokhost::db

#endif  // VOKHOST_DB_CRITERIA_H_
