// The process-wide random generator of the cipher prefixes, kept apart from
// the one the weighted chooser draws from.
#ifndef QUORVANE_MODULE_CRYPTO_PREFIX_GENERATOR_H_
#define QUORVANE_MODULE_CRYPTO_PREFIX_GENERATOR_H_

#include <cstdint>

// Draws the two values of one prefix, in order, under the generator's lock,
// so that concurrent encryptions never draw at the same time. The generator
// is created and seeded from the clock on the first call.
void DrawCipherPrefix(std::uint32_t& first, std::uint32_t& second);

#endif  // QUORVANE_MODULE_CRYPTO_PREFIX_GENERATOR_H_
