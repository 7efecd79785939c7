// Tests of the banner-ad display: eligibility, switching spent ads off, the
// random draw's weights and the sequential markers.
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "foundation/decimal.h"
#include "foundation/random.h"
#include "tags/bannerad/bannerad_internal.h"
#include "tags/bannerad/bannerad_test_support.h"

namespace bannerad_test {
namespace {

using Params = std::map<std::string, std::string>;

// Tests here store ads with AddAd, run one tag call with RunTag, compare the page it wrote, and
// read the records back with ReadAd, because a call also changes counts, active flags and markers.
// Tests that depend on a particular random draw put a TestSource in place first; the others must
// hold for whatever is drawn. AddWeightedAds takes a group so that one test can build the same
// three ads repeatedly without the sets mixing.
class DisplayTest : public BannerAdTest {
 protected:
  // Three ads of one group: "big" owes 1000 impressions over 10 days (weight
  // 500000), "small" 100 (weight 50000), "last" ends today (empty weight).
  void AddWeightedAds(const std::string& group) {
    Ad big;
    big.group = group;
    big.html = "big";
    Ad small = big;
    small.html = "small";
    small.projectedHits = 100;
    Ad last = big;
    last.html = "last";
    last.endDate = kToday;
    // The order of adding matters: the draw's range is divided in this order, so the remainders
    // expected by the weight test hold only for big, small, last.
    AddAd(big);
    AddAd(small);
    AddAd(last);
  }
};

// Installs itself as random rotation's source of draws for its lifetime.
class TestSource : public VOKRandomSource {
 public:
  // The source is installed before the derived class's members are constructed, so nothing may
  // draw until construction is complete. Nested sources must end in reverse order, otherwise a
  // destructor would reinstall a source that no longer exists.
  TestSource() : previous_(SetRandomSourceForTesting(this)) {}
  ~TestSource() override { SetRandomSourceForTesting(previous_); }
  VOKRandomSource* previous_;
};

// Always draws the same value.
class FixedSource : public TestSource {
 public:
  explicit FixedSource(std::uint32_t value) : value_(value) {}
  std::uint32_t Draw() override { return value_; }

 private:
  std::uint32_t value_;
};

// Draws from a generator with a fixed seed, so a test on frequencies sees the same sequence in
// each run and cannot fail by chance now and then.
class SeededSource : public TestSource {
 public:
  std::uint32_t Draw() override { return generator_.next(); }

 private:
  R250Generator generator_{12345};
};

// Each range is one unit wider than the weight, so even an ad with an empty weight can be drawn:
// 500001 + 50001 + 1 = 550003. The cases take the first and last remainder of the ranges, where an
// off-by-one would show.
TEST_F(DisplayTest, RandomRotationGivesEachAdItsWeightPlusOneUnitsOfTheDraw) {
  // Total 550003: big covers 0..500000, small 500001..550001, last 550002.
  struct Case {
    std::uint32_t remainder;
    const char* shown;
  };
  const Case cases[] = {
      {0, "big"}, {500000, "big"}, {500001, "small"}, {550001, "small"}, {550002, "last"}};
  int group = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remainder);
    // A fresh group for each case: showing an ad counts an impression, which would lower its
    // weight and shift the ranges for the next case.
    const std::string name = "g" + std::to_string(group++);
    AddWeightedAds(name);
    // A large multiple of the total is added so that the result depends on the remainder and not
    // on the draw being small. 550003 * 7000 = 3850021000 still fits 32 unsigned bits with any
    // remainder here, but not a signed int, hence the u suffix.
    FixedSource source(550003u * 7000u + c.remainder);
    std::string page;
    ASSERT_EQ(RunTag({{"group", name}}, &page), kVOKOk);
    EXPECT_EQ(page, c.shown);
  }
}

