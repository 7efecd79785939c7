// Tests of the services callback's reply rule and selectors, called directly
// the way a module calls them.
#include "modules/services.h"

#include <gtest/gtest.h>

#include <cstring>

#include "modules/preference_store.h"
#include "pages/page_scanner.h"

namespace vokhost {
namespace {

// Drives the services callback directly, the way a module would, against a call context built by
// hand. The fixture opens an in-memory engine, scans a page of one tag and points the context at
// that tag, a fake request and a preference store. Tests then alter the context between calls, for
// instance its name or region, and check that the replies follow. Ask covers selectors that return
// one text and also guards the bytes past the capacity; Call passes raw argument words for those
// of another shape.
class FakeRequest : public RequestView {
 public:
  const Arguments& arguments() const override { return args; }
  std::optional<std::string> Cgi(std::string_view name) const override {
    // The é is two bytes here (C3 A9) because the context keeps its default charset, UTF-8; the
    // module must receive the single byte E9.
    if (name == "SCRIPT_NAME") return std::string("/p\xC3\xA9.html");
    return std::nullopt;
  }
  Arguments args;
};

class ServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db::EngineOptions options;
    options.database_file = ":memory:";
    std::string error;
    engine_ = db::Engine::Open(options, &error);
    ASSERT_NE(engine_, nullptr) << error;
    // The two "card" entries stand on either side of "word", so that occurrence and position
    // differ: occurrence 1 of "card" is the argument at position 2.
    request_.args = {{"card", "4111"}, {"word", "caf\xC3\xA9"}, {"card", "5500"}};
    ScannedPage page;
    ScanError scan_error;
    // The predicate accepts every element name, so vokx counts as registered. One attribute needs
    // the request to fill it, the other has no value at all.
    ASSERT_TRUE(ScanPage(
        "<vokx Number=\"{{form:card}}\" empty>", [](std::string_view) { return true; },
        Charset::kUtf8, &page, &scan_error));
    // The page is nothing but the tag, so it is segment 0. It is copied into a member because the
    // page dies with SetUp while the context keeps a pointer to the tag.
    tag_ = page.segments[0].tag;
    call_.kind = CallKind::kTag;
    call_.request = &request_;
    call_.tag = &tag_;
    call_.name = "vokX";
    call_.region = "/shop/";
    preferences_ = std::make_unique<PreferenceStore>(engine_.get(), std::chrono::seconds(60));
    call_.preferences = preferences_.get();
    call_.files_folder = "/srv/files/";
  }

  VOKCode Call(VOKCode selector, VOKWord a1 = 0, VOKWord a2 = 0, VOKWord a3 = 0, VOKWord a4 = 0,
               VOKWord a5 = 0) {
    // The cookie is the address of the context, which is how the callback finds its state;
    // arguments a test leaves out arrive as 0.
    return ServicesCallback(reinterpret_cast<VOKWord>(&call_), selector, a1, a2, a3, a4, a5);
  }
  static VOKWord W(const void* p) { return reinterpret_cast<VOKWord>(p); }

  // Asks selector for a reply with the given capacity (name in a1/a2 when
  // given, reply in a3/a4); checks that nothing past the capacity changed.
  VOKCode Ask(VOKCode selector, const char* name, uint32_t capacity, std::string* reply,
              uint32_t number = 0) {
    char buffer[64];
    std::memset(buffer, '#', sizeof buffer);
    // The cell works both ways: it carries the capacity in, and the length written or the capacity
    // needed out.
    uint32_t cell = capacity;
    // Name lengths sent to the host count the terminating NUL, so "card" is sent as 5.
    uint32_t name_cell = name ? static_cast<uint32_t>(std::strlen(name) + 1) : 0;
    VOKCode result = name ? Call(selector, W(name), W(&name_cell), W(buffer), W(&cell), W(&number))
                          : Call(selector, W(buffer), W(&cell));
    // The capacity must not exceed the 64 bytes of the buffer, or the callback would be told of
    // room that does not exist.
    for (size_t i = capacity; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], '#') << i;
    if (result == kVOKOk) {
      // The length comes from the cell and not from a NUL, since a reply may fill the buffer to
      // its last byte.
      reply->assign(buffer, cell);
    } else if (result == kVOKBufferTooSmall) {
      *reply = std::to_string(cell);
    }
    return result;
  }

  // Members are destroyed in reverse order, so the preference store goes before the engine it was
  // given a pointer to.
  std::unique_ptr<db::Engine> engine_;
  std::unique_ptr<PreferenceStore> preferences_;
  FakeRequest request_;
  PageTag tag_;
  CallContext call_;
};

