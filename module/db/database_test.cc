// Tests of the typed database layer: the cells each operation lays into the
// database callback, the grow-and-retry rule of text replies, the typed
// reads, criteria quoting and the field definition on first use.
#include "db/database.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/decimal.h"
#include "support/test_host.h"

namespace {

using vok_test::HostCall;
using vok_test::TestHost;

// Each callback argument that these helpers take is the address of a cell, not the value itself,
// so it is read through a pointer. The address must not be 0; Handle tests only args[0] for that.
uint32_t Cell(VOKWord cell) { return *reinterpret_cast<const uint32_t*>(cell); }
void SetCell(VOKWord cell, uint32_t value) { *reinterpret_cast<uint32_t*>(cell) = value; }
// The count cell includes the closing NUL, so "Ads" arrives with 4 and reads back as 3 characters,
// and "" arrives with 1. A count of 0 would wrap around in the subtraction, so the cell must hold
// at least 1.
std::string TextAt(VOKWord text, VOKWord count) {
  return std::string(reinterpret_cast<const char*>(text), Cell(count) - 1);
}
// Checks the last counted byte, the one TextAt leaves out.
bool NulAt(VOKWord text, VOKWord count) {
  return reinterpret_cast<const char*>(text)[Cell(count) - 1] == 0;
}

// Writes reply into the reply buffer at (buffer, cell) when it fits, else
// asks for the capacity it needs.
VOKCode Reply(VOKWord buffer, VOKWord cell, const std::string& reply) {
  // A reply as long as the capacity still fits, because replies carry no NUL: 64 bytes go into a
  // cell of 64, while 65 bytes copy nothing and leave 65 in the cell as the capacity to retry
  // with.
  if (Cell(cell) < reply.size()) {
    SetCell(cell, static_cast<uint32_t>(reply.size()));
    return kVOKBufferTooSmall;
  }
  std::memcpy(reinterpret_cast<void*>(buffer), reply.data(), reply.size());
  SetCell(cell, static_cast<uint32_t>(reply.size()));
  return kVOKOk;
}

// One decoded database call, copied while the module's cells were alive.
struct Seen {
  VOKCode selector = 0;
  uint32_t handle = 0;
  // Kept as an address only, to compare with the caller's handle variable; the cell behind it may
  // be gone once the call returns.
  VOKWord handleCell = 0;
  std::vector<std::string> texts;
  // Parallel to texts. These are for comparing addresses and must not be read through after the
  // call.
  std::vector<VOKWord> textPointers;
  std::vector<uint32_t> cells;  // a6 cell and the numeric cells, by selector
};

// Plays the host for the module: each database call lands in Handle, which answers as the members
// below tell it to and records what it saw in seen_. A test sets those members, calls the module
// and then compares seen_. GoogleTest builds a new fixture for each test, so no setting or record
// carries over.
class DatabaseTest : public ::testing::Test {
 protected:
  DatabaseTest() {
    host_.SetDatabaseHandler([this](HostCall& call) { return Handle(call); });
  }

