// Reading one phone message with many decisions: the time per message at 8,000 to 32,000
// decisions and the fitted complexity, which should read O(N).
//
//   bench_phone_blob [Google Benchmark flags]
#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "remote/phone_messages.h"

namespace {

std::string message(long decisions) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (long i = 0; i < decisions; ++i) {
    std::string n = "n-";
    n += std::to_string(100'000 + i);
    list.push_back({{"rid", "00112233445566778899aabbccddeeff"}, {"d", "allow"}, {"n", n}, {"at", 1}});
  }
  nlohmann::ordered_json blob = {{"v", 1}, {"kind", "phone"}, {"name", "폰"}, {"at", 1}, {"decisions", list}};
  return blob.dump();
}

void BM_PhoneMessage(benchmark::State& state) {
  std::string text = message(state.range(0));
  for (auto _ : state) {
    auto blob = tv::remote::parse_phone_blob(text);
    if (!blob || blob->decisions.size() != tv::remote::kPhoneDecisionsKept) state.SkipWithError("not read");
    benchmark::DoNotOptimize(blob);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_PhoneMessage)->RangeMultiplier(2)->Range(8'000, 32'000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
