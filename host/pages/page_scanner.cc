// The page scanner: finds registered elements and parses their attributes.
#include "pages/page_scanner.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace vokhost {

namespace {

// Entity names of the bytes 0xA0..0xFF.
constexpr std::array<std::string_view, 96> kLatin1Entities = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",
    "copy",   "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn",
    "sup2",   "sup3",   "acute",  "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",
    "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave", "Aacute", "Acirc",  "Atilde",
    "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave",
    "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde",
    "Ouml",   "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",
    "szlig",  "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil",
    "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",   "eth",
    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave",
    "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};

// Returns the code point of a named reference (without '&' and ';'), or -1.
long NamedReference(std::string_view name) {
  // Names match with their case, as they must: "Eacute" and "eacute" are different characters.
  if (name == "amp") return '&';
  if (name == "lt") return '<';
  if (name == "gt") return '>';
  if (name == "quot") return '"';
  if (name == "apos") return '\'';
  for (size_t i = 0; i < kLatin1Entities.size(); ++i) {
    // The index is the distance from 0xA0. "eacute" stands at 73 (0x49), which gives 0xE9, both
    // its Unicode code point and its ISO-8859-1 byte.
    if (kLatin1Entities[i] == name) return static_cast<long>(0xA0 + i);
  }
  return -1;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

// Since '-', '_', ':' and '.' belong to a name, <vokx-y> is looked up as a whole and is not taken
// for vokx. The cast is needed because isalnum is undefined for negative char values.
bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':' ||
         c == '.';
}

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Only s is folded, so prefix must be given in lower case.
bool StartsWithIgnoreCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && Lower(s.substr(0, prefix.size())) == prefix;
}

// Splits a decoded attribute value into literal text and placeholders.
std::vector<ValuePiece> SplitPlaceholders(std::string_view value) {
  std::vector<ValuePiece> pieces;
  // Joins neighbouring literals into one piece, so text around braces that are no placeholder
  // comes out undivided.
  auto literal = [&](std::string_view s) {
    if (s.empty()) return;
    if (!pieces.empty() && pieces.back().kind == ValuePiece::Kind::kLiteral) {
      pieces.back().text += s;
    } else {
      pieces.push_back({ValuePiece::Kind::kLiteral, std::string(s)});
    }
  };
  size_t i = 0;
  while (i < value.size()) {
    size_t open = value.find("{{", i);
    if (open == std::string_view::npos) break;
    size_t close = value.find("}}", open + 2);
    // An opening "{{" without its "}}" is no placeholder; the whole rest becomes literal text
    // after the loop.
    if (close == std::string_view::npos) break;
    std::string_view inner = value.substr(open + 2, close - open - 2);
    ValuePiece::Kind kind;
    size_t prefix;
    if (StartsWithIgnoreCase(inner, "form:")) {
      kind = ValuePiece::Kind::kForm, prefix = 5;
    } else if (StartsWithIgnoreCase(inner, "cgi:")) {
      kind = ValuePiece::Kind::kCgi, prefix = 4;
    } else {
      // Only the braces are passed over, not the text up to "}}", because a real placeholder may
      // begin inside it: "{{x{{form:a}}" gives the literal "{{x" and then the form argument "a".
      literal(value.substr(i, open + 2 - i));
      i = open + 2;
      continue;
    }
    literal(value.substr(i, open - i));
    // The prefix is matched without case but the name keeps its own: "{{CGI:REMOTE_USER}}" gives
    // "REMOTE_USER".
    pieces.push_back({kind, std::string(inner.substr(prefix))});
    i = close + 2;
  }
  literal(value.substr(i));
  return pieces;
}

// Makes one pass over the page. It keeps a view of the text and a reference to the predicate, so
// both must outlive it; ScanPage uses it as a temporary within a single call.
class Scanner {
 public:
  Scanner(std::string_view text, const std::function<bool(std::string_view)>& is_tag,
          Charset charset)
      : text_(text), is_tag_(is_tag), charset_(charset) {}

