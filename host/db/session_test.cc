// The session and its handles: connections to the embedded store and the data
// sources, databases opened and their fields defined.
#include "db/engine_test_fixture.h"

namespace vokhost::db {
namespace {

TEST_F(EngineTest, ConnectionsAndDataSources) {
  auto session = engine_->NewSession();
  Module m(*session);
  // Until Connect succeeds, Open and Close both answer that there is no connection.
  EXPECT_EQ(m.Open("Ads", kVOKOpenRecords), kVOKHostNoConnection);
  EXPECT_EQ(m.Close(), kVOKHostNoConnection);
  EXPECT_EQ(m.Connect("Nowhere,user,secret"), kVOKHostNotFound);
  // A login with its third part missing is a bad argument, not an unknown source.
  EXPECT_EQ(m.Connect("Ads,user"), kVOKHostBadArgument);
  EXPECT_EQ(m.Connect("ads,user,secret"), kVOKHostNotFound);     // names match exactly
  EXPECT_EQ(m.Connect("Pg,user,secret"), kVOKHostStorageError);  // no such ODBC source
  ASSERT_EQ(m.Connect("Ads,user,pass,with,commas"), kVOKOk);
  // A module holds one connection at a time, so a second Connect is refused until Close.
  EXPECT_EQ(m.Connect(), kVOKHostRefused);
  ASSERT_EQ(m.Open("Ads", kVOKOpenRecords), kVOKOk);
  EXPECT_EQ(m.Close(), kVOKOk);
  EXPECT_EQ(m.Close(), kVOKHostNoConnection);
  EXPECT_TRUE(fs::exists(root_ / "ads.db"));
  EXPECT_FALSE(session->CommitFailed());
  // The connection is checked before the selector: the same code yields kVOKHostUnknownSelector
  // once connected.
  EXPECT_EQ(m.Call(VOK_CODE('X', 'y', 'z', 'w')), kVOKHostNoConnection);
  ASSERT_EQ(m.Connect(), kVOKOk);
  EXPECT_EQ(m.Call(VOK_CODE('X', 'y', 'z', 'w')), kVOKHostUnknownSelector);
  EXPECT_EQ(m.CloseDatabase(), kVOKHostBadHandle);
}

TEST_F(EngineTest, DefinesFieldsWithExactTypeWords) {
  auto session = engine_->NewSession();
  Module m(*session);
  ASSERT_EQ(m.Connect(), kVOKOk);
  EXPECT_EQ(m.Open("Credit", 7), kVOKHostBadArgument);
  ASSERT_EQ(m.Open("Credit", kVOKOpenRecords), kVOKOk);  // created empty
  EXPECT_EQ(m.Number(kVOKDbFieldCount), 0u);
  EXPECT_EQ(m.AddField("Group", 0x02060019), kVOKHostRefused);  // not opened for fields
  EXPECT_EQ(m.Name(), "Credit");
  ASSERT_EQ(m.Open("Credit", kVOKOpenDefineFields), kVOKOk);
  EXPECT_EQ(m.AddField("Group", 0x02060019), kVOKOk);
  EXPECT_EQ(m.AddField("Username", 0x06060019), kVOKOk);
  EXPECT_EQ(m.AddField("Credits", 0x00020000), kVOKOk);
  EXPECT_EQ(m.AddField("Group Identifier with a name longer than 32", 0x02010000), kVOKOk);
  // Clashes with "Group": field names are compared without regard to case, unlike the names of
  // data sources.
  EXPECT_EQ(m.AddField("group", 0x00020000), kVOKHostRefused);
  // The reserved name in either case, an empty name, and names with a quote, a comma or a leading
  // space.
  for (const char* bad : {"VOKIDFIELD", "vokidfield", "", "it's", "a\"b", "a,b", " x"}) {
    EXPECT_EQ(m.AddField(bad, 0x00020000), kVOKHostBadArgument) << bad;
  }
  EXPECT_EQ(m.AddField("Zero text", 0x00060000), kVOKHostBadArgument);
  EXPECT_EQ(m.AddField("Odd", 0x00090000), kVOKHostBadArgument);
  // Refused calls add nothing, so the count covers Group, Username, Credits and the long name.
  EXPECT_EQ(m.Number(kVOKDbFieldCount), 4u);
  std::string name;
  uint32_t type = 0;
  ASSERT_EQ(m.FieldInfo(1, &name, &type), kVOKOk);
  EXPECT_EQ(name, "Username");
  EXPECT_EQ(type, 0x06060019u);
  // The name does not fit the default room, so `type` carries the length it needs, 43, instead of
  // the type word. Offering exactly 43 then succeeds.
  EXPECT_EQ(m.FieldInfo(3, &name, &type), kVOKBufferTooSmall);
  EXPECT_EQ(type, 43u);
  ASSERT_EQ(m.FieldInfo(3, &name, &type, 43), kVOKOk);
  EXPECT_EQ(type, 0x02010000u);
  // Positions count from 0, so the last of four fields is 3.
  EXPECT_EQ(m.FieldInfo(4, &name, &type), kVOKHostNotFound);
}

}  // namespace
}  // namespace vokhost::db