TEST_F(DisplayTest, RandomRotationDrawsEachAdWithTheProbabilityOfItsWeight) {
  Ad big;
  big.projectedHits = 1000000;
  big.html = "big";
  Ad small = big;
  small.projectedHits = 250000;
  small.html = "small";
  Ad last = big;
  last.endDate = kToday;
  last.html = "last";
  AddAd(big);
  AddAd(small);
  AddAd(last);
  SeededSource source;
  std::map<std::string, int> shown;
  constexpr int kViews = 2000;
  // Each view counts an impression and so lowers the shown ad's weight by 500 units. Some 1600
  // views of "big" take about 800000 from 500000000, too little to disturb the expected shares.
  for (int i = 0; i < kViews; ++i) {
    std::string page;
    ASSERT_EQ(RunTag({}, &page), kVOKOk);
    ++shown[page];
  }
  // Weights 5e8 and 1.25e8: four fifths and one fifth; the ad on its end
  // date has one unit in more than 6e8, so it is practically never drawn.
  EXPECT_NEAR(shown["big"], kViews * 4 / 5, 4 * 18);
  // The tolerance is four standard deviations: sqrt(2000 * 0.8 * 0.2) is about 18, the same for
  // both ads, so "small" may be shown 328 to 472 times.
  EXPECT_NEAR(shown["small"], kViews / 5, 4 * 18);
  EXPECT_EQ(shown["last"], 0);
}

TEST_F(DisplayTest, RandomRotationSwitchesOffIneligibleAdsAndShowsTheOthers) {
  struct Case {
    const char* what;
    Ad ad;
    bool eligible;
  };
  Ad futureStart;
  futureStart.startDate = kToday + 1;
  Ad endsToday;
  endsToday.endDate = kToday;
  Ad startsToday;
  startsToday.startDate = kToday;
  Ad ended;
  ended.endDate = kToday - 1;
  Ad spent;
  // Equal to the default projection of 1000, so nothing is owed: an ad is eligible only while its
  // count is below the projection.
  spent.impressions = 1000;
  Ad clicksLeft;  // sold by clicks: impressions beyond the hits do not matter
  // Lower case on purpose: the sales method is matched without regard to case.
  clicksLeft.salesMethod = "ct";
  clicksLeft.projectedHits = 5;
  clicksLeft.impressions = 50;
  clicksLeft.projectedClicks = 10;
  clicksLeft.clickThrus = 9;
  Ad clicksSpent = clicksLeft;
  clicksSpent.clickThrus = 10;
  Ad otherMethod;  // any method but "CT" counts impressions
  otherMethod.salesMethod = "XYZ";
  otherMethod.impressions = 1000;
  const Case cases[] = {
      {"future start", futureStart, false}, {"end date", endsToday, true},
      {"start date", startsToday, true},    {"ended", ended, false},
      {"impressions spent", spent, false},  {"clicks left", clicksLeft, true},
      {"clicks spent", clicksSpent, false}, {"other method", otherMethod, false},
  };
  // Each ad is alone in its group, so an eligible one must be the ad shown and an ineligible one
  // must leave the page empty.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ad ad = c.ad;
    ad.group = c.what;
    ad.html = std::string("<b>") + c.what + "</b>";
    const std::uint32_t id = AddAd(ad);
    std::string page;
    ASSERT_EQ(RunTag({{"group", c.what}}, &page), kVOKOk);
    const Ad after = ReadAd(id);
    EXPECT_EQ(after.active, c.eligible);
    EXPECT_EQ(page, c.eligible ? ad.html : "");
    EXPECT_EQ(after.impressions, ad.impressions + (c.eligible ? 1 : 0));
  }
}

TEST_F(DisplayTest, RandomRotationShowsTheChosenAdUncountedWhenTheHostCannotMoveToIt) {
  Ad first;
  first.html = "first";
  Ad second = first;
  second.html = "second";
  const std::uint32_t firstId = AddAd(first);
  const std::uint32_t secondId = AddAd(second);
  // Both weights are 500000, so the total is 1000002. 0xFFFFFFFF leaves remainder 958707, which
  // falls in the second ad's range 500001..1000001.
  FixedSource draws(0xFFFFFFFFu);  // the last ad of the draw
  host_.QueueDatabaseResult(kVOKDbMoveToRecord, kVOKHostNotFound);
  std::string page;
  ASSERT_EQ(RunTag({}, &page), kVOKOk);
  EXPECT_EQ(page, "second");
  // Both counts are checked because, after a failed move, counting on the current record could
  // credit the wrong ad.
  EXPECT_EQ(ReadAd(firstId).impressions, 0);
  EXPECT_EQ(ReadAd(secondId).impressions, 0);
}