  bool Run(ScannedPage* page, ScanError* error) {
    // Text from text_start up to the current '<' is literal but not yet copied; it is flushed only
    // when a registered tag or the end of the page is reached.
    size_t text_start = 0;
    size_t i = 0;
    while ((i = text_.find('<', i)) != std::string_view::npos) {
      size_t j = i + 1;
      bool closing = j < text_.size() && text_[j] == '/';
      if (closing) ++j;
      size_t name_end = j;
      while (name_end < text_.size() && IsNameChar(text_[name_end])) ++name_end;
      std::string_view name = text_.substr(j, name_end - j);
      // A name cut off by the end of the page still counts, so that a trailing "<vokx" is reported
      // as unclosed and does not pass as text.
      bool boundary = name_end == text_.size() || IsSpace(text_[name_end]) ||
                      text_[name_end] == '>' || text_[name_end] == '/';
      if (name.empty() || !boundary || !is_tag_(Lower(name))) {
        // text_start stays where it is, so the element remains part of the pending text. The
        // search goes on right behind its name, which means a registered tag inside another
        // element's attribute is still found.
        i = std::max(name_end, i + 1);
        continue;
      }
      PageSegment tag_segment;
      size_t end;
      if (closing) {
        // An end tag may hold nothing but whitespace between its name and '>'. It leaves no
        // segment; only the text before it is flushed below.
        end = name_end;
        while (end < text_.size() && IsSpace(text_[end])) ++end;
        if (end == text_.size() || text_[end] != '>') {
          return Fail(i, "The end tag </" + std::string(name) + "> is not closed with '>'.", error);
        }
        ++end;
      } else {
        tag_segment.is_tag = true;
        tag_segment.tag.key = Lower(name);
        tag_segment.tag.spelled = std::string(name);
        tag_segment.tag.line = LineOf(i);
        // On failure ParseAttributes has already filled *error, with the line the tag starts on.
        if (!ParseAttributes(name_end, &tag_segment.tag, &end, error)) return false;
      }
      // The text before the tag has to go in first, since the segments are in page order.
      AppendText(page, text_.substr(text_start, i - text_start));
      if (tag_segment.is_tag) page->segments.push_back(std::move(tag_segment));
      text_start = i = end;
    }
    AppendText(page, text_.substr(text_start));
    return true;
  }

 private:
  // Parses attributes from pos up to and including the closing '>'; *end is
  // the position after it.
  bool ParseAttributes(size_t pos, PageTag* tag, size_t* end, ScanError* error) {
    const std::string where = "The <" + tag->spelled + "> tag";
    for (;;) {
      while (pos < text_.size() && IsSpace(text_[pos])) ++pos;
      if (pos >= text_.size()) {
        return FailAtLine(tag->line, where + " is not closed with '>'.", error);
      }
      char c = text_[pos];
      if (c == '>') {
        *end = pos + 1;
        return true;
      }
      // A slash between attributes is skipped wherever it stands, so "/>" closes a tag just as ">"
      // does.
      if (c == '/') {
        ++pos;
        continue;
      }
      size_t name_start = pos;
      while (pos < text_.size() && !IsSpace(text_[pos]) && text_[pos] != '=' && text_[pos] != '>' &&
             text_[pos] != '/') {
        ++pos;
      }
      // Without this step the position would stay on the '=' and the loop would never end.
      if (pos == name_start) ++pos;  // a stray '=' starts no attribute
      std::string attr_name = Lower(text_.substr(name_start, pos - name_start));
      // Whitespace may stand before '=', so the parser looks past it and returns here if no '='
      // follows. In "b = 2 c" the 2 belongs to b, and c gets an empty value.
      size_t after_name = pos;
      while (pos < text_.size() && IsSpace(text_[pos])) ++pos;
      std::string raw_value;
      if (pos < text_.size() && text_[pos] == '=') {
        ++pos;
        while (pos < text_.size() && IsSpace(text_[pos])) ++pos;
        if (pos >= text_.size()) {
          return FailAtLine(tag->line, where + " is not closed with '>'.", error);
        }
        char quote = text_[pos];
        if (quote == '"' || quote == '\'') {
          // The closing quote is sought in all the rest of the page, so a value may contain '>'
          // and line breaks.
          size_t close = text_.find(quote, pos + 1);
          if (close == std::string_view::npos) {
            return FailAtLine(
                tag->line,
                where + " has a value of \"" + attr_name + "\" whose quote is never closed.",
                error);
          }
          raw_value = std::string(text_.substr(pos + 1, close - pos - 1));
          pos = close + 1;
        } else {
          // An unquoted value ends only at whitespace or '>', so a slash belongs to it: a=1/> has
          // the value "1/".
          size_t start = pos;
          while (pos < text_.size() && !IsSpace(text_[pos]) && text_[pos] != '>') ++pos;
          raw_value = std::string(text_.substr(start, pos - start));
        }
      } else {
        pos = after_name;
      }
      if (attr_name.empty() || attr_name == "=") continue;
      // A repeated attribute is parsed in full before it is dropped, so an unclosed quote in it
      // still fails the page.
      bool seen = std::any_of(tag->attributes.begin(), tag->attributes.end(),
                              [&](const TagAttribute& a) { return a.name == attr_name; });
      if (!seen) {
        // References are decoded before the split, so braces written as character references can
        // form a placeholder too.
        tag->attributes.push_back(
            {attr_name, SplitPlaceholders(DecodeCharacterReferences(raw_value, charset_))});
      }
    }
  }

