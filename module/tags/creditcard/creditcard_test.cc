// Tests of the card-number check and the tag that answers it.
#include "tags/creditcard/creditcard.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_host.h"

namespace {

// Checks the card-number rule by itself through a table of numbers, then the tag around it through
// a test host. The split matters for separators: the check refuses them inside a number, while the
// tag removes spaces and hyphens before it calls the check.
struct CardCase {
  const char* number;
  const char* answer;
};

class CheckCardNumberTest : public testing::TestWithParam<CardCase> {};

TEST_P(CheckCardNumberTest, Answers) {
  // Compares the characters; comparing the two pointers would say nothing about the text.
  EXPECT_STREQ(CheckCardNumber(GetParam().number).Text(), GetParam().answer);
}

// In the first case the eight undoubled ones give 8, the seven doubled ones 14 and the doubled 4
// gives 8: 30 in all, so it passes. Changing the last digit to 2 makes 31. The 13-digit number
// gives 4 + 12 + 24 = 40.
INSTANTIATE_TEST_SUITE_P(Cases, CheckCardNumberTest,
                         testing::Values(CardCase{"4111111111111111", "Yes"},   // 16 digits, valid
                                         CardCase{"4222222222222", "Yes"},      // 13 digits, valid
                                         CardCase{"4111111111111112", "No"},    // one digit changed
                                         CardCase{"000000000000000000", "No"},  // too long
                                         CardCase{"0000000000000", "No"},       // sum 0
                                         CardCase{"411111111111", "No"},        // 12 digits
                                         CardCase{"41111111111111111", "No"},   // 17 digits
                                         CardCase{"\t4111111111111111\t",
                                                  "Yes"},  // tabs at the ends trimmed
                                         CardCase{"41111111\t11111111", "No"},  // tab inside
                                         CardCase{"4111111111111a11", "No"},    // not a digit
                                         CardCase{"", "No"}));

TEST(CheckCardNumberTest, TwelveAndSeventeenDigitNumbersThatPassTheSumAreRefused) {
  // 18 (Luhn sum 10 with the doubled 9) padded with zeros: the sum passes at any length.
  EXPECT_STREQ(CheckCardNumber("000000000018").Text(), "No");
  // The 8 counts as it is and the 1 doubles to 2, giving 10, while the zeros add nothing. Only the
  // length decides between these four.
  EXPECT_STREQ(CheckCardNumber("0000000000018").Text(), "Yes");
  EXPECT_STREQ(CheckCardNumber("0000000000000018").Text(), "Yes");
  EXPECT_STREQ(CheckCardNumber("00000000000000018").Text(), "No");
}

class CreditCardTagTest : public testing::Test {
 protected:
  VOKCode Run(VOKString& pageText) { return ProcessCreditCardTag(host_.context(), pageText); }
  vok_test::TestHost host_;
};

TEST_F(CreditCardTagTest, SpacesAndHyphensAnywhereAreDropped) {
  for (const char* number :
       {"4111 1111 1111 1111", "4111-1111-1111-1111", " 4111-1111 11-11 1111 "}) {
    // The host outlives the loop round, so each number replaces the one before.
    host_.tag_parameters["cardNumber"] = number;
    VOKString pageText;
    EXPECT_EQ(Run(pageText), kVOKOk);
    EXPECT_STREQ(pageText.Text(), "Yes") << number;
  }
}

TEST_F(CreditCardTagTest, ReplacesThePageTextWithTheAnswer) {
  // An empty parameter is present, not missing: it gets the answer "No" and no report.
  host_.tag_parameters["cardNumber"] = "";
  VOKString pageText = "old";
  EXPECT_EQ(Run(pageText), kVOKOk);
  EXPECT_STREQ(pageText.Text(), "No");
  EXPECT_TRUE(host_.reports().empty());
}

TEST_F(CreditCardTagTest, MissingNumberIsReportedAndWritesNothing) {
  // The report quotes the tag's name, so it has to be set for the texts below.
  host_.tag_name = "vokCreditCard";
  VOKString pageText;
  EXPECT_EQ(Run(pageText), kVOKResultMissingParameter);
  EXPECT_TRUE(pageText.IsEmpty());
  ASSERT_EQ(host_.reports().size(), 1u);
  EXPECT_EQ(host_.reports()[0].first,
            "An &lt;vokCreditCard&gt; tag was found but it is missing its &quot;cardNumber&quot; "
            "parameter.");
  EXPECT_EQ(host_.reports()[0].second,
            "Check the &lt;vokCreditCard&gt; tag to see if the &quot;cardNumber&quot; parameter "
            "is missing or misspelled.");
}

}  // namespace
