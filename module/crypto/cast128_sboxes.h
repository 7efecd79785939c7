// The CAST-128 substitution boxes: S1..S4 for the rounds, S5..S8 for the key
// schedule (index 0 is S1).
#ifndef QUORVANE_MODULE_CRYPTO_CAST128_SBOXES_H_
#define QUORVANE_MODULE_CRYPTO_CAST128_SBOXES_H_

#include <cstdint>

extern const uint32_t kCast128SBoxes[8][256];

#endif  // QUORVANE_MODULE_CRYPTO_CAST128_SBOXES_H_
