// Cost of VOKDecimal at precision 38 and scale 4, the chooser's arithmetic:
// parsing, +, *, / and %.
#include <benchmark/benchmark.h>

#include "foundation/decimal.h"

namespace {

void BM_DecimalParse(benchmark::State& state) {
  VOKDecimal d(38, 4);
  for (auto _ : state) {
    d = "123456789012.3456";
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_DecimalParse);

void BM_DecimalAdd(benchmark::State& state) {
  const VOKDecimal a(38, 4, "123456789012.3456"), b(38, 4, "987654.0001");
  for (auto _ : state) benchmark::DoNotOptimize(a + b);
}
BENCHMARK(BM_DecimalAdd);

void BM_DecimalMultiply(benchmark::State& state) {
  // A draw times a draw: the chooser's growth step.
  const VOKDecimal a(38, 4, "3141592653"), b(38, 4, "2718281828");
  for (auto _ : state) benchmark::DoNotOptimize(a * b);
}
BENCHMARK(BM_DecimalMultiply);

void BM_DecimalDivide(benchmark::State& state) {
  // A rate: (projection - count) / days left.
  const VOKDecimal a(38, 4, "1234567.8901"), b(38, 4, "37");
  for (auto _ : state) benchmark::DoNotOptimize(a / b);
}
BENCHMARK(BM_DecimalDivide);

void BM_DecimalRemainder(benchmark::State& state) {
  // A grown draw mod the chooser's total.
  const VOKDecimal a(38, 4, "8539734222673567065"), b(38, 4, "250000.1234");
  for (auto _ : state) benchmark::DoNotOptimize(a % b);
}
BENCHMARK(BM_DecimalRemainder);

}  // namespace

BENCHMARK_MAIN();
