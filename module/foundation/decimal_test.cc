// Tests of VOKDecimal: parsing and text, the packed form and its order, the
// arithmetic at its limits, and an exact 128-bit oracle for + - * / %.
#include "foundation/decimal.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// The text is copied into a std::string while the temporary that ToText returns still lives, so a
// caller can keep or compare the result freely.
std::string Text(const VOKDecimal& d) { return std::string(d.ToText().Text()); }

// Widens each signed byte to int, so a failed comparison prints numbers instead of characters and
// a negated byte stays negative. An empty value has packed length 0 and gives an empty vector.
std::vector<int> Bytes(const VOKDecimal& d) {
  return std::vector<int>(d.PackedBytes(), d.PackedBytes() + d.PackedLength());
}

// One text, the declared size it is parsed with, and the outcome. The separate flag checks IsEmpty
// itself, so an empty value and a zero are told apart by state as well as by text.
struct ParseCase {
  std::int32_t precision;
  std::int32_t scale;
  const char* text;
  const char* expected;  // the value's text; "" also requires an empty value
  bool empty;
};

TEST(DecimalParse, TableOfTexts) {
  // At 38/8 the integer capacity is 38 - 8 = 30 digits, and these strings sit on both sides of it.
  // In the two carry texts the ninth fraction digit, 5, rounds the eight nines before it up. With
  // 29 integer nines the carry gives 10^29, which has 30 digits and fits; with 30 nines it gives
  // 10^30, one digit too many. They are named variables because the table keeps pointers into
  // them.
  const std::string thirty(30, '9');
  const std::string thirtyOne = "1" + thirty;
  const std::string carryToThirty = std::string(29, '9') + ".999999995";
  const std::string carryPastThirty = thirty + ".999999995";
  const std::string tenToTheTwentyNine = "1" + std::string(29, '0');
  // Where reading stops decides several rows: "1.2.3" reaches its second point and becomes zero,
  // while "1.234567891.5" ends at the ninth fraction digit, before its second point. The declared
  // size decides others: 4/2 leaves two integer digits, so "123.4" is refused; 75/25 leaves fifty,
  // just enough for the maximum; 48/48 leaves none.
  const ParseCase cases[] = {
      {38, 8, "  -00123.4500", "-123.45", false},
      {38, 8, "+.5", "0.5", false},
      {38, 8, "0.000", "0", false},
      {38, 8, "-0", "0", false},
      {38, 8, "   ", "0", false},
      {38, 8, "-", "0", false},
      {38, 8, "100", "100", false},
      {38, 8, "0.05", "0.05", false},
      {38, 8, "2452275.5", "2452275.5", false},
      {38, 8, "5  ", "5", false},
      {38, 8, "", "", true},
      {38, 8, "12 34", "", true},    // blanks followed by more text
      {38, 8, "12a", "", true},      // not a digit, point or sign
      {38, 8, "1e5", "", true},      //
      {38, 8, "- 5", "", true},      //
      {38, 8, "12-", "", true},      // a sign after the number began
      {38, 8, "12 +", "", true},     //
      {38, 8, "--5", "", true},      //
      {38, 8, "1.2.3", "0", false},  // a second point
      {38, 8, thirty.c_str(), thirty.c_str(), false},
      {38, 8, thirtyOne.c_str(), "", true},  // integer capacity exceeded
      {4, 2, "123.4", "", true},
      {4, 2, "12.345", "12.35", false},
      {38, 8, "0.123456784", "0.12345678", false},
      {38, 8, "0.123456785", "0.12345679", false},  // the digit beyond rounds
      {38, 8, "-0.000000005", "-0.00000001", false},
      {38, 8, "0.000000004999", "0", false},
      {38, 8, "1.234567891.5", "1.23456789", false},  // parse ends at the digit beyond
      // Zeros right after "0." only place the point: the text after them is
      // read as usual.
      {38, 8, "0.000000000", "0", false},
      {38, 8, "0.000000000  ", "0", false},
      {38, 8, "0.000000000x", "", true},
      {38, 8, "0.000000000 5", "", true},
      {38, 8, "0.0000000001", "0", false},
      {38, 8, "-0.0000000009", "0", false},
      {38, 0, "0.0-59", "", true},
      {38, 0, "0.0", "0", false},
      {38, 0, "0.05", "0", false},
      {38, 8, carryToThirty.c_str(), tenToTheTwentyNine.c_str(), false},
      {38, 8, carryPastThirty.c_str(), "", true},  // rounding carry overflows
      {75, 25, VOKDecimal::kMaximum, VOKDecimal::kMaximum, false},
      {38, 0, "7.5", "8", false},
      {38, 0, "-7.4", "-7", false},
      {48, 48, VOKDecimal::kPi48, "", true},  // no room for the 3
      {49, 48, VOKDecimal::kPi48, VOKDecimal::kPi48, false},
  };
  for (const ParseCase& c : cases) {
    VOKDecimal d(c.precision, c.scale, c.text);
    EXPECT_EQ(Text(d), c.expected) << c.text;
    EXPECT_EQ(d.IsEmpty(), c.empty) << c.text;
  }
  // The cast selects the const char* constructor explicitly. A null text must give an empty value,
  // not zero.
  EXPECT_TRUE(VOKDecimal(static_cast<const char*>(nullptr)).IsEmpty());
}