TEST_F(ServicesTest, ReplyOfExactCapacityFitsOneMoreAsksForIt) {
  std::string reply;
  EXPECT_EQ(Ask(kVOKGetTagName, nullptr, 4, &reply), kVOKOk);
  EXPECT_EQ(reply, "vokX");
  call_.name = "vokXY";
  EXPECT_EQ(Ask(kVOKGetTagName, nullptr, 4, &reply), kVOKBufferTooSmall);
  EXPECT_EQ(reply, "5");  // the capacity needed, and nothing written
  EXPECT_EQ(Ask(kVOKGetTagName, nullptr, 5, &reply), kVOKOk);
  EXPECT_EQ(reply, "vokXY");
}

TEST_F(ServicesTest, TagParametersFillPlaceholdersAndMatchNamesWithoutCase) {
  std::string reply;
  EXPECT_EQ(Ask(kVOKGetTagParameter, "number", 32, &reply), kVOKOk);
  // The placeholder takes the first "card" of the request, 4111, and not the later 5500.
  EXPECT_EQ(reply, "4111");
  EXPECT_EQ(Ask(kVOKGetTagParameter, "EMPTY", 32, &reply), kVOKOk);
  // An attribute without a value succeeds with length 0, which a module can tell from an absent
  // one, where the call fails.
  EXPECT_EQ(reply, "");
  EXPECT_NE(Ask(kVOKGetTagParameter, "absent", 32, &reply), kVOKOk);
}

TEST_F(ServicesTest, ArgumentsInModuleCharsetByOccurrence) {
  std::string reply;
  // Occurrences count from 0: number 1 is the second "card", and number 2 below is past the last.
  EXPECT_EQ(Ask(kVOKGetFormArgument, "card", 32, &reply, 1), kVOKOk);
  EXPECT_EQ(reply, "5500");
  EXPECT_EQ(Ask(kVOKGetPostArgument, "word", 32, &reply), kVOKOk);
  EXPECT_EQ(reply, "caf\xE9");
  EXPECT_NE(Ask(kVOKGetFormArgument, "card", 32, &reply, 2), kVOKOk);
  EXPECT_EQ(Ask(kVOKGetCgiVariable, "SCRIPT_NAME", 32, &reply), kVOKOk);
  EXPECT_EQ(reply, "/p\xE9.html");
  EXPECT_NE(Ask(kVOKGetCgiVariable, "NO_SUCH", 32, &reply), kVOKOk);
  // "/srv/files/" is exactly 11 bytes long, so this also shows that no room for a NUL is asked
  // for.
  EXPECT_EQ(Ask(kVOKGetFileFolder, nullptr, 11, &reply), kVOKOk);
  EXPECT_EQ(reply, "/srv/files/");
}

TEST_F(ServicesTest, ArgumentAtGrowsOnlyTheCellThatIsTooSmall) {
  char name[16], value[16];
  std::memset(name, '#', sizeof name);
  std::memset(value, '#', sizeof value);
  // Position 1 is "word". Its name needs 4 of the 8 bytes offered, but its value, 4 bytes in
  // ISO-8859-1, does not fit in 2.
  uint32_t name_cell = 8, value_cell = 2, index = 1;
  EXPECT_EQ(Call(kVOKGetArgumentAt, W(name), W(&name_cell), W(value), W(&value_cell), W(&index)),
            kVOKBufferTooSmall);
  EXPECT_EQ(name_cell, 8u);
  EXPECT_EQ(value_cell, 4u);
  EXPECT_EQ(name[0], '#');
  EXPECT_EQ(value[0], '#');
  // The cells go back as the first call left them: the 4 it reported is now the capacity, so one
  // retry is enough.
  EXPECT_EQ(Call(kVOKGetArgumentAt, W(name), W(&name_cell), W(value), W(&value_cell), W(&index)),
            kVOKOk);
  EXPECT_EQ(std::string(name, name_cell), "word");
  EXPECT_EQ(std::string(value, value_cell), "caf\xE9");
  // The request has three arguments, at 0 to 2, so 3 is the first position past the end.
  index = 3;
  EXPECT_NE(Call(kVOKGetArgumentAt, W(name), W(&name_cell), W(value), W(&value_cell), W(&index)),
            kVOKOk);
}

