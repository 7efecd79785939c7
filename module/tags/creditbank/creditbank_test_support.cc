// The credit-bank test fixture.
#include "tags/creditbank/creditbank_test_support.h"

#include <ostream>

#include "core/host_bridge.h"
#include "db/database.h"
#include "foundation/vok_string.h"
#include "tags/creditbank/creditbank.h"

namespace creditbank_test {

// Makes each Tag call behave like one request to a host with a real database. Tag puts the
// parameters into the test host and runs the tag, whose database calls go through the handler set
// in the constructor to the engine or to a chosen failure, and then ends the request, keeping its
// work only if the tag returned success. Records reads the rows over a connection of its own,
// bypassing the tag, so tests can compare what is stored with what was answered. The clock is
// replaced for the fixture's whole life.
void PrintTo(const Row& row, std::ostream* out) {
  *out << "{" << row.group << ", " << row.username << ", " << row.credits << ", "
       << (row.groupIdentifier ? "group" : "user") << "}";
}

CreditBankFixture::CreditBankFixture() {
  previousClock_ = platform::SetClockForTesting(&clock_);
  host_.tag_name = "vokCreditBank";
  host_.SetDatabaseHandler([this](vok_test::HostCall& call) -> VOKCode {
    // The map is consulted on each call, so FailDatabase takes effect at once, even between two
    // tags of one test. An entry of 0 counts as no failure.
    if (auto it = failures_.find(call.selector); it != failures_.end() && it->second != 0) {
      return it->second;
    }
    const VOKWord* a = call.args;
    return engine_.session().Call(call.selector, a[0], a[1], a[2], a[3], a[4], a[5]);
  });
}

// The replaced clock is a member of this fixture, so the former one must be back before the
// members are destroyed.
CreditBankFixture::~CreditBankFixture() { platform::SetClockForTesting(previousClock_); }

Outcome CreditBankFixture::Tag(const Parameters& parameters) {
  host_.tag_parameters = parameters;
  host_.ClearRecord();
  VOKString page;
  Outcome outcome;
  outcome.result = ProcessCreditBankTag(host_.Request(kVOKRequestTag), page);
  // Copied by length, so a zero byte in the page would not cut the text short.
  outcome.page.assign(page.Text(), page.Length());
  engine_.NextRequest(outcome.result == kVOKOk);
  return outcome;
}

void CreditBankFixture::AddUser(const std::string& group, const std::string& username,
                                std::int32_t credits) {
  const Outcome outcome = Tag({{"mode", "addUser"},
                               {"group", group},
                               {"username", username},
                               {"amount", std::to_string(credits)}});
  // A fatal assertion in a helper leaves only the helper; the calling test goes on and is marked
  // as failed.
  ASSERT_EQ(outcome.result, kVOKOk) << username;
}

std::vector<Row> CreditBankFixture::Records() {
  VOKContext* context = host_.context();
  std::vector<Row> rows;
  EXPECT_EQ(OpenDatabaseConnection(context, "", "", ""), kVOKOk);
  VOKDatabaseHandle handle = 0;
  if (OpenDatabase(context, &handle, "__VOKDB__Credit_Bank__", kVOKOpenRecords) == kVOKOk) {
    // MoveFirst already stands on the first record, hence the loop that reads before it moves. An
    // empty database gives no rows.
    if (ExecuteSearch(context, &handle, "") == kVOKOk && MoveFirst(context, &handle) == kVOKOk) {
      do {
        Row row;
        row.group = GetFieldText(context, &handle, "Group").Text();
        row.username = GetFieldText(context, &handle, "Username").Text();
        row.credits = GetFieldInteger(context, &handle, "Credits");
        row.groupIdentifier = GetFieldBool(context, &handle, "Group Identifier");
        rows.push_back(row);
      } while (MoveNext(context, &handle) == kVOKOk);
    }
    CloseDatabase(context, &handle);
  }
  CloseDatabaseConnection(context);
  // The reading is ended as a request of its own, apart from the next tag.
  engine_.NextRequest();
  return rows;
}

std::vector<std::string> CreditBankFixture::TextsOf(VOKCode selector) const {
  std::vector<std::string> texts;
  for (const vok_test::HostCall& call : host_.CallsOf(selector)) texts.push_back(call.Text(0));
  return texts;
}

}  // namespace creditbank_test