TEST(DecimalParse, IntegersAndAssignmentKeepOwnPrecision) {
  // Written as a subtraction because 2147483648 does not fit in int: the negated literal would
  // have a wider type and match neither integer constructor exactly.
  EXPECT_EQ(Text(VOKDecimal(-2147483647 - 1)), "-2147483648");
  EXPECT_EQ(Text(VOKDecimal(4294967295u)), "4294967295");
  // The declared size outlives a failed assignment: 1234 empties the value, yet the next text is
  // still parsed at 3/1, where 1.26 rounds to 1.3. Assigning another VOKDecimal, by contrast,
  // replaces the target's default scale of 8 with the source's 1.
  VOKDecimal small(3, 1);
  small = 1234;  // more integer digits than 3 - 1
  EXPECT_TRUE(small.IsEmpty());
  small = "1.26";
  EXPECT_EQ(Text(small), "1.3");
  EXPECT_EQ(small.Precision(), 3);
  VOKDecimal copy(small);
  VOKDecimal other;
  other = copy;
  EXPECT_EQ(other.Scale(), 1);
  EXPECT_EQ(Text(other), "1.3");
}

TEST(DecimalPacked, FormsOfTheExamples) {
  // The leading digit stands for 10^2, so the exponent byte is 2 + 10 = 12. The digit pairs 12, 34
  // and 5 with a padding 0 become 22, 44 and 60.
  EXPECT_EQ(Bytes(VOKDecimal("123.45")), (std::vector<int>{0x70, 0x0C, 0x16, 0x2C, 0x3C}));
  EXPECT_EQ(Bytes(VOKDecimal("-123.45")),
            (std::vector<int>{0x6E, -0x0C, -0x16, -0x2C, -0x3C}));              // 6E F4 EA D4 C4
  // The leading 5 stands for 10^-2, so the exponent byte is -2 - 10 = -12, and the lone digit is
  // stored as 50 + 10 = 60.
  EXPECT_EQ(Bytes(VOKDecimal("0.05")), (std::vector<int>{0x70, -0x0C, 0x3C}));  // 70 F4 3C
  // Only the pair 10 is stored, as 20; the last zero would form a "00" pair and is dropped,
  // leaving the exponent byte to carry the magnitude.
  EXPECT_EQ(Bytes(VOKDecimal("100")), (std::vector<int>{0x70, 0x0C, 0x14}));
  EXPECT_EQ(Bytes(VOKDecimal("0")), (std::vector<int>{0x6F}));
  EXPECT_EQ(Bytes(VOKDecimal()), (std::vector<int>{}));
}

