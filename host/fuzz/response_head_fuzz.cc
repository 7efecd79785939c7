// Fuzz target: an action's whole HTTP response as a module may write it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/response_head.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  vokhost::ResponseHead head;
  if (vokhost::ParseResponseHead(text, &head)) {
    if (head.status < 200 || head.status > 599) __builtin_trap();
    for (const auto& [name, value] : head.headers) {
      // Nothing kept may end a header line early or start another.
      if (name.empty() || name.find_first_of(std::string_view(":\r\n\0 ", 5)) != name.npos ||
          value.find_first_of(std::string_view("\r\n\0", 3)) != value.npos) {
        __builtin_trap();
      }
    }
    if (head.body.size() > text.size()) __builtin_trap();
  }
  return 0;
}
