// Tests of the shared library as the host loads it: the settings are read from the environment
// at load, a missing or malformed link key is warned about once, and unloading is clean.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/settings.h"
#include "support/environment.h"
#include "support/library.h"
#include "support/test_host.h"

namespace {

using vok_test::LoadedLibrary;
using vok_test::SetEnvironment;
using vok_test::TestHost;

// Loads the module with the given environment, initialises it twice and unloads it; returns the
// log lines of each initialise request and the registered version-tracker address.
struct LoadResult {
  std::vector<std::string> firstLog, secondLog;
  std::string tracker;
};

LoadResult LoadAndInitializeTwice(const char* key, const char* tracker) {
  SetEnvironment(kLinkKeyVariable, key);
  SetEnvironment(kVersionTrackerVariable, tracker);
  LoadResult result;
  LoadedLibrary library(QUORVANE_LIBRARY);
  EXPECT_TRUE(library.ok()) << library.error();
  if (!library.ok()) return result;
  const VOKEntryPoint entry = library.entry();
  EXPECT_NE(entry, nullptr);
  if (entry != nullptr) {
    TestHost host;
    EXPECT_EQ(host.Run(entry, kVOKRequestInitialize), VOKCode{kVOKOk});
    result.firstLog = host.log_lines();
    result.tracker = host.CallsOf(kVOKRegisterVersionTracker).at(0).Text(0);
    host.ClearRecord();
    EXPECT_EQ(host.Run(entry, kVOKRequestInitialize), VOKCode{kVOKOk});
    result.secondLog = host.log_lines();
    EXPECT_EQ(host.Run(entry, kVOKRequestTerminate), VOKCode{kVOKOk});
  }
  EXPECT_TRUE(library.Close());
  EXPECT_FALSE(LoadedLibrary::IsLoaded(QUORVANE_LIBRARY)) << "library stayed loaded";
  SetEnvironment(kLinkKeyVariable, nullptr);
  SetEnvironment(kVersionTrackerVariable, nullptr);
  return result;
}

TEST(LoadTest, ValidLinkKeyAndTrackerComeFromTheEnvironment) {
  LoadResult result =
      LoadAndInitializeTwice("00112233445566778899AABBCCDDEE", "http://tracker.example/q");
  EXPECT_TRUE(result.firstLog.empty());
  EXPECT_TRUE(result.secondLog.empty());
  EXPECT_EQ(result.tracker, "http://tracker.example/q");
}

TEST(LoadTest, MissingOrMalformedLinkKeyIsWarnedAboutOnceWithoutItsValue) {
  for (const char* key :
       {static_cast<const char*>(nullptr), "", "not-a-key", "00112233445566778899AABBCCDDE"}) {
    SCOPED_TRACE(key == nullptr ? "(unset)" : key);
    LoadResult result = LoadAndInitializeTwice(key, nullptr);
    ASSERT_EQ(result.firstLog.size(), 1u);
    EXPECT_NE(result.firstLog[0].find(kLinkKeyVariable), std::string::npos);
    if (key != nullptr && *key != '\0') {
      EXPECT_EQ(result.firstLog[0].find(key), std::string::npos);
    }
    EXPECT_TRUE(result.secondLog.empty());
    EXPECT_EQ(result.tracker, kDefaultVersionTrackerAddress);
  }
}

}  // namespace