TEST(DecimalOrder, PackedFormsOrderAsNumbers) {
  // Neighbours such as 1.2 and 1.23 share a prefix of packed bytes, so the missing byte, read as
  // 0, decides: it is below 40 for the positive pair and above -40 for the negative one, which
  // puts -1.23 before -1.2.
  const char* ascending[] = {"-100", "-5",     "-1.23", "-1.2", "-0.0501", "-0.05", "0",
                             "0.05", "0.0501", "1.2",   "1.23", "5",       "100"};
  std::vector<VOKDecimal> values;
  for (const char* t : ascending) values.emplace_back(t);
  const VOKDecimal empty;
  // Each pair is compared in both directions and each value with itself, so equality is covered
  // too: for i == j, < and > must be false and >= true.
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_TRUE(empty < values[i]) << Text(values[i]);
    for (size_t j = 0; j < values.size(); ++j) {
      EXPECT_EQ(values[i] < values[j], i < j) << Text(values[i]) << " " << Text(values[j]);
      EXPECT_EQ(values[i] >= values[j], i >= j);
      EXPECT_EQ(values[i] > values[j], i > j);
    }
  }
  // A plain integer on the right works through the operator< overload for std::int32_t, because
  // the integer constructors are explicit. An empty value is below -5 as it is below any number.
  EXPECT_TRUE(VOKDecimal("-0.5") < 0);
  EXPECT_FALSE(VOKDecimal("0") < 0);
  EXPECT_TRUE(VOKDecimal() < -5);
  // Precision and scale take no part.
  EXPECT_TRUE(VOKDecimal(75, 25, "1.5") == VOKDecimal(38, 4, "1.5"));
}

TEST(DecimalQueries, DigitsAndIntegers) {
  EXPECT_EQ(VOKDecimal("5.7").ToInteger(), 5);
  EXPECT_EQ(VOKDecimal("-5.7").ToInteger(), -5);
  EXPECT_EQ(VOKDecimal().ToInteger(), 0);
  // The zero inside 045 counts, since the digits run to the last nonzero one; the trailing zeros
  // of 1000 are integer digits and add nothing to the fraction count.
  EXPECT_EQ(VOKDecimal("123.045").FractionDigits(), 3);
  EXPECT_EQ(VOKDecimal("123.045").IntegerDigits(), 3);
  EXPECT_EQ(VOKDecimal("0.05").IntegerDigits(), 0);
  EXPECT_EQ(VOKDecimal("1000").FractionDigits(), 0);
  EXPECT_EQ(VOKDecimal("0").IntegerDigits(), 0);
  EXPECT_TRUE(VOKDecimal("0").IsZeroOrEmpty());
  EXPECT_TRUE(VOKDecimal().IsZeroOrEmpty());
  EXPECT_FALSE(VOKDecimal("0.00000001").IsZeroOrEmpty());
}

// ToScaled: whole numbers of 10^-places that fit in 64 bits, and nothing else.
TEST(DecimalQueries, ScaledIntegers) {
  struct Case {
    const char* text;
    std::int32_t places;
    bool whole;
    std::int64_t units;
  };
  // At four places 922337203685477.5807 is exactly 2^63 - 1 units. One unit more is refused when
  // positive but accepted when negative, since the 64-bit range reaches one further below zero.
  // 0.00005 is half a unit at four places and a whole 5 at five.
  const Case cases[] = {
      {"1.5", 4, true, 15000},
      {"-3", 4, true, -30000},
      {"", 4, true, 0},
      {"0", 0, true, 0},
      {"0.00005", 4, false, 0},
      {"0.00005", 5, true, 5},
      {"12345678901234567890", 0, false, 0},
      {"922337203685477.5807", 4, true, INT64_MAX},
      {"922337203685477.5808", 4, false, 0},
      {"-922337203685477.5808", 4, true, INT64_MIN},
      {"-922337203685477.5809", 4, false, 0},
      {"99999999999999999999", 0, false, 0},
  };
  for (const Case& c : cases) {
    // A starting value that no row expects, so a call that returns true without storing a result
    // is caught even where 0 is the right answer.
    std::int64_t units = 77;
    // 50/10 leaves room for 40 integer digits, so the 20-digit texts parse in full and the refusal
    // comes from ToScaled rather than from parsing.
    EXPECT_EQ(VOKDecimal(50, 10, c.text).ToScaled(c.places, &units), c.whole) << c.text;
    if (c.whole) {
      EXPECT_EQ(units, c.units) << c.text;
    }
  }
}

