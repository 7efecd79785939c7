// CAST-128 against nettle's cast128 in the same run: one block at a time in
// a feedback chain (as cipher feedback uses it), a 4 KiB run of blocks, the
// key schedule, and the whole text encryption of a 20-byte value (ours
// against the same steps built on nettle: key schedule, OpenPGP cipher
// feedback, Base64). Each benchmark times both sides in batches and reports
// ours_ns and nettle_ns per operation and ratio = ours_ns / nettle_ns.
#include <benchmark/benchmark.h>
#include <nettle/base64.h>
#include <nettle/cast128.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

#include "crypto/cast128.h"

namespace {

using Clock = std::chrono::steady_clock;

const uint8_t kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x12, 0x34, 0x56, 0x78,
                          0x23, 0x45, 0x67, 0x89, 0x34, 0x56, 0x78, 0x9A};

template <typename OursOp, typename NettleOp>
void Compare(benchmark::State& state, int batch, OursOp ours, NettleOp nettle) {
  double oursNs = 0, nettleNs = 0;
  std::int64_t operations = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < batch; ++i) ours();
    const auto t1 = Clock::now();
    for (int i = 0; i < batch; ++i) nettle();
    const auto t2 = Clock::now();
    oursNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
    nettleNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    operations += batch;
  }
  state.counters["ours_ns"] = oursNs / static_cast<double>(operations);
  state.counters["nettle_ns"] = nettleNs / static_cast<double>(operations);
  state.counters["ratio"] = oursNs / nettleNs;
}

uint32_t Load(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void Store(uint32_t v, uint8_t* p) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

void BM_BlockChain(benchmark::State& state) {
  VOKCast128 ours;
  ours.SetKey(kKey, 16);
  cast128_ctx nettle;
  cast128_set_key(&nettle, kKey);
  uint32_t left = 0x01234567, right = 0x89ABCDEF;
  uint8_t block[8] = {};
  Compare(
      state, 4096,
      [&] {
        ours.EncryptBlock(left, right);
        benchmark::DoNotOptimize(left);
      },
      [&] {
        cast128_encrypt(&nettle, 8, block, block);
        benchmark::DoNotOptimize(block);
      });
}
BENCHMARK(BM_BlockChain);

// 512 independent blocks, ours loading and storing the bytes big-endian as
// nettle does.
void BM_Blocks4KiB(benchmark::State& state) {
  VOKCast128 ours;
  ours.SetKey(kKey, 16);
  cast128_ctx nettle;
  cast128_set_key(&nettle, kKey);
  static uint8_t data[4096];
  Compare(
      state, 16,
      [&] {
        for (size_t at = 0; at < sizeof data; at += 8) {
          uint32_t l = Load(data + at), r = Load(data + at + 4);
          ours.EncryptBlock(l, r);
          Store(l, data + at);
          Store(r, data + at + 4);
        }
        benchmark::ClobberMemory();
      },
      [&] {
        cast128_encrypt(&nettle, sizeof data, data, data);
        benchmark::ClobberMemory();
      });
}
BENCHMARK(BM_Blocks4KiB);

void BM_KeySchedule(benchmark::State& state) {
  uint8_t key[16];
  std::memcpy(key, kKey, 16);
  Compare(
      state, 1024,
      [&] {
        VOKCast128 ours;
        ours.SetKey(key, 16);
        benchmark::DoNotOptimize(ours);
        ++key[0];
      },
      [&] {
        cast128_ctx nettle;
        cast128_set_key(&nettle, key);
        benchmark::DoNotOptimize(nettle);
        ++key[0];
      });
}
BENCHMARK(BM_KeySchedule);

// The same work as EncryptToText, on nettle: key schedule, prefix and check
// bytes, resynchronised cipher feedback over the zero-padded value, Base64
// in 76-character lines.
std::string NettleEncryptToText(const uint8_t* plain, size_t count, uint32_t prefixHigh,
                                uint32_t prefixLow) {
  cast128_ctx ctx;
  cast128_set_key(&ctx, kKey);
  const size_t blocks = (count + 7) / 8;
  uint8_t cipher[10 + 8 * 8];
  uint8_t prefix[8];
  Store(prefixHigh, prefix);
  Store(prefixLow, prefix + 4);
  uint8_t fr[8] = {}, e[8];
  cast128_encrypt(&ctx, 8, e, fr);
  for (int i = 0; i < 8; ++i) cipher[i] = e[i] ^ prefix[i];
  cast128_encrypt(&ctx, 8, e, cipher);
  cipher[8] = e[0] ^ prefix[6];
  cipher[9] = e[1] ^ prefix[7];
  std::memcpy(fr, cipher + 2, 8);
  for (size_t b = 0; b < blocks; ++b) {
    uint8_t block[8] = {};
    const size_t take = count - 8 * b < 8 ? count - 8 * b : 8;
    std::memcpy(block, plain + 8 * b, take);
    cast128_encrypt(&ctx, 8, e, fr);
    for (int i = 0; i < 8; ++i) fr[i] = cipher[10 + 8 * b + i] = e[i] ^ block[i];
  }
  const size_t length = 10 + 8 * blocks;
  char encoded[BASE64_ENCODE_RAW_LENGTH(sizeof cipher)];
  base64_encode_raw(encoded, length, cipher);
  const size_t encodedLength = BASE64_ENCODE_RAW_LENGTH(length);
  std::string text;
  for (size_t at = 0; at < encodedLength; at += 76) {
    const size_t take = encodedLength - at < 76 ? encodedLength - at : 76;
    text.append(encoded + at, take);
    if (take == 76) text += "\r\n";
  }
  return text;
}

void BM_EncryptToText20(benchmark::State& state) {
  VOKBuffer plain;
  std::memcpy(plain.SetSize(20, 0), "odbc-data-source-20b", 20);
  uint32_t counter = 0;
  Compare(
      state, 256, [&] { benchmark::DoNotOptimize(EncryptToText(plain, kKey, 16)); },
      [&] {
        benchmark::DoNotOptimize(NettleEncryptToText(plain.Data(), 20, counter, ~counter));
        ++counter;
      });
}
BENCHMARK(BM_EncryptToText20);

}  // namespace

BENCHMARK_MAIN();
