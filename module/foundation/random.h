// Pseudo-random numbers: the R250 shift-register generator seeded by the
// Park-Miller generator, and the weighted chooser that the banner rotation
// draws from.
#ifndef QUORVANE_FOUNDATION_RANDOM_H_
#define QUORVANE_FOUNDATION_RANDOM_H_

#include <cstdint>

#include "foundation/decimal.h"
#include "foundation/object.h"
#include "foundation/vok_string.h"

// A generalised-feedback shift-register generator over 32-bit words (R250).
// Not safe for concurrent use: callers that share one serialise its draws.
class R250Generator : public VOKObject {
 public:
  // Fills the register from seed: 250 Park-Miller values for the words, 250
  // more for their top bits, then 32 words made linearly independent so that
  // the register is never all zero (not even for a seed of 0).
  explicit R250Generator(std::uint32_t seed);
  ~R250Generator() override;

  // Returns the next 32-bit value.
  std::uint32_t next();

  // One Park-Miller step on state, in Schrage's form: returns the new state,
  // (16807 * state) mod (2^31 - 1), in 0..2^31 - 2. A state of 0 (or any
  // multiple of 2^31 - 1) gives 0, so a zero seed stays zero.
  static std::uint32_t ParkMillerStep(std::uint32_t state);

 private:
  static constexpr int kWords = 250;

  std::uint32_t words_[kWords];
  std::int32_t position_ = 0;
  std::uint32_t seed_;
};

// A source of 32-bit draws for WeightedChooser::choose.
class VOKRandomSource : public VOKObject {
 public:
  ~VOKRandomSource() override;
  virtual std::uint32_t Draw() = 0;
};

// The process-wide source of the chooser: one R250Generator seeded from the
// clock text, created on first use (safe when two threads first use it
// together), every draw made under its lock.
VOKRandomSource& SharedRandomSource();

// The seed text of a clock reading: the year without leading zeros, then
// month, day, hour, minute and second as two digits ("20020105090503").
VOKString ClockSeedText(std::uint16_t year, std::uint8_t month, std::uint8_t day, std::uint8_t hour,
                        std::uint8_t minute, std::uint8_t second);
// The CRC-32 (VOKCrc32) of the seed text of the current clock.
std::uint32_t ClockSeed();

// Chooses one of several entries at random, each with a probability that
// grows with its weight: an entry of whole-number weight w is chosen with
// probability (w + 1) / total, where total is the sum of the weights plus
// the number of entries. Not shared between threads.
class WeightedChooser : public VOKObject {
 public:
  WeightedChooser();
  WeightedChooser(const WeightedChooser&) = delete;
  WeightedChooser& operator=(const WeightedChooser&) = delete;
  ~WeightedChooser() override;

  // Appends an entry covering [total, total + weight]; the total then grows
  // by weight + 1 (precision 38, scale 4).
  void add(std::int32_t id, const VOKString& value, const VOKDecimal& weight);
  // The same as add with the weight tenThousandths * 10^-4 of precision 38
  // and scale 4 (tenThousandths >= 0), on integers while every weight so far
  // came this way and the total stays below 2^63 ten-thousandths.
  void add(std::int32_t id, const VOKString& value, std::int64_t tenThousandths);

  // Draws one entry from the shared source: its value goes to value and its
  // id to id. With no entries value is "" and id is left unchanged. The draw
  // r (grown by multiplying further draws until it reaches the total) is
  // taken mod total, and the first entry whose high is >= r is chosen; an r
  // above the last high (possible with fractional weights) chooses the last.
  void choose(VOKString& value, std::int32_t& id);
  // The same with the caller's source of draws.
  void choose(VOKString& value, std::int32_t& id, VOKRandomSource& source);

  std::int32_t Count() const { return count_; }
  VOKDecimal Total() const;

 private:
  struct Entry;
  struct Block;

  Entry* Append(std::int32_t id, const VOKString& value);
  // Leaves the integers for decimals: total_ and every entry's high then
  // hold what the decimal steps would have left.
  void Unfix();

  // While fixed_ holds, fixedTotal_ and the entries' fixedHigh hold the total
  // and the highs in ten-thousandths, and total_ and their high are unused.
  bool fixed_ = true;
  std::int64_t fixedTotal_ = 0;
  // The first weight was zero: adding 1 to the zero total then took the
  // scale 8 of one_, as decimals do.
  bool firstWeightZero_ = false;
  VOKDecimal total_;
  const VOKDecimal one_{1};  // added to the total with every entry
  std::int32_t count_ = 0;
  // The entries, in the order they were added.
  Block* firstBlock_ = nullptr;
  Block* lastBlock_ = nullptr;
};

#endif  // QUORVANE_FOUNDATION_RANDOM_H_
