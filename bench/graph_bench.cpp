// get_graph's work on a 32 MiB Claude Code transcript (lookup, tail read, parse, layout), and the
// layout alone on 4000 nodes with a fork every few nodes. The transcript is generated from a
// fixed seed into a temporary folder: prompts, agent texts, tool calls whose results run to a few
// KiB, and every tenth prompt an edit of an earlier one (a fork).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "views/graph.h"
#include "views/graph_layout.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr std::uint64_t kTranscriptBytes = 32ull << 20;
const std::string kSession = "3c9a1e0b-2f3a-4b5c-9d6e-8f7a6b5c4d3e";

std::string words(std::mt19937_64& rng, std::size_t n) {
  static const char* vocabulary[] = {"graph", "rail", "fork", "turn", "node", "edit", "read", "build", "test",
                                     "the", "a", "of", "function", "return", "value", "session", "file"};
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += rng() % 11 == 0 ? "\n" : " ";
    out += vocabulary[rng() % std::size(vocabulary)];
  }
  return out;
}

// Appended rather than "u" + n: GCC 12 warns falsely (-Wrestrict) on that form at -O3.
std::string named(const char* prefix, std::size_t n) {
  std::string out(prefix);
  out += std::to_string(n);
  return out;
}

// One transcript line of the given type, linked to its parent.
Json line_of(const std::string& type, std::size_t uuid, std::size_t parent, Json content) {
  return {{"parentUuid", parent ? Json(named("u", parent)) : Json()}, {"isSidechain", false},
          {"type", type}, {"message", {{"role", type}, {"content", std::move(content)}}},
          {"uuid", named("u", uuid)}, {"timestamp", "2025-03-01T10:00:00.000Z"}};
}

fs::path write_transcript(const fs::path& dir) {
  fs::path file = dir / ".claude" / "projects" / "-bench" / (kSession + ".jsonl");
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  std::mt19937_64 rng(7);
  std::uint64_t written = 0;
  std::size_t uuid = 0;
  std::size_t last = 0;
  std::vector<std::size_t> prompts;
  auto emit = [&](const Json& j) {
    std::string text = j.dump() + "\n";
    out << text;
    written += text.size();
    last = uuid;
  };
  while (written < kTranscriptBytes) {
    // Every tenth prompt goes back to an earlier one's parent: the user edited it.
    std::size_t parent = !prompts.empty() && rng() % 10 == 0 ? prompts[rng() % prompts.size()] : last;
    emit(line_of("user", ++uuid, parent, words(rng, 20)));
    prompts.push_back(last);
    for (int call = 0; call < 6; ++call) {
      std::string id = named("toolu_", uuid);
      emit(line_of("assistant", ++uuid, last, Json::array({{{"type", "text"}, {"text", words(rng, 30)}},
          {{"type", "tool_use"}, {"id", id}, {"name", call % 2 ? "Read" : "Bash"},
           {"input", {{"command", words(rng, 6)}, {"file_path", "/src/x.cpp"}}}}})));
      emit(line_of("user", ++uuid, last, Json::array({{{"type", "tool_result"}, {"tool_use_id", id},
          {"content", words(rng, 400 + rng() % 800)}, {"is_error", rng() % 20 == 0}}})));
    }
  }
  return dir / ".claude";
}

struct Folder {
  fs::path dir;
  fs::path claude;
  Folder() {
    auto made = tv::platform::make_unique_temp_dir("graph-bench");
    if (!made) std::abort();
    dir = *made;
    claude = write_transcript(dir);
  }
  ~Folder() { fs::remove_all(dir); }
};

void BM_GetGraph32MiB(benchmark::State& state) {
  static Folder folder;
  std::size_t nodes = 0;
  for (auto _ : state) {
    auto graph = tv::views::build_graph({folder.claude}, kSession);
    if (!graph) state.SkipWithError(graph.error().c_str());
    else nodes = graph->nodes.size();
    benchmark::DoNotOptimize(graph);
  }
  state.counters["nodes"] = static_cast<double>(nodes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTranscriptBytes));
}
BENCHMARK(BM_GetGraph32MiB)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// 4000 nodes where every fifth node branches from a random earlier node: hundreds of forks
// and rails that open, empty and are reused.
std::vector<tv::views::GraphNode> forked_nodes() {
  std::mt19937_64 rng(11);
  std::vector<tv::views::GraphNode> nodes;
  for (std::uint64_t i = 0; i < tv::views::kGraphNodeLimit; ++i) {
    std::optional<std::uint64_t> parent;
    if (i > 0) parent = i % 5 == 0 ? rng() % i : i - 1;
    nodes.push_back({.row = i, .kind = i % 7 == 0 ? "prompt" : "tool", .cat = "read", .text = "node", .parent = parent});
  }
  return nodes;
}

void BM_Layout4000Forked(benchmark::State& state) {
  const std::vector<tv::views::GraphNode> input = forked_nodes();
  tv::views::GraphLayout last;
  for (auto _ : state) {
    std::vector<tv::views::GraphNode> nodes = input;
    last = tv::views::layout_graph(nodes);
    benchmark::DoNotOptimize(nodes);
  }
  state.counters["forks"] = last.forks;
  state.counters["rails"] = last.rails;
}
BENCHMARK(BM_Layout4000Forked)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