TEST(DecimalPrecision, SetPrecisionAndScale) {
  VOKDecimal d("1.235");
  // Four refused pairs in a row: precision above 100, scale above precision, precision 0, and
  // scale below -1. Each must leave 38/8 and the value untouched.
  d.SetPrecisionAndScale(200, 2);
  d.SetPrecisionAndScale(10, 11);
  d.SetPrecisionAndScale(0, 0);
  d.SetPrecisionAndScale(10, -2);
  EXPECT_EQ(d.Precision(), 38);
  EXPECT_EQ(d.Scale(), 8);
  d.SetPrecisionAndScale(-1, 2);
  EXPECT_EQ(Text(d), "1.24");
  EXPECT_EQ(d.Precision(), 38);
  EXPECT_EQ(d.Scale(), 2);

  VOKDecimal wide(std::string(30, '1').c_str());
  wide.SetPrecisionAndScale(20, 2);  // 18 < 30 integer digits: refused
  EXPECT_EQ(wide.Precision(), 38);
  EXPECT_EQ(Text(wide), std::string(30, '1'));

  // The single integer digit of 9.995 fits the new capacity of 3 - 2 = 1, so the new size is
  // accepted; the capacity is checked before rounding, and the later carry therefore empties the
  // value instead of refusing the change.
  VOKDecimal carry(38, 8, "9.995");
  carry.SetPrecisionAndScale(3, 2);  // rounds to 10.00, past the capacity of 1
  EXPECT_TRUE(carry.IsEmpty());

  // The invalid pair leaves 0/0, a capacity of no integer digits, so the 5 cannot be held.
  const VOKDecimal invalid(200, 2, "5");
  EXPECT_EQ(invalid.Precision(), 0);
  EXPECT_EQ(invalid.Scale(), 0);
  EXPECT_TRUE(invalid.IsEmpty());
}

TEST(DecimalArithmetic, CasesAtTheEdges) {
  // 1/86400 is 0.000011574..., where the ninth fraction digit 4 rounds down; 2/86400 is
  // 0.000023148..., where an 8 rounds up.
  EXPECT_EQ(Text(VOKDecimal(1) / VOKDecimal(86400)), "0.00001157");
  EXPECT_EQ(Text(VOKDecimal(2) / VOKDecimal(86400)), "0.00002315");
  EXPECT_EQ(Text(VOKDecimal(43200) / VOKDecimal(86400)), "0.5");
  EXPECT_EQ(Text(VOKDecimal(38, 0, "10") / VOKDecimal(4)), "3");
  EXPECT_EQ(Text(VOKDecimal(38, 0, "-10") / VOKDecimal(4)), "-3");
  EXPECT_EQ(Text(VOKDecimal(7) % VOKDecimal(3)), "1");
  EXPECT_EQ(Text(VOKDecimal(3) % VOKDecimal(7)), "3");
  EXPECT_EQ(Text(VOKDecimal(-7) % VOKDecimal(3)), "-1");
  EXPECT_EQ(Text(VOKDecimal(7) % VOKDecimal(-3)), "1");
  // The quotient 37.5 is cut to 37, and 7.5 - 37 * 0.2 leaves 0.1.
  EXPECT_EQ(Text(VOKDecimal("7.5") % VOKDecimal("0.2")), "0.1");
  EXPECT_EQ(Text(VOKDecimal(6) % VOKDecimal(3)), "0");
  EXPECT_EQ(Text(VOKDecimal(38, 1, "7.5") % VOKDecimal("0.35")), "0.2");  // 0.15 rounded

  // Division by zero assigns fifty nines: too long for the defaults.
  EXPECT_TRUE((VOKDecimal(5) / VOKDecimal(0)).IsEmpty());
  // An empty divisor counts as zero.
  EXPECT_TRUE((VOKDecimal(5) % VOKDecimal()).IsEmpty());
  EXPECT_EQ(Text(VOKDecimal(75, 25, "5") / VOKDecimal(0)), VOKDecimal::kMaximum);
  // A zero or empty dividend keeps its value, even when the divisor is zero too.
  EXPECT_EQ(Text(VOKDecimal(0) / VOKDecimal(0)), "0");
  EXPECT_TRUE((VOKDecimal() / VOKDecimal(3)).IsEmpty());

  // Zero and empty operands.
  const VOKDecimal x(75, 25, "2.5");
  // Adding to zero copies the right operand whole, so the sum has 75/25 and not the defaults of
  // the left operand. A product with zero, further down, keeps the left operand's size.
  const VOKDecimal sum = VOKDecimal(0) + x;
  EXPECT_EQ(Text(sum), "2.5");
  EXPECT_EQ(sum.Precision(), 75);
  EXPECT_EQ(sum.Scale(), 25);
  EXPECT_EQ(Text(VOKDecimal(0) - x), "-2.5");
  EXPECT_EQ(Text(VOKDecimal() + x), "2.5");
  EXPECT_EQ(Text(x + VOKDecimal()), "2.5");
  EXPECT_TRUE((x * VOKDecimal()).IsEmpty());
  EXPECT_EQ(Text(x * VOKDecimal(0)), "0");
  EXPECT_EQ((x * VOKDecimal(0)).Precision(), 75);
  EXPECT_TRUE((VOKDecimal() * x).IsEmpty());
  EXPECT_EQ(Text(x - x), "0");
  EXPECT_EQ(Text(VOKDecimal("1.5") - VOKDecimal("2.25")), "-0.75");
  EXPECT_EQ(Text(VOKDecimal("-1.5") + VOKDecimal("2.25")), "0.75");
  EXPECT_EQ(Text(VOKDecimal("2.5") * -2), "-5");

  // A smaller left scale rounds the sum; a larger one keeps every digit.
  EXPECT_EQ(Text(VOKDecimal(38, 2, "1.5") + VOKDecimal("0.005")), "1.51");
  EXPECT_EQ(Text(VOKDecimal("0.005") + VOKDecimal(38, 2, "1.5")), "1.505");
  // The exact product is 1.000150005; at the left scale of 4 the fifth fraction digit, 5, rounds
  // it up.
  EXPECT_EQ(Text(VOKDecimal(38, 4, "1.0001") * VOKDecimal("1.00005")), "1.0002");
}

