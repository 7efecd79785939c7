// Concurrent encryptions draw their prefixes one at a time: every text
// decrypts, and no two share a prefix.
#include "crypto/prefix_generator.h"

#include <cstdint>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "crypto/cast128.h"
#include "gtest/gtest.h"

namespace {

// Runs four threads that each draw 500 prefixes and, after each draw, encrypt and decrypt a block
// of eight zero bytes. Results go into per-thread slots, which the main thread checks after
// joining.
TEST(PrefixGeneratorTest, ConcurrentDrawsAreDistinctAndTextsDecrypt) {
  constexpr int kThreads = 4;
  constexpr int kDraws = 500;
  // Both result vectors get their full size before a thread starts, and each thread touches only
  // its own index, so they need no lock.
  std::vector<std::vector<std::pair<uint32_t, uint32_t>>> drawn(kThreads);
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &drawn, &failures] {
      const char key[] = "0123456789abcde";
      VOKBuffer plain;
      plain.SetSize(8, VOKBuffer::kZeroFill);
      for (int i = 0; i < kDraws; ++i) {
        uint32_t first;
        uint32_t second;
        DrawCipherPrefix(first, second);
        drawn[t].emplace_back(first, second);
        VOKBuffer result;
        if (DecryptFromText(EncryptToText(plain, key, 15), result, key, 15) !=
            VOKDecryptResult::kDecrypted) {
          ++failures[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::pair<uint32_t, uint32_t>> distinct;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(0, failures[t]);
    distinct.insert(drawn[t].begin(), drawn[t].end());
  }
  // The set drops repeated pairs, so a single duplicate among the 4 * 500 = 2000 draws makes its
  // size fall short.
  EXPECT_EQ(static_cast<size_t>(kThreads * kDraws), distinct.size());
}

}  // namespace
