// Byte readers and the Base64 encoder and decoder.
#include "crypto/base64.h"

#include <array>
#include <cstring>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint32_t kLineLength = 76;
// The decoder grows its output by this many bytes at a time.
constexpr std::uint32_t kDecodeStep = 128;

// Each alphabet character's value; every other byte, "=" included, maps to 0.
constexpr std::array<std::uint8_t, 256> MakeDecodingTable() {
  std::array<std::uint8_t, 256> table{};
  // The bound of 64 leaves out the NUL that ends kAlphabet. As an example, 'T' stands at index 19,
  // so table['T'] becomes 19.
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<std::uint8_t>(kAlphabet[i])] = i;
  return table;
}

constexpr std::array<std::uint8_t, 256> kDecodingTable = MakeDecodingTable();

// Moves the first full line of line, with the separator, to result.
void FlushFullLine(VOKString& line, const VOKString& separator, VOKString& result) {
  // One call moves at most one line. That is enough because EncodeBase64 calls this after every
  // append of at most four characters, so line never holds two full lines.
  if (line.Length() < kLineLength) return;
  result.Append(line.Text(), kLineLength);
  result.Append(separator);
  line.Erase(0, kLineLength);
}

}  // namespace

VOKByteReader::~VOKByteReader() = default;

// With a null pointer both ends become null whatever count says, so the first ReadByte finds them
// equal and reads nothing.
VOKMemoryReader::VOKMemoryReader(const void* bytes, std::uint32_t count)
    : next_(static_cast<const std::uint8_t*>(bytes)),
      end_(bytes == nullptr ? next_ : next_ + count) {}

VOKMemoryReader::~VOKMemoryReader() = default;

bool VOKMemoryReader::ReadByte(std::uint8_t& byte) {
  if (next_ == end_) return false;
  byte = *next_++;
  return true;
}

VOKStringReader::VOKStringReader(const VOKString& text) : text_(text) {}

VOKStringReader::~VOKStringReader() = default;

bool VOKStringReader::ReadByte(std::uint8_t& byte) {
  if (ended_) return false;
  const char c = text_.At(position_);
  // No length is compared here: a NUL from At is what ends the text, and ended_ then answers all
  // later calls.
  if (c == '\0') {
    ended_ = true;
    return false;
  }
  ++position_;
  byte = static_cast<std::uint8_t>(c);
  return true;
}

// Three bytes form a 24-bit value that is cut into four 6-bit indexes. "Man" is 0x4D616E, which
// gives 19, 22, 5 and 46, or "TWFu".
VOKString EncodeBase64(VOKByteReader& reader, const VOKString& separator) {
  VOKString result;
  VOKString line;
  VOKString padding;
  std::uint8_t first;
  if (!reader.ReadByte(first)) return result;
  bool more = true;
  while (more) {
    std::uint8_t second = 0;
    std::uint8_t third = 0;
    int missing = 0;
    // If this read fails, the next one is still made, so the count of missing bytes relies on the
    // reader staying at its end.
    if (!reader.ReadByte(second)) {
      second = 0;
      ++missing;
    }
    if (!reader.ReadByte(third)) {
      third = 0;
      ++missing;
    }
    // Padding is held back until the loop has ended. Only the last group can lack bytes.
    for (int i = 0; i < missing; ++i) padding.Append('=');
    const std::uint32_t value =
        static_cast<std::uint32_t>(first) << 16 | static_cast<std::uint32_t>(second) << 8 | third;
    const char group[4] = {kAlphabet[value >> 18], kAlphabet[(value >> 12) & 63],
                           kAlphabet[(value >> 6) & 63], kAlphabet[value & 63]};
    // For the single byte "M" the indexes are 19, 16, 0 and 0; two are missing, so only "TQ" is
    // appended here.
    line.Append(group, static_cast<std::uint32_t>(4 - missing));
    FlushFullLine(line, separator, result);
    more = reader.ReadByte(first);
  }
  line.Append(padding);
  // The padding can complete a line: 56 bytes give 75 characters and one "=", which makes 76.
  FlushFullLine(line, separator, result);
  result.Append(line);
  return result;
}

void DecodeBase64(VOKByteReader& reader, VOKBuffer& output) {
  std::uint32_t length = 0;
  std::uint8_t* bytes = output.SetSize(kDecodeStep, 0);
  std::uint8_t c;
  bool more = reader.ReadByte(c);
  while (more) {
    if (c == '\r' || c == '\n') {
      more = reader.ReadByte(c);
      continue;
    }
    std::uint8_t group[4] = {c, 0, 0, 0};
    if (!reader.ReadByte(group[1]) || !reader.ReadByte(group[2]) || !reader.ReadByte(group[3])) {
      break;
    }
    const std::uint32_t value = static_cast<std::uint32_t>(kDecodingTable[group[0]]) << 18 |
                                static_cast<std::uint32_t>(kDecodingTable[group[1]]) << 12 |
                                static_cast<std::uint32_t>(kDecodingTable[group[2]]) << 6 |
                                kDecodingTable[group[3]];
    // Room for three bytes is required even before a padded group. In 128 bytes, 42 groups fill
    // 126, so the 43rd makes the buffer grow.
    if (output.Size() - length < 3) {
      bytes = output.SetSize(output.Size() + kDecodeStep, VOKBuffer::kPreserve);
    }
    bytes[length++] = static_cast<std::uint8_t>(value >> 16);
    // The character is tested and not its value, since "=" and "A" both map to 0.
    if (group[2] != '=') bytes[length++] = static_cast<std::uint8_t>(value >> 8);
    if (group[3] != '=') bytes[length++] = static_cast<std::uint8_t>(value);
    more = reader.ReadByte(c);
  }
  // Until here the size ran ahead of length, the count of bytes really written.
  output.SetSize(length, 0);
}
