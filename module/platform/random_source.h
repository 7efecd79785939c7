// The operating system's source of cryptographically strong random bytes.
#ifndef QUORVANE_PLATFORM_RANDOM_SOURCE_H_
#define QUORVANE_PLATFORM_RANDOM_SOURCE_H_

#include <cstddef>

// Fills count bytes at out from the system's random source. Returns true iff all of them came
// from it; out is then fully written.
bool ReadSystemRandom(void* out, std::size_t count);

#endif  // QUORVANE_PLATFORM_RANDOM_SOURCE_H_