TEST(DecimalArithmetic, IntegerCapacityLimits) {
  const std::string thirtyNines(30, '9');
  VOKDecimal big(thirtyNines.c_str());
  // Each of these operations would need more than 30 integer digits, so the same object passes
  // through all of them unchanged. Subtracting the original number at the end must then give
  // exactly zero.
  big += VOKDecimal(1);  // 31 digits: the left operand keeps its value
  EXPECT_EQ(Text(big), thirtyNines);
  big -= VOKDecimal(-1);
  EXPECT_EQ(Text(big), thirtyNines);
  big *= VOKDecimal(10);
  EXPECT_EQ(Text(big), thirtyNines);
  big /= VOKDecimal("0.1");
  EXPECT_EQ(Text(big), thirtyNines);
  big /= VOKDecimal("0.00000001");
  EXPECT_EQ(Text(big), thirtyNines);
  big -= VOKDecimal(thirtyNines.c_str());
  EXPECT_EQ(Text(big), "0");

  // The largest integer the default size can hold, reached by an addition that just fits.
  VOKDecimal edge((std::string(29, '9') + "8").c_str());
  edge += VOKDecimal(1);
  EXPECT_EQ(Text(edge), thirtyNines);
  EXPECT_EQ(Text(VOKDecimal(("1" + std::string(29, '0')).c_str()) / VOKDecimal(1)),
            "1" + std::string(29, '0'));
  // A quotient past the capacity leaves the dividend, for % as for /.
  EXPECT_EQ(Text(VOKDecimal(thirtyNines.c_str()) % VOKDecimal("0.00000007")), thirtyNines);

  // A rounding carry past the capacity empties the value.
  VOKDecimal carry(3, 1, "99.9");
  // The exact product 99.95994 has two integer digits and passes the capacity check of 3 - 1 = 2,
  // but rounding to one place gives 100.0. An overflow found before rounding would have kept 99.9
  // instead.
  carry *= VOKDecimal("1.0006");
  EXPECT_TRUE(carry.IsEmpty());

  // Precision 100 at both ends.
  const std::string hundred(100, '9');
  // The two extremes of the declared size: 100/0 holds a hundred integer digits and no fraction,
  // 100/100 holds only a fraction. Dividing 1 by 10^-100 needs 101 integer digits, so the dividend
  // stays 1.
  VOKDecimal wide(100, 0, hundred.c_str());
  EXPECT_EQ(Text(wide), hundred);
  VOKDecimal tiny(100, 100, ("0." + std::string(99, '0') + "1").c_str());
  EXPECT_EQ(Text(tiny), "0." + std::string(99, '0') + "1");
  EXPECT_EQ(Text(wide * VOKDecimal(1)), hundred);
  EXPECT_EQ(Text(VOKDecimal(100, 0, "1") / tiny), "1");  // 10^100 does not fit
}