TEST_F(DisplayTest, RandomRotationCountsTheLastBoughtImpressionAndSwitchesOffNextTime) {
  Ad ad;
  ad.impressions = 999;
  const std::uint32_t id = AddAd(ad);
  std::string page;
  ASSERT_EQ(RunTag({}, &page), kVOKOk);
  EXPECT_FALSE(page.empty());
  Ad after = ReadAd(id);
  EXPECT_EQ(after.impressions, 1000);
  // Eligibility is judged before the draw, so the view that brings the count from 999 to 1000
  // leaves the ad active; the next call finds it spent. Sequential rotation differs and switches
  // it off in the same view.
  EXPECT_TRUE(after.active);
  ASSERT_EQ(RunTag({}, &page), kVOKOk);
  EXPECT_EQ(page, "");
  after = ReadAd(id);
  EXPECT_EQ(after.impressions, 1000);
  EXPECT_FALSE(after.active);
}

TEST_F(DisplayTest, GroupSelectsItsAdsAndInactiveAdsAreNeverShown) {
  Ad sports;
  sports.html = "sports";
  Ad books;
  books.group = "Books";
  books.html = "books";
  Ad off = books;
  off.active = false;
  off.html = "off";
  AddAd(sports);
  AddAd(off);
  AddAd(books);
  std::string page;
  // The draw is not fixed here, so several views make it likelier that a wrongly included ad shows
  // up.
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(RunTag({{"group", "Books"}}, &page), kVOKOk);
    EXPECT_EQ(page, "books");
  }
  // The apostrophes check that a group name containing quotes still gives a valid search, one that
  // simply finds no ads.
  ASSERT_EQ(RunTag({{"group", "O'Brien's"}}, &page), kVOKOk);
  EXPECT_EQ(page, "");
}

TEST_F(DisplayTest, NoAdsWritesNothing) {
  std::string page;
  EXPECT_EQ(RunTag({}, &page), kVOKOk);
  EXPECT_EQ(page, "");
  EXPECT_EQ(RunTag({{"rotation", "sequential"}}, &page), kVOKOk);
  EXPECT_EQ(page, "");
}

// Sequential rotation: which ad each view shows, and where the markers are
// afterwards.
TEST_F(DisplayTest, SequentialRotationWithoutMarkerShowsTheFirstAndMarksTheSecond) {
  Ad a, b, c;
  a.html = "a";
  b.html = "b";
  c.html = "c";
  const std::uint32_t ids[] = {AddAd(a), AddAd(b), AddAd(c)};
  const char* expected[] = {"a", "b", "c", "a", "b"};
  std::string page;
  // Five views of three ads pass the end once and start again. "Sequential" is capitalised here
  // and lower case elsewhere: the rotation's name is matched without regard to case.
  for (const char* shown : expected) {
    ASSERT_EQ(RunTag({{"rotation", "Sequential"}}, &page), kVOKOk);
    EXPECT_EQ(page, shown);
  }
  EXPECT_FALSE(ReadAd(ids[0]).nextAll);
  EXPECT_FALSE(ReadAd(ids[1]).nextAll);
  // The fifth view showed "b", so the only marker left is on "c", the ad due next.
  EXPECT_TRUE(ReadAd(ids[2]).nextAll);
  EXPECT_EQ(ReadAd(ids[0]).impressions, 2);
  EXPECT_EQ(ReadAd(ids[2]).impressions, 1);
}

