// Fuzz target: the page scanner on arbitrary page bytes, in both charsets.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pages/page_scanner.h"

// Scans the same input once as UTF-8 and once as Latin-1, with two names taken as tags, and traps
// when a successful scan yields a text segment that holds no text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto is_tag = [](std::string_view name) { return name == "vokx" || name == "vokcreditcard"; };
  for (vokhost::Charset charset : {vokhost::Charset::kUtf8, vokhost::Charset::kLatin1}) {
    vokhost::ScannedPage page;
    vokhost::ScanError error;
    if (vokhost::ScanPage(text, is_tag, charset, &page, &error)) {
      for (const vokhost::PageSegment& segment : page.segments) {
        if (!segment.is_tag && segment.text.empty()) __builtin_trap();
      }
    }
  }
  // The result is dropped; the call only has to survive arbitrary bytes.
  vokhost::Utf8ToLatin1(text);
  return 0;
}
