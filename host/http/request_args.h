// The request's arguments: query strings, urlencoded and multipart bodies.
#ifndef VOKHOST_HTTP_REQUEST_ARGS_H_
#define VOKHOST_HTTP_REQUEST_ARGS_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vokhost {

struct Argument {
  std::string name;
  std::string value;
};
using Arguments = std::vector<Argument>;

// What the arguments of one request may take: their number and the bytes of
// their names and values once decoded, each argument counted
// kArgumentOverhead bytes more for its own keeping. The parsers draw on it
// and stop when it runs out.
struct ArgumentBudget {
  static constexpr size_t kArgumentOverhead = 64;
  size_t count;
  size_t bytes;
  // Takes one argument; false (taking nothing) when it does not fit.
  bool Take(size_t name_size, size_t value_size);
};

// Decodes %XX escapes (and '+' as a space when plus_is_space). A '%' not
// followed by two hexadecimal digits stays as it is.
std::string PercentDecode(std::string_view text, bool plus_is_space);

// Appends the pairs of an application/x-www-form-urlencoded text in order.
// Pairs whose value is empty are left out: a box left empty does not count as
// given. With a budget, returns false when the pairs do not fit it (those
// that fit are appended).
bool ParseUrlEncoded(std::string_view text, Arguments* out, ArgumentBudget* budget = nullptr);

// The boundary parameter of a multipart/form-data content type, if any.
std::optional<std::string> MultipartBoundary(std::string_view content_type);

// Appends the fields of a multipart/form-data body in order; parts that carry
// a file name (uploads) and fields with empty values are left out. Returns
// false, leaving *out unchanged, when the body is not well formed or its
// fields do not fit the budget.
bool ParseMultipart(std::string_view body, std::string_view boundary, Arguments* out,
                    ArgumentBudget* budget = nullptr);

// One uploaded file of a multipart/form-data body.
struct UploadedFile {
  std::string field;      // the form field's name
  std::string file_name;  // as the browser sent it (may be empty or a path)
  std::string data;
};

// The parts of a multipart/form-data body that carry a file name, in order.
// Returns false, leaving *out unchanged, when the body is not well formed.
bool ParseMultipartFiles(std::string_view body, std::string_view boundary,
                         std::vector<UploadedFile>* out);

enum class BodyParse { kOk, kMalformed, kUnsupported, kTooLarge };

// Appends the arguments of a request body of the given content type.
// kUnsupported: a body of another type (it gives no arguments); kTooLarge:
// the arguments do not fit the budget.
BodyParse ParseBody(std::string_view content_type, std::string_view body, Arguments* out,
                    ArgumentBudget* budget = nullptr);

// The value of the index-th argument named exactly name, if any.
const std::string* FindArgument(const Arguments& args, std::string_view name, size_t index);

}  // namespace vokhost

#endif  // VOKHOST_HTTP_REQUEST_ARGS_H_
