// The R250 generator and the weighted chooser.
#include "foundation/random.h"

#include <algorithm>
#include <limits>
#include <mutex>

#include "foundation/crc32.h"
#include "foundation/text_utilities.h"
#include "platform/clock.h"
#include "platform/lock.h"

// Produces pseudo-random words and uses them to pick weighted entries. Park-Miller steps fill the
// R250 register, which next() then advances by XOR; the shared source seeds one such generator
// from the clock and serialises its draws. WeightedChooser stores running highs in a chain of
// blocks, in integer ten-thousandths at first; Unfix moves it to decimals, and it never goes back.
// A choice draws r, reduces it below the total and scans for the first high that reaches it.
std::uint32_t R250Generator::ParkMillerStep(std::uint32_t state) {
  const std::uint32_t hi = state / 127773u;
  const std::uint32_t lo = state % 127773u;
  // Works without 64-bit arithmetic because 2^31 - 1 = 16807 * 127773 + 2836. Both products fit a
  // signed 32-bit integer, the first being at most 16807 * 127772 = 2147464004. For state 127773,
  // hi is 1 and lo is 0, so t is -2836 and becomes 2147480811.
  std::int32_t t = static_cast<std::int32_t>(16807u * lo) - static_cast<std::int32_t>(2836u * hi);
  if (t < 0) t += 2147483647;
  return static_cast<std::uint32_t>(t);
}

R250Generator::R250Generator(std::uint32_t seed) : seed_(seed) {
  for (int i = 0; i < kWords; ++i) {
    seed_ = ParkMillerStep(seed_);
    words_[i] = seed_;
  }
  for (int i = 0; i < kWords; ++i) {
    seed_ = ParkMillerStep(seed_);
    // Park-Miller values stay below 2^31, so the top bit of each word has to come from a second
    // round, set when the value lies in the upper half of the range.
    if (seed_ > 0x40000000u) words_[i] |= 0x80000000u;
  }
  for (int j = 0; j < 32; ++j) {
    const int k = 7 * j + 3;
    // Word k keeps only its bits below 31 - j and has bit 31 - j set: word 3 gets bit 31, word 10
    // loses bit 31 and gets bit 30, and so on to word 220 with bit 0. This staircase makes the 32
    // words independent.
    words_[k] = (words_[k] & (0xFFFFFFFFu >> j)) | (0x80000000u >> j);
  }
}

R250Generator::~R250Generator() = default;

std::uint32_t R250Generator::next() {
  // The index is (position_ + 103) mod 250: 146 gives 249 and 147 gives 0. The word at position_
  // is the oldest, 250 draws back, and the other is 147 draws back; the result overwrites the
  // oldest.
  const int j = position_ < 147 ? position_ + 103 : position_ - 147;
  const std::uint32_t word = words_[position_] ^ words_[j];
  words_[position_] = word;
  position_ = position_ == kWords - 1 ? 0 : position_ + 1;
  return word;
}

VOKRandomSource::~VOKRandomSource() = default;

namespace {

class SharedSource : public VOKRandomSource {
 public:
  SharedSource() : generator_(ClockSeed()) {}
  std::uint32_t Draw() override {
    // next() changes both the register and the position, so the whole step has to stay under the
    // lock.
    std::lock_guard<platform::Lock> guard(lock_);
    return generator_.next();
  }

 private:
  platform::Lock lock_;
  R250Generator generator_;
};

}  // namespace

VOKRandomSource& SharedRandomSource() {
  static SharedSource source;
  return source;
}

VOKString ClockSeedText(std::uint16_t year, std::uint8_t month, std::uint8_t day, std::uint8_t hour,
                        std::uint8_t minute, std::uint8_t second) {
  VOKString text = NumberToText(year);
  for (const std::uint8_t part : {month, day, hour, minute, second}) {
    text += NumberToText(part, 10, 2);
  }
  return text;
}

std::uint32_t ClockSeed() {
  const platform::LocalTime now = platform::CurrentClock().Now();
  const VOKString text =
      ClockSeedText(now.year, now.month, now.day, now.hour, now.minute, now.second);
  return VOKCrc32::Of(text.Text(), text.Length());
}

struct WeightedChooser::Entry : public VOKObject {
  std::int64_t fixedHigh = 0;
  VOKDecimal high;
  std::int32_t id = 0;
  VOKString value;
};

// Entries are made a block at a time, in the order they are added.
struct WeightedChooser::Block : public VOKObject {
  static constexpr std::int32_t kEntries = 32;
  Entry entries[kEntries];
  std::int32_t used = 0;
  Block* next = nullptr;
};

namespace {

constexpr std::int32_t kChooserPrecision = 38;
constexpr std::int32_t kChooserScale = 4;
constexpr std::int64_t kFixedOne = 10000;  // 1 in ten-thousandths
constexpr std::int64_t kFixedLimit = std::numeric_limits<std::int64_t>::max();

VOKDecimal FixedDecimal(std::int64_t tenThousandths, std::int32_t scale) {
  VOKDecimal number(kChooserPrecision, scale);
  number.AssignScaled(tenThousandths, kChooserScale);
  return number;
}

}  // namespace

