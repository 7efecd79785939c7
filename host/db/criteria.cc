// A recursive-descent compiler from criteria texts to SQL.
#include "db/criteria.h"

#include <algorithm>
#include <cfloat>
#include <charconv>

namespace vokhost::db {
namespace {

// The outermost expression has depth 0 and each parenthesis adds one, so 64 nested parentheses
// compile and a 65th is refused.
constexpr int kMaxDepth = 64;
constexpr int kMaxConditions = 1000;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsNameChar(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  // Bytes from 0x80 up count as name characters, so a keyword or field name does not end in front
  // of a UTF-8 letter.
  return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' ||
         u >= 0x80;
}

// A decimal text compares as the nearest double; beyond the range of doubles
// it compares as the largest one of its sign.
double DecimalAsReal(std::string_view text) {
  std::string_view digits = text;
  // std::from_chars accepts a minus sign but no plus sign.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec == std::errc::result_out_of_range) {
    bool negative = digits.starts_with('-');
    // from_chars reports overflow and underflow alike and leaves `value` untouched, so the first
    // character that is neither a sign nor a zero decides. For 0.00…01 that is the point, and the
    // result is 0; for a 400-digit number it is a digit, and the result is DBL_MAX with its sign.
    size_t first = digits.find_first_not_of("-0");
    bool large = first != std::string_view::npos && digits[first] != '.';
    value = large ? (negative ? -DBL_MAX : DBL_MAX) : 0.0;
  }
  return value;
}

std::string ColumnExpression(const Field& field, const Dialect& dialect) {
  if (field.is_identifier()) return "vok_id";
  std::string column = ColumnName(field.position);
  // A decimal column is converted by the dialect, and Condition converts the value it is compared
  // with, so both sides compare as numbers.
  if (field.code() != kVOKFieldTypeDecimal) return column;
  return dialect.DecimalAsReal(column);
}

// Parses and emits in one pass: each method reads at pos_, moves it past what it accepted and
// appends SQL to the output. The first failure fills the error and returns false up through the
// callers, leaving the output half written, so it is of use only after Run returns true. An object
// serves one text.
class Compiler {
 public:
  Compiler(std::string_view text, std::span<const Field> fields, const Dialect& dialect,
           CompiledCriteria* out, CriteriaError* error)
      : text_(text), dialect_(dialect), out_(out), error_(error), identifier_(IdentifierField()) {
    names_.reserve(fields.size() + 1);
    for (const Field& field : fields) names_.push_back(&field);
    names_.push_back(&identifier_);
    // MatchField takes the first name that fits, so with fields Ad and Ad Name the text Ad
    // Name='x' must meet the longer one first. The sort is stable, so among equal names the
    // caller's field comes before the identifier.
    std::stable_sort(names_.begin(), names_.end(), [](const Field* a, const Field* b) {
      return a->name.size() > b->name.size();
    });
  }

  bool Run() {
    *out_ = CompiledCriteria();
    if (text_.find('\0') != std::string_view::npos) {
      return Fail(text_.find('\0'), "a NUL byte is not allowed");
    }
    SkipSpace();
    // An empty text, or one that starts with ORDER BY, leaves `where` empty.
    if (!AtEnd() && !AtOrderBy()) {
      if (!Expression(0, &out_->where)) return false;
    }
    bool by_identifier = false;
    if (AtOrderBy()) {
      Keyword("ORDER");
      SkipSpace();
      if (!Keyword("BY")) return Fail(pos_, "expected BY after ORDER");
      for (;;) {
        SkipSpace();
        const Field* field = MatchField();
        if (field == nullptr) return Fail(pos_, "expected a field name to order by");
        if (!out_->order_by.empty()) out_->order_by += ", ";
        out_->order_by += ColumnExpression(*field, dialect_);
        by_identifier = by_identifier || field->is_identifier();
        SkipSpace();
        if (Keyword("DESC")) {
          out_->order_by += " DESC";
        } else {
          // ASC is the default order, so it is consumed if present and adds nothing to the SQL.
          Keyword("ASC");
        }
        SkipSpace();
        if (AtEnd()) break;
        if (text_[pos_] != ',') return Fail(pos_, "expected a comma or the end of the text");
        ++pos_;
      }
    }
    if (!AtEnd()) return Fail(pos_, "expected AND, OR, ORDER BY or the end of the text");
    // The identifier is appended as the last key so that records with equal keys still have a
    // fixed order. An empty text orders by vok_id alone; a text that already names the identifier
    // needs no tie-break.
    if (!by_identifier) out_->order_by += out_->order_by.empty() ? "vok_id" : ", vok_id";
    return true;
  }

 private:
  bool AtEnd() const { return pos_ >= text_.size(); }

  void SkipSpace() {
    while (!AtEnd() && IsSpace(text_[pos_])) ++pos_;
  }

  // Returns true iff the text at the current position starts with `word`
  // (any letter case) followed by a character that cannot continue a word.
  bool Peek(std::string_view word) const {
    if (text_.size() - pos_ < word.size()) return false;
    if (!SameName(text_.substr(pos_, word.size()), word)) return false;
    return pos_ + word.size() == text_.size() || !IsNameChar(text_[pos_ + word.size()]);
  }

  bool Keyword(std::string_view word) {
    if (!Peek(word)) return false;
    pos_ += word.size();
    return true;
  }

  // Looks ahead for both words and restores pos_, so a field called Order can still start a
  // condition: only a following BY makes it a clause.
  bool AtOrderBy() {
    if (!Peek("ORDER")) return false;
    size_t saved = pos_;
    pos_ += 5;
    SkipSpace();
    bool by = Peek("BY");
    pos_ = saved;
    return by;
  }

