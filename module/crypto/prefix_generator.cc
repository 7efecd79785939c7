// The cipher prefix generator: one R250Generator for the process, seeded
// from the clock text, its draws serialised by a lock.
#include "crypto/prefix_generator.h"

#include <mutex>

#include "foundation/random.h"
#include "platform/lock.h"

namespace {

// Seeded with the CRC-32 of the local time written as digits
// ("20020105090503"). A static object rather than a heap one, so that no
// block of the host's allocator stays taken for the life of the process;
// its construction is safe against two first uses at once.
R250Generator& Generator() {
  static R250Generator generator(ClockSeed());
  return generator;
}

platform::Lock generatorLock;

}  // namespace

void DrawCipherPrefix(std::uint32_t& first, std::uint32_t& second) {
  R250Generator& generator = Generator();
  std::lock_guard<platform::Lock> hold(generatorLock);
  first = generator.next();
  second = generator.next();
}
