// Fuzz target: query-string, urlencoded and multipart parsing. The first
// byte picks the parser; for multipart the boundary is "b".
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/request_args.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  vokhost::Arguments args;
  switch (data[0] % 3) {
    case 0:
      vokhost::ParseUrlEncoded(text, &args);
      break;
    case 1:
      vokhost::ParseBody("multipart/form-data; boundary=b", text, &args);
      break;
    default:
      vokhost::ParseBody(text.substr(0, text.find('\n')), text, &args);
  }
  for (const vokhost::Argument& arg : args) {
    if (arg.value.empty()) __builtin_trap();  // empty values are never arguments
  }
  return 0;
}