WeightedChooser::WeightedChooser() : total_(kChooserPrecision, kChooserScale, VOKDecimal::kZero) {}

WeightedChooser::~WeightedChooser() {
  while (firstBlock_ != nullptr) {
    Block* const next = firstBlock_->next;
    delete firstBlock_;
    firstBlock_ = next;
  }
}

WeightedChooser::Entry* WeightedChooser::Append(std::int32_t id, const VOKString& value) {
  // Starts a new block when there is none yet or the last one is full, so every block except the
  // last holds 32 entries. Existing entries never move.
  if (lastBlock_ == nullptr || lastBlock_->used == Block::kEntries) {
    Block* const block = new Block;
    if (lastBlock_ == nullptr) {
      firstBlock_ = block;
    } else {
      lastBlock_->next = block;
    }
    lastBlock_ = block;
  }
  Entry* const entry = &lastBlock_->entries[lastBlock_->used++];
  entry->id = id;
  entry->value = value;
  ++count_;
  return entry;
}

void WeightedChooser::Unfix() {
  if (!fixed_) return;
  fixed_ = false;
  // With no entries total_ still holds its constructed zero, which is already what the decimal
  // steps start from.
  if (count_ == 0) return;
  total_ = FixedDecimal(fixedTotal_, firstWeightZero_ ? VOKDecimal::kDefaultScale : kChooserScale);
  for (Block* block = firstBlock_; block != nullptr; block = block->next) {
    for (std::int32_t i = 0; i < block->used; ++i) {
      block->entries[i].high = FixedDecimal(block->entries[i].fixedHigh, kChooserScale);
    }
  }
}

void WeightedChooser::add(std::int32_t id, const VOKString& value, const VOKDecimal& weight) {
  Unfix();
  Entry* const entry = Append(id, value);
  total_ += weight;
  // The high is taken before the extra 1 is added, so that even a zero weight can be drawn.
  // Weights 2 and 0 give highs 2 and 3 and a total of 4: r of 0, 1 or 2 picks the first entry, 3
  // the second.
  entry->high = total_;
  total_ += one_;
}

void WeightedChooser::add(std::int32_t id, const VOKString& value, std::int64_t tenThousandths) {
  // The limit is rearranged into subtractions because adding the weight and kFixedOne to the total
  // first could overflow. A weight that is negative or too large falls through to the decimal add,
  // which calls Unfix before appending.
  if (fixed_ && tenThousandths >= 0 && tenThousandths <= kFixedLimit - kFixedOne - fixedTotal_) {
    if (count_ == 0) firstWeightZero_ = tenThousandths == 0;
    Entry* const entry = Append(id, value);
    fixedTotal_ += tenThousandths;
    entry->fixedHigh = fixedTotal_;
    fixedTotal_ += kFixedOne;
    return;
  }
  add(id, value, FixedDecimal(tenThousandths, kChooserScale));
}

VOKDecimal WeightedChooser::Total() const {
  if (!fixed_ || count_ == 0) return total_;
  return FixedDecimal(fixedTotal_, firstWeightZero_ ? VOKDecimal::kDefaultScale : kChooserScale);
}

void WeightedChooser::choose(VOKString& value, std::int32_t& id) {
  // Returns before SharedRandomSource() is called, so an empty chooser uses up no shared draw.
  if (count_ == 0) {
    value.Clear();
    return;
  }
  choose(value, id, SharedRandomSource());
}

void WeightedChooser::choose(VOKString& value, std::int32_t& id, VOKRandomSource& source) {
  if (count_ == 0) {
    value.Clear();
    return;
  }
  const VOKDecimal total = Total();
  VOKDecimal r(kChooserPrecision, kChooserScale);
  r = source.Draw();
  while (total > r) {
    r *= VOKDecimal(source.Draw());
    // A zero would stay zero however often it is multiplied, and the loop would not end, so it is
    // replaced by a fresh draw.
    if (r.IsZeroOrEmpty()) r = source.Draw();
  }
  r %= total;
  // With fractional weights r can fall above the last entry's high (the last
  // unit of the total is not whole): that part belongs to the last entry, so
  // that every draw chooses one. With integer highs r, below the total, is a
  // whole number of ten-thousandths.
  std::int64_t fixedR = 0;
  // When r cannot be held in ten-thousandths, the highs are converted too, so that both sides of
  // the comparison below are decimals.
  if (fixed_ && !r.ToScaled(kChooserScale, &fixedR)) Unfix();
  // The fallback for an r that no high reaches: a single weight of 0.5 gives high 0.5 and total
  // 1.5, so r = 1 matches nothing and this entry is kept.
  const Entry* chosen = &lastBlock_->entries[lastBlock_->used - 1];
  for (const Block* block = firstBlock_; block != nullptr; block = block->next) {
    const Entry* const end = block->entries + block->used;
    const Entry* const found = std::find_if(block->entries, end, [&](const Entry& entry) {
      return fixed_ ? entry.fixedHigh >= fixedR : entry.high >= r;
    });
    if (found != end) {
      chosen = found;
      break;
    }
  }
  id = chosen->id;
  value = chosen->value;
}
