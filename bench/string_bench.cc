// VOKString against std::string on the same inputs: appending page
// fragments and single bytes, copying, Find and ReplaceAll. Each benchmark
// times both sides in batches and reports vok_ns and std_ns (per operation)
// and ratio = vok_ns / std_ns.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "foundation/vok_string.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs batch operations of each side per iteration and reports the counters.
template <typename VokOp, typename StdOp>
void Compare(benchmark::State& state, int batch, VokOp vokOp, StdOp stdOp) {
  double vokNs = 0, stdNs = 0;
  std::int64_t operations = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < batch; ++i) vokOp();
    const auto t1 = Clock::now();
    for (int i = 0; i < batch; ++i) stdOp();
    const auto t2 = Clock::now();
    vokNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
    stdNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    operations += batch;
  }
  state.counters["vok_ns"] = vokNs / static_cast<double>(operations);
  state.counters["std_ns"] = stdNs / static_cast<double>(operations);
  state.counters["ratio"] = vokNs / stdNs;
}

// A page-like text of about n bytes: table rows with an ampersand now and
// then.
std::string PageText(std::size_t n) {
  std::string text;
  for (int row = 0; text.size() < n; ++row) {
    text += "\r\n<tr><td>Row ";
    text += std::to_string(row);
    text += row % 7 == 0 ? " &amp; more</td></tr>" : "</td><td>value</td></tr>";
  }
  text.resize(n);
  return text;
}

// Builds a page of state.range(0) bytes from 26-byte fragments.
void BM_AppendFragments(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const char fragment[] = "\r\n<td class=\"c\">x</td>";
  const std::uint32_t length = sizeof fragment - 1;
  Compare(
      state, 4,
      [&] {
        VOKString page;
        while (page.Length() < size) page.Append(fragment, length);
        benchmark::DoNotOptimize(page.Text());
      },
      [&] {
        std::string page;
        while (page.size() < size) page.append(fragment, length);
        benchmark::DoNotOptimize(page.data());
      });
}
BENCHMARK(BM_AppendFragments)->Arg(1 << 10)->Arg(16 << 10)->Arg(256 << 10);

// Appends state.range(0) single bytes.
void BM_AppendBytes(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  Compare(
      state, 4,
      [&] {
        VOKString text;
        for (std::size_t i = 0; i < size; ++i) text.Append('a');
        benchmark::DoNotOptimize(text.Text());
      },
      [&] {
        std::string text;
        for (std::size_t i = 0; i < size; ++i) text.push_back('a');
        benchmark::DoNotOptimize(text.data());
      });
}
BENCHMARK(BM_AppendBytes)->Arg(64)->Arg(4 << 10);

// Copies (and destroys) a text of state.range(0) bytes.
void BM_Copy(benchmark::State& state) {
  const std::string source = PageText(static_cast<std::size_t>(state.range(0)));
  const VOKString vokSource(source.c_str());
  Compare(
      state, 256,
      [&] {
        VOKString copy(vokSource);
        benchmark::DoNotOptimize(copy.Text());
      },
      [&] {
        std::string copy(source);
        benchmark::DoNotOptimize(copy.data());
      });
}
BENCHMARK(BM_Copy)->Arg(12)->Arg(1 << 10)->Arg(16 << 10);

// Finds a pattern that occurs only at the end of a page text.
void BM_Find(benchmark::State& state) {
  std::string source = PageText(static_cast<std::size_t>(state.range(0)));
  source += "</body></html>";
  const VOKString vokSource(source.c_str());
  const char pattern[] = "</body>";
  Compare(
      state, 16,
      [&] {
        std::uint32_t position = 0;
        benchmark::DoNotOptimize(vokSource.Find(pattern, 0, VOKString::kToEnd, 0, position));
        benchmark::DoNotOptimize(position);
      },
      [&] { benchmark::DoNotOptimize(source.find(pattern)); });
}
BENCHMARK(BM_Find)->Arg(1 << 10)->Arg(64 << 10);

// Replaces every "&amp;" of a page text by "&#38;", the usual loop for
// std::string.
void BM_ReplaceAll(benchmark::State& state) {
  const std::string source = PageText(static_cast<std::size_t>(state.range(0)));
  const VOKString vokSource(source.c_str());
  const VOKString replacement("&#38;");
  Compare(
      state, 4,
      [&] {
        VOKString text(vokSource);
        benchmark::DoNotOptimize(text.ReplaceAll("&amp;", replacement));
        benchmark::DoNotOptimize(text.Text());
      },
      [&] {
        std::string text(source);
        for (std::size_t at = text.find("&amp;"); at != std::string::npos;
             at = text.find("&amp;", at + 5)) {
          text.replace(at, 5, "&#38;");
        }
        benchmark::DoNotOptimize(text.data());
      });
}
BENCHMARK(BM_ReplaceAll)->Arg(1 << 10)->Arg(16 << 10);

}  // namespace

BENCHMARK_MAIN();
