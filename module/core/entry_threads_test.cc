// Requests on several threads at once through the entry point: each has its own context and
// shares only the module-wide vocabulary and allocator.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/entry.h"
#include "support/test_host.h"

namespace {

// Initialises the module once, then has eight threads send 200 rounds each of a tag request and a
// preferences request, with a new host per round. Each thread counts its wrong answers in its own
// element of a vector sized beforehand, so no lock is needed, and the counts are read only after
// the joins.
TEST(EntryThreadsTest, ConcurrentTagAndPreferenceRequestsAnswerAlike) {
  vok_test::TestHost init;
  ASSERT_EQ(init.Run(ProcessVOKRequest, kVOKRequestInitialize), VOKCode{kVOKOk});
  constexpr int kThreads = 8, kRequests = 200;
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < kRequests; ++i) {
        vok_test::TestHost host;
        host.tag_name = (i % 2 == 0) ? "vokCreditCard" : "VOKCREDITCARD";
        // The name alternates every second round and the number every third, so six rounds cover
        // each spelling with each answer.
        host.tag_parameters["cardNumber"] = (i % 3 == 0) ? "4111 1111 1111 1111" : "4111";
        const std::string expected = (i % 3 == 0) ? "Yes" : "No";
        if (host.Run(ProcessVOKRequest, kVOKRequestTag) != kVOKOk || host.page() != expected) {
          ++wrong[t];
        }
        if (host.Run(ProcessVOKRequest, kVOKRequestGetPreferences) != kVOKOk ||
            host.page().find("vokCreditBank\" value=\"yes\" CHECKED") == std::string::npos) {
          ++wrong[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
}

}  // namespace
