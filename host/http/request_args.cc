// Parsers for query strings and form bodies.
#include "http/request_args.h"
#include "util/ascii.h"

#include <algorithm>
#include <cctype>

namespace vokhost {

namespace {

// Turns query strings and request bodies into one ordered list of names and values. ParseBody
// picks the parser by content type: urlencoded text is split and decoded straight into the
// caller's list, while multipart bodies go through ParseParts, which collects into local lists and
// hands them over once the closing delimiter is reached. Both paths draw on the same
// ArgumentBudget, once per argument, and leave out empty values before they cost anything.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Finds parameter `key` in a header value such as
// `form-data; name="a"; filename="b"`; quoted values may escape with '\'.
std::optional<std::string> HeaderParameter(std::string_view header, std::string_view key) {
  // A header without ';' has no parameters, so the loop is skipped. Each round starts on the ';'
  // in front of the next parameter.
  size_t i = header.find(';');
  while (i != std::string_view::npos && i < header.size()) {
    ++i;
    while (i < header.size() && (header[i] == ' ' || header[i] == '\t')) ++i;
    size_t eq = header.find('=', i);
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view name = Trim(header.substr(i, eq - i));
    size_t j = eq + 1;
    std::string value;
    if (j < header.size() && header[j] == '"') {
      ++j;
      while (j < header.size() && header[j] != '"') {
        // The character after a backslash is taken as it is, so an escaped quote does not end the
        // value. A backslash that is the header's last character is kept.
        if (header[j] == '\\' && j + 1 < header.size()) ++j;
        value.push_back(header[j++]);
      }
      // Without a closing quote the parameter counts as missing; for a field's name, ParseParts
      // then answers kMalformed.
      if (j >= header.size()) return std::nullopt;
      ++j;
    } else {
      size_t end = header.find(';', j);
      value = std::string(Trim(header.substr(j, end == std::string_view::npos ? end : end - j)));
      j = end == std::string_view::npos ? header.size() : end;
    }
    if (EqualsIgnoreAsciiCase(name, key)) return value;
    // j is already past a closing quote here, so a ';' inside a quoted value does not start
    // another parameter.
    i = header.find(';', j);
  }
  return std::nullopt;
}

}  // namespace

std::string PercentDecode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Both digits must lie inside the text: in a final "%4" the '%' is copied as it stands.
    if (c == '%' && i + 2 < text.size()) {
      int hi = HexValue(text[i + 1]);
      int lo = HexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // %2B gives 2 * 16 + 11 = 43, a '+'. The decoded character is not looked at again, so it
        // neither becomes a space nor starts a new escape.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plus_is_space && c == '+' ? ' ' : c);
  }
  return out;
}

bool ArgumentBudget::Take(size_t name_size, size_t value_size) {
  size_t size = name_size + value_size + kArgumentOverhead;
  // Both limits are checked before either is changed. A one-byte name and a one-byte value cost 1
  // + 1 + 64 = 66 bytes.
  if (count == 0 || size > bytes) return false;
  --count;
  bytes -= size;
  return true;
}

bool ParseUrlEncoded(std::string_view text, Arguments* out, ArgumentBudget* budget) {
  while (!text.empty()) {
    size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    // Splitting comes before decoding, so %26 and %3D stay part of a name or value. The first '='
    // decides: a=b=c gives the value b=c.
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    std::string value = PercentDecode(pair.substr(eq + 1), true);
    if (value.empty()) continue;
    std::string name = PercentDecode(pair.substr(0, eq), true);
    // The sizes after decoding count, so the check has to follow PercentDecode.
    if (budget != nullptr && !budget->Take(name.size(), value.size())) return false;
    out->push_back({std::move(name), std::move(value)});
  }
  return true;
}

std::optional<std::string> MultipartBoundary(std::string_view content_type) {
  size_t semicolon = content_type.find(';');
  if (!EqualsIgnoreAsciiCase(Trim(content_type.substr(0, semicolon)), "multipart/form-data")) {
    return std::nullopt;
  }
  auto boundary = HeaderParameter(content_type, "boundary");
  // An empty boundary would leave a bare "--" as the delimiter.
  if (!boundary || boundary->empty() || boundary->size() > 200) return std::nullopt;
  return boundary;
}

