// UTF-8 <-> ISO-8859-1 conversion at the module boundary.
#include "util/charset.h"

namespace vokhost {

// Converts text between a UTF-8 site and the ISO-8859-1 bytes of modules. ToModule and FromModule
// choose the direction and copy the text unchanged when the site is Latin-1 itself. On the way in,
// Utf8ToLatin1 decodes sequence by sequence and keeps a byte that does not decode, so it always
// moves on. On the way out, each byte is a code point that AppendUtf8 encodes.
std::string_view CharsetName(Charset charset) {
  return charset == Charset::kUtf8 ? "utf-8" : "iso-8859-1";
}

// Each continuation byte carries six bits. U+00E9 gives C3 (C0 | 3) and A9 (80 | 29).
void AppendUtf8(unsigned cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

namespace {

// Decodes one UTF-8 sequence at text[i]. Returns its length (0 when the
// bytes are not a valid, shortest-form sequence) and stores the code point.
size_t DecodeSequence(std::string_view text, size_t i, unsigned* cp) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned lead = byte(i);
  size_t length;
  unsigned value;
  unsigned minimum;
  // C0 and C1 could start only overlong forms, and leads above F4 only values past U+10FFFF, so
  // they are left out of the ranges.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  // Must come before the loop, which would otherwise read past the end of a truncated sequence.
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    unsigned next = byte(i + k);
    if ((next & 0xC0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3F);
  }
  // Catches what the lead byte cannot show: E0 80 AF decodes to 2F, below the three-byte minimum
  // 0x800, and surrogates are not characters.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *cp = value;
  return length;
}

}  // namespace

std::string Utf8ToLatin1(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    unsigned cp = 0;
    size_t length = DecodeSequence(utf8, i, &cp);
    // Only this byte is used up; the next one is tried as a new start.
    if (length == 0) {
      out.push_back(static_cast<char>(c));
      ++i;
    } else if (cp <= 0xFF) {
      out.push_back(static_cast<char>(cp));
      i += length;
    } else {
      out += "&#" + std::to_string(cp) + ";";
      i += length;
    }
  }
  return out;
}

std::string Latin1ToUtf8(std::string_view latin1) {
  std::string out;
  // Bytes from 0x80 up become two, so an eighth is added as a guess; the string grows if there are
  // more.
  out.reserve(latin1.size() + latin1.size() / 8);
  for (char ch : latin1) AppendUtf8(static_cast<unsigned char>(ch), &out);
  return out;
}

std::string ToModule(Charset site, std::string_view text) {
  return site == Charset::kUtf8 ? Utf8ToLatin1(text) : std::string(text);
}

std::string FromModule(Charset site, std::string_view text) {
  return site == Charset::kUtf8 ? Latin1ToUtf8(text) : std::string(text);
}

}  // namespace vokhost
