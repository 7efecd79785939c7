// The request's arguments: query strings, urlencoded and multipart bodies.
#ifndef VOKHOST_HTTP_REQUEST_ARGS_H_
#define VOKHOST_HTTP_REQUEST_ARGS_H_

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

// Decodes %XX escapes (and '+' as a space when plus_is_space). A '%' not
// followed by two hexadecimal digits stays as it is.
std::string PercentDecode(std::string_view text, bool plus_is_space);

// Appends the pairs of an application/x-www-form-urlencoded text in order.
// Pairs whose value is empty are left out: a box left empty does not count as
// given.
void ParseUrlEncoded(std::string_view text, Arguments* out);

// The boundary parameter of a multipart/form-data content type, if any.
std::optional<std::string> MultipartBoundary(std::string_view content_type);

// Appends the fields of a multipart/form-data body in order; parts that carry
// a file name (uploads) and fields with empty values are left out. Returns
// false, leaving *out unchanged, when the body is not well formed.
bool ParseMultipart(std::string_view body, std::string_view boundary, Arguments* out);

enum class BodyParse { kOk, kMalformed, kUnsupported };

// Appends the arguments of a request body of the given content type.
// kUnsupported: a body of another type (it gives no arguments).
BodyParse ParseBody(std::string_view content_type, std::string_view body, Arguments* out);

// The value of the index-th argument named exactly name, if any.
const std::string* FindArgument(const Arguments& args, std::string_view name, size_t index);

}  // namespace vokhost

#endif  // VOKHOST_HTTP_REQUEST_ARGS_H_