  static void AppendText(ScannedPage* page, std::string_view text) {
    if (text.empty()) return;
    // Appending to a preceding literal keeps two text segments from standing side by side, for
    // instance around a dropped end tag.
    if (!page->segments.empty() && !page->segments.back().is_tag) {
      page->segments.back().text += text;
    } else {
      PageSegment segment;
      segment.text = std::string(text);
      page->segments.push_back(std::move(segment));
    }
  }

  // Counts the line breaks before pos, so lines start at 1. Each call reads the page from its
  // start, but it is made only for registered tags and errors.
  size_t LineOf(size_t pos) const {
    return 1 + static_cast<size_t>(std::count(text_.begin(), text_.begin() + pos, '\n'));
  }

  bool Fail(size_t pos, std::string message, ScanError* error) const {
    return FailAtLine(LineOf(pos), std::move(message), error);
  }

  // The false it returns lets a caller record the error and leave in one statement.
  static bool FailAtLine(size_t line, std::string message, ScanError* error) {
    error->line = line;
    error->message = std::move(message);
    return false;
  }

  std::string_view text_;
  const std::function<bool(std::string_view)>& is_tag_;
  Charset charset_;
};

}  // namespace

std::string DecodeCharacterReferences(std::string_view text, Charset charset) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) break;
    out.append(text.substr(i, amp - i));
    size_t semi = text.find(';', amp + 1);
    long cp = -1;
    // Allows at most 11 characters between '&' and ';', so a bare '&' in running text is not
    // paired with some distant semicolon.
    if (semi != std::string_view::npos && semi - amp <= 12) {
      std::string_view body = text.substr(amp + 1, semi - amp - 1);
      if (body.size() >= 2 && body[0] == '#') {
        bool hex = body[1] == 'x' || body[1] == 'X';
        std::string_view digits = body.substr(hex ? 2 : 1);
        if (!digits.empty() && digits.size() <= 8) {
          cp = 0;
          for (char d : digits) {
            int v = std::isdigit(static_cast<unsigned char>(d)) ? d - '0'
                    : hex && std::isxdigit(static_cast<unsigned char>(d))
                        ? std::tolower(static_cast<unsigned char>(d)) - 'a' + 10
                        : -1;
            if (v < 0) {
              // One wrong digit spoils the whole reference, which is then kept as written.
              cp = -1;
              break;
            }
            // For "&#x42;" the value goes from 4 to 4 * 16 + 2 = 66, the letter B.
            cp = cp * (hex ? 16 : 10) + v;
          }
        }
        // Zero, values beyond Unicode and the surrogates D800 to DFFF are no characters, so such
        // references are kept too.
        if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = -1;
      } else {
        cp = NamedReference(body);
      }
    }
    if (cp < 0 || (charset == Charset::kLatin1 && cp > 0xFF)) {
      // Only the '&' is copied and the search resumes right behind it, so a reference inside the
      // rejected stretch is still decoded: "&a&lt;" becomes "&a<".
      out.push_back('&');
      i = amp + 1;
      continue;
    }
    if (charset == Charset::kLatin1) {
      out.push_back(static_cast<char>(cp));
    } else {
      AppendUtf8(static_cast<unsigned>(cp), &out);
    }
    // Continuing behind the semicolon means decoded text is not decoded again: "&amp;lt;" gives
    // "&lt;".
    i = semi + 1;
  }
  out.append(text.substr(i));
  return out;
}

bool ScanPage(std::string_view text, const std::function<bool(std::string_view)>& is_tag,
              Charset charset, ScannedPage* page, ScanError* error) {
  // The scan fills a local page, so on failure the caller's *page is left as it was.
  ScannedPage result;
  if (!Scanner(text, is_tag, charset).Run(&result, error)) return false;
  *page = std::move(result);
  return true;
}

std::string HtmlToPlainText(std::string_view html, Charset charset) {
  std::string text;
  for (size_t i = 0; i < html.size();) {
    size_t next = i + 1;
    // A '<' opens an element only before a letter, '/' or '!', so the one in "1 < 2" is kept.
    bool element = html[i] == '<' && next < html.size() &&
                   (std::isalpha(static_cast<unsigned char>(html[next])) || html[next] == '/' ||
                    html[next] == '!');
    size_t close = element ? html.find('>', next) : std::string_view::npos;
    // An element that is never closed is not removed; its '<' is copied like any other character.
    if (close != std::string_view::npos) {
      i = close + 1;
      continue;
    }
    text.push_back(html[i]);
    i = next;
  }
  // Decoding has to come after the removal: "&lt;b&gt;" turns into a visible "<b>" that would
  // otherwise be stripped as an element.
  return DecodeCharacterReferences(text, charset);
}

}  // namespace vokhost