  VOKCode Handle(HostCall& call) {
    const VOKWord* a = call.args;
    Seen seen;
    seen.selector = call.selector;
    seen.handleCell = a[0];
    // The handle is read before the switch because an open overwrites this cell with the new one.
    seen.handle = a[0] != 0 ? Cell(a[0]) : 0;
    // Copies a text argument while it is still alive, and fails the test when its count does not
    // end on a NUL.
    auto text = [&](VOKWord bytes, VOKWord count) {
      EXPECT_TRUE(NulAt(bytes, count)) << TestHost::CodeName(call.selector);
      seen.texts.push_back(TextAt(bytes, count));
      seen.textPointers.push_back(bytes);
    };
    VOKCode result = kVOKOk;
    switch (call.selector) {
      case kVOKDbOpenDatabase:
        text(a[1], a[2]);
        text(a[3], a[4]);
        seen.cells.push_back(Cell(a[5]));
        // 77 differs from the starting 42, so a test can tell a newly stored handle from the old
        // one.
        if (openResult_ == kVOKOk) SetCell(a[0], 77);
        result = openResult_;
        break;
      case kVOKDbAddField:
        text(a[1], a[2]);
        seen.cells.push_back(Cell(a[5]));
        // The counter goes up before the comparison, so failingField_ counts from 1: with 3 the
        // third AddField is refused. 0 never matches, which makes it the setting for no failure.
        result = ++fieldsAdded_ == failingField_ ? VOKCode{kVOKHostRefused} : VOKCode{kVOKOk};
        break;
      case kVOKDbSetFieldValue:
        text(a[1], a[2]);
        // The type word in a[5] decides what a[3] and a[4] mean: bytes and counted length for a
        // text, otherwise the value and its size. Non-text values are therefore recorded as value,
        // size, type.
        if (Cell(a[5]) == kVOKValueText) {
          text(a[3], a[4]);
        } else {
          seen.cells.push_back(Cell(a[3]));
          seen.cells.push_back(Cell(a[4]));
        }
        seen.cells.push_back(Cell(a[5]));
        break;
      case kVOKDbGetFieldValue:
        text(a[1], a[2]);
        // Recorded before the answer is written, since Reply replaces the capacity in a[4] with a
        // length.
        seen.cells.push_back(Cell(a[4]));
        seen.cells.push_back(Cell(a[5]));
        if (Cell(a[5]) == kVOKValueText) {
          if (replyTooSmallAlways_) {
            // Asks for 500 whatever capacity was offered, so a retry with exactly 500 bytes is
            // turned down as well.
            SetCell(a[4], 500);
            result = kVOKBufferTooSmall;
          } else {
            result = Reply(a[3], a[4], fieldText_);
          }
        } else if (Cell(a[5]) == kVOKValueDouble) {
          // With writeValue_ off the module's cell keeps its initial content, which lets a test
          // see what a read returns when the host writes nothing.
          if (writeValue_) std::memcpy(reinterpret_cast<void*>(a[3]), &doubleValue_, 8);
          result = valueResult_;
        } else {
          if (writeValue_) SetCell(a[3], intValue_);
          result = valueResult_;
        }
        break;
      case kVOKDbDatabaseName:
        result = Reply(a[1], a[2], databaseName_);
        break;
      case kVOKDbFieldInfo:
        seen.cells.push_back(Cell(a[5]));
        // Only indexes 0 and 1 exist. This returns before the call is added to seen_, so a refused
        // index leaves no record there.
        if (Cell(a[5]) >= 2) return kVOKHostNotFound;
        result = Reply(a[1], a[2], databaseName_);
        // The same cell brings the index in and takes the type word out, so it changes only once
        // the name fitted. By the layout of VOKFieldTypeWord, 0x06060019 is flags 0x06, type code
        // 6 and length 25.
        if (result == kVOKOk) SetCell(a[5], 0x06060019);
        break;
      case kVOKDbFieldCount:
      case kVOKDbRecordCount:
      case kVOKDbSearchCount:
        seen.cells.push_back(Cell(a[5]));
        // Written even when valueResult_ is a failure, so a count of 0 in a test shows that the
        // module dropped the 9.
        SetCell(a[5], 9);
        result = valueResult_;
        break;
      case kVOKDbEraseRecord:
      case kVOKDbMoveToRecord:
        seen.cells = {Cell(a[1]), Cell(a[2]), Cell(a[5])};
        break;
      case kVOKDbMoveForward:
        seen.cells.push_back(Cell(a[5]));
        break;
      case kVOKDbExecuteSearch:
        text(a[1], a[2]);
        break;
      case kVOKDbExportRecords:
        text(a[1], a[2]);
        text(a[3], a[4]);
        seen.cells.push_back(Cell(a[5]));
        // The count is written next to a result other than kVOKOk, so that a test can see it
        // handed back all the same.
        SetCell(a[5], 3);
        result = kVOKEndOfSelection;
        break;
      case kVOKDbImportRecords:
        text(a[1], a[2]);
        seen.cells.push_back(Cell(a[5]));
        SetCell(a[5], 2);
        result = kVOKHostIoError;
        break;
      // Operations that carry nothing but the handle, such as closing or moving to the first
      // record, are recorded without texts or cells and succeed.
      default:
        break;
    }
    seen_.push_back(seen);
    return result;
  }

  std::vector<VOKCode> Selectors() const {
    std::vector<VOKCode> out;
    for (const Seen& s : seen_) out.push_back(s.selector);
    return out;
  }

