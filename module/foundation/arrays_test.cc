// Tests of VOKIntegerArray and VOKStringArray.
#include "foundation/arrays.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks insertion order, resizing and release calls by having callbacks log each released item in
// a global vector, since a plain function pointer cannot carry state. Each test empties its vector
// first.
std::vector<std::uint32_t> released;
void RecordSlot(std::uint32_t* slot) { released.push_back(*slot); }

std::vector<std::string> releasedTexts;
void RecordString(VOKString* item) { releasedTexts.emplace_back(item->Text(), item->Length()); }

TEST(ArraysTest, IntegerInsertClampsAndShifts) {
  released.clear();
  {
    VOKIntegerArray array(&RecordSlot);
    EXPECT_EQ(array.Insert(2, 0), 2u);
    array.Insert(3, 99);
    array.Insert(1, 0);
    array.Insert(9, 1);
    // The inserts give 2; 2 3; 1 2 3; then 1 9 2 3, with index 99 clamped to the end.
    ASSERT_EQ(array.Count(), 4u);
    EXPECT_EQ(*array.At(0), 1u);
    EXPECT_EQ(*array.At(1), 9u);
    EXPECT_EQ(*array.At(2), 2u);
    EXPECT_EQ(*array.At(3), 3u);
    array.Resize(2);
    EXPECT_EQ(*array.At(1), 9u);
    for (std::uint32_t i = 0; i < 1000; ++i) array.Insert(i);
    EXPECT_EQ(*array.At(1001), 999u);
    array.Clear();
    // The 2 slots kept by Resize plus 1000 appended; the two cut off are not released.
    EXPECT_EQ(released.size(), 1002u);
    EXPECT_EQ(array.Count(), 0u);
    array.Insert(5);
  }
  EXPECT_EQ(released.back(), 5u);  // the destructor clears
}

TEST(ArraysTest, StringsInsertResizeClear) {
  releasedTexts.clear();
  VOKStringArray array(&RecordString);
  array.Insert("b");
  array.Insert("a", 0);
  // The array is full at 2 strings, so this insert also moves the storage its argument refers to.
  array.Insert(array.At(0), 100);  // an element of the array itself
  ASSERT_EQ(array.Count(), 3u);
  EXPECT_TRUE(array.At(0) == "a");
  EXPECT_TRUE(array.At(1) == "b");
  EXPECT_TRUE(array.At(2) == "a");
  array.Resize(1);
  // Regrows within the kept storage, where the old "b" must not reappear.
  array.Resize(3);
  EXPECT_TRUE(array.At(0) == "a");
  EXPECT_TRUE(array.At(1).IsEmpty());
  array.At(2) = "c";
  array.Clear();
  EXPECT_EQ(releasedTexts, (std::vector<std::string>{"a", "", "c"}));
}

}  // namespace