// A call with a group uses the next marker and a call without one uses nextAll. Neither may move
// the other, or one page's rotation would skip ads in another's.
TEST_F(DisplayTest, SequentialRotationKeepsSeparateMarkersWithAndWithoutGroup) {
  Ad a, b;
  a.html = "a";
  b.html = "b";
  const std::uint32_t first = AddAd(a);
  const std::uint32_t second = AddAd(b);
  std::string page;
  ASSERT_EQ(RunTag({{"rotation", "sequential"}, {"group", "Sports"}}, &page), kVOKOk);
  EXPECT_EQ(page, "a");
  EXPECT_TRUE(ReadAd(second).next);
  EXPECT_FALSE(ReadAd(second).nextAll);
  // The rotation across all ads has its own place: it starts at the first.
  ASSERT_EQ(RunTag({{"rotation", "sequential"}}, &page), kVOKOk);
  EXPECT_EQ(page, "a");
  EXPECT_TRUE(ReadAd(second).nextAll);
  // The group's marker is still on the second ad, so "b" is shown and the marker wraps to the
  // first, while nextAll stays where the call without a group left it.
  ASSERT_EQ(RunTag({{"rotation", "sequential"}, {"group", "Sports"}}, &page), kVOKOk);
  EXPECT_EQ(page, "b");
  EXPECT_TRUE(ReadAd(first).next);
  EXPECT_TRUE(ReadAd(second).nextAll);
}

TEST_F(DisplayTest, SequentialRotationWithTwoMarkedAdsShowsTheFirstAndMovesItsMarker) {
  Ad a, b, c;
  a.html = "a";
  a.nextAll = true;
  b.html = "b";
  c.html = "c";
  c.nextAll = true;
  const std::uint32_t ids[] = {AddAd(a), AddAd(b), AddAd(c)};
  std::string page;
  ASSERT_EQ(RunTag({{"rotation", "sequential"}}, &page), kVOKOk);
  EXPECT_EQ(page, "a");
  EXPECT_FALSE(ReadAd(ids[0]).nextAll);
  EXPECT_TRUE(ReadAd(ids[1]).nextAll);
  // The surplus marker is left alone, so two ads are still marked after the view.
  EXPECT_TRUE(ReadAd(ids[2]).nextAll);
}

TEST_F(DisplayTest, SequentialRotationWithOneAdShowsItEveryTimeAndKeepsItMarked) {
  Ad only;
  only.html = "only";
  const std::uint32_t id = AddAd(only);
  std::string page;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(RunTag({{"rotation", "sequential"}}, &page), kVOKOk);
    EXPECT_EQ(page, "only");
    // The ad is its own successor, so clearing the old marker must not undo setting the new one.
    EXPECT_TRUE(ReadAd(id).nextAll);
  }
  EXPECT_EQ(ReadAd(id).impressions, 3);
}

TEST_F(DisplayTest, SequentialRotationShowsAMarkedIneligibleAdOnceThenSwitchesItOff) {
  Ad ended;
  ended.html = "ended";
  ended.endDate = kToday - 1;
  ended.nextAll = true;
  Ad other;
  other.html = "other";
  const std::uint32_t endedId = AddAd(ended);
  const std::uint32_t otherId = AddAd(other);
  std::string page;
  ASSERT_EQ(RunTag({{"rotation", "sequential"}}, &page), kVOKOk);
  EXPECT_EQ(page, "ended");
  const Ad after = ReadAd(endedId);
  EXPECT_FALSE(after.active);
  // The marker has to move on even though the ad is switched off, or the rotation would lose its
  // place.
  EXPECT_FALSE(after.nextAll);
  EXPECT_EQ(after.impressions, 1);
  EXPECT_TRUE(ReadAd(otherId).nextAll);
  ASSERT_EQ(RunTag({{"rotation", "sequential"}}, &page), kVOKOk);
  EXPECT_EQ(page, "other");
}

TEST_F(DisplayTest, SequentialRotationSwitchesOffTheImpressionThatReachesTheProjection) {
  Ad last;
  last.html = "last";
  last.impressions = 999;
  // The copy also starts at 999 impressions, so its one view reaches 1000 as well; only the sales
  // method makes the outcome differ.
  Ad clicks = last;  // sold by clicks: the impression count does not switch it off
  clicks.salesMethod = "CT";
  clicks.projectedHits = 1000;
  clicks.projectedClicks = 10;
  const std::uint32_t lastId = AddAd(last);
  const std::uint32_t clicksId = AddAd(clicks);
  std::string page;
  ASSERT_EQ(RunTag({{"rotation", "sequential"}}, &page), kVOKOk);
  ASSERT_EQ(RunTag({{"rotation", "sequential"}}, &page), kVOKOk);
  EXPECT_FALSE(ReadAd(lastId).active);
  EXPECT_EQ(ReadAd(lastId).impressions, 1000);
  EXPECT_TRUE(ReadAd(clicksId).active);
}

