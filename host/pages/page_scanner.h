// Splits a page into literal text and the registered tags found in it.
#ifndef VOKHOST_PAGES_PAGE_SCANNER_H_
#define VOKHOST_PAGES_PAGE_SCANNER_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/charset.h"

namespace vokhost {

// One piece of an attribute value: literal text, or a placeholder filled from
// the request when the tag runs ({{form:NAME}}, {{cgi:NAME}}).
struct ValuePiece {
  enum class Kind { kLiteral, kForm, kCgi };
  Kind kind = Kind::kLiteral;
  std::string text;  // the literal text, or the argument / variable name
};

struct TagAttribute {
  std::string name;  // lower case
  std::vector<ValuePiece> value;
};

struct PageTag {
  std::string key;                       // the element name in lower case
  std::string spelled;                   // the element name as the page wrote it
  std::vector<TagAttribute> attributes;  // in page order, first of a name kept
  size_t line = 0;
};

struct PageSegment {
  bool is_tag = false;
  std::string text;  // literal text when !is_tag
  PageTag tag;
};

struct ScannedPage {
  std::vector<PageSegment> segments;
};

struct ScanError {
  size_t line = 0;
  std::string message;  // plain text
};

// Returns true and fills *page iff every element whose lower-cased name
// satisfies is_tag is complete. Character references in attribute values are
// decoded into the page's charset (with ISO-8859-1 a reference above 0xFF is
// kept as written). End tags of registered elements are dropped; everything
// else is copied unchanged. On false *error says where the page went wrong.
bool ScanPage(std::string_view text, const std::function<bool(std::string_view)>& is_tag,
              Charset charset, ScannedPage* page, ScanError* error);

// Decodes the HTML character references of text into charset.
std::string DecodeCharacterReferences(std::string_view text, Charset charset);

// The text an HTML fragment shows, for a log line: elements ("<b>",
// "</a>") removed and character references decoded. A '<' that starts no
// element is kept.
std::string HtmlToPlainText(std::string_view html, Charset charset);

}  // namespace vokhost

#endif  // VOKHOST_PAGES_PAGE_SCANNER_H_
