// Tests of the R250 generator against an independent computation, the clock
// seed, and the weighted chooser's ranges with a scripted source of draws.
#include "foundation/random.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace {

// Park-Miller as plain modular arithmetic.
std::uint32_t MinimalStandard(std::uint32_t s) {
  return static_cast<std::uint32_t>(16807ull * s % 2147483647ull);
}

// R250 written from its definition with a queue of the last 250 words.
std::vector<std::uint32_t> ReferenceR250(std::uint32_t seed, int count) {
  std::vector<std::uint32_t> words(250);
  std::uint32_t s = seed;
  for (auto& w : words) w = s = MinimalStandard(s);
  for (auto& w : words) {
    s = MinimalStandard(s);
    if (s > 0x40000000u) w |= 0x80000000u;
  }
  for (int j = 0; j < 32; ++j) {
    std::uint32_t& w = words[7 * j + 3];
    w = (w & (0xFFFFFFFFu >> j)) | (0x80000000u >> j);
  }
  std::vector<std::uint32_t> out;
  for (int n = 0; n < count; ++n) {
    const int p = n % 250;
    words[p] ^= words[(p + 103) % 250];
    out.push_back(words[p]);
  }
  return out;
}

TEST(R250Generator, ParkMillerStepIsMultiplicationModuloPrime) {
  for (std::uint32_t s : {0u, 1u, 2u, 127772u, 127773u, 127774u, 2147483646u, 2147483647u,
                          2147483648u, 4294967294u, 4294967295u, 20020105u}) {
    EXPECT_EQ(R250Generator::ParkMillerStep(s), MinimalStandard(s)) << s;
  }
  EXPECT_EQ(R250Generator::ParkMillerStep(1), 16807u);
}

TEST(R250Generator, FirstWordsMatchReference) {
  for (std::uint32_t seed : {0u, 1u, 42u, 0xDEADBEEFu, 0x359A672Fu}) {
    R250Generator generator(seed);
    const std::vector<std::uint32_t> expected = ReferenceR250(seed, 600);
    for (int n = 0; n < 600; ++n) {
      ASSERT_EQ(generator.next(), expected[n]) << "seed " << seed << " draw " << n;
    }
  }
}

TEST(R250Generator, ZeroSeedIsNotAllZero) {
  // The fill is all zero; only the 32 independent words are set, so the first
  // draw is word 0 ^ word 103 = 0 and word 3 ^ word 106 = 0x80000000.
  R250Generator generator(0);
  std::uint32_t any = 0;
  std::vector<std::uint32_t> first;
  for (int n = 0; n < 250; ++n) first.push_back(generator.next());
  for (std::uint32_t w : first) any |= w;
  EXPECT_NE(any, 0u);
  EXPECT_EQ(first[0], 0u);
  EXPECT_EQ(first[3], 0x80000000u);
}