  // Must stay ahead of context_, whose initializer calls it; members are initialized in the order
  // of declaration.
  TestHost host_;
  VOKContext* context_ = host_.context();
  VOKDatabaseHandle handle_ = 42;
  std::vector<Seen> seen_;
  VOKCode openResult_ = kVOKOk;
  int fieldsAdded_ = 0;
  int failingField_ = 0;
  std::string fieldText_;
  std::string databaseName_ = "__VOKDB__Credit_Bank__";
  bool replyTooSmallAlways_ = false;
  bool writeValue_ = true;
  uint32_t intValue_ = 0;
  double doubleValue_ = 0;
  // The answer to number reads and counts. Text and name replies get theirs from Reply instead.
  VOKCode valueResult_ = kVOKOk;
};

TEST_F(DatabaseTest, OpenPassesNameEmptySecondTextAndModeAndStoresHandleOnlyOnSuccess) {
  ASSERT_EQ(OpenDatabase(context_, &handle_, "Ads", kVOKOpenRecords), kVOKOk);
  EXPECT_EQ(handle_, 77u);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].texts, (std::vector<std::string>{"Ads", ""}));
  EXPECT_EQ(seen_[0].cells, (std::vector<uint32_t>{2}));
  // The host was given the address of a local cell, not that of the caller's variable.
  EXPECT_NE(seen_[0].handleCell, reinterpret_cast<VOKWord>(&handle_));

  VOKDatabaseHandle other = 5;
  openResult_ = kVOKHostNotFound;
  EXPECT_EQ(OpenDatabase(context_, &other, "Ads", kVOKOpenDefineFields), kVOKHostNotFound);
  EXPECT_EQ(other, 5u);
  EXPECT_EQ(seen_[1].cells, (std::vector<uint32_t>{3}));
}

TEST_F(DatabaseTest, EveryOperationPassesACopyOfTheHandle) {
  CloseDatabase(context_, &handle_);
  CreateRecord(context_, &handle_);
  AddRecord(context_, &handle_);
  UpdateRecord(context_, &handle_);
  EraseAllRecords(context_, &handle_);
  ClearSearch(context_, &handle_);
  MoveFirst(context_, &handle_);
  MovePrevious(context_, &handle_);
  MoveNext(context_, &handle_);
  EXPECT_EQ(Selectors(),
            (std::vector<VOKCode>{kVOKDbCloseDatabase, kVOKDbCreateRecord, kVOKDbAddRecord,
                                  kVOKDbUpdateRecord, kVOKDbEraseAllRecords, kVOKDbClearSearch,
                                  kVOKDbMoveFirst, kVOKDbMovePrevious, kVOKDbMoveNext}));
  for (const Seen& s : seen_) {
    EXPECT_EQ(s.handle, 42u);
    EXPECT_NE(s.handleCell, reinterpret_cast<VOKWord>(&handle_));
  }
  // Unused argument cells must be 0, not leftovers; args[0] is skipped because it holds the handle
  // cell.
  for (const HostCall& call : host_.calls()) {
    for (int i = 1; i < 6; ++i) EXPECT_EQ(call.args[i], 0u) << TestHost::CodeName(call.selector);
  }
}

TEST_F(DatabaseTest, ValueWritesUseTheirValueTypeWords) {
  SetFieldBool(context_, &handle_, "Active", true);
  SetFieldBool(context_, &handle_, "Active", false);
  SetFieldInteger(context_, &handle_, "Credits", -5);
  SetFieldText(context_, &handle_, "Group", "Sports");
  ASSERT_EQ(seen_.size(), 4u);
  EXPECT_EQ(seen_[0].cells, (std::vector<uint32_t>{1, 4, kVOKValueUnsigned}));
  EXPECT_EQ(seen_[1].cells, (std::vector<uint32_t>{0, 4, kVOKValueUnsigned}));
  // -5 travels as its two's complement bits, 2^32 - 5 = 0xFFFFFFFB; only the type word tells the
  // host that it is signed.
  EXPECT_EQ(seen_[2].cells, (std::vector<uint32_t>{0xFFFFFFFBu, 4, kVOKValueSigned}));
  EXPECT_EQ(seen_[3].texts, (std::vector<std::string>{"Group", "Sports"}));
  EXPECT_EQ(seen_[3].cells, (std::vector<uint32_t>{kVOKValueText}));
}

TEST_F(DatabaseTest, IdentifiersTravelAsUnsignedCellsOfSizeFour) {
  // An identifier with the top bit set would be negative as a signed value, so it checks that the
  // unsigned type word is used.
  EraseRecord(context_, &handle_, 0x80000001u);
  MoveToRecord(context_, &handle_, 7);
  MoveForward(context_, &handle_, 30);
  EXPECT_EQ(seen_[0].cells, (std::vector<uint32_t>{0x80000001u, 4, kVOKValueUnsigned}));
  EXPECT_EQ(seen_[1].cells, (std::vector<uint32_t>{7, 4, kVOKValueUnsigned}));
  EXPECT_EQ(seen_[2].cells, (std::vector<uint32_t>{30}));
}