// The weight on integers is exactly what the same steps on decimals of
// precision 38 and scale 4 leave (0 for the empty weight of an ad on its end
// date), at the edges of the 32-bit counters and day numbers and for random
// schedules.
TEST(AdWeightTest, AgreesWithTheDecimalSteps) {
  auto number = [](std::int32_t value) {
    VOKDecimal d(38, 4);
    d = value;
    return d;
  };
  // The division comes before the multiplication by 5000, so whatever the quotient loses in
  // rounding is multiplied too. Multiplying first could give another weight.
  auto decimal = [&](std::int32_t projection, std::int32_t count, std::int32_t end,
                     std::int32_t today) {
    VOKDecimal weight = number(projection) - number(count);
    weight /= number(end) - number(today);
    weight *= VOKDecimal(5000);
    return weight;
  };
  struct Schedule {
    std::int32_t projection, count, end, today;
  };
  // The extreme rows make a difference of INT32_MAX - INT32_MIN = 4294967295 in impressions, in
  // days or in both; the fractional rows exercise the rounding of the quotient.
  std::vector<Schedule> cases = {{1000, 0, 2452289, 2452279},
                                 {100, 0, 2452289, 2452279},
                                 {1000, 0, 2452279, 2452279},
                                 {2, 1, 2452282, 2452279},
                                 {1, 0, 7, 0},
                                 {INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN},
                                 {INT32_MAX, INT32_MIN, 1, 0},
                                 {1, 0, INT32_MAX, INT32_MIN},
                                 {0, -5, 3, -3},
                                 {2000000000, 17, 2488068, 2461397},
                                 {5, 0, 2, 0} /* 2.5 */,
                                 {1, 0, 3, 0} /* 0.33333 */,
                                 {2, 0, 3, 0} /* 0.66667 */,
                                 {1, 0, 200000, 0} /* 0.000005 */,
                                 {1, 0, 200001, 0} /* 0.0000049 */};
  std::mt19937_64 random(20021222);
  for (int i = 0; i < 20000; ++i) {
    // The random shift of 0 to 63 bits spreads the values over all magnitudes; without it, small
    // numbers would hardly occur.
    const auto draw = [&] { return static_cast<std::int32_t>(random() >> (random() % 64)); };
    Schedule s{draw(), draw(), draw(), draw()};
    // The swaps put the values in the order a schedule needs. Equal counts are then dropped, since
    // nothing would be owed, but equal days are kept because they give the empty weight.
    if (s.count > s.projection) std::swap(s.count, s.projection);
    if (s.today > s.end) std::swap(s.today, s.end);
    if (s.count < s.projection) cases.push_back(s);
  }
  for (const Schedule& s : cases) {
    const VOKDecimal expected = decimal(s.projection, s.count, s.end, s.today);
    // No weight here is negative, so if ToScaled left this value untouched the comparison would
    // fail.
    std::int64_t expectedUnits = -1;
    ASSERT_TRUE(expected.ToScaled(4, &expectedUnits)) << expected.ToText().Text();
    // Both operands are widened before subtracting, as the extreme schedules would overflow 32
    // bits.
    ASSERT_EQ(AdWeight(std::int64_t{s.projection} - s.count, std::int64_t{s.end} - s.today),
              expectedUnits)
        << s.projection << " " << s.count << " " << s.end << " " << s.today << ": "
        << expected.ToText().Text();
    // Only a zero number of days gives an empty weight; a quotient too small to keep must come out
    // as zero, not as empty.
    ASSERT_EQ(expected.IsEmpty(), s.end == s.today);
  }
}

}  // namespace
}  // namespace bannerad_test