// The integer shortcuts must leave exactly what the digit-by-digit path
// leaves: packed bytes, precision and scale, including refusals and rounding
// at the integer capacity and scale of small declared sizes.
TEST(DecimalArithmetic, ShortcutsAgreeWithDigitPath) {
  // The fixed seed makes each run draw the same cases, so a failure can be repeated.
  std::mt19937_64 random(19970412);
  // Draws up to 21 integer digits and up to 11 fraction digits, so operands fall on both sides of
  // what 64 bits can hold and of the small capacities below. A draw may have no digits, which also
  // brings in empty and zero operands.
  auto draw = [&](std::int32_t precision, std::int32_t scale) {
    const int digits = static_cast<int>(random() % 22);
    std::string text = random() % 4 == 0 ? "-" : "";
    for (int i = 0; i < digits; ++i) text += static_cast<char>('0' + random() % 10);
    if (random() % 2) {
      text += '.';
      for (int i = static_cast<int>(random() % 12); i > 0; --i)
        text += static_cast<char>('0' + random() % 10);
    }
    return VOKDecimal(precision, scale, text.c_str());
  };
  const std::int32_t sizes[][2] = {{38, 8}, {38, 4}, {75, 25}, {10, 2}, {6, 0}, {20, 10}, {5, 5}};
  struct Outcome {
    std::vector<int> bytes;
    std::int32_t precision, scale;
    // The defaulted comparison covers the packed bytes, precision and scale together.
    bool operator==(const Outcome&) const = default;
  };
  auto outcome = [](const VOKDecimal& d) { return Outcome{Bytes(d), d.Precision(), d.Scale()}; };
  for (int i = 0; i < 20000; ++i) {
    const auto& left = sizes[random() % std::size(sizes)];
    const auto& right = sizes[random() % std::size(sizes)];
    const VOKDecimal a = draw(left[0], left[1]), b = draw(right[0], right[1]);
    // Shifting by a random count spreads the magnitudes over all bit lengths; unshifted draws
    // would nearly all be large.
    const auto integer = static_cast<std::int32_t>(random() >> (random() % 64));
    const auto units = static_cast<std::int64_t>(random() >> (random() % 64));
    const auto places = static_cast<std::int32_t>(random() % 19);
    Outcome fast[6], digits[6];
    // Both passes use the same operands and fill the same slots, so the outcomes can be compared
    // index by index afterwards.
    for (bool shortcuts : {true, false}) {
      SetDecimalShortcutsForTesting(shortcuts);
      Outcome* out = shortcuts ? fast : digits;
      out[0] = outcome(a + b);
      out[1] = outcome(a - b);
      out[2] = outcome(a / b);
      out[3] = outcome(a * b);
      // A fresh object takes the left operand's size, because assigning an integer or scaled units
      // parses with the target's own precision and scale.
      VOKDecimal assigned(left[0], left[1]);
      assigned = integer;
      out[4] = outcome(assigned);
      VOKDecimal scaled(left[0], left[1]);
      scaled.AssignScaled(units, places);
      out[5] = outcome(scaled);
    }
    // The setting persists between calls, so it is restored before the assertions: a failing
    // ASSERT_TRUE leaves the test at once and would otherwise keep the digit path on for later
    // tests.
    SetDecimalShortcutsForTesting(true);
    for (int op = 0; op < 6; ++op) {
      // The operator character in the message is picked by index, so its string must keep the
      // order of the slots filled above.
      ASSERT_TRUE(fast[op] == digits[op])
          << Text(a) << " (" << left[0] << "," << left[1] << ") "
          << "+-/*=s"[op] << " " << Text(b) << " (" << right[0] << "," << right[1] << ") "
          << integer << " " << units << "e-" << places;
    }
  }
}