std::uint32_t ReferenceCrc(const std::string& text) {
  std::uint32_t crc = 0;
  for (unsigned char byte : text) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

class FixedClock : public platform::Clock {
 public:
  explicit FixedClock(platform::LocalTime now) : now_(now) {}
  platform::LocalTime Now() override { return now_; }
  std::int32_t StandardBiasMinutes() override { return 0; }

 private:
  platform::LocalTime now_;
};

TEST(ClockSeed, CrcOfTheCompactClockText) {
  EXPECT_EQ(ReferenceCrc("abc"), 0x359A672Fu);
  EXPECT_STREQ(ClockSeedText(2002, 1, 5, 9, 5, 3).Text(), "20020105090503");
  EXPECT_STREQ(ClockSeedText(999, 12, 31, 23, 59, 59).Text(), "9991231235959");
  FixedClock clock({2002, 1, 5, 9, 5, 3});
  platform::Clock* previous = platform::SetClockForTesting(&clock);
  EXPECT_EQ(ClockSeed(), ReferenceCrc("20020105090503"));
  platform::SetClockForTesting(previous);
}

// Hands out a fixed list of draws and counts them.
class ScriptedSource : public VOKRandomSource {
 public:
  explicit ScriptedSource(std::vector<std::uint32_t> draws) : draws_(std::move(draws)) {}
  std::uint32_t Draw() override { return draws_.at(used_++); }
  size_t used() const { return used_; }

 private:
  std::vector<std::uint32_t> draws_;
  size_t used_ = 0;
};

struct Choice {
  std::string value;
  std::int32_t id;
};

Choice ChooseWith(WeightedChooser& chooser, std::vector<std::uint32_t> draws) {
  ScriptedSource source(std::move(draws));
  VOKString value("unchanged");
  std::int32_t id = -1;
  chooser.choose(value, id, source);
  return {value.Text(), id};
}

TEST(WeightedChooser, EmptyChooserLeavesIdAndDrawsNothing) {
  WeightedChooser chooser;
  ScriptedSource source({});
  VOKString value("x");
  std::int32_t id = 77;
  chooser.choose(value, id, source);
  EXPECT_STREQ(value.Text(), "");
  EXPECT_EQ(id, 77);
  chooser.choose(value, id);
  EXPECT_EQ(id, 77);
}

TEST(WeightedChooser, RangesAndTotal) {
  WeightedChooser chooser;
  chooser.add(1, "a", VOKDecimal("0"));
  EXPECT_STREQ(chooser.Total().ToText().Text(), "1");
  for (std::uint32_t r : {1u, 5u, 4294967295u}) {
    EXPECT_EQ(ChooseWith(chooser, {r}).id, 1);
  }
  // A first draw of 0 stays 0 however it is multiplied: the next draw starts over.
  EXPECT_EQ(ChooseWith(chooser, {0, 0, 7}).id, 1);
  chooser.add(2, "b", VOKDecimal("0"));
  EXPECT_EQ(ChooseWith(chooser, {2}).id, 1);  // 2 mod 2 = 0
  EXPECT_EQ(ChooseWith(chooser, {3}).id, 2);  // 3 mod 2 = 1
  EXPECT_EQ(ChooseWith(chooser, {3}).value, "b");
}

TEST(WeightedChooser, WholeWeightsGiveExactProbabilities) {
  const std::int32_t weights[] = {3, 0, 6, 1};
  WeightedChooser chooser;
  std::int32_t total = 0;
  for (std::int32_t i = 0; i < 4; ++i) {
    chooser.add(i, "", VOKDecimal(weights[i]));
    total += weights[i] + 1;
  }
  EXPECT_EQ(chooser.Total().ToInteger(), total);
  // One draw for every residue mod total (each draw at least the total, so
  // no further draws are taken) chooses entry i exactly weights[i] + 1 times.
  std::vector<int> counts(4);
  for (std::int32_t k = 0; k < total; ++k) {
    ++counts[ChooseWith(chooser, {static_cast<std::uint32_t>(1000 * total + k)}).id];
  }
  for (int i = 0; i < 4; ++i) EXPECT_EQ(counts[i], weights[i] + 1) << i;
}

TEST(WeightedChooser, SmallDrawsGrowByMultiplication) {
  WeightedChooser chooser;
  chooser.add(1, "first", VOKDecimal("1000000000000"));
  chooser.add(2, "second", VOKDecimal("1000000000000"));
  // total 2000000000002: 5, then a zero draw restarts with 3, then
  // 3 * 1000000 * 1000000 = 3000000000000, mod total 999999999998.
  ScriptedSource source({5, 0, 3, 1000000, 1000000});
  VOKString value;
  std::int32_t id = 0;
  chooser.choose(value, id, source);
  EXPECT_EQ(source.used(), 5u);
  EXPECT_EQ(id, 1);
}

TEST(WeightedChooser, FractionalWeightsStayExact) {
  WeightedChooser chooser;
  chooser.add(1, "a", VOKDecimal("0.5"));     // [0, 0.5]
  chooser.add(2, "b", VOKDecimal("0.0001"));  // [1.5, 1.5001]
  EXPECT_STREQ(chooser.Total().ToText().Text(), "2.5001");
  EXPECT_EQ(ChooseWith(chooser, {3}).id, 1);  // 3 mod 2.5001 = 0.4999
  EXPECT_EQ(ChooseWith(chooser, {4}).id, 2);  // 1.4999, in the gap before b
  EXPECT_EQ(ChooseWith(chooser, {5}).id, 2);  // 2.4999, above every high: the last entry
}

// Weights in ten-thousandths choose exactly what the same weights as decimals
// of precision 38 and scale 4 choose, and leave the same total: a zero first
// weight (whose total takes the scale of the 1 added to it), fractions, a
// total past 64 bits (the rest of the way on decimals), a decimal weight
// after integer ones, and more entries than a block holds.
TEST(WeightedChooser, TenThousandthsChooseAsTheirDecimals) {
  constexpr std::int64_t kHuge = std::int64_t{1} << 61;
  std::vector<std::vector<std::int64_t>> lists = {
      {0, 5000, 1}, {30000, 0, 60000, 10000}, {1, 2, 3}, {kHuge, kHuge, kHuge, kHuge, 7}, {0}};
  std::mt19937 random(20021222);
  lists.emplace_back();
  for (int i = 0; i < 70; ++i) lists.back().push_back(random() % 3 == 0 ? 0 : random() % 90000);
  for (const auto& list : lists) {
    for (bool decimalLast : {false, true}) {
      WeightedChooser integers, decimals;
      std::int32_t id = 0;
      for (const std::int64_t weight : list) {
        VOKDecimal decimal(38, 4);
        decimal.AssignScaled(weight, 4);
        integers.add(id, VOKString(std::to_string(id).c_str()), weight);
        decimals.add(id, VOKString(std::to_string(id).c_str()), decimal);
        ++id;
      }
      if (decimalLast) {
        integers.add(id, "last", VOKDecimal("0.00005"));
        decimals.add(id, "last", VOKDecimal("0.00005"));
      }
      const VOKDecimal total = integers.Total();
      EXPECT_EQ(total, decimals.Total());
      EXPECT_EQ(total.Scale(), decimals.Total().Scale());
      for (int i = 0; i < 200; ++i) {
        std::vector<std::uint32_t> draws;
        for (int k = 0; k < 16; ++k) draws.push_back(random() >> (random() % 8));
        const Choice a = ChooseWith(integers, draws), b = ChooseWith(decimals, draws);
        ASSERT_EQ(a.id, b.id) << total.ToText().Text() << " draw " << draws[0];
        ASSERT_EQ(a.value, b.value);
      }
    }
  }
}

}  // namespace