namespace {

// Appends the fields to *out, and the files to *files when given.
BodyParse ParseParts(std::string_view body, std::string_view boundary, Arguments* out,
                     ArgumentBudget* budget, std::vector<UploadedFile>* files = nullptr) {
  const std::string delimiter = "--" + std::string(boundary);
  // The first delimiter may open the body or follow a preamble line.
  size_t pos;
  if (body.substr(0, delimiter.size()) == delimiter) {
    pos = delimiter.size();
  } else {
    // Requiring the CRLF keeps delimiter text in the middle of a preamble line from being taken
    // for the start.
    pos = body.find("\r\n" + delimiter);
    if (pos == std::string_view::npos) return BodyParse::kMalformed;
    pos += 2 + delimiter.size();
  }
  // Parts gather here so that an early return leaves *out and *files alone. A budget, however,
  // keeps what was already taken from it.
  Arguments fields;
  std::vector<UploadedFile> uploads;
  const std::string next_delimiter = "\r\n" + delimiter;
  for (;;) {
    // pos stands right after a delimiter, so it is at most body.size() and substr cannot throw.
    // "--" marks the last delimiter, and what follows it is ignored; a CRLF opens another part.
    if (body.substr(pos, 2) == "--") {
      out->insert(out->end(), std::make_move_iterator(fields.begin()),
                  std::make_move_iterator(fields.end()));
      if (files != nullptr) {
        files->insert(files->end(), std::make_move_iterator(uploads.begin()),
                      std::make_move_iterator(uploads.end()));
      }
      return BodyParse::kOk;
    }
    if (body.substr(pos, 2) != "\r\n") return BodyParse::kMalformed;
    pos += 2;
    size_t head_end = body.find("\r\n\r\n", pos);
    size_t part_end = body.find(next_delimiter, pos);
    if (part_end == std::string_view::npos) return BodyParse::kMalformed;
    std::optional<std::string> name;
    std::optional<std::string> file_name;
    // The blank line must belong to this part. Adding 2 and not 4 admits a part without data,
    // where the second CRLF of the blank line also begins the next delimiter.
    if (head_end != std::string_view::npos && head_end + 2 <= part_end) {
      std::string_view head = body.substr(pos, head_end - pos);
      while (!head.empty()) {
        size_t eol = head.find("\r\n");
        std::string_view line = head.substr(0, eol);
        head = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) return BodyParse::kMalformed;
        if (EqualsIgnoreAsciiCase(Trim(line.substr(0, colon)), "content-disposition")) {
          std::string_view value = line.substr(colon + 1);
          name = HeaderParameter(value, "name");
          file_name = HeaderParameter(value, "filename");
        }
      }
    } else {
      return BodyParse::kMalformed;
    }
    if (!name) return BodyParse::kMalformed;
    size_t data_begin = head_end + 4;
    // With head_end at 50, data_begin is 54 while part_end can be 52; unclamped, the length below
    // would wrap around.
    if (data_begin > part_end) data_begin = part_end;  // empty part with no body bytes
    std::string value(body.substr(data_begin, part_end - data_begin));
    // A file name, even an empty one, makes the part an upload. It takes nothing from the budget.
    if (file_name) {
      if (files != nullptr) uploads.push_back({*name, *file_name, std::move(value)});
    } else if (!value.empty()) {
      if (budget != nullptr && !budget->Take(name->size(), value.size())) {
        return BodyParse::kTooLarge;
      }
      fields.push_back({std::move(*name), std::move(value)});
    }
    pos = part_end + next_delimiter.size();
  }
}

}  // namespace

bool ParseMultipart(std::string_view body, std::string_view boundary, Arguments* out,
                    ArgumentBudget* budget) {
  return ParseParts(body, boundary, out, budget) == BodyParse::kOk;
}

bool ParseMultipartFiles(std::string_view body, std::string_view boundary,
                         std::vector<UploadedFile>* out) {
  // Plain fields must still parse, but they are thrown away with this list.
  Arguments fields;
  return ParseParts(body, boundary, &fields, nullptr, out) == BodyParse::kOk;
}

BodyParse ParseBody(std::string_view content_type, std::string_view body, Arguments* out,
                    ArgumentBudget* budget) {
  size_t semicolon = content_type.find(';');
  std::string_view type = Trim(content_type.substr(0, semicolon));
  if (EqualsIgnoreAsciiCase(type, "application/x-www-form-urlencoded")) {
    return ParseUrlEncoded(body, out, budget) ? BodyParse::kOk : BodyParse::kTooLarge;
  }
  if (EqualsIgnoreAsciiCase(type, "multipart/form-data")) {
    auto boundary = MultipartBoundary(content_type);
    return boundary ? ParseParts(body, *boundary, out, budget) : BodyParse::kMalformed;
  }
  return BodyParse::kUnsupported;
}

const std::string* FindArgument(const Arguments& args, std::string_view name, size_t index) {
  for (const Argument& arg : args) {
    // index drops only on a matching name, since && stops earlier otherwise. For a, b, a and index
    // 1, the first a lowers it to 0 and the second is returned. The pointer leads into args and
    // lasts only while args is unchanged.
    if (arg.name == name && index-- == 0) return &arg.value;
  }
  return nullptr;
}

}  // namespace vokhost