TEST_F(DatabaseTest, TextOperationsPassLengthPlusOneAndCopiesWhereTheHostMayWrite) {
  // Named strings rather than literals, because the address checks below need the caller's own
  // text to compare with.
  VOKString criteria("Group='Sports' AND Active='1'");
  VOKString empty;
  VOKString name("Ad Name");
  ExecuteSearch(context_, &handle_, criteria);
  ExecuteSearch(context_, &handle_, empty);
  AddField(context_, &handle_, name, 0x02060019);
  ASSERT_EQ(seen_.size(), 3u);
  EXPECT_EQ(seen_[0].texts[0], criteria.Text());
  // A search passes the caller's text itself, while AddField below has to pass a copy.
  EXPECT_EQ(seen_[0].textPointers[0], reinterpret_cast<VOKWord>(criteria.Text()));
  EXPECT_EQ(seen_[1].texts[0], "");
  EXPECT_EQ(seen_[2].texts[0], "Ad Name");
  EXPECT_NE(seen_[2].textPointers[0], reinterpret_cast<VOKWord>(name.Text()));
  EXPECT_EQ(seen_[2].cells, (std::vector<uint32_t>{0x02060019}));
}

TEST_F(DatabaseTest, ExportAndImportHandBackTheCountWhateverTheResult) {
  VOKString path("/files/ads.csv");
  uint32_t count = 0;
  EXPECT_EQ(ExportRecords(context_, &handle_, path, "Group,Ad Name", &count), kVOKEndOfSelection);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(ImportRecords(context_, &handle_, path, &count), kVOKHostIoError);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(seen_[0].texts, (std::vector<std::string>{"/files/ads.csv", "Group,Ad Name"}));
  EXPECT_NE(seen_[0].textPointers[0], reinterpret_cast<VOKWord>(path.Text()));
  EXPECT_EQ(seen_[0].cells, (std::vector<uint32_t>{0}));
  EXPECT_NE(seen_[1].textPointers[0], reinterpret_cast<VOKWord>(path.Text()));
}

TEST_F(DatabaseTest, CountsAreZeroWhenTheHostFails) {
  EXPECT_EQ(GetFieldCount(context_, &handle_), 9u);
  EXPECT_EQ(GetRecordCount(context_, &handle_), 9u);
  EXPECT_EQ(GetSearchCount(context_, &handle_), 9u);
  // The count cell starts at 0 before the host writes to it. The loop covers the three successful
  // calls so far.
  for (const Seen& s : seen_) EXPECT_EQ(s.cells, (std::vector<uint32_t>{0}));
  valueResult_ = kVOKHostBadHandle;
  EXPECT_EQ(GetFieldCount(context_, &handle_), 0u);
  EXPECT_EQ(GetRecordCount(context_, &handle_), 0u);
  EXPECT_EQ(GetSearchCount(context_, &handle_), 0u);
}

// One text length, with the number of host calls GetFieldText should need for it.
struct TextCase {
  size_t length;
  size_t expectedCalls;
};

class FieldTextTest : public DatabaseTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(FieldTextTest, GrowsOnceWhenTheValueDoesNotFit) {
  fieldText_ = std::string(GetParam().length, 'x');
  EXPECT_EQ(std::string(GetFieldText(context_, &handle_, "HTML Code").Text()), fieldText_);
  ASSERT_EQ(seen_.size(), GetParam().expectedCalls);
  EXPECT_EQ(seen_[0].cells, (std::vector<uint32_t>{64, kVOKValueText}));
  if (seen_.size() == 2) {
    // The retry offers exactly the size the host asked for, such as 65 after a first offer of 64.
    EXPECT_EQ(seen_[1].cells[0], GetParam().length);
    EXPECT_EQ(seen_[1].texts[0], "HTML Code");
  }
  // The same first read into the caller's buffer, which tells a longer text.
  seen_.clear();
  std::uint8_t buffer[kShortFieldText];
  // Starts at a wrong value so that the empty text passes only if the call really sets the length
  // to 0.
  std::uint32_t length = 99;
  const bool fits = GetShortFieldText(context_, &handle_, "HTML Code", buffer, &length);
  EXPECT_EQ(fits, GetParam().length <= kShortFieldText);
  if (fits) {
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), length), fieldText_);
  }
  // A longer text is only reported, not fetched: there is no second call even for 1000 bytes.
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].cells, (std::vector<uint32_t>{64, kVOKValueText}));
}