TEST_F(ServicesTest, OutputReportsStatusAndRedirect) {
  const char text[] = "abc";
  // This length leaves the NUL out while the ones below count it; either way the stored text ends
  // before the NUL.
  uint32_t length = 3;
  EXPECT_EQ(Call(kVOKWritePageText, W(text), W(&length)), kVOKOk);
  const char title[] = "T", advice[] = "A";
  uint32_t two = 2;
  EXPECT_EQ(Call(kVOKReportError, W(title), W(&two), W(advice), W(&two)), kVOKOk);
  // Title and advice change places, so the checks below can tell both the order of the reports and
  // which text is the title.
  EXPECT_EQ(Call(kVOKReportError, W(advice), W(&two), W(title), W(&two)), kVOKOk);
  char status[16] = "404";
  // The length covers the whole array, so the callback has to end the number at the first NUL.
  uint32_t sixteen = 16;
  EXPECT_EQ(Call(kVOKSetResponseStatus, W(status), W(&sixteen), W(title), W(&two)), kVOKOk);
  // A status that is not a number is refused and the 404 set before stays, as the check at the end
  // shows.
  std::strcpy(status, "4x4");
  EXPECT_NE(Call(kVOKSetResponseStatus, W(status), W(&sixteen), W(title), W(&two)), kVOKOk);
  // A line break in the URL would start a header of its own in the response, so the callback has
  // to refuse it.
  const char bad_url[] = "/x\r\nSet-Cookie: a=b";
  uint32_t bad_length = sizeof bad_url;
  EXPECT_NE(Call(kVOKRedirectTo, W(bad_url), W(&bad_length)), kVOKOk);
  const char url[] = "/next.html";
  uint32_t url_length = sizeof url;
  EXPECT_EQ(Call(kVOKRedirectTo, W(url), W(&url_length)), kVOKOk);
  EXPECT_EQ(call_.output, "abc");
  ASSERT_EQ(call_.reports.size(), 2u);
  EXPECT_EQ(call_.reports[0].title, "T");
  EXPECT_EQ(call_.reports[1].title, "A");
  EXPECT_EQ(call_.status, 404);
  EXPECT_EQ(call_.redirect, "/next.html");
}

TEST_F(ServicesTest, PreferencesBelongToTheRegionAndMissingKeysFail) {
  std::string reply;
  EXPECT_NE(Ask(kVOKGetPreference, "vokX", 32, &reply), kVOKOk);
  const char key[] = "vokX", no[] = "no";
  uint32_t key_length = sizeof key, no_length = sizeof no;
  EXPECT_EQ(Call(kVOKSavePreference, W(key), W(&key_length), W(no), W(&no_length)), kVOKOk);
  // The value was saved with length 3, NUL included, yet 2 bytes hold it on reading: the NUL is
  // not part of the stored value.
  EXPECT_EQ(Ask(kVOKGetPreference, "vokX", 1, &reply), kVOKBufferTooSmall);
  EXPECT_EQ(Ask(kVOKGetPreference, "vokX", 2, &reply), kVOKOk);
  EXPECT_EQ(reply, "no");
  // A value saved for /shop/ is not visible from "/", although the key is the same.
  call_.region = "/";
  EXPECT_NE(Ask(kVOKGetPreference, "vokX", 32, &reply), kVOKOk);
  call_.region = "/shop/";
  EXPECT_EQ(Call(kVOKRemovePreference, W(key), W(&key_length)), kVOKOk);
  EXPECT_NE(Ask(kVOKGetPreference, "vokX", 32, &reply), kVOKOk);
}

TEST_F(ServicesTest, SelectorsOutsideTheirRequestAreRefused) {
  std::string reply;
  // The context is that of a tag call, so asking for an action's name or registering a module has
  // to fail.
  EXPECT_NE(Ask(kVOKGetActionName, nullptr, 32, &reply), kVOKOk);
  const char name[] = "x";
  uint32_t length = 2;
  EXPECT_NE(Call(kVOKRegisterModuleName, W(name), W(&length)), kVOKOk);
  EXPECT_EQ(Call(VOK_CODE('Z', 'Z', 'Z', 'Z')), kVOKHostUnknownSelector);
  // The fixture sets no database session, and opening a connection then has a result code of its
  // own.
  EXPECT_EQ(DatabaseCallback(W(&call_), kVOKDbOpenConnection, 0, 0, 0, 0, 0, 0),
            kVOKHostNoConnection);
}

}  // namespace
}  // namespace vokhost