// Exact oracle: values as integers of 1e-8 units in 128 bits, which only
// 64-bit targets have.
#if defined(__SIZEOF_INT128__)
using Int128 = __int128;
// The number 1 in units of 1e-8, matching the default scale of 8.
constexpr Int128 kUnit = 100000000;

// Pads to nine digits so that at least one is left before the point: 5000000 units become
// 005000000, split into 0 and 05000000, and print as 0.05, the form ToText uses.
std::string OracleText(Int128 v) {
  if (v == 0) return "0";
  std::string sign = v < 0 ? "-" : "";
  if (v < 0) v = -v;
  std::string digits;
  while (v > 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  while (digits.size() < 9) digits.insert(digits.begin(), '0');
  std::string whole = digits.substr(0, digits.size() - 8);
  std::string fraction = digits.substr(digits.size() - 8);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  return sign + whole + (fraction.empty() ? "" : "." + fraction);
}

// q / 10 rounded half away from zero on its last digit.
Int128 RoundLastDigit(Int128 q) {
  // The remainder carries the sign of q, so both directions are needed: -25 leaves -5 and -2, and
  // becomes -3.
  const Int128 last = q % 10;
  q /= 10;
  if (last >= 5) ++q;
  if (last <= -5) --q;
  return q;
}

TEST(DecimalArithmetic, AgreesWithExactOracle) {
  std::mt19937_64 random(20020105);
  // Values stay below 10^18 units, so a product stays below 10^36 and a scaled dividend below
  // 10^27, both within 128 bits. No result comes near 30 integer digits, so the capacity rules
  // play no part here.
  auto draw = [&]() -> Int128 {
    const int digits = 1 + static_cast<int>(random() % 18);  // up to 10 integer digits
    Int128 v = 0;
    for (int i = 0; i < digits; ++i) v = v * 10 + static_cast<Int128>(random() % 10);
    return random() % 2 ? -v : v;
  };
  for (int i = 0; i < 3000; ++i) {
    const Int128 a = draw(), b = draw();
    const VOKDecimal da(OracleText(a).c_str()), db(OracleText(b).c_str());
    // Stops at the first operand that does not survive parsing, since the checks below rely on
    // both sides holding the same number.
    ASSERT_EQ(Text(da), OracleText(a));
    EXPECT_EQ(Text(da + db), OracleText(a + b)) << Text(da) << " + " << Text(db);
    EXPECT_EQ(Text(da - db), OracleText(a - b)) << Text(da) << " - " << Text(db);
    // The raw product counts units of 1e-16; dividing by 10^7 leaves one digit beyond the scale,
    // which then rounds. Cutting the lower digits first is harmless, as rounding half away from
    // zero depends on the first dropped digit alone.
    EXPECT_EQ(Text(da * db), OracleText(RoundLastDigit(a * b / (kUnit / 10))))
        << Text(da) << " * " << Text(db);
    EXPECT_EQ(VOKDecimal::Compare(da, db) < 0, a < b);
    if (b == 0) continue;
    if (a != 0) {
      // The dividend is scaled up by nine digits, one more than the scale, for the same final
      // rounding: 1 / 3 gives 333333333, then 33333333, which is 0.33333333.
      EXPECT_EQ(Text(da / db), OracleText(RoundLastDigit(a * kUnit * 10 / b)))
          << Text(da) << " / " << Text(db);
    }
    // Both operands count the same unit, so the integer remainder is the exact answer in that unit
    // and needs no rounding; its sign follows the dividend on both sides.
    EXPECT_EQ(Text(da % db), OracleText(a % b)) << Text(da) << " % " << Text(db);
  }
}
#endif  // __SIZEOF_INT128__

}  // namespace
