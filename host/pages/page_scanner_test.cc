// Tests of the page scanner on a table of page snippets.
#include "pages/page_scanner.h"

#include <gtest/gtest.h>

namespace vokhost {
namespace {

// Renders a scan as text: literal text as it is, a tag as
// {spelled|name=value|...}, placeholders as (form:X) and (cgi:X).
std::string Show(const ScannedPage& page) {
  std::string out;
  for (const PageSegment& s : page.segments) {
    if (!s.is_tag) {
      out += s.text;
      continue;
    }
    out += "{" + s.tag.spelled;
    for (const TagAttribute& a : s.tag.attributes) {
      // The '=' is written even for an empty value, so an attribute without a value and one with
      // "" look alike here.
      out += "|" + a.name + "=";
      for (const ValuePiece& p : a.value) {
        // Pieces are joined without a separator, so this form does not show whether a literal was
        // split in two.
        if (p.kind == ValuePiece::Kind::kLiteral) out += p.text;
        if (p.kind == ValuePiece::Kind::kForm) out += "(form:" + p.text + ")";
        if (p.kind == ValuePiece::Kind::kCgi) out += "(cgi:" + p.text + ")";
      }
    }
    out += "}";
  }
  return out;
}

// Compares with lower-case names only, so the upper-case and mixed-case snippets pass only if the
// scanner folds the name before it asks.
bool IsTag(std::string_view name) { return name == "vokcreditcard" || name == "vokx"; }

TEST(PageScannerTest, Snippets) {
  struct Case {
    std::string page, shown;
  } cases[] = {
      {"<p>no tags</p>", "<p>no tags</p>"},
      {"a<vokCreditCard cardNumber=\"4111 1111\">b", "a{vokCreditCard|cardnumber=4111 1111}b"},
      {"<VOKCREDITCARD CARDNUMBER='1'/>", "{VOKCREDITCARD|cardnumber=1}"},
      {"<vokx a=1 b = \"2\" c>", "{vokx|a=1|b=2|c=}"},
      {"<vokx a=\"\">", "{vokx|a=}"},
      {"<vokx a=\"x>y\">", "{vokx|a=x>y}"},
      {"<vokx a=\"&lt;&amp;&#65;&#x42;&eacute;&bogus;\">", "{vokx|a=<&AB\xC3\xA9&bogus;}"},
      {"<vokx a=\"{{form:card}}-{{CGI:REMOTE_USER}}-{{other}}\">",
       "{vokx|a=(form:card)-(cgi:REMOTE_USER)-{{other}}}"},
      {"<vokx a=1 a=2>", "{vokx|a=1}"},  // the first of a name counts
      {"<vokx>body</vokx>", "{vokx}body"},
      {"</VokX >", ""},
      {"<vokxy a=1><vok>", "<vokxy a=1><vok>"},  // other elements stay
      {"<vokx\na=1\n/>", "{vokx|a=1}"},
      {"< vokx>", "< vokx>"},
      {"a < b <vokx>", "a < b {vokx}"},
  };
  for (const Case& c : cases) {
    ScannedPage page;
    ScanError error;
    // A failed scan ends the whole test, because there would be no page to show; a wrong rendering
    // below only marks its case and the loop goes on.
    ASSERT_TRUE(ScanPage(c.page, IsTag, Charset::kUtf8, &page, &error))
        << c.page << ": " << error.message;
    EXPECT_EQ(Show(page), c.shown) << c.page;
  }
}

// The line expected is the one the tag starts on, not the one where the text ran out. The second
// case has two line breaks before its tag, hence 3; the third has one only after it, hence 1.
TEST(PageScannerTest, UnterminatedTagsAreErrorsWithTheirLine) {
  struct Case {
    std::string page;
    size_t line;
  } cases[] = {
      {"<vokx a=1", 1}, {"l1\nl2\n<vokx a=\"open>", 3}, {"<vokx a='x>\n", 1}, {"<vokx a=", 1},
      {"</vokx", 1},
  };
  for (const Case& c : cases) {
    ScannedPage page;
    ScanError error;
    EXPECT_FALSE(ScanPage(c.page, IsTag, Charset::kUtf8, &page, &error)) << c.page;
    EXPECT_EQ(error.line, c.line) << c.page;
    EXPECT_FALSE(error.message.empty());
  }
}

TEST(PageScannerTest, Latin1PageKeepsReferencesAboveFF) {
  // 8364 is 0x20AC, above 0xFF and so not expressible in one ISO-8859-1 byte, while 0xE9 is. In
  // UTF-8 the same reference becomes three bytes.
  EXPECT_EQ(DecodeCharacterReferences("&eacute;&#8364;", Charset::kLatin1), "\xE9&#8364;");
  EXPECT_EQ(DecodeCharacterReferences("&#8364;", Charset::kUtf8), "\xE2\x82\xAC");
  // Zero and a surrogate are rejected in UTF-8 as well, although they are well-formed numbers.
  EXPECT_EQ(DecodeCharacterReferences("&#0;&#xD800;", Charset::kUtf8), "&#0;&#xD800;");
}

TEST(PageScannerTest, HtmlToPlainTextForTheLog) {
  // The second case depends on the order of the steps: <b> is removed as an element, while the tag
  // name written with &lt; and &gt; is decoded afterwards and survives.
  const std::pair<const char*, const char*> cases[] = {
      {"The &quot;Banner Ads&quot; database.", "The \"Banner Ads\" database."},
      {"The &lt;vokBannerAd&gt; tag <b>failed</b>.", "The <vokBannerAd> tag failed."},
      {"Caf&eacute; &amp; <a href=\"x\">bar</a>", "Caf\xC3\xA9 & bar"},
      {"1 < 2 and 3 > 2", "1 < 2 and 3 > 2"},
      {"an open <b tag", "an open <b tag"},
  };
  for (const auto& [html, text] : cases) {
    EXPECT_EQ(HtmlToPlainText(html, Charset::kUtf8), text) << html;
  }
}

}  // namespace
}  // namespace vokhost