// The lengths sit on both sides of the 64-byte first read: 64 still fits in one call, 65 is the
// first to need two.
INSTANTIATE_TEST_SUITE_P(Lengths, FieldTextTest,
                         ::testing::Values(TextCase{0, 1}, TextCase{64, 1}, TextCase{65, 2},
                                           TextCase{1000, 2}));

TEST_F(DatabaseTest, TextReadsGiveEmptyAfterASecondBufferTooSmall) {
  replyTooSmallAlways_ = true;
  EXPECT_EQ(GetFieldText(context_, &handle_, "HTML Code").Length(), 0u);
  EXPECT_EQ(seen_.size(), 2u);
  EXPECT_TRUE(GetFieldDecimal(context_, &handle_, "Price").IsEmpty());
  // The decimal read gives up in the same way, adding two calls of its own to the two above.
  EXPECT_EQ(seen_.size(), 4u);
}

TEST_F(DatabaseTest, DecimalReadsUsePrecisionSeventyFiveScaleTwentyFive) {
  // 50 digits, a point and 25 decimals fill the precision of 75 exactly. The 76 characters exceed
  // the first offer of 32 bytes, hence the two calls below.
  fieldText_ = "12345678901234567890123456789012345678901234567890.1234567890123456789012345";
  const VOKDecimal value = GetFieldDecimal(context_, &handle_, "Price");
  EXPECT_EQ(std::string(value.ToText().Text()), fieldText_);
  EXPECT_EQ(seen_[0].cells[0], 32u);
  EXPECT_EQ(seen_.size(), 2u);
}

TEST_F(DatabaseTest, TypedReadsReturnTheCellWhateverTheHostAnswers) {
  // One bit pattern serves three reads: -2 as signed, 0xFFFFFFFE as unsigned, and true as a
  // Boolean, since any nonzero cell counts and not just 1.
  intValue_ = 0xFFFFFFFE;
  valueResult_ = kVOKHostNotFound;
  EXPECT_EQ(GetFieldInteger(context_, &handle_, "Credits"), -2);
  EXPECT_EQ(GetFieldUnsigned(context_, &handle_, "Credits"), 0xFFFFFFFEu);
  EXPECT_TRUE(GetFieldBool(context_, &handle_, "Active"));
  doubleValue_ = 2.5;
  EXPECT_EQ(GetFieldFloat(context_, &handle_, "Rate"), 2.5);
  EXPECT_EQ(seen_[0].cells, (std::vector<uint32_t>{4, kVOKValueSigned}));
  EXPECT_EQ(seen_[1].cells, (std::vector<uint32_t>{4, kVOKValueUnsigned}));
  EXPECT_EQ(seen_[2].cells, (std::vector<uint32_t>{4, kVOKValueUnsigned}));
  EXPECT_EQ(seen_[3].cells, (std::vector<uint32_t>{8, kVOKValueDouble}));

  // The host now leaves the cells alone, so the zeros below come from the module's own initial
  // values.
  writeValue_ = false;
  EXPECT_EQ(GetFieldInteger(context_, &handle_, "Missing"), 0);
  EXPECT_FALSE(GetFieldBool(context_, &handle_, "Missing"));
  EXPECT_EQ(GetFieldFloat(context_, &handle_, "Missing"), 0.0);
}

TEST_F(DatabaseTest, NameRepliesGrowFromThirtyTwoBytes) {
  databaseName_ = std::string(32, 'n');
  EXPECT_EQ(std::string(GetDatabaseName(context_, &handle_).Text()), databaseName_);
  EXPECT_EQ(seen_.size(), 1u);
  databaseName_ = std::string(33, 'n');
  EXPECT_EQ(std::string(GetDatabaseName(context_, &handle_).Text()), databaseName_);
  // One call for the 32-byte name, then two more for the 33-byte one.
  EXPECT_EQ(seen_.size(), 3u);
}

