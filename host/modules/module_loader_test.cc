// Tests of module loading, registration and name routing, with the test
// module built beside the tests.
#include "modules/module_loader.h"

#include <gtest/gtest.h>

#include "modules/allocator.h"
#include "util/host_log.h"

namespace vokhost {
namespace {

// Loads the test module into a ModuleSet and checks what it registered, then that lookups ignore
// case while the binding keeps the registered spelling. The remaining tests cover the reasons
// given for files that cannot be loaded or export no entry point, and the path worked out for the
// default module.
TEST(ModuleLoaderTest, LoadsRegistersAndRoutesWithoutCase) {
  HostLog log;
  ModuleSet modules;
  std::string error;
  ASSERT_TRUE(modules.Load(VOKHOST_TEST_MODULE, &log, &error)) << error;
  const Module& m = *modules.modules().front();
  EXPECT_EQ(m.name, "Host Test Module");
  EXPECT_EQ(m.version, "0.1");
  EXPECT_EQ(m.vendor, "Test Vendor");
  EXPECT_EQ(m.version_tracker, "http://tracker.invalid/");
  EXPECT_EQ(m.init_result, 0u);
  ASSERT_FALSE(m.tags.empty());
  EXPECT_EQ(m.tags[0].option, 32u);
  const Binding* tag = modules.FindTag("VOKTESTECHO");
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(tag->name, "vokTestEcho");
  const Binding* action = modules.FindAction("testaction");
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(action->name, "TestAction");
  EXPECT_EQ(modules.FindTag("vokNothing"), nullptr);

  // A second module may not take a name already registered, whatever its case.
  Module other;
  other.name = "Other";
  // AddTag and AddAction return the reason for a refusal, so a non-empty string is the refused
  // case here and an empty one means accepted.
  EXPECT_FALSE(modules.AddTag(&other, "VokTestEcho", 0).empty());
  EXPECT_FALSE(modules.AddAction(&other, "TESTACTION").empty());
  EXPECT_FALSE(modules.AddTag(&other, "bad name", 0).empty());
  EXPECT_TRUE(modules.AddTag(&other, "vokOther", 0).empty());
  // The binding for vokOther points at a Module on this stack that the set does not own, so
  // unloading has to drop bindings as well as modules.
  modules.UnloadAll(&log);
  EXPECT_TRUE(modules.modules().empty());
  EXPECT_EQ(modules.FindTag("vokOther"), nullptr);
}

TEST(ModuleLoaderTest, MissingOrEmptyModulesAreRefusedWithAReason) {
  HostLog log;
  ModuleSet modules;
  std::string error;
  EXPECT_FALSE(modules.Load("/nonexistent/libnothing.so", &log, &error));
  EXPECT_NE(error.find("cannot load module"), std::string::npos) << error;
  // Cleared so that the text checked next can only come from the second Load.
  error.clear();
  EXPECT_FALSE(modules.Load(VOKHOST_EMPTY_MODULE, &log, &error));
  EXPECT_NE(error.find("does not export ProcessVOKRequest"), std::string::npos) << error;
  EXPECT_TRUE(modules.modules().empty());
}

TEST(ModuleLoaderTest, DefaultModuleSitsBesideTheBinary) {
  EXPECT_EQ(DefaultModulePath("/nonexistent/build/x/host/vokhost"),
            "/nonexistent/build/x/module/libquorvane.so");
}

}  // namespace
}  // namespace vokhost