  const Field* MatchField() {
    for (const Field* field : names_) {
      size_t size = field->name.size();
      if (size == 0 || text_.size() - pos_ < size) continue;
      if (!SameName(text_.substr(pos_, size), field->name)) continue;
      // The name must end where the word ends: Ad does not match the start of Ads='1'. A name
      // whose last character is no name character, such as a closing parenthesis, needs no such
      // boundary.
      if (pos_ + size < text_.size() && IsNameChar(field->name.back()) &&
          IsNameChar(text_[pos_ + size])) {
        continue;
      }
      pos_ += size;
      return field;
    }
    return nullptr;
  }

  // Returns false in every case, so that a caller can report and leave in one statement.
  bool Fail(size_t position, std::string message, VOKCode code = kVOKHostSyntax) {
    error_->position = position;
    error_->message = std::move(message);
    error_->code = code;
    return false;
  }

  bool Expression(int depth, std::string* sql) {
    if (depth > kMaxDepth) return Fail(pos_, "parentheses are nested too deeply");
    // AND and OR are copied in the order they appear, without grouping, so SQL's own precedence
    // applies: a OR b AND c means a OR (b AND c).
    for (;;) {
      if (!Term(depth, sql)) return false;
      SkipSpace();
      if (Keyword("AND")) {
        *sql += " AND ";
      } else if (Keyword("OR")) {
        *sql += " OR ";
      } else {
        return true;
      }
      SkipSpace();
    }
  }

  bool Term(int depth, std::string* sql) {
    SkipSpace();
    if (AtEnd()) return Fail(pos_, "expected a condition");
    size_t start = pos_;
    // Field names are tried before the keyword, so a field called Not is read as a field.
    if (const Field* field = MatchField()) return Condition(*field, sql);
    pos_ = start;
    if (Keyword("NOT")) {
      *sql += "NOT ";
      return Term(depth, sql);
    }
    if (text_[pos_] == '(') {
      ++pos_;
      *sql += "(";
      if (!Expression(depth + 1, sql)) return false;
      SkipSpace();
      if (AtEnd() || text_[pos_] != ')') return Fail(pos_, "expected a closing parenthesis");
      ++pos_;
      *sql += ")";
      return true;
    }
    return Fail(pos_, "expected a field name, NOT or an opening parenthesis");
  }

  bool Condition(const Field& field, std::string* sql) {
    if (++conditions_ > kMaxConditions) return Fail(pos_, "too many conditions");
    SkipSpace();
    size_t op_position = pos_;
    std::string op;
    // The two-character operators come first; otherwise <= would be taken as < and the = left
    // where the quoted value is expected.
    static constexpr std::string_view kOperators[] = {"<=", ">=", "<>", "!=", "=", "<", ">"};
    for (std::string_view candidate : kOperators) {
      if (text_.substr(pos_).starts_with(candidate)) {
        op = candidate == "!=" ? "<>" : std::string(candidate);
        pos_ += candidate.size();
        break;
      }
    }
    bool like = false;
    if (op.empty()) {
      if (!Keyword("LIKE")) return Fail(pos_, "expected a comparison operator");
      if (!field.is_text()) {
        return Fail(op_position, "LIKE compares only text fields", kVOKHostTypeMismatch);
      }
      like = true;
    }
    SkipSpace();
    size_t value_position = pos_;
    if (AtEnd() || text_[pos_] != '\'') return Fail(pos_, "expected a value in single quotes");
    ++pos_;
    std::string value;
    // A doubled quote stands for one quote within the value: 'it''s' yields it's. A single quote
    // ends it. An unclosed value is reported at its opening quote.
    for (;;) {
      if (AtEnd()) return Fail(value_position, "the quoted value is not closed");
      char c = text_[pos_++];
      if (c == '\'') {
        if (!AtEnd() && text_[pos_] == '\'') {
          value += '\'';
          ++pos_;
          continue;
        }
        break;
      }
      value += c;
    }
    SqlValue param;
    if (like || field.is_text()) {
      // A text longer than the field compares like any other: it matches
      // no stored value with =, and orders byte by byte.
      param = value;
    } else {
      VOKCode code = ParseText(field, value, &param);
      if (code != kVOKOk) {
        return Fail(value_position, "the value does not fit the field " + field.name,
                    kVOKHostTypeMismatch);
      }
      if (field.code() == kVOKFieldTypeDecimal) param = DecimalAsReal(std::get<std::string>(param));
    }
    if (like) {
      *sql += dialect_.Like(ColumnExpression(field, dialect_));
    } else {
      *sql += ColumnExpression(field, dialect_) + " " + op + " ?";
    }
    // The value travels as a parameter and is never spliced into the SQL. Conditions are compiled
    // from left to right, so the parameters line up with the placeholders.
    out_->params.push_back(std::move(param));
    return true;
  }

  std::string_view text_;
  const Dialect& dialect_;
  CompiledCriteria* out_;
  CriteriaError* error_;
  // names_ holds the address of this member, so a copied or moved compiler would still point into
  // the old object.
  Field identifier_;
  // The fields a name may denote, the longest names first: into the
  // caller's fields, which outlive the compiler, and `identifier_`.
  std::vector<const Field*> names_;
  size_t pos_ = 0;
  int conditions_ = 0;
};

}  // namespace

bool CompileCriteria(std::string_view text, std::span<const Field> fields, const Dialect& dialect,
                     CompiledCriteria* out, CriteriaError* error) {
  return Compiler(text, fields, dialect, out, error).Run();
}

}  // namespace vokhost::db