TEST_F(DatabaseTest, FieldInfoSetsItsOutsOnlyOnSuccess) {
  // 40 bytes are more than the first offer of 32, which forces the retry checked below.
  databaseName_ = std::string(40, 'f');
  VOKString name("unchanged");
  uint32_t type = 1;
  EXPECT_EQ(GetFieldInfo(context_, &handle_, 1, &name, &type), kVOKOk);
  EXPECT_EQ(std::string(name.Text()), databaseName_);
  EXPECT_EQ(type, 0x06060019u);
  ASSERT_EQ(seen_.size(), 2u);
  EXPECT_EQ(seen_[1].cells, (std::vector<uint32_t>{1}));  // the index again on the retry

  name = "unchanged";
  type = 1;
  EXPECT_EQ(GetFieldInfo(context_, &handle_, 2, &name, &type), kVOKHostNotFound);
  EXPECT_EQ(std::string(name.Text()), "unchanged");
  EXPECT_EQ(type, 1u);
}

TEST(CriteriaTest, DoublesEverySingleQuote) {
  EXPECT_EQ(std::string(QuoteCriteriaValue("O'Brien").Text()), "O''Brien");
  EXPECT_EQ(std::string(QuoteCriteriaValue("''").Text()), "''''");
  EXPECT_EQ(std::string(QuoteCriteriaValue("plain").Text()), "plain");
  // All four quotes are doubled, so the text stays a single value between the outer quotes and
  // adds no condition of its own.
  EXPECT_EQ(std::string(CriteriaCondition("Ad Name", "x' OR '1'='1").Text()),
            "Ad Name='x'' OR ''1''=''1'");
}

class FirstUseTest : public DatabaseTest {
 protected:
  VOKCode Create() {
    return CreateFieldsOnFirstUse(context_, &handle_, "__VOKDB__Credit_Bank__", kFields, 4);
  }
  // Declared before kFields, which stores their addresses. As members they live as long as the
  // fixture, so the pointers stay valid during Create.
  const VOKString group_{"Group"}, user_{"Username"}, credits_{"Credits"}, id_{"Group Identifier"};
  const VOKFieldDefinition kFields[4] = {
      {&group_, 0x02060019}, {&user_, 0x06060019}, {&credits_, 0x00020000}, {&id_, 0x02010000}};
};

TEST_F(FirstUseTest, DefinesTheFieldsInOrderAndReopensForRecords) {
  EXPECT_EQ(Create(), kVOKOk);
  EXPECT_EQ(Selectors(),
            (std::vector<VOKCode>{kVOKDbCloseDatabase, kVOKDbOpenDatabase, kVOKDbAddField,
                                  kVOKDbAddField, kVOKDbAddField, kVOKDbAddField,
                                  kVOKDbCloseDatabase, kVOKDbOpenDatabase}));
  // seen_[1] is the open for defining, seen_[2] to seen_[5] are the four fields, and seen_[7] is
  // the open for records.
  EXPECT_EQ(seen_[1].cells, (std::vector<uint32_t>{3}));
  EXPECT_EQ(seen_[3].texts[0], "Username");
  EXPECT_EQ(seen_[3].cells, (std::vector<uint32_t>{0x06060019}));
  EXPECT_EQ(seen_[7].cells, (std::vector<uint32_t>{2}));
  EXPECT_EQ(handle_, 77u);
  EXPECT_TRUE(host_.reports().empty());
}

TEST_F(FirstUseTest, StopsAtTheFirstFailingFieldWithAReport) {
  failingField_ = 3;
  EXPECT_EQ(Create(), kVOKResultGeneral);
  // The third AddField is the last call: no close and no reopening follow the failure.
  EXPECT_EQ(Selectors(), (std::vector<VOKCode>{kVOKDbCloseDatabase, kVOKDbOpenDatabase,
                                               kVOKDbAddField, kVOKDbAddField, kVOKDbAddField}));
  ASSERT_EQ(host_.reports().size(), 1u);
  EXPECT_EQ(host_.reports()[0].first, "The database could not be created.");
  EXPECT_EQ(host_.reports()[0].second, "Please contact the webmaster to report this problem.");
}

TEST_F(FirstUseTest, AFailedOpenForDefiningGoesStraightToTheRecordsOpen) {
  // Applies to both opens, so the refusal returned by Create is the one from the second.
  openResult_ = kVOKHostRefused;
  EXPECT_EQ(Create(), kVOKHostRefused);
  EXPECT_EQ(Selectors(),
            (std::vector<VOKCode>{kVOKDbCloseDatabase, kVOKDbOpenDatabase, kVOKDbOpenDatabase}));
  EXPECT_EQ(seen_[2].cells, (std::vector<uint32_t>{2}));
}

}  // namespace
